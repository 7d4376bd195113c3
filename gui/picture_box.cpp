/*
 * Blocks nested handler calls, and blocks the handler entirely once destruction starts, before the
 * context is deleted.
 */
#include "gui/picture_box.h"

namespace gui {

CPictureBoxBase::~CPictureBoxBase() {
    boxDestroying_ = 1;
    delete drawContext_;
}

void CPictureBoxBase::Present(CDrawContext* context) {
    if (presenting_) return;
    presenting_ = 1;
    if (paintHandler && !boxDestroying_) paintHandler(this, context);
    presenting_ = 0;
}

}  // namespace gui
