// NE2000-style network card: the register file of a DP8390 network
// interface controller in four pages behind a 32-port window. No host
// network, station-address PROM, buffer memory or remote DMA: commands are
// stored and nothing is executed, sent, received or interrupted.
#pragma once

#include "devices/field_table.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CNe2000 : public CDevice {
public:
    static constexpr u32 kPortCount = 32;
    static constexpr int kEventFrequency = 50;

    CNe2000();
    ~CNe2000() override;

    // Replaces the window "Port" of 32 ports; a negative base places none.
    bool SetBasePort(i32 base);
    i32 GetBasePort() const { return basePort_; }

    bool Start(int* frequency) override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole.
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // Byte accesses only; offsets 10h-1Fh ignore writes and read FFh.
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);
    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);

    // The page decoders, register 0-15.
    void WritePage0(u32 reg, u8 value);
    u8 ReadPage0(u32 reg) const;
    void WritePage1(u32 reg, u8 value);
    u8 ReadPage1(u32 reg) const;
    void WritePage2(u32 reg, u8 value);
    u8 ReadPage2(u32 reg) const;
    void WritePage3(u32 reg, u8 value);
    u8 ReadPage3(u32 reg) const;

    // Page registers (PSTART, PSTOP, BNRY, TPSR, CURR) hold page x 256.
    struct Registers {
        u8 cr;
        u16 pstart;
        u16 pstop;
        u16 bnry;
        u16 tpsr;
        u8 tsr;
        u16 tbcr;
        u8 ncr;
        u8 fifo;
        u8 isr;
        u16 rsar;
        u16 crda;
        u16 rbcr;
        u8 rcr;
        u8 rsr;
        u8 tcr;
        u8 cntr0;
        u8 dcr;
        u8 cntr1;
        u8 imr;
        u8 cntr2;
        u64 par;  // PAR0-PAR5 in bytes 0-5
        u16 curr;
        u64 mar;  // MAR0 in byte 7, MAR1-MAR7 in bytes 0-6
        u16 clda;
    };
    const Registers& GetRegisters() const { return s_; }

private:
    Registers s_{};
    i32 basePort_ = -1;
};

}  // namespace emu
