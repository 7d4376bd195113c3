// A picture box: a free-drawing control whose content a handler of its
// owner paints through a drawing context, straight onto the window or,
// with double buffering on, into an off-screen buffer copied in one step.
#pragma once

#include "gui/draw_context.h"
#include "gui/window_base.h"

namespace gui {

class CPictureBox;
using PictureBoxPaintHandler = bool (*)(CPictureBox* box, CDrawContext* context);

class CPictureBox : public virtual CControl {
public:
    virtual bool& GetDoubleBuffering() = 0;
};

class CPictureBoxBase : public virtual CPictureBox {
public:
    ~CPictureBoxBase() override;
    bool& GetDoubleBuffering() override { return doubleBuffering_; }
    // Calls the paint handler unless it is running already or the box is
    // being destroyed; its result is ignored.
    void Present(CDrawContext* context);

    PictureBoxPaintHandler paintHandler = nullptr;

protected:
    u8 boxDestroying_ = 0;
    bool doubleBuffering_ = false;
    u8 presenting_ = 0;
    CDrawContext* drawContext_ = nullptr;  // owned
};

}  // namespace gui
