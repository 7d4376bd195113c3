/*
 * Answers the two ports of an FM sound card, keeps its timers and status, and renders the chip's
 * output for the mixer. The static port handlers turn a port number into an offset from the placed
 * window and hand the byte to the index, data or status operation. No event drives the timers: a
 * control write or a status read catches them up from the CPU's cycle count. Start therefore has
 * to derive the tick lengths before a timer can count. Those lengths are part of the saved state,
 * so loading checks them before replacing the live timers.
 */
#include "devices/adlib.h"

#include <cmath>

#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/port_space.h"

namespace emu {

namespace {

using T = CAdlib::Timers;

// After the sound-device part, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(T, "REGI", U8, index, 0),
    ZAN_FIELD(T, "REGD", Block, regs, 0),
    ZAN_FIELD(T, "STS", U8, status, 0),
    ZAN_FIELD(T, "T1ST", Block, t1Start, 0),
    ZAN_FIELD(T, "T1SP", Block, t1Period, 0),
    ZAN_FIELD(T, "T1CN", U32, t1Count, 0),
    ZAN_FIELD(T, "T2ST", Block, t2Start, 0),
    ZAN_FIELD(T, "T2SP", Block, t2Period, 0),
    ZAN_FIELD(T, "T2CN", U32, t2Count, 0),
    ZAN_FIELD(T, "STOC", Block, statusDelay, 0),
    ZAN_FIELD(T, "TIMA", U8, running, 0),
};

constexpr u8 kTimerControl = 4;
constexpr u8 kIrq = 0x80, kTimer1Flag = 0x40, kTimer2Flag = 0x20;

// The context is the card's own pointer, which Place registers together with the handlers.
CAdlib* Self(void* context) { return static_cast<CAdlib*>(context); }

}  // namespace

// ---- channel

CAdlibChannel::CAdlibChannel() { SetSampleBits(8); }

CAdlibChannel::~CAdlibChannel() = default;

// Until the first call both bounds are 0, and Convert then gives 0 for every sum.
void CAdlibChannel::NotifyMixParams(i32 rangeMin, i32 rangeMax) {
    outMin_ = rangeMin;
    outMax_ = rangeMax;
}

// Equal bounds fix the rate; either pointer may be null.
bool CAdlibChannel::GetSourceRate(i32* min, i32* max) {
    if (min) *min = kRate;
    if (max) *max = kRate;
    return true;
}

bool CAdlibChannel::ListRegisters(common::CStringListBase*, bool, int) { return false; }

// Soft limiter y = x (1.1 - 0.2 x^2), clipped where it meets 0.984375 at
// |x| = 1.25; the slot is truncated toward zero.
i32 CAdlibChannel::Convert(i32 sum, i32 rangeMin, i32 rangeMax) {
    // With a range of 0 to 255, a sum of 0 gives 127, 10000 gives x = 1, y = 0.9 and slot 242, and
    // 12500 or more gives 253.
    const i32 span = rangeMax - rangeMin;
    if (sum == 0) return rangeMin + span / 2;
    const double x = static_cast<double>(sum) / 10000.0;
    double y;
    // The cubic peaks near |x| = 1.354 and falls beyond it, so without the clip a loud sum would
    // fold back toward the middle.
    if (x <= -1.25)
        y = -0.984375;
    else if (x >= 1.25)
        y = 0.984375;
    else
        y = x * (1.1 - 0.2 * x * x);
    return rangeMin + static_cast<i32>(std::trunc(static_cast<double>(span) * (0.5 * y + 0.5)));
}

void CAdlibChannel::GenerateSamples(i32* buffer, i32 count) {
    if (!chip_ || !buffer) return;
    // The chip's lock is held for the whole buffer, not taken anew for each sample.
    CCountedLock& lock = chip_->ChipLock();
    lock.Enter();
    // The chip is not asked for samples while the output is off.
    if (!IsOutputEnabled() || !chip_->IsRunning()) {
        for (i32 i = 0; i < count; ++i) buffer[i] = outMin_;
    } else {
        for (i32 i = 0; i < count; ++i) {
            i32 s = 0;
            chip_->GenerateSample(&s);
            buffer[i] = Convert(s, outMin_, outMax_);
        }
    }
    lock.Leave();
}

// ---- card

CAdlib::CAdlib() {
    SetName("ADLIB");
    SetCaption("Adlib / OPL2");
    // Periods are 0 until Start sets them, and UpdateTimers skips a timer with period 0.
    fields::Reset(kFields, &t_);
    channel_ = new CAdlibChannel;
    AddChannel(channel_, nullptr, nullptr);
    chip_ = new COpl2;
    // A refused chip still belongs to the card and is deleted here. The null pointer then makes
    // Start fail and GenerateSamples return at once.
    if (!channel_->AddChild(chip_, "OPL2")) {
        delete chip_;
        chip_ = nullptr;
    }
    channel_->SetChip(chip_);
}

CAdlib::~CAdlib() = default;

bool CAdlib::GetNativeRate(i32* min, i32* max) {
    if (min) *min = CAdlibChannel::kRate;
    if (max) *max = CAdlibChannel::kRate;
    return true;
}

// Without a CPU the time stays at 0, so the timers do not advance.
u64 CAdlib::TimeBaseNow() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    return cpu ? cpu->GetScaledCycleCount() : 0;
}

bool CAdlib::Start(int* value) {
    if (!CSoundDevice::Start(value)) return false;
    if (!chip_) {
        ReportError("[ERROR] Device \"%s\": the FM chip could not be added", GetName().c_str());
        return false;
    }
    // Each start begins with cleared registers, flags and counts; the periods and delay are then
    // worked out again from the current time base.
    fields::Reset(kFields, &t_);
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    const u64 f = cpu ? cpu->GetTimeBaseFrequency() : 0;
    // Tick lengths of 80 and 320 microseconds, scaled by 0.05; a slow time
    // base would give 0, which the timers cannot divide by.
    t_.t1Period = static_cast<u64>(std::floor(static_cast<double>(f / 12500) * 0.05));
    // At 1 GHz, timer 1 gets 80000 * 0.05 = 4000 cycles per tick and timer 2 gets 16000.
    t_.t2Period = static_cast<u64>(std::floor(static_cast<double>(f / 3125) * 0.05));
    if (t_.t1Period < 1) t_.t1Period = 1;
    if (t_.t2Period < 1) t_.t2Period = 1;
    // At 1 GHz this is 38.33, rounded up to 39 cycles.
    t_.statusDelay =
        static_cast<u64>(std::ceil(static_cast<double>(f) / 1000000.0 * 0.6388889 * 0.05 * 1.2));
    if (t_.statusDelay < 1) t_.statusDelay = 1;
    // ReadStatus passes the delay on as an i32, so it must not exceed the largest positive value.
    if (t_.statusDelay > 0x7FFFFFFF) t_.statusDelay = 0x7FFFFFFF;
    if (basePort_ != kNoPort && !Place(basePort_)) {
        ReportError("[ERROR] Device \"%s\": ports %04Xh-%04Xh cannot be placed", GetName().c_str(),
                    static_cast<u32>(basePort_), static_cast<u32>(basePort_ + kPortCount - 1));
        return false;
    }
    return true;
}

void CAdlib::Stop() {
    Unplace();
    CSoundDevice::Stop();
}

// Any negative base becomes kNoPort, the one value Start tests for. Before Start the base is only
// remembered.
void CAdlib::SetBasePort(i64 base) {
    basePort_ = base < 0 ? kNoPort : base;
    if (started) Place(basePort_);
}

bool CAdlib::Place(i64 base) {
    Unplace();
    // A window that does not fit in the 64K port range leaves the card unplaced but counts as
    // success; 0xFFFE is the highest base that fits.
    if (base < 0 || base + kPortCount > 0x10000 || !portSpace) return true;
    // Set before the handlers go in, because Unplace does nothing without it and could not take
    // back a half-placed window.
    placed_ = base;
    for (u32 port = static_cast<u32>(base); port < base + kPortCount; ++port) {
        if (!portSpace->SetReadHandler(port, this, &ReadPort) || !portSpace->SetWriteHandler(port, this, &WritePort)) {
            Unplace();
            return false;
        }
    }
    return true;
}

// Only the entries that still hold this card's handlers are emptied.
void CAdlib::Unplace() {
    if (placed_ == kNoPort) return;
    if (portSpace) {
        for (u32 port = static_cast<u32>(placed_); port < placed_ + kPortCount; ++port) {
            portSpace->ClearReadHandler(port, this, &ReadPort);
            portSpace->ClearWriteHandler(port, this, &WritePort);
        }
    }
    placed_ = kNoPort;
}

// Each running timer counts the whole ticks since its start; passing 255
// sets its flag and the IRQ bit, and the count keeps its low 8 bits.
void CAdlib::UpdateTimers(u64 now, u8* status) {
    // The pointers let the loop update t_ in place, while the status goes through the caller's
    // pointer so that ReadStatus can work on a copy.
    struct Timer {
        u8 bit;
        u64* start;
        u64 period;
        u32* count;
        u8 flag;
    };
    const Timer timers[2] = {{1, &t_.t1Start, t_.t1Period, &t_.t1Count, kTimer1Flag},
                             {2, &t_.t2Start, t_.t2Period, &t_.t2Count, kTimer2Flag}};
    for (const Timer& t : timers) {
        // A start later than now would make the unsigned difference wrap to a huge tick count.
        if (!(t_.running & t.bit) || t.period == 0 || now < *t.start) continue;
        const u64 elapsed = now - *t.start;
        if (elapsed < t.period) continue;
        // The start moves by whole ticks, so the remainder carries over. With period 4000, start
        // 1000 and now 11000, two ticks pass and the start becomes 9000; a count of 254 reaches
        // 256, sets the flag and is kept as 0.
        const u64 ticks = elapsed / t.period;
        *t.start += ticks * t.period;
        const u64 count = *t.count + ticks;
        if (count > 255) *status |= kIrq | t.flag;
        *t.count = static_cast<u32>(count & 0xFF);
    }
}

void CAdlib::WriteData(u8 v) {
    const u8 i = t_.index;
    // Writes to these indexes are dropped: neither stored nor passed to the chip.
    if (i == 0 || i >= 0xF6) return;
    if (i == kTimerControl) {
        const u64 now = TimeBaseNow();
        if (v & 0x80) {
            // Interrupt reset: the flags clear, bits 0-6 are not acted on.
            t_.status &= 0x1F;
            // Both ticks restart from now, dropping the partial tick; the counts are kept.
            if (t_.running) t_.t1Start = t_.t2Start = now;
        } else {
            // Catching up first records overflows that happened before this write, which may
            // reload a count or stop a timer.
            if (t_.running) UpdateTimers(now, &t_.status);
            // A set mask bit leaves its timer as it is. For example, 0x21 reloads and starts timer
            // 1 from register 2 and does not touch timer 2.
            if (!(v & 0x40)) {
                if (v & 0x01) {
                    t_.t1Count = t_.regs[2];
                    t_.t1Start = now;
                    t_.running |= 1;
                } else {
                    t_.running &= ~1;
                }
            }
            if (!(v & 0x20)) {
                if (v & 0x02) {
                    t_.t2Count = t_.regs[3];
                    t_.t2Start = now;
                    t_.running |= 2;
                } else {
                    t_.running &= ~2;
                }
            }
        }
    }
    // regs has five entries. A new value in register 2 or 3 reaches the count only when register 4
    // next starts that timer.
    if (i <= 4) t_.regs[i] = v;
    if (chip_) chip_->WriteRegister(i, v);
}

u8 CAdlib::ReadStatus(bool peek) {
    u8 status = t_.status;
    if (peek) return status;
    if (t_.running) UpdateTimers(TimeBaseNow(), &status);
    t_.status = status;
    if (t_.running) {
        CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
        // Charging cycles for the read moves time on for a program that polls the status in a
        // loop.
        if (cpu) cpu->ConsumeCycles(static_cast<i32>(static_cast<u32>(t_.statusDelay)));
    }
    return status;
}

bool CAdlib::ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek) {
    CAdlib* self = Self(context);
    if (size != 1 || self->placed_ == kNoPort) return false;
    const i64 offset = static_cast<i64>(port) - self->placed_;
    u8* out = static_cast<u8*>(buffer);
    // The data port reads as 0, whether peeked or not.
    if (offset == 1) {
        *out = 0;
        return true;
    }
    if (offset != 0) return false;
    *out = self->ReadStatus(peek);
    return true;
}

bool CAdlib::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    CAdlib* self = Self(context);
    if (size != 1 || self->placed_ == kNoPort) return false;
    const i64 offset = static_cast<i64>(port) - self->placed_;
    const u8 value = *static_cast<const u8*>(buffer);
    if (offset == 0)
        self->WriteIndex(value);
    else if (offset == 1)
        self->WriteData(value);
    else
        return false;
    return true;
}

bool CAdlib::SaveState(common::CStateArchive* archive) {
    return CSoundDevice::SaveState(archive) && fields::Save(archive, kFields, &t_, nullptr);
}

bool CAdlib::LoadState(common::CStateArchive* archive, void* context) {
    if (!CSoundDevice::LoadState(archive, context)) return false;
    // Loading into a copy leaves the card's timers untouched when a field fails to load or is out
    // of range.
    Timers loaded = t_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    const char* bad = nullptr;
    if (loaded.t1Period < 1)
        bad = "T1SP";
    else if (loaded.t2Period < 1)
        bad = "T2SP";
    else if (loaded.statusDelay < 1 || loaded.statusDelay > 0x7FFFFFFF)
        bad = "STOC";
    if (bad) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" out of range", GetName().c_str(), bad);
        return false;
    }
    t_ = loaded;
    return true;
}

bool CAdlib::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &t_, nullptr, list);
    return true;
}

}  // namespace emu
