// A stub machine with a scriptable CPU, a pacing clock that advances only
// when told (the CPU's Run advances it by the host time its cycles take)
// and a controller over both, with the data folders in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/emulation_controller.h"
#include "cpu/core/cpu_device.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/computer.h"
#include "framework/memory_map.h"
#include "host/host_thread.h"

namespace ctltest {

// A test's hook that the emulation thread calls while the test may set it:
// each call runs under the hook's lock, so once a new value is set no call
// of the old one is still running (its captures may be gone then).
template <typename... Args>
class CSharedHook {
public:
    CSharedHook& operator=(std::function<void(Args...)> hook) {
        std::lock_guard<std::mutex> g(lock_);
        hook_ = std::move(hook);
        return *this;
    }
    CSharedHook& operator=(std::nullptr_t) { return *this = std::function<void(Args...)>(); }
    void operator()(Args... args) {
        std::lock_guard<std::mutex> g(lock_);
        if (hook_) hook_(args...);
    }

private:
    std::mutex lock_;
    std::function<void(Args...)> hook_;
};

// Counter in microseconds.
class CTestClock : public host::CPacingClock {
public:
    static constexpr u64 kFrequency = 1000000;
    std::uint64_t Frequency() override { return kFrequency; }
    std::uint64_t Counter() override { return now.load(); }
    void Sleep(std::uint32_t ms) override {
        now += static_cast<u64>(ms) * 1000;
        if (ms == 1) ++sleeps;
    }
    void Advance(u64 us) { now += us; }
    std::atomic<u64> now{1000000};
    std::atomic<int> sleeps{0};
};

class CScriptCpu : public emu::CCpuDevice {
public:
    // The saved clock must be one a CPU state can carry.
    CScriptCpu() { emu::CCpuDevice::SetFrequency(frequency); }
    bool Start(int* value) override { return emu::CDevice::Start(value); }
    void Stop() override { emu::CDevice::Stop(); }
    u64 GetFrequency() override { return frequency; }
    bool IsMaxSpeed() override { return maxSpeed.load(); }
    // One setting, so that a state's configuration can differ.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override {
        if (registry) registry->BindInt32(common::CNarrowString("TestSetting"), &setting);
        return emu::CCpuDevice::RegisterSettings(registry, onlyEnabled);
    }
    const char* GetModelDisplayName() override { return "CPU test"; }
    void RequestStop(i32) override {}
    u16 ExecuteInstruction(i32) override { return 0; }
    u64 TranslateCodeAddress() override { return ~0ull; }
    bool TranslateCode(bool) override { return false; }
    u64 GetLinearPc() override { return pc.load(); }
    u64 GetAddressMask() override { return 0xFFFFFFFF; }
    u64 GetCycleCount() override { return cycles.load(); }
    u64 GetScaledFrequency() override { return scaled.load(); }
    void SetScaledFrequency(u64 hz) override {
        std::lock_guard<std::mutex> g(logLock);
        scaledLog.push_back({generation.load(), hz});
        scaled = hz;
    }
    void BreakExecution() override {
        ++breaks;
        onBreak();
    }
    void PrepareEvents() override {}
    void RunDueEvents() override {
        ++dueRuns;
        EventHorizon = eventPeriod;
    }
    i32 Run(i32 budget) override {
        {
            std::unique_lock<std::mutex> g(gateLock);
            if (gateClosed) {
                ++blocked;
                gateChanged.notify_all();
                gateChanged.wait(g, [this] { return !gateClosed; });
            }
        }
        {
            std::lock_guard<std::mutex> g(logLock);
            budgets.push_back(budget);
        }
        i32 used = budget == 0 ? instructionCycles : budget + overshoot;
        if (budget == 0) {
            ++singleSteps;
            std::lock_guard<std::mutex> g(logLock);
            if (!pcScript.empty()) {
                pc = pcScript.front();
                pcScript.erase(pcScript.begin());
            }
        }
        cycles += static_cast<u64>(used);
        if (clock && frequency && used > 0) {
            // Host time of the cycles, the fraction of a microsecond kept.
            hostTime += static_cast<u64>(used) * hostUsPerSecond.load();
            clock->Advance(hostTime / frequency);
            hostTime %= frequency;
        }
        onRun(budget);
        return used;
    }
    void CloseGate() {
        std::lock_guard<std::mutex> g(gateLock);
        gateClosed = true;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> g(gateLock);
        gateClosed = false;
        gateChanged.notify_all();
    }
    // Waits until a Run call stands at the closed gate.
    bool WaitBlocked(int ms = 5000) {
        std::unique_lock<std::mutex> g(gateLock);
        return gateChanged.wait_for(g, std::chrono::milliseconds(ms), [this] { return blocked.load() > 0; });
    }
    std::vector<i32> Budgets() {
        std::lock_guard<std::mutex> g(logLock);
        return budgets;
    }

    u64 frequency = 100000000;
    std::atomic<bool> maxSpeed{false};
    i32 setting = 0;
    i32 overshoot = 0;
    i32 instructionCycles = 1;
    i32 eventPeriod = kNoEventPending;
    std::atomic<u64> pc{0x1000};
    std::atomic<u64> cycles{0};
    std::atomic<u64> scaled{100000000};
    std::atomic<int> generation{0};
    std::atomic<int> breaks{0};
    std::atomic<int> dueRuns{0};
    std::atomic<int> singleSteps{0};
    std::atomic<int> blocked{0};
    // Host microseconds one emulated second of cycles takes.
    std::atomic<u64> hostUsPerSecond{0};
    u64 hostTime = 0;
    CTestClock* clock = nullptr;
    CSharedHook<> onBreak;
    CSharedHook<i32> onRun;
    std::mutex logLock;
    std::vector<i32> budgets;
    std::vector<std::pair<int, u64>> scaledLog;
    std::vector<u64> pcScript;

private:
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateClosed = false;
};

class CStubMachine : public emu::CComputer {
public:
    CStubMachine() { SetName("STUBPC"); }
    bool BuildDevices() override {
        ++builds;
        if (!CComputer::CreateHubs()) return false;
        cpu = new CScriptCpu;
        // The largest RAM any host's machine takes from a state.
        GetMemoryMap()->stateRamLimit = 512ull << 20;
        return AddChild(cpu, "CPU");
    }
    void DestroyDevices() override {
        ++destroys;
        CComputer::DestroyDevices();
        cpu = nullptr;
    }
    bool Start(int* info) override {
        while (holdStart.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        loadingAtStart = IsLoadingState() ? 1 : 0;
        if (failStart) return false;
        return GetMemoryMap() && GetMemoryMap()->SetRamSize(1 << 20, 0) && CComputer::Start(info);
    }
    const char* GetTypeId() override { return "stub"; }
    CComputer* CreateNew() override { return new CStubMachine; }
    bool SaveState(common::CStateArchive* archive) override {
        return !failSave && emu::CComputer::SaveState(archive);
    }
    void BuildMenu(common::CMenuItem* menu, int kind) override {
        CComputer::BuildMenu(menu, kind);
        if (kind == 7 && debugItems) menu->AddItem(common::CNarrowString("Trace"));
    }

    CScriptCpu* cpu = nullptr;
    bool failStart = false;
    bool failSave = false;
    std::atomic<bool> holdStart{false};
    // What the last Start saw of the loading-state flag; -1 before one.
    std::atomic<int> loadingAtStart{-1};
    bool debugItems = false;
    int builds = 0;
    int destroys = 0;
};

// A data folder of its own for each fixture; the pacing clock pinned.
class CTempFolders {
public:
    CTempFolders() {
        root = std::filesystem::path(::testing::TempDir()) /
               ("zan-ctl-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "prog");
        std::filesystem::create_directories(root / "share");
        common::InitHostFoldersFrom(common::CPathString((root / "prog" / "zanat").string().c_str()),
                                    common::CPathString((root / "share").string().c_str()));
    }
    ~CTempFolders() { std::filesystem::remove_all(root); }
    // A program outside /usr and /opt keeps its data in its own folder.
    std::filesystem::path DataFolder() const { return root / "prog"; }
    std::filesystem::path root;

private:
    static inline int counter_ = 0;
};

// Polls cond up to ms milliseconds.
inline bool Eventually(const std::function<bool()>& cond, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

struct Fixture {
    CTempFolders folders;
    CTestClock clock;
    CStubMachine* machine = new CStubMachine;
    std::unique_ptr<emu::CEmulationController> controller;

    explicit Fixture(bool pinClock = true) {
        if (pinClock) host::SetPacingClock(&clock);
        controller = std::make_unique<emu::CEmulationController>(nullptr, machine, nullptr, nullptr, nullptr);
        if (machine->cpu) machine->cpu->clock = &clock;
    }
    ~Fixture() {
        if (machine && machine->cpu) machine->cpu->OpenGate();
        controller.reset();
        host::SetPacingClock(nullptr);
    }
    CScriptCpu* cpu() { return machine->cpu; }
    bool StartThread() { return controller->ThreadMain(); }
    // Thread started and a run going.
    bool Run() { return StartThread() && controller->StartEmulation(false, false) && controller->IsInRunLoop(); }
    std::string Dump() {
        std::string all;
        emu::CDebugConsole& console = controller->GetConsole();
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour = 0;
            if (console.GetLine(i, &line, &colour)) all += std::string(line.c_str()) + "\n";
        }
        return all;
    }
    // Console lines that contain text.
    int Lines(const std::string& text) {
        int n = 0;
        emu::CDebugConsole& console = controller->GetConsole();
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour = 0;
            if (console.GetLine(i, &line, &colour) && std::string(line.c_str()).find(text) != std::string::npos) ++n;
        }
        return n;
    }
};

}  // namespace ctltest
