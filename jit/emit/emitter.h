// The one emitter: every host instruction the translator writes comes from
// one named method here, with typed operands. Bytes go into a CodeBuffer
// region through its write view; addresses (call and branch targets) are
// measured in its exec view, cells from RBP.
//
// A method that cannot encode what it was given (REX with AH-BH, a short
// branch out of reach, an immediate that does not fit, no room left) writes
// nothing and marks the emitter failed; the caller sees Failed() and leaves
// the block untranslated. Later methods of a failed emitter write nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "cpu/core/state.h"
#include "foundation/types.h"
// The code memory lives with the cache (jit/cache), which maps its two
// views and places the chains in it; the emitter only writes bytes there.
#include "jit/cache/code_buffer.h"

namespace jit {

class JitHostState;
enum class RmUse : u8;

// The most host code one guest instruction may take (measured by the
// encoding tests); the driver ends a block before an instruction when less
// than this is left.
inline constexpr u32 kJitMaxInsnHostBytes = 512;

// A host register of a width (1, 2, 4 or 8 bytes). Byte registers 4-7 are
// SPL-DIL (they need REX); the AH class (AH, CH, DH, BH) is marked high and
// refuses REX.
struct Reg {
    u8 code;
    u8 width;
    bool high = false;
};
constexpr Reg Q(u8 code) { return Reg{code, 8}; }
constexpr Reg D(u8 code) { return Reg{code, 4}; }
constexpr Reg W(u8 code) { return Reg{code, 2}; }
constexpr Reg B(u8 code) { return Reg{code, 1}; }
constexpr Reg HighByte(u8 code) { return Reg{static_cast<u8>(code + 4), 1, true}; }  // 0 AH .. 3 BH

namespace reg {
inline constexpr u8 kRax = 0, kRcx = 1, kRdx = 2, kRbx = 3, kRsp = 4, kRbp = 5, kRsi = 6, kRdi = 7;
inline constexpr Reg rax = Q(0), rcx = Q(1), rdx = Q(2), rsi = Q(6), rdi = Q(7);
inline constexpr Reg eax = D(0), ecx = D(1), edx = D(2);
inline constexpr Reg ax = W(0), cx = W(1), dx = W(2);
inline constexpr Reg al = B(0), cl = B(1), dl = B(2);
inline constexpr Reg ah = HighByte(0), ch = HighByte(1), dh = HighByte(2), bh = HighByte(3);
}  // namespace reg

// A member of g_x86 by its offset, addressed from RBP, which generated
// code keeps at g_x86 + kJitCellBase (JitEnter sets it): the guest's
// registers, RIP and flags lie within a byte's displacement of it.
inline constexpr u32 kJitCellBase = 128;
struct Cell {
    u32 offset;
    u64 Address() const { return reinterpret_cast<u64>(&g_x86) + offset; }
};
#define JIT_CELL(member) (::jit::Cell{static_cast<u32>(offsetof(X86CpuState, member))})
// A cell `extra` bytes into a member (its high dword, a table element).
constexpr Cell CellPlus(Cell c, u32 extra) { return Cell{c.offset + extra}; }

// [base + index * 2^scale + disp]; a register number of -1 is none. Index 4
// (RSP) cannot be an index. addr32 emits the 67 prefix.
struct Mem {
    i8 base = -1;
    i8 index = -1;
    u8 scale = 0;
    i32 disp = 0;
    bool addr32 = false;
};

// An r/m operand: a register, a cell or a memory form.
struct Rm {
    enum class Kind : u8 { Register, CellKind, Memory };
    Kind kind;
    Reg r{};
    Cell c{};
    Mem m{};
    Rm(Reg x) : kind(Kind::Register), r(x) {}
    Rm(Cell x) : kind(Kind::CellKind), c(x) {}
    Rm(Mem x) : kind(Kind::Memory), m(x) {}
};

// [base + disp]: a field of the structure a register points at.
inline Rm BaseDisp(u8 base, i32 disp) { return Rm(Mem{static_cast<i8>(base), -1, 0, disp}); }

// Host condition codes (the low nibble of Jcc and SETcc).
enum class Cond : u8 { O, No, B, Ae, E, Ne, Be, A, S, Ns, P, Np, L, Ge, Le, G };

// Guest flag bits (as RFLAGS holds them) that host instructions compute.
inline constexpr u16 kJitFlagsAll = 0x08D5;     // OF SF ZF AF PF CF
inline constexpr u16 kJitFlagsNoCarry = 0x08D4;  // INC, DEC
inline constexpr u16 kJitFlagsCfOf = 0x0801;     // rotates
inline constexpr u16 kJitFlagsLahf = 0x00D5;     // SF ZF AF PF CF
inline constexpr u16 kJitFlagCf = 0x0001;
inline constexpr u16 kJitFlagAf = 0x0010;
inline constexpr u16 kJitFlagZf = 0x0040;
inline constexpr u16 kJitFlagOf = 0x0800;
// The flags condition `cc` (the low nibble of Jcc) reads.
inline constexpr u16 JitConditionFlags(u8 cc) {
    constexpr u16 kRead[8] = {0x0800, 0x0001, 0x0040, 0x0041, 0x0080, 0x0004, 0x0880, 0x08C0};  // O B Z BE S P L LE
    return kRead[(cc & 15) >> 1];
}

enum class AluOp : u8 { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp };

// A host XMM register (0-15) for the packed-integer instructions.
struct Xmm {
    u8 code;
};
// The packed-integer instructions of the 66 0F map, by their second opcode
// byte: dst := dst op src.
enum class PackedOp : u8 {
    Pcmpgtb = 0x64, Pcmpgtw = 0x65, Pcmpgtd = 0x66,
    Pcmpeqb = 0x74, Pcmpeqw = 0x75, Pcmpeqd = 0x76,
    Paddq = 0xD4, Pmullw = 0xD5, Psubusb = 0xD8, Psubusw = 0xD9, Pminub = 0xDA, Pand = 0xDB,
    Paddusb = 0xDC, Paddusw = 0xDD, Pmaxub = 0xDE, Pandn = 0xDF,
    Pavgb = 0xE0, Pavgw = 0xE3, Pmulhuw = 0xE4, Pmulhw = 0xE5, Psubsb = 0xE8, Psubsw = 0xE9,
    Pminsw = 0xEA, Por = 0xEB, Paddsb = 0xEC, Paddsw = 0xED, Pmaxsw = 0xEE, Pxor = 0xEF,
    Pmuludq = 0xF4, Pmaddwd = 0xF5, Psadbw = 0xF6, Psubb = 0xF8, Psubw = 0xF9, Psubd = 0xFA, Psubq = 0xFB,
    Paddb = 0xFC, Paddw = 0xFD, Paddd = 0xFE,
};
// Whether the 66 0F opcode is one of PackedOp's.
bool IsPackedOp(u8 opcode);
enum class ShiftOp : u8 { Rol, Ror, Rcl, Rcr, Shl, Shr, Sal, Sar };

// A branch target inside the emitted code. Short branches take rel8 and
// are refused when the target is out of reach.
struct Label {
    u32 id;
};
enum class Reach : u8 { Short, Near };

// A routine called with E8 rel32: a free function or static member without
// parameters.
using Routine = const void*;
// Any function as the target of a call in generated code.
template <typename F>
Routine AsRoutine(F* f) {
    return reinterpret_cast<Routine>(f);
}

enum class EmitError : u8 {
    None,
    RexWithHighByte,
    ShortOutOfReach,
    ImmediateOverflow,
    Overrun,
    BadOperand,
    Rel32Reach,
    HostFlags,  // guest flags held in the host flags would be lost
};

class Emitter {
public:
    // Emits into [start, limit) of the buffer. With a coldEnd the paths
    // that run rarely (BeginCold to EndCold) go to a cold stream, which
    // Finish places right below coldEnd (at or above the limit): the hot
    // bytes then stay contiguous. Hot and cold bytes together stay within
    // [start, limit).
    Emitter(CodeBuffer& buffer, size_t start, size_t limit, size_t coldEnd = 0);
    ~Emitter();
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // In the cold stream before Finish, a position past every hot one that
    // FinalPosition maps to where the byte ends up.
    size_t Position() const { return inCold_ ? coldEnd_ + cold_.size() : pos_; }
    // Bytes left before the limit, hot and cold together.
    size_t Remaining() const { return pos_ + cold_.size() < limit_ ? limit_ - pos_ - cold_.size() : 0; }
    u64 ExecAddress() const;
    // The cold bytes emitted (placed by Finish).
    size_t ColdBytes() const { return cold_.size(); }
    // The calls emitted so far, hot and cold (a rewind keeps the count).
    u32 CallsEmitted() const { return calls_; }
    // Where the byte at an emitted position lies once Finish has placed the
    // cold stream (hot positions stay).
    size_t FinalPosition(size_t position) const;
    // Where Finish put the cold bytes (0 when there are none).
    size_t ColdStart() const { return placed_ && !cold_.empty() ? coldEnd_ - cold_.size() : 0; }

    // ---- rarely run paths
    // The code emitted so far goes on at `rejoin` (bound by the caller
    // right after EndCold), with no jump, unless it ended with an
    // unconditional branch; the code up to EndCold runs only when branched
    // to. It goes to the cold stream when there is one (and not already in
    // it), else in line behind a near jump to rejoin.
    void BeginCold(Label rejoin);
    // Ends the rarely run path with its jump back to rejoin; without
    // jumpBack the path has left by its own (a RET or a jump) and in line
    // it lies just before rejoin.
    void EndCold(Label rejoin, bool jumpBack = true);
    bool InCold() const { return inCold_; }
    bool Failed() const { return error_ != EmitError::None; }
    EmitError Error() const { return error_; }
    // Resolves forward branches; false when one is unbound or out of reach.
    bool Finish();
    // Rewrites `size` (1, 2 or 4) bytes of an immediate already emitted
    // ending at `end` (a position returned by Position() right after it); a
    // byte takes a value up to 7Fh (it is sign-extended).
    void PatchImm(size_t end, u8 size, u32 value);
    // Drops what was emitted from `position` on (a translation given up);
    // branches emitted there are forgotten.
    void Rewind(size_t position);
    // Guest registers and flags held in the host (jit/speed/host_state.h):
    // every instruction is encoded through it; null encodes as written.
    void SetHostState(JitHostState* state) { host_ = state; }
    JitHostState* HostState() const { return host_; }
    // The host register that holds the guest register slot `slot` for a
    // read of `width` bytes (4 or 8), loaded first where it must be, for an
    // address the caller encodes with it next: false (nothing emitted) when
    // the host state holds no register there.
    bool HeldForRead(Cell slot, u8 width, Reg* out);
    // A qword LEA or IMUL r, r/m whose destination is the guest register
    // slot `dst`, encoded with the host register that holds it (placed
    // there where the host state may hold it): false, with nothing emitted,
    // when the host state holds no register there.
    bool LeaToSlot(Cell dst, const Mem& src);
    bool ImulToSlot(Cell dst, Rm src, Reg* held);
    // Marks the emitter failed (for the code the host state adds).
    void FailWith(EmitError e) { Fail(e); }
    // RAX holds X86Operand.linear, just stored: true until anything more is
    // emitted, a label is bound or the code is rewound.
    void MarkLinearInRax() { linearInRaxAt_ = Position(); }
    bool LinearInRax() const { return linearInRaxAt_ == Position(); }
    // The stores of X86Operand.linear (and of X86Operand.segment when
    // segmentStored) run from `start` up to here, after the address was
    // formed in RAX (so RAX holds the linear address while they are known):
    // known until anything more is emitted, a label is bound or the code is
    // rewound.
    struct LinearStores {
        size_t start;
        bool segmentStored;
    };
    void MarkLinearStores(const LinearStores& m) { linearStores_.Set(m, Position()); }
    bool LinearStoresJustMade(LinearStores* out) const { return linearStores_.Get(Position(), out); }
    // X86Operand.offset was given a constant by the stores from `start` up
    // to here (X86Operand.segment's among them when segmentStored): known
    // until anything more is emitted, a label is bound or the code is
    // rewound.
    struct ConstantOffset {
        size_t start;
        u32 value;
        const void* segment;  // the segment object the address is in
        bool segmentStored;
    };
    void MarkConstantOffset(const ConstantOffset& m) { constantOffset_.Set(m, Position()); }
    bool OffsetIsConstant(ConstantOffset* out) const { return constantOffset_.Get(Position(), out); }
    // The store of X86Operand.offset (and of X86Operand.segment when
    // segmentStored) runs from `start` up to here, after the offset was
    // formed in EAX (which holds it while they are known): known until
    // anything more is emitted, a label is bound or the code is rewound.
    struct OffsetStores {
        size_t start;
        bool segmentStored;
    };
    void MarkOffsetStores(const OffsetStores& m) { offsetStores_.Set(m, Position()); }
    bool OffsetStoresJustMade(OffsetStores* out) const { return offsetStores_.Get(Position(), out); }

    // ---- moves
    void Mov(Reg dst, Rm src);             // 8A/8B
    void Mov(Reg dst, Reg src) { Mov(dst, Rm(src)); }
    void Mov(Rm dst, Reg src);             // 88/89
    void MovImm(Rm dst, u8 width, i64 imm);  // C6/C7: imm fits the width (64: a sign-extended imm32)
    void MovImm(Reg dst, i64 imm);         // B8+r imm32 (zero- or sign-extending form) or imm64
    void Movabs(Reg dst, u64 imm);         // B8+r imm64: a host pointer
    void Movzx(Reg dst, Rm src, u8 srcWidth);  // 0F B6/B7
    void Movsx(Reg dst, Rm src, u8 srcWidth);  // 0F BE/BF, 63 (MOVSXD) for a dword source
    void Lea(Reg dst, Mem src);            // 8D

    // ---- arithmetic and logic
    void Add(Reg dst, Rm src) { Alu(AluOp::Add, dst, src); }
    void Add(Reg dst, Reg src) { Alu(AluOp::Add, dst, Rm(src)); }
    void Add(Rm dst, Reg src) { Alu(AluOp::Add, dst, src); }
    void Add(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Add, dst, width, imm); }
    void Or(Reg dst, Rm src) { Alu(AluOp::Or, dst, src); }
    void Or(Reg dst, Reg src) { Alu(AluOp::Or, dst, Rm(src)); }
    void Or(Rm dst, Reg src) { Alu(AluOp::Or, dst, src); }
    void Or(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Or, dst, width, imm); }
    void Adc(Reg dst, Rm src) { Alu(AluOp::Adc, dst, src); }
    void Adc(Reg dst, Reg src) { Alu(AluOp::Adc, dst, Rm(src)); }
    void Adc(Rm dst, Reg src) { Alu(AluOp::Adc, dst, src); }
    void Adc(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Adc, dst, width, imm); }
    void Sbb(Reg dst, Rm src) { Alu(AluOp::Sbb, dst, src); }
    void Sbb(Reg dst, Reg src) { Alu(AluOp::Sbb, dst, Rm(src)); }
    void Sbb(Rm dst, Reg src) { Alu(AluOp::Sbb, dst, src); }
    void Sbb(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Sbb, dst, width, imm); }
    void And(Reg dst, Rm src) { Alu(AluOp::And, dst, src); }
    void And(Reg dst, Reg src) { Alu(AluOp::And, dst, Rm(src)); }
    void And(Rm dst, Reg src) { Alu(AluOp::And, dst, src); }
    void And(Rm dst, u8 width, i64 imm) { AluImm(AluOp::And, dst, width, imm); }
    void Sub(Reg dst, Rm src) { Alu(AluOp::Sub, dst, src); }
    void Sub(Reg dst, Reg src) { Alu(AluOp::Sub, dst, Rm(src)); }
    void Sub(Rm dst, Reg src) { Alu(AluOp::Sub, dst, src); }
    void Sub(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Sub, dst, width, imm); }
    void Xor(Reg dst, Rm src) { Alu(AluOp::Xor, dst, src); }
    void Xor(Reg dst, Reg src) { Alu(AluOp::Xor, dst, Rm(src)); }
    void Xor(Rm dst, Reg src) { Alu(AluOp::Xor, dst, src); }
    void Xor(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Xor, dst, width, imm); }
    void Cmp(Reg dst, Rm src) { Alu(AluOp::Cmp, dst, src); }
    void Cmp(Reg dst, Reg src) { Alu(AluOp::Cmp, dst, Rm(src)); }
    void Cmp(Rm dst, Reg src) { Alu(AluOp::Cmp, dst, src); }
    void Cmp(Rm dst, u8 width, i64 imm) { AluImm(AluOp::Cmp, dst, width, imm); }
    void Alu(AluOp op, Reg dst, Rm src);
    void Alu(AluOp op, Rm dst, Reg src);
    void Alu(AluOp op, Reg dst, Reg src) { Alu(op, dst, Rm(src)); }
    void AluImm(AluOp op, Rm dst, u8 width, i64 imm);  // 80, 83 ib, 81 id
    void Test(Rm dst, Reg src);                         // 84/85
    void Test(Reg dst, Reg src) { Test(Rm(dst), src); }
    void Test(Rm dst, u8 width, i64 imm);               // F6/F7 /0
    void Inc(Rm dst, u8 width);                         // FE/FF /0
    void Dec(Rm dst, u8 width);                         // FE/FF /1
    void Not(Rm dst, u8 width);                         // F6/F7 /2
    void Neg(Rm dst, u8 width);                         // F6/F7 /3
    void Imul(Reg dst, Rm src);                         // 0F AF: dst := dst * src (low half)
    void ImulImm(Reg dst, Rm src, i32 imm);             // 6B ib, 69 id: dst := src * imm (low half)
    // BSF (forward) or BSR: ZF set for a source of 0, which leaves dst as
    // no rule of the host says; 0F BC/BD.
    void BitScan(bool forward, Reg dst, Rm src);
    void Cmov(Cond cond, Reg dst, Rm src);              // 0F 40+cc

    // ---- shifts and rotates: by an immediate (D0/D1 for 1, C0/C1 ib) or
    // by CL (D2/D3)
    void Shift(ShiftOp op, Rm dst, u8 width, u8 count);
    void ShiftCl(ShiftOp op, Rm dst, u8 width);
    void Shl(Rm dst, u8 width, u8 count) { Shift(ShiftOp::Shl, dst, width, count); }
    void Shr(Rm dst, u8 width, u8 count) { Shift(ShiftOp::Shr, dst, width, count); }
    void Sar(Rm dst, u8 width, u8 count) { Shift(ShiftOp::Sar, dst, width, count); }
    void Bt(Rm dst, u8 width, u8 bit);  // 0F BA /4 ib
    // BT, BTS, BTR, BTC with the bit number in a register (0F A3, AB, B3,
    // BB /r): op 0 BT, 1 BTS, 2 BTR, 3 BTC.
    void BitTest(u8 op, Rm dst, Reg bit);
    void Bswap(Reg r);  // 0F C8+r: a dword or qword register
    void Prefetch(Cell line);  // 0F 18 /1: PREFETCHT0, a hint that changes nothing

    // ---- flags
    void Setcc(Cond cond, Rm dst);  // 0F 90+cc, a byte
    void Lahf();
    void Sahf();
    void Pushfq();
    void Popfq();
    // AX := the host's OF SF ZF AF PF CF at their RFLAGS bits (bit 1 set,
    // the other bits of AX clear; RAX's bits 16-63 kept). Destroys the host
    // flags; far cheaper than PUSHFQ.
    void FlagImageToAx();
    void Xchg(Reg a, Reg b);  // 87 /r
    void Push(Reg r) { StackReg(0x50, r); }  // 50+r, a 64-bit register
    void Pop(Reg r) { StackReg(0x58, r); }   // 58+r

    // ---- control
    void Call(Routine target);  // E8 rel32
    void CallCell(Cell slot);   // FF /2 [rip + rel32]: a routine pointer cell
    void JmpReg(Reg target);    // FF /4: to the address in a 64-bit register
    void JmpAddress(u64 target);  // E9 rel32: to code elsewhere in the buffer
    Label NewLabel();
    void Bind(Label label);
    // LEA r64, [RIP + rel32]: where the label's byte finally executes.
    void Lea(Reg dst, Label target);
    void Jmp(Label target, Reach reach);
    void Jcc(Cond cond, Label target, Reach reach);
    // To target when RCX is not 0 (JRCXZ over a near JMP): a conditional
    // jump that reads and changes no flag.
    void JnzRcx(Label target);
    void Ret();
    void Nop();

    // ---- packed integers on host XMM registers: a memory or cell source
    // of a packed operation or PTEST must be 16-byte aligned (MOVDQU takes
    // any address)
    void Movdqu(Xmm dst, Rm src);           // F3 0F 6F
    void Movdqu(Rm dst, Xmm src);           // F3 0F 7F
    void Movdqu(Xmm dst, Xmm src) { Movdqu(dst, XmmRm(src)); }
    void Packed(PackedOp op, Xmm dst, Rm src);  // 66 0F op
    void Packed(PackedOp op, Xmm dst, Xmm src) { Packed(op, dst, XmmRm(src)); }
    void Ptest(Xmm a, Rm b);                // 66 0F 38 17: ZF and CF, the others 0
    void Ptest(Xmm a, Xmm b) { Ptest(a, XmmRm(b)); }
    void Pmovmskb(Reg dst, Xmm src);        // 66 0F D7: a dword or qword register

    // ---- x87: a guest escape (D8-DF) as it is, a register form (ModRM
    // C0-FF) as its two bytes, a memory form with ModRM reg on a cell.
    void X87(u8 escape, u8 modrm);
    void X87(u8 escape, u8 reg, Cell operand);

    // ---- shuffles with an immediate (SSE2), PSHUFB and PALIGNR (SSSE3), the
    // string compares (SSE4.2), qword moves: dst and src as Packed's; the
    // compares and the qword moves take any alignment
    void Pshufd(Xmm dst, Rm src, u8 imm);   // 66 0F 70 ib
    void Pshuflw(Xmm dst, Rm src, u8 imm);  // F2 0F 70 ib
    void Pshufhw(Xmm dst, Rm src, u8 imm);  // F3 0F 70 ib
    void Pshufb(Xmm dst, Rm src);           // 66 0F 38 00
    void Palignr(Xmm dst, Rm src, u8 imm);  // 66 0F 3A 0F ib
    // 66 (REX.W when wide) 0F 3A 60-63 ib: PCMPESTRM, PCMPESTRI, PCMPISTRM,
    // PCMPISTRI. Lengths in EAX and EDX (RAX and RDX when wide); the index
    // into ECX, the mask into XMM0; CF ZF SF OF by the result, AF PF 0.
    void PcmpStr(u8 opcode, Xmm a, Rm b, u8 imm, bool wide);
    // The low qword moves (the load zeroes bits 64-127) and the low-qword
    // unpack, for MMX operands computed on XMM registers.
    void MovqLoad(Xmm dst, Rm src);       // F3 0F 7E
    void MovqStore(Rm dst, Xmm src);      // 66 0F D6
    void Punpcklqdq(Xmm dst, Rm src);     // 66 0F 6C
    void Pshuflw(Xmm dst, Xmm src, u8 imm) { Pshuflw(dst, XmmRm(src), imm); }
    void Pshufb(Xmm dst, Xmm src) { Pshufb(dst, XmmRm(src)); }
    void Punpcklqdq(Xmm dst, Xmm src) { Punpcklqdq(dst, XmmRm(src)); }
    void PcmpStr(u8 opcode, Xmm a, Xmm b, u8 imm, bool wide) { PcmpStr(opcode, a, XmmRm(b), imm, wide); }

private:
    // EncodeSse with an imm8 after the operand.
    void EncodeSseImm(u8 prefix, const u8* opcode, int opcodeBytes, u8 regField, const Rm& rm, u8 width, u8 imm);

private:
    // An XMM register as an r/m operand (its number in the register field).
    static Rm XmmRm(Xmm x) { return Rm(Reg{x.code, 16}); }
    // A 66, F2 or F3 instruction of the 0F maps: the prefix, REX, opcode,
    // ModRM; a cell or memory operand is used as memory only.
    void EncodeSse(u8 prefix, const u8* opcode, int opcodeBytes, u8 regField, const Rm& rm, u8 width);
    void StackReg(u8 base, Reg r);
    // An instruction with an r/m operand of rmWidth bytes used as `use`,
    // through the host state when there is one.
    void Encode(u8 width, bool byteOp, const u8* opcode, int opcodeBytes, int regField, bool regIsReg, Reg regOperand,
                const Rm& rm, int immBytes, i64 imm, u8 rmWidth, RmUse use);
    void EncodeRaw(u8 width, bool byteOp, const u8* opcode, int opcodeBytes, int regField, bool regIsReg,
                   Reg regOperand, const Rm& rm, int immBytes, i64 imm, u8 prefix = 0);
    // What the instruction about to be encoded does with the host flags
    // (guest flag bits read and changed).
    void HostFlags(u16 reads, u16 writes);
    // 0F opcode /r with a word, dword or qword register destination that
    // reads r/m (IMUL, the bit scans, CMOV).
    void WordRegRm0F(u8 opcode, Reg dst, Rm src, u16 flagsRead, u16 flagsWritten);
    // The host register for the slot `dst` as a qword reg-field operand of
    // `use`, its bookkeeping done; false when none holds it.
    bool HeldForRegField(Cell dst, RmUse use, Reg* out);
    // A host register the instruction about to be encoded writes: none the
    // host state keeps guest state in, outside its own code.
    void Written(const Reg& r);
    // The hot stream takes `count` bytes more with nothing failed.
    bool HotRoom(size_t count) const { return !Failed() && !inCold_ && pos_ + cold_.size() + count <= limit_; }
    void Put(const u8* bytes, size_t count) {
        if (!HotRoom(count)) [[unlikely]] {
            PutSlow(bytes, count);
            return;
        }
        buffer_.Store(pos_, bytes, count);
        pos_ += count;
    }
    void PutSlow(const u8* bytes, size_t count);
    // Where an instruction of at most `count` bytes is built: in place in
    // the hot stream when it has room for them (nothing to copy), else
    // `local`, which Emitted then puts.
    u8* Direct(u8* local, size_t count) {
        if (!HotRoom(count)) return local;
        u8* const in = buffer_.WritePointer(pos_);
        return in != nullptr ? in : local;
    }
    void Emitted(const u8* out, const u8* local, size_t count) {
        if (out != local) {
            pos_ += count;
            return;
        }
        Put(local, count);
    }
    // E8 or E9 with the rel32 to an exec-view address.
    void PutRel32(u8 opcode, u64 target);
    bool Room(size_t count);
    void Fail(EmitError e);
    // Writes emitted bytes at a position of either stream.
    void StoreAt(size_t position, const void* bytes, size_t count);
    bool IsCold(size_t position) const { return coldEnd_ != 0 && position >= coldEnd_; }
    // A rel32 field at `field` of the cold stream whose target stays where
    // it is when the stream moves.
    void NoteRelocation(size_t field) {
        if (inCold_) relocations_.push_back(field);
    }
    void ClearNotes();
    void Branch(const u8* shortOp, int shortBytes, const u8* nearOp, int nearBytes, Label target, Reach reach);

    CodeBuffer& buffer_;
    JitHostState* host_ = nullptr;
    u32 calls_ = 0;
    size_t limit_;
    size_t pos_;
    size_t linearInRaxAt_ = static_cast<size_t>(-1);
    // What the code just emitted left, valid while the position is the one
    // it was noted at.
    template <typename T>
    class Note {
    public:
        void Set(const T& value, size_t at) { value_ = value, at_ = at; }
        bool Get(size_t at, T* out) const {
            if (at_ != at) return false;
            *out = value_;
            return true;
        }
        void Clear() { at_ = static_cast<size_t>(-1); }

    private:
        T value_{};
        size_t at_ = static_cast<size_t>(-1);
    };
    Note<LinearStores> linearStores_;
    Note<ConstantOffset> constantOffset_;
    Note<OffsetStores> offsetStores_;
    EmitError error_ = EmitError::None;
    struct LabelState {
        i64 bound = -1;
    };
    struct Fixup {
        u32 label;
        size_t field;  // where the displacement is
        u8 size;       // 1 or 4
        size_t end;    // the end of the branch instruction
    };
    std::vector<LabelState> labels_;
    std::vector<Fixup> fixups_;
    // The cold stream: its bytes until Finish places them, the rel32
    // fields in it to fixed targets, the branches between the streams
    // (resolved by Finish) and where each cold path began in the hot
    // stream and in the cold one.
    size_t coldEnd_ = 0;
    bool inCold_ = false;
    bool placed_ = false;
    std::vector<u8> cold_;
    std::vector<size_t> relocations_;
    std::vector<Fixup> crossing_;
    struct ColdPath {
        size_t hotAt;
        size_t coldAt;
    };
    std::vector<ColdPath> coldPaths_;
    // Per open BeginCold: whether it went to the cold stream.
    std::vector<bool> coldModes_;
    // The vectors' storage is the one an earlier emitter left (one emitter
    // at a time takes it), so that a translation allocates nothing once
    // the storage has grown.
    struct Storage {
        bool taken = false;
        std::vector<LabelState> labels;
        std::vector<Fixup> fixups;
        std::vector<u8> cold;
        std::vector<size_t> relocations;
        std::vector<Fixup> crossing;
        std::vector<ColdPath> coldPaths;
        std::vector<bool> coldModes;
    };
    static Storage& SharedStorage();
    bool pooled_ = false;
    void SwapStorage(Storage& s);
    void TakeStorage();
    void ReturnStorage();
};

}  // namespace jit
