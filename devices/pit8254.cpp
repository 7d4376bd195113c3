/*
 * Works out what three timer counters show at the machine's present tick instead of stepping them.
 * Port accesses, gate changes and a repeating event call Update, which asks the current mode's
 * function for level, count and finished periods, then books rising edges as owed interrupts for
 * the event to raise. A written count only sets the null-count flag; the mode function loads it
 * through Reload when its rules allow. The outer device decodes the control port and passes the
 * byte on to a counter. The field tables below drive reset, register listing, save and load of the
 * shared register block.
 */
#include "devices/pit8254.h"

#include <bit>
#include <cmath>
#include <cstddef>

#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"

namespace emu {

namespace {

using R = CPitChannel::Registers;

// Start falls back on this when no input clock was set.
constexpr u32 kDefaultInputClock = 2000000;
// Update events per second for a counter without the speaker. DeliverOwed makes one raise an
// event, so this also caps how fast owed interrupts go out.
constexpr int kUpdateRate = 10000;
constexpr int kSpeakerRate = 44100;

// A double turned into i64 without leaving its range.
i64 ToI64(double v) {
    // NaN is the one value unequal to itself. It and values beyond the i64 range must be caught
    // here, because casting them is undefined behaviour.
    if (!(v == v)) return 0;
    if (v >= 4.0e18) return static_cast<i64>(4000000000000000000ll);
    if (v <= -4.0e18) return -static_cast<i64>(4000000000000000000ll);
    return static_cast<i64>(v);
}

// Packs four decimal digits into nibbles, so 1234 becomes 1234h. The modulo keeps the top digit in
// its nibble: 10000 wraps to 0.
u16 ToBcd(u32 v) {
    v %= 10000;
    return static_cast<u16>((v / 1000) << 12 | ((v / 100) % 10) << 8 | ((v / 10) % 10) << 4 | (v % 10));
}

// Reads the nibbles from the top as decimal digits, so 1234h becomes 1234. Counts are held as
// plain numbers inside and converted only at the data port.
u16 FromBcd(u16 v) {
    u32 result = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        u32 digit = (v >> shift) & 0x0F;
        // A nibble above 9 is folded back into one digit, Ah to 0 and Fh to 5, so the result stays
        // at or below 9999.
        if (digit > 9) digit = (digit + 6) & 0x0F;
        result = result * 10 + digit;
    }
    return static_cast<u16>(result);
}

// The context is treated as a CDevice pointer, so the cast goes back through that base before
// reaching the derived class; a direct cast from void* would skip any address adjustment.
CPitChannel* Of(void* context) { return static_cast<CPitChannel*>(static_cast<CDevice*>(context)); }

// Saved after "VER" and "SNDG": one of the two middle tables, then the tail.
const fields::Field kPlainFields[] = {
    ZAN_FIELD(R, "ZCR", Bool, zeroCount, 0),
};
const fields::Field kSpeakerFields[] = {
    ZAN_FIELD(R, "SNDH", I64, soundHigh, 0),
    ZAN_FIELD(R, "SNDL", I64, soundLow, 0),
    ZAN_FIELD(R, "SNDR", I64, soundRemaining, 0),
    ZAN_FIELD(R, "SNDX", Bool, soundLevel, 0),
};
// The last column is the value a reset gives. Doubles take theirs as a bit pattern, hence the
// bit_cast of -1.0.
const fields::Field kTailFields[] = {
    ZAN_FIELD(R, "CR", U16, countRegister, 0),
    ZAN_FIELD(R, "CRT", U8, lowByte, 0),
    ZAN_FIELD(R, "CE", U16, count, 0),
    ZAN_FIELD(R, "OL", U16, outputLatch, 0),
    ZAN_FIELD(R, "RSTA", U8, status, 0),
    ZAN_FIELD(R, "LSTA", U8, latchedStatus, 0),
    ZAN_FIELD(R, "CWR", U8, control, 0),
    ZAN_FIELD(R, "LTCH", Bool, latchPending, 0),
    ZAN_FIELD(R, "LLTCH", Bool, latched, 0),
    ZAN_FIELD(R, "INPT", Bool, gate, 1),
    ZAN_FIELD(R, "OUTP", Bool, outputEnable, 1),
    ZAN_FIELD(R, "SGNL", Bool, output, 0),
    ZAN_FIELD(R, "DWRS", U8, writeState, 0),
    ZAN_FIELD(R, "DRDS", U8, readState, 0),
    ZAN_FIELD(R, "CRU", U16, countInUse, 0),
    ZAN_FIELD(R, "CEH", Double, curHigh, std::bit_cast<u64>(-1.0)),
    ZAN_FIELD(R, "CEL", Double, curLow, std::bit_cast<u64>(-1.0)),
    ZAN_FIELD(R, "CEHX", Double, laterHigh, std::bit_cast<u64>(-1.0)),
    ZAN_FIELD(R, "CELX", Double, laterLow, std::bit_cast<u64>(-1.0)),
    ZAN_FIELD(R, "CER", Bool, waveChanged, 1),
    ZAN_FIELD(R, "CES", Bool, waveStartLevel, 0),
    ZAN_FIELD(R, "CECO", Bool, squareWave, 0),
    ZAN_FIELD(R, "LGAT", Bool, prevGate, 0),
    ZAN_FIELD(R, "MNOD", Bool, noCount, 1),
    ZAN_FIELD(R, "INTC", U32, interruptsOwed, 0),
    ZAN_FIELD(R, "CEFF", I64, periods, 0),
    ZAN_FIELD(R, "STTM", Double, startTime, 0),
    ZAN_FIELD(R, "CETM", Double, period, 0),
    ZAN_FIELD(R, "BFRQ", U32, timeBase, 0),
};
// Kept apart from the tail because SaveState and LoadState handle the "BFRO" value between the two
// tables.
const fields::Field kLastFields[] = {
    ZAN_FIELD(R, "SWCH", Bool, outputChanged, 0),
    ZAN_FIELD(R, "UEFR", I32, updateFrequency, 0),
};

// The counting mode a control word selects (6 and 7 are modes 2 and 3).
CPitChannel::Mode ModeOfControl(u8 control) {
    static constexpr CPitChannel::Mode kModes[8] = {
        CPitChannel::Mode::k0, CPitChannel::Mode::k1, CPitChannel::Mode::k2, CPitChannel::Mode::k3,
        CPitChannel::Mode::k4, CPitChannel::Mode::k5, CPitChannel::Mode::k2, CPitChannel::Mode::k3};
    // The mode sits in bits 1 to 3: control word 36h gives (36h >> 1) & 7 = 3, mode 3.
    return kModes[(control >> 1) & 7];
}

}  // namespace

// ---- the counter --------------------------------------------------------------

CPitChannel::CPitChannel(CPit8254* owner, int index) : owner_(owner), index_(index) {
    SetName("PITCH");
    // The speaker flag and the observed time base are in none of these tables, so they keep the
    // zeros of the member initializer.
    fields::Reset(kPlainFields, &s_);
    fields::Reset(kSpeakerFields, &s_);
    fields::Reset(kTailFields, &s_);
    fields::Reset(kLastFields, &s_);
}

CPitChannel::~CPitChannel() = default;

bool CPitChannel::SetDataPort(int port) {
    // The old window is taken away first, so a negative port leaves the counter without one.
    if (!resources || !resources->Remove("DATA")) return false;
    if (port < 0) return true;
    return resources->AddIoWindow("DATA", false, true, static_cast<u64>(port), 1, &PortRead, &PortWrite);
}

bool CPitChannel::SetIrq(int irq) { return SetIrqResource(irq, true, false); }

bool CPitChannel::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CPitChannel::BuildMenu(common::CMenuItem* menu, int kind) { CDevice::BuildMenu(menu, kind); }

bool CPitChannel::ListRegisters(common::CStringListBase* list, bool, int) {
    // Lists the same middle table that SaveState would write for this counter.
    fields::Dump(s_.speaker ? fields::Table(kSpeakerFields) : fields::Table(kPlainFields), &s_, nullptr, list);
    fields::Dump(kTailFields, &s_, nullptr, list);
    fields::Dump(kLastFields, &s_, nullptr, list);
    return true;
}

double CPitChannel::Now() const {
    return computer ? static_cast<double>(computer->GetScaledCycleCount(nullptr)) : 0.0;
}

u64 CPitChannel::TimeBase() const { return computer ? computer->GetTimeBaseFrequency(nullptr) : 0; }

// FFFFh is ambiguous in binary: after a written 0 it means 65536, after a written FFFFh it means
// 65535, and zeroCount tells them apart. A result of 0 therefore means that no binary count is
// there, which callers test before loading.
u32 CPitChannel::Clocks(u16 value) const {
    if (!Bcd() && s_.zeroCount && value == 0xFFFF) return 65536;
    if (Bcd() && value == 0) return 10000;
    return value;
}

// Turns input clocks into time-base ticks. With a time base of 1000000000 and an input clock of
// 2000000, 1000 clocks last 500000 ticks. Without an input clock the result is 0, which the mode
// functions take as not counting.
double CPitChannel::PeriodOf(u32 clocks) const {
    if (inputClock_ == 0) return 0.0;
    return static_cast<double>(s_.observedTimeBase) * clocks / inputClock_;
}

// Starts a count at now from the count register. The extra clock that modes 4 and 5 ask for
// lengthens the period only; countInUse still holds N, and their count formula adds the clock
// back.
void CPitChannel::Reload(double now, u32 clocksExtra) {
    s_.periods = 0;
    s_.countInUse = s_.countRegister;
    s_.startTime = now;
    s_.period = PeriodOf(Clocks(s_.countInUse) + clocksExtra);
    // Clearing the flag marks the written count as taken. Modes 0 and 4 load whenever it is set,
    // so leaving it would restart them at the next look.
    s_.status &= static_cast<u8>(~kNullCount);
}

// Drops the running count when the tick length changes, since its start and period were measured
// in old ticks. The null-count flag makes modes 0, 2, 3 and 4 load the count register again.
void CPitChannel::Rebase(u64 timeBase) {
    s_.timeBase = static_cast<u32>(timeBase);
    // Putting the start one period before tick 0 makes the test for an expired period in
    // EvaluateMode2 succeed at the next look, so the reload need not wait.
    s_.startTime = 0.0 - s_.period;
    s_.periods = 0;
    s_.status |= kNullCount;
    s_.countInUse = 0;
    s_.output = false;
}

void CPitChannel::EndCount() {
    // From the moment the count reached 0; startTime is the load's. A count
    // cut off by a new time base (none in use) stays at 0.
    const u32 clocks = Clocks(s_.countInUse);
    // The start moves to the computed end, not to the present tick, so a late look still gives the
    // right count after the end. In modes 4 and 5 this is N clocks after the load, although their
    // period has N + 1.
    s_.startTime += PeriodOf(clocks);
    // A period of 0 tells the mode functions that the one-shot is over, and periods = 1 tells
    // CountAfterEnd that it ran out and did not merely never start.
    s_.period = 0.0;
    s_.periods = clocks != 0 ? 1 : 0;
}

// At 2.5 clocks past the end, ceil(-2.5) = -2, which wraps to FFFEh, or to 9998 in BCD mode.
u16 CPitChannel::CountAfterEnd(double now) const {
    const double clock = PeriodOf(1);
    if (s_.periods != 1 || clock <= 0.0) return 0;
    const i64 modulus = Bcd() ? 10000 : 65536;
    // 0 for the clock at the end, then FFFFh, FFFEh...
    const i64 down = ToI64(std::ceil(-(now - s_.startTime) / clock)) % modulus;
    // The remainder of a negative number is negative or 0 in C++, so it is lifted by one modulus.
    return static_cast<u16>(down < 0 ? down + modulus : down);
}

// The fractions are parts of one period. The later pair applies after the current period, which
// lets a one-shot describe a pulse that does not repeat.
void CPitChannel::SetWave(double curHigh, double curLow, double laterHigh, double laterLow, bool startLevel) {
    s_.curHigh = curHigh;
    s_.curLow = curLow;
    s_.laterHigh = laterHigh;
    s_.laterLow = laterLow;
    s_.waveChanged = true;
    s_.waveStartLevel = startLevel;
}

void CPitChannel::SetOutput(bool level) {
    // Must run before the output is stored, as the edge is found by comparing with the old level.
    // The counter stops at its maximum, where a wrap to 0 would forget the whole debt.
    if (level && !s_.output && s_.outputEnable && s_.interruptsOwed != 0xFFFFFFFFu) ++s_.interruptsOwed;
    if (level != s_.output) s_.outputChanged = true;
    s_.output = level;
}

void CPitChannel::Update() {
    const u64 f = TimeBase();
    // The time base is checked before evaluating, because the period lengths are in its ticks.
    // Start sets the observed value to 0 so that a nonzero time base counts as new.
    if (f != s_.observedTimeBase) {
        s_.observedTimeBase = f;
        Rebase(f);
    }
    // The mode functions get the last count and may leave it alone, which is how a count stands
    // still while the gate is low.
    u16 count = s_.count;
    u32 reported = 0;
    const bool level = Evaluate(Now(), &count, &reported);
    s_.count = count;
    // With no finished period reported, an edge shows only as a difference between the old and new
    // level.
    if (reported == 0) {
        if (level != s_.output) SetOutput(level);
        return;
    }
    // Every completed period ends with one rising edge of the output (the
    // reload in mode 2, the start of the high half in mode 3).
    if (s_.outputEnable) {
        // A look that comes three periods late adds three interrupts at once. The sum is made in
        // 64 bits so that it can be clamped instead of wrapping.
        const u64 owed = static_cast<u64>(s_.interruptsOwed) + reported;
        s_.interruptsOwed = owed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(owed);
    }
    // Stored directly, since SetOutput would book the final rising edge a second time.
    s_.output = level;
    s_.outputChanged = true;
}

// Returns the output level. The caller presets reported to 0, and the modes that never report
// leave it so.
bool CPitChannel::Evaluate(double now, u16* count, u32* reported) {
    switch (mode_) {
    case Mode::kIdle:
        *count = 0;
        return false;
    case Mode::k0:
        return EvaluateMode0(now, count);
    case Mode::k1:
        return EvaluateMode1(now, count, reported, false);
    case Mode::k2:
        return EvaluateMode2(now, count, reported, false);
    case Mode::k3:
        return EvaluateMode2(now, count, reported, true);
    case Mode::k4:
        return EvaluateMode4(now, count, reported, false);
    case Mode::k5:
        return EvaluateMode1(now, count, reported, true);
    }
    return false;
}

// Mode 0, interrupt on terminal count: low while counting, high at 0.
bool CPitChannel::EvaluateMode0(double now, u16* count) {
    // After the control word the output stays low until a count is written.
    if (s_.noCount) {
        *count = 0;
        s_.curLow = s_.laterLow = -1.0;
        s_.waveChanged = true;
        s_.waveStartLevel = false;
        return false;
    }
    // State 4 means the low byte of a pair has arrived and the high byte is awaited. This test
    // stands before the load, so a new count is not taken while the gate is low, and output and
    // count hold their last values.
    if (!s_.gate || s_.writeState == 4) {
        SetWave(-1.0, -1.0, -1.0, -1.0, s_.output);
        return s_.output;
    }
    if (s_.status & kNullCount) {
        Reload(now);
        // The wave is low for the whole first period and has no further low part to time.
        s_.curLow = 1.0;
        s_.curHigh = s_.laterHigh = -1.0;
        s_.waveChanged = true;
        s_.waveStartLevel = false;
    }
    if (s_.period == 0.0) {
        *count = CountAfterEnd(now);
        return true;
    }
    // Rounding up keeps a value until its clock has fully passed: with N = 4 and 1.5 clocks gone,
    // 4 * (1 - 0.375) = 2.5 gives 3. A full 65536 reads as 0 in 16 bits.
    const i64 c = ToI64(std::ceil(Clocks(s_.countInUse) * (1.0 - (now - s_.startTime) / s_.period)));
    // A late look can give a value far below 0. EndCount then moves the start to the true end,
    // from which CountAfterEnd goes on.
    if (c <= 0) {
        EndCount();
        *count = CountAfterEnd(now);
        return true;
    }
    *count = static_cast<u16>(c);
    return false;
}

// Mode 1, retriggerable one-shot; with mode5 the hardware-triggered strobe.
bool CPitChannel::EvaluateMode1(double now, u16* count, u32* reported, bool mode5) {
    if (mode5) {
        if (s_.noCount) {
            *count = 0;
            s_.curHigh = s_.laterHigh = -1.0;
            s_.waveChanged = true;
            s_.waveStartLevel = true;
            return true;
        }
        // Only a rising gate starts mode 5. Setting prevGate marks the edge as taken, so later
        // looks do not trigger again until SetGate has seen the gate fall and rise.
        if (!s_.prevGate && s_.gate && Clocks(s_.countRegister) != 0) {
            const u32 n = Clocks(s_.countRegister);
            Reload(now, 1);
            s_.prevGate = true;
            // With N = 4 the period has five clocks, high for 0.8 of it and low for 0.2.
            SetWave(static_cast<double>(n) / (n + 1), 1.0 / (n + 1), -1.0, 0.0, true);
        }
        // Once triggered, the strobe runs as in mode 4. The flag skips that function's gate and
        // null-count checks, because here a low gate does not stop the count and a new count waits
        // for the next trigger.
        return EvaluateMode4(now, count, reported, true);
    }
    if (s_.noCount) {
        *count = 0;
        s_.curHigh = s_.laterHigh = -1.0;
        s_.waveChanged = true;
        s_.waveStartLevel = true;
        return true;
    }
    // Nothing here asks whether a pulse is still running, so a new rising gate restarts the full
    // length and stretches the low output.
    if (!s_.prevGate && s_.gate && Clocks(s_.countRegister) != 0) {
        Reload(now);
        s_.prevGate = true;
        SetWave(-1.0, 1.0, -1.0, 1.0, false);
    }
    // No pulse is running, either because none was triggered or because the last one ended, so the
    // output rests high.
    if (s_.period == 0.0) {
        *count = CountAfterEnd(now);
        s_.curHigh = s_.laterHigh = -1.0;
        s_.waveChanged = true;
        s_.waveStartLevel = true;
        return true;
    }
    const i64 c = ToI64(std::ceil(Clocks(s_.countInUse) * (1.0 - (now - s_.startTime) / s_.period)));
    // SetGate updates right after the edge, so the low level has been stored by now; the high
    // returned here then counts as a rising edge in Update.
    if (c <= 0) {
        EndCount();
        *count = CountAfterEnd(now);
        return true;
    }
    *count = static_cast<u16>(c);
    return false;
}

// Mode 2, rate generator (low for one clock per period); with square the
// mode 3 square wave (high for the first half, the longer one when odd).
bool CPitChannel::EvaluateMode2(double now, u16* count, u32* reported, bool square) {
    // Without a count, or with the gate low, the output is high. A low gate leaves the count at
    // its last value.
    if (s_.noCount || !s_.gate) {
        if (s_.noCount) *count = 0;
        if (square && !s_.gate) s_.squareWave = false;
        s_.curHigh = s_.laterHigh = -1.0;
        s_.waveChanged = true;
        s_.waveStartLevel = true;
        return true;
    }
    // A count written while running waits for the present period to end. After a control word the
    // period is 0, so the first count loads at once.
    if ((s_.status & kNullCount) && (now - s_.startTime >= s_.period)) {
        const u32 n = Clocks(s_.countRegister);
        if (n == 0) {
            s_.period = 0.0;
        } else {
            // A control word and a new time base both clear countInUse, so even with smooth
            // rewriting an equal nonzero count sets the wave again after them.
            if (!(smoothRewrite_ && s_.countRegister == s_.countInUse)) {
                if (square) {
                    s_.squareWave = true;
                    if ((n & 1) == 0) {
                        SetWave(0.5, 0.5, 0.5, 0.5, true);
                    } else {
                        // The odd clock goes to the high part: N = 5 gives 6/10 high and 4/10 low,
                        // three clocks against two.
                        const double hi = (n + 1.0) / (2.0 * n);
                        const double lo = (n - 1.0) / (2.0 * n);
                        SetWave(hi, lo, hi, lo, true);
                    }
                } else {
                    // One clock in N is low: N = 4 gives 0.75 high and 0.25 low.
                    SetWave(1.0 - 1.0 / n, 1.0 / n, 1.0 - 1.0 / n, 1.0 / n, true);
                }
            }
            Reload(now);
            s_.periods = 0;
        }
    }
    if (s_.period == 0.0) {
        *count = 0;
        if (square) s_.squareWave = false;
        return true;
    }
    // The whole part of q is the number of finished periods and the fraction is the place in the
    // current one. With N = 100 and q = 3.25 the count is 75; if one period was already booked,
    // two more are reported.
    const double q = (now - s_.startTime) / s_.period;
    const i64 n = ToI64(q);
    i64 c = ToI64(std::ceil(Clocks(s_.countInUse) * (1.0 - (q - static_cast<double>(n)))));
    if (n > s_.periods) {
        *reported = static_cast<u32>((n - s_.periods) & 0xFFFF);
        // Remembering n keeps a period from being reported twice.
        s_.periods = n;
    }
    // The count goes from 1 straight back to N, so a result of 0 is raised to 1.
    if (c == 0) c = 1;
    *count = static_cast<u16>(c);
    if (square) return q - static_cast<double>(n) <= s_.curHigh;
    // Mode 2 is low just in the clock where the count stands at 1.
    return c != 1;
}

// Mode 4, software-triggered strobe: low for the last clock of the count.
bool CPitChannel::EvaluateMode4(double now, u16* count, u32* reported, bool mode5) {
    if (!mode5) {
        if (s_.noCount) {
            *count = 0;
            s_.curHigh = s_.laterHigh = -1.0;
            s_.waveChanged = true;
            s_.waveStartLevel = true;
            return true;
        }
        // As in mode 0, a low gate holds output and count and keeps a waiting count from loading.
        if (!s_.gate) {
            SetWave(-1.0, -1.0, -1.0, -1.0, s_.output);
            return s_.output;
        }
        // Writing a count is the trigger of mode 4, so it loads at the first look with the gate
        // high, even over a count still running.
        if (s_.status & kNullCount) {
            const u32 n = Clocks(s_.countRegister);
            Reload(now, 1);
            SetWave(static_cast<double>(n) / (n + 1), 1.0 / (n + 1), -1.0, 0.0, true);
        }
    }
    if (s_.period == 0.0) {
        *count = CountAfterEnd(now);
        return true;
    }
    // N + 1 clocks: N down to 1 high, the last one (count 0) low.
    const i64 c =
        ToI64(std::ceil((Clocks(s_.countInUse) + 1.0) * (1.0 - (now - s_.startTime) / s_.period))) - 1;
    // Below 0 the low clock has passed too. If an earlier look stored the low level, Update finds
    // the rise by itself, and reporting it here as well would owe two interrupts.
    if (c < 0) {
        // The strobe ended since the last look; a low clock no look saw
        // still ends in a rising edge.
        if (s_.output) *reported = 1;
        EndCount();
        *count = CountAfterEnd(now);
        return true;
    }
    *count = static_cast<u16>(c);
    // With N = 4, 1.5 clocks after the load give ceil(5 * 0.7) - 1 = 3, high; 4.5 clocks give
    // ceil(5 * 0.1) - 1 = 0, the low strobe.
    return c != 0;
}

// ---- gate, output enable, IRQ -------------------------------------------------

void CPitChannel::SetGate(bool gate) {
    // Time up to the edge is accounted for under the old gate level before the level changes.
    Update();
    if (gate == s_.gate) return;
    // Modes 1 and 5 find their trigger by comparing this with the new level.
    s_.prevGate = s_.gate;
    s_.gate = gate;
    // Going through SetOutput means that a gate falling during the low clock of mode 2 owes an
    // interrupt for the forced rise.
    if (!gate && mode_ == Mode::k2) SetOutput(true);
    // A rising gate restarts the count of modes 2 and 3.
    if (gate && (mode_ == Mode::k2 || mode_ == Mode::k3) && !s_.noCount && Clocks(s_.countRegister) != 0) {
        Reload(Now());
        s_.periods = 0;
    }
    // Triggers of modes 1 and 5 are taken at the edge.
    Update();
}

void CPitChannel::SetOutputEnable(bool enable) {
    // Edges up to this moment are booked, or ignored, by the old setting.
    Update();
    s_.outputEnable = enable;
}

void CPitChannel::LowerIrq() {
    if (!irqEnabled || !interruptBus) return;
    const u32 line = static_cast<u32>(irqNumber);
    // Bounded: a controller holds at most a few raises of one line.
    for (int i = 0; i < 16; ++i)
        if (!interruptBus->IsInterruptPending(line) || !interruptBus->SetInterruptLine(line, false)) break;
}

bool CPitChannel::RequestPresented() const {
    // A source that names no line (the local APIC's timer) leaves it invalid.
    u32 line = 0xFFFFFFFFu;
    u32 vector = 0;
    u64 address = 0;
    return interruptBus->AcknowledgeInterrupt(false, &line, &vector, &address) &&
           line == static_cast<u32>(irqNumber);
}

void CPitChannel::DeliverOwed(i32 eventHz) {
    if (!irqEnabled || !interruptBus) {
        // Without an interrupt line the debt is dropped, so it cannot pile up and burst out once a
        // line is there.
        s_.interruptsOwed = carried_ = 0;
        return;
    }
    if (s_.interruptsOwed > 0) {
        // One raise per event, and the debt shrinks only when the raise was accepted.
        if (interruptBus->SetInterruptLine(static_cast<u32>(irqNumber), true)) {
            --s_.interruptsOwed;
        } else if (!RequestPresented()) {
            // The request waits masked or behind one in service: the edges
            // since the last event are lost, those owed before stay.
            if (s_.interruptsOwed > carried_) s_.interruptsOwed = carried_;
        }
    }
    // At most a second of them: the periods of a second, and no more than
    // the events of a second can deliver.
    u64 limit = eventHz > 0 ? static_cast<u64>(eventHz) : static_cast<u64>(kUpdateRate);
    // With 1000000000 ticks a second and a period of 10000000, the limit becomes 100. A finished
    // one-shot has no period and keeps the event rate as its limit.
    if (s_.period > 0.0) {
        const double perSecond = static_cast<double>(s_.observedTimeBase) / s_.period;
        if (perSecond < static_cast<double>(limit)) limit = static_cast<u64>(perSecond);
    }
    // A period longer than a second would give a limit of 0 and drop its single interrupt.
    if (limit < 1) limit = 1;
    if (s_.interruptsOwed > limit) s_.interruptsOwed = static_cast<u32>(limit);
    // The next event uses this to tell old debt from edges booked since.
    carried_ = s_.interruptsOwed;
}

bool CPitChannel::OnUpdateEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    auto* channel = static_cast<CPitChannel*>(static_cast<CEmuObject*>(context));
    // Edges are booked before delivery, so one that happened just before this event can go out
    // with it, and the sound record sees the updated wave.
    channel->Update();
    channel->DeliverOwed(event ? event->frequency : kUpdateRate);
    if (channel->s_.speaker && event) channel->RecordSoundState(event->frequency, event->fireCount);
    return true;
}

// ---- ports --------------------------------------------------------------------

void CPitChannel::WriteControlWord(u8 value) {
    const u8 access = (value >> 4) & 3;
    // Access bits of 0 make this a latch command; the control word in force and the running count
    // stay as they are.
    if (access == 0) {
        // Counter latch.
        if (s_.latchPending) return;
        // The stored count dates from the last look and must be brought up to date before it is
        // copied.
        Update();
        s_.outputLatch = s_.count;
        s_.latchPending = s_.latched = true;
        // The latch is read in the access order of the control word: low byte, high byte, or both.
        s_.readState = (s_.control >> 4) & 3;
        return;
    }
    s_.control = value;
    s_.status |= kNullCount;
    s_.countRegister = s_.countInUse = s_.count = 0;
    s_.zeroCount = s_.latchPending = s_.latched = false;
    s_.writeState = s_.readState = 0;
    s_.startTime = Now();
    s_.period = 0.0;
    s_.periods = 0;
    // A gate that is already high must not look like a rising edge to modes 1 and 5.
    s_.prevGate = s_.gate;
    s_.noCount = true;
    s_.squareWave = false;
    if (irqEnabled) {
        // Interrupts owed or still pending from the old programming are withdrawn before the new
        // mode sets its output, which may itself owe one.
        s_.interruptsOwed = carried_ = 0;
        LowerIrq();
    }
    mode_ = ModeOfControl(value);
    if (mode_ == Mode::k0) {
        // Stored directly, as a fall owes nothing. Mode 3 is left to the Update below, which finds
        // the level high while no count is written.
        s_.output = false;
    } else if (mode_ != Mode::k3) {
        SetOutput(true);
    }
    Update();
    // The level set by programming is not shown as a change to the reader of the flag.
    s_.outputChanged = false;
}

void CPitChannel::ReadBack(u8 value) {
    if (s_.latchPending) return;
    Update();
    // The two select bits are active low. C2h latches both count and status of counter 0; with
    // access mode 3, readState becomes 3 | 4 = 7.
    if ((value & 0x20) == 0) {
        s_.outputLatch = s_.count;
        s_.latchPending = s_.latched = true;
        s_.readState = (s_.control >> 4) & 3;
    } else {
        // With only the status latched no count bytes may remain, so reading the status ends the
        // latch.
        s_.readState = 0;
    }
    if ((value & 0x10) == 0) {
        // Bit 7 is the output, bit 6 the null count, the rest the control word: 36h with the
        // output high and the count loaded gives B6h.
        s_.latchedStatus = static_cast<u8>((s_.output ? 0x80 : 0) | (s_.status & kNullCount) | (s_.control & 0x3F));
        s_.readState |= 4;
        s_.latchPending = s_.latched = true;
    }
}

void CPitChannel::WriteData(u8 value) {
    Update();
    // State 0 means a new count begins, so the access bits choose the first step. Between the
    // bytes of a pair the state is 4 and is kept.
    if (s_.writeState == 0) s_.writeState = (s_.control >> 4) & 3;
    bool newCount = true;
    switch (s_.writeState) {
    case 1:
        s_.countRegister = value;
        break;
    case 2:
        s_.countRegister = static_cast<u16>(value << 8);
        break;
    case 3:
        s_.lowByte = value;
        // The state is set before the update because mode 0 stops counting when it sees 4, that
        // is, from the first byte on.
        s_.writeState = 4;
        Update();
        return;
    case 4:
        s_.countRegister = static_cast<u16>(s_.lowByte | (value << 8));
        break;
    default:
        // With no access mode chosen, the byte starts no count.
        s_.writeState = 0;
        newCount = false;
        break;
    }
    if (newCount) {
        s_.writeState = 0;
        // The flag hands the count to the mode function: modes 0 and 4 take it in the Update below
        // if the gate is high, 2 and 3 when their period is over, 1 and 5 at a trigger.
        s_.status |= kNullCount;
        s_.noCount = false;
        // A binary 0 is stored as FFFFh and stands for 65536 clocks.
        s_.zeroCount = !Bcd() && s_.countRegister == 0;
        // Storing FFFFh keeps 0 free to mean no count. In BCD a 0 stays as it is, and Clocks reads
        // it as 10000.
        if (s_.zeroCount) s_.countRegister = 0xFFFF;
    }
    // From here on the register is a plain number: a written 1000h becomes 1000.
    if (Bcd()) s_.countRegister = FromBcd(s_.countRegister);
    s_.count = s_.countRegister;
    Update();
}

// Answers reads for which no access mode is set. A 16-bit value steps on by one per call; its low
// byte is returned while a latch waits, its high byte otherwise.
u16 CPitChannel::SharedValueRead(bool peek) {
    u16& shared = owner_ ? owner_->sharedReadValue : s_.count;
    ++shared;
    const u8 value = s_.latchPending ? static_cast<u8>(shared) : static_cast<u8>(shared >> 8);
    if (!peek) {
        Update();
        s_.readState = 0;
        s_.latchPending = false;
    }
    return value;
}

u8 CPitChannel::ReadData(bool peek) {
    if (s_.latchPending) {
        // A latched status goes out before a latched count. The latch ends here only if no count
        // bytes are left to read.
        if (s_.readState & 4) {
            const u8 value = s_.latchedStatus;
            if (!peek) {
                s_.readState &= static_cast<u8>(~4);
                if (s_.readState == 0) s_.latchPending = false;
            }
            return value;
        }
        const u16 latch = Bcd() ? ToBcd(s_.outputLatch) : s_.outputLatch;
        switch (s_.readState) {
        case 1:
        case 2:
            if (!peek) {
                const u8 state = s_.readState;
                s_.readState = 0;
                s_.latchPending = false;
                return state == 1 ? static_cast<u8>(latch) : static_cast<u8>(latch >> 8);
            }
            return s_.readState == 1 ? static_cast<u8>(latch) : static_cast<u8>(latch >> 8);
        case 3:
            // The low byte goes first and the latch stays pending for the high one: 1234h is read
            // as 34h, then 12h. A peek leaves the state alone, so it does not use up a byte.
            if (!peek) s_.readState = 2;
            return static_cast<u8>(latch);
        default:
            return static_cast<u8>(SharedValueRead(peek));
        }
    }
    // A nonzero state means the high byte of an unlatched pair is still due; otherwise the access
    // bits decide.
    const u8 access = s_.readState ? s_.readState : (s_.control >> 4) & 3;
    if (access < 1 || access > 3) return static_cast<u8>(SharedValueRead(peek));
    // Without a latch, the two bytes of a pair come from the count at two different times. A peek
    // shows the count of the last look and does not advance the counter.
    if (!peek) Update();
    const u16 count = Bcd() ? ToBcd(s_.count) : s_.count;
    switch (access) {
    case 1:
        if (!peek) s_.readState = 0;
        return static_cast<u8>(count);
    case 2:
        if (!peek) s_.readState = 0;
        return static_cast<u8>(count >> 8);
    default:
        if (!peek) s_.readState = 2;
        return static_cast<u8>(count);
    }
}

bool CPitChannel::PortRead(void* context, u32, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Of(context)->ReadData(peek);
    return true;
}

bool CPitChannel::PortWrite(void* context, u32, u32 size, const void* buffer) {
    if (size != 1) return false;
    Of(context)->WriteData(*static_cast<const u8*>(buffer));
    return true;
}

// ---- start, stop, state -------------------------------------------------------

bool CPitChannel::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (value && *value < 2000) *value = 2000;
    const bool speaker = s_.speaker;
    ReleaseSound();
    fields::Reset(kPlainFields, &s_);
    fields::Reset(kSpeakerFields, &s_);
    fields::Reset(kTailFields, &s_);
    fields::Reset(kLastFields, &s_);
    s_.speaker = speaker;
    // The speaker's counter starts with its output disconnected, so its tone owes no interrupts
    // until SetOutputEnable connects it.
    s_.outputEnable = !speaker;
    s_.observedTimeBase = 0;
    carried_ = 0;
    mode_ = Mode::kIdle;
    if (inputClock_ == 0) inputClock_ = kDefaultInputClock;
    Update();
    Rebase(TimeBase());
    s_.lowByte = 0;
    s_.latchedStatus = 0;
    s_.waveStartLevel = false;
    s_.prevGate = false;
    s_.curHigh = s_.curLow = s_.laterHigh = s_.laterLow = -1.0;
    s_.periods = 0;
    s_.startTime = Now();
    s_.outputChanged = false;
    if (!busClock || !RegisterTimedEvent(&OnUpdateEvent, "UpdateEvent")) return false;
    // Events left from an earlier start are removed before one is added below, so that two do not
    // run side by side.
    busClock->RemoveEvents(this, "UpdateEvent");
    if (speaker) {
        if (!busClock->RegisterEventKind1("SoundEvent", &OnSoundEvent, this) ||
            !busClock->AddSoundStream(kSpeakerRate, 8, &OnSoundEvent, this, "SoundEvent", 0)) {
            const CSoundOutput* output = busClock->GetSoundOutput();
            const char* why = output ? output->GetOpenError() : "";
            ReportError("[ERROR] Device \"%s\": the sound stream cannot be opened%s%s", GetName().c_str(),
                        *why ? ": " : "", why);
            return false;
        }
        // The speaker's counter is looked at once per sound sample, since each event also records
        // its wave state.
        busClock->AddEvent(kSpeakerRate, &OnUpdateEvent, this, "UpdateEvent", 0, false);
    } else {
        busClock->AddEvent(kUpdateRate, &OnUpdateEvent, this, "UpdateEvent", 0, false);
    }
    return true;
}

void CPitChannel::Stop() {
    ReleaseSound();
    if (busClock) busClock->RemoveEvents(this, "UpdateEvent");
    CDevice::Stop();
}

bool CPitChannel::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    // The archive holds 32 bits of the time base, and LoadState widens them again.
    const u32 observedLow = static_cast<u32>(s_.observedTimeBase);
    // The speaker flag goes ahead of the tables because the reader needs it to know which middle
    // table follows.
    if (!CDevice::SaveState(archive) || !archive->WriteU8(version, common::CNarrowString("VER")) ||
        !archive->WriteBool(s_.speaker, common::CNarrowString("SNDG")))
        return false;
    const bool middle = s_.speaker ? fields::Save(archive, kSpeakerFields, &s_, nullptr)
                                   : fields::Save(archive, kPlainFields, &s_, nullptr);
    return middle && fields::Save(archive, kTailFields, &s_, nullptr) &&
           archive->WriteU32(observedLow, common::CNarrowString("BFRO")) &&
           fields::Save(archive, kLastFields, &s_, nullptr);
}

// Returns the tag of the first unusable value, or null when the registers can be taken.
const char* CPitChannel::CheckLoaded(const Registers& r) {
    const struct {
        const char* tag;
        double value;
    } doubles[] = {{"CEH", r.curHigh},     {"CEL", r.curLow},      {"CEHX", r.laterHigh},
                   {"CELX", r.laterLow},   {"STTM", r.startTime},  {"CETM", r.period}};
    // NaN or infinity in a time or fraction would spread through every later calculation of count
    // and level.
    for (const auto& d : doubles)
        if (!std::isfinite(d.value)) return d.tag;
    if (r.period < 0.0) return "CETM";
    // WriteData knows the states 0 to 4 only.
    if (r.writeState > 4) return "DWRS";
    return nullptr;
}

bool CPitChannel::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    auto refuse = [this](const char* field) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(), field);
        return false;
    };
    u8 version = 0xFF;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return refuse("VER");
    bool speaker = false;
    // The flag must match how this counter is set up, since it selects the fields and the sound
    // path.
    if (!archive->ReadBool(speaker, common::CNarrowString("SNDG")) || speaker != s_.speaker) return refuse("SNDG");
    // Values are read into a copy, so a refused archive leaves the counter's registers as they
    // were.
    Registers loaded = s_;
    const char* bad = speaker ? fields::LoadValues(archive, kSpeakerFields, &loaded)
                              : fields::LoadValues(archive, kPlainFields, &loaded);
    if (!bad) bad = fields::LoadValues(archive, kTailFields, &loaded);
    u32 observedLow = 0;
    if (!bad && !archive->ReadU32(observedLow, common::CNarrowString("BFRO"))) bad = "BFRO";
    if (!bad) bad = fields::LoadValues(archive, kLastFields, &loaded);
    if (!bad) bad = CheckLoaded(loaded);
    if (bad) return refuse(bad);
    loaded.observedTimeBase = observedLow;
    if (speaker) ReleaseSound();
    s_ = loaded;
    // The loaded debt counts as left from before, so a masked line at the next event does not
    // discard it.
    carried_ = s_.interruptsOwed;
    // The mode is not saved. A counter that was never programmed has control 0 and comes back as
    // mode 0, which without a count shows the same low output and count 0 as the idle mode.
    mode_ = ModeOfControl(s_.control);
    return true;
}

// ---- the timer ----------------------------------------------------------------

CPit8254::CPit8254() {
    SetName("PITC");
    for (int i = 0; i < 3; ++i) {
        channels_[i] = new CPitChannel(this, i);
        common::CNarrowString name;
        name.Format("PIT Channel %d", i);
        AddChild(channels_[i], name.c_str(), GetCaption().c_str());
        channels_[i]->s_.gate = true;
        channels_[i]->s_.outputEnable = true;
    }
}

CPit8254::~CPit8254() = default;

// The length of a count already running is not recomputed; the new rate sets it at the next load.
void CPit8254::SetInputClock(u32 hz) {
    for (CPitChannel* channel : channels_) channel->SetInputClock(hz);
}

bool CPit8254::SetModePort(int port) {
    if (!resources || !resources->Remove("MODE")) return false;
    if (port < 0) return true;
    return resources->AddIoWindow("MODE", false, true, static_cast<u64>(port), 1, &ControlRead, &ControlWrite);
}

bool CPit8254::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (value && *value < 2000) *value = 2000;
    sharedReadValue = 0;
    return true;
}

void CPit8254::WriteControl(u8 value) {
    // Both top bits set is the read-back command, where bits 1 to 3 pick the counters: CEh latches
    // count and status of all three.
    if ((value & 0xC0) == 0xC0) {
        for (int i = 0; i < 3; ++i)
            if (value & (2 << i)) channels_[i]->ReadBack(value);
        return;
    }
    // The index can only be 0 to 2 here, because 3 was handled above. 36h goes to counter 0 and
    // B6h to counter 2.
    channels_[value >> 6]->WriteControlWord(value);
}

// Reading the control port gives 0 and touches no counter.
bool CPit8254::ControlRead(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

bool CPit8254::ControlWrite(void* context, u32, u32 size, const void* buffer) {
    if (size != 1) return false;
    static_cast<CPit8254*>(static_cast<CDevice*>(context))->WriteControl(*static_cast<const u8*>(buffer));
    return true;
}

}  // namespace emu
