// The group box on GTK: a panel (GtkLayout) that paints face and edge.
#pragma once

#include "gui/group_box.h"
#include "gui/gtk/native.h"

namespace gui::Windows {

class CNativeGroupBox : public CGroupBoxBase, public CNativeContainerControl {
public:
    CNativeGroupBox(const int rect[4], u32 dockMode, u32 edgeStyle, bool visible, u32 unit);
    CNativeGroupBox(int x, int y, int width, int height, u32 dockMode, u32 edgeStyle, bool visible);
    ~CNativeGroupBox() override;

    // A change lays the children out again and redraws.
    void SetEdgeStyle(u32 style) override;
    void SetEdges(bool left, bool top, bool right, bool bottom) override;
    bool GetClientRect(int* x, int* y, int* width, int* height) override;
    bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) override;

private:
    u8 painting_ = 0;
    u8 destroying_ = 0;
};

}  // namespace gui::Windows
