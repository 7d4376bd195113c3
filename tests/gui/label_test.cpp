#include "gui/label.h"

#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

// Records each text drawn with its rectangle, alignment and the font's
// colour and face at that moment.
class TextRecorder : public FakeDrawContext {
public:
    struct Text {
        int left, top, right, bottom, alignment;
        u32 argb;
        int face;
        bool operator==(const Text&) const = default;
    };
    int DrawTextInRect(const common::CWideString&, int l, int t, int r, int b, int a) override {
        CColorSpec c;
        const u32 argb = GetFont()->GetColorSpec(&c) ? c.color : 0;
        texts.push_back({l, t, r, b, a, argb, GetFont()->GetFace()});
        return 0;
    }
    std::vector<Text> texts;
};

class TestLabel : public CLabelBase, public FakeControl {
public:
    TestLabel() : FakeControl("label") {}
    CFont* GetFont() override { return nullptr; }
};

}  // namespace

TEST(Label, DrawsTextOnceOrEmbossedTwice) {
    const CColorSpec highlight = Color(0xFFFFFFFF), grey = Color(0xFF6D6D6D), red = Color(0xFFFF0000);
    CFontBase own(nullptr);
    own.Set(2, 12, &red);
    struct Case {
        const char* name;
        const char* text;
        bool enabled;
        const CFont* font;
        bool drawn;
        std::vector<TextRecorder::Text> expected;
    } const cases[] = {
        {"enabled", "Drive", true, &own, true, {{10, 20, 59, 35, 12, 0xFFFF0000, 2}}},
        // Highlight shifted by one with right and bottom kept, then grey over the box.
        {"disabled", "Drive", false, &own, true,
         {{11, 21, 59, 35, 12, 0xFFFFFFFF, 2}, {10, 20, 59, 35, 12, 0xFF6D6D6D, 2}}},
        // No font: the context's font is reset to the default (face 0, no colour).
        {"no font", "Drive", true, nullptr, true, {{10, 20, 59, 35, 12, 0, 0}}},
        {"empty", "", true, &own, false, {}},
        {"empty disabled", "", false, &own, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLabel label;
        label.SetText(common::CWideString(c.text));
        label.SetStyle(12);
        TextRecorder dc;
        dc.GetFont()->Set(3, 30, &highlight);  // left from an earlier draw
        EXPECT_EQ(label.DrawLabel(&dc, CRect{10, 20, 59, 35}, c.font, c.enabled, highlight, grey), c.drawn);
        EXPECT_EQ(dc.texts, c.expected);
    }
}

TEST(Label, SettersStoreWithoutDrawing) {
    TestLabel label;
    EXPECT_EQ(label.GetStyle(), 0u);  // centred by default
    label.SetStyle(5);
    label.SetText(common::CWideString("A"));
    EXPECT_EQ(label.GetStyle(), 5u);
    EXPECT_EQ(label.GetText().ToUtf8(), "A");
}
