// Far JMP, CALL and RET in every mode, through code segments, call gates
// (16-, 32- and, in long mode, 64-bit), task gates and TSSs, and the steps
// they share with IRET: size records, stack steps, the offset check, the
// CS commit and the task-switch tail.
#include "cpu/access/access.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

// Returns a reference, so assigning to Rsp() writes the register itself. The failure paths use
// this to put the entry value back.
u64& Rsp() { return X86Gpr[kRegRsp]; }
bool BigStack() { return (X86SegSs.Attributes & kSegBig) != 0; }
emu::CX86CpuCore* Core() { return static_cast<emu::CX86CpuCore*>(X86CurrentCpu); }

// offset is relative to SS. An installed X86StackWrite*At pointer takes the access, and a null one
// falls back to the checked stack writer. Any size other than 2 or 4 is written as a qword.
bool WriteStackAt(u32 offset, u32 size, u64 value) {
    switch (size) {
    case 2:
        return X86StackWriteWordAt ? X86StackWriteWordAt(Core(), offset, static_cast<u16>(value))
                                   : MemWriteStackWordChecked(Core(), offset, static_cast<u16>(value));
    case 4:
        return X86StackWriteDwordAt ? X86StackWriteDwordAt(Core(), offset, static_cast<u32>(value))
                                    : MemWriteStackDwordChecked(Core(), offset, static_cast<u32>(value));
    default:
        return X86StackWriteQwordAt ? X86StackWriteQwordAt(Core(), offset, value)
                                    : MemWriteStackQwordChecked(Core(), offset, value);
    }
}

// For sizes 2 and 4, *value is zero-extended and assigned even when the read fails, so callers
// must look at the result before using it.
bool ReadStackAt(u32 offset, u32 size, u64* value) {
    bool ok;
    switch (size) {
    case 2: {
        u16 v = 0;
        ok = X86StackReadWordAt ? X86StackReadWordAt(Core(), offset, &v) : MemReadStackWordChecked(Core(), offset, &v);
        *value = v;
        break;
    }
    case 4: {
        u32 v = 0;
        ok = X86StackReadDwordAt ? X86StackReadDwordAt(Core(), offset, &v)
                                 : MemReadStackDwordChecked(Core(), offset, &v);
        *value = v;
        break;
    }
    default:
        ok = X86StackReadQwordAt ? X86StackReadQwordAt(Core(), offset, value)
                                 : MemReadStackQwordChecked(Core(), offset, value);
        break;
    }
    return ok;
}

bool WriteStack64(u64 linear, u32 size, u64 value) {
    if (size == 2) return MemWriteStackWord64(linear, static_cast<u16>(value));
    if (size == 4) return MemWriteStackDword64(linear, static_cast<u32>(value));
    return MemWriteStackQword64(linear, value);
}

// The counterpart of ReadStackAt for a linear address. For sizes 2 and 4, *value is left alone
// when the read fails.
bool ReadStack64(u64 linear, u32 size, u64* value) {
    if (size == 8) return MemReadStackQword64(linear, value);
    if (size == 4) {
        u32 v;
        if (!MemReadStackDword64(linear, &v)) return false;
        *value = v;
        return true;
    }
    u16 v;
    if (!MemReadStackWord64(linear, &v)) return false;
    *value = v;
    return true;
}

// The 8-byte pushes of a 64-bit call gate: the frame is built for 64-bit
// code, at RSP as a linear address, whatever the caller's sub-mode.
bool PushLong(u64 value) {
    // An exception that is already queued stops the push before memory or RSP is touched.
    if (X86ArchitecturalExceptionPending()) return false;
    // Memory is written first and RSP moves only on success, so a faulting push leaves RSP where
    // it was.
    if (!MemWriteStackQword64(Rsp() - 8, value)) return false;
    Rsp() -= 8;
    return true;
}

// Operand size is coded as 0 for 16-bit, negative for 32-bit and positive for 64-bit.
// X86SetTransferSizes must have run for the current instruction, or this reads an old value.
u32 OperandBytes() { return X86CurrentOperandSize == 0 ? 2 : X86CurrentOperandSize < 0 ? 4 : 8; }

// A code segment in long mode with L set takes any offset.
bool TargetIsLongCode(const X86Descriptor& d) { return InLongMode() && (d.high & 0x200000); }

// The limit check unless the target is 64-bit code.
bool CheckTargetOffset(const X86Descriptor& d, u64 offset) {
    return TargetIsLongCode(d) || X86CheckOffsetLimit(d, offset);
}

// JMP and CALL straight to a code segment: conforming DPL <= CPL,
// non-conforming RPL <= CPL and DPL = CPL.
bool DirectCodePrivilegeOk(const X86Descriptor& d, u8 rpl) {
    // The selector's RPL plays no part for a conforming segment. At CPL 3 a conforming segment of
    // DPL 0 is accepted, while at CPL 0 one of DPL 3 is refused.
    if (d.IsConforming()) return d.Dpl() <= X86Cpl;
    return rpl <= X86Cpl && d.Dpl() == X86Cpl;
}

// The fields of a call gate after its own checks, with its target
// descriptor fetched and checked to be code.
struct GateTarget {
    // Taken from the gate with its RPL bits as stored. The commit replaces them with the CPL.
    u16 selector;
    u64 offset;
    X86Descriptor target;
    // Also true for a 64-bit gate, since ReadCallGate refuses a gate without this bit in long
    // mode. Test gate64 first when choosing a push width.
    bool gate32;
    bool gate64;
    // Parameter bytes to copy on a switch to an inner stack. At most 31 * 4 = 124, which fits a
    // u8, and 0 for a 64-bit gate.
    u8 paramBytes;
};

// Checks the gate first, then its target, and each fault carries the selector of the descriptor
// that failed. Target privilege, mode and presence are left to the callers, because JMP needs a
// non-conforming target at DPL = CPL while CALL may also go inward.
bool ReadCallGate(u16 s, const X86Descriptor& gate, GateTarget* out) {
    const u16 code = SelectorCode(s);
    out->gate32 = (gate.Access() & 0x08) != 0;
    out->gate64 = InLongMode();
    // Long mode knows only the 16-byte 64-bit gate.
    if (out->gate64 && !out->gate32) return GpFault(code);
    // Both the CPL and the RPL of the gate's selector must be at or below the gate's DPL. A gate
    // of DPL 3 is open to all levels, and one of DPL 0 only to CPL 0 with RPL 0.
    if (gate.Dpl() < X86Cpl || gate.Dpl() < (s & 3)) return GpFault(code);
    if (!gate.Present()) return NpFault(code);
    // The offset is split over the two dwords, with the target selector between them. With high =
    // 0x00128C00 and low = 0x00083456 the offset is 0x00123456, the selector 0x0008 and the
    // parameter count 0.
    out->offset = (gate.high & 0xFFFF0000) | (gate.low & 0xFFFF);
    if (!out->gate32) out->offset &= 0xFFFF;
    // The count is in parameters, not bytes: 3 means 12 bytes through a 32-bit gate and 6 through
    // a 16-bit one.
    out->paramBytes = static_cast<u8>((gate.high & 31) * (out->gate32 ? 4 : 2));
    if (out->gate64) {
        u64 upper;
        if (!X86FetchDescriptorUpper(s, gate, &upper)) return false;
        // Bits 40-44 of the second qword sit where a type field would be and must be 0, otherwise
        // the upper half could be taken for a descriptor of its own.
        if ((upper >> 40) & 31) return GpFault(code);
        out->offset |= (upper & 0xFFFFFFFFull) << 32;
        out->paramBytes = 0;
    }
    out->selector = static_cast<u16>(gate.low >> 16);
    if (NullSelector(out->selector)) return GpFault(0);
    if (!X86FetchDescriptor(out->selector, &out->target)) return false;
    if (!out->target.IsCode()) return GpFault(SelectorCode(out->selector));
    return true;
}

// A 64-bit gate leads to 64-bit code only (L = 1, D = 0).
bool CheckGateTargetMode(const GateTarget& g) {
    if (g.gate64 && ((g.target.high >> 21) & 3) != 1) return GpFault(SelectorCode(g.selector));
    return true;
}

// Task gates and TSS targets of JMP and CALL.
bool ThroughTaskGate(u16 s, const X86Descriptor& gate, u32 kind) {
    // Privilege is judged on the gate alone. The DPL of the TSS behind it is not looked at, so a
    // gate can open a task that ToTss would refuse to the same caller.
    const u16 code = SelectorCode(s);
    if (InLongMode() || gate.Dpl() < X86Cpl || gate.Dpl() < (s & 3)) return GpFault(code);
    if (!gate.Present()) return NpFault(code);
    const u16 ts = static_cast<u16>(gate.low >> 16);
    if (NullSelector(ts)) return GpFault(0);
    // Bit 2 of a selector picks the LDT, and a TSS must come from the GDT.
    if (ts & 4) return GpFault(SelectorCode(ts));
    X86Descriptor tss;
    if (!X86FetchDescriptor(ts, &tss)) return false;
    if (!tss.IsAvailableTss()) return GpFault(SelectorCode(ts));
    if (!tss.Present()) return NpFault(SelectorCode(ts));
    return X86TaskSwitchTail(ts, tss, kind);
}

bool ToTss(u16 s, const X86Descriptor& tss, u32 kind) {
    const u16 code = SelectorCode(s);
    // A TSS lives in the GDT, where the switch keeps its busy bit.
    if (InLongMode() || (s & 4) || tss.Dpl() < X86Cpl || tss.Dpl() < (s & 3)) return GpFault(code);
    // Bit 1 of the type is the busy bit. A busy TSS belongs to a task that is running or waiting
    // in a chain of nested tasks, and tasks are not re-entrant.
    if (tss.Access() & 0x02) return GpFault(code);
    if (!tss.Present()) return NpFault(code);
    return X86TaskSwitchTail(s, tss, kind);
}

// Fetch and classification shared by JMP and CALL in protected mode.
bool FetchTarget(u16 s, X86Descriptor* d) {
    // Only presence of a usable kind is settled here. Each branch of the caller makes its own
    // privilege and present checks, so d must not be used for a transfer on the strength of this
    // result.
    if (NullSelector(s)) return GpFault(0);
    if (!X86FetchDescriptor(s, d)) return false;
    if (d->IsCode() || d->IsCallGate() || d->IsTaskGate() || d->IsTss()) return true;
    return GpFault(SelectorCode(s));
}

}  // namespace

// ---- shared steps

void X86SetTransferSizes() {
    // The sizes come from the CS in force before the transfer, so this runs at the start, before a
    // new CS is loaded.
    const bool big = (X86SegCs.Attributes & kSegBig) != 0;
    const bool code64 = X86LongSubMode > 0;
    X86CurrentCodeSize = code64 ? 1 : big ? -1 : 0;
    // A positive prefix value selects 64-bit operands and wins over the rest. A negative one
    // toggles the default: 32-bit and 64-bit code drop to 16 bits, 16-bit code rises to 32.
    // Without a prefix, 64-bit code uses 32-bit operands here, not 64-bit ones.
    const i8 prefix = X86OperandSizePrefix;
    if (prefix > 0) {
        X86CurrentOperandSize = 1;
    } else if (code64 || big) {
        X86CurrentOperandSize = prefix < 0 ? 0 : -1;
    } else {
        X86CurrentOperandSize = prefix < 0 ? -1 : 0;
    }
    ResetCodePosition();
}

bool X86CheckOffsetLimit(const X86Descriptor& target, u64 offset) {
    // The upper half is tested separately because the limit has 32 bits. Otherwise 0x100000010
    // would be cut to 0x10 and pass. The error code is 0, as the offset is at fault and not a
    // selector.
    if ((offset >> 32) != 0 || static_cast<u32>(offset) > target.Limit()) return GpFault(0);
    return true;
}

// Pushes by the current stack width: 64-bit code, 32-bit SS or 16-bit SS. The write comes before
// the RSP update in each branch, so a failed push leaves RSP unchanged, but earlier pushes of the
// same frame must be undone by the caller.
bool X86StackPush(u32 size, u64 value) {
    X86InsnStores = 1;
    if (X86ArchitecturalExceptionPending()) return false;
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!WriteStack64(Rsp() - size, size, value)) return false;
        Rsp() -= size;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        const u32 at = static_cast<u32>(Rsp()) - size;
        if (!WriteStackAt(at, size, value)) return false;
        // A 32-bit stack pointer update clears the upper half of RSP.
        Rsp() = at;
    } else {
        X86StackAddressSize = 0;
        // SP wraps within 64 KB and bits 16-63 of RSP are kept. With SP = 0 a 2-byte push writes
        // at 0xFFFE.
        const u16 at = static_cast<u16>(Rsp() - size);
        if (!WriteStackAt(at, size, value)) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | at;
    }
    return true;
}

// Reads at the old stack pointer and moves it only when the read succeeded. The widths and wrap
// rules are those of X86StackPush, so a push and a pop of one size cancel out.
bool X86StackPop(u32 size, u64* value) {
    if (X86ArchitecturalExceptionPending()) return false;
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!ReadStack64(Rsp(), size, value)) return false;
        Rsp() += size;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        if (!ReadStackAt(static_cast<u32>(Rsp()), size, value)) return false;
        Rsp() = static_cast<u32>(Rsp() + size);
    } else {
        X86StackAddressSize = 0;
        if (!ReadStackAt(static_cast<u16>(Rsp()), size, value)) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(Rsp() + size);
    }
    return true;
}

bool X86CommitCodeSegment(u16 selector, u64 offset, i32 cost) {
    // The load is the one step here that can fail, so it goes first: on failure RIP, the stack
    // size record and the cycle budget are untouched.
    if (!X86LoadCodeSegmentProt(X86SegCs, selector)) return false;
    // The RPL of the loaded selector becomes the CPL. A jump at CPL 0 to a conforming segment
    // through selector 0x0B leaves CS = 0x08.
    X86SegCs.Selector = static_cast<u16>((X86SegCs.Selector & 0xFFFC) | X86Cpl);
    X86Rip = offset;
    X86SetStackSizeRecord();
    ChargeCycles(cost);
    return true;
}

// Stops at 0 instead of going below: a budget of 150 charged 200 becomes 0, and one of 500 becomes
// 300.
void X86ChargeCyclesFloor(i32 cycles) { CpuCycleBudget = CpuCycleBudget <= cycles ? 0 : CpuCycleBudget - cycles; }

// Returns true once the switch is made, even if an exception is then queued, because the old
// task's state must not be put back after that point.
bool X86TaskSwitchTail(u16 selector, const X86Descriptor& tss, u32 kind) {
    if (!X86TaskSwitch(X86Tr, selector, tss.low, tss.high, kind)) return false;
    // A fault found here belongs to the new task, whose first instruction
    // it stops; a #TS of the switch itself goes first.
    if (!X86ArchitecturalExceptionPending() && static_cast<u32>(X86Rip) > X86SegCs.Limit)
        X86RaiseException(kVectorGeneralProtection, 0, false);
    X86ChargeCyclesFloor(200);
    return true;
}

// ---- far JMP

bool X86JmpFar(u32 selector, u32 offsetLow, u32 offsetHigh) {
    X86SetTransferSizes();
    const u16 s = static_cast<u16>(selector);
    if (X86CpuMode != 1) {
        // With 16-bit operands the upper half of the immediate is dropped before the limit check,
        // so 0x12345678 becomes 0x5678.
        const u32 offset = X86CurrentOperandSize == 0 ? offsetLow & 0xFFFF : offsetLow;
        // Checked against the limit of the current CS, before the new one is loaded, so a refused
        // jump changes neither CS nor RIP.
        if (offset > X86SegCs.Limit) return GpFault(0);
        if (!X86LoadCodeSegment(X86SegCs, s)) return false;
        X86Rip = offset;
        return true;
    }
    X86Descriptor d;
    if (!FetchTarget(s, &d)) return false;
    const u16 code = SelectorCode(s);
    if (d.IsCode()) {
        // L and D both set is a reserved combination in long mode.
        if (InLongMode() && (d.high & 0x600000) == 0x600000) return GpFault(code);
        if (!DirectCodePrivilegeOk(d, s & 3)) return GpFault(code);
        if (!d.Present()) return NpFault(code);
        u64 offset = static_cast<u64>(offsetHigh) << 32 | offsetLow;
        if (X86CurrentOperandSize == 0) offset &= 0xFFFF;
        if (!CheckTargetOffset(d, offset)) return false;
        return X86CommitCodeSegment(s, offset, 3);
    }
    if (d.IsCallGate()) {
        GateTarget g;
        if (!ReadCallGate(s, d, &g)) return false;
        const X86Descriptor& t = g.target;
        const u16 tcode = SelectorCode(g.selector);
        // A jump cannot change the privilege level, even through a gate: a non-conforming target
        // must be at the CPL exactly. CallThroughGate accepts a lower DPL here.
        if (t.IsConforming() ? t.Dpl() > X86Cpl : t.Dpl() != X86Cpl) return GpFault(tcode);
        if (!CheckGateTargetMode(g)) return false;
        if (!t.Present()) return NpFault(tcode);
        if (!CheckTargetOffset(t, g.offset)) return false;
        return X86CommitCodeSegment(g.selector, g.offset, 3);
    }
    if (d.IsTaskGate()) return ThroughTaskGate(s, d, kTaskSwitchJmp);
    return ToTss(s, d, kTaskSwitchJmp);
}

// ---- far CALL

namespace {

// The return address by width: CS, then IP, EIP or RIP.
bool PushReturn(u32 size, u16 cs, u64 rip) { return X86StackPush(size, cs) && X86StackPush(size, rip); }

bool CallFailed(u64 savedRsp) {
    Rsp() = savedRsp;
    return false;
}

// The commit of a call whose pushes are made; RSP goes back on failure.
bool CallCommit(u16 selector, u64 offset, i32 cost, u64 savedRsp) {
    if (!X86CommitCodeSegment(selector, offset, cost)) return CallFailed(savedRsp);
    return true;
}

// The caller's state that an inner-level call puts back when it fails.
struct CallerStack {
    u8 cpl;
    u64 rsp;
    X86SegmentRegister ss;
};

// Puts CPL, SS and RSP back together, then refreshes the stack size record that the switch had set
// for the inner SS.
bool UndoStackSwitch(const CallerStack& caller) {
    X86SetCpl(caller.cpl);
    X86SegmentRegisterAssign(X86SegSs, caller.ss);
    Rsp() = caller.rsp;
    X86SetStackSizeRecord();
    return false;
}

// The inner stack of a legacy call gate: SS:ESP of level from the TSS,
// checked to be a present writable data segment of that level with room
// for the frame. *temp receives the decoded SS.
bool InnerStack(u8 level, u32 frameBytes, X86SegmentRegister* temp, u32* esp) {
    u16 n;
    // Faults found on this path are mostly #TS, since the bad value came from the TSS and not from
    // the instruction. A stack segment that is absent or too small gives #SS instead.
    if (!X86GetTssStack(level, &n, esp, 0)) return false;
    const u16 ncode = SelectorCode(n);
    if (NullSelector(n)) return TsFault(0);
    X86Descriptor d;
    if (!X86FetchDescriptor(n, &d, false, kVectorInvalidTss)) return false;
    if ((n & 3) != level || d.Dpl() != level || !d.IsWritableData()) return TsFault(ncode);
    if (!d.Present()) return SsFault(ncode);
    *temp = X86SegSs;
    SetRawDescriptor(*temp, d.low, d.high);
    temp->Selector = n;
    X86DecodeDescriptor(*temp, nullptr);
    // Only SP counts on a 16-bit stack, so the room is measured from the low 16 bits.
    const u32 e = (temp->Attributes & kSegBig) ? *esp : *esp & 0xFFFF;
    // The whole frame must fit between the lower bound and the stack pointer. A 32-bit gate with 2
    // parameters needs 8 + 16 = 24 bytes, so with a lower bound of 0 an ESP of 20 is refused.
    // Testing e against the bound first keeps the subtraction from wrapping.
    if (!(temp->Attributes & kSegWritable) || e < temp->LowerBound || e - temp->LowerBound < frameBytes)
        return SsFault(ncode);
    return true;
}

// Call gate to a more privileged non-conforming segment, legacy mode:
// SS:ESP from the TSS, the parameters copied, the caller's SS:ESP and
// return address pushed on the new stack.
bool CallInnerLegacy(const GateTarget& g, u64 entryRsp) {
    const u8 level = g.target.Dpl();
    const u32 width = g.gate32 ? 4 : 2;
    X86SegmentRegister temp;
    u32 esp;
    // The 4 * width covers SS, ESP, CS and EIP, which surround the parameters in the frame.
    if (!InnerStack(level, g.paramBytes + 4u * width, &temp, &esp)) return false;
    if (!X86CheckOffsetLimit(g.target, g.offset)) return false;
    // Room for the largest count: 31 dwords are 124 bytes, or 62 words.
    u16 params[62];
    const u32 words = g.paramBytes / 2u;
    // The parameters are read while the caller's SS and CPL are still in force. Reading in words
    // lets one loop serve both gate widths, a dword parameter simply taking two entries.
    for (u32 i = 0; i < words; ++i) {
        u64 word;
        if (!X86StackPop(2, &word)) return CallFailed(entryRsp);
        params[i] = static_cast<u16>(word);
    }
    CallerStack caller{X86Cpl, entryRsp, X86SegSs};
    const u16 callerSs = X86SegSs.Selector;
    const u16 callerCs = X86SegCs.Selector;
    const u64 callerRip = X86Rip;
    // From here on a failure must go through UndoStackSwitch, as CPL, SS and RSP all change.
    X86SetCpl(level);
    X86SegmentRegisterAssign(X86SegSs, temp);
    X86SetStackSizeRecord();
    Rsp() = (Rsp() & ~0xFFFFFFFFull) | esp;
    // entryRsp is pushed, not the current RSP, which the parameter pops have moved.
    bool ok = X86StackPush(width, callerSs) && X86StackPush(width, entryRsp);
    // Last word first, as the stack grows down: params[0] ends at the lowest address, just above
    // the return address, in the caller's layout.
    for (u32 i = words; ok && i > 0; --i) ok = X86StackPush(2, params[i - 1]);
    ok = ok && PushReturn(width, callerCs, callerRip) && X86LoadCodeSegmentProt(X86SegCs, g.selector);
    if (!ok) return UndoStackSwitch(caller);
    ChargeCycles(5);
    X86SegCs.Selector = static_cast<u16>((X86SegCs.Selector & 0xFFFC) | X86Cpl);
    X86Rip = g.offset;
    return true;
}

// The same through a 64-bit gate: RSPn of the 64-bit TSS, a null SS of the
// new level, four 8-byte pushes and no parameters.
bool CallInnerLong(const GateTarget& g, u64 entryRsp) {
    const u8 level = g.target.Dpl();
    u64 rsp;
    // Read before anything is changed, so a failure here needs no undo.
    if (!X86GetTss64Stack(level, &rsp, 0, 0)) return false;
    CallerStack caller{X86Cpl, entryRsp, X86SegSs};
    const u16 callerSs = X86SegSs.Selector;
    const u16 callerCs = X86SegCs.Selector;
    const u64 callerRip = X86Rip;
    X86SegmentRegister nullSs = X86SegSs;
    X86MakeSegmentNull(nullSs);
    // The RPL of the null selector records the new level: a call from CPL 3 to CPL 1 leaves SS =
    // 1.
    nullSs.Selector = level;
    X86SetCpl(level);
    X86SegmentRegisterAssign(X86SegSs, nullSs);
    Rsp() = rsp;
    // Highest address first: SS, RSP, CS, RIP, 32 bytes in all. CheckGateTargetMode has already
    // required 64-bit code, so the offset gets no limit check.
    const bool ok = PushLong(callerSs) && PushLong(entryRsp) && PushLong(callerCs) && PushLong(callerRip) &&
                    X86LoadCodeSegmentProt(X86SegCs, g.selector);
    if (!ok) return UndoStackSwitch(caller);
    ChargeCycles(5);
    X86SegCs.Selector = static_cast<u16>((X86SegCs.Selector & 0xFFFC) | X86Cpl);
    X86Rip = g.offset;
    X86SetStackSizeRecord();
    return true;
}

bool CallThroughGate(u16 s, const X86Descriptor& gate, u64 entryRsp) {
    GateTarget g;
    if (!ReadCallGate(s, gate, &g)) return false;
    const X86Descriptor& t = g.target;
    const u16 tcode = SelectorCode(g.selector);
    if (t.Dpl() > X86Cpl) return GpFault(tcode);
    if (!CheckGateTargetMode(g)) return false;
    if (!t.Present()) return NpFault(tcode);
    // No stack switch: a conforming target runs at the caller's CPL whatever its DPL, so the
    // parameters stay where they are and only the return address is pushed.
    if (t.IsConforming() || t.Dpl() == X86Cpl) {
        const u16 cs = X86SegCs.Selector;
        const u64 rip = X86Rip;
        if (g.gate64) {
            if (!PushLong(cs) || !PushLong(rip)) return CallFailed(entryRsp);
        } else if (!PushReturn(g.gate32 ? 4 : 2, cs, rip)) {
            return CallFailed(entryRsp);
        }
        if (!CheckTargetOffset(t, g.offset)) return CallFailed(entryRsp);
        return CallCommit(g.selector, g.offset, 0, entryRsp);
    }
    return g.gate64 ? CallInnerLong(g, entryRsp) : CallInnerLegacy(g, entryRsp);
}

}  // namespace

bool X86CallFar(u32 selector, u32 offsetLow, u32 offsetHigh) {
    X86SetTransferSizes();
    const u16 s = static_cast<u16>(selector);
    // Saved before the first push. Failures on the same stack restore it through CallFailed.
    const u64 entryRsp = Rsp();
    const u16 cs = X86SegCs.Selector;
    const u64 rip = X86Rip;
    if (X86CpuMode != 1) {
        u32 offset = offsetLow;
        if (X86CurrentOperandSize == 0) {
            offset &= 0xFFFF;
            if (!PushReturn(2, cs, rip)) return CallFailed(entryRsp);
        } else {
            if (!PushReturn(4, cs, rip)) return CallFailed(entryRsp);
            // Outside protected mode a 32-bit offset above 0xFFFF faults. The check follows the
            // pushes, so RSP is put back first.
            if (offset & 0xFFFF0000) {
                Rsp() = entryRsp;
                return GpFault(0);
            }
        }
        if (!X86LoadCodeSegment(X86SegCs, s)) return CallFailed(entryRsp);
        X86Rip = offset;
        return true;
    }
    X86Descriptor d;
    if (!FetchTarget(s, &d)) return false;
    const u16 code = SelectorCode(s);
    if (d.IsCode()) {
        if (!DirectCodePrivilegeOk(d, s & 3)) return GpFault(code);
        if (!d.Present()) return NpFault(code);
        u64 offset = static_cast<u64>(offsetHigh) << 32 | offsetLow;
        if (X86CurrentOperandSize == 0) offset &= 0xFFFF;
        // The pushes precede the offset check, so a stack fault is reported ahead of a bad offset.
        if (!PushReturn(OperandBytes(), cs, rip)) return CallFailed(entryRsp);
        if (!CheckTargetOffset(d, offset)) return CallFailed(entryRsp);
        return CallCommit(s, offset, 3, entryRsp);
    }
    if (d.IsCallGate()) return CallThroughGate(s, d, entryRsp);
    if (d.IsTaskGate()) return ThroughTaskGate(s, d, kTaskSwitchCall);
    return ToTss(s, d, kTaskSwitchCall);
}

// ---- far RET

namespace {

// Moves the stack pointer up by count by the stack width.
void Release(u32 count) {
    if (X86LongSubMode > 0) {
        Rsp() += count;
    } else if (BigStack()) {
        Rsp() = static_cast<u32>(Rsp() + count);
    } else {
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(Rsp() + count);
    }
    X86SetStackSizeRecord();
}

bool RetFailed(u64 entryRsp) {
    Rsp() = entryRsp;
    return false;
}

// The SS of an outer return: a checked descriptor, or a null SS where 64-bit
// code may run on one (not at CPL 3).
bool OuterStack(u16 n, u8 rpl, u16 ccode, const X86Descriptor& cs, X86SegmentRegister* temp) {
    *temp = X86SegSs;
    if (NullSelector(n)) {
        if (!InLongMode()) return GpFault(0);
        if (!(cs.high & 0x200000) || n == 3 || rpl == 3) return GpFault(ccode);
        X86MakeSegmentNull(*temp);
        return true;
    }
    const u16 ncode = SelectorCode(n);
    X86Descriptor d;
    if (!X86FetchDescriptor(n, &d)) return false;
    if ((n & 3) != rpl || !d.IsWritableData() || d.Dpl() != rpl) return GpFault(ncode);
    if (!d.Present()) return SsFault(ncode);
    // Bit 8 of the high dword is the accessed bit. It is written back to the table only when
    // clear, which spares a store on later loads, and a failed store ends the return.
    if (!(d.high & 0x100)) {
        d.high |= 0x100;
        if (!X86StoreDescriptor(d)) return false;
    }
    SetRawDescriptor(*temp, d.low, d.high);
    temp->Selector = static_cast<u16>(ncode | rpl);
    X86DecodeDescriptor(*temp, nullptr);
    return true;
}

}  // namespace

bool X86RetFar(u32 count) {
    X86SetTransferSizes();
    const u64 entryRsp = Rsp();
    const u32 size = OperandBytes();
    // The byte count is an unsigned 16-bit value, so it only ever moves the stack pointer up.
    const u16 release = static_cast<u16>(count);
    u64 offset, selector;
    if (!X86StackPop(size, &offset)) return false;
    if (!X86StackPop(size, &selector)) return RetFailed(entryRsp);
    Release(release);
    const u16 c = static_cast<u16>(selector);
    if (X86CpuMode != 1) {
        if (!X86LoadCodeSegment(X86SegCs, c)) return RetFailed(entryRsp);
        X86Rip = offset;
        return true;
    }
    // Every fault below leaves RSP as it was at entry.
    const u64 afterPop = Rsp();
    Rsp() = entryRsp;
    const u8 rpl = c & 3;
    const u16 ccode = SelectorCode(c);
    if (NullSelector(c)) return GpFault(0);
    X86Descriptor d;
    if (!X86FetchDescriptor(c, &d)) return false;
    // A return goes to the same or an outer level, never inward: at CPL 3 a selector with RPL 0 is
    // refused.
    if (!d.IsCode() || rpl < X86Cpl) return GpFault(ccode);
    // RPL is the level returned to. A conforming segment may have a lower DPL than that, a
    // non-conforming one must match it.
    if (d.IsConforming() ? d.Dpl() > rpl : d.Dpl() != rpl) return GpFault(ccode);
    if (!d.Present()) return NpFault(ccode);
    if (rpl == X86Cpl) {
        if (!CheckTargetOffset(d, offset)) return false;
        if (!X86LoadCodeSegmentProt(X86SegCs, c)) return false;
        X86Rip = offset;
        ChargeCycles(3);
        // RSP moves only after the CS load, the last step that can fail.
        Rsp() = afterPop;
        X86SetStackSizeRecord();
        return true;
    }
    Rsp() = afterPop;
    u64 newSp, newSs;
    // These slots lie on the inner stack, so they are read before SS and CPL change.
    if (!X86StackPop(size, &newSp) || !X86StackPop(size, &newSs)) return RetFailed(entryRsp);
    Rsp() = entryRsp;
    X86SegmentRegister temp;
    // The new SS is built in temp and fully checked before CS is loaded, so X86SegSs still holds
    // the inner stack if a later step fails.
    if (!OuterStack(static_cast<u16>(newSs), rpl, ccode, d, &temp)) return false;
    if (!CheckTargetOffset(d, offset)) return false;
    if (!X86LoadCodeSegmentProt(X86SegCs, c)) return false;
    X86SetCpl(rpl);
    X86Rip = offset;
    X86SegCs.Selector = static_cast<u16>(ccode | X86Cpl);
    X86SegmentRegisterAssign(X86SegSs, temp);
    // SS is already the outer one, so BigStack() gives the width of the stack returned to. The
    // count is applied a second time because the call gate left the original parameters on the
    // caller's stack: a popped ESP of 0x2000 with RET 8 becomes 0x2008.
    if (X86LongSubMode > 0) {
        Rsp() = newSp + release;
    } else if (BigStack()) {
        Rsp() = (newSp & ~0xFFFFFFFFull) | static_cast<u32>(newSp + release);
    } else {
        Rsp() = (newSp & ~0xFFFFull) | static_cast<u16>(newSp + release);
    }
    X86SetStackSizeRecord();
    // Runs after the CPL change, so that data segments are judged against the outer level.
    X86NullOuterDataSegments();
    ChargeCycles(5);
    return true;
}
