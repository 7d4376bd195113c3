// A state icon: a list of owned pictures of which the selected one is
// shown centred, its key-coloured pixels left to the face colour.
#pragma once

#include <vector>

#include "foundation/bitmap.h"
#include "gui/draw_context.h"
#include "gui/window_base.h"

namespace gui {

class CStateIcon : public virtual CControl {
public:
    virtual void DeleteImages() = 0;
    virtual common::CBitmap* GetImage(int index) = 0;
    virtual bool ReplaceImage(common::CBitmap* picture, int index) = 0;
    virtual int AddImage(common::CBitmap* picture) = 0;
    virtual bool SetSelection(int index) = 0;
};

class CStateIconBase : public virtual CStateIcon {
public:
    ~CStateIconBase() override;
    void DeleteImages() override;
    common::CBitmap* GetImage(int index) override;
    // Takes the picture over; false (and not taken) for null, a bad index
    // or while destroying.
    bool ReplaceImage(common::CBitmap* picture, int index) override;
    // The new index, or -1 (not taken).
    int AddImage(common::CBitmap* picture) override;
    // Stores any index; true when a picture is there.
    bool SetSelection(int index) override;
    void Refresh() override {}
    int GetSelection() const { return selection_; }
    int GetImageCount() const { return static_cast<int>(images_.size()); }

    // The selected picture centred in box over the face colour (the
    // picture's own rectangle only), drawn with its mask. False without one.
    bool DrawSelected(CDrawContext* context, const CRect& box, const CColorSpec& face);

protected:
    void FreeAll();

    std::vector<common::CBitmap*> images_;
    std::vector<common::CBitmap1*> masks_;
    u8 iconDestroying_ = 0;
    i32 selection_ = 0;
};

}  // namespace gui
