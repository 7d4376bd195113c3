// The window outputs drawing into a picture box of fixed size under the X
// server, read back from the screen after the draw: a test card of 8 x 8
// cells coloured from their index with a border colour no cell has,
// through "WinGDI" and through "OpenGL" (Mesa's software renderer).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/window/gl_output.h"
#include "app/window/window_output.h"
#include "gui/gtk/desktop.h"
#include "gui/gtk/native_picture_box.h"
#include "gui/gtk/shot.h"
#include "gl_rig.h"

using namespace gui::test;
using emu::CGdiScreenOutput;
using emu::COpenGlScreenOutput;
using emu::CWindowScreenOutput;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativePictureBox;

namespace {

constexpr u32 kBorder = 0xFFFF0000;

// Cell k = row x 8 + column: red from the column, green from the row, blue
// 80h; red is never FFh, so no cell matches the border.
u32 CellColour(int column, int row) {
    return 0xFF000080u | static_cast<u32>(column * 32 + 16) << 16 | static_cast<u32>(row * 32 + 16) << 8;
}

// The card's pixel (x, y) of a w x h picture.
u32 CardPixel(int x, int y, int w, int h) { return CellColour(x * 8 / w, y * 8 / h); }

CWindowScreenOutput* g_output = nullptr;
int g_paints = 0;

// The shell's paint handler: the screen presented forced inside the draw.
bool PaintOutput(gui::CPictureBox*, gui::CDrawContext*) {
    ++g_paints;
    if (g_output) g_output->Present(true);
    return true;
}

// The screen's pixels under a widget, as shown (what lies over it included).
Shot GrabShown(GtkWidget* widget, int width, int height) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return Grab(top, x, y, width, height);
}

class DesktopScreen : public Desktop {
protected:
    void TearDown() override {
        g_output = nullptr;
        output.reset();
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
        COpenGlScreenOutput::ClearCapabilityOverride();
    }

    // A frame with one picture box of w x h at (0, 0), shown.
    void OpenBox(int w, int h) {
        UseSoftwareGl();
        frame = new CNativeMainFrame(40, 40, w + 40, h + 40, 1);
        box = new CNativePictureBox(0, 0, w, h, 0, true);
        box->paintHandler = PaintOutput;
        ASSERT_TRUE(frame->AddChild(box));
        ASSERT_TRUE(ShowAndMap(*frame));
        ASSERT_TRUE(RunUntil([this] { return gtk_widget_get_mapped(box->GetWidget()); }));
        Settle(100);
        boxWidth = w, boxHeight = h;
    }

    bool Attach(CWindowScreenOutput* out) {
        output.reset(out);
        g_output = out;
        const u64 handle = box->GetHandle();
        return out->AttachWindow(&handle);
    }

    // The adapter's part: a size, the card, the frame ended.
    void RenderCard(int w, int h, float aspect) {
        ASSERT_TRUE(output->SetSize(w, h, false));
        output->SetBorderColor(&kBorder);
        u32* p = output->GetPixels();
        ASSERT_NE(p, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) p[y * w + x] = CardPixel(x, y, w, h);
            output->MarkLine(y);
        }
        output->EndFrame(true, aspect);
    }

    // The status timer's present (answers false: it asks for a draw),
    // then the draw it asked for.
    void PresentAndWait() {
        const int paints = g_paints;
        auto* gl = dynamic_cast<COpenGlScreenOutput*>(output.get());
        const bool viaGl = gl && !gl->IsFallback();
        const int renders = viaGl ? gl->GetRenderCount() : 0;
        EXPECT_FALSE(output->Present(false));
        if (viaGl)
            EXPECT_TRUE(RunUntil([gl, renders] { return gl->GetRenderCount() > renders; }));
        else
            EXPECT_TRUE(RunUntil([paints] { return g_paints > paints; }));
        Settle(150);
    }

    Shot Screen() { return GrabShown(box->GetWidget(), boxWidth, boxHeight); }

    CNativeMainFrame* frame = nullptr;
    CNativePictureBox* box = nullptr;
    std::unique_ptr<CWindowScreenOutput> output;
    int boxWidth = 0, boxHeight = 0;
};

// Every pixel of a whole-number picture (n x n per picture pixel): so the
// cell centres and both pixels of every cell edge are probed too.
int WrongPixels(const Shot& s, int w, int h, int n) {
    int wrong = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.At(x, y) != (CardPixel(x / n, y / n, w, h) & 0xFFFFFF)) ++wrong;
    return wrong;
}

enum class Kind { Gdi, Gl };

CWindowScreenOutput* Make(Kind k) {
    if (k == Kind::Gl) return new COpenGlScreenOutput;
    return new CGdiScreenOutput;
}

}  // namespace

class DesktopScreenCards : public DesktopScreen, public testing::WithParamInterface<Kind> {};

TEST_P(DesktopScreenCards, OneToOneAndWholeNumber) {
    OpenBox(640, 400);
    ASSERT_TRUE(Attach(Make(GetParam())));
    if (auto* gl = dynamic_cast<COpenGlScreenOutput*>(output.get())) {
        ASSERT_FALSE(gl->IsFallback());
    }
    RenderCard(640, 400, 0);
    PresentAndWait();
    Shot s = Screen();
    ASSERT_EQ(s.width, 640);
    EXPECT_EQ(WrongPixels(s, 640, 400, 1), 0);
    // Whole-number x 2 (aspect pinned to 0): the mouse maps by 1/2.
    output->SetScaleMode(1);
    RenderCard(320, 200, 0);
    PresentAndWait();
    s = Screen();
    EXPECT_EQ(WrongPixels(s, 320, 200, 2), 0);
    double mx = 0, my = 0;
    output->MapPoint(10, -6, &mx, &my);
    EXPECT_EQ(mx, 5.0);
    EXPECT_EQ(my, -3.0);
    // Reset, then a forced present: the border colour (black again) all over.
    output->Reset();
    const int paints = g_paints;
    auto* gl = dynamic_cast<COpenGlScreenOutput*>(output.get());
    output->Present(true);
    if (gl)
        Settle(300);
    else
        EXPECT_TRUE(RunUntil([paints] { return g_paints > paints; }));
    Settle(150);
    s = Screen();
    int notBorder = 0;
    for (u32 v : s.pixels) notBorder += v != 0;
    EXPECT_EQ(notBorder, 0);
}

TEST_P(DesktopScreenCards, FourThirdsInEightHundredBySixHundred) {
    OpenBox(800, 600);
    ASSERT_TRUE(Attach(Make(GetParam())));
    RenderCard(640, 480, 4.0f / 3.0f);
    PresentAndWait();
    const Shot s = Screen();
    ASSERT_EQ(s.height, 600);
    // The picture is stretched over rows 0-598: screen row Y shows picture
    // row floor((Y + 0.5) x 480 / 599), column X picture column
    // floor((X + 0.5) x 640 / 800); probed at each cell's centre and at the
    // last rows.
    int wrong = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const int x = 100 * i + 50, y = 599 * (2 * j + 1) / 16;
            const int px = (2 * x + 1) * 640 / 1600, py = (2 * y + 1) * 480 / 1198;
            if (s.At(x, y) != (CardPixel(px, py, 640, 480) & 0xFFFFFF)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    for (int x = 0; x < 800; x += 7) {
        EXPECT_EQ(s.At(x, 598), CardPixel(x * 640 / 800, 479, 640, 480) & 0xFFFFFF) << x;
        EXPECT_EQ(s.At(x, 599), kBorder & 0xFFFFFF) << x;
    }
    auto* w = dynamic_cast<CWindowScreenOutput*>(output.get());
    EXPECT_DOUBLE_EQ(w->GetFactorX(), 0.8);
    EXPECT_DOUBLE_EQ(w->GetFactorY(), 479.0 / 599);
}

INSTANTIATE_TEST_SUITE_P(Outputs, DesktopScreenCards, testing::Values(Kind::Gdi, Kind::Gl),
                         [](const testing::TestParamInfo<Kind>& i) {
                             return i.param == Kind::Gdi ? std::string("WinGDI") : std::string("OpenGL");
                         });

// Sizes while attached: above 2048 wide or 2047 high refused with the size
// kept; the same size with another fits-window flag still reallocates.
TEST_F(DesktopScreen, SizeChecksWhileAttached) {
    OpenBox(320, 200);
    ASSERT_TRUE(Attach(new CGdiScreenOutput));
    ASSERT_TRUE(output->SetSize(640, 400, false));
    const u32* store = output->GetPixels();
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{2049, 1}, Case{1, 2048}, Case{65535, 65535}, Case{-1, 400}, Case{640, -1}}) {
        EXPECT_FALSE(output->SetSize(c.w, c.h, false)) << c.w << " x " << c.h;
        EXPECT_TRUE(output->HasSize(640, 400));
        EXPECT_EQ(output->GetPixels(), store);
    }
    EXPECT_TRUE(output->SetSize(2048, 2047, false));
    EXPECT_EQ(output->Frames().GetWidth(), 2048);
    EXPECT_EQ(output->Frames().GetHeight(), 2047);
    EXPECT_TRUE(output->SetSize(2048, 2047, true));
    EXPECT_TRUE(output->SetSize(640, 400, true));
    // Attaching again to the same window keeps everything.
    const u64 handle = box->GetHandle();
    EXPECT_TRUE(output->AttachWindow(&handle));
    EXPECT_TRUE(output->HasSize(640, 400));
    // A fresh output of the kind is detached and 0 x 0.
    std::unique_ptr<emu::CScreenSurface> fresh(output->CreateNew());
    EXPECT_EQ(fresh->GetWidth(), 0);
    EXPECT_FALSE(fresh->SetSize(640, 400, false));
}

// The fallback table, through the capability override: GL with textures of
// 2048; cairo for 2047 and a failed realise, still kind 1 "OpenGL"; the
// next attachment tries GL again. Vsync never decides.
TEST_F(DesktopScreen, OpenGlFallsBackToCairo) {
    OpenBox(640, 400);
    struct Case {
        const char* what;
        COpenGlScreenOutput::CCapabilityOverride caps;
        bool fallback;
    };
    const Case cases[] = {
        {"texture 2048", {2048, false}, false},
        {"texture 2047", {2047, false}, true},
        {"realise fails", {0, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COpenGlScreenOutput::SetCapabilityOverride(c.caps);
        auto* gl = new COpenGlScreenOutput;
        ASSERT_TRUE(Attach(gl));
        EXPECT_EQ(gl->IsFallback(), c.fallback);
        EXPECT_EQ(gl->GetKind(), 1);
        EXPECT_STREQ(gl->GetName(), "OpenGL");
        EXPECT_FALSE(gl->IsVSync(false));
        EXPECT_EQ(gl->GetArea() != nullptr, !c.fallback);
        RenderCard(640, 400, 0);
        PresentAndWait();
        EXPECT_EQ(WrongPixels(Screen(), 640, 400, 1), 0);
        if (c.fallback) {
            // Detached and attached again with GL working: GL this time.
            COpenGlScreenOutput::ClearCapabilityOverride();
            EXPECT_TRUE(gl->AttachWindow(nullptr));
            const u64 handle = box->GetHandle();
            EXPECT_TRUE(gl->AttachWindow(&handle));
            EXPECT_FALSE(gl->IsFallback());
            EXPECT_NE(gl->GetArea(), nullptr);
            EXPECT_FALSE(gl->IsVSync(false));
        }
    }
}

// A cairo output presenting into the window hides the GL area over it; the
// GL output shows it again when it draws.
TEST_F(DesktopScreen, TheOutputThatPresentedLastShows) {
    OpenBox(640, 400);
    auto* gl = new COpenGlScreenOutput;
    ASSERT_TRUE(Attach(gl));
    ASSERT_FALSE(gl->IsFallback());
    RenderCard(640, 400, 0);
    PresentAndWait();
    EXPECT_TRUE(gtk_widget_get_visible(gl->GetHolder()));
    // The console's cairo output, all black at 0 x 0.
    CGdiScreenOutput console;
    const u64 handle = box->GetHandle();
    ASSERT_TRUE(console.AttachWindow(&handle));
    g_output = &console;
    const int paints = g_paints;
    box->Redraw(0, 0, -1, -1);
    EXPECT_TRUE(RunUntil([paints] { return g_paints > paints; }));
    Settle(150);
    EXPECT_FALSE(gtk_widget_get_visible(gl->GetHolder()));
    Shot s = Screen();
    int black = 0;
    for (u32 v : s.pixels) black += v == 0;
    EXPECT_EQ(black, 640 * 400);
    g_output = gl;
    gl->SetBorderColor(&kBorder);
    RenderCard(640, 400, 0);
    PresentAndWait();
    EXPECT_TRUE(gtk_widget_get_visible(gl->GetHolder()));
    EXPECT_EQ(WrongPixels(Screen(), 640, 400, 1), 0);
}
