// The PS/2 keyboard at the end of the 8042's cable: its commands on the data
// port, its scan-code set (stored only: it always sends set 1), typematic
// byte and scanning switch.
#pragma once

#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CKbc8042;

class CPs2Keyboard : public CDevice {
public:
    explicit CPs2Keyboard(CKbc8042* controller);
    ~CPs2Keyboard() override;

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The pending byte of the controller's input word; false in the second
    // pass keeps it pending.
    bool HandleByte(bool firstPass);
    // Empties the controller's keyboard queue, set 2, typematic byte 2Ah.
    void ResetKeyboard();
    // Delay in steps of 612 ticks, period 2450 / rate; nothing for the
    // stored byte.
    void SetTypematic(u8 value);
    bool IsScanning() const { return s_.scanning != 0; }

    struct State {
        u8 scanning;
        u8 scanSet;
        u8 typematic;
    };
    const State& GetState() const { return s_; }

private:
    void Reply(u64 bytes, int count);

    CKbc8042* controller_;
    State s_{};
};

}  // namespace emu
