// The SSE4 operations of the row table that need more than the shared
// packed-integer computations, and the forms with general-register or
// memory-only operands.
#include <cstring>

#include "cpu/interp/simd/host_sse41.h"
#include "cpu/interp/simd/pcmpstr.h"
#include "cpu/interp/simd/sse4_rows.h"
#include "cpu/interp/simd/sse_operands.h"
#include "cpu/core/exceptions.h"

namespace x86sse4 {

namespace {

bool Refuse() { return X86RaiseInvalidOpcode() && false; }

// The dword, qword or narrower element of width bytes at lane index of x.
u64 Element(const u8* x, u32 width, u32 index) {
    u64 v = 0;
    std::memcpy(&v, x + width * index, width);
    return v;
}

u8 PcmpLengths() { return x86sse::Wide() ? kPcmpExplicitLengths64 : kPcmpExplicitLengths; }

// The width of 0F 3A 16 and 22: 8 bytes with REX.W in 64-bit code.
u32 ElementWidth(const X86ThreeByteRow& row) {
    const u8 opcode = static_cast<u8>(row.value);
    return (opcode == 0x16 || opcode == 0x22) && x86sse::Wide() ? 8 : row.bytes;
}

}  // namespace

void BlendBytesByXmm0(u8* d, const u8* s, u8) { x86simd::BlendVariable<u8>(d, s, x86sse::Xmm(0)); }
void BlendSinglesByXmm0(u8* d, const u8* s, u8) { x86simd::BlendVariable<u32>(d, s, x86sse::Xmm(0)); }
void BlendDoublesByXmm0(u8* d, const u8* s, u8) { x86simd::BlendVariable<u64>(d, s, x86sse::Xmm(0)); }
void Test(u8* d, const u8* s, u8) { X86Rflags = x86simd::TestFlags(d, s, X86Rflags); }
void RoundPs(u8* d, const u8* s, u8 imm) { x86sse41::Round(X86RoundForm::kPs, d, s, imm); }
void RoundPd(u8* d, const u8* s, u8 imm) { x86sse41::Round(X86RoundForm::kPd, d, s, imm); }
void RoundSs(u8* d, const u8* s, u8 imm) { x86sse41::Round(X86RoundForm::kSs, d, s, imm); }
void RoundSd(u8* d, const u8* s, u8 imm) { x86sse41::Round(X86RoundForm::kSd, d, s, imm); }
void Dpps(u8* d, const u8* s, u8 imm) { x86sse41::DotProductSingle(d, s, imm); }
void Dppd(u8* d, const u8* s, u8 imm) { x86sse41::DotProductDouble(d, s, imm); }
void Pcmpestrm(u8* d, const u8* s, u8 imm) { X86PcmpStrCompare(d, s, &imm, PcmpLengths(), 0); }
void Pcmpestri(u8* d, const u8* s, u8 imm) { X86PcmpStrCompare(d, s, &imm, PcmpLengths(), 1); }
void Pcmpistrm(u8* d, const u8* s, u8 imm) { X86PcmpStrCompare(d, s, &imm, kPcmpImplicitLengths, 0); }
void Pcmpistri(u8* d, const u8* s, u8 imm) { X86PcmpStrCompare(d, s, &imm, kPcmpImplicitLengths, 1); }

// 66 0F 38 2A: memory only, no alignment requirement.
bool MovntdqaForm(const X86ThreeByteRow&, u32* cycles) {
    u8 modrm;
    if (!X86FetchCodeByte(modrm)) return false;
    if (x86sse::IsRegister(modrm)) return Refuse();
    u8 value[16];
    if (!x86sse::DecodeAddress(modrm, cycles, 0) || !x86sse::ReadMemory(16, value)) return false;
    std::memcpy(x86sse::XmmReg(modrm), value, 16);
    return true;
}

// PEXTRB, PEXTRW, PEXTRD/PEXTRQ, EXTRACTPS: the element of XMM(reg) that
// imm selects to a general register (zero-extended to 64 bits) or memory.
bool ExtractForm(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm, imm;
    if (!X86FetchCodeByte(modrm)) return false;
    const bool memory = !x86sse::IsRegister(modrm);
    if (memory && !x86sse::DecodeAddress(modrm, cycles, 1)) return false;
    if (!x86sse::FetchImmediate(&imm)) return false;
    const u32 width = ElementWidth(row);
    const u32 lanes = 16 / width;
    const u64 value = Element(x86sse::XmmReg(modrm), width, imm & (lanes - 1));
    if (memory) return x86sse::WriteMemory(width, reinterpret_cast<const u8*>(&value));
    std::memcpy(x86sse::GprRm(modrm), &value, 8);
    return true;
}

// PINSRB, INSERTPS, PINSRD/PINSRQ: imm is fetched before a memory source
// is read.
bool InsertForm(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm, imm;
    if (!X86FetchCodeByte(modrm)) return false;
    const bool memory = !x86sse::IsRegister(modrm);
    if (memory && !x86sse::DecodeAddress(modrm, cycles, 1)) return false;
    if (!x86sse::FetchImmediate(&imm)) return false;
    const u8 opcode = static_cast<u8>(row.value);
    const u32 width = ElementWidth(row);
    u64 value = 0;
    if (memory) {
        if (!x86sse::ReadMemory(width, reinterpret_cast<u8*>(&value))) return false;
    } else if (opcode == 0x21) {
        value = Element(x86sse::XmmRm(modrm), 4, (imm >> 6) & 3);
    } else {
        std::memcpy(&value, x86sse::GprRm(modrm), width);
    }
    u8* x = x86sse::XmmReg(modrm);
    switch (opcode) {
    case 0x20: x[imm & 15] = static_cast<u8>(value); break;
    case 0x21:
        std::memcpy(x + 4 * ((imm >> 4) & 3), &value, 4);
        for (u32 i = 0; i < 4; ++i) {
            if ((imm >> i) & 1) std::memset(x + 4 * i, 0, 4);
        }
        break;
    default: std::memcpy(x + width * (imm & (16 / width - 1)), &value, width); break;
    }
    return true;
}

}  // namespace x86sse4
