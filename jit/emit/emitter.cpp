/*
 * Encodes x86-64 host instructions into a code buffer, with labels, later patches and a second
 * stream for cold code. The instruction methods choose opcode and immediate form and mostly pass
 * them to Encode, which lets an attached host state replace a guest cell by the host register that
 * holds it; EncodeRaw then lays out the bytes. Cold code collects in a vector, at positions
 * counted from coldEnd_, until Finish places it and resolves the branches between the streams. The
 * first error sticks and makes Finish return false, so a caller can emit a whole block and test
 * once at the end.
 */
#include "jit/emit/emitter.h"

#include <cstring>

#include "jit/cache/code_buffer.h"
#include "jit/speed/host_state.h"

namespace jit {

// The hottest cells (cpu/core/state.h) take a one-byte displacement.
static_assert(offsetof(X86CpuState, JitPageEntries) + sizeof(void*) <= kJitCellBase + 128);

namespace {

// The range of an 8-bit immediate, displacement or branch distance, which the CPU sign-extends:
// 127 fits, 128 needs the longer form.
constexpr bool FitsI8(i64 v) { return v >= -128 && v <= 127; }
constexpr bool FitsI32(i64 v) { return v >= -0x80000000ll && v <= 0x7FFFFFFFll; }

// Without a REX prefix the byte register codes 4 to 7 mean AH, CH, DH and BH; with one they mean
// SPL, BPL, SIL and DIL. Codes from 8 up need the prefix in any case.
bool NeedsRexForByte(const Reg& r) { return r.width == 1 && !r.high && r.code >= 4; }

// For these the host CF is an input, so it must be reported to the host state as read.
bool ReadsCarry(AluOp op) { return op == AluOp::Adc || op == AluOp::Sbb; }

}  // namespace

Emitter::Emitter(CodeBuffer& buffer, size_t start, size_t limit, size_t coldEnd)
    : buffer_(buffer), limit_(limit < buffer.Size() ? limit : buffer.Size()), pos_(start) {
    // A cold end inside the hot range or beyond the buffer is not taken over. With coldEnd_ at 0,
    // BeginCold keeps cold paths in line.
    if (coldEnd >= limit_ && coldEnd <= buffer.Size()) coldEnd_ = coldEnd;
    TakeStorage();
}

Emitter::~Emitter() { ReturnStorage(); }

// One set of vectors per thread, handed from emitter to emitter so that their allocated capacity
// is used again.
Emitter::Storage& Emitter::SharedStorage() {
    static thread_local Storage storage;
    return storage;
}

// Serves both taking and returning, as a swap is its own inverse. A container added to Storage
// must be swapped here and emptied in TakeStorage.
void Emitter::SwapStorage(Storage& s) {
    labels_.swap(s.labels);
    fixups_.swap(s.fixups);
    cold_.swap(s.cold);
    relocations_.swap(s.relocations);
    crossing_.swap(s.crossing);
    coldPaths_.swap(s.coldPaths);
    coldModes_.swap(s.coldModes);
}

void Emitter::TakeStorage() {
    Storage& s = SharedStorage();
    // A second emitter alive on the same thread finds the set taken and works with its own
    // vectors; pooled_ then keeps its destructor away from the shared set.
    if (s.taken) return;
    s.taken = true;
    pooled_ = true;
    // What the last emitter left, emptied.
    SwapStorage(s);
    labels_.clear();
    fixups_.clear();
    cold_.clear();
    relocations_.clear();
    crossing_.clear();
    coldPaths_.clear();
    coldModes_.clear();
}

void Emitter::ReturnStorage() {
    if (!pooled_) return;
    Storage& s = SharedStorage();
    SwapStorage(s);
    s.taken = false;
    pooled_ = false;
}

u64 Emitter::ExecAddress() const { return buffer_.ExecAddress(Position()); }

// While code is emitted, cold positions count upward from coldEnd_; the placed stream ends there
// instead. With coldEnd_ = 1000h and 40h cold bytes, position 1010h ends up at FD0h.
size_t Emitter::FinalPosition(size_t position) const {
    return IsCold(position) ? position - cold_.size() : position;
}

// Cold bytes live in cold_ until Finish has copied them and in the buffer afterwards, so a patch
// has to follow them.
void Emitter::StoreAt(size_t position, const void* bytes, size_t count) {
    if (IsCold(position) && !placed_) {
        const size_t at = position - coldEnd_;
        if (at + count > cold_.size()) {
            Fail(EmitError::BadOperand);
            return;
        }
        std::memcpy(cold_.data() + at, bytes, count);
        return;
    }
    buffer_.Store(FinalPosition(position), bytes, count);
}

// The notes describe straight-line code just emitted. At a label, a change of stream or a rewind
// they no longer hold, and access code relying on them could use a stale RAX or move the wrong
// stores.
void Emitter::ClearNotes() {
    linearInRaxAt_ = static_cast<size_t>(-1);
    linearStores_.Clear();
    constantOffset_.Clear();
    offsetStores_.Clear();
}

// Starts a path that later goes on at rejoin. With a cold stream the hot code simply runs on to
// what is emitted after EndCold. Without one, or inside another cold path, the hot code jumps over
// the path, which is then emitted in line.
void Emitter::BeginCold(Label rejoin) {
    const bool cold = coldEnd_ != 0 && !placed_ && !inCold_;
    // Pushed for the in-line case too, so that each EndCold pops the answer of its own BeginCold.
    coldModes_.push_back(cold);
    // After an unconditional branch nothing falls through to rejoin.
    const bool fallsThrough = host_ == nullptr || host_->Busy() || host_->Reachable();
    if (!cold) {
        if (fallsThrough) Jmp(rejoin, Reach::Near);
        return;
    }
    if (Failed()) return;
    if (rejoin.id >= labels_.size()) {
        Fail(EmitError::BadOperand);
        return;
    }
    // What the hot path carries to rejoin, as if it jumped there.
    if (host_ != nullptr && fallsThrough) {
        host_->BeforeBranch(*this, rejoin.id, false);
        host_->AfterUnconditionalBranch(*this);
    }
    ClearNotes();
    // Rewind needs both positions: the hot one to tell whether the path began after the cut, the
    // cold one to know where its bytes start.
    coldPaths_.push_back(ColdPath{pos_, cold_.size()});
    inCold_ = true;
}

void Emitter::EndCold(Label rejoin, bool jumpBack) {
    if (coldModes_.empty()) {
        Fail(EmitError::BadOperand);
        return;
    }
    const bool cold = coldModes_.back();
    coldModes_.pop_back();
    // An in-line path runs straight on into the code that follows, so it needs no jump back.
    if (!cold) return;
    if (jumpBack) Jmp(rejoin, Reach::Near);
    ClearNotes();
    inCold_ = false;
}

void Emitter::Fail(EmitError e) {
    if (error_ == EmitError::None) error_ = e;
}

// Both streams share the space below limit_: with pos_ = F00h, 80h cold bytes and a limit of
// 1000h, exactly 80h more bytes fit. As coldEnd_ is not below limit_, the placed cold stream
// cannot overlap the hot code.
bool Emitter::Room(size_t count) {
    if (Failed()) return false;
    if (pos_ + cold_.size() + count > limit_) {
        Fail(EmitError::Overrun);
        return false;
    }
    return true;
}

void Emitter::PutSlow(const u8* bytes, size_t count) {
    if (!Room(count)) return;
    if (inCold_) {
        cold_.insert(cold_.end(), bytes, bytes + count);
        return;
    }
    buffer_.Store(pos_, bytes, count);
    pos_ += count;
}

// A host register kept for a guest value must not be overwritten directly. Doing so fails the
// translation here, where it would otherwise corrupt guest state at run time.
void Emitter::Written(const Reg& r) {
    if (host_ != nullptr && !host_->Busy() && JitHostState::Keeps(r)) Fail(EmitError::BadOperand);
}

// Must run before the instruction's own bytes are put, so that the host state can still emit code
// ahead of it to save flags the instruction would destroy.
void Emitter::HostFlags(u16 reads, u16 writes) {
    if (host_ != nullptr && !host_->Busy()) host_->HostFlags(*this, reads, writes);
}

// Emits no instruction for the caller. The register is written to out only when the result is
// true, and AfterRm follows MapRm whether or not a register came back.
bool Emitter::HeldForRead(Cell slot, u8 width, Reg* out) {
    if (Failed() || host_ == nullptr || host_->Busy()) return false;
    const Rm mapped = host_->MapRm(*this, Rm(slot), width, RmUse::Read, false);
    host_->AfterRm(*this);
    if (mapped.kind != Rm::Kind::Register) return false;
    *out = mapped.r;
    return true;
}

namespace {

// Whether a one-byte opcode (with its /n, -1 for a register operand, and
// its immediate) that writes its dword r/m register always writes it
// whole, zero-extended: the ALU forms, MOV and XCHG, NOT, NEG, INC and DEC,
// and the shifts and rotates by 1 or by an immediate count that is not 0.
// (Shifts by CL, which may be 0, and the bit scans of 0 are left out.)
bool ZeroExtends(u8 op, int slash, i64 imm) {
    switch (op) {
    // Forms whose r/m operand is the destination. CMP (39h) and TEST (85h) are absent because they
    // write no operand.
    case 0x01: case 0x09: case 0x11: case 0x19: case 0x21: case 0x29: case 0x31: case 0x87: case 0x89: return true;
    // /7 is CMP, which writes flags only.
    case 0x81: case 0x83: return slash >= 0 && slash < 7;
    // The CPU uses the low five bits of the count, so 20h counts as 0.
    case 0xC1: return slash >= 0 && (imm & 0x1F) != 0;
    case 0xD1: return slash >= 0;
    case 0xC7: return slash == 0;
    // /2 is NOT and /3 is NEG; /0 is TEST, and the multiplications and divisions above write
    // EDX:EAX instead of the operand.
    case 0xF7: return slash == 2 || slash == 3;
    case 0xFF: return slash == 0 || slash == 1;
    default: return false;
    }
}

}  // namespace

void Emitter::Encode(u8 width, bool byteOp, const u8* opcode, int opcodeBytes, int regField, bool regIsReg,
                     Reg regOperand, const Rm& rm, int immBytes, i64 imm, u8 rmWidth, RmUse use) {
    if (Failed()) return;
    // A register destination is checked here; a cell destination is left to the host state's
    // mapping below.
    if (rm.kind == Rm::Kind::Register && use != RmUse::Read) Written(rm.r);
    if (host_ == nullptr || host_->Busy() || rm.kind != Rm::Kind::CellKind) {
        EncodeRaw(width, byteOp, opcode, opcodeBytes, regField, regIsReg, regOperand, rm, immBytes, imm);
        return;
    }
    // AH to BH cannot be encoded beside a REX prefix, so the mapping is told not to rely on a
    // register that needs one.
    const bool highOther = byteOp && regIsReg && regOperand.high;
    const Rm mapped = host_->MapRm(*this, rm, rmWidth, use, highOther);
    EncodeRaw(width, byteOp, opcode, opcodeBytes, regField, regIsReg, regOperand, mapped, immBytes, imm);
    host_->AfterRm(*this);
    // A dword write clears the upper half of its host register. ZeroExtends looks at one opcode
    // byte, so two-byte opcodes are kept out, and rmWidth must be 4 as well, so that the noted
    // register was mapped as a dword.
    if (mapped.kind == Rm::Kind::Register && width == 4 && rmWidth == 4 && use != RmUse::Read &&
        opcodeBytes == 1 && ZeroExtends(opcode[0], regIsReg ? -1 : regField, imm))
        host_->NoteUpperZero(mapped.r.code);
}

void Emitter::EncodeRaw(u8 width, bool byteOp, const u8* opcode, int opcodeBytes, int regField, bool regIsReg,
                        Reg regOperand, const Rm& rm, int immBytes, i64 imm, u8 prefix) {
    if (Failed()) return;
    u8 local[24];
    int n = 0;
    bool high = false;
    bool rexNeeded = false;
    // REX is 0100WRXB: W selects the 64-bit operand size, while R, X and B carry the fourth bit of
    // the reg field, the index, and the base or r/m register.
    u8 rex = 0x40;
    if (width == 8) rex |= 0x08;
    if (regField >= 8) rex |= 0x04;
    if (regIsReg) {
        if (byteOp && regOperand.high) high = true;
        if (byteOp && NeedsRexForByte(regOperand)) rexNeeded = true;
    }
    u8 modrm = static_cast<u8>((regField & 7) << 3);
    bool hasSib = false;
    u8 sib = 0;
    int dispBytes = 0;
    i64 disp = 0;
    bool addr32 = false;
    switch (rm.kind) {
    case Rm::Kind::Register:
        if (rm.r.code >= 8) rex |= 0x01;
        if (byteOp && rm.r.high) high = true;
        if (byteOp && NeedsRexForByte(rm.r)) rexNeeded = true;
        modrm |= 0xC0 | (rm.r.code & 7);
        break;
    case Rm::Kind::CellKind:
        // [rbp + disp8] or [rbp + disp32]: RBP needs no REX.
        disp = static_cast<i64>(rm.c.offset) - kJitCellBase;
        // A cell 10h bytes past kJitCellBase becomes [rbp + 10h] with one displacement byte; one
        // 100h past it needs four.
        modrm |= static_cast<u8>(FitsI8(disp) ? 0x40 : 0x80) | (reg::kRbp & 7);
        dispBytes = FitsI8(disp) ? 1 : 4;
        break;
    case Rm::Kind::Memory: {
        const Mem& m = rm.m;
        addr32 = m.addr32;
        // Index code 4 means "no index" in a SIB byte, so RSP cannot be one, while R12 can,
        // because REX.X tells them apart. A scale without an index is refused too.
        if (m.index == 4 || m.index > 15 || m.base > 15 || m.scale > 3 || (m.index < 0 && m.scale != 0)) {
            Fail(EmitError::BadOperand);
            return;
        }
        if (m.index >= 8) rex |= 0x02;
        if (m.base >= 8) rex |= 0x01;
        // Mode 0 with SIB base 5 is an absolute 32-bit displacement. The shorter encoding without
        // SIB would be RIP-relative in 64-bit code.
        if (m.base < 0) {
            modrm |= 0x04;
            hasSib = true;
            sib = static_cast<u8>((m.scale << 6) | ((m.index < 0 ? 4 : m.index) & 7) << 3 | 5);
            dispBytes = 4;
            disp = m.disp;
        } else {
            const int b = m.base & 7;
            // The r/m bits 100 announce a SIB byte, so RSP and R12 need one as a base even without
            // an index.
            if (m.index >= 0 || b == 4) {
                modrm |= 0x04;
                hasSib = true;
                sib = static_cast<u8>((m.scale << 6) | ((m.index < 0 ? 4 : m.index) & 7) << 3 | b);
            } else {
                modrm |= static_cast<u8>(b);
            }
            disp = m.disp;
            // Mode 0 with base bits 101 would mean "no base", so RBP and R13 carry a zero
            // displacement byte.
            if (m.disp == 0 && b != 5) {
                dispBytes = 0;
            } else if (FitsI8(m.disp)) {
                modrm |= 0x40;
                dispBytes = 1;
            } else {
                modrm |= 0x80;
                dispBytes = 4;
            }
        }
        break;
    }
    }
    if (rex != 0x40) rexNeeded = true;
    // The prefix would turn AH to BH into SPL to DIL, and the instruction would work on a
    // different register without notice.
    if (rexNeeded && high) {
        Fail(EmitError::RexWithHighByte);
        return;
    }
    u8* const out = Direct(local, sizeof local);
    // The legacy prefixes have to come first, because REX counts only when it stands directly
    // before the opcode.
    if (width == 2) out[n++] = 0x66;
    if (prefix != 0) out[n++] = prefix;
    if (addr32) out[n++] = 0x67;
    if (rexNeeded) out[n++] = rex;
    for (int i = 0; i < opcodeBytes; ++i) out[n++] = opcode[i];
    out[n++] = modrm;
    if (hasSib) out[n++] = sib;
    const int dispAt = n;
    n += dispBytes;
    for (int i = 0; i < immBytes; ++i) out[n++] = static_cast<u8>(static_cast<u64>(imm) >> (8 * i));
    for (int i = 0; i < dispBytes; ++i) out[dispAt + i] = static_cast<u8>(static_cast<u64>(disp) >> (8 * i));
    Emitted(out, local, static_cast<size_t>(n));
}

// ---- moves

void Emitter::Mov(Reg dst, Rm src) {
    Written(dst);
    const u8 op = dst.width == 1 ? 0x8A : 0x8B;
    Encode(dst.width, dst.width == 1, &op, 1, dst.code, true, dst, src, 0, 0, dst.width, RmUse::Read);
}

void Emitter::Mov(Rm dst, Reg src) {
    const u8 op = src.width == 1 ? 0x88 : 0x89;
    Encode(src.width, src.width == 1, &op, 1, src.code, true, src, dst, 0, 0, src.width, RmUse::Write);
}

// Bytes, words and dwords may be given signed or unsigned, since the bits are the same: -1 and FFh
// store one byte value. For width 8 the field is a dword that the CPU sign-extends, so 80000000h
// is refused.
void Emitter::MovImm(Rm dst, u8 width, i64 imm) {
    const bool ok = width == 1   ? (imm >= -128 && imm <= 255)
                    : width == 2 ? (imm >= -0x8000 && imm <= 0xFFFF)
                    : width == 4 ? (imm >= -0x80000000ll && imm <= 0xFFFFFFFFll)
                                 : FitsI32(imm);
    if (!ok) {
        Fail(EmitError::ImmediateOverflow);
        return;
    }
    // A held register's upper half cleared: the register zero-extended.
    if (host_ != nullptr && width == 4 && imm == 0 && dst.kind == Rm::Kind::CellKind && host_->ZeroUpperHalf(*this, dst.c))
        return;
    const u8 op = width == 1 ? 0xC6 : 0xC7;
    Encode(width, width == 1, &op, 1, 0, false, Reg{}, dst, width == 1 ? 1 : width == 2 ? 2 : 4, imm, width,
           RmUse::Write);
}

// Takes the shortest form that gives the value: a dword move for 0 to FFFFFFFFh, a sign-extended
// dword for -80000000h to -1, and the ten-byte Movabs for the rest.
void Emitter::MovImm(Reg dst, i64 imm) {
    Written(dst);
    if (dst.width == 8 && !FitsI32(imm) && (imm < 0 || imm > 0xFFFFFFFFll)) {
        Movabs(dst, static_cast<u64>(imm));
        return;
    }
    if (dst.width == 8 && imm >= 0 && imm <= 0xFFFFFFFFll) {
        // mov r32, imm32 zero-extends into the whole register.
        MovImm(Reg{dst.code, 4}, imm);
        return;
    }
    // Only the negative values that fit in a dword are left for width 8.
    if (dst.width == 8) {
        MovImm(Rm(dst), 8, imm);
        return;
    }
    if (Failed()) return;
    const bool ok = dst.width == 1   ? (imm >= -128 && imm <= 255)
                    : dst.width == 2 ? (imm >= -0x8000 && imm <= 0xFFFF)
                                     : (imm >= -0x80000000ll && imm <= 0xFFFFFFFFll);
    if (!ok) {
        Fail(EmitError::ImmediateOverflow);
        return;
    }
    // The high-byte registers must go without REX, so they leave before the prefix logic; their
    // code is added as it stands, as in B4h for AH.
    if (dst.width == 1 && dst.high) {
        const u8 bytes[2] = {static_cast<u8>(0xB0 + dst.code), static_cast<u8>(imm)};
        Put(bytes, 2);
        return;
    }
    u8 out[8];
    int n = 0;
    if (dst.width == 2) out[n++] = 0x66;
    // Gives 40h for SPL to DIL and 41h for the registers from R8 up.
    if (dst.code >= 8 || NeedsRexForByte(dst)) out[n++] = static_cast<u8>(0x40 | (dst.code >> 3));
    out[n++] = static_cast<u8>((dst.width == 1 ? 0xB0 : 0xB8) + (dst.code & 7));
    for (int i = 0; i < dst.width; ++i) out[n++] = static_cast<u8>(static_cast<u64>(imm) >> (8 * i));
    Put(out, static_cast<size_t>(n));
}

// Takes ten bytes whatever the value, with the immediate in the last eight.
void Emitter::Movabs(Reg dst, u64 imm) {
    Written(dst);
    if (dst.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    u8 out[10];
    out[0] = static_cast<u8>(0x48 | (dst.code >> 3));
    out[1] = static_cast<u8>(0xB8 + (dst.code & 7));
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<u8>(imm >> (8 * i));
    Put(out, 10);
}

void Emitter::Movzx(Reg dst, Rm src, u8 srcWidth) {
    Written(dst);
    // A dword source is refused because a plain 32-bit MOV already clears the upper half.
    if (srcWidth > 2 || dst.width <= srcWidth) {
        Fail(EmitError::BadOperand);
        return;
    }
    const u8 op[2] = {0x0F, static_cast<u8>(srcWidth == 1 ? 0xB6 : 0xB7)};
    // The byte class of the source decides REX; the destination is wider.
    Encode(dst.width, srcWidth == 1, op, 2, dst.code, false, Reg{}, src, 0, 0, srcWidth, RmUse::Read);
}

void Emitter::Movsx(Reg dst, Rm src, u8 srcWidth) {
    Written(dst);
    if (srcWidth > 4 || dst.width <= srcWidth) {
        Fail(EmitError::BadOperand);
        return;
    }
    // MOVSXD has a one-byte opcode of its own; the width test above leaves 8 bytes as the only
    // possible destination size here.
    if (srcWidth == 4) {
        const u8 op = 0x63;
        Encode(dst.width, false, &op, 1, dst.code, false, Reg{}, src, 0, 0, 4, RmUse::Read);
        return;
    }
    const u8 op[2] = {0x0F, static_cast<u8>(srcWidth == 1 ? 0xBE : 0xBF)};
    Encode(dst.width, srcWidth == 1, op, 2, dst.code, false, Reg{}, src, 0, 0, srcWidth, RmUse::Read);
}

// Computes an address without reading memory, so the operand bypasses the cell mapping. The
// registers named in src must already hold their values.
void Emitter::Lea(Reg dst, Mem src) {
    Written(dst);
    if (dst.width == 1) {
        Fail(EmitError::BadOperand);
        return;
    }
    const u8 op = 0x8D;
    EncodeRaw(dst.width, false, &op, 1, dst.code, true, dst, Rm(src), 0, 0);
}

// ---- arithmetic and logic

void Emitter::Alu(AluOp op, Reg dst, Rm src) {
    // CMP leaves dst unchanged, so a register kept for a guest value may stand there.
    if (op != AluOp::Cmp) Written(dst);
    HostFlags(ReadsCarry(op) ? kJitFlagCf : 0, kJitFlagsAll);
    // The operations lie eight opcodes apart, with +2 and +3 for the forms that read r/m into a
    // register. Operation 7 gives 7 * 8 + 3 = 3Bh, CMP r32, r/m32.
    const u8 code = static_cast<u8>(static_cast<u8>(op) * 8 + (dst.width == 1 ? 2 : 3));
    Encode(dst.width, dst.width == 1, &code, 1, dst.code, true, dst, src, 0, 0, dst.width, RmUse::Read);
}

void Emitter::Alu(AluOp op, Rm dst, Reg src) {
    HostFlags(ReadsCarry(op) ? kJitFlagCf : 0, kJitFlagsAll);
    // Here r/m is the destination, which is the +0 and +1 pair of the same group of eight.
    const u8 code = static_cast<u8>(static_cast<u8>(op) * 8 + (src.width == 1 ? 0 : 1));
    Encode(src.width, src.width == 1, &code, 1, src.code, true, src, dst, 0, 0, src.width,
           op == AluOp::Cmp ? RmUse::Read : RmUse::ReadWrite);
}

void Emitter::AluImm(AluOp op, Rm dst, u8 width, i64 imm) {
    const int field = static_cast<int>(op);
    const RmUse use = op == AluOp::Cmp ? RmUse::Read : RmUse::ReadWrite;
    HostFlags(ReadsCarry(op) ? kJitFlagCf : 0, kJitFlagsAll);
    if (width == 1) {
        if (imm < -128 || imm > 255) {
            Fail(EmitError::ImmediateOverflow);
            return;
        }
        const u8 code = 0x80;
        Encode(1, true, &code, 1, field, false, Reg{}, dst, 1, imm, 1, use);
        return;
    }
    // A word or dword immediate may be given unsigned; it is the same bits.
    i64 v = imm;
    if (width == 2 && v > 0x7FFF && v <= 0xFFFF) v -= 0x10000;
    if (width == 4 && v > 0x7FFFFFFFll && v <= 0xFFFFFFFFll) v -= 0x100000000ll;
    // No ALU instruction takes a 64-bit immediate. For width 8 the caller has to load a larger
    // value into a register first, as JitEmitAlu64Imm does.
    if ((width == 2 && (v < -0x8000 || v > 0x7FFF)) || !FitsI32(v)) {
        Fail(EmitError::ImmediateOverflow);
        return;
    }
    // FFFFFFFFh given for a dword has become -1 by now and takes the single byte FFh, while 80h
    // stays 128 and needs the full field.
    if (FitsI8(v)) {
        const u8 code = 0x83;
        Encode(width, false, &code, 1, field, false, Reg{}, dst, 1, v, width, use);
    } else {
        const u8 code = 0x81;
        Encode(width, false, &code, 1, field, false, Reg{}, dst, width == 2 ? 2 : 4, v, width, use);
    }
}

void Emitter::Test(Rm dst, Reg src) {
    HostFlags(0, kJitFlagsAll);
    const u8 code = src.width == 1 ? 0x84 : 0x85;
    Encode(src.width, src.width == 1, &code, 1, src.code, true, src, dst, 0, 0, src.width, RmUse::Read);
}

// TEST has no sign-extended byte form, so even a small immediate takes the full operand size, up
// to a dword.
void Emitter::Test(Rm dst, u8 width, i64 imm) {
    i64 v = imm;
    if (width == 2 && v > 0x7FFF && v <= 0xFFFF) v -= 0x10000;
    if (width == 4 && v > 0x7FFFFFFFll && v <= 0xFFFFFFFFll) v -= 0x100000000ll;
    const bool ok = width == 1 ? (imm >= -128 && imm <= 255) : width == 2 ? (v >= -0x8000 && v <= 0x7FFF) : FitsI32(v);
    if (!ok) {
        Fail(EmitError::ImmediateOverflow);
        return;
    }
    HostFlags(0, kJitFlagsAll);
    const u8 code = width == 1 ? 0xF6 : 0xF7;
    Encode(width, width == 1, &code, 1, 0, false, Reg{}, dst, width == 1 ? 1 : width == 2 ? 2 : 4, v, width,
           RmUse::Read);
}

namespace {
// Encode takes the opcode by pointer, so the byte form and the wider form stand in memory. NOT is
// /2 and NEG is /3 of this group.
constexpr u8 kGroup3[2] = {0xF6, 0xF7};
constexpr u8 kGroup45[2] = {0xFE, 0xFF};
}  // namespace

// INC leaves CF alone, so CF is not reported as written and a pending carry can stay in the host
// flags. Dec follows the same rule.
void Emitter::Inc(Rm dst, u8 width) {
    HostFlags(0, kJitFlagsNoCarry);
    Encode(width, width == 1, &kGroup45[width == 1 ? 0 : 1], 1, 0, false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
}
void Emitter::Dec(Rm dst, u8 width) {
    HostFlags(0, kJitFlagsNoCarry);
    Encode(width, width == 1, &kGroup45[width == 1 ? 0 : 1], 1, 1, false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
}
// NOT changes no flags, hence no report to the host state.
void Emitter::Not(Rm dst, u8 width) {
    Encode(width, width == 1, &kGroup3[width == 1 ? 0 : 1], 1, 2, false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
}
void Emitter::Neg(Rm dst, u8 width) {
    HostFlags(0, kJitFlagsAll);
    Encode(width, width == 1, &kGroup3[width == 1 ? 0 : 1], 1, 3, false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
}

// ---- shifts

namespace {
// Rotates change CF and OF only; RCL and RCR read CF too.
u16 ShiftWrites(ShiftOp op) { return op <= ShiftOp::Rcr ? kJitFlagsCfOf : kJitFlagsAll; }
u16 ShiftReads(ShiftOp op) { return op == ShiftOp::Rcl || op == ShiftOp::Rcr ? kJitFlagCf : 0; }
}  // namespace

void Emitter::Shift(ShiftOp op, Rm dst, u8 width, u8 count) {
    const int field = static_cast<int>(op);
    HostFlags(ShiftReads(op), ShiftWrites(op));
    // A shift by one has its own opcode and saves the immediate byte.
    if (count == 1) {
        const u8 code = width == 1 ? 0xD0 : 0xD1;
        Encode(width, width == 1, &code, 1, field, false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
    } else {
        const u8 code = width == 1 ? 0xC0 : 0xC1;
        Encode(width, width == 1, &code, 1, field, false, Reg{}, dst, 1, count, width, RmUse::ReadWrite);
    }
}

// The count is read from CL at run time, so the caller must have loaded it before this is emitted.
void Emitter::ShiftCl(ShiftOp op, Rm dst, u8 width) {
    HostFlags(ShiftReads(op), ShiftWrites(op));
    const u8 code = width == 1 ? 0xD2 : 0xD3;
    Encode(width, width == 1, &code, 1, static_cast<int>(op), false, Reg{}, dst, 0, 0, width, RmUse::ReadWrite);
}

// Copies one bit of dst into CF, which is how CarryIn brings in the guest carry. The other
// arithmetic flags cannot be relied on afterwards, so all of them are reported as written.
void Emitter::Bt(Rm dst, u8 width, u8 bit) {
    if (width == 1) {
        Fail(EmitError::BadOperand);
        return;
    }
    HostFlags(0, kJitFlagsAll);
    const u8 op[2] = {0x0F, 0xBA};
    Encode(width, false, op, 2, 4, false, Reg{}, dst, 1, bit, width, RmUse::Read);
}

// With a memory operand the CPU does not mask the bit number: bit 40 of a dword cell addresses the
// dword behind it. The caller has to keep the number in range.
void Emitter::BitTest(u8 op, Rm dst, Reg bit) {
    // Indexed by op: BT, BTS, BTR, BTC. Only BT leaves dst unchanged.
    static constexpr u8 kOps[4] = {0xA3, 0xAB, 0xB3, 0xBB};
    if (bit.width == 1 || op > 3) {
        Fail(EmitError::BadOperand);
        return;
    }
    HostFlags(0, kJitFlagsAll);
    const u8 code[2] = {0x0F, kOps[op]};
    Encode(bit.width, false, code, 2, bit.code, false, Reg{}, dst, 0, 0, bit.width,
           op == 0 ? RmUse::Read : RmUse::ReadWrite);
}

// PREFETCHT0 is a hint about a memory line and changes no register or flag, so the cell goes out
// as memory without asking the host state.
void Emitter::Prefetch(Cell line) {
    const u8 op[2] = {0x0F, 0x18};
    EncodeRaw(4, false, op, 2, 1, false, Reg{}, Rm(line), 0, 0);
}

void Emitter::Bswap(Reg r) {
    Written(r);
    // BSWAP is undefined for a word register.
    if (r.width != 4 && r.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    u8 out[3];
    int n = 0;
    if (r.width == 8 || r.code >= 8) out[n++] = static_cast<u8>(0x40 | (r.width == 8 ? 8 : 0) | (r.code >= 8 ? 1 : 0));
    out[n++] = 0x0F;
    out[n++] = static_cast<u8>(0xC8 + (r.code & 7));
    Put(out, static_cast<size_t>(n));
}

// ---- flags

void Emitter::WordRegRm0F(u8 opcode, Reg dst, Rm src, u16 flagsRead, u16 flagsWritten) {
    Written(dst);
    // IMUL, BSF, BSR and CMOV, which come through here, have no byte form.
    if (dst.width == 1) {
        Fail(EmitError::BadOperand);
        return;
    }
    HostFlags(flagsRead, flagsWritten);
    const u8 op[2] = {0x0F, opcode};
    Encode(dst.width, false, op, 2, dst.code, false, Reg{}, src, 0, 0, dst.width, RmUse::Read);
}

void Emitter::Imul(Reg dst, Rm src) { WordRegRm0F(0xAF, dst, src, 0, kJitFlagsAll); }

// For instructions whose destination sits in the ModRM reg field, which cannot name memory. The
// slot is mapped as a full qword, and use tells whether its old value is needed.
bool Emitter::HeldForRegField(Cell dst, RmUse use, Reg* out) {
    if (Failed() || host_ == nullptr || host_->Busy()) return false;
    const Rm mapped = host_->MapRm(*this, Rm(dst), 8, use, false);
    host_->AfterRm(*this);
    if (mapped.kind != Rm::Kind::Register) return false;
    *out = mapped.r;
    return true;
}

// On false no LEA has been emitted, and the caller has to compute into another register, as Sum
// does.
bool Emitter::LeaToSlot(Cell dst, const Mem& src) {
    // A qword write needs nothing of the slot: placing the register loads
    // nothing, and a register it spills keeps its value for the LEA to read.
    Reg r;
    if (!HeldForRegField(dst, RmUse::Write, &r)) return false;
    const u8 op = 0x8D;
    EncodeRaw(8, false, &op, 1, r.code, true, r, Rm(src), 0, 0);
    return true;
}

// The old value of dst is one of the factors, so the slot is mapped for reading and writing. On
// false nothing is multiplied and held is not set.
bool Emitter::ImulToSlot(Cell dst, Rm src, Reg* held) {
    Reg r;
    if (!HeldForRegField(dst, RmUse::ReadWrite, &r)) return false;
    HostFlags(0, kJitFlagsAll);
    const u8 op[2] = {0x0F, 0xAF};
    // The source's mapping leaves the destination's register alone: it was
    // placed last.
    Encode(8, false, op, 2, r.code, false, Reg{}, src, 0, 0, 8, RmUse::Read);
    *held = r;
    return true;
}

void Emitter::BitScan(bool forward, Reg dst, Rm src) {
    WordRegRm0F(forward ? 0xBC : 0xBD, dst, src, 0, kJitFlagsAll);
}

// Condition number 4 gives opcode 44h, CMOVE. Only the flags this condition tests are reported as
// read, and none as written.
void Emitter::Cmov(Cond cond, Reg dst, Rm src) {
    WordRegRm0F(static_cast<u8>(0x40 + static_cast<u8>(cond)), dst, src, JitConditionFlags(static_cast<u8>(cond)), 0);
}

void Emitter::ImulImm(Reg dst, Rm src, i32 imm) {
    if (dst.width == 1 || dst.high) {
        Fail(EmitError::BadOperand);
        return;
    }
    HostFlags(0, kJitFlagsAll);
    // An immediate of 100 takes one byte; 200 needs the full field, because the byte is
    // sign-extended.
    const bool small = imm >= -128 && imm <= 127;
    if (dst.width == 2 && !small && (imm < -0x8000 || imm > 0x7FFF)) {
        Fail(EmitError::ImmediateOverflow);
        return;
    }
    const u8 op = small ? 0x6B : 0x69;
    const int immBytes = small ? 1 : dst.width == 2 ? 2 : 4;
    Encode(dst.width, false, &op, 1, dst.code, false, Reg{}, src, immBytes, imm, dst.width, RmUse::Read);
}

// Overwrites the size bytes that end at the given position, for instance the displacement whose
// end JitEmitAddressRip returns. The whole field must already be emitted and lie within one
// stream.
void Emitter::PatchImm(size_t end, u8 size, u32 value) {
    if (Failed()) return;
    const bool inStream = IsCold(end) ? end - size >= coldEnd_ && end <= coldEnd_ + cold_.size() : end <= pos_;
    if ((size != 1 && size != 2 && size != 4) || end < size || !inStream || (size == 1 && value > 0x7F)) {
        Fail(EmitError::BadOperand);
        return;
    }
    // The host is little-endian, so the low size bytes of value are the first ones in memory.
    StoreAt(end - size, &value, size);
}

// Drops what was emitted from the position on: hot bytes, cold paths begun after it, and the
// branch and relocation records for them. Labels are not touched.
void Emitter::Rewind(size_t position) {
    size_t coldCut = cold_.size();
    if (IsCold(position)) {
        // Inside the cold path being emitted.
        if (!inCold_ || placed_ || position >= coldEnd_ + cold_.size()) return;
        coldCut = position - coldEnd_;
    } else {
        if (position >= pos_ && !inCold_) return;
        if (placed_) {
            if (position < pos_) pos_ = position;
        } else {
            // The cold paths begun after the position (and one still open)
            // go with it.
            while (!coldPaths_.empty() && (coldPaths_.back().hotAt > position || inCold_)) {
                // Paths go from the newest to the oldest, so the last one popped sets the cut
                // where the dropped cold bytes begin.
                coldCut = coldPaths_.back().coldAt;
                coldPaths_.pop_back();
                if (inCold_) {
                    inCold_ = false;
                    // The abandoned path gets no EndCold, and a mode left here would make Finish
                    // refuse the code.
                    coldModes_.clear();
                }
            }
            if (position < pos_) pos_ = position;
        }
    }
    cold_.resize(coldCut);
    ClearNotes();
    if (host_ != nullptr) host_->AtRewind(position);
    const size_t coldEnd = coldEnd_ + coldCut;
    // Each field is compared within its own stream. When the position itself is cold, no hot field
    // reaches it, so all hot records stay.
    auto dropped = [&](size_t field) { return IsCold(field) ? field >= coldEnd : field >= position; };
    // A record left behind would later patch bytes that newer code has taken over.
    std::erase_if(fixups_, [&](const Fixup& f) { return dropped(f.field); });
    std::erase_if(crossing_, [&](const Fixup& f) { return dropped(f.field); });
    std::erase_if(relocations_, [&](size_t field) { return dropped(field); });
}

// Writes one byte only; the rest of a register operand keeps its old contents.
void Emitter::Setcc(Cond cond, Rm dst) {
    HostFlags(JitConditionFlags(static_cast<u8>(cond)), 0);
    const u8 op[2] = {0x0F, static_cast<u8>(0x90 + static_cast<u8>(cond))};
    Encode(1, true, op, 2, 0, false, Reg{}, dst, 0, 0, 1, RmUse::Write);
}

// LAHF brings SF, ZF, AF, PF and CF into AH but not OF, which FlagImageToAx therefore fetches with
// SETO.
void Emitter::Lahf() {
    HostFlags(kJitFlagsLahf, 0);
    const u8 b = 0x9F;
    Put(&b, 1);
}
// The reverse of Lahf: OF keeps its value, so it is not reported as written.
void Emitter::Sahf() {
    HostFlags(0, kJitFlagsLahf);
    const u8 b = 0x9E;
    Put(&b, 1);
}
void Emitter::Pushfq() {
    HostFlags(kJitFlagsAll, 0);
    const u8 b = 0x9C;
    Put(&b, 1);
}

// With CF and OF set, LAHF gives AH = 03h (its bit 1 reads as 1), SETO gives AL = 1 and the shift
// makes it 08h. Rotating AX = 0308h by 8 leaves 0803h: OF at bit 11, CF at bit 0. Bit 1 is no
// status flag, so users mask the image.
void Emitter::FlagImageToAx() {
    // Reported for the whole sequence up front, because the shift and the rotate destroy the flags
    // that LAHF and SETO have just read.
    HostFlags(kJitFlagsAll, kJitFlagsAll);
    Lahf();
    Setcc(Cond::O, Rm(reg::al));
    // OF from bit 0 of AL to bit 11 of the image; AH's SF ZF AF PF CF to AL.
    Shl(Rm(reg::al), 1, 3);
    Shift(ShiftOp::Ror, Rm(reg::ax), 2, 8);
}

void Emitter::Xchg(Reg a, Reg b) {
    Written(a);
    Written(b);
    const u8 op = a.width == 1 ? 0x86 : 0x87;
    Encode(a.width, a.width == 1, &op, 1, a.code, true, a, Rm(b), 0, 0, a.width, RmUse::ReadWrite);
}

void Emitter::Popfq() {
    HostFlags(0, kJitFlagsAll);
    const u8 b = 0x9D;
    Put(&b, 1);
}

// base is 50h for PUSH or 58h for POP, and only POP writes the register. The operand is a qword
// without REX.W, so a prefix is needed just for R8 and up.
void Emitter::StackReg(u8 base, Reg r) {
    if (base == 0x58) Written(r);
    if (r.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    u8 out[2];
    int n = 0;
    if (r.code >= 8) out[n++] = 0x41;
    out[n++] = static_cast<u8>(base + (r.code & 7));
    Put(out, static_cast<size_t>(n));
}

// ---- control

void Emitter::PutRel32(u8 opcode, u64 target) {
    if (!Room(5)) return;
    // The distance counts from the end of the five-byte instruction: at 1000h, a target of 2000h
    // gets 2000h - 1005h = FFBh.
    const i64 rel = static_cast<i64>(target) - static_cast<i64>(buffer_.ExecAddress(Position() + 5));
    if (!FitsI32(rel)) {
        Fail(EmitError::Rel32Reach);
        return;
    }
    u8 out[5] = {opcode};
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<u8>(static_cast<u64>(rel) >> (8 * i));
    // The target is fixed, but cold code moves when it is placed, so Finish has to correct this
    // field.
    NoteRelocation(Position() + 1);
    Put(out, 5);
}

// The host state comes first: code it emits ahead of the call moves the position from which the
// distance is measured.
void Emitter::Call(Routine target) {
    ++calls_;
    if (host_ != nullptr) host_->BeforeCall(*this);
    PutRel32(0xE8, reinterpret_cast<u64>(target));
}

// The host state is told before the jump, while it can still emit code, and again after it, since
// nothing falls through.
void Emitter::JmpAddress(u64 target) {
    if (host_ != nullptr) host_->BeforeExit(*this);
    PutRel32(0xE9, target);
    if (host_ != nullptr) host_->AfterUnconditionalBranch(*this);
}

// Calls through a pointer kept in a cell. EncodeRaw makes the CPU read it from memory, and width 4
// only keeps REX.W out, as near calls are 64-bit by default.
void Emitter::CallCell(Cell slot) {
    ++calls_;
    if (host_ != nullptr) host_->BeforeCall(*this);
    const u8 op = 0xFF;
    EncodeRaw(4, false, &op, 1, 2, false, Reg{}, Rm(slot), 0, 0);
}

void Emitter::JmpReg(Reg target) {
    if (target.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    // The target register must still hold the address after whatever the host state emits here.
    if (host_ != nullptr) host_->BeforeExit(*this);
    const u8 op = 0xFF;
    EncodeRaw(4, false, &op, 1, 4, false, Reg{}, Rm(target), 0, 0);
    if (host_ != nullptr) host_->AfterUnconditionalBranch(*this);
}

// The id is an index into this emitter's labels_, so a label means nothing to another emitter.
Label Emitter::NewLabel() {
    labels_.push_back(LabelState{});
    return Label{static_cast<u32>(labels_.size() - 1)};
}

// Fixes the label at the current position and patches the branches already emitted to it. The
// notes go because control can now arrive from elsewhere. Binding a label twice is an error.
void Emitter::Bind(Label label) {
    if (Failed()) return;
    ClearNotes();
    if (label.id >= labels_.size() || labels_[label.id].bound >= 0) {
        Fail(EmitError::BadOperand);
        return;
    }
    // Code that makes the falling-in path agree with the jumps to the label
    // comes before it.
    if (host_ != nullptr) host_->AtBind(*this, label.id);
    if (Failed()) return;
    // Read after AtBind, whose code belongs in front of the label.
    const size_t here = Position();
    labels_[label.id].bound = static_cast<i64>(here);
    // The label's branches are resolved and leave the list, which keeps
    // the branches to labels still unbound.
    size_t kept = 0;
    // kept never runs ahead of k, so unresolved entries can slide down within the same vector.
    for (size_t k = 0; k < fixups_.size(); ++k) {
        const Fixup f = fixups_[k];
        if (f.label != label.id) {
            fixups_[kept++] = f;
            continue;
        }
        // A branch from the other stream: its distance is known once the
        // cold stream is placed.
        if (IsCold(f.field) != IsCold(here)) {
            crossing_.push_back(f);
            continue;
        }
        // A short branch that ends at 102h, to a label at 110h, gets 0Eh.
        const i64 rel = static_cast<i64>(here) - static_cast<i64>(f.end);
        if (f.size == 1) {
            // The caller chose the short form before the distance was known. A forward label more
            // than 127 bytes past the branch is an error; the branch is not widened.
            if (!FitsI8(rel)) {
                Fail(EmitError::ShortOutOfReach);
                return;
            }
            const u8 b = static_cast<u8>(rel);
            StoreAt(f.field, &b, 1);
        } else {
            u8 b[4];
            for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(static_cast<u64>(rel) >> (8 * i));
            StoreAt(f.field, b, 4);
        }
    }
    fixups_.resize(kept);
}

// A label already bound in the same stream gets its final distance at once. Otherwise the field
// holds 0 and a record is kept: in fixups_ for Bind when the label is unbound, in crossing_ for
// Finish when it lies in the other stream.
void Emitter::Branch(const u8* shortOp, int shortBytes, const u8* nearOp, int nearBytes, Label target, Reach reach) {
    if (Failed()) return;
    if (target.id >= labels_.size()) {
        Fail(EmitError::BadOperand);
        return;
    }
    // Cold code is out of a short branch's reach of the hot code.
    const bool isShort = reach == Reach::Short && !inCold_;
    const int opBytes = isShort ? shortBytes : nearBytes;
    const u8 size = isShort ? 1 : 4;
    const size_t here = Position();
    const size_t end = here + static_cast<size_t>(opBytes) + size;
    i64 rel = 0;
    const i64 bound = labels_[target.id].bound;
    const bool crossing = bound >= 0 && IsCold(static_cast<size_t>(bound)) != inCold_;
    if (bound >= 0 && !crossing) {
        rel = bound - static_cast<i64>(end);
        if (isShort && !FitsI8(rel)) {
            Fail(EmitError::ShortOutOfReach);
            return;
        }
    }
    u8 out[8];
    int n = 0;
    for (int i = 0; i < opBytes; ++i) out[n++] = isShort ? shortOp[i] : nearOp[i];
    for (int i = 0; i < size; ++i) out[n++] = static_cast<u8>(static_cast<u64>(rel) >> (8 * i));
    const size_t field = here + static_cast<size_t>(opBytes);
    Put(out, static_cast<size_t>(n));
    // Recorded after the bytes are put, so that no record points at a branch that did not fit.
    if (!Failed() && bound < 0) fixups_.push_back(Fixup{target.id, field, size, end});
    if (!Failed() && crossing) crossing_.push_back(Fixup{target.id, field, size, end});
}

// A RIP-relative LEA has its 32-bit field at the end, just like a near branch. For R9 the bytes
// are 4Ch 8Dh 0Dh and then the distance.
void Emitter::Lea(Reg dst, Label target) {
    if (dst.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    Written(dst);
    // Resolved as a near branch's rel32, across the streams too.
    const u8 op[3] = {static_cast<u8>(0x48 | ((dst.code & 8) >> 1)), 0x8D,
                      static_cast<u8>(0x05 | ((dst.code & 7) << 3))};
    Branch(op, 3, op, 3, target, Reach::Near);
}

// An unconditional jump ends the path, so the host state is told afterwards that the code behind
// it is not reached by falling through.
void Emitter::Jmp(Label target, Reach reach) {
    if (host_ != nullptr && target.id < labels_.size()) host_->BeforeBranch(*this, target.id, false);
    const u8 shortOp = 0xEB;
    const u8 nearOp = 0xE9;
    Branch(&shortOp, 1, &nearOp, 1, target, reach);
    if (host_ != nullptr) host_->AfterUnconditionalBranch(*this);
}

// The true argument marks the branch as conditional. The path goes on behind it, so no
// AfterUnconditionalBranch follows.
void Emitter::Jcc(Cond cond, Label target, Reach reach) {
    if (host_ != nullptr && target.id < labels_.size()) host_->BeforeBranch(*this, target.id, true);
    const u8 shortOp = static_cast<u8>(0x70 + static_cast<u8>(cond));
    const u8 nearOp[2] = {0x0F, static_cast<u8>(0x80 + static_cast<u8>(cond))};
    Branch(&shortOp, 1, nearOp, 2, target, reach);
}

// Branches when RCX is not 0 without changing a flag. JRCXZ exists only in a short form, so it
// hops over a near JMP when RCX is 0.
void Emitter::JnzRcx(Label target) {
    if (host_ != nullptr && target.id < labels_.size()) host_->BeforeBranch(*this, target.id, true);
    // JRCXZ over the 5-byte JMP.
    const u8 skip[2] = {0xE3, 0x05};
    Put(skip, 2);
    const u8 nearOp = 0xE9;
    // The near form is passed for both encodings because JRCXZ skips exactly five bytes; a
    // two-byte JMP would make it land inside later code.
    Branch(&nearOp, 1, &nearOp, 1, target, Reach::Near);
}

void Emitter::Ret() {
    if (host_ != nullptr) host_->BeforeExit(*this);
    const u8 b = 0xC3;
    Put(&b, 1);
    if (host_ != nullptr) host_->AfterUnconditionalBranch(*this);
}

void Emitter::X87(u8 escape, u8 modrm) {
    if ((escape & 0xF8) != 0xD8 || modrm < 0xC0) {
        Fail(EmitError::BadOperand);
        return;
    }
    if (!Room(2)) return;
    // Some of these instructions, FCOMI for one, write the host flags, so the whole group is
    // reported as writing them.
    HostFlags(0, kJitFlagsAll);
    const u8 out[2] = {escape, modrm};
    Put(out, 2);
}

void Emitter::X87(u8 escape, u8 reg, Cell operand) {
    if ((escape & 0xF8) != 0xD8) {
        Fail(EmitError::BadOperand);
        return;
    }
    // No REX and no operand-size prefix: width 4.
    HostFlags(0, kJitFlagsAll);
    Encode(4, false, &escape, 1, reg & 7, false, Reg{}, Rm(operand), 0, 0, 8, RmUse::MemoryOnly);
}

// ---- packed integers

bool IsPackedOp(u8 opcode) {
    // There is no default label, so a compiler can warn about an enumerator missing from the list.
    // Values outside it reach the final return false.
    switch (static_cast<PackedOp>(opcode)) {
    case PackedOp::Pcmpgtb: case PackedOp::Pcmpgtw: case PackedOp::Pcmpgtd: case PackedOp::Pcmpeqb:
    case PackedOp::Pcmpeqw: case PackedOp::Pcmpeqd: case PackedOp::Paddq: case PackedOp::Pmullw:
    case PackedOp::Psubusb: case PackedOp::Psubusw: case PackedOp::Pminub: case PackedOp::Pand:
    case PackedOp::Paddusb: case PackedOp::Paddusw: case PackedOp::Pmaxub: case PackedOp::Pandn:
    case PackedOp::Pavgb: case PackedOp::Pavgw: case PackedOp::Pmulhuw: case PackedOp::Pmulhw:
    case PackedOp::Psubsb: case PackedOp::Psubsw: case PackedOp::Pminsw: case PackedOp::Por:
    case PackedOp::Paddsb: case PackedOp::Paddsw: case PackedOp::Pmaxsw: case PackedOp::Pxor:
    case PackedOp::Pmuludq: case PackedOp::Pmaddwd: case PackedOp::Psadbw: case PackedOp::Psubb:
    case PackedOp::Psubw: case PackedOp::Psubd: case PackedOp::Psubq: case PackedOp::Paddb:
    case PackedOp::Paddw: case PackedOp::Paddd: return true;
    }
    return false;
}

void Emitter::EncodeSse(u8 prefix, const u8* opcode, int opcodeBytes, u8 regField, const Rm& rm, u8 width) {
    if (Failed()) return;
    // REX extends a register number to four bits, so nothing above XMM15 can be named.
    if (regField > 15 || (rm.kind == Rm::Kind::Register && rm.r.code > 15)) {
        Fail(EmitError::BadOperand);
        return;
    }
    if (host_ == nullptr || host_->Busy() || rm.kind != Rm::Kind::CellKind) {
        EncodeRaw(width, false, opcode, opcodeBytes, regField, false, Reg{}, rm, 0, 0, prefix);
        return;
    }
    // A cell is memory here, never a held register's host register.
    const Rm mapped = host_->MapRm(*this, rm, 16, RmUse::MemoryOnly, false);
    EncodeRaw(width, false, opcode, opcodeBytes, regField, false, Reg{}, mapped, 0, 0, prefix);
    host_->AfterRm(*this);
}

namespace {
// The two opcodes differ in direction: 6Fh loads the register and 7Fh stores it.
constexpr u8 kMovdquLoad[2] = {0x0F, 0x6F};
constexpr u8 kMovdquStore[2] = {0x0F, 0x7F};
}  // namespace

// MOVDQU takes any address; the aligned move would fault on a cell that is not 16-byte aligned.
void Emitter::Movdqu(Xmm dst, Rm src) { EncodeSse(0xF3, kMovdquLoad, 2, dst.code, src, 4); }

void Emitter::Movdqu(Rm dst, Xmm src) { EncodeSse(0xF3, kMovdquStore, 2, src.code, dst, 4); }

// Unlike MOVDQU, these forms need a memory operand aligned to 16 bytes, or the host faults.
void Emitter::Packed(PackedOp op, Xmm dst, Rm src) {
    if (!IsPackedOp(static_cast<u8>(op))) {
        Fail(EmitError::BadOperand);
        return;
    }
    const u8 code[2] = {0x0F, static_cast<u8>(op)};
    EncodeSse(0x66, code, 2, dst.code, src, 4);
}

// Sets ZF when a AND b is 0, and CF when b AND NOT a is 0. The host must have SSE4.1.
void Emitter::Ptest(Xmm a, Rm b) {
    HostFlags(0, kJitFlagsAll);
    const u8 code[3] = {0x0F, 0x38, 0x17};
    EncodeSse(0x66, code, 3, a.code, b, 4);
}

// The top bit of each of the 16 bytes goes to bits 0 to 15 of dst and the rest of dst becomes 0.
// dst is a general register, hence the Written check.
void Emitter::Pmovmskb(Reg dst, Xmm src) {
    Written(dst);
    if (dst.width != 4 && dst.width != 8) {
        Fail(EmitError::BadOperand);
        return;
    }
    const u8 code[2] = {0x0F, 0xD7};
    EncodeSse(0x66, code, 2, dst.code, XmmRm(src), dst.width);
}

void Emitter::Nop() {
    const u8 b = 0x90;
    Put(&b, 1);
}

// Checks that cold paths are closed and labels bound, then places the cold stream and resolves the
// branches between the streams. Once that is done, another successful call moves nothing again.
bool Emitter::Finish() {
    if (Failed()) return false;
    if (inCold_ || !coldModes_.empty()) {
        Fail(EmitError::BadOperand);
        return false;
    }
    for (const Fixup& f : fixups_) {
        if (labels_[f.label].bound < 0) {
            Fail(EmitError::BadOperand);
            return false;
        }
    }
    if (placed_) return true;
    // From here StoreAt sends cold positions to the buffer, so PatchImm can still reach them after
    // Finish.
    placed_ = true;
    if (cold_.empty()) return true;
    // The cold stream moves down by its size to end at coldEnd: fields
    // measured to fixed targets grow by as much.
    const i64 shift = static_cast<i64>(cold_.size());
    for (const size_t field : relocations_) {
        u8* at = cold_.data() + (field - coldEnd_);
        i32 v;
        // Copied because the field may stand at any alignment.
        std::memcpy(&v, at, 4);
        // In a cold stream of 40h bytes, a call encoded with distance 500h ends with 540h, since
        // the call moves down and its target stays.
        const i64 moved = static_cast<i64>(v) + shift;
        if (!FitsI32(moved)) {
            Fail(EmitError::Rel32Reach);
            return false;
        }
        const i32 w = static_cast<i32>(moved);
        std::memcpy(at, &w, 4);
    }
    // Fixed-target fields are corrected in cold_ before this copy; the crossing branches below are
    // patched directly in the buffer.
    buffer_.Store(coldEnd_ - cold_.size(), cold_.data(), cold_.size());
    for (const Fixup& f : crossing_) {
        // Only the cold end of such a branch moves. With coldEnd_ = 1000h and 40h cold bytes, a
        // branch that ended at 1010h now ends at FD0h, and a hot label at 200h gives -DD0h.
        const i64 rel = static_cast<i64>(FinalPosition(static_cast<size_t>(labels_[f.label].bound))) -
                        static_cast<i64>(FinalPosition(f.end));
        // A short branch in hot code may have been emitted before its label was bound in the cold
        // stream, so each field is checked for its own size.
        if (f.size == 1 ? !FitsI8(rel) : !FitsI32(rel)) {
            Fail(f.size == 1 ? EmitError::ShortOutOfReach : EmitError::Rel32Reach);
            return false;
        }
        u8 b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(static_cast<u64>(rel) >> (8 * i));
        buffer_.Store(FinalPosition(f.field), b, f.size);
    }
    return true;
}

// ---- shuffles with an immediate, PSHUFB, PALIGNR, the string compares

void Emitter::EncodeSseImm(u8 prefix, const u8* opcode, int opcodeBytes, u8 regField, const Rm& rm, u8 width,
                           u8 imm) {
    if (Failed()) return;
    if (regField > 15 || (rm.kind == Rm::Kind::Register && rm.r.code > 15)) {
        Fail(EmitError::BadOperand);
        return;
    }
    if (host_ == nullptr || host_->Busy() || rm.kind != Rm::Kind::CellKind) {
        EncodeRaw(width, false, opcode, opcodeBytes, regField, false, Reg{}, rm, 1, imm, prefix);
        return;
    }
    // As in EncodeSse, the cell must stay memory: an XMM operand cannot be replaced by a general
    // register.
    const Rm mapped = host_->MapRm(*this, rm, 16, RmUse::MemoryOnly, false);
    EncodeRaw(width, false, opcode, opcodeBytes, regField, false, Reg{}, mapped, 1, imm, prefix);
    host_->AfterRm(*this);
}

namespace {
// One opcode for three shuffles. The mandatory prefix picks the kind: 66h for dwords, F2h for the
// low words, F3h for the high words.
constexpr u8 kShuffleImm[2] = {0x0F, 0x70};
}  // namespace

// Each two bits of imm choose the source dword for one place, lowest first: E4h keeps the order
// and 1Bh reverses it.
void Emitter::Pshufd(Xmm dst, Rm src, u8 imm) { EncodeSseImm(0x66, kShuffleImm, 2, dst.code, src, 4, imm); }

// Shuffles the low four words and copies the upper qword unchanged; Pshufhw does it the other way
// round.
void Emitter::Pshuflw(Xmm dst, Rm src, u8 imm) { EncodeSseImm(0xF2, kShuffleImm, 2, dst.code, src, 4, imm); }

void Emitter::Pshufhw(Xmm dst, Rm src, u8 imm) { EncodeSseImm(0xF3, kShuffleImm, 2, dst.code, src, 4, imm); }

// src holds the control bytes: the low four bits choose a byte of dst, and a set top bit gives 0.
// The host must have SSSE3.
void Emitter::Pshufb(Xmm dst, Rm src) {
    const u8 code[3] = {0x0F, 0x38, 0x00};
    EncodeSse(0x66, code, 3, dst.code, src, 4);
}

// Joins dst above src and shifts right by imm bytes: with imm = 4 the result is the upper 12 bytes
// of src followed by the low 4 of dst.
void Emitter::Palignr(Xmm dst, Rm src, u8 imm) {
    const u8 code[3] = {0x0F, 0x3A, 0x0F};
    EncodeSseImm(0x66, code, 3, dst.code, src, 4, imm);
}

// Reads eight bytes and clears the upper half of dst.
void Emitter::MovqLoad(Xmm dst, Rm src) {
    const u8 code[2] = {0x0F, 0x7E};
    EncodeSse(0xF3, code, 2, dst.code, src, 4);
}

// Writes eight bytes to memory. The register sits in the reg field although it is the source.
void Emitter::MovqStore(Rm dst, Xmm src) {
    const u8 code[2] = {0x0F, 0xD6};
    EncodeSse(0x66, code, 2, src.code, dst, 4);
}

// The low qword of src becomes the upper half of dst, whose own low half stays. A memory operand
// is still subject to the 16-byte alignment rule.
void Emitter::Punpcklqdq(Xmm dst, Rm src) {
    const u8 code[2] = {0x0F, 0x6C};
    EncodeSse(0x66, code, 2, dst.code, src, 4);
}

// With wide set, REX.W makes the explicit-length forms (60h and 61h) take their lengths from RAX
// and RDX instead of EAX and EDX.
void Emitter::PcmpStr(u8 opcode, Xmm a, Rm b, u8 imm, bool wide) {
    if (opcode < 0x60 || opcode > 0x63) {
        Fail(EmitError::BadOperand);
        return;
    }
    HostFlags(0, kJitFlagsAll);
    // The odd opcodes return an index in ECX. The even ones return a mask in XMM0, which the
    // caller must expect to lose.
    if (opcode & 1) Written(reg::rcx);
    const u8 code[3] = {0x0F, 0x3A, opcode};
    EncodeSseImm(0x66, code, 3, a.code, b, wide ? 8 : 4, imm);
}

}  // namespace jit
