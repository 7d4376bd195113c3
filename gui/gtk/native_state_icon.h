// The state icon on GTK: a drawing area that shows the selected picture.
#pragma once

#include "gui/gtk/native.h"
#include "gui/state_icon.h"

namespace gui::Windows {

class CNativeStateIcon : public CStateIconBase, public CNativeControl {
public:
    // A non-null first picture becomes picture 0.
    CNativeStateIcon(const int rect[4], common::CBitmap* first, u32 dockMode, bool visible, u32 unit);
    ~CNativeStateIcon() override;

    void Refresh() override { Redraw(0, 0, -1, -1); }
    bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) override;

private:
    u8 nativeDestroying_ = 0;
    u8 painting_ = 0;
};

}  // namespace gui::Windows
