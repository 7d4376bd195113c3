/*
 * Builds a machine with an idle CPU and drives it through an emulation controller in two ways.
 * ControllerRig starts the controller's emulation thread and leaves the machine paused on it,
 * while RunRig begins a run whose tick state the rig holds itself. Both set the host folders
 * before creating the controller, and keep a first saved state once the start has succeeded. The
 * idle CPU counts its slices in an atomic, which RunFrame reads from the calling thread to tell
 * how far the run has got.
 */
#include "tests/fuzz/controller_rig.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cpu/core/cpu_device.h"
#include "foundation/paths.h"
#include "framework/memory_map.h"

namespace fuzz {

namespace {

// Slices the idle CPU has run.
std::atomic<u64> g_runs{0};

class CIdleCpu : public emu::CCpuDevice {
public:
    CIdleCpu() { emu::CCpuDevice::SetFrequency(4000000); }
    bool Start(int* value) override { return emu::CDevice::Start(value); }
    void Stop() override { emu::CDevice::Stop(); }
    u64 GetFrequency() override { return 4000000; }
    const char* GetModelDisplayName() override { return "CPU idle"; }
    void RequestStop(i32) override {}
    u16 ExecuteInstruction(i32) override { return 0; }
    u64 TranslateCodeAddress() override { return ~0ull; }
    bool TranslateCode(bool) override { return false; }
    // Claims the whole budget as used without doing any work. A budget of zero or less still
    // returns 1, so a slice never reports zero or negative progress.
    i32 Run(i32 budget) override {
        ++g_runs;
        return budget > 0 ? budget : 1;
    }
    void PrepareEvents() override {}
    void RunDueEvents() override { EventHorizon = kNoEventPending; }
};

class CSmallMachine : public emu::CComputer {
public:
    CSmallMachine() { SetName("FUZZPC"); }
    bool BuildDevices() override {
        if (!CComputer::CreateHubs()) return false;
        GetMemoryMap()->stateRamLimit = 512ull << 20;
        return AddChild(new CIdleCpu, "CPU");
    }
    bool Start(int* info) override {
        // The RAM size, 64 << 10 = 65536 bytes, is set before the base class starts; a missing
        // memory map or a refused size fails the start.
        return GetMemoryMap() && GetMemoryMap()->SetRamSize(64 << 10, 0) && CComputer::Start(info);
    }
    const char* GetTypeId() override { return "fuzz"; }
};

}  // namespace

// The process id in the folder name keeps rigs of processes running at the same time apart.
ControllerRig::ControllerRig() : root_("/tmp/zan-fuzz-controller-" + std::to_string(::getpid())) {
    common::InitHostFoldersFrom(common::CPathString((root_ + "/prog/zanat").c_str()),
                                common::CPathString((root_ + "/share").c_str()));
    controller = std::make_unique<emu::CEmulationController>(nullptr, new CSmallMachine, nullptr, nullptr, nullptr);
    // Unpaced: a frame takes no host time beyond its work.
    controller->m_syncEnabled = 0;
    Check(controller->ThreadMain(), "the emulation thread starts");
    Check(controller->StartEmulation(true, false), "the machine starts paused");
    first = Save();
    Check(!first.empty(), "a paused run saves");
}

ControllerRig::~ControllerRig() {
    controller->StopEmulation();
    controller->Shutdown();
    controller.reset();
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

Bytes ControllerRig::Save() {
    common::CMemoryStream out;
    if (!out.Create(0, -1) || !controller->SaveStateToStream(out, false, false)) return Bytes();
    return Contents(out);
}

void ControllerRig::RunFrame() {
    constexpr u64 kTicksPerFrame = 882;
    // Read before resuming, so that slices run right after the resume count too.
    const u64 start = g_runs.load();
    controller->ResumeEmulation();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Ends once more than 882 slices have run: from 1000, at 1883 or later, as the count is
    // polled. After two seconds it gives up without an error, and the run is paused either way.
    while (g_runs.load() - start <= kTicksPerFrame && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    controller->PauseEmulation(false);
}

bool ControllerRig::Load(const Bytes& bytes) {
    Input in(bytes);
    return controller->LoadStateFromStream(in.stream, false);
}

RunRig::RunRig() : root_("/tmp/zan-fuzz-run-" + std::to_string(::getpid())) {
    common::InitHostFoldersFrom(common::CPathString((root_ + "/prog/zanat").c_str()),
                                common::CPathString((root_ + "/share").c_str()));
    controller = std::make_unique<emu::CEmulationController>(nullptr, new CSmallMachine, nullptr, nullptr, nullptr);
    Check(controller->StartMachine(true), "the machine starts");
    Check(controller->BeginRun(&tick), "the run begins");
    first = Save();
    Check(!first.empty(), "a run saves");
}

RunRig::~RunRig() {
    controller->StopMachine();
    controller.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

Bytes RunRig::Save() {
    common::CMemoryStream out;
    // An empty result means failure, which the callers check for.
    if (!out.Create(0, -1) || !controller->SaveRunState(out, tick)) return Bytes();
    return Contents(out);
}

bool RunRig::Load(const Bytes& bytes) {
    Input in(bytes);
    common::CNarrowString reason;
    bool restarted = false;
    // Loading also updates the tick that the next Save passes on; the reason and the restart flag
    // are dropped.
    return controller->LoadRunState(in.stream, &tick, &reason, &restarted);
}

}  // namespace fuzz
