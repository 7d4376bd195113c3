// The emulation thread and the UI commands that hand control to it: start,
// park, run, stop, shutdown, and every wait's time-out against a CPU that
// never returns from Run.
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/memory_stream.h"
#include "tests/controller/controller_fixture.h"

namespace {

using ctltest::Eventually;
using ctltest::Fixture;

TEST(EmulationThread, StartRunStopShutdown) {
    Fixture f;
    // No thread yet: a start is answered true and changes nothing.
    EXPECT_TRUE(f.controller->StartEmulation(false, false));
    EXPECT_FALSE(f.controller->IsMachineRunning());
    EXPECT_FALSE(f.controller->IsActive());

    ASSERT_TRUE(f.StartThread());
    EXPECT_TRUE(f.controller->IsActive());
    // Again while the body runs: true, still one thread.
    EXPECT_TRUE(f.controller->ThreadMain());
    EXPECT_FALSE(f.controller->IsMachineRunning());

    ASSERT_TRUE(f.controller->StartEmulation(false, false));
    EXPECT_TRUE(f.controller->IsMachineRunning());
    EXPECT_TRUE(f.controller->IsInRunLoop());
    // A plain start is no load.
    EXPECT_EQ(f.machine->loadingAtStart.load(), 0);
    EXPECT_EQ(f.controller->GetRunLoopKind(), emu::CEmulationController::kNormalLoop);
    EXPECT_FALSE(f.controller->IsConsoleView());
    // A run in progress: true at once.
    EXPECT_TRUE(f.controller->StartEmulation(false, true));
    EXPECT_FALSE(f.controller->IsConsoleView());
    EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() > 100; }));

    EXPECT_TRUE(f.controller->StopEmulation());
    EXPECT_FALSE(f.controller->IsMachineRunning());
    EXPECT_TRUE(f.controller->IsConsoleView());
    EXPECT_EQ(f.controller->GetRunLoopKind(), emu::CEmulationController::kNoRunLoop);

    // A second run on the same thread, in the maximum-speed loop this time.
    f.cpu()->maxSpeed = true;
    ASSERT_TRUE(f.controller->StartEmulation(false, false));
    EXPECT_EQ(f.controller->GetRunLoopKind(), emu::CEmulationController::kMaxSpeedLoop);
    EXPECT_TRUE(f.controller->StopEmulation());

    // The body saves the settings and deletes the devices on its way out.
    const int destroys = f.machine->destroys;
    EXPECT_TRUE(f.controller->Shutdown());
    EXPECT_FALSE(f.controller->IsActive());
    EXPECT_EQ(f.machine->destroys, destroys + 1);
    EXPECT_TRUE(std::filesystem::exists(f.folders.DataFolder() / "settings" / "stub.ini"));
    // A thread that ended: at once.
    EXPECT_TRUE(f.controller->Shutdown());
}

// The machine holds the controller's step counter; a replacing machine
// takes it over.
TEST(EmulationThread, TheMachineHoldsTheStepCounter) {
    Fixture f;
    ASSERT_EQ(f.machine->stepCounter, &f.controller->m_stepCount);
    f.machine->stepCounter->store(3);
    EXPECT_EQ(f.controller->m_stepCount.load(), 3);
    auto* next = new ctltest::CStubMachine;
    ASSERT_TRUE(f.controller->SetMachine(next));
    f.machine = next;
    EXPECT_EQ(next->stepCounter, &f.controller->m_stepCount);
}

TEST(EmulationThread, AMachineThatDoesNotStart) {
    Fixture f;
    f.machine->failStart = true;
    ASSERT_TRUE(f.StartThread());
    EXPECT_TRUE(f.controller->IsConsoleView());
    EXPECT_FALSE(f.controller->StartEmulation(false, false));
    EXPECT_FALSE(f.controller->IsMachineRunning());
    EXPECT_TRUE(f.controller->IsConsoleView());
    // The thread idles again and takes the next start.
    f.machine->failStart = false;
    EXPECT_TRUE(f.controller->StartEmulation(false, false));
    EXPECT_TRUE(f.controller->IsMachineRunning());
}

TEST(EmulationThread, ARestartRequestStartsTheNextRunAtOnce) {
    Fixture f;
    ASSERT_TRUE(f.Run());
    const int builds = f.machine->builds;
    // The machine's reset request from inside Run: reason -1.
    std::atomic<int> answer{-2};
    f.cpu()->onRun = [&](i32) {
        if (answer.load() != -2) return;
        bool step = false, refused = false;
        answer = emu::CEmulationController::BreakRequestCallback(f.controller.get(), &step, &refused, -1);
    };
    EXPECT_TRUE(Eventually([&] { return answer.load() == 1; }));
    f.cpu()->onRun = nullptr;
    // The run ends and a new one starts without a new StartEmulation (the
    // loop's flag may come up before the machine's).
    EXPECT_TRUE(Eventually([&] {
        return f.controller->IsInRunLoop() && !f.controller->IsPaused() && f.controller->IsMachineRunning();
    }));
    EXPECT_EQ(f.machine->builds, builds);
}

// A shutdown that comes while a restart is starting the next run: the run's
// start clears the idle request the shutdown made, so the stop itself must
// end that run, and the shutdown succeeds.
TEST(EmulationThread, AShutdownDuringARestartEndsTheNewRun) {
    Fixture f;
    f.controller->SetWaitLimits(1500, 3000);
    ASSERT_TRUE(f.Run());
    // Another thread keeps the run lock, so the next run waits at its start.
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        f.controller->m_runLock.Enter();
        locked = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.controller->m_runLock.Leave();
    });
    ASSERT_TRUE(Eventually([&] { return locked.load(); }));
    std::atomic<int> answer{-2};
    f.cpu()->onRun = [&](i32) {
        if (answer.load() != -2) return;
        bool step = false, refused = false;
        answer = emu::CEmulationController::BreakRequestCallback(f.controller.get(), &step, &refused, -1);
    };
    EXPECT_TRUE(Eventually([&] { return answer.load() == 1; }));
    f.cpu()->onRun = nullptr;
    // The old run has ended; the restart waits for the lock.
    EXPECT_TRUE(Eventually([&] { return !f.controller->IsMachineRunning(); }));
    std::atomic<int> result{-1};
    std::thread shutdown([&] { result = f.controller->Shutdown() ? 1 : 0; });
    // The shutdown has asked for the stop (its hold may still be waiting)
    // when the next run gets the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
    holder.join();
    shutdown.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(EmulationThread, BreakRequestOutsideARunChangesNothing) {
    Fixture f;
    ASSERT_TRUE(f.StartThread());
    bool step = false, refused = false;
    EXPECT_EQ(emu::CEmulationController::BreakRequestCallback(f.controller.get(), &step, &refused, -1), 0);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(f.controller->IsPaused());
}

// Every UI wait against a CPU stuck inside Run: each gives up at its limit
// with one error line, withdraws its request, and works again once the CPU
// returns.
TEST(EmulationThread, WaitsOnACpuThatNeverReturnsTimeOut) {
    Fixture f;
    f.controller->SetWaitLimits(150, 300);
    ASSERT_TRUE(f.Run());
    f.cpu()->CloseGate();
    ASSERT_TRUE(f.cpu()->WaitBlocked());

    struct Case {
        const char* name;
        std::function<bool()> call;
        int limitMs;
    };
    common::CMemoryStream memory;
    memory.Create(0, 4096);
    common::CPathString folder;
    const Case cases[] = {
        {"hold", [&] {
             common::CScopedLock lock(f.controller->m_stateLock);
             return f.controller->Hold(true);
         },
         150},
        {"pause", [&] { return f.controller->PauseEmulation(false); }, 150},
        {"step cancel", [&] { return f.controller->CancelStep(); }, 150},
        {"stop", [&] { return f.controller->StopEmulation(); }, 150},
        {"hold", [&] { return f.controller->SaveStateToStream(memory, false, true); }, 150},
        {"hold", [&] { return f.controller->SaveStateToFile(folder, false); }, 150},
        {"hold", [&] { return f.controller->LoadStateFromStream(memory, false); }, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = f.Lines("[ERROR] The emulation thread did not answer in time");
        const int named = f.Lines(std::string("(") + c.name + ")");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.call());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, c.limitMs - 5);
        EXPECT_LT(took, c.limitMs + 2000);
        EXPECT_EQ(f.Lines("[ERROR] The emulation thread did not answer in time"), before + 1);
        EXPECT_EQ(f.Lines(std::string("(") + c.name + ")"), named + 1);
        // Withdrawn: nothing of the request stays.
        EXPECT_FALSE(f.controller->IsPaused());
        EXPECT_TRUE(f.controller->IsMachineRunning());
    }
    f.cpu()->OpenGate();
    // The next calls work.
    {
        common::CScopedLock lock(f.controller->m_stateLock);
        EXPECT_TRUE(f.controller->Hold(true));
        EXPECT_TRUE(f.controller->Hold(false));
    }
    EXPECT_TRUE(f.controller->PauseEmulation(false));
    EXPECT_TRUE(f.controller->IsPaused());
    f.controller->ResumeEmulation();
    EXPECT_FALSE(f.controller->IsPaused());
    EXPECT_TRUE(f.controller->SaveStateToStream(memory, false, false));
    EXPECT_GT(memory.GetSize(), 0);
    EXPECT_TRUE(f.controller->StopEmulation());
}

// A memory stream that runs a hook at its first read or write on the
// calling thread, between the hold and the hand-over of a state operation.
class CHookStream : public common::CMemoryStream {
public:
    i64 Read(void* buffer, i64 length) override {
        Fire();
        return common::CMemoryStream::Read(buffer, length);
    }
    i64 Write(const void* buffer, i64 length) override {
        Fire();
        return common::CMemoryStream::Write(buffer, length);
    }
    std::function<void()> hook;

private:
    void Fire() {
        if (!hook) return;
        std::function<void()> once;
        once.swap(hook);
        once();
    }
};

// The held loop parks inside the state service before it takes the posted
// section: the save or load gives up at the state limit, not the short one,
// with one error line; the request is withdrawn and the next call works.
TEST(EmulationThread, AStateHandOverThatIsNeverTakenTimesOut) {
    struct Case {
        const char* name;
        bool load;
    };
    const Case cases[] = {{"save", false}, {"load", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.controller->SetWaitLimits(100, 600);
        ASSERT_TRUE(f.Run());
        ASSERT_TRUE(f.controller->PauseEmulation(false));
        CHookStream stream;
        stream.Create(0, 4096);
        if (c.load) {
            ASSERT_TRUE(f.controller->SaveStateToStream(stream, false, false));
        }
        // Parks the paused loop at its next idle check; the hold is already
        // acknowledged.
        stream.hook = [&] {
            f.controller->PauseEmulation(true);
            ASSERT_TRUE(Eventually([&] { return f.controller->IsWorkerParked(); }));
        };
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (c.load) {
            ok = f.controller->LoadStateFromStream(stream, false);
        } else {
            ok = f.controller->SaveStateToStream(stream, false, true);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(ok);
        EXPECT_GE(took, 600 - 5);
        EXPECT_LT(took, 600 + 2000);
        EXPECT_EQ(f.Lines("[ERROR] The emulation thread did not answer in time"), 1);
        EXPECT_EQ(f.Lines("[ERROR] The emulation thread did not answer in time (state)"), 1);
        // Withdrawn: neither request is left for the loop.
        EXPECT_FALSE(f.controller->HasStateRequest());
        // The next operation wakes the thread and is served.
        common::CMemoryStream next;
        next.Create(0, 4096);
        EXPECT_TRUE(f.controller->SaveStateToStream(next, false, false));
        EXPECT_GT(next.GetSize(), 0);
        EXPECT_TRUE(f.controller->LoadStateFromStream(next, false));
        EXPECT_EQ(f.Lines("[ERROR] The emulation thread did not answer in time"), 1);
        EXPECT_TRUE(f.controller->StopEmulation());
    }
}

// A memory stream that counts the calls made on threads other than its
// maker's.
class CThreadStream : public common::CMemoryStream {
public:
    i64 Read(void* buffer, i64 length) override {
        Note();
        return common::CMemoryStream::Read(buffer, length);
    }
    i64 Write(const void* buffer, i64 length) override {
        Note();
        return common::CMemoryStream::Write(buffer, length);
    }
    bool Seek(i64 position) override {
        Note();
        return common::CMemoryStream::Seek(position);
    }
    std::atomic<int> foreign{0};

private:
    void Note() {
        if (std::this_thread::get_id() != owner_) ++foreign;
    }
    std::thread::id owner_ = std::this_thread::get_id();
};

// The loop's own section goes through the controller: the emulation thread
// never touches the caller's stream, which a timed-out call leaves behind.
// The bytes are the same as through a plain stream.
TEST(EmulationThread, TheLoopNeverTouchesTheCallersStream) {
    Fixture f;
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.controller->PauseEmulation(false));
    CThreadStream stream;
    stream.Create(0, 4096);
    ASSERT_TRUE(f.controller->SaveStateToStream(stream, false, false));
    common::CMemoryStream plain;
    plain.Create(0, 4096);
    ASSERT_TRUE(f.controller->SaveStateToStream(plain, false, false));
    ASSERT_EQ(stream.GetSize(), plain.GetSize());
    EXPECT_EQ(std::memcmp(stream.GetBuffer(), plain.GetBuffer(), static_cast<size_t>(plain.GetSize())), 0);
    ASSERT_TRUE(f.controller->LoadStateFromStream(stream, false));
    EXPECT_EQ(stream.foreign.load(), 0);
    // The load read the whole state, past the section the loop took.
    EXPECT_EQ(f.Lines("State loaded from file memory"), 1);
    EXPECT_TRUE(f.controller->StopEmulation());
}

// A state operation inside a hold the caller took: served by the held loop.
TEST(EmulationThread, SaveInsideTheCallersHold) {
    Fixture f;
    ASSERT_TRUE(f.Run());
    common::CMemoryStream memory;
    memory.Create(0, 4096);
    common::CScopedLock lock(f.controller->m_stateLock);
    ASSERT_TRUE(f.controller->Hold(true));
    EXPECT_TRUE(f.controller->SaveStateToStream(memory, true, false));
    EXPECT_GT(memory.GetSize(), 0);
    f.controller->Hold(false);
}

TEST(EmulationThread, AStartThatHangsTimesOut) {
    Fixture f;
    f.controller->SetWaitLimits(150, 300);
    ASSERT_TRUE(f.StartThread());
    // The machine's Start does not return: the start gives up at its limit
    // with one error line; the run that comes up late ends at once.
    f.machine->holdStart = true;
    EXPECT_FALSE(f.controller->StartEmulation(false, false));
    EXPECT_EQ(f.Lines("[ERROR] The emulation thread did not answer in time (start)"), 1);
    f.machine->holdStart = false;
    EXPECT_TRUE(Eventually([&] { return !f.controller->IsMachineRunning(); }));
    // The next start works.
    ASSERT_TRUE(f.controller->StartEmulation(false, false));
    EXPECT_TRUE(f.controller->IsInRunLoop());
    ASSERT_TRUE(f.controller->StopEmulation());

    // The CPU blocks at its first Run, after the loop's set-up: the start
    // itself succeeds.
    f.cpu()->CloseGate();
    EXPECT_TRUE(f.controller->StartEmulation(false, false));
    ASSERT_TRUE(f.cpu()->WaitBlocked());
    // Stop fails at the limit; the run goes on once the CPU returns, and
    // the next stop works.
    EXPECT_FALSE(f.controller->StopEmulation());
    EXPECT_TRUE(f.controller->IsMachineRunning());
    f.cpu()->OpenGate();
    EXPECT_TRUE(f.controller->StopEmulation());
    EXPECT_FALSE(f.controller->IsMachineRunning());
}

}  // namespace
