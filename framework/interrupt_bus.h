// The machine's interrupt hub. Devices drive numbered lines; the interrupt
// controllers, registered as sources, claim them, report pending requests and
// hand vectors to the CPU. Beside the lines, two tables of 256 vector hooks
// let host code answer software interrupts: firmware services that firmware
// calls directly, and interrupt hooks that the CPU's interrupt delivery asks
// first and that may take the delivery over.
#pragma once

#include <vector>

#include "foundation/types.h"
#include "framework/emu_object.h"

namespace emu {

class CComputerInterface;
class CCpuInterface;

// true when the hook handled the interrupt; it may change *cycles, the cost.
using InterruptHookFn = bool (*)(void* context, u32 vector, u32 arg1, u32 arg2, CCpuInterface* cpu, u64* cycles);

// Functions of a source on the bus, each called with the source's context.
// true when a request waits: its line, vector and the vector's table
// address are filled in, and with consume the request is taken.
using InterruptAcknowledgeFn = bool (*)(void* context, bool consume, u32* line, u32* vector, u64* address);
// true when the source owns the line and took the level.
using InterruptSetLineFn = bool (*)(void* context, u32 line, bool level);
using InterruptPendingFn = bool (*)(void* context, u32 line);

// An interrupt controller as a source on the bus.
class CInterruptSourceInterface {
public:
    virtual bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) = 0;
    virtual bool SetInterruptLine(u32 line, bool level) = 0;
    virtual bool IsInterruptPending(u32 line) = 0;
    virtual ~CInterruptSourceInterface() = default;

    // Adapters for the bus, with the interface pointer as context.
    static bool ForwardAcknowledge(void* context, bool consume, u32* line, u32* vector, u64* address);
    static bool ForwardSetLine(void* context, u32 line, bool level);
    static bool ForwardPending(void* context, u32 line);
};

// What devices, firmware and the CPU see of the bus.
class CInterruptBusInterface {
public:
    // Firmware service of the vector; *cycles is preset to 100.
    virtual bool CallServiceHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) = 0;
    // Interrupt hook of the vector; *cycles is preset to 0.
    virtual bool CallInterruptHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) = 0;
    // The first source, in registration order, that has a request.
    virtual bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) = 0;
    // Offers the level to the sources until one claims the line; a raised
    // level also breaks the CPU's run slice. Answers whether one claimed it.
    virtual bool SetInterruptLine(u32 line, bool level) = 0;
    virtual bool RaiseInterruptLine(u32 line, bool onlyIfNotPending) = 0;
    virtual bool IsInterruptPending(u32 line) = 0;
    virtual ~CInterruptBusInterface() = default;
};

class CInterruptBus : public CInterruptBusInterface, public CEmuObject {
public:
    static constexpr u32 kVectorCount = 256;
    static constexpr u64 kServiceHookCycles = 100;

    CInterruptBus();

    bool CallServiceHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) override;
    bool CallInterruptHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) override;
    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;
    bool RaiseInterruptLine(u32 line, bool onlyIfNotPending) override;
    bool IsInterruptPending(u32 line) override;
    ~CInterruptBus() override;
    // Empties the hooks of both tables (contexts stay) and drops the sources.
    bool Start(int* value) override;
    // Drops the sources; the tables stay.
    void Stop() override;
    // Only the "_INTRS" head: lines, sources and hooks belong to their owners.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // false for a vector above 255; a null hook empties the entry.
    bool SetServiceHook(u32 vector, void* context, InterruptHookFn hook);
    bool SetInterruptHook(u32 vector, void* context, InterruptHookFn hook);
    // Empty the entry only while it still holds exactly this context and
    // hook; answers whether it was emptied.
    bool ClearServiceHook(u32 vector, void* context, InterruptHookFn hook);
    bool ClearInterruptHook(u32 vector, void* context, InterruptHookFn hook);

    // A context already registered answers whether its functions are the
    // given ones and changes nothing; otherwise the source is appended.
    bool AddSource(void* context, InterruptAcknowledgeFn acknowledge, InterruptSetLineFn setLine,
                   InterruptPendingFn pending);
    // Removes the first source with that context.
    void RemoveSource(void* context);
    // A controller registering itself through the forwarding adapters.
    bool AddSource(CInterruptSourceInterface* source);
    void RemoveSource(CInterruptSourceInterface* source);
    int GetSourceCount() const { return static_cast<int>(sources_.size()); }

    void SetComputer(CComputerInterface* machine) { machine_ = machine; }
    CComputerInterface* GetComputer() const { return machine_; }

private:
    struct Hook {
        void* context;
        InterruptHookFn hook;
    };
    struct Source {
        void* context;
        InterruptAcknowledgeFn acknowledge;
        InterruptSetLineFn setLine;
        InterruptPendingFn pending;
    };

    bool CallHook(const Hook* table, u32 vector, u32 arg1, u32 arg2, u64* cycles);
    static bool ClearHook(Hook* table, u32 vector, void* context, InterruptHookFn hook);
    void BreakCpu();

    CComputerInterface* machine_ = nullptr;
    Hook serviceHooks_[kVectorCount] = {};
    Hook interruptHooks_[kVectorCount] = {};
    std::vector<Source> sources_;
};

}  // namespace emu
