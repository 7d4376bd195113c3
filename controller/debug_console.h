// The controller's console.
#pragma once

#include "framework/console.h"

namespace emu {

// The console's line store, with the title mode in which the description
// printed at construction stands until a run starts.
class CDebugConsole : public common::CConsole {
public:
    void SetCentered(bool centered) { centered_ = centered; }
    bool IsCentered() const { return centered_; }

private:
    bool centered_ = false;
};

}  // namespace emu
