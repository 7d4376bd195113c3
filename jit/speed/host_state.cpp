#include "jit/speed/host_state.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "jit/switches.h"

namespace jit {

namespace {

constexpr u32 kGprBase = static_cast<u32>(offsetof(X86CpuState, X86Gpr));
constexpr u32 kGprEnd = kGprBase + static_cast<u32>(sizeof(X86CpuState::X86Gpr));
constexpr u32 kFlagsAt = static_cast<u32>(offsetof(X86CpuState, X86Rflags));
constexpr u8 kAllFixed = (1u << JitHostState::kFixed) - 1;

constexpr u8 Bit(u32 i) { return static_cast<u8>(1u << i); }

// R11, the last of the pool: where flags are set aside.
constexpr u32 kAsideIndex = JitHostState::kPool - 1;
constexpr Reg kAside = Q(11), kAsideD = D(11);
static_assert(JitHostState::kHost[kAsideIndex] == 11);

// A byte register other than BL needs REX, which AH-BH refuse.
bool NeedsRex(u8 host, u8 width) { return host >= 8 || (width == 1 && host >= 4); }

}  // namespace

Cell JitHostState::SlotOf(u8 guest) { return Cell{kGprBase + 8u * guest}; }

u8 JitHostState::Overlapping(u32 offset, u8 width) const {
    u8 m = 0;
    for (u32 i = 0; i < kPool; ++i) {
        if (!(cur_.live & Bit(i))) continue;
        const u32 at = SlotOf(cur_.owner[i]).offset;
        if (offset < at + 8 && offset + width > at) m = static_cast<u8>(m | Bit(i));
    }
    return m;
}

int JitHostState::Holding(u8 guest) const {
    for (u32 i = 0; i < kPool; ++i) {
        if ((cur_.live & Bit(i)) && cur_.owner[i] == guest) return static_cast<int>(i);
    }
    return -1;
}

u8 JitHostState::Available() const {
    if (!byUse_) return (1u << kFixed) - 1;
    return static_cast<u8>(flagsAside_ ? 0xFF & ~Bit(kAsideIndex) : 0xFF);
}

void JitHostState::Start(bool registers, bool lazyFlags, bool byUse, bool flagsAside, bool code64) {
    code64_ = code64;
    registers_ = registers;
    lazyFlags_ = lazyFlags;
    byUse_ = byUse;
    flagsAside_ = flagsAside && lazyFlags;
    busy_ = false;
    cur_ = State{};
    upperZero_ = 0;
    if (!byUse_) {
        for (u32 i = 0; i < kFixed; ++i) cur_.owner[i] = kFixedGuest[i];
    }
    access_ = Access{};
    labels_.clear();
    marks_.clear();
    calls_ = 0;
    loopBacks_ = 0;
    used_ = written_ = 0;
    std::fill(std::begin(useCount_), std::end(useCount_), 0u);
    std::fill(std::begin(stamp_), std::end(stamp_), 0u);
    clock_ = 0;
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

void JitHostState::Load(Emitter& e, u32 i, u8 guest, bool whole) {
    const Suspend s(*this);
    cur_.owner[i] = guest;
    const u8 b = Bit(i);
    if (whole || code64_) {
        e.Mov(Q(kHost[i]), Rm(SlotOf(guest)));
        upperZero_ &= static_cast<u8>(~b);
        cur_.upperMem &= static_cast<u8>(~b);
    } else {
        // The slot's upper half stays the register's.
        e.Mov(D(kHost[i]), Rm(SlotOf(guest)));
        upperZero_ |= b;
        cur_.upperMem |= b;
    }
    cur_.live |= b;
    cur_.dirty &= static_cast<u8>(~b);
    Touch(i);
}

void JitHostState::Store(Emitter& e, u32 i) {
    const Suspend s(*this);
    const u8 b = Bit(i);
    const Cell slot = SlotOf(cur_.owner[i]);
    if (cur_.upperMem & b) {
        e.Mov(Rm(slot), D(kHost[i]));
    } else {
        e.Mov(Rm(slot), Q(kHost[i]));
    }
    cur_.dirty &= static_cast<u8>(~b);
}

void JitHostState::Release(u32 i) {
    const u8 b = static_cast<u8>(~Bit(i));
    upperZero_ &= b;
    cur_.live &= b;
    cur_.dirty &= b;
    cur_.upperMem &= b;
    if (byUse_) cur_.owner[i] = kNoGuest;
}

int JitHostState::Place(Emitter& e, u8 guest) {
    if (!byUse_) {
        for (u32 i = 0; i < kFixed; ++i) {
            if (kFixedGuest[i] == guest) return static_cast<int>(i);
        }
        return -1;
    }
    const u8 available = Available();
    int pick = -1;
    for (u32 i = 0; i < kPool; ++i) {
        if (!(available & Bit(i)) || (cur_.live & Bit(i))) continue;
        pick = static_cast<int>(i);
        break;
    }
    if (pick < 0) {
        // The pool is full: the register used longest ago makes room.
        for (u32 i = 0; i < kPool; ++i) {
            if (!(available & Bit(i))) continue;
            if (pick < 0 || stamp_[i] < stamp_[pick]) pick = static_cast<int>(i);
        }
        if (cur_.dirty & Bit(static_cast<u32>(pick))) Store(e, static_cast<u32>(pick));
        Release(static_cast<u32>(pick));
    }
    cur_.owner[pick] = guest;
    return pick;
}

void JitHostState::WriteBackAll(Emitter& e) {
    for (u32 i = 0; i < kPool; ++i) {
        const u8 b = Bit(i);
        if ((cur_.live & b) && (cur_.dirty & b)) Store(e, i);
    }
}

void JitHostState::EnterLoopBody(Emitter& e, const std::vector<u8>& guests, u16 dirtyGuests, bool code64,
                                 bool flagsAside) {
    bodyKnown_ = false;
    if (!registers_) return;
    if (flagsAside && flagsAside_ && lazyFlags_ && cur_.pending == 0 && cur_.aside == 0) {
        const Suspend s(*this);
        e.Mov(kAsideD, Rm(JIT_CELL(X86Rflags)));
        cur_.aside = kJitFlagsAll;
    }
    if (!byUse_) {
        for (u32 i = 0; i < kFixed; ++i) {
            if (!(cur_.live & Bit(i))) Load(e, i, kFixedGuest[i]);
        }
        cur_.upperMem = kAllFixed;
    } else {
        for (const u8 g : guests) {
            if (Holding(g) >= 0) continue;
            if ((cur_.live & Available()) == Available()) break;
            const int i = Place(e, g);
            Load(e, static_cast<u32>(i), g);
            if (dirtyGuests & (1u << g)) cur_.dirty |= Bit(static_cast<u32>(i));
        }
        // 64-bit code writes whole registers (a dword write clears the
        // upper half); other code writes dwords into the slots' low halves.
        cur_.upperMem = code64 ? 0 : cur_.live;
    }
    body_ = cur_;
    bodyKnown_ = true;
    Changed(e);
}

bool JitHostState::ConformToLoopBody(Emitter& e, u16 dead) {
    ++loopBacks_;
    if (!registers_ || !bodyKnown_) {
        MergeFlags(e);
        return false;
    }
    if (body_.aside != 0) {
        SetAside(e);
        if ((body_.aside & ~cur_.aside & ~dead) == 0 && cur_.aside != body_.aside) {
            cur_.aside = body_.aside;
            Changed(e);
        }
    } else {
        MergeFlags(e);
    }
    Conform(e, body_, false, false, nullptr);
    // The body holds the registers it marks written as written: the jump
    // there stores nothing.
    cur_.dirty = 0;
    return true;
}

void JitHostState::DropFlags(Emitter& e, u16 mask) {
    if (((cur_.pending | cur_.aside) & mask) == 0) return;
    cur_.pending &= static_cast<u16>(~mask);
    cur_.zeroed &= cur_.pending;
    cur_.aside &= static_cast<u16>(~mask);
    Changed(e);
}

void JitHostState::Adopt(Emitter& e, const State& s) {
    cur_ = s;
    upperZero_ = 0;
    cur_.reachable = true;
    Changed(e);
}

void JitHostState::PrepareJoint(Emitter& e, bool slotsCurrent) {
    if (slotsCurrent || !flagsAside_) {
        MergeFlags(e);
    } else {
        SetAside(e);
    }
    if (slotsCurrent) WriteBackAll(e);
    Changed(e);
}

void JitHostState::EmitLoads(Emitter& e, const State& s) {
    const Suspend guard(*this);
    upperZero_ = 0;
    for (u32 i = 0; i < kPool; ++i) {
        if (s.live & Bit(i)) e.Mov(Q(kHost[i]), Rm(SlotOf(s.owner[i])));
    }
    if (s.aside != 0) e.Mov(kAsideD, Rm(JIT_CELL(X86Rflags)));
}

std::vector<u8> JitHostState::GuestsByUse() const {
    std::vector<u8> out;
    for (u8 g = 0; g < 16; ++g) {
        if (used_ & (1u << g)) out.push_back(g);
    }
    std::stable_sort(out.begin(), out.end(), [this](u8 a, u8 b) { return useCount_[a] > useCount_[b]; });
    return out;
}

Rm JitHostState::MapRm(Emitter& e, const Rm& rm, u8 width, RmUse use, bool highOther) {
    access_ = Access{};
    if (rm.kind != Rm::Kind::CellKind) return rm;
    const u32 offset = rm.c.offset;
    if (lazyFlags_ && offset < kFlagsAt + 8 && offset + width > kFlagsAt) MergeFlags(e);
    if (!registers_) return rm;
    const bool whole = width == 1 || width == 2 || width == 4 || width == 8;
    const bool slotStart = offset >= kGprBase && offset < kGprEnd && (offset - kGprBase) % 8 == 0;
    if (use != RmUse::MemoryOnly && whole && slotStart) {
        const u8 guest = static_cast<u8>((offset - kGprBase) / 8);
        int i = Holding(guest);
        // The six are held in fixed host registers (placing one emits nothing).
        if (i < 0 && !byUse_) i = Place(e, guest);
        // AH-BH beside it: only a host register without REX (BL) serves.
        const bool refused = highOther && (i < 0 || NeedsRex(kHost[i], width));
        if (!refused && i < 0) i = Place(e, guest);
        if (!refused && i >= 0) {
            const u32 k = static_cast<u32>(i);
            const u8 b = Bit(k);
            if (!(cur_.live & b)) {
                // A dword or qword write needs nothing of the slot.
                if (use == RmUse::Write && (width == 4 || width == 8)) {
                    cur_.owner[k] = guest;
                    cur_.live |= b;
                    cur_.dirty &= static_cast<u8>(~b);
                    cur_.upperMem |= b;
                } else {
                    Load(e, k, guest, width == 8);
                }
            } else if (width == 8 && (cur_.upperMem & b) && use != RmUse::Write) {
                if (cur_.dirty & b) Store(e, k);
                Load(e, k, guest, true);
            }
            Touch(k);
            used_ = static_cast<u16>(used_ | 1u << guest);
            if (use != RmUse::Read) written_ = static_cast<u16>(written_ | 1u << guest);
            ++useCount_[guest];
            access_.active = true;
            access_.regs = b;
            access_.mapped = true;
            access_.width = width;
            access_.use = use;
            return Rm(Reg{kHost[k], width});
        }
    }
    const u8 regs = Overlapping(offset, width);
    if (regs == 0) return rm;
    access_.active = true;
    access_.regs = regs;
    access_.width = width;
    access_.use = use;
    // The access works on the slots: those of registers written since
    // their load get the host's value first.
    for (u32 i = 0; i < kPool; ++i) {
        if ((regs & Bit(i)) && (cur_.dirty & Bit(i))) Store(e, i);
    }
    return rm;
}

void JitHostState::AfterRm(Emitter& e) {
    if (!access_.active) return;
    const bool writes = access_.use != RmUse::Read;
    const u8 regs = access_.regs;
    if (access_.mapped) {
        if (writes) {
            // A dword write zero-extends only by its kind (Encode notes it).
            if (access_.width >= 4) upperZero_ &= static_cast<u8>(~regs);
            cur_.live |= regs;
            cur_.dirty |= regs;
            if (access_.width == 4) cur_.upperMem |= regs;
            if (access_.width == 8) cur_.upperMem &= static_cast<u8>(~regs);
        }
    } else if (writes) {
        for (u32 i = 0; i < kPool; ++i) {
            if (regs & Bit(i)) Release(i);
        }
    }
    access_ = Access{};
    Changed(e);
}

void JitHostState::NoteUpperZero(u8 code) {
    if (!registers_ || busy_) return;
    for (u32 i = 0; i < kPool; ++i) {
        if (flagsAside_ && i == kAsideIndex) continue;
        if (kHost[i] == code && (cur_.live & Bit(i))) upperZero_ |= Bit(i);
    }
}

bool JitHostState::ZeroUpperHalf(Emitter& e, Cell cell) {
    if (!registers_ || busy_) return false;
    for (u32 i = 0; i < kPool; ++i) {
        const u8 b = Bit(i);
        if (!(cur_.live & b) || cell.offset != SlotOf(cur_.owner[i]).offset + 4) continue;
        if (!(upperZero_ & b)) {
            const Suspend s(*this);
            e.Mov(D(kHost[i]), D(kHost[i]));
        }
        upperZero_ |= b;
        cur_.dirty |= b;
        cur_.upperMem &= static_cast<u8>(~b);
        Changed(e);
        return true;
    }
    return false;
}

void JitHostState::ImageToAside(Emitter& e) {
    e.Mov(kAside, Rm(reg::rax));
    e.FlagImageToAx();
    e.Xchg(kAside, reg::rax);
}

void JitHostState::SetAside(Emitter& e) {
    if (cur_.pending == 0) return;
    const Suspend s(*this);
    const u16 fromHost = static_cast<u16>(cur_.pending & ~cur_.zeroed);
    if (cur_.aside == 0) {
        ImageToAside(e);
        // Flags forced to 0 are 0 in the image too.
        if (cur_.zeroed != 0) e.And(Rm(kAsideD), 4, static_cast<i64>(~static_cast<u32>(cur_.zeroed)));
    } else {
        // R11 keeps its flags, the host flags give the others.
        e.Push(reg::rax);
        e.FlagImageToAx();
        e.And(Rm(reg::eax), 4, fromHost);
        e.And(Rm(kAsideD), 4, cur_.aside);
        e.Or(kAsideD, Rm(reg::eax));
        e.Pop(reg::rax);
    }
    cur_.aside |= cur_.pending;
    cur_.pending = 0;
    cur_.zeroed = 0;
    Changed(e);
}

void JitHostState::MergeAside(Emitter& e) {
    if (cur_.aside == 0) return;
    const Suspend s(*this);
    // X86Rflags ^= (R11 ^ X86Rflags) & aside: one store to the image.
    const Cell flags = JIT_CELL(X86Rflags);
    e.Xor(kAsideD, Rm(flags));
    e.And(Rm(kAsideD), 4, cur_.aside);
    e.Xor(Rm(flags), kAsideD);
    cur_.aside = 0;
    Changed(e);
}

void JitHostState::MergeFlags(Emitter& e) {
    if (flagsAside_) {
        SetAside(e);
        MergeAside(e);
        return;
    }
    if (cur_.pending == 0) return;
    const Suspend s(*this);
    const u16 p = cur_.pending, fromHost = static_cast<u16>(cur_.pending & ~cur_.zeroed);
    const Cell flags = JIT_CELL(X86Rflags);
    if (fromHost != 0) {
        e.Push(reg::rax);
        e.FlagImageToAx();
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
    // Flags known to be 0 stay so whatever the host flags become.
    if ((cur_.pending & ~cur_.zeroed & writes) == 0) return;
    // Merging changes the host flags the instruction would read.
    if (reads != 0) {
        e.FailWith(EmitError::HostFlags);
        return;
    }
    if (flagsAside_) {
        SetAside(e);
    } else {
        MergeFlags(e);
    }
}

void JitHostState::DeferFlagWriteBack(Emitter& e, u16 live, u16 zeroed) {
    live &= kJitFlagsAll;
    cur_.pending |= live;
    cur_.zeroed = static_cast<u16>((cur_.zeroed & ~live) | (zeroed & live));
    cur_.aside &= static_cast<u16>(~live);
    Changed(e);
}

void JitHostState::BeforeCall(Emitter& e) {
    if (busy_) return;
    ++calls_;
    MergeFlags(e);
    WriteBackAll(e);
    for (u32 i = 0; i < kPool; ++i) Release(i);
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
    const bool samePending = cur_.pending == target.pending && cur_.zeroed == target.zeroed;
    if (!samePending || cur_.aside != target.aside) {
        if (samePending && cur_.aside == 0 && (target.aside & cur_.pending) == 0) {
            // The label's flags set aside are in X86Rflags here: R11 takes
            // them from there (no flag changes).
            const Suspend s(*this);
            e.Mov(kAsideD, Rm(JIT_CELL(X86Rflags)));
            cur_.aside = target.aside;
        } else if (cur_.aside == 0 && target.pending == 0 && target.aside == cur_.pending && cur_.zeroed == 0) {
            SetAside(e);
        } else if (!conditional && target.pending == 0 && flagsAside_) {
            // Nothing reads the host flags on the way to the label: the
            // flags held here go aside; if the label sets aside others, all
            // go into X86Rflags, where R11 takes those of the label from.
            SetAside(e);
            if (cur_.aside != target.aside) {
                MergeAside(e);
                if (target.aside != 0) {
                    const Suspend s(*this);
                    e.Mov(kAsideD, Rm(JIT_CELL(X86Rflags)));
                }
                cur_.aside = target.aside;
            }
        } else if (conditional || target.pending != 0 || target.aside != 0) {
            // A conditional jump reads the host flags: nothing may change
            // them before it.
            e.FailWith(EmitError::HostFlags);
            return;
        } else {
            MergeFlags(e);
        }
    }
    auto sameHolder = [&](u32 i) {
        const u8 b = Bit(i);
        return (target.live & b) && (cur_.live & b) && target.owner[i] == cur_.owner[i];
    };
    // Registers held here that the target does not hold in the same host
    // register: written back if they changed, then given up. After this a
    // guest register is held at most where the target holds it.
    for (u32 i = 0; i < kPool; ++i) {
        if (!(cur_.live & Bit(i)) || sameHolder(i)) continue;
        if (cur_.dirty & Bit(i)) Store(e, i);
        Release(i);
    }
    for (u32 i = 0; i < kPool; ++i) {
        const u8 b = Bit(i);
        if (!(target.live & b)) continue;
        if (!(cur_.live & b)) {
            Load(e, i, target.owner[i], !(target.upperMem & b));
            continue;
        }
        if (!(target.upperMem & b) && (cur_.upperMem & b)) {
            // The label takes the register whole.
            if (cur_.dirty & b) Store(e, i);
            Load(e, i, target.owner[i], true);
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
    Changed(e);
}

void JitHostState::BeforeBranch(Emitter& e, u32 label, bool conditional) {
    if (busy_) return;
    // Only a conditional jump carries pending flags to its label; the
    // others carry them set aside, or merged.
    if (!conditional) {
        if (flagsAside_) {
            SetAside(e);
        } else {
            MergeFlags(e);
        }
    }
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
    upperZero_ = 0;
    LabelState& l = Label(label);
    if (cur_.reachable) {
        if (l.known) {
            State target = l.state;
            Conform(e, target, true, false, &target);
            cur_ = target;
        }
    } else {
        if (l.known) {
            cur_ = l.state;
        } else {
            cur_ = State{};
            if (!byUse_) {
                for (u32 i = 0; i < kFixed; ++i) cur_.owner[i] = kFixedGuest[i];
            }
        }
    }
    cur_.reachable = true;
    LabelState& bound = Label(label);
    bound.known = true;
    bound.bound = true;
    bound.state = cur_;
    Changed(e);
}

void JitHostState::AtRewind(size_t position) {
    upperZero_ = 0;
    while (!marks_.empty() && marks_.back().position > position) marks_.pop_back();
    if (!marks_.empty()) {
        cur_ = marks_.back().state;
    } else {
        cur_ = State{};
        if (!byUse_) {
            for (u32 i = 0; i < kFixed; ++i) cur_.owner[i] = kFixedGuest[i];
        }
    }
    access_ = Access{};
}

bool JitFlagsAsideHold(const Emitter& e, u8 cc) {
    const JitHostState* s = e.HostState();
    if (s == nullptr || !s->LazyFlags() || s->Busy()) return false;
    const u16 needed = JitConditionFlags(cc);
    return (s->FlagsAside() & needed) == needed;
}

bool JitHostFlagsHold(const Emitter& e, u8 cc) {
    const JitHostState* s = e.HostState();
    if (s == nullptr || !s->LazyFlags() || s->Busy()) return false;
    const u16 needed = JitConditionFlags(cc);
    return (s->PendingFlags() & needed) == needed;
}

}  // namespace jit
