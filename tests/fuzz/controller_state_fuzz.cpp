// "ZANSTATE" streams loaded through the controller into a paused run of a
// small machine on its emulation thread. A failed load must leave the run
// going and the next save as before; a state that loads must save one that
// loads back, after which the first state is put back for the next input.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "controller/emulation_controller.h"
#include "foundation/paths.h"
#include "framework/cpu_device.h"
#include "framework/memory_map.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

namespace {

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
    i32 Run(i32 budget) override { return budget > 0 ? budget : 1; }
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
        return GetMemoryMap() && GetMemoryMap()->SetRamSize(64 << 10, 0) && CComputer::Start(info);
    }
    const char* GetTypeId() override { return "fuzz"; }
};

struct Rig {
    std::unique_ptr<emu::CEmulationController> controller;
    Bytes first;

    Rig() {
        const std::string root = "/tmp/zan-fuzz-controller-" + std::to_string(::getpid());
        common::InitHostFoldersFrom(common::CPathString((root + "/prog/zanat").c_str()),
                                    common::CPathString((root + "/share").c_str()));
        controller = std::make_unique<emu::CEmulationController>(nullptr, new CSmallMachine, nullptr, nullptr,
                                                                  nullptr);
        Check(controller->ThreadMain(), "the emulation thread starts");
        Check(controller->StartEmulation(true, false), "the machine starts paused");
        first = Save();
        Check(!first.empty(), "a paused run saves");
    }
    Bytes Save() {
        common::CMemoryStream out;
        if (!out.Create(0, -1) || !controller->SaveStateToStream(out, false, false)) return Bytes();
        return Contents(out);
    }
    bool Load(const Bytes& bytes) {
        Input in(bytes);
        return controller->LoadStateFromStream(in.stream, false);
    }
};

Rig& TheRig() {
    static Rig* rig = new Rig;  // never destroyed: the thread outlives the run
    return *rig;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    Rig& rig = TheRig();
    const Bytes before = rig.Save();
    Check(!before.empty(), "a paused run saves");
    const bool loaded = rig.Load(Bytes(data, data + size));
    Check(rig.controller->IsInRunLoop(), "the run goes on after a load");
    rig.controller->GetConsole().Clear();
    if (!loaded) {
        Check(rig.controller->IsPaused(), "a failed load leaves the run paused");
        Check(rig.Save() == before, "a failed load leaves the run as it was");
        return false;
    }
    // A state of another configuration restarts the run, which then runs
    // on; only a load in place can be saved back unchanged.
    if (rig.controller->IsPaused()) {
        const Bytes saved = rig.Save();
        Check(!saved.empty(), "a loaded state saves");
        Check(rig.Load(saved), "a saved state loads");
        Check(rig.Save() == saved, "a saved state loads back to the same state");
    }
    Check(rig.Load(rig.first), "the first state loads back");
    if (!rig.controller->IsPaused()) rig.controller->PauseEmulation(false);
    rig.controller->GetConsole().Clear();
    return true;
}

}  // namespace fuzz
