#include "gui/gtk/native_button.h"

#include <gtest/gtest.h>

#include "desktop.h"
#include "gui/gtk/native_dialog.h"
#include "shot.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeButton;
using gui::Windows::CNativeMainFrame;

namespace {

constexpr u32 kBlueArgb = 0xFF0000FF, kRedArgb = 0xFFFF0000;

// 6 x 6: a blue border (the key, from pixel (0, 0)) round a red 4 x 4 block.
common::CBitmap* Picture() {
    auto* p = new common::CBitmap32();
    p->Create(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            p->SetPixelARGB(y, x, (x == 0 || y == 0 || x == 5 || y == 5) ? &kBlueArgb : &kRedArgb);
    return p;
}

class DesktopButton : public DesktopWithFrame {};

// Clicks per button, and the paints it received.
struct Counted : CNativeButton {
    Counted(int x, int y, bool flat, u32 style = 0) : CNativeButton(Rect(x, y), common::CWideString(""), style, 0, true, kPixels) {
        SetFlat(flat);
        GetClickHandler().handler = [](CButton* b) {
            ++dynamic_cast<Counted*>(b)->clicks;
            return true;
        };
    }
    static const int* Rect(int x, int y) {
        static int r[4];
        r[0] = x, r[1] = y, r[2] = 60, r[3] = 24;
        return r;
    }
    bool RepaintRect(CDrawContext* dc, const CRect& box, const CRect& clip, i32* measure) override {
        if (!measure) ++paints;
        return CNativeButton::RepaintRect(dc, box, clip, measure);
    }
    int clicks = 0, paints = 0;
};

constexpr u16 kSpace = 65;  // evdev 57 + 8

void SendPointer(GtkWidget* widget, GdkEventType type, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    if (type == GDK_MOTION_NOTIFY) {
        e->motion.window = GDK_WINDOW(g_object_ref(gw));
        e->motion.send_event = TRUE;
        e->motion.x = x, e->motion.y = y;
    } else if (type == GDK_LEAVE_NOTIFY) {
        e->crossing.window = GDK_WINDOW(g_object_ref(gw));
        e->crossing.send_event = TRUE;
        e->crossing.x = x, e->crossing.y = y;
        e->crossing.mode = GDK_CROSSING_NORMAL;
        e->crossing.detail = GDK_NOTIFY_ANCESTOR;
    } else {
        e->button.window = GDK_WINDOW(g_object_ref(gw));
        e->button.send_event = TRUE;
        e->button.button = 1;
        e->button.x = x, e->button.y = y;
    }
    gdk_event_set_device(e, pointer);
    gtk_main_do_event(e);
    gdk_event_free(e);
}

}  // namespace

// 60 x 24 buttons with the picture only. Classic: content inside the 2-pixel
// bevel, centre (2 + 56 / 2, 2 + 20 / 2) = (30, 12), picture at 30 - 6 / 2 =
// 27, 12 - 3 = 9, red from (28, 10); pushed one pixel right and down. Flat:
// inside the 1-pixel edge, centre (30, 12), pushed (31, 13): red from (29, 11);
// the checkerboard is highlight where column + row is even.
TEST_F(DesktopButton, ClassicAndFlatLooks) {
    constexpr u32 face = 0xF0F0F0, hi = 0xFFFFFF, light = 0xE3E3E3, shadow = 0xA0A0A0, dark = 0x696969,
                  red = 0xFF0000;
    struct Case {
        const char* name;
        bool flat, pressed;
        int hover;
        u32 outerLeft, innerLeft, outerRight;
        int redX, redY;
        u32 at55, at65;  // two horizontally adjacent face pixels
    } const cases[] = {
        {"classic", false, false, -1, light, hi, dark, 28, 10, face, face},
        {"classic pressed", false, true, -1, shadow, dark, hi, 29, 11, face, face},
        {"flat pressed outside", true, true, -1, shadow, face, hi, 29, 11, hi, face},  // (1 + 12) odd: face
        {"flat pressed inside", true, true, 1, shadow, face, hi, 29, 11, face, face},
    };
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    std::vector<CNativeButton*> buttons;
    for (int i = 0; i < 4; ++i) {
        const int rect[4] = {10, 10 + i * 40, 60, 24};
        auto* b = new CNativeButton(rect, common::CWideString(""), 0, 0, true, kPixels);
        b->SetBitmap(Picture());
        b->SetFlat(cases[i].flat);
        b->SetPressed(cases[i].pressed);
        b->SetHover(cases[i].hover);
        ASSERT_TRUE(frame->AddChild(b));
        buttons.push_back(b);
    }
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        GtkWidget* w = buttons[i]->GetWidget();
        EXPECT_EQ(PixelAt(w, 0, 12), c.outerLeft);
        EXPECT_EQ(PixelAt(w, 1, 12), c.innerLeft);
        EXPECT_EQ(PixelAt(w, 59, 12), c.outerRight);
        EXPECT_EQ(PixelAt(w, c.redX, c.redY), red);
        EXPECT_EQ(PixelAt(w, c.redX + 3, c.redY + 3), red);
        EXPECT_EQ(PixelAt(w, c.redX - 1, c.redY), face);  // the key border is not drawn
        EXPECT_EQ(PixelAt(w, c.redX + 4, c.redY + 3), face);
        EXPECT_EQ(PixelAt(w, c.redX, c.redY - 1), face);
        EXPECT_EQ(PixelAt(w, 5, 5), c.at55);
        EXPECT_EQ(PixelAt(w, 6, 5), c.at65);
    }
}

namespace {
int g_clicks = 0;
bool CountClick(CButton*) {
    ++g_clicks;
    return true;
}
}  // namespace

TEST_F(DesktopButton, PressThenReleaseClicksOnce) {
    const int rect[4] = {0, 0, 40, 20};
    CNativeButton b(rect, common::CWideString("OK"), 0, 0, true, kPixels);
    b.GetClickHandler().handler = CountClick;
    g_clicks = 0;
    b.OnMouse(5, 5, kMouseLeftUp);  // not armed
    EXPECT_EQ(g_clicks, 0);
    b.OnMouse(5, 5, kMouseLeftDown);
    EXPECT_EQ(g_clicks, 0);
    b.OnMouse(500, 500, kMouseLeftUp);  // released anywhere
    EXPECT_EQ(g_clicks, 1);
    b.OnMouse(5, 5, kMouseLeftUp);
    EXPECT_EQ(g_clicks, 1);
}

// Space pressed and released while the button holds the focus clicks it
// once; a release after the focus moved clicks neither button.
TEST_F(DesktopButton, SpaceClicksTheFocusedButton) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    auto* a = new Counted(10, 10, false);
    auto* b = new Counted(10, 50, false);
    ASSERT_TRUE(frame->AddChild(a));
    ASSERT_TRUE(frame->AddChild(b));
    ASSERT_TRUE(ShowAndMap(*frame));
    GtkWidget* window = frame->GetWidget();
    gtk_widget_grab_focus(a->GetWidget());
    SendKey(window, kSpace, GDK_KEY_space, true);
    EXPECT_EQ(a->clicks, 0);
    SendKey(window, kSpace, GDK_KEY_space, false);
    EXPECT_EQ(a->clicks, 1);
    EXPECT_EQ(b->clicks, 0);
    SendKey(window, kSpace, GDK_KEY_space, true);
    gtk_widget_grab_focus(b->GetWidget());
    SendKey(window, kSpace, GDK_KEY_space, false);
    EXPECT_EQ(a->clicks, 1);
    EXPECT_EQ(b->clicks, 0);
    // Another key does nothing.
    SendKey(window, 36, GDK_KEY_Return, true);
    SendKey(window, 36, GDK_KEY_Return, false);
    EXPECT_EQ(b->clicks, 0);
}

// A mouse press gives a focusable button the focus; a non-focusable one
// still clicks and the focus stays where it was.
TEST_F(DesktopButton, NonFocusableButtonLeavesTheFocus) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    auto* a = new Counted(10, 10, false);
    auto* n = new Counted(10, 50, true);
    auto* b = new Counted(10, 90, false);
    n->SetFocusable(false);
    for (Counted* c : {a, n, b}) ASSERT_TRUE(frame->AddChild(c));
    ASSERT_TRUE(ShowAndMap(*frame));
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_realized(b->GetWidget()); }));
    SendPointer(a->GetWidget(), GDK_BUTTON_PRESS, 5, 5);
    SendPointer(a->GetWidget(), GDK_BUTTON_RELEASE, 5, 5);
    EXPECT_TRUE(gtk_widget_is_focus(a->GetWidget()));
    SendPointer(n->GetWidget(), GDK_BUTTON_PRESS, 5, 5);
    SendPointer(n->GetWidget(), GDK_BUTTON_RELEASE, 5, 5);
    EXPECT_EQ(n->clicks, 1);
    EXPECT_TRUE(gtk_widget_is_focus(a->GetWidget()));
    gtk_widget_grab_focus(n->GetWidget());
    EXPECT_TRUE(gtk_widget_is_focus(a->GetWidget()));
    SendPointer(b->GetWidget(), GDK_BUTTON_PRESS, 5, 5);
    SendPointer(b->GetWidget(), GDK_BUTTON_RELEASE, 5, 5);
    EXPECT_EQ(b->clicks, 1);
    EXPECT_TRUE(gtk_widget_is_focus(b->GetWidget()));
}

// The first move marks the button hovered, leaving marks it outside; a flat
// button repaints at both (its raised edge comes and goes), a classic one
// at neither.
TEST_F(DesktopButton, FlatButtonTracksEnterAndLeave) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    auto* flat = new Counted(10, 10, true);
    auto* classic = new Counted(10, 50, false);
    ASSERT_TRUE(frame->AddChild(flat));
    ASSERT_TRUE(frame->AddChild(classic));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(150);
    for (Counted* c : {flat, classic}) c->SetHover(-1);
    flat->Redraw();
    ASSERT_TRUE(RunUntil([&] { return flat->paints > 0; }));
    Settle(50);
    GtkWidget* fw = flat->GetWidget();
    EXPECT_EQ(PixelAt(fw, 0, 12), 0xF0F0F0u);  // outside: no edge
    struct Step {
        const char* name;
        GdkEventType type;
        int hover;
        bool flatRepaints;
        u32 left, right;  // edge pixels of the flat button
    } const steps[] = {
        {"move in", GDK_MOTION_NOTIFY, 1, true, 0xFFFFFF, 0xA0A0A0},
        {"move again", GDK_MOTION_NOTIFY, 1, false, 0xFFFFFF, 0xA0A0A0},
        {"leave", GDK_LEAVE_NOTIFY, -1, true, 0xF0F0F0, 0xF0F0F0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int flatPaints = flat->paints, classicPaints = classic->paints;
        SendPointer(fw, s.type, 5, 5);
        SendPointer(classic->GetWidget(), s.type, 5, 5);
        EXPECT_EQ(flat->GetHover(), s.hover);
        EXPECT_EQ(classic->GetHover(), s.hover);
        if (s.flatRepaints) {
            ASSERT_TRUE(RunUntil([&] { return flat->paints > flatPaints; })) << "no repaint";
        }
        Settle(50);
        if (!s.flatRepaints) {
            EXPECT_EQ(flat->paints, flatPaints);
        }
        EXPECT_EQ(classic->paints, classicPaints);
        EXPECT_EQ(PixelAt(fw, 0, 12), s.left);
        EXPECT_EQ(PixelAt(fw, 59, 12), s.right);
    }
}

// The focused classic button (60 x 24, content inside the bevel at (2, 2)
// 56 x 20) inverts every other pixel of the frame {3, 3, 57, 21}: those
// with x + y even, face F0F0F0 ^ FFFFFF = 0F0F0F.
TEST_F(DesktopButton, FocusFrameIsDotted) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    auto* a = new Counted(10, 10, false);
    ASSERT_TRUE(frame->AddChild(a));
    ASSERT_TRUE(ShowAndMap(*frame));
    gtk_widget_grab_focus(a->GetWidget());
    Settle(200);
    const Shot s = Grab(a->GetWidget(), 0, 0, 60, 24);
    ASSERT_EQ(s.width, 60);
    int dots = 0;
    for (int y = 3; y <= 20; ++y)
        for (int x = 3; x <= 56; ++x) {
            const bool border = x == 3 || x == 56 || y == 3 || y == 20;
            const u32 want = border && (x + y) % 2 == 0 ? 0x0F0F0F : 0xF0F0F0;
            if (s.At(x, y) != want) ADD_FAILURE() << x << "," << y << ": " << std::hex << s.At(x, y);
            dots += want == 0x0F0F0F;
        }
    EXPECT_EQ(dots, (54 + 54 + 16 + 16) / 2);
    // Losing the focus takes the frame away.
    auto* b = new Counted(10, 50, false);
    ASSERT_TRUE(frame->AddChild(b));
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_realized(b->GetWidget()); }));
    gtk_widget_grab_focus(b->GetWidget());
    Settle(200);
    EXPECT_EQ(PixelAt(a->GetWidget(), 3, 3), 0xF0F0F0u);
    EXPECT_EQ(PixelAt(b->GetWidget(), 3, 3), 0x0F0F0Fu);
}

// A disabled button embosses its picture from the mask (highlight one pixel
// right and down, grey text on top) and its caption the same way. Picture:
// 6 x 6 with the red 4 x 4 block opaque, at the content's centre (30, 12)
// less 3: the block covers (28..31, 10..13), its highlight copy (29..32, 11..14).
TEST_F(DesktopButton, DisabledContentIsEmbossed) {
    frame = new CNativeMainFrame(50, 50, 400, 200, 1);
    const int r1[4] = {10, 10, 60, 24};
    auto* picture = new CNativeButton(r1, common::CWideString(""), 0, 0, true, kPixels);
    picture->SetBitmap(Picture());
    picture->SetEnabled(false);
    const CColorSpec black = Color(0xFF000000);
    const int r2[4] = {10, 50, 120, 50}, r3[4] = {150, 50, 120, 50};
    auto* on = new CNativeButton(r2, common::CWideString("WM"), 0, 0, true, kPixels);
    auto* off = new CNativeButton(r3, common::CWideString("WM"), 0, 0, true, kPixels);
    for (CNativeButton* b : {on, off}) {
        b->GetFont()->Set(1, 24, &black);
        b->GetFont()->SetBoldItalic(true, false);
        b->SetFocusable(false);
    }
    off->SetEnabled(false);
    for (CNativeButton* b : {picture, on, off}) ASSERT_TRUE(frame->AddChild(b));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    const Shot p = Grab(picture->GetWidget(), 0, 0, 60, 24);
    ASSERT_EQ(p.width, 60);
    for (int y = 9; y <= 15; ++y)
        for (int x = 27; x <= 33; ++x) {
            const bool grey = x >= 28 && x <= 31 && y >= 10 && y <= 13;
            const bool high = x >= 29 && x <= 32 && y >= 11 && y <= 14;
            const u32 want = grey ? 0x6D6D6D : high ? 0xFFFFFF : 0xF0F0F0;
            EXPECT_EQ(p.At(x, y), want) << x << "," << y;
        }
    // Caption: every fully inked pixel of the enabled one is grey text in
    // the disabled one; where the enabled caption left the face one pixel
    // right and down of it, the highlight shows.
    const Shot a = Grab(on->GetWidget(), 0, 0, 120, 50), b = Grab(off->GetWidget(), 0, 0, 120, 50);
    ASSERT_EQ(a.width, 120);
    ASSERT_EQ(b.width, 120);
    int ink = 0, highlights = 0;
    for (int y = 2; y < 47; ++y)
        for (int x = 2; x < 117; ++x) {
            if (a.At(x, y) != 0x000000) continue;
            ++ink;
            EXPECT_EQ(b.At(x, y), 0x6D6D6Du) << x << "," << y;
            if (a.At(x + 1, y + 1) == 0xF0F0F0) {
                ++highlights;
                EXPECT_EQ(b.At(x + 1, y + 1), 0xFFFFFFu) << x + 1 << "," << y + 1;
            }
        }
    EXPECT_GT(ink, 20);
    EXPECT_GT(highlights, 5);
}

namespace {

struct DialogShots {
    CNativeButton* ok = nullptr;
    CNativeButton* other = nullptr;
    u32 okOuter = 0, okBevel = 0, okRight = 0, otherOuter = 0;
    bool done = false;
};

}  // namespace

// In a dialog the style-1 button is the default: a dark frame round its
// bevel (the bevel one pixel in). Space on the focused style-3 button ends
// the dialog with the click record's result.
TEST_F(DesktopButton, DialogDefaultFrameAndSpaceEndsTheDialog) {
    frame = new CNativeMainFrame(100, 100, 600, 400, 1);
    ASSERT_TRUE(ShowAndMap(*frame));
    DialogShots shots;
    Windows::CNativeDialog dialog(300, 200);
    const int r1[4] = {10, 10, 60, 24}, r2[4] = {10, 50, 60, 24};
    shots.ok = new CNativeButton(r1, common::CWideString(""), 1, 0, true, kPixels);
    shots.other = new CNativeButton(r2, common::CWideString(""), 3, 0, true, kPixels);
    shots.other->GetClickHandler().result = 7;
    ASSERT_TRUE(dialog.AddChild(shots.ok));
    ASSERT_TRUE(dialog.AddChild(shots.other));
    SetDialogResponder(
        [](void* widget, CWindow*, void* context) {
            struct Job {
                DialogShots* s;
                GtkWidget* w;
            };
            g_timeout_add(300, [](gpointer p) -> gboolean {
                auto* job = static_cast<Job*>(p);
                DialogShots* s = job->s;
                GtkWidget* ok = s->ok->GetWidget();
                s->okOuter = PixelAt(ok, 0, 12);
                s->okBevel = PixelAt(ok, 1, 12);
                s->okRight = PixelAt(ok, 58, 12);
                s->otherOuter = PixelAt(s->other->GetWidget(), 0, 12);
                gtk_widget_grab_focus(s->other->GetWidget());
                SendKey(job->w, kSpace, GDK_KEY_space, true);
                SendKey(job->w, kSpace, GDK_KEY_space, false);
                s->done = true;
                delete job;
                return G_SOURCE_REMOVE;
            }, new Job{static_cast<DialogShots*>(context), static_cast<GtkWidget*>(widget)});
        },
        &shots);
    const bool ran = dialog.DoModal(frame);
    SetDialogResponder(nullptr, nullptr);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(shots.done);
    EXPECT_EQ(shots.okOuter, 0x696969u);
    EXPECT_EQ(shots.okBevel, 0xE3E3E3u);
    EXPECT_EQ(shots.okRight, 0x696969u);  // the bevel's dark right ring
    EXPECT_EQ(shots.otherOuter, 0xE3E3E3u);
    EXPECT_EQ(dialog.GetResult(), 7);
}

// While the left button is held on it the button is drawn pushed (sunken
// classic bevel: shadow outside); dragged off it pops up, back on it is
// pushed again; the release anywhere clicks once.
TEST_F(DesktopButton, HeldButtonIsDrawnPushedWhileThePointerIsOverIt) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    auto* a = new Counted(10, 10, false);
    ASSERT_TRUE(frame->AddChild(a));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(150);
    GtkWidget* w = a->GetWidget();
    struct Step {
        const char* name;
        GdkEventType type;
        int x, y;
        u32 outerLeft;
        int clicks;
    } const steps[] = {
        {"pressed", GDK_BUTTON_PRESS, 5, 5, 0xA0A0A0, 0},
        {"dragged off", GDK_MOTION_NOTIFY, 100, 5, 0xE3E3E3, 0},
        {"dragged back", GDK_MOTION_NOTIFY, 59, 23, 0xA0A0A0, 0},
        {"released", GDK_BUTTON_RELEASE, 59, 23, 0xE3E3E3, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int paints = a->paints;
        SendPointer(w, s.type, s.x, s.y);
        ASSERT_TRUE(RunUntil([&] { return a->paints > paints; }));
        Settle(50);
        EXPECT_EQ(PixelAt(w, 0, 12), s.outerLeft);
        EXPECT_EQ(a->clicks, s.clicks);
    }
}
