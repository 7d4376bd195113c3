// The main window's status timer: a 1 ms UI timer that keeps its own
// schedule on the host counter. The body runs at most every f / 1024
// ticks; the status refresh is due every f / 16, the drive lamps every
// f / 4 + f / 8, the title every f ticks (which also restarts the other
// two); between them the screen is presented, backing off by f / 256 after
// a present slower than f / 128.
#pragma once

#include "foundation/types.h"

namespace gui {
class CDrawContext;
class CPictureBox;
class CWindow;
}  // namespace gui

namespace emu {

class CStatusSchedule {
public:
    // What one callback finds due, as bits.
    enum : u32 {
        kBody = 1,      // the body ran (not skipped nor suspended)
        kStatus = 2,    // status refresh and toolbar
        kLate = 4,      // fewer than 15 callbacks came in the status period
        kLamps = 8,
        kTitle = 16,
    };
    // A callback at now with counter frequency f; suspended: a machine
    // change is in progress (nothing is due, the run time stays).
    u32 Tick(i64 now, i64 f, bool suspended);
    // Whether a present may start at t0.
    bool PresentDue(i64 t0) const { return t0 - m_nextPresent >= 0; }
    // A present ran from t0 to t1: true when it was slow (one late frame),
    // the next one then waits. The difference is taken on the low 32 bits.
    bool Presented(i64 t0, i64 t1, i64 f);

    i32 m_callbacks = 0;
    i64 m_lastStatus = 0, m_lastLamp = 0, m_lastTitle = 0, m_lastRun = 0, m_nextPresent = 0;
    bool m_started = false;
};

// The main window's timer callback (context unused); always true.
bool OnStatusTimer(gui::CWindow* window, void* context);
// The display area's paint handler: a black fill on the first paint, then
// the screen output presents itself, forced.
bool OnDisplayPaint(gui::CPictureBox* box, gui::CDrawContext* context);

}  // namespace emu
