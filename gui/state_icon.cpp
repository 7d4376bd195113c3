/*
 * Keeps owned pictures and a mask made from each in two parallel lists, so one index serves both.
 * Adding or replacing a picture builds its mask at once, and drawing takes the pair at the
 * selected index. Changes that touch the selected picture end in Refresh.
 */
#include "gui/state_icon.h"

namespace gui {

CStateIconBase::~CStateIconBase() {
    iconDestroying_ = 1;
    FreeAll();
}

void CStateIconBase::FreeAll() {
    for (common::CBitmap1* m : masks_) delete m;
    for (common::CBitmap* p : images_) delete p;
    masks_.clear();
    images_.clear();
}

void CStateIconBase::DeleteImages() {
    FreeAll();
    Refresh();
}

common::CBitmap* CStateIconBase::GetImage(int index) {
    if (iconDestroying_ || index < 0 || index >= GetImageCount()) return nullptr;
    return images_[index];
}

int CStateIconBase::AddImage(common::CBitmap* picture) {
    if (iconDestroying_ || !picture) return -1;
    images_.push_back(picture);
    masks_.push_back(picture->CreateMask(nullptr).release());
    const int index = GetImageCount() - 1;
    // The selection may point past the end, so adding can fill the selected place: with selection
    // 0 and an empty list, the first picture needs a refresh.
    if (selection_ == index) Refresh();
    return index;
}

bool CStateIconBase::ReplaceImage(common::CBitmap* picture, int index) {
    if (iconDestroying_ || !picture || index < 0 || index >= GetImageCount()) return false;
    common::CBitmap* old = images_[index];
    common::CBitmap1* oldMask = masks_[index];
    images_[index] = picture;
    masks_[index] = picture->CreateMask(nullptr).release();
    // Handing in the stored picture again just rebuilds its mask; deleting it here would leave a
    // dangling pointer in images_.
    if (old != picture) delete old;
    delete oldMask;
    if (index == selection_) Refresh();
    return true;
}

bool CStateIconBase::SetSelection(int index) {
    if (index != selection_) {
        selection_ = index;
        Refresh();
    }
    return index >= 0 && index < GetImageCount();
}

bool CStateIconBase::DrawSelected(CDrawContext* context, const CRect& box, const CColorSpec& face) {
    common::CBitmap* picture = GetImage(selection_);
    if (!context || !picture) return false;
    const int pw = picture->GetWidth(), ph = picture->GetHeight();
    // A box from 0 to 99 and a picture 32 wide give x0 = 34 and a right edge of 65.
    const int x0 = box.left + ((box.right - box.left + 1) - pw) / 2;
    const int y0 = box.top + ((box.bottom - box.top + 1) - ph) / 2;
    const i32 rect[4] = {x0, y0, x0 + pw - 1, y0 + ph - 1};
    context->GetBrush()->SetSolid(&face);
    context->FillRect(rect[0], rect[1], rect[2], rect[3]);
    context->DrawBitmap(picture, nullptr, rect, masks_[selection_]);
    return true;
}

}  // namespace gui
