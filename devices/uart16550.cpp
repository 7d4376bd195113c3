#include "devices/uart16550.h"

#include <cstring>

#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/device_menu.h"
#include "framework/resources.h"

namespace emu {

namespace {

using R = CUart16550::Registers;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(R, "LBCK", Bool, loopback, 0),
    ZAN_FIELD(R, "ADLS", Bool, overrunAllowed, 1),
    ZAN_FIELD(R, "MCL", U32, inputClock, CUart16550::kInputClock),
    ZAN_FIELD(R, "THR", U8, thr, 0),
    ZAN_FIELD(R, "RBR", U8, rbr, 0xFF),
    ZAN_FIELD(R, "IER", U8, ier, 0),
    ZAN_FIELD(R, "FCR", U8, fcr, 0),
    ZAN_FIELD(R, "IIR", U8, iir, 0x01),
    ZAN_FIELD(R, "LCR", U8, lcr, 0),
    ZAN_FIELD(R, "MCR", U8, mcr, 0),
    ZAN_FIELD(R, "LSR", U8, lsr, 0x60),
    ZAN_FIELD(R, "MSR", U8, msr, 0),
    ZAN_FIELD(R, "SCR", U8, scr, 0),
    ZAN_FIELD(R, "DLV", U16, divisor, 0),
    ZAN_FIELD(R, "REVI", I64, receiveTag, 0),
    ZAN_QUEUE("RBSZ", I32, 0, "RBDT"),
    ZAN_FIELD(R, "TEVI", I64, transmitTag, 0),
    ZAN_QUEUE("TBSZ", I32, 1, "TBDT"),
};

// Added after the table: states saved before it have no "THRI", and their
// latch is read off the saved IIR.
const fields::Field kTrailing[] = {
    ZAN_FIELD(R, "THRI", Bool, threPending, 0),
};

constexpr int kTextDumpUart = 169;  // "Dump UART transmitting to console"

const char kReceiveEvent[] = "ReceiveEvent";
const char kTransmitEvent[] = "TransmitEvent";

CUart16550* Self(void* context) { return static_cast<CUart16550*>(static_cast<CDevice*>(context)); }

fields::QueueView View(common::CRingBufferStream& queue) {
    return {queue.GetSize() ? queue.GetBuffer() : nullptr, static_cast<u64>(queue.GetSize())};
}

}  // namespace

CUart16550::CUart16550() {
    SetName("UART");
    fields::Reset(kFields, &s_);
    fields::Reset(kTrailing, &s_);
    receive_.Create(0);
    transmit_.Create(0);
}

CUart16550::~CUart16550() = default;

bool CUart16550::SetBasePort(i32 base) {
    if (!resources || !resources->Remove("PORT")) return false;
    if (base < 0) return true;
    basePort_ = base;
    return resources->AddIoWindow("PORT", true, true, static_cast<u64>(base), 8, &ReadPort, &WritePort);
}

bool CUart16550::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) registry->BindBool(common::CNarrowString("DumpUART"), &dump_);
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

void CUart16550::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (menu && kind == kMenuSettings) menu->AddCheckItemById(kTextDumpUart, reinterpret_cast<u8*>(&dump_), 1);
}

common::CNarrowString CUart16550::LineName() const {
    static constexpr i32 kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int i = 0; i < 4; ++i) {
        if (basePort_ != kBases[i]) continue;
        common::CNarrowString name;
        name.Format("COM%d", i + 1);
        return name;
    }
    return common::CNarrowString(GetName());
}

void CUart16550::DumpByte(u8 value) {
    if (value == '\r') return;
    // A line without an end goes out in pieces of 256 characters.
    if (value != '\n') dumpLine_.push_back(static_cast<char>(value));
    if (value != '\n' && dumpLine_.size() < 256) return;
    const common::CNarrowString line = LineName();
    ReportMessage("[%s] %s", line.c_str(), dumpLine_.c_str());
    dumpLine_.clear();
}

bool CUart16550::Start(int* frequency) {
    if (!CDevice::Start(frequency)) return false;
    if (frequency && *frequency < eventFrequency_) *frequency = eventFrequency_;
    const u32 clock = s_.inputClock;
    fields::Reset(kFields, &s_);
    fields::Reset(kTrailing, &s_);
    s_.inputClock = clock;
    dumpLine_.clear();
    receive_.Create(0);
    transmit_.Create(0);
    RegisterTimedEvent(&OnReceiveEvent, kReceiveEvent);
    RegisterTimedEvent(&OnTransmitEvent, kTransmitEvent);
    RestartEvents();
    return true;
}

void CUart16550::Stop() {
    DisarmEvent(kReceiveEvent);
    DisarmEvent(kTransmitEvent);
    receive_.Release();
    transmit_.Release();
    receive_.Create(0);
    transmit_.Create(0);
    CDevice::Stop();
}

void CUart16550::DisarmEvent(const char* name) {
    if (busClock) busClock->RemoveEvents(this, name);
}

void CUart16550::RestartEvents() {
    // A byte still in THR counts as sent: the guest may be waiting for the
    // holding-empty interrupt it gives.
    const bool wasFull = !(s_.lsr & kThrEmpty);
    ++s_.receiveTag;
    ++s_.transmitTag;
    receive_.Discard(-1);
    transmit_.Discard(-1);
    s_.rbr = 0xFF;
    s_.lsr = kThrEmpty | kTransmitterEmpty;
    if (wasFull) s_.threPending = 1;
    UpdateInterrupt(wasFull && (s_.ier & 0x02));
    ArmEvents();
}

i32 CUart16550::LineEventRate() const {
    if (s_.divisor == 0 || s_.inputClock == 0) return eventFrequency_;
    // One start bit, 5-8 data bits, a parity bit, one stop bit or two (one
    // and a half with 5 data bits: counted as two).
    const u32 bits = 1 + 5 + (s_.lcr & 3) + ((s_.lcr >> 3) & 1) + ((s_.lcr & 4) ? 2 : 1);
    const u64 rate = s_.inputClock / (16ull * s_.divisor * bits);
    return rate > static_cast<u64>(eventFrequency_) ? static_cast<i32>(rate) : eventFrequency_;
}

void CUart16550::ArmEvents() {
    if (!busClock) return;
    // One armed event per purpose, however often the guest sets DLAB.
    DisarmEvent(kReceiveEvent);
    DisarmEvent(kTransmitEvent);
    armedFrequency_ = LineEventRate();
    busClock->AddEvent(armedFrequency_, &OnReceiveEvent, this, kReceiveEvent, s_.receiveTag, false);
    busClock->AddEvent(armedFrequency_, &OnTransmitEvent, this, kTransmitEvent, s_.transmitTag, false);
}

bool CUart16550::PushReceived(const u8* bytes, int count) {
    if (count <= 0) return true;
    if (receive_.GetSize() >= queueLimit_) return false;
    const i64 before = receive_.GetSize();
    if (receive_.Push(bytes, count) != count) {
        receive_.SetSize(before);
        return false;
    }
    return true;
}

// ---- registers

bool CUart16550::ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Self(context)->ReadRegister(static_cast<u16>(port), peek);
    return true;
}

bool CUart16550::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    Self(context)->WriteRegister(static_cast<u16>(port), *static_cast<const u8*>(buffer));
    return true;
}

u8 CUart16550::ReadRegister(u16 port, bool peek) {
    const u32 offset = static_cast<u32>(port - basePort_) & 0xFF;
    const bool dlab = (s_.lcr & kDlab) != 0;
    switch (offset) {
    case 0:
        if (dlab) return static_cast<u8>(s_.divisor);
        if (!peek) {
            s_.lsr &= static_cast<u8>(~kDataReady);
            UpdateInterrupt(false);
        }
        return s_.rbr;
    case 1:
        return dlab ? static_cast<u8>(s_.divisor >> 8) : s_.ier;
    case 2: {
        const u8 value = s_.iir;
        // Reporting the holding-empty source clears it.
        if (!peek && (value & 0x0F) == 0x02) {
            s_.threPending = 0;
            UpdateInterrupt(false);
        }
        return value;
    }
    case 3:
        return s_.lcr;
    case 4:
        return s_.mcr;
    case 5: {
        const u8 value = s_.lsr;
        if (!peek) {
            s_.lsr &= static_cast<u8>(~0x1E);
            UpdateInterrupt(false);
        }
        return value;
    }
    case 6:
        return s_.msr;
    case 7:
        return s_.scr;
    default:
        return 0xFF;
    }
}

void CUart16550::WriteRegister(u16 port, u8 value) {
    const u32 offset = static_cast<u32>(port - basePort_) & 0xFF;
    const bool dlab = (s_.lcr & kDlab) != 0;
    switch (offset) {
    case 0:
        if (dlab) {
            s_.divisor = static_cast<u16>((s_.divisor & 0xFF00) | value);
            break;
        }
        // A byte written while THR is still full is lost.
        if (s_.lsr & kThrEmpty) {
            s_.thr = value;
            s_.lsr &= static_cast<u8>(~(kThrEmpty | kTransmitterEmpty));
        }
        s_.threPending = 0;
        UpdateInterrupt(false);
        break;
    case 1: {
        if (dlab) {
            s_.divisor = static_cast<u16>((s_.divisor & 0x00FF) | (value << 8));
            break;
        }
        const u8 old = s_.ier;
        s_.ier = value & 0x0F;
        // Enabling the holding-empty interrupt while THR is empty raises it.
        if ((s_.ier & ~old & 0x02) && (s_.lsr & kThrEmpty)) s_.threPending = 1;
        UpdateInterrupt((PendingSources(old) & 0x01) && !(PendingSources(s_.ier) & 0x01));
        break;
    }
    case 2:
        s_.fcr = value;
        break;
    case 3:
        WriteLineControl(value);
        break;
    case 4:
        WriteModemControl(value);
        break;
    case 5:
        s_.lsr = value;
        UpdateInterrupt(false);
        break;
    case 6:
        s_.msr = s_.loopback ? static_cast<u8>((s_.msr & 0xF0) | (value & 0x0F)) : value;
        break;
    case 7:
        s_.scr = value;
        break;
    default:
        break;
    }
}

void CUart16550::WriteLineControl(u8 value) {
    s_.lcr = value;
    if (value & kDlab) {
        RestartEvents();
    } else if (LineEventRate() != armedFrequency_) {
        // A new divisor or framing takes effect as DLAB is cleared.
        ArmEvents();
    }
}

bool CUart16550::WriteModemControl(u8 value) {
    s_.mcr = value & 0x1F;
    if (value & 0x10) {
        u8 lines = 0;
        if (value & 0x02) lines |= 0x10;  // RTS -> CTS
        if (value & 0x01) lines |= 0x20;  // DTR -> DSR
        if (value & 0x04) lines |= 0x40;  // OUT1 -> RI
        if (value & 0x08) lines |= 0x80;  // OUT2 -> DCD
        s_.msr = static_cast<u8>((s_.msr & 0x0F) | lines);
    }
    return true;
}

// ---- data path

u8 CUart16550::PendingSources(const Registers& r, u8 ier) {
    if ((ier & 0x04) && (r.lsr & 0x1E)) return 0x06;
    if ((ier & 0x01) && (r.lsr & kDataReady)) return 0x04;
    if ((ier & 0x02) && r.threPending) return 0x02;
    return 0x01;
}

void CUart16550::UpdateInterrupt(bool arisen) {
    s_.iir = PendingSources(s_.ier);
    if (arisen && !(s_.iir & 0x01)) PulseInterrupt();
}

void CUart16550::PulseInterrupt() {
    if (!irqEnabled) return;
    SetIrqLevel(false, false, false);
    SetIrqLevel(true, false, true);
}

bool CUart16550::OnReceiveEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CUart16550* self = Self(context);
    if (event && event->tag != self->s_.receiveTag) return false;
    self->ReceiveTick();
    return true;
}

bool CUart16550::OnTransmitEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CUart16550* self = Self(context);
    if (event && event->tag != self->s_.transmitTag) return false;
    self->TransmitTick();
    return true;
}

void CUart16550::ReceiveTick() {
    if (receive_.GetSize() == 0) return;
    if (s_.lsr & kDataReady) {
        // Without overrun the byte waits until RBR has been read.
        if (!s_.overrunAllowed) return;
        s_.lsr |= kOverrun;
    } else {
        s_.lsr |= kDataReady;
    }
    u8 value = 0;
    receive_.Peek(&value, 1, true);
    s_.rbr = value;
    OnReceiveTick();
    UpdateInterrupt((s_.ier & 0x01) || ((s_.ier & 0x04) && (s_.lsr & kOverrun)));
}

void CUart16550::TransmitTick() {
    if (transmit_.GetSize() > 0) {
        u8 value = 0;
        transmit_.Peek(&value, 1, true);
        if (s_.loopback) {
            if (receive_.GetSize() < queueLimit_) receive_.Push(&value, 1);
        } else {
            if (tap_) tap_(tapContext_, value);
            if (dump_) DumpByte(value);
        }
    }
    if (!(s_.lsr & kThrEmpty)) {
        if (transmit_.GetSize() < queueLimit_) transmit_.Push(&s_.thr, 1);
        s_.lsr |= kThrEmpty;
        s_.threPending = 1;
        UpdateInterrupt((s_.ier & 0x02) != 0);
    }
    if (transmit_.GetSize() == 0) s_.lsr |= kThrEmpty | kTransmitterEmpty;
}

// ---- state

bool CUart16550::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    const fields::QueueView queues[2] = {View(receive_), View(transmit_)};
    return fields::Save(archive, kFields, &s_, queues) && fields::Save(archive, kTrailing, &s_, nullptr);
}

bool CUart16550::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    Registers loaded = s_;
    std::vector<u8> staged[2];
    const i64 limits[2] = {queueLimit_ + receiveSlack_, queueLimit_};
    if (!fields::Load(archive, kFields, &loaded, staged, limits, this)) return false;
    if (fields::NextIs(archive, kTrailing[0].tag)) {
        if (!fields::Load(archive, kTrailing, &loaded, nullptr, nullptr, this)) return false;
        // Every change of its sources sets IIR again: another value comes
        // from a damaged file.
        if (loaded.iir != PendingSources(loaded, loaded.ier)) {
            PrintError("[ERROR] Device \"%s\" state: field \"IIR\" %02Xh is not the pending source %02Xh",
                       GetName().c_str(), loaded.iir, PendingSources(loaded, loaded.ier));
            return false;
        }
    } else {
        // An older state: the latch is derived from its IIR, and IIR again
        // from the sources.
        loaded.threPending = (loaded.iir & 0x0F) == 0x02;
        loaded.iir = PendingSources(loaded, loaded.ier);
    }
    if (loaded.inputClock != s_.inputClock) {
        PrintError("[ERROR] Device \"%s\" state: field \"MCL\" %u differs from the device's %u", GetName().c_str(),
                   loaded.inputClock, s_.inputClock);
        return false;
    }
    s_ = loaded;
    receive_.Discard(-1);
    transmit_.Discard(-1);
    if (!staged[0].empty()) receive_.Push(staged[0].data(), static_cast<i64>(staged[0].size()));
    if (!staged[1].empty()) transmit_.Push(staged[1].data(), static_cast<i64>(staged[1].size()));
    // The bus clock's state brings the events back at their saved rate.
    armedFrequency_ = LineEventRate();
    return true;
}

bool CUart16550::ListRegisters(common::CStringListBase* list, bool, int) {
    const fields::QueueView queues[2] = {View(receive_), View(transmit_)};
    fields::Dump(kFields, &s_, queues, list);
    fields::Dump(kTrailing, &s_, nullptr, list);
    return true;
}

}  // namespace emu
