#include "jit/decode/modrm.h"

#include "cpu/access/access.h"
#include "cpu/paging/paging.h"
#include "jit/decode/fetch.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/switches.h"

namespace jit {

JitTranslationState g_jitTranslation;

// Paging on means protected mode; the code bytes' host address then
// belongs to one mapping of many.
bool JitLiveOperandsAllowed() { return g_x86.X86PagingOn == 0; }

namespace {

using reg::eax;
using reg::rax;

enum RegisterView { kView64 = 0, kView32 = 1, kView16 = 2 };

Cell Slot(u32 number) { return CellOf(&g_x86.X86Gpr[number & 15]); }

void RegisterOperand(u8 width, u32 number) {
    JitTranslationState& t = g_jitTranslation;
    t.X86CycleKind = 0;
    if (width == 1) {
        t.X86RmOperandPtr = g_x86.X86CurrentByteRegisterTable[number & 15];
    } else {
        t.X86RmOperandPtr = g_x86.X86RegisterTable[width == 8 ? kView64 : width == 4 ? kView32 : kView16][number & 15];
    }
}

void MemoryOperand(X86SegmentRegister* segment, X86SegmentRegister** out) {
    JitTranslationState& t = g_jitTranslation;
    t.X86CycleKind = 1;
    t.X86RmOperandPtr = g_x86.X86Operand.value;
    if (out != nullptr) *out = segment;
}

// The operand read: a call that fills X86Operand.value. Routines write the
// operand block, so the stored-segment record is void afterwards.
void ReadThroughSlot(X86SegmentRegister* segment, u8 width) {
    const X86AccessorFn* slot = width == 1 ? &segment->ReadByte : width == 2 ? &segment->ReadWord : &segment->ReadDword;
    g_jitEmitter->CallCell(CellOf(slot));
    g_jitTranslation.JitStoredSegment = nullptr;
}

void ReadLinear(u8 width) {
    const X86AccessorFn routine = width == 1   ? &MemReadByteSlot64
                                  : width == 2 ? &MemReadWordSlot64
                                  : width == 4 ? &MemReadDwordSlot64
                                               : &MemReadQwordSlot64;
    g_jitEmitter->Call(AsRoutine(routine));
    g_jitTranslation.JitStoredSegment = nullptr;
}

// A displacement read from the guest code bytes at run time: recorded when
// live operands are allowed, the bytes lie in RAM and none is recorded yet;
// the code loads it, sign-extended, into X86LiveDispValue.
bool TakeLiveDisp(const u8* host, int size) {
    JitTranslationState& t = g_jitTranslation;
    if (!t.JitLiveImmEnabled || host == nullptr || t.JitLiveDispOffset >= 0) return false;
    t.JitLiveDispOffset = static_cast<i32>(t.BlockLength()) - size;
    t.JitLiveDispSize = size;
    Emitter& e = *g_jitEmitter;
    e.Movabs(rax, reinterpret_cast<u64>(host));
    const Mem at{reg::kRax};
    if (size == 4) {
        e.Mov(eax, at);
    } else {
        e.Movsx(eax, at, static_cast<u8>(size));
    }
    e.Mov(JIT_CELL(X86LiveDispValue), eax);
    return true;
}

// ---- 16-bit addressing

struct Form16 {
    int first;
    int second;
    bool stack;
};
constexpr Form16 kForms16[8] = {
    {kRegRbx, kRegRsi, false}, {kRegRbx, kRegRdi, false}, {kRegRbp, kRegRsi, true}, {kRegRbp, kRegRdi, true},
    {kRegRsi, -1, false},      {kRegRdi, -1, false},      {kRegRbp, -1, true},      {kRegRbx, -1, false},
};

bool Decode16(u8 modrm, u32* cycles, X86SegmentRegister** segmentOut, bool emitRead, u8 width, bool liveCapable) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) {
        RegisterOperand(width, rm);
        return true;
    }
    const bool direct = mod == 0 && rm == 6;
    i32 disp = 0;
    const u8* host = nullptr;
    int dispSize = 0;
    if (mod == 1) {
        u8 b;
        if (!(liveCapable ? PageFetchCodeByteNoCache(b, host) : PageFetchCodeByte(b))) return false;
        disp = static_cast<i8>(b);
        dispSize = 1;
    } else if (mod == 2 || direct) {
        u16 w;
        if (!(liveCapable ? PageFetchCodeWordNoCache(w, host) : PageFetchCodeWord(w))) return false;
        disp = direct ? static_cast<i32>(w) : static_cast<i16>(w);
        dispSize = 2;
    }
    const Form16& form = kForms16[rm];
    if (cycles != nullptr) {
        if (dispSize != 0) *cycles += g_x86.X86EaCycles[0];
        if (!direct) *cycles += g_x86.X86EaCycles[form.second >= 0 ? 2 : 1];
    }
    X86SegmentRegister* segment = form.stack && !direct ? g_x86.X86DefaultStackSegment : g_x86.X86DefaultDataSegment;
    Cell first{}, second{};
    const Cell* a = nullptr;
    const Cell* b = nullptr;
    if (!direct) {
        first = Slot(static_cast<u32>(form.first));
        a = &first;
        if (form.second >= 0) {
            second = Slot(static_cast<u32>(form.second));
            b = &second;
        }
    }
    if (dispSize != 0 && liveCapable && TakeLiveDisp(host, dispSize)) {
        JitEmitAddress16DispVar(*g_jitEmitter, segment, a, b, JIT_CELL(X86LiveDispValue));
    } else {
        JitEmitEffectiveAddress16(segment, a, b, disp);
    }
    MemoryOperand(segment, segmentOut);
    if (emitRead) ReadThroughSlot(segment, width);
    return true;
}

// ---- 32- and 64-bit addressing

struct Sib {
    int base = -1;   // register number, -1 none
    int index = -1;  // -1 none
    u8 scale = 0;
    bool ripRelative = false;
    i64 disp = 0;
    const u8* host = nullptr;  // disp32 code bytes (legacy forms)
    int dispSize = 0;
};

// Fetches SIB and displacement in instruction order. legacy: outside
// 64-bit code (no REX, disp32 fetched with its host address).
bool FetchAddress(u8 modrm, bool legacy, Sib& out) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    const u32 rexB = legacy ? 0 : g_x86.X86RexB, rexX = legacy ? 0 : g_x86.X86RexX;
    u8 sib = 0;
    if (rm == 4 && !PageFetchCodeByte(sib)) return false;
    const bool noBase = (rm == 5 && mod == 0) || (rm == 4 && mod == 0 && (sib & 7) == 5);
    if (mod == 1) {
        u8 b;
        if (!PageFetchCodeByte(b)) return false;
        out.disp = static_cast<i8>(b);
        out.dispSize = 1;
    } else if (mod == 2 || noBase) {
        u32 d;
        const bool ok = legacy ? JitFetchDisp32WithHost(g_x86.X86RestartPc, d, out.host) : PageFetchCodeDword(d);
        if (!ok) return false;
        out.disp = static_cast<i32>(d);
        out.dispSize = 4;
    }
    if (rm != 4) {
        if (noBase) {
            out.ripRelative = !legacy;
        } else {
            out.base = static_cast<int>(rm | rexB);
        }
    } else {
        if (!noBase) out.base = static_cast<int>((sib & 7) | rexB);
        const u32 index = ((sib >> 3) & 7) | rexX;
        if (index != 4) {
            out.index = static_cast<int>(index);
            out.scale = static_cast<u8>(sib >> 6);
        }
    }
    return true;
}

X86SegmentRegister* SegmentFor(const Sib& a) {
    if (a.base < 0) return g_x86.X86DefaultDataSegment;
    return *g_x86.X86DefaultSegmentTable[a.base];
}

bool Decode32(u8 modrm, X86SegmentRegister** segmentOut, bool emitRead, u8 width) {
    if ((modrm >> 6) == 3) {
        RegisterOperand(width, modrm & 7);
        return true;
    }
    Sib a;
    if (!FetchAddress(modrm, true, a)) return false;
    X86SegmentRegister* segment = SegmentFor(a);
    Cell base{}, index{};
    if (a.base >= 0) base = Slot(static_cast<u32>(a.base));
    if (a.index >= 0) index = Slot(static_cast<u32>(a.index));
    const Cell* pb = a.base >= 0 ? &base : nullptr;
    const Cell* pi = a.index >= 0 ? &index : nullptr;
    JitTranslationState& t = g_jitTranslation;
    t.JitRmAbsolute = false;
    if (a.dispSize == 4 && TakeLiveDisp(a.host, 4)) {
        JitEmitEffectiveAddress32DispVar(segment, pb, pi, a.scale, JIT_CELL(X86LiveDispValue));
    } else {
        JitEmitEffectiveAddress32(segment, pb, pi, a.scale, static_cast<i32>(a.disp));
        t.JitRmAbsolute = pb == nullptr && pi == nullptr;
        t.JitRmDisp = static_cast<i32>(a.disp);
    }
    MemoryOperand(segment, segmentOut);
    if (emitRead) ReadThroughSlot(segment, width);
    return true;
}

bool Decode64(u8 modrm, X86SegmentRegister** segmentOut, bool emitRead, u8 width, bool addr32) {
    if ((modrm >> 6) == 3) {
        RegisterOperand(width, (modrm & 7) | g_x86.X86RexB);
        return true;
    }
    Sib a;
    if (!FetchAddress(modrm, false, a)) return false;
    X86SegmentRegister* segment = SegmentFor(a);
    JitTranslationState& t = g_jitTranslation;
    // RIP-relative: the generated code runs with X86Rip at the end of the
    // block; a displacement the block's end can make relative to it lets
    // the instruction stand inside the block, else it ends the block.
    if (a.ripRelative && !JitAddressInsideDisabled() && t.JitBuildingInsideBlock && t.JitRipDispEnd == 0 &&
        a.disp >= -0x80000000ll + 0x100) {
        t.JitRipDispEnd = JitEmitEffectiveAddressRip(segment, addr32);
        t.JitRipDisp = static_cast<i32>(a.disp);
        MemoryOperand(segment, segmentOut);
        if (emitRead) ReadLinear(width);
        return true;
    }
    Cell base = a.ripRelative ? JIT_CELL(X86Rip) : Cell{};
    if (a.ripRelative) t.JitRipRelative = true;
    Cell index{};
    if (a.base >= 0) base = Slot(static_cast<u32>(a.base));
    if (a.index >= 0) index = Slot(static_cast<u32>(a.index));
    const Cell* pb = a.base >= 0 || a.ripRelative ? &base : nullptr;
    const Cell* pi = a.index >= 0 ? &index : nullptr;
    if (addr32) {
        JitEmitEffectiveAddress64Addr32(segment, pb, pi, a.scale, static_cast<i32>(a.disp));
    } else {
        JitEmitEffectiveAddress64(segment, pb, pi, a.scale, a.disp);
    }
    MemoryOperand(segment, segmentOut);
    if (emitRead) ReadLinear(width);
    return true;
}

}  // namespace

bool JitDecodeModrm16Byte(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead) {
    return Decode16(modrm, cycles, segment, emitRead, 1, true);
}
bool JitDecodeModrm16Word(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead) {
    return Decode16(modrm, cycles, segment, emitRead, 2, false);
}
bool JitDecodeModrm32Byte(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode32(modrm, segment, emitRead, 1);
}
bool JitDecodeModrm32Word(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode32(modrm, segment, emitRead, 2);
}
bool JitDecodeModrm64Byte(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 1, false);
}
bool JitDecodeModrm64Word(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 2, false);
}
bool JitDecodeModrm64Dword(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 4, false);
}
bool JitDecodeModrm64Qword(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 8, false);
}
bool JitDecodeModrm64Addr32Byte(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 1, true);
}
bool JitDecodeModrm64Addr32Word(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 2, true);
}
bool JitDecodeModrm64Addr32Dword(u8 modrm, u32*, X86SegmentRegister** segment, bool emitRead) {
    return Decode64(modrm, segment, emitRead, 4, true);
}

}  // namespace jit
