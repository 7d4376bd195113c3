#include "devices/ioapic.h"

#include <cstring>

#include "devices/apic_local.h"
#include "devices/field_table.h"
#include "foundation/lists.h"
#include "foundation/state_archive.h"
#include "framework/memory_map.h"

namespace emu {

namespace {

constexpr u32 kVersion = 0x00170011;
constexpr u64 kEntryMask = CIoApic::kMasked;
// The guest writes all of the low half but the delivery status and the
// remote IRR.
constexpr u32 kLowWritable = 0x0001AFFF;
constexpr u64 kFixed = 0ull << 8;
constexpr u64 kLowestPriority = 1ull << 8;
constexpr u64 kExtInt = 7ull << 8;

CIoApic* Of(void* context) { return static_cast<CIoApic*>(static_cast<CDevice*>(context)); }

}  // namespace

CIoApic::CIoApic() { SetName("APOI"); }

CIoApic::~CIoApic() = default;

bool CIoApic::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CIoApic::BuildMenu(common::CMenuItem* menu, int kind) { CDevice::BuildMenu(menu, kind); }

bool CIoApic::Start(int* value) {
    if (!CInterruptController::Start(value)) return false;
    s_.id = s_.arbitration = s_.select = 0;
    s_.version = kVersion;
    s_.pins = 0;
    for (u64& entry : s_.entries) entry = kEntryMask;
    windowPlaced_ = memoryMap && memoryMap->SetPageHandlers(kWindowPage, 4, static_cast<CDevice*>(this),
                                                            &MemoryRead, &MemoryWrite);
    return windowPlaced_;
}

void CIoApic::Stop() {
    if (windowPlaced_ && memoryMap) {
        memoryMap->ClearPageReadHandler(kWindowPage, 4, static_cast<CDevice*>(this), &MemoryRead);
        memoryMap->ClearPageWriteHandler(kWindowPage, 4, static_cast<CDevice*>(this), &MemoryWrite);
    }
    windowPlaced_ = false;
    CInterruptController::Stop();
}

// ---- registers ----------------------------------------------------------------

void CIoApic::WriteRegister(u8 index, u32 value) {
    if (index == 0x00) {
        s_.id = value & 0x0F000000;
        s_.arbitration = (s_.arbitration & ~0x0F000000u) | s_.id;
        return;
    }
    if (index < 0x10 || index >= 0x10 + 2 * kEntries) return;
    const int pin = (index - 0x10) / 2;
    u64& entry = s_.entries[pin];
    if ((index & 1) == 0) {
        entry = (entry & (0xFFFFFFFF00000000ull | kDeliveryStatus | kRemoteIrr)) | (value & kLowWritable);
        // The remote IRR belongs to level-triggered entries only.
        if (!(entry & kLevel)) entry &= ~kRemoteIrr;
        // An unmasked level entry whose pin is asserted sends at once; an
        // ExtINT entry may open the 8259's path.
        SendIfLevelAsserted(pin);
        if (target_) target_->WakeCpu();
    } else {
        entry = (entry & 0xFFFFFFFFull) | static_cast<u64>(value & 0xFF000000) << 32;
    }
}

u32 CIoApic::ReadRegister(u8 index) const {
    switch (index) {
    case 0x00:
        return s_.id;
    case 0x01:
        return s_.version;
    case 0x02:
        return s_.arbitration;
    default:
        break;
    }
    if (index < 0x10 || index >= 0x10 + 2 * kEntries) return 0xFFFFFFFF;
    const u64 entry = s_.entries[(index - 0x10) / 2];
    return (index & 1) == 0 ? static_cast<u32>(entry) : static_cast<u32>(entry >> 32);
}

bool CIoApic::WriteWindow(u32 offset, i8 size, const void* buffer) {
    switch (offset) {
    case 0x00:
        if (size != 1) return false;
        s_.select = *static_cast<const u8*>(buffer);
        return true;
    case 0x10:
        if (size > 4) return false;
        if (size == 4) {
            u32 value = 0;
            std::memcpy(&value, buffer, 4);
            WriteRegister(static_cast<u8>(s_.select), value);
        }
        return true;
    default:
        return true;
    }
}

bool CIoApic::ReadWindow(u32 offset, i8 size, void* buffer) {
    switch (offset) {
    case 0x00:
        if (size != 1) return false;
        *static_cast<u8*>(buffer) = static_cast<u8>(s_.select);
        return true;
    case 0x10:
        if (size == 4) {
            const u32 value = ReadRegister(static_cast<u8>(s_.select));
            std::memcpy(buffer, &value, 4);
            return true;
        }
        if (size == 1) {
            *static_cast<u8*>(buffer) = 0xFF;
            return true;
        }
        return false;
    default:
        if (size != 1) return false;
        *static_cast<u8*>(buffer) = 0xFF;
        return true;
    }
}

bool CIoApic::MemoryRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    return Of(context)->ReadWindow(addressLow & 0xFFFF, size, buffer);
}

bool CIoApic::MemoryWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    return Of(context)->WriteWindow(addressLow & 0xFFFF, size, buffer);
}

// ---- interrupt source -----------------------------------------------------------

bool CIoApic::Routes(u64 entry) {
    if (entry & kMasked) return false;
    const u64 mode = entry & kDeliveryMode;
    return mode == kFixed || mode == kLowestPriority;
}

bool CIoApic::IsTakingLines() const { return started && IsEnabled() && target_ && target_->FrontedLegacy(); }

// Pin 0 carries the 8259's output, as on the 82093AA boards.
bool CIoApic::HasExtIntEntry() const {
    if (!started || !IsEnabled()) return false;
    const u64 entry = s_.entries[0];
    return !(entry & kMasked) && (entry & kDeliveryMode) == kExtInt;
}

int CIoApic::LineOfVector(u8 vector) const {
    if (!started || !IsEnabled()) return -1;
    for (int pin = 0; pin < 16; ++pin)
        if (Routes(s_.entries[pin]) && (s_.entries[pin] & kVector) == vector) return pin;
    return -1;
}

bool CIoApic::PinAsserted(int pin) const {
    const bool high = (s_.pins >> pin) & 1;
    return high != ((s_.entries[pin] & kActiveLow) != 0);
}

// One processor: the physical or logical destination either names it or
// the message is lost. Lowest priority has only it to choose.
bool CIoApic::Send(int pin) {
    u64& entry = s_.entries[pin];
    if (!target_) return false;
    const u8 destination = static_cast<u8>(entry >> 56);
    if (!target_->MatchesDestination(destination, (entry & kLogical) != 0)) return false;
    const bool level = (entry & kLevel) != 0;
    const u8 vector = static_cast<u8>(entry & kVector);
    const bool fresh = target_->AcceptMessage(vector, level);
    // A level message the local APIC took waits for its EOI.
    if (level && target_->IsRequested(vector)) entry |= kRemoteIrr;
    return fresh;
}

void CIoApic::SendIfLevelAsserted(int pin) {
    const u64 entry = s_.entries[pin];
    if (!Routes(entry) || !(entry & kLevel) || (entry & kRemoteIrr) || !PinAsserted(pin)) return;
    Send(pin);
}

void CIoApic::EndOfInterrupt(u8 vector) {
    if (!started || !IsEnabled()) return;
    for (int pin = 0; pin < kEntries; ++pin) {
        u64& entry = s_.entries[pin];
        if (!(entry & kLevel) || !(entry & kRemoteIrr) || (entry & kVector) != vector) continue;
        entry &= ~kRemoteIrr;
        SendIfLevelAsserted(pin);
    }
}

// Lines follow the bus's protocol: a raise of a line already raised is a
// new request (the line fell and rose again), a repeated lowering nothing.
bool CIoApic::SetInterruptLine(u32 line, bool level) {
    if (!IsEnabled() || line > 15) return false;
    const int pin = static_cast<int>(line);
    const bool wasHigh = (s_.pins >> pin) & 1;
    const bool wasAsserted = PinAsserted(pin);
    if (level)
        s_.pins |= 1u << pin;
    else
        s_.pins &= ~(1u << pin);
    CInterruptController* pair = target_ ? target_->FrontedLegacy() : nullptr;
    const bool legacy = pair && pair->SetInterruptLine(line, level);
    const u64 entry = s_.entries[pin];
    if (!Routes(entry)) return legacy;
    const bool asserted = PinAsserted(pin);
    if (entry & kLevel) {
        if (asserted && !(entry & kRemoteIrr)) return Send(pin);
        return asserted != wasAsserted || asserted;
    }
    // Edge: a rising assertion, or a pulse of a raised line (both edges).
    const bool pulse = level && wasHigh;
    if (pulse || (asserted && !wasAsserted)) return Send(pin);
    return wasAsserted != asserted;
}

bool CIoApic::AcknowledgeInterrupt(bool, u32*, u32*, u64*) { return false; }

bool CIoApic::IsInterruptPending(u32 line) {
    if (!IsEnabled()) return false;
    if (static_cast<i32>(line) == -1) return target_ && target_->IsInterruptPending(line);
    if (line > 15) return false;
    const u64 entry = s_.entries[line];
    if (Routes(entry)) {
        if (entry & kLevel) return PinAsserted(static_cast<int>(line));
        return target_ && target_->IsRequested(static_cast<u8>(entry & kVector));
    }
    CInterruptController* pair = target_ ? target_->FrontedLegacy() : nullptr;
    return pair && pair->IsInterruptPending(line);
}

// ---- state --------------------------------------------------------------------

bool CIoApic::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    const u8 select = static_cast<u8>(s_.select);
    u8 table[8 * kEntries];
    for (int i = 0; i < kEntries; ++i)
        for (int b = 0; b < 8; ++b) table[8 * i + b] = static_cast<u8>(s_.entries[i] >> (8 * b));
    return CInterruptController::SaveState(archive) && archive->WriteU8(version, common::CNarrowString("VER")) &&
           archive->WriteU8(select, common::CNarrowString("REGI")) &&
           archive->WriteU32(s_.id, common::CNarrowString("AAPI")) &&
           archive->WriteU32(s_.version, common::CNarrowString("AVPI")) &&
           archive->WriteU32(s_.arbitration, common::CNarrowString("RPIA")) &&
           archive->WriteBlock(table, sizeof(table), common::CNarrowString("TRED")) &&
           archive->WriteU32(s_.pins, common::CNarrowString("PINS"));
}

bool CIoApic::LoadState(common::CStateArchive* archive, void* context) {
    if (!CInterruptController::LoadState(archive, context)) return false;
    Registers loaded = s_;
    u8 version = 0xFF;
    u8 select = 0;
    u8 table[8 * kEntries];
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return RefuseState("VER");
    if (!archive->ReadU8(select, common::CNarrowString("REGI"))) return RefuseState("REGI");
    if (!archive->ReadU32(loaded.id, common::CNarrowString("AAPI"))) return RefuseState("AAPI");
    if (!archive->ReadU32(loaded.version, common::CNarrowString("AVPI"))) return RefuseState("AVPI");
    if (!archive->ReadU32(loaded.arbitration, common::CNarrowString("RPIA"))) return RefuseState("RPIA");
    if (!archive->ReadBlock(table, sizeof(table), common::CNarrowString("TRED"))) return RefuseState("TRED");
    // The line levels came later; a state without them has every line low.
    loaded.pins = 0;
    if (fields::NextIs(archive, "PINS") && !archive->ReadU32(loaded.pins, common::CNarrowString("PINS")))
        return RefuseState("PINS");
    loaded.pins &= 0xFFFF;
    // The select is widened from its byte; every use of it goes through the
    // register decode, which checks it against the 24 entries.
    loaded.select = select;
    for (int i = 0; i < kEntries; ++i) {
        u64 entry = 0;
        for (int b = 0; b < 8; ++b) entry |= static_cast<u64>(table[8 * i + b]) << (8 * b);
        loaded.entries[i] = entry;
    }
    s_ = loaded;
    return true;
}

bool CIoApic::ListRegisters(common::CStringListBase* list, bool, int) {
    if (!list) return false;
    common::CNarrowString line;
    line.Format("REGI = %02X  AAPI = %08X  AVPI = %08X  RPIA = %08X  PINS = %04X", s_.select, s_.id, s_.version,
                s_.arbitration, s_.pins);
    list->Add(line);
    for (int i = 0; i < kEntries; ++i) {
        line.Format("TRED %2d = %016llX", i, static_cast<unsigned long long>(s_.entries[i]));
        list->Add(line);
    }
    return true;
}

}  // namespace emu
