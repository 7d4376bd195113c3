/*
 * Emulates the PC's real-time clock with its battery-backed CMOS memory. Guest accesses select a
 * register through an index port and reach it through a data port, ending in ReadRegister and
 * WriteRegister, which work on one shared Registers block. Two bus clock events drive the rest:
 * TIMEEvent advances the time and raises update and alarm interrupts, PERIODEvent raises the
 * periodic ones. Both meet the port side in register C, whose IRQF bit holds back further
 * interrupts until the guest reads it. Start fills the memory from a file or from defaults and
 * sets the time from the host before it arms the events; Stop writes the file back.
 */
#include "devices/rtc_cmos.h"

#include <cstddef>
#include <cstring>

#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/device_menu.h"
#include "framework/resources.h"
#include "host/host_time.h"

namespace emu {

namespace {

using R = CRtcCmos::Registers;

// Periodic interrupts per second by rate select (0: none).
constexpr int kPeriodicHz[16] = {0, 256, 128, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2};

// Registers that hold time and date, without the day of week.
constexpr u8 kClockRegisters[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x09};

// Valid for 0 to 99, so callers reduce their values first: 59 becomes 5 * 16 + 9 = 59h.
u8 ToBcd(int v) { return static_cast<u8>((v / 10) * 16 + v % 10); }
u8 FromBcd(u8 v) { return static_cast<u8>((v / 16) * 10 + v % 16); }

// Days of a month; the two-digit year divisible by 4 (00 too) is a leap year.
int DaysInMonth(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The guest can write any byte into the month register, so a month outside 1 to 12 must not
    // index the table.
    if (month < 1 || month > 12) return 31;
    if (month == 2 && year % 4 == 0) return 29;
    return kDays[month - 1];
}

// Goes through CDevice because a void pointer has to be cast back to the type it was made from;
// only then can the downcast adjust it.
CRtcCmos* Of(void* context) { return static_cast<CRtcCmos*>(static_cast<CDevice*>(context)); }

const common::CNarrowString kBootDeviceKey("BootDevice");
const common::CNarrowString kYearIndexKey("YearIndex");

// The fields are split into two tables because SaveState puts the CMOS size and bytes between
// them. Moving a field from one table to the other changes the layout of the state.
const fields::Field kHeadFields[] = {
    ZAN_FIELD(R, "WIDX", Bool, indexWritten, 0),
    ZAN_FIELD(R, "CIDX", U8, index, 0),
    ZAN_FIELD(R, "CEDX", U8, extIndex, 0),
};
const fields::Field kTailFields[] = {
    ZAN_FIELD(R, "STSB", U8, regB, 0),
    ZAN_FIELD(R, "STSC", U8, regC, 0),
    ZAN_FIELD(R, "PEVI", I64, periodicGeneration, 0),
    ZAN_FIELD(R, "PFRE", I32, periodicRate, 0),
    ZAN_FIELD(R, "FDBT", Bool, floppyBoot, 0),
    ZAN_FIELD(R, "CDBT", Bool, cdBoot, 0),
};

// UI texts.
constexpr int kTextFloppyDrive = 50;
constexpr int kTextHardDrive = 55;
constexpr int kTextCdDrive = 60;
constexpr int kTextBootDevice = 123;
constexpr int kTextAutoDetect = 124;
constexpr int kTextDateTime = 131;
constexpr int kTextCurrent = 132;

}  // namespace

CRtcCmos::CRtcCmos() {
    SetName("RTC_CMOS");
    fields::Reset(kHeadFields, &s_);
    fields::Reset(kTailFields, &s_);
}

CRtcCmos::~CRtcCmos() = default;

// Replaces the window of two ports, index at base and data at base + 1. A negative base only
// removes the old window, and basePort_ changes only once the new one is in place.
bool CRtcCmos::SetPorts(int base) {
    if (!resources || !resources->Remove("PORTS")) return false;
    if (base < 0) return true;
    if (!resources->AddIoWindow("PORTS", true, true, static_cast<u64>(base), 2, &ReadPort, &WritePort))
        return false;
    basePort_ = base;
    return true;
}

bool CRtcCmos::SetCmosSize(int size) {
    // The size is fixed while the device runs, since the register bounds, the state and the
    // register dump all depend on it.
    if (size < 64 || size > 256 || started) return false;
    if (size == cmosSize_) return true;
    cmosSize_ = size;
    if (!resources || !resources->Remove("EXT_PORTS")) return false;
    // The seven-bit index of the main ports covers 128 bytes by itself; only a larger memory needs
    // the extended ports 72h to 75h.
    if (size <= 128) return true;
    return resources->AddIoWindow("EXT_PORTS", true, true, 0x72, 4, &ReadExtPort, &WriteExtPort);
}

// ---- settings and menus -------------------------------------------------------

bool CRtcCmos::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry && !onlyEnabled) {
        registry->BindInt32(kBootDeviceKey, &bootDevice);
        registry->BindInt32(kYearIndexKey, &yearIndex);
    }
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CRtcCmos::ValidateSettings(bool onlyEnabled) {
    bool ok = CEmuObjectGroup::ValidateSettings(onlyEnabled);
    // The unsigned compare catches negative values too: -1 turns into FFFFFFFFh, which is above 3.
    if (static_cast<u32>(bootDevice) > 3) {
        bootDevice = 0;
        ok = false;
    }
    // Accepts -1 (the host's year) and 0 to 45, that is 1990 to 2035. Adding 1 first moves -1 to
    // 0, so one unsigned compare covers both ends.
    if (static_cast<u32>(yearIndex + 1) > 46) {
        yearIndex = -1;
        ok = false;
    }
    return ok;
}

// The CD controller is the storage layer's: no dynamic-type check on it.
__attribute__((no_sanitize("vptr"))) void CRtcCmos::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (!menu) return;
    if (kind == kMenuSettings) {
        common::CMenuItemBase* item = menu->AddItemById(kTextDateTime);
        if (!item) return;
        // The radio items work on u32, so -1 is passed as FFFFFFFFh, which reads back as -1
        // through the int member.
        auto* year = reinterpret_cast<u32*>(&yearIndex);
        item->AddRadioItemById(kTextCurrent, year, static_cast<u32>(-1));
        item->AddSeparator();
        for (int y = 1990; y <= 2020; ++y) {
            common::CWideString caption;
            caption.Format("%d", y);
            common::CMenuItemBase* yearItem = item->AddRadioItem(caption, year, static_cast<u32>(y - 1990));
            if (yearItem) item->CheckWhenItem(yearItem, true);
        }
    } else if (kind == kMenuDrives) {
        common::CMenuItemBase* item = menu->AddItemById(kTextBootDevice);
        if (!item) return;
        auto* device = reinterpret_cast<u32*>(&bootDevice);
        item->AddRadioItemById(kTextAutoDetect, device, 0);
        item->AddSeparator();
        if (common::CMenuItemBase* floppy = item->AddRadioItemById(kTextFloppyDrive, device, 1))
            item->CheckWhenItem(floppy, true);
        if (common::CMenuItemBase* hard = item->AddRadioItemById(kTextHardDrive, device, 2))
            item->CheckWhenItem(hard, true);
        CDriveGeometryQuery::Geometry cd;
        // The CD entry is offered only if a controller is attached and answers the geometry query.
        if (cdController_ && cdController_->QueryDriveGeometry(0, &cd)) {
            if (common::CMenuItemBase* cd = item->AddRadioItemById(kTextCdDrive, device, 3))
                item->CheckWhenItem(cd, true);
        }
    }
}

// ---- registers ----------------------------------------------------------------

u8 CRtcCmos::ReadRegister(u8 index, bool peek) {
    switch (index) {
    case 0x0B:
        // Taken from regB and not from ram[0Bh]: the two differ after a write with SET, which
        // drops UIE from regB only.
        return s_.regB;
    case 0x0C: {
        const u8 value = s_.regC;
        // Reading register C acknowledges its flags. Clearing IRQF along with them is what allows
        // the next interrupt, so a peek must leave the register as it is.
        if (!peek && value != 0) s_.regC = 0;
        return value;
    }
    case 0x0D:
        // Bit 7 (VRT) reports that memory and time are valid.
        return 0x80;
    default:
        return index < cmosSize_ ? s_.ram[index] : 0xFF;
    }
}

void CRtcCmos::WriteRegister(u8 value, u8 index) {
    switch (index) {
    case 0x0A:
        // UIP belongs to the clock.
        s_.ram[0x0A] = static_cast<u8>((value & 0x7F) | (s_.ram[0x0A] & 0x80));
        // The low four bits just written select the periodic rate, so the event may have to be
        // armed again.
        UpdatePeriodicRate();
        break;
    case 0x0B:
        WriteRegisterB(value);
        break;
    // The flags and the valid bit are read-only to the guest; writes are dropped.
    case 0x0C:
    case 0x0D:
        break;
    default:
        if (index < cmosSize_) s_.ram[index] = value;
        break;
    }
}

void CRtcCmos::WriteRegisterB(u8 value) {
    s_.regB = value;
    // SET stops the clock for the guest to write the time: an update in progress ends and update
    // interrupts are disabled. OnTimeTick then skips its work until SET is cleared.
    if (value & kSet) {
        s_.ram[0x0A] &= 0x7F;
        s_.regB = static_cast<u8>(value & ~kUie);
    }
    s_.ram[0x0B] = value;
    // Must follow the store to regB, because the data mode is read from there.
    SyncDataMode();
    UpdatePeriodicRate();
    // Enabling an interrupt whose flag is already pending raises it at once, unless IRQF shows
    // that one is still unacknowledged.
    if ((s_.regC & kIrqf) == 0 && (((s_.regB & kUie) && (s_.regC & kUf)) || ((s_.regB & kPie) && (s_.regC & kPf)) ||
                                   ((s_.regB & kAie) && (s_.regC & kAf))))
        RaiseIrq();
}

void CRtcCmos::SyncDataMode() {
    const bool wantBcd = (s_.regB & kBinary) == 0;
    // bcdMode_ remembers the form in which the clock registers are held now. They are converted
    // only when the mode bit really flips; a second conversion would spoil them.
    if (wantBcd == bcdMode_) return;
    bcdMode_ = wantBcd;
    // The alarm registers are converted with the time, since OnTimeTick compares the raw bytes. 59
    // seconds is 59h in BCD mode and 3Bh in binary mode.
    for (u8 r : kClockRegisters) s_.ram[r] = wantBcd ? ToBcd(s_.ram[r] % 100) : FromBcd(s_.ram[r]);
}

void CRtcCmos::UpdatePeriodicRate() {
    const i32 rate = s_.ram[0x0A] & 0x0F;
    // Writing the same rate again returns here, so the running event keeps its phase.
    if (rate == s_.periodicRate) return;
    s_.periodicRate = rate;
    // The new generation becomes the tag of the next event; a callback that still carries an older
    // tag ends itself.
    ++s_.periodicGeneration;
    if (!busClock) return;
    // One periodic event at a time: the old one goes before the new one comes.
    busClock->RemoveEvents(this, "PERIODEvent");
    // Rate 0 turns the periodic interrupt off, so the old event is removed and none is added.
    if (kPeriodicHz[rate] == 0) return;
    // The first tick fires, as the event at the period's frequency did.
    periodicPhase_ = static_cast<u64>(busClock->GetRate() > 0 ? busClock->GetRate() : 0);
    busClock->AddEvent(0, &PeriodicEventCallback, this, "PERIODEvent", s_.periodicGeneration, true);
}

void CRtcCmos::RaiseIrq() {
    // IRQF is set only if the interrupt was accepted. Otherwise it stays clear, and a later event
    // may try again.
    if (SetIrqLevel(true, false, true)) s_.regC |= kIrqf;
}

bool CRtcCmos::PeriodicEventCallback(void* context, CBusClockInterface::CArmedEvent* event) {
    auto* rtc = static_cast<CRtcCmos*>(static_cast<CEmuObject*>(context));
    if (!event || event->tag != rtc->s_.periodicGeneration) return false;
    // An event armed at the period's own frequency (a state saved so) fires
    // at every call.
    const i32 ticksPerSecond = rtc->busClock ? rtc->busClock->GetRate() : 0;
    const u64 hz = static_cast<u64>(kPeriodicHz[rtc->s_.periodicRate & 0x0F]);
    // Divides the calls down to the chosen rate with an accumulator. At 1,000,000 calls per second
    // and 1024 Hz, 977 calls add up to 1,000,448, the tick fires and the remainder 448 is carried
    // over. Dropping the remainder would make the rate drift.
    if (event->requestedFrequency == 0x7FFFFFFF && ticksPerSecond > 0 && hz != 0) {
        const u64 rate = static_cast<u64>(ticksPerSecond);
        if (rtc->periodicPhase_ < rate) {
            rtc->periodicPhase_ += hz;
            if (rtc->periodicPhase_ < rate) return true;
        }
        rtc->periodicPhase_ %= rate;
    }
    // PF is set whether or not PIE is on, so that a guest can poll register C; only the interrupt
    // depends on the enable bit.
    if ((rtc->s_.regB & kPie) && (rtc->s_.regC & kIrqf) == 0) rtc->RaiseIrq();
    rtc->s_.regC |= kPf;
    return true;
}

bool CRtcCmos::TimeEventCallback(void* context, CBusClockInterface::CArmedEvent* event) {
    auto* rtc = static_cast<CRtcCmos*>(static_cast<CEmuObject*>(context));
    rtc->OnTimeTick(event ? event->fireCount : 0);
    return true;
}

void CRtcCmos::OnTimeTick(u64 count) {
    // While the guest holds SET the time stands still and no update flag or alarm arises.
    if (s_.regB & kSet) {
        s_.ram[0x0A] &= 0x7F;
        return;
    }
    // The event is armed at 32 per second, so 32 counts make one second. The update falls on phase
    // 30 and UIP is cleared on phase 31, which keeps it visible for about 31 ms.
    const u64 phase = count % 32;
    if (phase == 30) {
        s_.ram[0x0A] |= 0x80;
        AdvanceOneSecond();
        const u8 before = s_.regC;
        s_.regC |= kUf;
        // An alarm byte with both top bits set matches any value. With hours FFh, minutes 30h and
        // seconds 00h in BCD mode, the alarm goes off at half past every hour.
        auto matches = [](u8 value, u8 alarm) { return alarm >= 0xC0 || value == alarm; };
        const bool alarm = matches(s_.ram[0x00], s_.ram[0x01]) && matches(s_.ram[0x02], s_.ram[0x03]) &&
                           matches(s_.ram[0x04], s_.ram[0x05]);
        if (alarm) s_.regC |= kAf;
        // Update and alarm in the same second share one interrupt; the guest tells them apart by
        // UF and AF.
        if ((before & kIrqf) == 0 && ((s_.regB & kUie) || (alarm && (s_.regB & kAie)))) RaiseIrq();
    } else if (phase == 31) {
        s_.ram[0x0A] &= 0x7F;
    }
}

void CRtcCmos::AdvanceOneSecond() {
    u8* ram = s_.ram;
    constexpr u8 kTime[] = {0x00, 0x02, 0x04, 0x07, 0x08, 0x09};
    // The carries are computed in binary, so BCD registers are converted here and back at the end.
    // The day of week is left out because 1 to 7 look the same in both forms.
    if (bcdMode_)
        for (u8 r : kTime) ram[r] = FromBcd(ram[r]);
    // Each unit is touched only when the one below it overflows, so most seconds change a single
    // register.
    if (++ram[0x00] > 59) {
        ram[0x00] = 0;
        if (++ram[0x02] > 59) {
            ram[0x02] = 0;
            if (++ram[0x04] > 23) {
                ram[0x04] = 0;
                ram[0x06] = ram[0x06] >= 7 ? 1 : static_cast<u8>(ram[0x06] + 1);
                // With 28 February of year 23 the day becomes 29, which exceeds 28, so it wraps to
                // 1 and the month moves to 3. In year 24 the 29th stands.
                if (++ram[0x07] > DaysInMonth(ram[0x08], ram[0x09])) {
                    ram[0x07] = 1;
                    if (++ram[0x08] > 12) {
                        ram[0x08] = 1;
                        if (++ram[0x09] >= 100) ram[0x09] = 0;
                    }
                }
            }
        }
    }
    if (bcdMode_)
        for (u8 r : kTime) ram[r] = ToBcd(ram[r] % 100);
}

void CRtcCmos::SetClockFromHost(bool fromFile) {
    u8* ram = s_.ram;
    // Sets century 20 for a fresh memory, and for a file whose year byte is 0; otherwise the
    // file's century byte is kept.
    if (!fromFile || ram[0x09] == 0) ram[0x32] = 0x20;
    host::LocalDateTime now;
    host::GetLocalDateTime(&now);
    ram[0x00] = ToBcd(now.second % 60);
    ram[0x02] = ToBcd(now.minute % 60);
    ram[0x04] = ToBcd(now.hour % 24);
    // Day of week 1-7, Sunday first.
    ram[0x06] = ToBcd(now.weekday % 7 + 1);
    ram[0x07] = ToBcd(now.day % 100);
    ram[0x08] = ToBcd(now.month % 100);
    ram[0x09] = ToBcd(now.year % 100);
    // A chosen year replaces only the year; day, month and time remain the host's. Index 5 gives
    // 1995, stored as 95h, and index 15 gives 2005, stored as 05h.
    if (yearIndex >= 0) {
        const int year = 1990 + yearIndex;
        if (year > 1999) {
            ram[0x09] = ToBcd(year - 2000);
        } else {
            ram[0x09] = ToBcd(year - 1900);
            if (!fromFile) ram[0x32] = 0x19;
        }
    }
    // Rate select 6, which is 1024 Hz in kPeriodicHz.
    ram[0x0A] = 0x26;
    // 24-hour mode, BCD data and no interrupt enabled. The registers above were written in BCD,
    // and bcdMode_ has to say the same.
    s_.regB = ram[0x0B] = 0x02;
    s_.regC = ram[0x0C] = 0x00;
    ram[0x0D] = 0x80;
    bcdMode_ = true;
}

// ---- ports ----------------------------------------------------------------------

bool CRtcCmos::ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    CRtcCmos* rtc = Of(context);
    // The index cannot be read back at the main ports; the extended index port does return its
    // own.
    if (static_cast<i32>(port) == rtc->basePort_) {
        *static_cast<u8*>(buffer) = 0xFF;
        return true;
    }
    *static_cast<u8*>(buffer) = rtc->ReadRegister(rtc->s_.index, peek);
    if (!peek) rtc->s_.indexWritten = false;
    return true;
}

bool CRtcCmos::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    CRtcCmos* rtc = Of(context);
    const u8 value = *static_cast<const u8*>(buffer);
    if (static_cast<i32>(port) == rtc->basePort_) {
        // Bit 7 is not part of the index, which keeps it within 0 to 127.
        rtc->s_.index = value & 0x7F;
        rtc->s_.indexWritten = true;
        return true;
    }
    rtc->WriteRegister(value, rtc->s_.index);
    rtc->s_.indexWritten = false;
    return true;
}

bool CRtcCmos::ReadExtPort(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    CRtcCmos* rtc = Of(context);
    // Only the lowest address bit counts, so 74h and 75h act like 72h and 73h.
    if ((port & 1) == 0) {
        *static_cast<u8*>(buffer) = rtc->s_.extIndex;
        return true;
    }
    *static_cast<u8*>(buffer) = rtc->ReadRegister(rtc->s_.extIndex, peek);
    if (!peek) rtc->s_.indexWritten = false;
    return true;
}

bool CRtcCmos::WriteExtPort(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    CRtcCmos* rtc = Of(context);
    const u8 value = *static_cast<const u8*>(buffer);
    if ((port & 1) == 0) {
        // Setting bit 7 maps the index to the upper half: 10h selects byte 90h. The clock
        // registers are thus out of reach once an index has been written here.
        rtc->s_.extIndex = value | 0x80;
        rtc->s_.indexWritten = true;
        return true;
    }
    rtc->WriteRegister(value, rtc->s_.extIndex);
    rtc->s_.indexWritten = false;
    return true;
}

// ---- start, stop ------------------------------------------------------------------

bool CRtcCmos::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    std::memset(s_.ram, 0, sizeof(s_.ram));
    biosFingerprint_ = 0;
    auto clearIndexes = [this]() {
        s_.index = s_.extIndex = 0;
        s_.indexWritten = false;
        s_.floppyBoot = s_.cdBoot = false;
    };
    if (!fileName_.IsEmpty() && LoadCmosFile(fileName_)) {
        clearIndexes();
        SetClockFromHost(true);
    } else {
        // Clears the memory again, so that a failed load leaves no partly read bytes behind.
        std::memset(s_.ram, 0, sizeof(s_.ram));
        clearIndexes();
        SetClockFromHost(false);
        SetDefaultConfigBytes();
        if (fileName_.IsEmpty()) ComputeChecksum();
    }
    s_.periodicGeneration = 0;
    // Rate 0 differs from the 6 that SetClockFromHost put into register A, so the
    // UpdatePeriodicRate call below does not return early and arms the event.
    s_.periodicRate = 0;
    if (!busClock) return false;
    if (!busClock->RegisterEvent("PERIODEvent", &PeriodicEventCallback, this) ||
        !busClock->RegisterEvent("TIMEEvent", &TimeEventCallback, this))
        return false;
    // Events left from an earlier start would make the clock run twice as fast.
    busClock->RemoveEvents(this, "PERIODEvent");
    busClock->RemoveEvents(this, "TIMEEvent");
    // The 32 per second must agree with the modulo in OnTimeTick.
    busClock->AddEvent(32, &TimeEventCallback, this, "TIMEEvent", 0, false);
    UpdatePeriodicRate();
    return true;
}

void CRtcCmos::Stop() {
    // Runs before CDevice::Stop, while the started flag still tells whether there is a memory
    // worth saving.
    if (started && !fileName_.IsEmpty()) SaveCmosFile(fileName_);
    if (busClock) {
        busClock->RemoveEvents(this, "PERIODEvent");
        busClock->RemoveEvents(this, "TIMEEvent");
    }
    CDevice::Stop();
}

// ---- state --------------------------------------------------------------------------

bool CRtcCmos::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    const u16 size = static_cast<u16>(cmosSize_);
    const u8 kind = static_cast<u8>(guestKind_);
    // The order of the writes is the format: LoadState reads the same names in the same sequence.
    if (!CDevice::SaveState(archive) || !archive->WriteU8(version, common::CNarrowString("VER")) ||
        !fields::Save(archive, kHeadFields, &s_, nullptr) ||
        !archive->WriteU16(size, common::CNarrowString("CCNT")))
        return false;
    if (cmosSize_ > 0 && !archive->WriteBlock(s_.ram, static_cast<u64>(cmosSize_), common::CNarrowString("CVAL")))
        return false;
    return fields::Save(archive, kTailFields, &s_, nullptr) &&
           archive->WriteU8(kind, common::CNarrowString("DABB"));
}

bool CRtcCmos::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    auto refuse = [this](const char* field) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(), field);
        return false;
    };
    u8 version = 0xFF;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return refuse("VER");
    // Everything is read into a copy and taken over only after the last field, so a refused state
    // leaves these registers unchanged.
    Registers loaded = s_;
    if (const char* bad = fields::LoadValues(archive, kHeadFields, &loaded)) return refuse(bad);
    u16 size = 0;
    // The size must match the configured one, since it fixes how many bytes follow.
    if (!archive->ReadU16(size, common::CNarrowString("CCNT")) || size != cmosSize_) return refuse("CCNT");
    if (cmosSize_ > 0 && !archive->ReadBlock(loaded.ram, static_cast<u64>(cmosSize_), common::CNarrowString("CVAL")))
        return refuse("CVAL");
    if (const char* bad = fields::LoadValues(archive, kTailFields, &loaded)) return refuse(bad);
    u8 kind = 0;
    if (!archive->ReadU8(kind, common::CNarrowString("DABB"))) return refuse("DABB");
    s_ = loaded;
    guestKind_ = kind;
    // bcdMode_ is not saved; it follows from the data mode bit of the loaded register B.
    bcdMode_ = (s_.regB & kBinary) == 0;
    return true;
}

bool CRtcCmos::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kHeadFields, &s_, nullptr, list);
    fields::Dump(kTailFields, &s_, nullptr, list);
    if (list) {
        // Prints 16 bytes per row, the last row shorter if the size is no multiple of 16. These
        // are the raw bytes; the live registers B and C appear above as STSB and STSC.
        for (int row = 0; row < cmosSize_; row += 16) {
            common::CNarrowString line;
            line.Format("CMOS %02X:", static_cast<unsigned>(row));
            for (int i = row; i < row + 16 && i < cmosSize_; ++i)
                line.AppendFormat(" %02X", static_cast<unsigned>(s_.ram[i]));
            list->Add(line);
        }
    }
    return true;
}

}  // namespace emu
