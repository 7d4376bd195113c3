#include "jit/emit/helpers64.h"

#include <cstring>

#include "cpu/interp/onebyte/alu.h"

namespace {

u64 LoadQ(const void* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
void StoreQ(void* p, u64 v) { std::memcpy(p, &v, 8); }

u16 LoadFlags() {
    u16 f;
    std::memcpy(&f, g_x86.JitHelperFlagsPtr, 2);
    return f;
}
void StoreFlags(u16 f) { std::memcpy(g_x86.JitHelperFlagsPtr, &f, 2); }

template <x86alu::ShiftOp kOp>
void ShiftRoutine() noexcept {
    u16 flags = LoadFlags();
    const u32 count = *static_cast<const u8*>(g_x86.JitHelperArg2Ptr);
    const u64 r = x86alu::ShiftGroup<kOp, u64>(LoadQ(g_x86.JitHelperArgPtr), count, flags);
    StoreQ(g_x86.JitHelperArgPtr, r);
    StoreFlags(flags);
}

}  // namespace

void X86Rol64() noexcept { ShiftRoutine<x86alu::ShiftOp::Rol>(); }
void X86Ror64() noexcept { ShiftRoutine<x86alu::ShiftOp::Ror>(); }
void X86Rcl64() noexcept { ShiftRoutine<x86alu::ShiftOp::Rcl>(); }
void X86Rcr64() noexcept { ShiftRoutine<x86alu::ShiftOp::Rcr>(); }
void X86Shl64() noexcept { ShiftRoutine<x86alu::ShiftOp::Shl>(); }
void X86Shr64() noexcept { ShiftRoutine<x86alu::ShiftOp::Shr>(); }
void X86Sar64() noexcept { ShiftRoutine<x86alu::ShiftOp::Sar>(); }

void X86Neg64() noexcept {
    u16 flags = LoadFlags();
    StoreQ(g_x86.JitHelperArgPtr, x86alu::Neg<u64>(LoadQ(g_x86.JitHelperArgPtr), flags));
    StoreFlags(flags);
}

void X86Mul64x64() noexcept {
    u16 flags = LoadFlags();
    const auto p = x86alu::Mul<u64>(LoadQ(g_x86.JitHelperArg2Ptr), LoadQ(g_x86.JitHelperArg3Ptr), flags);
    u8* out = static_cast<u8*>(g_x86.JitHelperArgPtr);
    StoreQ(out, p.low);
    StoreQ(out + 8, p.high);
    StoreFlags(flags);
}

void X86Imul64x64() noexcept {
    u16 flags = LoadFlags();
    const auto p = x86alu::Imul<u64>(LoadQ(g_x86.JitHelperArg2Ptr), LoadQ(g_x86.JitHelperArg3Ptr), flags);
    u8* out = static_cast<u8*>(g_x86.JitHelperArgPtr);
    StoreQ(out, p.low);
    StoreQ(out + 8, p.high);
    StoreFlags(flags);
}

namespace jit {

namespace {

Routine ShiftRoutineFor(ShiftOp op) {
    switch (op) {
    case ShiftOp::Rol: return AsRoutine(&X86Rol64);
    case ShiftOp::Ror: return AsRoutine(&X86Ror64);
    case ShiftOp::Rcl: return AsRoutine(&X86Rcl64);
    case ShiftOp::Rcr: return AsRoutine(&X86Rcr64);
    case ShiftOp::Shl:
    case ShiftOp::Sal: return AsRoutine(&X86Shl64);
    case ShiftOp::Shr: return AsRoutine(&X86Shr64);
    case ShiftOp::Sar: return AsRoutine(&X86Sar64);
    }
    return nullptr;
}

void CopyQword(Emitter& e, Cell from, Cell to) {
    e.Mov(reg::rax, from);
    e.Mov(to, reg::rax);
}

void Multiply(Emitter& e, Routine routine, const Cell* high, Cell low, Cell a, Cell b, Cell flags) {
    const Cell product = JIT_CELL(JitProductBuffer);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArgPtr), product);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArg2Ptr), a);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArg3Ptr), b);
    JitEmitStorePointer(e, JIT_CELL(JitHelperFlagsPtr), flags);
    e.Call(routine);
    // The copies run after the routine has read both factors, so a
    // destination may be a factor (MUL's RAX).
    if (low.offset != product.offset) CopyQword(e, product, low);
    if (high != nullptr && high->offset != product.offset + 8) CopyQword(e, CellPlus(product, 8), *high);
}

}  // namespace

void JitEmitStorePointer(Emitter& e, Cell pointerCell, Cell target) {
    e.MovImm(pointerCell, 8, static_cast<i64>(target.Address()));
}

void JitEmitShift64By1HelperCall(Emitter& e, ShiftOp op, Cell operand, Cell flags) {
    const Cell one = JIT_CELL(JitScratchQword);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArgPtr), operand);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArg2Ptr), one);
    e.MovImm(one, 8, 1);
    JitEmitStorePointer(e, JIT_CELL(JitHelperFlagsPtr), flags);
    e.Call(ShiftRoutineFor(op));
}

void JitEmitShift64HelperCall(Emitter& e, ShiftOp op, Cell operand, Cell count, Cell flags) {
    JitEmitStorePointer(e, JIT_CELL(JitHelperArgPtr), operand);
    JitEmitStorePointer(e, JIT_CELL(JitHelperArg2Ptr), count);
    JitEmitStorePointer(e, JIT_CELL(JitHelperFlagsPtr), flags);
    e.Call(ShiftRoutineFor(op));
}

void JitEmitNeg64HelperCall(Emitter& e, Cell operand, Cell flags) {
    JitEmitStorePointer(e, JIT_CELL(JitHelperArgPtr), operand);
    JitEmitStorePointer(e, JIT_CELL(JitHelperFlagsPtr), flags);
    e.Call(AsRoutine(&X86Neg64));
}

void JitEmitMul64HelperCall(Emitter& e, Cell high, Cell low, Cell a, Cell b, Cell flags) {
    Multiply(e, AsRoutine(&X86Mul64x64), &high, low, a, b, flags);
}

void JitEmitImul64HelperCall(Emitter& e, const Cell* high, Cell low, Cell a, Cell b, Cell flags) {
    Multiply(e, AsRoutine(&X86Imul64x64), high, low, a, b, flags);
}

}  // namespace jit
