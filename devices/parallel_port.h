// Parallel port without a printer: data, status, control, EPP address and
// EPP data at eight ports from a base, so that firmware and drivers find the
// port and can program it. Nothing is printed and no interrupt is raised;
// only the standard mode exists.
#pragma once

#include "devices/field_table.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CParallelPort : public CDevice {
public:
    static constexpr u16 kNoPort = 0xFFFF;
    static constexpr u32 kPortCount = 8;

    CParallelPort();
    ~CParallelPort() override;

    // Takes effect at the next Start; a base that is not a multiple of 8
    // places no ports.
    void SetBasePort(u16 base) { s_.basePort = base; }
    u16 GetBasePort() const { return s_.basePort; }

    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole; a loaded base port moves the window there.
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The register bytes to their power-on values.
    void ResetRegisters();

    struct Registers {
        u8 regs[6];  // data, status, control, EPP address, EPP data, extra
        u16 basePort;
    };
    enum : u8 { kData, kStatus, kControl, kAddress, kEppData, kExtra };
    const Registers& GetRegisters() const { return s_; }
    u32 GetMode() const { return mode_; }
    // First port of the window in place, kNoPort when none is.
    u32 GetPlacedBase() const { return placed_; }

    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);

private:
    bool Place(u16 base);
    void Unplace();

    Registers s_{};
    // 0 is the standard mode, the only one entered; not saved.
    u32 mode_ = 0;
    u32 placed_ = kNoPort;
};

}  // namespace emu
