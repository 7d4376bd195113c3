// Whole-instruction routines for translated code, on the steps the
// interpreter's bodies use: near calls and returns, pushes and the stack
// top, PUSHF/POPF/LEAVE/ENTER, segment loads, far transfers and
// interrupts, SAHF, HLT, WAIT, the decimal adjustments and the ports.
#include "cpu/interp/onebyte/translated_routines.h"

#include <cstring>

#include "cpu/core/branches.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/system/system.h"

using namespace x86interp;

namespace {

constexpr u64 kIf = 1ull << 9;
constexpr u64 kIoplMask = 3ull << 12;
constexpr u64 kVif = 1ull << 19;

template <typename T>
T At(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
void Put(void* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

bool Gp() {
    X86RaiseGeneralProtection(0);
    return false;
}

bool BigStack() { return (X86SegSs.Attributes & kSegBig) != 0; }

// The operand size of an instruction whose size the routine reads at run
// time: REX.W 8, 64-bit code 8 (2 with 66h), else CS.D against 66h.
u32 OperandBytes() {
    const i8 prefix = X86OperandSizePrefix;
    if (prefix > 0) return 8;
    if (In64BitCode()) return prefix < 0 ? 2 : 8;
    return BigCode() != (prefix < 0) ? 4 : 2;
}

u64 ReturnAddress(u32 bytes) { return bytes == 8 ? X86Rip : X86Rip & ((1ull << (8 * bytes)) - 1); }

// The stack pointer by the stack size: SP keeps bits 16-63, ESP clears
// bits 32-63.
void AddToStackPointer(u64 delta) {
    if (In64BitCode()) {
        X86Gpr[kRegRsp] += delta;
    } else if (BigStack()) {
        SetGpr<32>(kRegRsp, Gpr<32>(kRegRsp) + delta);
    } else {
        SetGpr<16>(kRegRsp, Gpr<16>(kRegRsp) + delta);
    }
}

// Reads bytes at the top of the stack as a pop would, the stack pointer
// kept.
bool PeekStack(u32 bytes, u64* value) {
    const u64 rsp = X86Gpr[kRegRsp];
    const bool ok = X86StackPop(bytes, value);
    X86Gpr[kRegRsp] = rsp;
    return ok;
}

bool ReadStackTop(u32 bytes) {
    if (X86ArchitecturalExceptionPending()) return false;
    u64 value = 0;
    if (!PeekStack(bytes, &value)) return false;
    std::memcpy(X86OperandPtr, &value, bytes);
    return true;
}

void ChargeDelivery(u64 cycles) {
    const i64 budget = static_cast<i64>(CpuCycleBudget) - static_cast<i64>(cycles > INT32_MAX ? INT32_MAX : cycles);
    CpuCycleBudget = static_cast<i32>(budget < INT32_MIN ? INT32_MIN : budget);
}

bool Deliver(u8 vector, i32 source, u8 noIoplCheck) {
    u64 cycles = 0;
    if (!X86DeliverInterrupt(vector, &cycles, source, -1, noIoplCheck)) return false;
    ChargeDelivery(cycles);
    return true;
}

// The decimal adjustments write AX (DAA and DAS change only AL) and the six
// flags of the word at X86FlagsPtr.
bool LegacyOnly() {
    if (!In64BitCode()) return true;
    X86RaiseInvalidOpcode();
    return false;
}
void StoreAdjusted(const x86alu::Ax& result, u32 bytes) {
    std::memcpy(X86OperandPtr, &result.value, bytes);
    const u16 old = At<u16>(X86FlagsPtr);
    Put<u16>(X86FlagsPtr, static_cast<u16>((old & x86alu::kKeepAlu) | (result.flags & ~x86alu::kKeepAlu)));
}
template <x86alu::Ax (*Adjust)(u16, u16), u32 kBytes>
bool DecimalAdjust() {
    if (!LegacyOnly()) return false;
    u16 ax = 0;
    std::memcpy(&ax, X86OperandPtr, kBytes);
    StoreAdjusted(Adjust(ax, At<u16>(X86FlagsPtr)), kBytes);
    return true;
}

template <typename T>
bool PortIn() {
    const u16 port = At<u16>(X86OperandPtr);
    u32 value = At<T>(X86Operand2Ptr);
    const bool ok = X86PortIn(port, sizeof(T), &value);
    if (ok) {
        if constexpr (sizeof(T) == 4) Put<u64>(X86Operand2Ptr, value);
        else Put<T>(X86Operand2Ptr, static_cast<T>(value));
    }
    return ok;
}
template <typename T>
bool PortOut() {
    return X86PortOut(At<u16>(X86OperandPtr), sizeof(T), At<T>(X86Operand2Ptr));
}

}  // namespace

// ---- shared steps ----------------------------------------------------------------

bool X86NearCallTo(u32 bytes, u64 target) {
    if (In64BitCode() ? !X86IsCanonical(target) : target > X86SegCs.Limit) return Gp();
    if (!X86StackPush(bytes, ReturnAddress(bytes))) return false;
    JumpNear(target);
    return true;
}

bool X86NearReturn(u32 bytes, u16 count) {
    const u64 rsp = X86Gpr[kRegRsp];
    u64 target = 0;
    if (!X86StackPop(bytes, &target)) return false;
    if (In64BitCode() ? !X86IsCanonical(target) : target > X86SegCs.Limit) {
        X86Gpr[kRegRsp] = rsp;
        return Gp();
    }
    AddToStackPointer(count);
    JumpNear(target);
    return true;
}

bool X86NearReturnBySize(u32 bytes, u16 count) {
    if (In64BitCode()) return X86NearReturn(bytes == 2 ? 2 : 8, count);
    // Through the near RET member of the operand size, which the installers
    // keep and the generic RETs specialise.
    const X86AccessorFn member = bytes == 2 ? g_x86.retNearWord : g_x86.retNearDword;
    if (member != nullptr && !X86ArchitecturalExceptionPending()) {
        g_x86.X86HandlerImmediate = count;
        return member();
    }
    return X86NearReturn(bytes, count);
}

bool X86NearBranchIgnoresOperandPrefix() { return In64BitCode() && !X86IsAmdModel(); }

bool X86PushFlagsImage(u32 bytes, u64 flags) {
    u64 image = flags;
    if (X86CpuMode == 2 && ((X86Rflags & kIoplMask) >> 12) < 3) {
        if (bytes != 2 || !(X86Cr4 & kCr4Vme)) return Gp();
        image = (image & ~(kIf | kIoplMask)) | kIoplMask | ((image & kVif) ? kIf : 0);
    }
    return X86StackPush(bytes, bytes == 2 ? image & 0xFFFF : image & 0xFCFFFF);
}

bool X86LeaveFrame(u32 bytes) {
    const u64 rsp = X86Gpr[kRegRsp];
    if (In64BitCode()) {
        X86Gpr[kRegRsp] = X86Gpr[kRegRbp];
    } else if (BigStack()) {
        SetGpr<32>(kRegRsp, X86Gpr[kRegRbp]);
    } else {
        SetGpr<16>(kRegRsp, X86Gpr[kRegRbp]);
    }
    u64 value = 0;
    if (!X86StackPop(bytes, &value)) {
        X86Gpr[kRegRsp] = rsp;
        return false;
    }
    if (bytes == 2) SetGpr<16>(kRegRbp, value);
    else if (bytes == 4) SetGpr<32>(kRegRbp, value);
    else X86Gpr[kRegRbp] = value;
    return true;
}

// A HLT takes 2 cycles of a budget above 5, before the charge of its
// entry or opcode: the interpreter and translated code spend the same.
bool X86HaltAt(u64 start, u64 next) {
    if (X86Cpl != 0) return Gp();
    if (CpuCycleBudget > 5) CpuCycleBudget -= 2;
    if (X86HaltRepeatCount == 0) {
        X86Rip = start;
    } else {
        if (X86HaltRepeatCount > 0) --X86HaltRepeatCount;
        X86Rip = next;
    }
    JitCodePos = kJitNoPosition;
    X86NoteHaltReached();
    return true;
}

bool X86SoftwareInterrupt(u8 vector, u8 noIoplCheck) { return Deliver(vector, SourceSoftware, noIoplCheck); }

bool X86F1IsTrapCall(u64 linear) {
    if (X86CpuMode == 2) return linear >= kX86FirmwareAreaStart && linear <= kX86FirmwareAreaEnd;
    return X86CpuMode == 0 || X86Cpl == 0;
}

bool X86Icebp() {
    if (CpuModelCode <= 0x2FFF) {
        X86RaiseInvalidOpcode();
        return false;
    }
    return Deliver(1, SourceExternal, 0);
}

bool X86TrapCallInterrupt(u8 vector) {
    if (X86CpuMode == 1 && X86Cpl != 0) return X86Icebp();
    return Deliver(vector, SourceTrapCall, 0);
}

bool X86LoadSegmentFromInstruction(void* segment, u16 selector) {
    X86SegmentRegister& s = *static_cast<X86SegmentRegister*>(segment);
    if (!X86LoadSegmentRegister(s, selector, 1)) return false;
    if (&s == &X86SegSs && X86TrapPending) {
        X86TrapPending = 0;
        X86RequestBlockExit();
    }
    return true;
}

// ---- near transfers ------------------------------------------------------------------

bool X86CallNearWord() noexcept { return X86NearCallTo(2, At<u16>(X86OperandPtr)); }
bool X86CallNearDword() noexcept { return X86NearCallTo(4, At<u32>(X86OperandPtr)); }
bool X86CallNearQword() noexcept { return X86NearCallTo(8, At<u64>(X86OperandPtr)); }
bool X86CallNearIndirectWord() noexcept { return X86CallNearWord(); }
bool X86CallNearIndirectDword() noexcept { return X86CallNearDword(); }
bool X86CallNearIndirectQword() noexcept { return X86CallNearQword(); }

bool X86RetNearQword() noexcept { return X86NearReturn(8, X86HandlerImmediate); }
bool X86RetNearWordCounted() noexcept { return X86NearReturnBySize(2, X86HandlerImmediate); }
bool X86RetNearDwordCounted() noexcept { return X86NearReturnBySize(4, X86HandlerImmediate); }

bool X86RetFarFromOperand() noexcept { return X86RetFar(At<u16>(X86OperandPtr)); }

// ---- pushes, pops, frames --------------------------------------------------------------

bool X86PushQwordOperand() noexcept { return X86StackPush(8, At<u64>(X86Operand.value)); }

bool X86ReadStackTopWord() noexcept { return ReadStackTop(2); }
bool X86ReadStackTopDword() noexcept { return ReadStackTop(4); }
bool X86ReadStackTopQword() noexcept { return ReadStackTop(8); }

bool X86PushfWord() noexcept { return X86PushFlagsImage(2, At<u64>(X86OperandPtr)); }
bool X86PushfDword() noexcept { return X86PushFlagsImage(4, At<u64>(X86OperandPtr)); }
bool X86PushfQword() noexcept { return X86PushFlagsImage(8, At<u64>(X86OperandPtr)); }

bool X86Popf() noexcept { return X86PopfBody(); }
bool X86Leave() noexcept { return X86LeaveFrame(OperandBytes()); }
bool X86EnterFromOperands() noexcept { return X86Enter(At<u16>(X86OperandPtr), At<u8>(X86Operand2Ptr)); }

// ---- segment loads -------------------------------------------------------------------

bool X86LoadEsFromOperand2() noexcept { return X86LoadSegmentFromInstruction(&X86SegEs, At<u16>(X86Operand2Ptr)); }
bool X86LoadDsFromOperand2() noexcept { return X86LoadSegmentFromInstruction(&X86SegDs, At<u16>(X86Operand2Ptr)); }
bool X86LoadSsFromOperands() noexcept {
    return X86LoadSegmentFromInstruction(X86OperandPtr, At<u16>(X86Operand2Ptr));
}

// ---- far transfers and interrupts ------------------------------------------------------

bool X86CallFarFromOperands() noexcept { return X86CallFar(At<u16>(X86OperandPtr), At<u32>(X86Operand2Ptr), 0); }
bool X86JmpFarWord() noexcept { return X86JmpFar(At<u16>(X86OperandPtr), At<u16>(X86Operand2Ptr), 0); }
bool X86JmpFarDword() noexcept { return X86JmpFar(At<u16>(X86OperandPtr), At<u32>(X86Operand2Ptr), 0); }
bool X86IretFromTranslated() noexcept { return X86Iret(); }

// With the diskette redirection set, INT 13h for drives 0 and 1 is INT 40h
// in real and virtual-8086 mode.
bool X86IntFromOperand() noexcept {
    u8 vector = At<u8>(X86OperandPtr);
    if (X86DisketteRedirect && vector == 0x13 && Gpr<8>(kRegRdx) <= 1 && X86CpuMode != 1) vector = 0x40;
    return X86SoftwareInterrupt(vector, 0);
}
bool X86Int3FromOperand() noexcept { return X86SoftwareInterrupt(3, 1); }
bool X86IntF1FromOperand() noexcept { return X86TrapCallInterrupt(At<u8>(X86OperandPtr)); }

// ---- flags and run state ----------------------------------------------------------------

bool X86Sahf() noexcept {
    const u64 mask = X86EflagsMask;
    X86Rflags = (X86Rflags & ~mask) | (At<u32>(X86OperandPtr) & mask);
    return X86FinishFlagsWrite();
}

// The HLT stands alone in its block, whose entry's length is the HLT's and
// whose prologue left RIP on it. The HLT is the instruction's start, as the
// interpreter's is: for its restart after #GP, and for the runner, which
// delivers an interrupt behind a HLT waiting on itself.
bool X86Hlt() noexcept {
    const u64 start = X86Rip;
    const u32 length = JitCurEntry && JitCurEntry->Length ? JitCurEntry->Length : 1;
    u64 next = start + length;
    if (!In64BitCode()) next = BigCode() ? static_cast<u32>(next) : (start & ~0xFFFFull) | static_cast<u16>(next);
    const bool ok = X86HaltAt(start, next);
    X86RestartPc = start;
    return ok;
}

bool X86Fwait() noexcept {
    if (!X86WaitTrapFlag) return true;
    X86RaiseDeviceNotAvailable();
    return false;
}

// ---- decimal adjustments -------------------------------------------------------------------

bool X86Daa() noexcept { return DecimalAdjust<x86alu::Daa, 1>(); }
bool X86Das() noexcept { return DecimalAdjust<x86alu::Das, 1>(); }
bool X86Aaa() noexcept { return DecimalAdjust<x86alu::Aaa, 2>(); }
bool X86Aas() noexcept { return DecimalAdjust<x86alu::Aas, 2>(); }

bool X86Aam() noexcept {
    if (!LegacyOnly()) return false;
    x86alu::Ax result{};
    if (!x86alu::Aam(At<u16>(X86OperandPtr), At<u8>(X86Operand2Ptr), At<u16>(X86FlagsPtr), &result)) {
        X86RaiseDivideError();
        return false;
    }
    StoreAdjusted(result, 2);
    return true;
}

bool X86Aad() noexcept {
    if (!LegacyOnly()) return false;
    StoreAdjusted(x86alu::Aad(At<u16>(X86OperandPtr), At<u8>(X86Operand2Ptr), At<u16>(X86FlagsPtr)), 2);
    return true;
}

// ---- ports ----------------------------------------------------------------------------------

bool X86InByte() noexcept { return PortIn<u8>(); }
bool X86InWord() noexcept { return PortIn<u16>(); }
bool X86InDword() noexcept { return PortIn<u32>(); }
bool X86OutByte() noexcept { return PortOut<u8>(); }
bool X86OutWord() noexcept { return PortOut<u16>(); }
bool X86OutDword() noexcept { return PortOut<u32>(); }
