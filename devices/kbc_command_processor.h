// The 8042's controller commands (port 64h) with its 128-byte internal RAM.
// Commands with a parameter take it in the first pass and act in the second
// (at the next controller tick, or at once after two status reads).
#pragma once

#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CKbc8042;

class CKbcCommandProcessor : public CDevice {
public:
    explicit CKbcCommandProcessor(CKbc8042* controller);
    ~CKbcCommandProcessor() override;

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The pending command of the controller's input word; false in the
    // second pass keeps it pending.
    bool Execute(bool firstPass);

    struct State {
        u8 selfTested;  // set by AAh; saved only
        u8 ram[128];    // index 20h stands for the command byte
    };
    const State& GetState() const { return s_; }

private:
    u8 RamIndex(u8 command) const;
    void Reply(u8 value);

    CKbc8042* controller_;
    State s_{};
};

}  // namespace emu
