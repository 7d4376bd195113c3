/*
 * Lets other threads wait until the UI thread is idle or its loop has ended.
 */
#include "gui/application.h"

namespace gui {

void CIdleState::LoopStarted() {
    idle_.Set();
    loopRunning_.store(true);
}

void CIdleState::LoopEnded() {
    loopRunning_.store(false);
    idle_.Set();
}

bool CIdleState::WaitIdle(int tries) {
    if (tries == 0) return true;
    for (;;) {
        if (!loopRunning_.load()) return true;
        // The 1 ms limit lets the loop flag be read again between waits.
        if (idle_.Wait(1)) return true;
        if (tries > 0 && --tries == 0) return false;
    }
}

}  // namespace gui
