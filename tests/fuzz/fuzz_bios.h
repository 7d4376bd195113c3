// The built-in BIOS machine of the BIOS targets and their seeds: the real
// x86 processor in real mode with 1 MB of RAM, the BIOS in "SWCORE" (without
// the EMS driver), the floppy controller with two floppy slots and an ATA channel
// with one hard disk. Disk service calls run as guest code: registers
// loaded, the emulator call F1h 13h (or 40h), CLI, HLT.
#pragma once

#include <memory>
#include <string>

#include "storage/ata_controller.h"
#include "storage/builtin_bios.h"
#include "storage/fdc765.h"
#include "tests/cpu/interp/guest_machine.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

class CBiosMachine : public guest::CGuestMachine {
public:
    static constexpr u64 kRamSize = 1 << 20;
    static constexpr u32 kCode = 0x1000;
    static constexpr u32 kStack = 0x7000;

    CBiosMachine(std::string floppy, std::string disk);
    ~CBiosMachine() override { Shutdown(); }
    bool BuildDevices() override;
    void Shutdown() {
        if (started) emu::CComputer::Stop();
    }

    struct Call {
        u8 vector;  // 13h or 40h
        u16 ax, bx, cx, dx, es;
    };
    // Runs one disk service call; false when the guest code did not halt.
    bool RunCall(const Call& call);

    emu::CBuiltinBios* bios = nullptr;
    emu::CFloppyController765* fdc = nullptr;
    emu::CAtaController* hdc = nullptr;

private:
    std::string floppy_, disk_;
};

// Built and started on the media at the paths (empty: none).
std::unique_ptr<CBiosMachine> StartBios(const std::string& floppy, const std::string& disk);
Bytes SaveBios(CBiosMachine& machine);
bool LoadBios(CBiosMachine& machine, const Bytes& state);

}  // namespace fuzz
