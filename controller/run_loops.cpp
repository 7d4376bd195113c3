// The two run loops and the tick body they share with the headless runner.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller/emulation_controller.h"
#include "cpu/core/cpu_device.h"
#include "foundation/host_services.h"
#include "foundation/state_archive.h"
#include "framework/cpu_interface.h"
#include "framework/drive_manager.h"
#include "host/host_thread.h"

namespace emu {

namespace {

i64 Counter() { return static_cast<i64>(host::PacingCounter()); }

bool AnyDriveAccessed(CComputer* machine) {
    CDriveManager* drives = machine ? machine->GetDriveManager() : nullptr;
    if (!drives) return false;
    for (CDriveSlot* slot : drives->allSlots) {
        if (slot && (slot->readActivity || slot->writeActivity)) return true;
    }
    return false;
}

// The scaled count at the end of tick k.
u64 TickBoundary(const CEmulationController::CTickState& s, u64 k) {
    using W = unsigned __int128;
    return s.tickOrigin + static_cast<u64>(static_cast<W>(k) * s.timeBase / s.tickRate);
}

}  // namespace

// The maximum-speed loop runs each bus tick on a budget of cycles fixed at
// its start from what the host managed in the last tick's time, and the
// scaled count (the time-stamp counter, the 8254's time, the CPU's timed
// events: the PM timer, the local APIC's timer) runs linearly over that
// budget to the tick's end, where the bus clock's devices tick: every
// clock moves on by the same emulated time, none stands nor jumps. A tick
// done before its real time (a guest waiting in HLT spends its budget at
// once) waits for it.
void CEmulationController::StartPacedTime(CTickState& s, CCpuInterface* cpu) {
    auto* device = dynamic_cast<CCpuDevice*>(cpu);
    s.timeBase = cpu->GetTimeBaseFrequency();
    s.tickRate = static_cast<u64>(s.ticksPerFrame) * 50;
    s.tickStart = Counter();
    if (!device || s.timeBase == 0 || s.tickRate == 0) {
        s.tickRate = 0;
        return;
    }
    s.tickShare = static_cast<i64>(s.timeBase / s.tickRate);
    if (s.tickShare < 1) s.tickShare = 1;
    s.tickOrigin = device->GetScaledCycleCount();
    s.ticksRun = 0;
    s.idleAtTickStart = device->GetIdleCycles();
    const i64 left = static_cast<i64>(s.budget) + s.carry;
    s.nextBudget = left > 0 ? left : 1;
    device->PaceScaledSpan(TickBoundary(s, 1), static_cast<u64>(s.nextBudget));
}

void CEmulationController::BeginPacedTick(CTickState& s, CCpuInterface* cpu) {
    s.budget = s.tickTarget = static_cast<i32>(s.nextBudget);
    if (s.tickRate == 0) return;
    if (auto* device = dynamic_cast<CCpuDevice*>(cpu))
        device->PaceScaledSpan(TickBoundary(s, s.ticksRun + 1), static_cast<u64>(s.budget));
}

void CEmulationController::PaceTickEnd(CTickState& s, CCpuInterface* cpu, i64 tickCycles) {
    i64 now = Counter();
    const i64 busy = now - s.tickStart;
    s.nextTickDeadline += s.tickPeriod;
    if (now - s.nextTickDeadline > s.period) {
        // Time lost is dropped, never caught up.
        s.nextTickDeadline = now;
    } else {
        // Up to a millisecond ahead of real time goes on without a sleep.
        const i64 slack = static_cast<i64>(s.frequency / 1000) + 1;
        while (s.nextTickDeadline - now >= slack) {
            host::PacingSleep(1);
            now = Counter();
        }
    }
    s.tickStart = now;
    // The cycles the host ran, not those a wait in HLT skipped; the rate
    // over about the last 128 ticks, so that a tick the host's scheduler
    // cut short or stretched moves it little.
    u64 idle = 0;
    if (auto* device = dynamic_cast<CCpuDevice*>(cpu)) idle = device->GetIdleCycles();
    const i64 skipped = static_cast<i64>(idle - s.idleAtTickStart);
    s.idleAtTickStart = idle;
    if (tickCycles < 1) tickCycles = 1;
    const i64 ran = tickCycles > skipped ? tickCycles - skipped : 0;
    s.rateCycles += static_cast<double>(ran) - s.rateCycles / 128;
    s.rateTime += static_cast<double>(busy > 0 ? busy : 0) - s.rateTime / 128;
    i64 next = s.tickShare;
    if (s.rateTime > 0) {
        const double estimate = s.rateCycles * static_cast<double>(s.tickPeriod) / s.rateTime;
        if (estimate < static_cast<double>(next)) next = static_cast<i64>(estimate);
    }
    // Growth at most doubles a tick that ran its budget; a tick that took
    // over four times its time halves the next at once.
    if (ran >= tickCycles / 2 && next > 2 * tickCycles) next = 2 * tickCycles;
    if (busy > 4 * s.tickPeriod && ran >= tickCycles / 2 && next > tickCycles / 2) next = tickCycles / 2;
    if (next > s.tickShare) next = s.tickShare;
    if (next > 0x3FFFFFFF) next = 0x3FFFFFFF;
    // Never below a 1024th of the model's clock: on a host slower than
    // that the guest's time runs behind real time rather than leave it too
    // few cycles to take its interrupts.
    if (next < (s.tickShare >> 10)) next = s.tickShare >> 10;
    // Odd, as a slice runs budget | 1: the tick then runs its budget.
    if ((next & 1) == 0) next = next < s.tickShare ? next + 1 : next - 1;
    if (next < 1) next = 1;
    s.nextBudget = next;
}

i32 CEmulationController::SpeedFromLateness(i64 late, u64 frequency, bool maxSpeed) {
    if (frequency == 0) frequency = 1;
    const i64 x = late * 10000 / static_cast<i64>(frequency);
    const i64 d = x + 10000;
    const i64 p = d == 0 ? 0 : 10000000 / d;
    if (maxSpeed) return p > 991 ? 100 : static_cast<i32>(p / 10);
    return (p >= 992 && p <= 1018) ? 100 : static_cast<i32>(p / 10);
}

u64 CEmulationController::SmoothFrequency(u64 v, u64 s) {
    const u64 d = s > v ? s - v : v - s;
    u64 n;
    if (d <= 25000000) {
        n = (v + s) / 2;
    } else if (d <= 50000000) {
        n = (5 * v + 3 * s) / 8;
    } else if (d <= 100000000) {
        n = (3 * v + s) / 4;
    } else {
        n = (7 * v + s) / 8;
    }
    return n ? n : 1;
}

void CEmulationController::SplitBudget(CCpuInterface* cpu, i32* budget, i32* carry) {
    if (*budget > cpu->EventHorizon) {
        *carry = static_cast<i32>(static_cast<i64>(*budget) - cpu->EventHorizon);
        *budget = cpu->EventHorizon;
    } else {
        *carry = 0;
    }
    if (*budget > 0) cpu->EventHorizon -= *budget;
}

void CEmulationController::MeasureSleepCost(CTickState& s) {
    s.minSleepCost = static_cast<i64>(s.frequency / 1000);
    if (s.minSleepCost < 1) s.minSleepCost = 1;
    const i64 before = Counter();
    host::PacingSleep(1);
    const i64 after = Counter();
    s.sleepCost = after - before > s.minSleepCost ? after - before : s.minSleepCost;
    s.lastSleepAverage = s.sleepCost;
}

// ---- set-up

bool CEmulationController::InitNormalTick(CTickState& s, CCpuInterface*, u64 cyclesPerSecond) {
    s.ticksPerFrame = m_machine->SetSyncFrequency(m_syncRate, nullptr, true);
    if (s.ticksPerFrame <= 0) return false;
    s.cyclesPerSecond = cyclesPerSecond;
    s.cyclesPerFrame = static_cast<double>(cyclesPerSecond) / 50.0;
    s.budget = static_cast<i32>(std::floor(s.cyclesPerFrame / s.ticksPerFrame + 0.5));
    s.frameRemainder = s.cyclesPerFrame - s.budget;
    return true;
}

bool CEmulationController::SetUpRun(CTickState& s, CCpuInterface* cpu, bool maxSpeed) {
    s = CTickState{};
    s.maxSpeed = maxSpeed;
    s.frequency = Frequency();
    s.period = static_cast<i64>(s.frequency / 50);
    if (s.period < 1) s.period = 1;
    if (!maxSpeed) {
        if (!InitNormalTick(s, cpu, cpu->GetFrequency())) return false;
        s.syncCopy = m_syncActive.load() != 0;
        MeasureSleepCost(s);
        const i64 t = Counter();
        s.lastStatsPoint = t;
        s.heldSince = t;
        s.statsDue = t + static_cast<i64>(s.frequency);
        s.frameDeadline = t + s.period;
    } else {
        s.ticksPerFrame = m_machine->SetSyncFrequency(m_syncRate, nullptr, false);
        if (s.ticksPerFrame <= 0) return false;
        const i64 rate = static_cast<i64>(s.ticksPerFrame) * 50;
        s.budget = s.tickTarget = static_cast<i32>(static_cast<i64>(cpu->GetFrequency()) / rate);
        const i64 now = Counter();
        s.heldSince = now;
        s.statsDue = now + static_cast<i64>(s.frequency);
        s.frameDeadline = now + s.period;
        s.tickPeriod = static_cast<i64>(std::floor(static_cast<double>(s.frequency) / rate + 0.5));
        s.nextTickDeadline = now + s.tickPeriod;
        s.cyclesAtLastFrameEnd = cpu->GetCycleCount();
        s.lastFrameEnd = now;
        const i64 share = static_cast<i64>(cpu->GetTimeBaseFrequency() / static_cast<u64>(rate));
        if (s.budget > share) s.budget = s.tickTarget = static_cast<i32>(share > 1 ? share : 1);
        if (s.budget < 1) s.budget = 1;
        s.budget |= 1;
        s.tickTarget = s.budget;
        StartPacedTime(s, cpu);
    }
    m_budgetPtr = &s.budget;
    m_runState = &s;
    m_stepCount = 0;
    m_cancelStep = 1;
    m_showInstruction = 0;
    m_budgetSaved = 0;
    m_savedBudget = 0;
    m_stateChanged = 1;
    m_breakArmed = 0;
    m_wake = 1;
    m_inRunLoop = 1;
    NotifyUi();
    if (maxSpeed) {
        m_machine->TickBusClock();
        cpu->PrepareEvents();
    } else {
        cpu->PrepareEvents();
        m_machine->TickBusClock();
    }
    s.carry = 0;
    SplitBudget(cpu, &s.budget, &s.carry);
    m_machine->SetHostBreakHandler(&CEmulationController::BreakRequestCallback, this);
    m_input.ClearHalves();
    m_runLoopKind = maxSpeed ? kMaxSpeedLoop : kNormalLoop;
    s.frames = 0;
    m_exitCode = 0;
    s.tickCountdown = s.ticksPerFrame;
    s.resync = false;
    return true;
}

// ---- the loops

void CEmulationController::RunLoop() { RunLoopKind(false); }
void CEmulationController::RunLoopMaxSpeed() { RunLoopKind(true); }

void CEmulationController::RunLoopKind(bool maxSpeed) {
    CTickState s;
    m_runLock.Enter();
    if (!StartMachine(maxSpeed)) {
        m_runLock.Leave();
        return;
    }
    CCpuInterface* cpu = m_machine->GetMainCpu();
    if (!cpu || !SetUpRun(s, cpu, maxSpeed)) {
        StopMachine();
        m_runLock.Leave();
        return;
    }
    m_runLock.Leave();

    for (;;) {
        if (m_wake.load()) {
            const SliceStep step = FlagCheck(s, cpu);
            if (step == SliceStep::kEnd) break;
            if (step == SliceStep::kBoundary) continue;
        } else if (s.budget > 0) {
            s.budget -= cpu->Run(maxSpeed ? (s.budget | 1) : s.budget);
        }
        if (s.budget > 0) continue;
        bool frameEnd = false;
        if (!SpentBudget(s, cpu, &frameEnd) || !frameEnd) continue;
        if (maxSpeed) {
            FrameEndMaxSpeed(s, cpu);
        } else {
            FrameEndNormal(s, cpu, true);
        }
    }

    m_text.Clear();
    m_budgetPtr = nullptr;
    m_runState = nullptr;
    StopMachine();
    const i32 code = m_exitCode.exchange(0);
    if (code < 0 && m_restartOnReset.load()) m_restartRequest = 1;
    NotifyUi();
}

bool CEmulationController::SpentBudget(CTickState& s, CCpuInterface* cpu, bool* frameEnd) {
    *frameEnd = false;
    // What the slice left of its budget goes back to the countdown, which
    // stays a count of cycles to the next event.
    const i64 horizon = static_cast<i64>(cpu->EventHorizon) + s.budget;
    cpu->EventHorizon = horizon > CCpuInterface::kNoEventPending ? CCpuInterface::kNoEventPending
                        : horizon < -CCpuInterface::kNoEventPending ? -CCpuInterface::kNoEventPending
                                                                    : static_cast<i32>(horizon);
    s.budget += s.carry;
    s.carry = 0;
    if (cpu->EventHorizon <= 0) {
        cpu->RunDueEvents();
        if (m_budgetSaved.load()) {
            i32 saved = m_savedBudget.load();
            if (saved > 0) {
                SplitBudget(cpu, &saved, &s.carry);
                m_savedBudget = saved;
            } else {
                s.carry = 0;
            }
            return false;
        }
    }
    if (s.budget > 0) {
        SplitBudget(cpu, &s.budget, &s.carry);
        return false;
    }
    if (s.maxSpeed) return TickEndMaxSpeed(s, cpu, frameEnd);
    *frameEnd = TickEndNormal(s, cpu);
    return true;
}

bool CEmulationController::TickEndNormal(CTickState& s, CCpuInterface* cpu) {
    const i32 n = s.ticksPerFrame;
    s.frameRemainder += s.budget;
    --s.tickCountdown;
    s.budget = 0;
    if (s.tickCountdown == n / 2) DrainInputQueue(&s.keySeen);
    i32 share;
    if (s.tickCountdown > 0) {
        share = s.frameRemainder > 0 ? static_cast<i32>(std::floor(s.frameRemainder / s.tickCountdown + 0.5)) : 0;
    } else {
        s.budget = static_cast<i32>(std::trunc(s.frameRemainder));
        s.frameRemainder = s.cyclesPerFrame;
        share = static_cast<i32>(std::floor(s.cyclesPerFrame / n + 0.5));
    }
    s.budget += share;
    if (s.budget <= 0) {
        s.frameRemainder -= 1 - s.budget;
        s.budget = 1;
    }
    s.frameRemainder -= share;
    SplitBudget(cpu, &s.budget, &s.carry);
    const bool sync = m_syncActive.load() != 0;
    if (sync != s.syncCopy) {
        const i64 now = Counter();
        s.frameDeadline = now + s.period;
        s.statsDue = s.lastStatsPoint + static_cast<i64>(s.frequency);
        s.syncCopy = sync;
    }
    m_machine->TickBusClock();
    return s.tickCountdown <= 0;
}

void CEmulationController::FrameEndNormal(CTickState& s, CCpuInterface* cpu, bool pace) {
    DrainInputQueue(&s.keySeen);
    ++s.frames;
    ++s.frameCount;
    if (!m_syncActive.load() && m_syncEnabled.load()) {
        if (s.keySeen || (m_fastInit && AnyDriveAccessed(m_machine))) m_syncActive = 1;
    }
    s.tickCountdown = s.ticksPerFrame;
    if (!pace) {
        if (s.frames >= 50) s.frames = 0;
        return;
    }
    if (s_liveCount.load() > 1) host::PacingSleep(0);
    if (m_singleCpuHost) host::PacingSleep(1);
    if (m_waitUiIdle) m_waitUiIdle(1);
    i64 now = Counter();
    if (s.syncCopy) {
        while (s.frameDeadline - now >= 2 * s.sleepCost) {
            host::PacingSleep(1);
            const i64 t = Counter();
            i64 cost = ((t - now) + s.lastSleepAverage) / 2;
            if (cost < s.minSleepCost) cost = s.minSleepCost;
            s.sleepCost = s.lastSleepAverage = cost;
            now = t;
        }
        s.sleepCost -= s.sleepCost / 16;
        if (s.sleepCost < s.minSleepCost) s.sleepCost = s.minSleepCost;
        // Time lost is dropped, never caught up.
        if (s.frameDeadline > now) {
            s.frameDeadline += s.period;
        } else {
            s.frameDeadline = now + s.period;
        }
    } else {
        s.frameDeadline = now + s.period;
    }
    if (s.frames >= 50) StatisticsStep(s, cpu, now);
}

bool CEmulationController::TickEndMaxSpeed(CTickState& s, CCpuInterface* cpu, bool* frameEnd) {
    const i32 n = s.ticksPerFrame;
    --s.tickCountdown;
    if (s.tickCountdown == n / 2) DrainInputQueue(&s.keySeen);
    PaceTickEnd(s, cpu, static_cast<i64>(s.tickTarget) - s.budget);
    ++s.ticksRun;
    m_machine->TickBusClock();
    *frameEnd = s.tickCountdown <= 0;
    // The frame's end comes first: its measurements set the CPU's rate.
    if (!*frameEnd) {
        BeginPacedTick(s, cpu);
        SplitBudget(cpu, &s.budget, &s.carry);
    }
    return true;
}

void CEmulationController::FrameEndMaxSpeed(CTickState& s, CCpuInterface* cpu) {
    DrainInputQueue(&s.keySeen);
    ++s.frames;
    ++s.frameCount;
    if (m_singleCpuHost) {
        host::PacingSleep(1);
    } else {
        if (m_waitUiIdle) m_waitUiIdle(1);
        const i32 late = m_lateFrames.load();
        if (late || m_lateFramesLast.load()) host::PacingSleep(late > 10 ? 2 : late > 1 ? 1 : 0);
    }
    const i64 now = Counter();
    const i64 lateness = now - s.frameDeadline;
    if (now >= s.frameDeadline && lateness > s.period + s.period / 2 && !m_singleCpuHost) m_lateFrames.fetch_add(1);
    s.frameDeadline = now + s.period;

    // The host's cycles a second, for the statistics.
    const u64 cycles = cpu->GetCycleCount();
    const u64 v = cpu->GetScaledFrequency();
    u64 next = v;
    if (!s.resync) {
        // The whole counter difference: a nanosecond counter's low 32 bits
        // wrap after 2.1 s.
        const i64 dt = now - s.lastFrameEnd;
        if (dt > 0) {
            const double measured = std::floor(static_cast<double>(s.frequency) / static_cast<double>(dt) *
                                                   static_cast<double>(cycles - s.cyclesAtLastFrameEnd) +
                                               0.5);
            const u64 sample = measured >= 1.8e19 ? ~0ull : static_cast<u64>(measured);
            next = SmoothFrequency(v, sample);
        } else if (dt == 0) {
            next = SmoothFrequency(v, 1);
        }
    }
    if (next == 0) next = 1;
    cpu->SetScaledFrequency(next);
    s.lastFrameEnd = now;
    if (s.frames > 49) StatisticsStep(s, cpu, now);
    s.cyclesAtLastFrameEnd = cycles;
    s.resync = false;
    s.tickCountdown = s.ticksPerFrame;
    // The frame's work is host time of no tick.
    s.tickStart = Counter();
    BeginPacedTick(s, cpu);
    SplitBudget(cpu, &s.budget, &s.carry);
}

void CEmulationController::StatisticsStep(CTickState& s, CCpuInterface* cpu, i64 now) {
    if (s_liveCount.load() > 1) host::PacingSleep(0);
    m_framesPresentedLast = m_framesPresented.exchange(0);
    m_lateFramesLast = m_lateFrames.exchange(0);
    if (s.maxSpeed && cpu->EventHorizon < s.budget) {
        s.carry += s.budget - cpu->EventHorizon;
        s.budget = cpu->EventHorizon;
    }
    const i32 speed = SpeedFromLateness(now - s.statsDue, s.frequency, s.maxSpeed);
    if (speed != 0) m_speedPercent = speed;
    if (cpu->CanRun()) {
        u32 a = 0, b = 0;
        cpu->TakeCounters(&a, &b);
        i32 load;
        if (a == 0) {
            load = 0;
        } else if (b == 0) {
            load = 100;
        } else {
            const u32 sum = a + b;
            load = sum == 0 ? 0 : static_cast<i32>(static_cast<u32>(a * 100u) / sum);
        }
        m_cpuLoadPercent = load;
    }
    s.statsDue = now + static_cast<i64>(s.frequency);
    s.frames = 0;
    if (!s.maxSpeed) s.lastStatsPoint = now;
}

// ---- flag check, idle step, stepping

void CEmulationController::SetDeadlines(CTickState& s, i64 t) {
    s.frameDeadline = t;
    if (s.maxSpeed) {
        s.nextTickDeadline = t;
        s.tickStart = t;
        s.resync = true;
    }
}

CEmulationController::SliceStep CEmulationController::FlagCheck(CTickState& s, CCpuInterface* cpu) {
    m_wake = 0;
    // A stop ends the run even when a restart began one after it was asked.
    if (m_idleRequest.load() || m_stopRequest.load()) return SliceStep::kEnd;
    if (m_showInstruction.load()) {
        m_showInstruction = 0;
        common::CNarrowString line;
        if (FormatCurrentInstruction(line)) m_console.Print(line, true);
    }
    if (m_holdCount.load() > 0 || m_paused.load()) return IdleStep(s, cpu);
    if (m_budgetSaved.load()) {
        s.budget = m_savedBudget.load();
        m_budgetSaved = 0;
    }
    if (m_holdAck.load()) {
        const i64 t = Counter();
        // The statistics period goes on from the release: its frames are
        // measured without the time held.
        const i64 held = t > s.heldSince ? t - s.heldSince : 0;
        s.statsDue += held;
        s.lastStatsPoint += held;
        s.heldSince = t;
        m_holdAck = 0;
        NotifyUi();
        if (m_holdCount.load() > 0 || m_paused.load()) {
            m_holdAck = 1;
            m_wake = 1;
            NotifyUi();
            common::SleepMs(1);
            SetDeadlines(s, t);
            return SliceStep::kBoundary;
        }
        SetDeadlines(s, t);
    }
    // Not while held: a save straight after a load writes what was loaded.
    if (s.repace) {
        s.repace = false;
        StartPacedTime(s, cpu);
    }
    if (m_cancelStep.load()) {
        m_stepCount = 0;
        m_cancelStep = 0;
        NotifyUi();
    }
    const i32 steps = m_stepCount.load();
    if (steps > 0) {
        SingleStep(s, cpu);
        return SliceStep::kAfterRun;
    }
    if (steps < 0) {
        const u64 pc = cpu->GetLinearPc();
        const i32 mode = m_stepOverMode.load();
        const u64 address = m_stepOverAddress.load();
        if ((mode == 0 && pc == address) || (mode == 1 && pc != address)) {
            SingleStep(s, cpu);
            return SliceStep::kAfterRun;
        }
        m_stepCount = 0;
        BreakDisplay();
        return SliceStep::kBoundary;
    }
    if (m_breakArmed.load()) {
        if (cpu->GetLinearPc() == m_breakAddress.load()) {
            s.budget -= cpu->Run(0);
            m_wake = 1;
            return SliceStep::kAfterRun;
        }
        m_breakArmed = 0;
    }
    if (s.budget > 0) s.budget -= cpu->Run(s.maxSpeed ? (s.budget | 1) : s.budget);
    return SliceStep::kAfterRun;
}

CEmulationController::SliceStep CEmulationController::IdleStep(CTickState& s, CCpuInterface* cpu) {
    if (m_exitCode.load() != 0) {
        m_idleRequest = 1;
        return SliceStep::kEnd;
    }
    const bool first = !m_holdAck.load();
    if (first) s.heldSince = Counter();
    m_holdAck = 1;
    // The console's register box is drawn only once the pause stands.
    if (first && m_paused.load() && m_consoleView.load()) m_console.SignalChange();
    m_wake = 1;
    NotifyUi();
    if (m_saveRequest.load()) {
        if (!ServeSaveRequest(s)) return SliceStep::kBoundary;
    } else if (m_loadRequest.load()) {
        if (!ServeLoadRequest(s, cpu)) return SliceStep::kBoundary;
    }
    if (m_paused.load()) m_thread.ThreadPausePoint(true);
    common::SleepMs(1);
    return SliceStep::kBoundary;
}

void CEmulationController::SingleStep(CTickState& s, CCpuInterface* cpu) {
    s.budget -= cpu->Run(0);
    if (m_breakArmed.load()) {
        if (cpu->GetLinearPc() == m_breakAddress.load()) {
            m_wake = 1;
        } else {
            m_breakArmed = 0;
        }
    }
    i32 steps = m_stepCount.load();
    if (steps > 0) {
        --steps;
        m_stepCount = steps;
        if (steps == 0) {
            BreakDisplay();
            return;
        }
    }
    if (steps != 0) m_wake = 1;
}

void CEmulationController::BreakDisplay() {
    if (!m_paused.load()) {
        m_paused = 1;
        m_wake = 1;
        m_stateChanged = 1;
        if (m_machine) m_machine->SetBusClockPaused(true);
    }
    // The console view is switched without the state lock, which only UI
    // operations take: the UI may be waiting for this thread under it.
    if (!m_consoleView.load()) {
        m_consoleView = 1;
        m_stateChanged = 1;
    }
    m_text.Clear();
    if (!FormatCurrentInstruction(m_text)) m_text.Assign("Disassembling error");
    m_console.Print(m_text, true);
    NotifyUi();
}

// ---- the tick body for the headless runner

// Unpaced, the clock that sets how much device time a guest instruction
// carries. At the model's core clock a guest would run as many instructions
// per emulated second as the modelled processor, but every busy wait (a
// firmware's or kernel's delay loop on the TSC, a poll of a port, a serial
// console at its baud rate) then takes a hundred times the instructions it
// takes at the nominal 25 MHz, and the translator runs such a guest at a
// few hundred million instructions per host second. 250 MHz (the model's
// clock where that is lower) keeps both near a host second: each
// instruction carries ten times the model's device work instead of a
// hundred, and a busy second of the guest costs about a host second.
// SetUnpacedClock chooses another rate.
u64 CEmulationController::RunClock(CCpuInterface* cpu) const {
    auto* device = dynamic_cast<CCpuDevice*>(cpu);
    const u64 core = m_modelClock && device ? device->GetCoreClock() : 0;
    if (core == 0 || (core >> 62) != 0) return cpu->GetFrequency();
    if (m_unpacedClock == kModelUnpacedClock) return core;
    if (m_unpacedClock != 0) return m_unpacedClock;
    return std::min<u64>(core, kDefaultUnpacedClock);
}

bool CEmulationController::BeginRun(CTickState* state) {
    CCpuInterface* cpu = m_machine ? m_machine->GetMainCpu() : nullptr;
    if (!cpu || !state) return false;
    *state = CTickState{};
    state->frequency = Frequency();
    state->period = static_cast<i64>(state->frequency / 50);
    const u64 clock = RunClock(cpu);
    // A cycle of the run is clock / time base counts of the time base.
    if (m_modelClock) cpu->SetScaledFrequency(clock);
    if (!InitNormalTick(*state, cpu, clock)) return false;
    state->tickCountdown = state->ticksPerFrame;
    m_input.ClearHalves();
    m_runLoopKind = kNormalLoop;
    m_runState = state;
    cpu->PrepareEvents();
    m_machine->TickBusClock();
    state->carry = 0;
    SplitBudget(cpu, &state->budget, &state->carry);
    m_resetRequest = 0;
    m_machine->SetHostBreakHandler(&CEmulationController::TickBodyBreakCallback, this);
    return true;
}

void CEmulationController::KeepRunClock(const CTickState& state) {
    CCpuInterface* cpu = m_machine ? m_machine->GetMainCpu() : nullptr;
    if (!cpu || !m_modelClock || state.cyclesPerSecond == 0) return;
    if (cpu->GetScaledFrequency() != state.cyclesPerSecond) cpu->SetScaledFrequency(state.cyclesPerSecond);
}

int CEmulationController::TickBodyBreakCallback(void* context, bool*, bool* refused, int reason) {
    auto* self = static_cast<CEmulationController*>(context);
    if (reason >= 0 || !self) {
        if (refused) *refused = true;
        return 0;
    }
    if (CCpuInterface* cpu = self->m_machine->GetMainCpu()) cpu->StopAtCurrentInstruction();
    self->m_resetRequest = 1;
    return 1;
}

bool CEmulationController::RunTick(CTickState* state) {
    CCpuInterface* cpu = m_machine->GetMainCpu();
    for (;;) {
        // The CPU stands where the reset request stopped it.
        if (m_resetRequest.load()) return false;
        if (state->budget > 0) {
            state->budget -= cpu->Run(state->budget);
            if (state->budget > 0) continue;
        }
        bool frameEnd = false;
        // Without a run loop no break request saves a budget, so every
        // spent budget ends in a tick end or a further slice.
        if (!SpentBudget(*state, cpu, &frameEnd)) continue;
        if (frameEnd) FrameEndNormal(*state, cpu, false);
        return frameEnd;
    }
}

}  // namespace emu
