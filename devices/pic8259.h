// Intel 8259A programmable interrupt controller, and the AT pair of two of
// them cascaded through the master's level 2. Emulated: ICW1-ICW4, OCW1-OCW3,
// fully nested priority with rotation, specific and non-specific EOI,
// automatic EOI, special mask mode, poll mode, 8086 and 8080 vectors.
// Not emulated: ICW1's level-triggered mode (bit 3 is stored only), buffered
// mode, special fully nested mode and the ICW3 wiring (stored only).
// Each raise of an input is a request that one acknowledge consumes, so a
// raise is delivered once, like an edge; an input the south bridge's edge/
// level control register makes level-sensitive keeps its request while
// raised, so it is taken again after the EOI while still raised.
#pragma once

#include "devices/interrupt_controller.h"
#include "devices/field_table.h"

namespace emu {

class CPic8259 : public CInterruptController {
public:
    // ICW4 bit 0: 8086 mode; bit 1: automatic EOI.
    static constexpr i32 kIcw4X86 = 0x01;
    static constexpr i32 kIcw4AutoEoi = 0x02;
    // Mode flags.
    static constexpr i32 kModeRotate = 0x01;
    static constexpr i32 kModeAutoEoi = 0x02;
    static constexpr i32 kModeSpecialMask = 0x04;
    static constexpr i32 kModePoll = 0x08;
    // Expected initialisation words.
    static constexpr i32 kExpectIcw2 = 0x01;
    static constexpr i32 kExpectIcw3 = 0x02;
    static constexpr i32 kExpectIcw4 = 0x04;
    // Read select values.
    static constexpr i32 kReadIrr = 2;
    static constexpr i32 kReadIsr = 3;

    struct Registers {
        // ---- guest-visible registers
        i32 icw1;       // last ICW1: IC4, SNGL, ADI, LTIM, A5-A7
        i32 icw2;       // last ICW2: vector base (8086), A8-A15 (8080)
        i32 icw3;       // last ICW3, stored only
        i32 icw4;       // last ICW4: uPM, AEOI
        i32 ocw1;       // last mask byte
        i32 ocw2;       // last OCW2
        i32 ocw3;       // last OCW3
        i32 irr;        // interrupt request register
        i32 isr;        // in-service register
        i32 imr;        // interrupt mask register
        i32 latch[8];   // outstanding raises per input, 0 or 1
        i32 icwf;       // initialisation words still expected
        i32 prm;        // command-port read: 2 IRR, 3 ISR
        i32 wmd;        // rotate in AEOI, AEOI, special mask, poll
        i32 mpi;        // input with the highest priority
        i32 ivi;        // vector base, ICW2 & F8h
    };

    CPic8259();
    ~CPic8259() override;

    // Replaces the two-port window "PORTS"; a negative base places none.
    bool SetPorts(int base);

    // Bit n: input n is level-sensitive. Set by the south bridge, which
    // keeps the register; not saved here.
    i32 levelInputs = 0;

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool) override { return true; }
    bool Start(int* value) override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;
    // line -1 (or any negative): any request; else the input's IRR bit.
    bool IsInterruptPending(u32 line) override;

    void WriteIcw1(u8 value);
    void WriteCommand(u8 value);
    void WriteData(u8 value);
    u8 ReadCommand(bool peek);
    u8 ReadData() const { return static_cast<u8>(s_.imr); }
    void WriteOcw2(u8 value);
    void WriteOcw3(u8 value);
    // The highest-priority request that may be presented now.
    bool FindRequest(u32* level) const;
    // Distance of level from the priority base: 0 is the highest priority.
    int PriorityRank(int level) const { return (level - s_.mpi) & 7; }
    // The in-service level of the highest priority; false with ISR 0.
    bool HighestInService(int* level) const;

    const Registers& GetRegisters() const { return s_; }
    static const fields::Field kFields[];
    static const size_t kFieldCount;

private:
    static bool PortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool PortWrite(void* context, u32 port, u32 size, const void* buffer);
    void NonSpecificEoi(bool rotate);
    // The field a loaded state gets wrong; null when it is sound.
    static const char* CheckLoaded(const Registers& r);

    Registers s_{};
};

class CAtPicPair : public CInterruptController {
public:
    CAtPicPair();
    ~CAtPicPair() override;

    // Starts both controllers, then stays the only one of the three on the
    // bus: the two children leave it again.
    bool Start(int* value) override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool AfterLoad(void*) override { return true; }

    // IRQ 0-15; IRQ 2 is also IRQ 9 (the slave's input 1).
    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;
    bool IsInterruptPending(u32 line) override;

    // Bit n: IRQ n is level-sensitive (the edge/level control register).
    void SetLevelTriggered(u16 mask) {
        master_->levelInputs = mask & 0xFF;
        slave_->levelInputs = mask >> 8;
    }
    CPic8259* Master() const { return master_; }
    CPic8259* Slave() const { return slave_; }

private:
    CPic8259* master_;
    CPic8259* slave_;
};

}  // namespace emu
