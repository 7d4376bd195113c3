// Local APIC of the processor: the xAPIC register file at FEE00000h and its
// timer, which counts at 1 MHz of emulated time through a CPU event and is
// the APIC's only interrupt. Emulated: the timer (one-shot and periodic,
// dividers 1-128, masking), the register write masks. Not emulated: IPIs,
// priority logic and EOI (ISR, IRR, TMR, TPR and friends are storage), the
// local interrupt pins; it accepts no interrupt lines.
#pragma once

#include "devices/interrupt_controller.h"
#include "devices/field_table.h"

namespace emu {

class CLocalApic : public CInterruptController {
public:
    static constexpr u32 kWindowPage = 0x3FB800;  // FEE00000h
    static constexpr u32 kTimerPending = 1u << 12;
    static constexpr u32 kTimerMasked = 1u << 16;

    struct Registers {
        u32 id;            // 020h, bits 24-27
        u32 version;       // 030h
        u32 tpr;           // 080h task priority
        u32 apr;           // 090h arbitration priority, read-only
        u32 ppr;           // 0A0h processor priority, read-only
        u32 rrd;           // 0C0h remote read, read-only
        u32 ldr;           // 0D0h logical destination
        u32 dfr;           // 0E0h destination format
        u32 svr;           // 0F0h spurious vector
        u32 esr;           // 280h error status, read-only
        u32 lvtCmci;       // 2F0h
        u32 lvtTimer;      // 320h: vector, pending (bit 12), mask, mode
        u32 divide;        // 3E0h divide configuration
        u32 initialCount;  // 380h
        u32 currentCount;  // 390h, read-only
        u32 lvtThermal;    // 330h
        u32 lvtPerf;       // 340h
        u32 lint0;         // 350h
        u32 lint1;         // 360h
        u32 lvtError;      // 370h
        u32 icr[2];        // 300h low, 310h high; saved as one 64-bit field
        u32 isr[8];        // 100h-170h
        u32 irr[8];        // 200h-270h
        u32 tmr[8];        // 180h-1F0h
        u32 cpuModel;      // the CPU model code at start
    };

    CLocalApic();
    ~CLocalApic() override;

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool) override { return true; }
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;
    // The APIC has no console commands of its own.
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override;

    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;
    // Only "any line" (-1) sees the timer: it is no request of a device line.
    bool IsInterruptPending(u32 line) override;
    bool IsTimerPending() const { return (s_.lvtTimer & kTimerPending) != 0; }

    bool ReadRegister(u16 offset, i8 size, void* buffer, u8 flag);
    bool WriteRegister(u16 offset, i8 size, const void* buffer);
    bool ResetTimer();
    static u8 DivisorOf(u32 divide);

    const Registers& GetRegisters() const { return s_; }
    u32 GetTimerPeriod() const { return timerPeriod_; }

private:
    static bool MemoryRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool MemoryWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    static bool OnTimerTick(void* context, i32* period, u64* userValue, CCpuInterface* cpu);
    void TimerTick();
    // The register at offset (its 16-byte slot) and whether it may be written.
    u32* Slot(u16 offset, bool* readOnly, bool* wide);

    Registers s_{};
    u8 dividerReload_ = 2;
    u8 dividerCounter_ = 2;
    u32 eoi_ = 0;
    // The next 1 us event's time-base ticks: the clock over 1 MHz, rounded
    // where the n-th event ends and so carried from event to event.
    u32 NextTimerPeriod();
    u32 timerPeriod_ = 1;
    u64 clockHz_ = 0;
    u64 periodRemainder_ = 0;
    bool windowPlaced_ = false;
};

}  // namespace emu
