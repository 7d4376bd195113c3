// I/O APIC (82093AA register interface): IOREGSEL and IOWIN in a 4 KB window
// at FEC00000h, the ID, version and arbitration registers and 24
// redirection entries. Device lines 0-15 reach pins 0-15, and the 8259 pair
// beside them: an unmasked entry in fixed or lowest-priority mode sends its
// vector to the local APIC when the pin asserts (edge) or while it is
// asserted (level, until the EOI broadcast clears the remote IRR), with
// the polarity and destination of the entry; the line's answer and pending
// state are then the I/O APIC's. A masked entry, or one in another mode,
// leaves the line to the 8259 pair; an unmasked ExtINT entry 0 (the pin
// that carries the pair's output) opens the pair's path to the processor.
// SMI, NMI and INIT messages go nowhere.
#pragma once

#include "devices/interrupt_controller.h"

namespace emu {

class CLocalApic;

class CIoApic : public CInterruptController {
public:
    static constexpr u32 kWindowPage = 0x3FB000;  // FEC00000h
    static constexpr int kEntries = 24;

    struct Registers {
        u32 id;           // bits 24-27
        u32 version;      // 00170011h: 24 entries, version 11h
        u32 arbitration;  // bits 24-27 follow the ID
        u32 select;       // IOREGSEL
        u64 entries[kEntries];
        // ---- saved after the registers, read when present
        u32 pins;         // line levels, bit n for pin n
    };

    // Redirection entry bits.
    static constexpr u64 kVector = 0xFF;
    static constexpr u64 kDeliveryMode = 7ull << 8;
    static constexpr u64 kLogical = 1ull << 11;
    static constexpr u64 kDeliveryStatus = 1ull << 12;
    static constexpr u64 kActiveLow = 1ull << 13;
    static constexpr u64 kRemoteIrr = 1ull << 14;
    static constexpr u64 kLevel = 1ull << 15;
    static constexpr u64 kMasked = 1ull << 16;

    CIoApic();
    ~CIoApic() override;

    void SetTarget(CLocalApic* target) { target_ = target; }

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool) override { return true; }
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The local APIC presents every request.
    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    // The pin, then the 8259 pair; the answer is the entry's when it routes
    // the line, else the pair's.
    bool SetInterruptLine(u32 line, bool level) override;
    // A routed line: its interrupt not yet taken by the processor (edge),
    // or its pin asserted (level); otherwise the pair's answer. "Any line"
    // (-1) is the local APIC's.
    bool IsInterruptPending(u32 line) override;

    // Lines come here while the I/O APIC runs beside a local APIC.
    bool IsTakingLines() const;
    // Entry 0 unmasked in ExtINT mode.
    bool HasExtIntEntry() const;
    // The ISA line whose routed entry sends vector, -1 for none.
    int LineOfVector(u8 vector) const;
    // The EOI broadcast of a level-triggered vector.
    void EndOfInterrupt(u8 vector);

    void WriteRegister(u8 index, u32 value);
    u32 ReadRegister(u8 index) const;
    // The window by offset, as the memory map calls it.
    bool ReadWindow(u32 offset, i8 size, void* buffer);
    bool WriteWindow(u32 offset, i8 size, const void* buffer);

    const Registers& GetRegisters() const { return s_; }

private:
    // Whether the entry sends its vector (unmasked, fixed or lowest priority).
    static bool Routes(u64 entry);
    bool PinAsserted(int pin) const;
    // The entry's message to the local APIC: true when it set a new request.
    bool Send(int pin);
    // A level entry whose pin is asserted and whose remote IRR is clear.
    void SendIfLevelAsserted(int pin);

    static bool MemoryRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool MemoryWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

    Registers s_{};
    CLocalApic* target_ = nullptr;
    bool windowPlaced_ = false;
};

}  // namespace emu
