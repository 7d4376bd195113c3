// VEX prefixes (C4, C5) of the disassembler: the prefix fields go into the
// decode block, then the VEX.128 moves between a general register or memory
// and an XMM register of the 0F map are shown. As the processor: no VEX in
// real or virtual-8086 mode, none without AVX, only map 1, W only in
// 64-bit code.
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "disasm/disasm.h"

namespace emu {

namespace {

constexpr u32 kLeaf1EcxAvx = 1u << 28;

const char* XmmName(u32 n) {
    static constexpr const char* kNames[16] = {"XMM0", "XMM1", "XMM2",  "XMM3",  "XMM4",  "XMM5",  "XMM6",  "XMM7",
                                               "XMM8", "XMM9", "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};
    return kNames[n & 15];
}

enum class VexForm : u8 { kNone, kStoreDword, kStoreQword, kLoadXmm, kStoreXmm };

struct VexFormText {
    const char* formName;  // when the ModRM byte cannot be fetched
    const char* mnemonic;
    const char* rmClass;   // for an empty r/m text
    u32 width;             // of the r/m operand
};
constexpr VexFormText kVexForms[5] = {
    {nullptr, nullptr, nullptr, 0},
    {"VMOVD r/m32,xmmr", "VMOVD", "r/m32", 32},
    {"VMOVQ r/m64,xmmr", "VMOVQ", "r/m64", 64},
    {"VMOVQ xmmr,xmmr/m64", "VMOVQ", "xmmr/m64", 64},
    {"VMOVQ xmmr/m64,xmmr", "VMOVQ", "xmmr/m64", 64},
};

}  // namespace

bool CX86CpuDebug::DasmVexOpcode(u8 payload, u32& cycles, bool threeByte, DasmText& insn, DasmText&) {
    DasmDecodeState& d = decode;
    // 66, F2, F3, LOCK or REX before the prefix.
    if (d.prefixFlags & 0x3D) return false;
    if (X86CpuMode != 1 || !(X86FeatureWords.leaf1Ecx & kLeaf1EcxAvx)) return false;
    const bool code64 = X86LongSubMode > 0;
    auto rexForm = [&] {
        d.prefixFlags |= 0x20;
        d.rexInForce = true;
        byteRegisterNames = DasmByteNames(true);
    };
    u8 fields = payload;
    u32 map = 1;
    if (threeByte) {
        map = payload & 0x1F;
        if (map < 1 || map > 3) return false;
        if (code64) {
            rexForm();
            d.rexR = (payload & 0x80) ? 0 : 8;
            d.rexX = (payload & 0x40) ? 0 : 8;
            d.rexB = (payload & 0x20) ? 0 : 8;
        }
        if (!DasmFetchByteHex(&fields)) {
            insn.Assign("VEX???");
            return false;
        }
        // W is REX.W; outside 64-bit code the forms have no 64-bit operand.
        if ((fields & 0x80) && code64) {
            rexForm();
            d.operandSize = 1;
            d.operandSizeOverride = 1;
            d.sizeBase = kSizeCode64;
        }
    } else if (!(payload & 0x80)) {
        rexForm();
        d.rexR = 8;
    }
    static constexpr u32 kImplied[4] = {0, 0x01, 0x08, 0x04};
    d.prefixFlags |= kImplied[fields & 3];
    const bool noVvvv = ((fields >> 3) & 0x0F) == 0x0F;
    const bool l = (fields & 4) != 0;
    u8 opcode;
    if (!DasmFetchByteHex(&opcode)) {
        insn.Assign("VEX???");
        return false;
    }
    if (map != 1 || !noVvvv || l) return false;
    const u32 p = d.prefixFlags & 0x0D;
    VexForm form = VexForm::kNone;
    if (opcode == 0x7E && p == 0x01) form = d.operandSize > 0 ? VexForm::kStoreQword : VexForm::kStoreDword;
    if (opcode == 0x7E && p == 0x08) form = VexForm::kLoadXmm;
    if (opcode == 0xD6 && p == 0x01) form = VexForm::kStoreXmm;
    if (form == VexForm::kNone) return false;
    const VexFormText& text = kVexForms[static_cast<u32>(form)];
    u8 modrm;
    if (!DasmFetchByteHex(&modrm)) {
        insn.Assign(text.formName);
        return false;
    }
    d.modrm = modrm;
    common::CNarrowString rm;
    const bool xmmRm = form == VexForm::kLoadXmm || form == VexForm::kStoreXmm;
    const bool ok = DasmFormatRm(rm, modrm, cycles, form == VexForm::kLoadXmm, 0, text.width);
    if (xmmRm && !d.memOperandFlag && (modrm >> 6) == 3) rm.Assign(XmmName((modrm & 7) | d.rexB));
    const char* rmText = rm.IsEmpty() ? text.rmClass : rm.GetNarrowText();
    const char* reg = XmmName(((modrm >> 3) & 7) | d.rexR);
    if (form == VexForm::kLoadXmm) {
        insn.Format("%s %s,%s", text.mnemonic, reg, rmText);
    } else {
        insn.Format("%s %s,%s", text.mnemonic, rmText, reg);
    }
    if (!ok) return false;
    cycles += 1;
    return true;
}

}  // namespace emu
