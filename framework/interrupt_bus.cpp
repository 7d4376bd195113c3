#include "framework/interrupt_bus.h"

#include <new>

#include "foundation/state_archive.h"
#include "framework/computer_interface.h"

namespace emu {

namespace {


}  // namespace

// ---- CInterruptSourceInterface ---------------------------------------------

bool CInterruptSourceInterface::ForwardAcknowledge(void* context, bool consume, u32* line, u32* vector,
                                                   u64* address) {
    return static_cast<CInterruptSourceInterface*>(context)->AcknowledgeInterrupt(consume, line, vector, address);
}

bool CInterruptSourceInterface::ForwardSetLine(void* context, u32 line, bool level) {
    return static_cast<CInterruptSourceInterface*>(context)->SetInterruptLine(line, level);
}

bool CInterruptSourceInterface::ForwardPending(void* context, u32 line) {
    return static_cast<CInterruptSourceInterface*>(context)->IsInterruptPending(line);
}

// ---- CInterruptBus ---------------------------------------------------------

CInterruptBus::CInterruptBus() { SetName("_INTR"); }

CInterruptBus::~CInterruptBus() = default;

bool CInterruptBus::CallHook(const Hook* table, u32 vector, u32 arg1, u32 arg2, u64* cycles) {
    if (vector >= kVectorCount) return false;
    const Hook& entry = table[vector];
    if (!entry.hook) return false;
    CCpuInterface* cpu = machine_ ? machine_->GetMainCpu() : nullptr;
    return entry.hook(entry.context, vector, arg1, arg2, cpu, cycles);
}

bool CInterruptBus::CallServiceHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) {
    u64 spare;
    if (!cycles) cycles = &spare;
    *cycles = kServiceHookCycles;
    return CallHook(serviceHooks_, vector, arg1, arg2, cycles);
}

bool CInterruptBus::CallInterruptHook(u32 vector, u32 arg1, u32 arg2, u64* cycles) {
    u64 spare;
    if (!cycles) cycles = &spare;
    *cycles = 0;
    return CallHook(interruptHooks_, vector, arg1, arg2, cycles);
}

// Sources are walked by index: a source may register or leave from inside
// its own callback.
bool CInterruptBus::AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) {
    for (size_t i = 0; i < sources_.size(); ++i) {
        const Source source = sources_[i];
        if (source.acknowledge && source.acknowledge(source.context, consume, line, vector, address)) return true;
    }
    return false;
}

void CInterruptBus::BreakCpu() {
    if (machine_) machine_->BreakExecution();
}

bool CInterruptBus::SetInterruptLine(u32 line, bool level) {
    bool claimed = false;
    for (size_t i = 0; i < sources_.size() && !claimed; ++i) {
        const Source source = sources_[i];
        claimed = source.setLine && source.setLine(source.context, line, level);
    }
    // The CPU must leave its slice to see the request, claimed or not.
    if (level) BreakCpu();
    return claimed;
}

bool CInterruptBus::RaiseInterruptLine(u32 line, bool onlyIfNotPending) {
    if (!onlyIfNotPending) return SetInterruptLine(line, true);
    BreakCpu();
    if (IsInterruptPending(line)) return true;
    return SetInterruptLine(line, true);
}

bool CInterruptBus::IsInterruptPending(u32 line) {
    for (size_t i = 0; i < sources_.size(); ++i) {
        const Source source = sources_[i];
        if (source.pending && source.pending(source.context, line)) return true;
    }
    return false;
}

bool CInterruptBus::SetServiceHook(u32 vector, void* context, InterruptHookFn hook) {
    if (vector >= kVectorCount) return false;
    serviceHooks_[vector] = {context, hook};
    return true;
}

bool CInterruptBus::SetInterruptHook(u32 vector, void* context, InterruptHookFn hook) {
    if (vector >= kVectorCount) return false;
    interruptHooks_[vector] = {context, hook};
    return true;
}

bool CInterruptBus::ClearHook(Hook* table, u32 vector, void* context, InterruptHookFn hook) {
    if (vector >= kVectorCount || !hook) return false;
    Hook& entry = table[vector];
    if (entry.context != context || entry.hook != hook) return false;
    entry = {nullptr, nullptr};
    return true;
}

bool CInterruptBus::ClearServiceHook(u32 vector, void* context, InterruptHookFn hook) {
    return ClearHook(serviceHooks_, vector, context, hook);
}

bool CInterruptBus::ClearInterruptHook(u32 vector, void* context, InterruptHookFn hook) {
    return ClearHook(interruptHooks_, vector, context, hook);
}

bool CInterruptBus::AddSource(void* context, InterruptAcknowledgeFn acknowledge, InterruptSetLineFn setLine,
                              InterruptPendingFn pending) {
    for (const Source& source : sources_)
        if (source.context == context)
            return source.acknowledge == acknowledge && source.setLine == setLine && source.pending == pending;
    try {
        sources_.push_back({context, acknowledge, setLine, pending});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CInterruptBus::RemoveSource(void* context) {
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        if (it->context == context) {
            sources_.erase(it);
            return;
        }
    }
}

bool CInterruptBus::AddSource(CInterruptSourceInterface* source) {
    if (!source) return false;
    return AddSource(static_cast<void*>(source), &CInterruptSourceInterface::ForwardAcknowledge,
                     &CInterruptSourceInterface::ForwardSetLine, &CInterruptSourceInterface::ForwardPending);
}

void CInterruptBus::RemoveSource(CInterruptSourceInterface* source) { RemoveSource(static_cast<void*>(source)); }

bool CInterruptBus::Start(int*) {
    for (Hook& entry : serviceHooks_) entry.hook = nullptr;
    for (Hook& entry : interruptHooks_) entry.hook = nullptr;
    sources_.clear();
    return true;
}

void CInterruptBus::Stop() { sources_.clear(); }

bool CInterruptBus::SaveState(common::CStateArchive* archive) { return WriteVersionSection(archive, "_INTRS"); }

bool CInterruptBus::LoadState(common::CStateArchive* archive, void*) {
    return ReadVersionSection(archive, "_INTRS", "Interrupt bus");
}

}  // namespace emu
