// The status timer's schedule at 10^7 and 10^9 counter ticks a second, and
// the timer in the window on the test clock: starved periods and slow
// presents count as late frames, a machine change suspends everything.
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/status_refresh.h"
#include "controller/emulation_controller.h"
#include "gui/gtk/native.h"
#include "gui/gtk/native_picture_box.h"
#include "host/host_thread.h"
#include "shell.h"

using emu::CStatusSchedule;

namespace {

constexpr u32 kBody = CStatusSchedule::kBody, kStatus = CStatusSchedule::kStatus, kLate = CStatusSchedule::kLate,
              kLamps = CStatusSchedule::kLamps, kTitle = CStatusSchedule::kTitle;

// Callbacks at the given times from a fresh schedule; what the last found due.
u32 DueAtLast(i64 f, const std::vector<i64>& times) {
    CStatusSchedule s;
    u32 due = 0;
    for (i64 t : times) due = s.Tick(t, f, false);
    return due;
}

// t0 + 1 .. t0 + n.
std::vector<i64> Steps(i64 first, i64 step, int n) {
    std::vector<i64> v;
    for (int i = 1; i <= n; ++i) v.push_back(first + step * i);
    return v;
}

std::vector<i64> Join(std::vector<i64> a, const std::vector<i64>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(StatusSchedule, DueWorkAtTenMillionTicks) {
    const i64 f = 10000000, t = 1000000;
    struct Case {
        const char* what;
        std::vector<i64> times;
        u32 due;
    } const cases[] = {
        {"first callback runs the body", {t}, kBody},
        {"9,764 ticks after a run: skipped", {t, t + 9764}, 0},
        {"9,765 ticks after a run: the body", {t, t + 9765}, kBody},
        {"624,999: no status yet", {t, t + 624999}, kBody},
        // Two callbacks in the period: starved.
        {"625,000: status, late", {t, t + 625000}, kBody | kStatus | kLate},
        // 14 callbacks counted at the refresh: late.
        {"14 callbacks in a period", Join(Join({t}, Steps(t, 10000, 12)), {t + 625000}), kBody | kStatus | kLate},
        {"15 callbacks in a period", Join(Join({t}, Steps(t, 10000, 13)), {t + 625000}), kBody | kStatus},
        // Skipped callbacks count as well.
        {"15 callbacks, most skipped", Join(Join({t}, Steps(t, 1, 13)), {t + 625000}), kBody | kStatus},
        {"3,749,999: no lamps", {t, t + 3749999}, kBody | kStatus | kLate},
        {"3,750,000: lamps", {t, t + 3750000}, kBody | kStatus | kLate | kLamps},
        {"9,999,999: no title", {t, t + 9999999}, kBody | kStatus | kLate | kLamps},
        {"10,000,000: title", {t, t + 10000000}, kBody | kStatus | kLate | kLamps | kTitle},
        // The title restarts the status and lamp periods.
        {"624,999 after a title", {t, t + 10000000, t + 10624999}, kBody},
        {"625,000 after a title", {t, t + 10000000, t + 10625000}, kBody | kStatus | kLate},
        {"3,750,000 after a title", {t, t + 10000000, t + 13750000}, kBody | kStatus | kLate | kLamps},
        // The lamp period runs from the last lamp step, not from the status.
        {"lamps 3,750,000 after lamps", {t, t + 3750000, t + 7499999}, kBody | kStatus | kLate},
        {"lamps again", {t, t + 3750000, t + 7500000}, kBody | kStatus | kLate | kLamps},
    };
    for (const Case& c : cases) EXPECT_EQ(DueAtLast(f, c.times), c.due) << c.what;
}

TEST(StatusSchedule, DueWorkAtTheHostsBillion) {
    // f >> 10 = 976,562; f >> 4 = 62,500,000; 3/8 s = 250,000,000 + 125,000,000.
    const i64 f = 1000000000, t = 2000000000;
    struct Case {
        std::vector<i64> times;
        u32 due;
    } const cases[] = {
        {{t, t + 976561}, 0},
        {{t, t + 976562}, kBody},
        {{t, t + 62499999}, kBody},
        {{t, t + 62500000}, kBody | kStatus | kLate},
        {{t, t + 374999999}, kBody | kStatus | kLate},
        {{t, t + 375000000}, kBody | kStatus | kLate | kLamps},
        {{t, t + 1000000000}, kBody | kStatus | kLate | kLamps | kTitle},
    };
    for (const Case& c : cases) EXPECT_EQ(DueAtLast(f, c.times), c.due) << c.times.back() - t;
}

TEST(StatusSchedule, MachineChangeSuspendsEverything) {
    const i64 f = 10000000, t = 1000000;
    CStatusSchedule s;
    EXPECT_EQ(s.Tick(t, f, false), kBody);
    // Status, lamps and title all due, but a machine change is in progress.
    EXPECT_EQ(s.Tick(t + 10000000, f, true), 0u);
    EXPECT_EQ(s.Tick(t + 10000001, f, true), 0u);
    EXPECT_EQ(s.m_lastRun, t);
    // Once it ends, everything comes due at the next callback.
    // Four callbacks in the period: late as well.
    EXPECT_EQ(s.Tick(t + 10000002, f, false), kBody | kStatus | kLate | kLamps | kTitle);
}

TEST(StatusSchedule, SlowPresentPostpones) {
    struct Case {
        i64 f, t0, t1;
        bool slow;
        i64 next;  // the first time a present may start again
    } const cases[] = {
        // f >> 7 = 78,125; postponed by 78,125 >> 1 = 39,062 after the end.
        {10000000, 1000, 1000 + 78125, false, 0},
        {10000000, 1000, 1000 + 78126, true, 1000 + 78126 + 39062},
        // Across a carry of the low 32 bits: 78,126 ticks.
        {10000000, 0xFFFFFF00LL, 0x100000000LL + 78126 - 0x100, true, 0x100000000LL + 78126 - 0x100 + 39062},
        // The difference is taken on the low 32 bits: 2^32 + 5 reads as 5.
        {10000000, 7, 0x100000000LL + 12, false, 0},
        // At 10^9: over 7,812,500 postpones by 3,906,250.
        {1000000000, 50, 50 + 7812500, false, 0},
        {1000000000, 50, 50 + 7812501, true, 50 + 7812501 + 3906250},
    };
    for (const Case& c : cases) {
        CStatusSchedule s;
        EXPECT_EQ(s.Presented(c.t0, c.t1, c.f), c.slow) << c.t1 - c.t0;
        if (!c.slow) {
            EXPECT_TRUE(s.PresentDue(c.t1));
            continue;
        }
        EXPECT_FALSE(s.PresentDue(c.next - 1));
        EXPECT_TRUE(s.PresentDue(c.next));
    }
}

namespace {

// A counter that moves only when told; each read may add a step (the time
// a present takes).
class StepClock : public host::CPacingClock {
public:
    u64 Frequency() override { return 10000000; }
    u64 Counter() override {
        const u64 v = now;
        now += stepPerRead;
        return v;
    }
    void Sleep(u32) override {}
    u64 now = 50000000;
    u64 stepPerRead = 0;
};

class StatusTimer : public emu::test::Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Open());
        ASSERT_NE(window->m_controller, nullptr);
        // The frozen clock also keeps the frame's own pump from calling.
        host::SetPacingClock(&clock);
        window->m_statusSchedule = emu::CStatusSchedule{};
    }
    void TearDown() override {
        host::SetPacingClock(nullptr);
        Shell::TearDown();
    }
    // One callback at now + ticks.
    void CallAt(u64 ticks) {
        clock.now = start + ticks;
        emu::OnStatusTimer(window, nullptr);
    }
    i32 Late() const { return window->m_controller->m_lateFrames.load(); }

    StepClock clock;
    const u64 start = 50000000;
};

}  // namespace

TEST_F(StatusTimer, LateFramesAndSuspension) {
    ASSERT_NE(window->m_controller->GetActiveScreen(), nullptr);
    const i32 before = Late();
    CallAt(0);
    // Two callbacks in the status period: one late frame.
    CallAt(625000);
    EXPECT_EQ(Late(), before + 1);
    // Fifteen in the next: none.
    for (u64 i = 1; i <= 14; ++i) CallAt(625000 + i * 10000);
    CallAt(1250000);
    EXPECT_EQ(Late(), before + 1);
    // A present of 78,126 ticks (each of its two reads adds half): late.
    clock.now = start + 1260000;
    clock.stepPerRead = 78126;
    emu::OnStatusTimer(window, nullptr);
    clock.stepPerRead = 0;
    EXPECT_EQ(Late(), before + 2);
    const i64 next = window->m_statusSchedule.m_nextPresent;
    // now, t0 = now + 78,126, t1 = t0 + 78,126; the next present 39,062 after t1.
    EXPECT_EQ(next, static_cast<i64>(start + 1260000 + 2 * 78126 + 39062));
    // A machine change: a starved period passes unnoticed.
    window->m_machineChangeInProgress = true;
    CallAt(2500000);
    CallAt(3125000);
    EXPECT_EQ(Late(), before + 2);
    window->m_machineChangeInProgress = false;
    CallAt(3125001);
    EXPECT_EQ(Late(), before + 3);
}

// The display area's paint: the first one after the screen output exists
// fills the area black once, later ones only present; with no controller
// every paint fills it black. Drawn into a white picture of the area's size.
TEST_F(StatusTimer, FirstPaintFillsBlackOnce) {
    ASSERT_NE(window->m_controller->GetActiveScreen(), nullptr);
    auto* box = dynamic_cast<gui::Windows::CNativePictureBox*>(window->m_displayArea);
    ASSERT_NE(box, nullptr);
    int x, y, w, h;
    ASSERT_TRUE(box->GetClientRect(&x, &y, &w, &h));
    ASSERT_GT(w, 2);
    ASSERT_GT(h, 2);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, x + w, y + h);
    cairo_t* cr = cairo_create(surface);
    auto paint = [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_surface_flush(surface);
        // As the toolkit's paint hands the context in.
        gui::Windows::CNativeDrawContext dc;
        dc.SetWindow(box->GetHandle());
        dc.SetCairo(cr);
        ASSERT_TRUE(dc.BeginDraw());
        EXPECT_TRUE(emu::OnDisplayPaint(box, &dc));
        dc.EndDraw();
        cairo_surface_flush(surface);
    };
    // A pixel of the drawn picture (x, y inside it).
    auto pixel = [&](int px, int py) {
        const u8* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        return *reinterpret_cast<const u32*>(data + py * stride + px * 4) & 0xFFFFFF;
    };
    struct Row {
        const char* name;
        bool pending;
        bool controller;
        u32 colour;
    } const rows[] = {
        {"first paint", true, true, 0x000000},
        {"later paint", false, true, 0xFFFFFF},
        {"no controller", false, false, 0x000000},
        {"no controller again", false, false, 0x000000},
    };
    emu::CEmulationController* controller = window->m_controller;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        window->m_firstPaintPending = r.pending;
        if (!r.controller) window->m_controller = nullptr;
        paint();
        window->m_controller = controller;
        EXPECT_EQ(pixel(x, y), r.colour);
        EXPECT_EQ(pixel(x + w - 1, y + h - 1), r.colour);
        if (r.controller) {
            EXPECT_FALSE(window->m_firstPaintPending);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
