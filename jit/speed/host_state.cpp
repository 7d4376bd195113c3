#include "jit/speed/host_state.h"

#include <bit>
#include <cstddef>

namespace jit {

namespace {

constexpr u32 kGprBase = static_cast<u32>(offsetof(X86CpuState, X86Gpr));
constexpr u32 kFlagsAt = static_cast<u32>(offsetof(X86CpuState, X86Rflags));
constexpr u8 kAllHeld = (1u << JitHostState::kHeld) - 1;

u32 Index(u8 bit) { return static_cast<u32>(std::countr_zero(bit)); }

}  // namespace

Cell JitHostState::SlotOf(u32 held) { return Cell{kGprBase + 8u * kGuest[held]}; }

u8 JitHostState::Overlapping(u32 offset, u8 width) {
    u8 m = 0;
    for (u32 i = 0; i < kHeld; ++i) {
        const u32 at = SlotOf(i).offset;
        if (offset < at + 8 && offset + width > at) m = static_cast<u8>(m | 1u << i);
    }
    return m;
}

void JitHostState::Start(bool registers, bool lazyFlags) {
    registers_ = registers;
    lazyFlags_ = lazyFlags;
    busy_ = false;
    cur_ = State{};
    access_ = Access{};
    labels_.clear();
    marks_.clear();
}

void JitHostState::Changed(const Emitter& e) {
    const size_t at = e.Position();
    if (!marks_.empty() && marks_.back().position == at) {
        marks_.back().state = cur_;
        return;
    }
    marks_.push_back(Mark{at, cur_});
}

JitHostState::LabelState& JitHostState::Label(u32 id) {
    if (id >= labels_.size()) labels_.resize(id + 1);
    return labels_[id];
}

void JitHostState::Load(Emitter& e, u32 held) {
    const Suspend s(*this);
    e.Mov(Q(kHost[held]), Rm(SlotOf(held)));
    const u8 b = static_cast<u8>(1u << held);
    cur_.live |= b;
    cur_.dirty &= static_cast<u8>(~b);
    cur_.upperMem &= static_cast<u8>(~b);
}

void JitHostState::Store(Emitter& e, u32 held) {
    const Suspend s(*this);
    const u8 b = static_cast<u8>(1u << held);
    if (cur_.upperMem & b) {
        e.Mov(Rm(SlotOf(held)), D(kHost[held]));
    } else {
        e.Mov(Rm(SlotOf(held)), Q(kHost[held]));
    }
    cur_.dirty &= static_cast<u8>(~b);
}

void JitHostState::WriteBackAll(Emitter& e) {
    for (u32 i = 0; i < kHeld; ++i) {
        const u8 b = static_cast<u8>(1u << i);
        if ((cur_.live & b) && (cur_.dirty & b)) Store(e, i);
    }
}

void JitHostState::EnterLoopBody(Emitter& e, bool loopHead) {
    if (!registers_) return;
    for (u32 i = 0; i < kHeld; ++i) {
        if (!(cur_.live & (1u << i))) Load(e, i);
    }
    cur_.upperMem = kAllHeld;
    if (loopHead) cur_.dirty = kAllHeld;
    loopBody_ = cur_;
    Changed(e);
}

void JitHostState::ConformToLoopBody(Emitter& e) {
    MergeFlags(e);
    if (!registers_) return;
    for (u32 i = 0; i < kHeld; ++i) {
        const u8 b = static_cast<u8>(1u << i);
        if (!(cur_.live & b)) {
            Load(e, i);
        } else if ((cur_.dirty & b) && (!(loopBody_.dirty & b) || !(cur_.upperMem & b))) {
            // The body takes the slot's upper half as current.
            Store(e, i);
        }
    }
    // What stays changed is the body's to write back: the jump there
    // writes nothing.
    cur_.dirty = 0;
    Changed(e);
}

void JitHostState::DropFlags(Emitter& e, u16 mask) {
    if ((cur_.pending & mask) == 0) return;
    cur_.pending &= static_cast<u16>(~mask);
    cur_.zeroed &= cur_.pending;
    Changed(e);
}

Rm JitHostState::MapRm(Emitter& e, const Rm& rm, u8 width, RmUse use, bool highOther) {
    access_ = Access{};
    if (rm.kind != Rm::Kind::CellKind) return rm;
    const u32 offset = rm.c.offset;
    if (lazyFlags_ && offset < kFlagsAt + 8 && offset + width > kFlagsAt) MergeFlags(e);
    if (!registers_) return rm;
    const u8 regs = Overlapping(offset, width);
    if (regs == 0) return rm;
    access_.active = true;
    access_.regs = regs;
    access_.width = width;
    access_.use = use;
    if (use != RmUse::MemoryOnly && (regs & (regs - 1)) == 0) {
        const u32 i = Index(regs);
        const u8 b = regs;
        const bool whole = width == 1 || width == 2 || width == 4 || width == 8;
        // A byte register other than BL needs REX, which AH-BH refuse.
        const bool rex = kHost[i] >= 8 || (width == 1 && kHost[i] >= 4);
        if (offset == SlotOf(i).offset && whole && !(highOther && rex)) {
            if (!(cur_.live & b)) {
                // A dword or qword write needs nothing of the slot.
                if (use == RmUse::Write && (width == 4 || width == 8)) {
                    cur_.live |= b;
                    cur_.dirty &= static_cast<u8>(~b);
                    cur_.upperMem |= b;
                } else {
                    Load(e, i);
                }
            } else if (width == 8 && (cur_.upperMem & b) && use != RmUse::Write) {
                if (cur_.dirty & b) Store(e, i);
                Load(e, i);
            }
            access_.mapped = true;
            return Rm(Reg{kHost[i], width});
        }
    }
    // The access works on the slots: those of registers written since
    // their load get the host's value first.
    for (u32 i = 0; i < kHeld; ++i) {
        const u8 b = static_cast<u8>(1u << i);
        if ((regs & b) && (cur_.live & b) && (cur_.dirty & b)) Store(e, i);
    }
    return rm;
}

void JitHostState::AfterRm(Emitter& e) {
    if (!access_.active) return;
    const bool writes = access_.use != RmUse::Read;
    const u8 regs = access_.regs;
    if (access_.mapped) {
        if (writes) {
            cur_.live |= regs;
            cur_.dirty |= regs;
            if (access_.width == 4) cur_.upperMem |= regs;
            if (access_.width == 8) cur_.upperMem &= static_cast<u8>(~regs);
        }
    } else if (writes) {
        cur_.live &= static_cast<u8>(~regs);
        cur_.dirty &= static_cast<u8>(~regs);
        cur_.upperMem &= static_cast<u8>(~regs);
    }
    access_ = Access{};
    Changed(e);
}

bool JitHostState::ZeroUpperHalf(Emitter& e, Cell cell) {
    if (!registers_ || busy_) return false;
    for (u32 i = 0; i < kHeld; ++i) {
        const u8 b = static_cast<u8>(1u << i);
        if (cell.offset != SlotOf(i).offset + 4 || !(cur_.live & b)) continue;
        {
            const Suspend s(*this);
            e.Mov(D(kHost[i]), D(kHost[i]));
        }
        cur_.dirty |= b;
        cur_.upperMem &= static_cast<u8>(~b);
        Changed(e);
        return true;
    }
    return false;
}

void JitHostState::MergeFlags(Emitter& e) {
    if (cur_.pending == 0) return;
    const Suspend s(*this);
    const u16 p = cur_.pending, fromHost = static_cast<u16>(cur_.pending & ~cur_.zeroed);
    const Cell flags = JIT_CELL(X86Rflags);
    if (fromHost != 0) {
        e.Push(reg::rax);
        e.Pushfq();
        e.Pop(reg::rax);
        e.And(Rm(reg::eax), 4, fromHost);
        e.And(Rm(flags), 4, static_cast<i64>(~static_cast<u32>(p)));
        e.Or(Rm(flags), reg::eax);
        e.Pop(reg::rax);
    } else {
        e.And(Rm(flags), 4, static_cast<i64>(~static_cast<u32>(p)));
    }
    cur_.pending = 0;
    cur_.zeroed = 0;
    Changed(e);
}

void JitHostState::HostFlags(Emitter& e, u16 reads, u16 writes) {
    if (!lazyFlags_ || busy_ || (cur_.pending & writes) == 0) return;
    // Merging changes the host flags the instruction would read.
    if (reads != 0) {
        e.FailWith(EmitError::HostFlags);
        return;
    }
    MergeFlags(e);
}

void JitHostState::DeferFlagWriteBack(Emitter& e, u16 live, u16 zeroed) {
    live &= kJitFlagsAll;
    cur_.pending |= live;
    cur_.zeroed = static_cast<u16>((cur_.zeroed & ~live) | (zeroed & live));
    Changed(e);
}

void JitHostState::BeforeCall(Emitter& e) {
    if (busy_) return;
    MergeFlags(e);
    WriteBackAll(e);
    cur_.live = cur_.dirty = cur_.upperMem = 0;
    Changed(e);
}

void JitHostState::BeforeExit(Emitter& e) {
    if (busy_) return;
    MergeFlags(e);
    WriteBackAll(e);
    Changed(e);
}

void JitHostState::AfterUnconditionalBranch(Emitter& e) {
    cur_.reachable = false;
    Changed(e);
}

void JitHostState::Conform(Emitter& e, const State& target, bool forward, bool conditional, State* widened) {
    if (cur_.pending != target.pending || cur_.zeroed != target.zeroed) {
        // A conditional jump reads the host flags: nothing may change them
        // before it.
        if (conditional || target.pending != 0) {
            e.FailWith(EmitError::HostFlags);
            return;
        }
        MergeFlags(e);
    }
    for (u32 i = 0; i < kHeld; ++i) {
        const u8 b = static_cast<u8>(1u << i);
        const bool there = (target.live & b) != 0, here = (cur_.live & b) != 0;
        if (there && !here) {
            Load(e, i);
        } else if (!there && here) {
            if (cur_.dirty & b) Store(e, i);
            cur_.live &= static_cast<u8>(~b);
            cur_.dirty &= static_cast<u8>(~b);
            cur_.upperMem &= static_cast<u8>(~b);
        } else if (there && here) {
            if (!(target.upperMem & b) && (cur_.upperMem & b)) {
                // The label takes the register whole.
                if (cur_.dirty & b) Store(e, i);
                Load(e, i);
            } else if ((target.upperMem & b) && !(cur_.upperMem & b) && (cur_.dirty & b)) {
                // The label writes back the low dword only.
                Store(e, i);
            }
            if ((cur_.dirty & b) && !(target.dirty & b)) {
                if (forward && widened != nullptr) {
                    widened->dirty |= b;
                } else {
                    Store(e, i);
                }
            }
        }
    }
    Changed(e);
}

void JitHostState::BeforeBranch(Emitter& e, u32 label, bool conditional) {
    if (busy_) return;
    // Only a conditional jump carries pending flags to its label.
    if (!conditional) MergeFlags(e);
    LabelState& l = Label(label);
    if (!l.known) {
        l.known = true;
        l.state = cur_;
        l.state.reachable = true;
        return;
    }
    State target = l.state;
    Conform(e, target, !l.bound, conditional, l.bound ? nullptr : &target);
    // Conform may have grown the label; the vector may have moved.
    Label(label).state = target;
}

void JitHostState::AtBind(Emitter& e, u32 label) {
    if (busy_) return;
    LabelState& l = Label(label);
    if (cur_.reachable) {
        if (l.known) {
            State target = l.state;
            Conform(e, target, true, false, &target);
            cur_ = target;
        }
    } else {
        cur_ = l.known ? l.state : State{};
    }
    cur_.reachable = true;
    LabelState& bound = Label(label);
    bound.known = true;
    bound.bound = true;
    bound.state = cur_;
    Changed(e);
}

void JitHostState::AtRewind(size_t position) {
    while (!marks_.empty() && marks_.back().position > position) marks_.pop_back();
    cur_ = marks_.empty() ? State{} : marks_.back().state;
    access_ = Access{};
}

bool JitHostFlagsHold(const Emitter& e, u8 cc) {
    const JitHostState* s = e.HostState();
    if (s == nullptr || !s->LazyFlags() || s->Busy()) return false;
    const u16 needed = JitConditionFlags(cc);
    return (s->PendingFlags() & needed) == needed;
}

}  // namespace jit
