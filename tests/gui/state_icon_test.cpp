#include "gui/state_icon.h"

#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

class TestIcon : public CStateIconBase, public FakeControl {
public:
    TestIcon() : FakeControl("icon") {}
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

common::CBitmap* Picture(int w, int h) {
    auto* p = new common::CBitmap32();
    p->Create(w, h);
    return p;
}

// Records the bitmap rectangle and mask.
class BitmapRecorder : public FakeDrawContext {
public:
    bool DrawBitmap(const common::CBitmap* b, const i32*, const i32* d, const common::CBitmap* m) override {
        drawn = b, mask = m;
        for (int i = 0; i < 4; ++i) rect[i] = d[i];
        return true;
    }
    const common::CBitmap* drawn = nullptr;
    const common::CBitmap* mask = nullptr;
    i32 rect[4] = {};
};

}  // namespace

TEST(StateIcon, PicturesSelectionAndRepaints) {
    TestIcon icon;
    EXPECT_EQ(icon.AddImage(nullptr), -1);
    EXPECT_EQ(icon.AddImage(Picture(4, 4)), 0);
    EXPECT_EQ(icon.refreshes, 1);  // the selection (0) got its picture
    EXPECT_EQ(icon.AddImage(Picture(4, 4)), 1);
    EXPECT_EQ(icon.AddImage(Picture(4, 4)), 2);
    EXPECT_EQ(icon.refreshes, 1);
    EXPECT_FALSE(icon.SetSelection(5));  // stored though no picture is there
    EXPECT_EQ(icon.GetSelection(), 5);
    EXPECT_EQ(icon.refreshes, 2);
    EXPECT_EQ(icon.AddImage(Picture(4, 4)), 3);
    EXPECT_EQ(icon.AddImage(Picture(4, 4)), 4);
    EXPECT_EQ(icon.refreshes, 2);
    common::CBitmap* sixth = Picture(4, 4);
    EXPECT_EQ(icon.AddImage(sixth), 5);
    EXPECT_EQ(icon.refreshes, 3);
    EXPECT_EQ(icon.GetImage(5), sixth);
    EXPECT_FALSE(icon.SetSelection(-1));
    EXPECT_EQ(icon.GetImage(-1), nullptr);
    EXPECT_EQ(icon.GetImage(6), nullptr);
    EXPECT_TRUE(icon.SetSelection(5));

    // Replacing: bad arguments refused; the same picture kept.
    EXPECT_FALSE(icon.ReplaceImage(nullptr, 0));
    common::CBitmap* spare = Picture(2, 2);
    EXPECT_FALSE(icon.ReplaceImage(spare, 6));
    EXPECT_FALSE(icon.ReplaceImage(spare, -1));
    delete spare;
    const int before = icon.refreshes;
    EXPECT_TRUE(icon.ReplaceImage(sixth, 5));
    EXPECT_EQ(icon.GetImage(5), sixth);
    EXPECT_EQ(icon.refreshes, before + 1);
    EXPECT_TRUE(icon.ReplaceImage(Picture(4, 4), 0));  // not the selection
    EXPECT_EQ(icon.refreshes, before + 1);
    icon.DeleteImages();
    EXPECT_EQ(icon.GetImageCount(), 0);
    EXPECT_EQ(icon.refreshes, before + 2);
}

TEST(StateIcon, PictureCentredInTheBox) {
    struct Case {
        int pw, ph;
        CRect box;
        i32 rect[4];
    } const cases[] = {
        {8, 6, {0, 0, 19, 14}, {6, 4, 13, 9}},
        {8, 6, {10, 20, 28, 33}, {15, 24, 22, 29}},  // 19 x 14: (19 - 8) / 2 = 5, (14 - 6) / 2 = 4
        {30, 20, {0, 0, 9, 9}, {-10, -5, 19, 14}},   // larger than the box: truncated toward zero
    };
    for (const Case& c : cases) {
        TestIcon icon;
        common::CBitmap* p = Picture(c.pw, c.ph);
        icon.AddImage(p);
        BitmapRecorder dc;
        EXPECT_TRUE(icon.DrawSelected(&dc, c.box, Color(0xFFF0F0F0)));
        EXPECT_EQ(dc.drawn, p);
        EXPECT_EQ((std::vector<i32>(dc.rect, dc.rect + 4)), (std::vector<i32>(c.rect, c.rect + 4)));
    }
    TestIcon empty;
    BitmapRecorder dc;
    EXPECT_FALSE(empty.DrawSelected(&dc, CRect{0, 0, 9, 9}, Color(0xFFF0F0F0)));
}
