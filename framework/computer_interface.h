// The machine as its devices, hubs and CPU see it.
#pragma once

#include <atomic>

#include "foundation/random.h"
#include "foundation/types.h"
#include "framework/cpu_interface.h"

namespace common {
class CConsole;
}

namespace emu {

class CDevice;
class CResourceWindow;

class CComputerInterface {
public:
    virtual ~CComputerInterface() = default;
    // First CPU of the machine's CPU list; null without CPUs.
    virtual CCpuInterface* GetMainCpu() = 0;
    virtual CDevice* GetVideoAdapter(int index) = 0;
    virtual common::CConsole* GetConsole() = 0;
    // True only while a saved state is being loaded.
    virtual bool IsLoadingState() = 0;
    virtual bool RequestReset(bool value) = 0;
    virtual u64 GetTimeBaseFrequency(u64* out) = 0;
    virtual u64 GetScaledCycleCount(u64* out) = 0;
    // A resource moved: place every resource of its kind again.
    virtual bool OnResourceChanged(CResourceWindow* changed) = 0;
    // BreakExecution on every CPU, in list order.
    virtual void BreakExecution() = 0;
    virtual int QueryHost(bool* first, bool* second) {
        (void)first;
        if (second) *second = true;
        return 0;
    }
    virtual void SetSuspended(bool suspended) = 0;
    // The machine's CPU list.
    virtual int GetCpuCount() = 0;
    virtual CCpuInterface* GetCpu(int index) = 0;
    // A placed resource of a device leaves its placement: it is about to be
    // removed or deactivated. Clears the hub entries of its range that still
    // hold its own handlers with context (the owning device), leaving those
    // that another resource took over since, and marks it unplaced. false
    // when the resource's hub is missing or refused the range.
    virtual bool ReleaseResource(CResourceWindow* resource, void* context) = 0;

    // The machine's own generator: seed 1 when the machine is made.
    common::CRandom random;

    // Set by the emulation controller to a block of its own; never read here.
    void* controllerLink = nullptr;
    // The emulation controller's step counter, stored by the controller.
    std::atomic<i32>* stepCounter = nullptr;
};

}  // namespace emu
