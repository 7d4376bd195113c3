// I/O APIC (82093AA register interface): IOREGSEL and IOWIN in a 4 KB window
// at FEC00000h, the ID, version and arbitration registers and 24
// redirection entries. It delivers nothing itself: an unmasked line change
// goes to the local APIC as the entry's vector (which takes none, so the
// line goes on to the 8259s), and acknowledges and pending queries are the
// local APIC's. Of an entry only the vector and the mask take effect.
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
    };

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

    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;
    // Only "any line" (-1) sees the local APIC's timer.
    bool IsInterruptPending(u32 line) override;

    void WriteRegister(u8 index, u32 value);
    u32 ReadRegister(u8 index) const;
    // The window by offset, as the memory map calls it.
    bool ReadWindow(u32 offset, i8 size, void* buffer);
    bool WriteWindow(u32 offset, i8 size, const void* buffer);

    const Registers& GetRegisters() const { return s_; }

private:
    static bool MemoryRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool MemoryWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

    Registers s_{};
    CLocalApic* target_ = nullptr;
    bool windowPlaced_ = false;
};

}  // namespace emu
