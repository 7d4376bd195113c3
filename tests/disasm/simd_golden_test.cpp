// The 0F 10-FE map row by row: texts, lengths and what the map adds to
// the cycle count, worked out by hand from the instruction set and the
// map's cycle pairs; the model's feature words decide what exists, as in
// the processor. A row's cycles are the entry's 1, the map's addition and
// the 0F map's own memory entry for the second byte.
#include <string>

#include "cpu/core/x86_cpu.h"
#include "cpu/models/catalogue.h"
#include "dasm_fixture.h"
#include "simd_classes.h"

namespace dasm_test {
namespace {

using Setup = void (*)(DasmFixture&);
using emu::CX86CpuDebug;

// Model codes that choose which instructions exist. A row with model 0 runs on kKabyLake. In the
// table kZen takes F2 0F 2B as MOVNTSD where kKabyLake refuses it, kKatmai takes 0F 58 but not 66
// 0F 58, and kKlamath takes the MMX form 0F FC but not 0F 58.
constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111, kKatmai = 0x6310, kKlamath = 0x6210;

// One expected decode. The braces in the table fill the members in order, so a new member belongs
// at the end with a default; otherwise the existing rows shift their values into the wrong places.
struct Row {
    const char* name;
    Mode mode;
    u32 model;  // 0: Kaby Lake
    // Prefixes included. In the rows that succeed these are exactly the instruction's bytes, which
    // the truncation test needs: with a spare byte at the end, the longest cut would still be a
    // whole instruction and would not fail.
    Bytes code;
    // The byte count on success, -1 for a refusal. The sign also picks the status the row expects.
    i32 length;
    // Compared for refusals as well, since a refused form can leave text behind: 0F 2B C1 has
    // length -1 and still reads MOVNTPS XMM1,XMM0.
    const char* insn;  // null: not checked
    // Refused rows leave this at -1, so their cycles go unchecked; a value of 0 would be checked.
    i32 added = -1;    // what the map adds to the cycles; -1 not checked
    Setup setup = nullptr;
    u64 at = 0;  // right before the hole
};

// Bit 23 of ECX in CPUID leaf 1 is POPCNT. Nothing here sets it again: the rows that follow count
// on the next RunRow, which enters the mode afresh, for the model's full feature words.
void NoPopcnt(DasmFixture&) { X86FeatureWords.leaf1Ecx &= ~(1u << 23); }
// The same bit number in EDX is MMX. The row that uses this is a plain SSE move, 0F 10 C1, so it
// shows that the whole map depends on MMX and not only the forms with MM registers.
void NoMmx(DasmFixture&) { X86FeatureWords.leaf1Edx &= ~(1u << 23); }
// The rows that use this have ModRM bytes 00, 08 or 10: mod 0 and rm 0, a bare [RAX] with no
// displacement or SIB byte. The operand's address is then RAX itself, and the read fails although
// every instruction byte was fetched.
void RaxAtHole(DasmFixture&) { X86Gpr[kRegRax] = kHolePage64; }

// Most register forms use ModRM C1: mod 3, reg 0, rm 1. A load shape then reads XMM0,XMM1 and a
// store shape XMM1,XMM0, which catches swapped operands. REX 45 sets R and B, so the same byte
// names XMM8,XMM9; MMX registers ignore both bits, hence PXOR MM0,MM1 under 45. Each row is run
// whole by Rows, and the succeeding ones are run again cut short by TruncatedAtEveryByte.
const Row kRows[] = {
    // Moves and unpacks: the cycle pair by the operand kind, then 1.
    {"addpd", Mode::Flat32, 0, {0x66, 0x0F, 0x58, 0xC1}, 4, "ADDPD XMM0,XMM1", 3},
    {"movups register", Mode::Flat32, 0, {0x0F, 0x10, 0xC1}, 3, "MOVUPS XMM0,XMM1", 2},
    {"movups REX.R and REX.B", Mode::Long64, 0, {0x45, 0x0F, 0x10, 0xC1}, 4, "MOVUPS XMM8,XMM9", 2},
    {"movups load", Mode::Flat32, 0, {0x0F, 0x10, 0x00}, 3, "MOVUPS XMM0,DS:[EAX]", 5},
    {"movups store", Mode::Flat32, 0, {0x0F, 0x11, 0x03}, 3, "MOVUPS DS:[EBX],XMM0", 6},
    {"movups store register", Mode::Flat32, 0, {0x0F, 0x11, 0xC1}, 3, "MOVUPS XMM1,XMM0", 2},
    {"movupd with 67h", Mode::Flat32, 0, {0x66, 0x67, 0x0F, 0x10, 0x07}, 5, "MOVUPD XMM0,DS:[BX]", 5},
    {"movss", Mode::Flat32, 0, {0xF3, 0x0F, 0x10, 0xC1}, 4, "MOVSS XMM0,XMM1", 2},
    {"movsd load", Mode::Flat32, 0, {0xF2, 0x0F, 0x10, 0x03}, 4, "MOVSD XMM0,DS:[EBX]", 3},
    {"movhlps", Mode::Flat32, 0, {0x0F, 0x12, 0xC1}, 3, "MOVHLPS XMM0,XMM1", 2},
    {"movlps load", Mode::Flat32, 0, {0x0F, 0x12, 0x03}, 3, "MOVLPS XMM0,DS:[EBX]", 3},
    {"movlhps", Mode::Flat32, 0, {0x0F, 0x16, 0xC1}, 3, "MOVLHPS XMM0,XMM1", 2},
    {"movhps load", Mode::Flat32, 0, {0x0F, 0x16, 0x03}, 3, "MOVHPS XMM0,DS:[EBX]", 3},
    {"movlpd register", Mode::Flat32, 0, {0x66, 0x0F, 0x12, 0xC1}, -1, ""},
    {"movlps store", Mode::Flat32, 0, {0x0F, 0x13, 0x03}, 3, "MOVLPS DS:[EBX],XMM0", 3},
    {"movhps store register", Mode::Flat32, 0, {0x0F, 0x17, 0xC1}, -1, ""},
    {"movddup", Mode::Flat32, 0, {0xF2, 0x0F, 0x12, 0xC1}, 4, "MOVDDUP XMM0,XMM1", 3},
    {"movshdup", Mode::Flat32, 0, {0xF3, 0x0F, 0x16, 0xC1}, 4, "MOVSHDUP XMM0,XMM1", 3},
    {"unpcklpd", Mode::Flat32, 0, {0x66, 0x0F, 0x14, 0xC1}, 4, "UNPCKLPD XMM0,XMM1", 3},
    // Prefetches, aligned and non-temporal moves.
    {"prefetchnta", Mode::Flat32, 0, {0x0F, 0x18, 0x00}, 3, "PREFETCHNTA DS:[EAX]", 1},
    {"prefetcht2", Mode::Flat32, 0, {0x0F, 0x18, 0x18}, 3, "PREFETCHT2 DS:[EAX]", 1},
    {"hint nop", Mode::Flat32, 0, {0x0F, 0x18, 0x20}, 3, "PREFETCHh DS:[EAX]", 1},
    {"prefetch under F3", Mode::Flat32, 0, {0xF3, 0x0F, 0x18, 0x08}, 4, "PREFETCHT0 DS:[EAX]", 1},
    {"prefetch register", Mode::Flat32, 0, {0x0F, 0x18, 0xC0}, -1, ""},
    {"movaps", Mode::Flat32, 0, {0x0F, 0x28, 0xC1}, 3, "MOVAPS XMM0,XMM1", 2},
    {"movaps store", Mode::Flat32, 0, {0x0F, 0x29, 0x03}, 3, "MOVAPS DS:[EBX],XMM0", 4},
    {"movntps", Mode::Flat32, 0, {0x0F, 0x2B, 0x03}, 3, "MOVNTPS DS:[EBX],XMM0", 4},
    {"movntps register", Mode::Flat32, 0, {0x0F, 0x2B, 0xC1}, -1, "MOVNTPS XMM1,XMM0"},
    {"movntsd on Zen", Mode::Flat32, kZen, {0xF2, 0x0F, 0x2B, 0x03}, 4, "MOVNTSD DS:[EBX],XMM0", 1},
    {"movntsd on an Intel model", Mode::Flat32, 0, {0xF2, 0x0F, 0x2B, 0x03}, -1, nullptr},
    // Conversions.
    {"cvtsi2sd", Mode::Flat32, 0, {0xF2, 0x0F, 0x2A, 0xC8}, 4, "CVTSI2SD XMM1,EAX", 2},
    {"cvtsi2sd REX.W", Mode::Long64, 0, {0xF2, 0x48, 0x0F, 0x2A, 0xC8}, 5, "CVTSI2SD XMM1,RAX", 2},
    {"cvtsi2sd 16-bit", Mode::Real, 0, {0xF2, 0x0F, 0x2A, 0xC8}, 4, "CVTSI2SD XMM1,EAX", 2},
    {"cvtpi2ps", Mode::Flat32, 0, {0x0F, 0x2A, 0xC1}, 3, "CVTPI2PS XMM0,MM1", 2},
    {"cvtpi2ps REX.B", Mode::Long64, 0, {0x41, 0x0F, 0x2A, 0xC1}, 4, "CVTPI2PS XMM0,MM1", 2},
    {"cvttpd2pi", Mode::Flat32, 0, {0x66, 0x0F, 0x2C, 0xC1}, 4, "CVTTPD2PI MM0,XMM1", 2},
    {"cvtps2pi", Mode::Flat32, 0, {0x0F, 0x2D, 0xC1}, 3, "CVTPS2PI MM0,XMM1", 2},
    {"cvtss2si REX.W", Mode::Long64, 0, {0xF3, 0x48, 0x0F, 0x2D, 0xC1}, 5, "CVTSS2SI RAX,XMM1", 2},
    {"cvtss2si", Mode::Long64, 0, {0xF3, 0x0F, 0x2D, 0xC1}, 4, "CVTSS2SI EAX,XMM1", 2},
    {"cvtps2pd", Mode::Flat32, 0, {0x0F, 0x5A, 0xC1}, 3, "CVTPS2PD XMM0,XMM1", 4},
    {"cvttpd2dq", Mode::Flat32, 0, {0x66, 0x0F, 0xE6, 0xC1}, 4, "CVTTPD2DQ XMM0,XMM1", 1},
    {"cvtdq2pd load", Mode::Flat32, 0, {0xF3, 0x0F, 0xE6, 0x03}, 4, "CVTDQ2PD XMM0,DS:[EBX]", 1},
    // Compares.
    {"ucomiss", Mode::Flat32, 0, {0x0F, 0x2E, 0xC1}, 3, "UCOMISS XMM0,XMM1", 2},
    {"comisd REX", Mode::Long64, 0, {0x66, 0x45, 0x0F, 0x2F, 0xC1}, 5, "COMISD XMM8,XMM9", 2},
    {"cmpps", Mode::Flat32, 0, {0x0F, 0xC2, 0xC1, 0x00}, 4, "CMPPS XMM0,XMM1,00h", 1},
    {"cmpsd 07", Mode::Flat32, 0, {0xF2, 0x0F, 0xC2, 0xC1, 0x07}, 5, "CMPSD XMM0,XMM1,07h", 1},
    {"cmppd FF", Mode::Flat32, 0, {0x66, 0x0F, 0xC2, 0xC1, 0xFF}, 5, "CMPPD XMM0,XMM1,FFh", 1},
    // Arithmetic, roots and reciprocals.
    {"sqrtpd", Mode::Flat32, 0, {0x66, 0x0F, 0x51, 0xC1}, 4, "SQRTPD XMM0,XMM1", 76},
    {"sqrtpd load", Mode::Flat32, 0, {0x66, 0x0F, 0x51, 0x03}, 4, "SQRTPD XMM0,DS:[EBX]", 86},
    {"divpd", Mode::Flat32, 0, {0x66, 0x0F, 0x5E, 0xC1}, 4, "DIVPD XMM0,XMM1", 35},
    {"mulsd load", Mode::Flat32, 0, {0xF2, 0x0F, 0x59, 0x03}, 4, "MULSD XMM0,DS:[EBX]", 3},
    {"addsd", Mode::Flat32, 0, {0xF2, 0x0F, 0x58, 0xC8}, 4, "ADDSD XMM1,XMM0", 2},
    {"rsqrtss", Mode::Flat32, 0, {0xF3, 0x0F, 0x52, 0xC1}, 4, "RSQRTSS XMM0,XMM1", 31},
    {"movmskps", Mode::Flat32, 0, {0x0F, 0x50, 0xC1}, 3, "MOVMSKPS EAX,XMM1", 2},
    {"movmskpd REX", Mode::Long64, 0, {0x66, 0x45, 0x0F, 0x50, 0xC1}, 5, "MOVMSKPD R8D,XMM9", 2},
    {"movmskps memory", Mode::Flat32, 0, {0x0F, 0x50, 0x04, 0x24}, -1, nullptr},
    // Horizontal and alternating add and subtract.
    {"haddpd", Mode::Flat32, 0, {0x66, 0x0F, 0x7C, 0xC1}, 4, "HADDPD XMM0,XMM1", 1},
    {"hsubpd load", Mode::Flat32, 0, {0x66, 0x0F, 0x7D, 0x08}, 4, "HSUBPD XMM1,DS:[EAX]", 1},
    {"addsubps", Mode::Flat32, 0, {0xF2, 0x0F, 0xD0, 0xC1}, 4, "ADDSUBPS XMM0,XMM1", 1},
    // Unpacks, packs, greater-than compares.
    {"punpcklbw", Mode::Flat32, 0, {0x0F, 0x60, 0xCA}, 3, "PUNPCKLBW MM1,MM2", 2},
    {"punpckhqdq", Mode::Flat32, 0, {0x66, 0x0F, 0x6D, 0xC1}, 4, "PUNPCKHQDQ XMM0,XMM1", 2},
    {"packsswb REX.B", Mode::Long64, 0, {0x66, 0x41, 0x0F, 0x63, 0xC1}, 5, "PACKSSWB XMM0,XMM9", 2},
    {"packsswb MMX REX.B", Mode::Long64, 0, {0x41, 0x0F, 0x63, 0xC1}, 4, "PACKSSWB MM0,MM1", 2},
    {"pcmpgtb load", Mode::Flat32, 0, {0x0F, 0x64, 0x03}, 3, "PCMPGTB MM0,DS:[EBX]", 3},
    // Data transfers.
    {"movd", Mode::Flat32, 0, {0x0F, 0x6E, 0xC8}, 3, "MOVD MM1,EAX", 1},
    {"movq REX.W", Mode::Long64, 0, {0x48, 0x0F, 0x6E, 0xC8}, 4, "MOVQ MM1,RAX", 1},
    {"movd from xmm", Mode::Flat32, 0, {0x66, 0x0F, 0x7E, 0xC8}, 4, "MOVD EAX,XMM1", 1},
    {"movq F3", Mode::Long64, 0, {0xF3, 0x48, 0x0F, 0x7E, 0xC1}, 5, "MOVQ XMM0,XMM1", 1},
    {"movq store", Mode::Flat32, 0, {0x0F, 0x7F, 0xC1}, 3, "MOVQ MM1,MM0", 1},
    {"movdqu load", Mode::Flat32, 0, {0xF3, 0x0F, 0x6F, 0x03}, 4, "MOVDQU XMM0,DS:[EBX]", 1},
    {"movq D6", Mode::Flat32, 0, {0x66, 0x0F, 0xD6, 0xC1}, 4, "MOVQ XMM1,XMM0", 1},
    {"movdq2q", Mode::Flat32, 0, {0xF2, 0x0F, 0xD6, 0xC1}, 4, "MOVDQ2Q  MM0,XMM1", 1},
    {"movq2dq", Mode::Flat32, 0, {0xF3, 0x0F, 0xD6, 0xC1}, 4, "MOVQ2DQ XMM0,MM1", 1},
    {"movdq2q memory", Mode::Flat32, 0, {0xF2, 0x0F, 0xD6, 0x05, 0, 0, 0, 0}, -1, ""},
    {"pmovmskb", Mode::Long64, 0, {0x48, 0x0F, 0xD7, 0xC1}, 4, "PMOVMSKB EAX,MM1", 1},
    {"pmovmskb memory", Mode::Flat32, 0, {0x0F, 0xD7, 0x04, 0x24}, -1, nullptr},
    // Shuffles and shift groups.
    {"pshufw", Mode::Flat32, 0, {0x0F, 0x70, 0xCA, 0x1B}, 4, "PSHUFW MM1,MM2,1Bh", 1},
    {"pshufd", Mode::Flat32, 0, {0x66, 0x0F, 0x70, 0xC1, 0x1B}, 5, "PSHUFD XMM0,XMM1,1Bh", 1},
    {"pshuflw", Mode::Flat32, 0, {0xF2, 0x0F, 0x70, 0xC1, 0x00}, 5, "PSHUFLW XMM0,XMM1,00h", 1},
    {"pslldq", Mode::Flat32, 0, {0x66, 0x0F, 0x73, 0xFB, 0x08}, 5, "PSLLDQ XMM3,8", 1},
    {"pslldq REX.B", Mode::Long64, 0, {0x66, 0x41, 0x0F, 0x73, 0xFB, 0x08}, 6, "PSLLDQ XMM11,8", 1},
    {"psrlw MMX", Mode::Flat32, 0, {0x0F, 0x71, 0xD1, 0x10}, 4, "PSRLW MM1,16", 1},
    {"psrlw MMX REX.B", Mode::Long64, 0, {0x41, 0x0F, 0x71, 0xD1, 0x10}, 5, "PSRLW MM1,16", 1},
    {"psrad count 255", Mode::Flat32, 0, {0x0F, 0x72, 0xE1, 0xFF}, 4, "PSRAD MM1,255", 1},
    {"pslldq without 66h", Mode::Flat32, 0, {0x0F, 0x73, 0xFB, 0x08}, -1, ""},
    {"psrlw memory", Mode::Flat32, 0, {0x0F, 0x71, 0x10, 0x05}, -1, nullptr},
    {"shufpd", Mode::Flat32, 0, {0x66, 0x0F, 0xC6, 0xC1, 0x01}, 5, "SHUFPD XMM0,XMM1,01h", 1},
    // Group 15 and POPCNT.
    {"wrfsbase r15", Mode::Long64, 0, {0xF3, 0x49, 0x0F, 0xAE, 0xD7}, 5, "WRFSBASE R15", 1},
    {"wrfsbase r15d", Mode::Long64, 0, {0xF3, 0x41, 0x0F, 0xAE, 0xD7}, 5, "WRFSBASE R15D", 1},
    {"rdfsbase ecx", Mode::Long64, 0, {0xF3, 0x0F, 0xAE, 0xC1}, 4, "RDFSBASE ECX", 1},
    {"wrfsbase in 32-bit code", Mode::Flat32, 0, {0xF3, 0x0F, 0xAE, 0xD7}, -1, nullptr},
    {"lfence", Mode::Flat32, 0, {0x0F, 0xAE, 0xE8}, 3, "LFENCE", 1},
    {"lfence under 66h", Mode::Flat32, 0, {0x66, 0x0F, 0xAE, 0xEF}, 4, "LFENCE", 1},
    {"mfence", Mode::Flat32, 0, {0x0F, 0xAE, 0xF0}, 3, "MFENCE", 1},
    {"sfence", Mode::Flat32, 0, {0x0F, 0xAE, 0xF8}, 3, "SFENCE", 1},
    {"fence under F3", Mode::Flat32, 0, {0xF3, 0x0F, 0xAE, 0xE8}, -1, ""},
    {"0F AE C0", Mode::Flat32, 0, {0x0F, 0xAE, 0xC0}, -1, ""},
    {"fxsave", Mode::Flat32, 0, {0x0F, 0xAE, 0x00}, 3, "FXSAVE DS:[EAX]", 1},
    {"fxsave64", Mode::Long64, 0, {0x48, 0x0F, 0xAE, 0x00}, 4, "FXSAVE64 DS:[RAX]", 1},
    {"ldmxcsr", Mode::Flat32, 0, {0x0F, 0xAE, 0x55, 0x08}, 4, "LDMXCSR SS:[EBP+8h]", 1},
    {"xsaveopt takes its displacement", Mode::Flat32, 0, {0x0F, 0xAE, 0x75, 0x08}, 4, "XSAVEOPT mem", 1},
    {"clflush", Mode::Flat32, 0, {0x0F, 0xAE, 0x38}, 3, "CLFLUSH DS:[EAX]", 1},
    {"popcnt", Mode::Flat32, 0, {0xF3, 0x0F, 0xB8, 0xC1}, 4, "POPCNT EAX,ECX", 1},
    {"popcnt 16-bit", Mode::Flat32, 0, {0x66, 0xF3, 0x0F, 0xB8, 0xC1}, 5, "POPCNT AX,CX", 1},
    {"popcnt REX.W", Mode::Long64, 0, {0xF3, 0x48, 0x0F, 0xB8, 0xC1}, 5, "POPCNT RAX,RCX", 1},
    {"popcnt without the feature", Mode::Flat32, 0, {0xF3, 0x0F, 0xB8, 0xC1}, -1, "POPCNT", -1, NoPopcnt},
    // Word insert and extract, other stores, unaligned load.
    {"pextrw", Mode::Flat32, 0, {0x0F, 0xC5, 0xC1, 0x07}, 4, "PEXTRW EAX,MM1,07h", 1},
    {"pextrw REX.B", Mode::Long64, 0, {0x66, 0x41, 0x0F, 0xC5, 0xC1, 0x07}, 6, "PEXTRW EAX,XMM9,07h", 1},
    {"pextrw memory", Mode::Flat32, 0, {0x0F, 0xC5, 0x04, 0x24, 0x07}, -1, nullptr},
    {"pinsrw", Mode::Flat32, 0, {0x66, 0x0F, 0xC4, 0xC1, 0x05}, 5, "PINSRW XMM0,ECX,5", 1},
    {"pinsrw 255", Mode::Flat32, 0, {0x66, 0x0F, 0xC4, 0xC1, 0xFF}, 5, "PINSRW XMM0,ECX,255", 1},
    {"pinsrw load", Mode::Flat32, 0, {0x0F, 0xC4, 0x00, 0x03}, 4, "PINSRW MM0,DS:[EAX],3", 1},
    {"movnti", Mode::Flat32, 0, {0x0F, 0xC3, 0x08}, 3, "MOVNTI DS:[EAX],ECX", 1},
    {"movnti register", Mode::Flat32, 0, {0x0F, 0xC3, 0xC8}, -1, ""},
    {"movntq", Mode::Flat32, 0, {0x0F, 0xE7, 0x00}, 3, "MOVNTQ DS:[EAX],MM0", 1},
    {"movntdq register", Mode::Flat32, 0, {0x66, 0x0F, 0xE7, 0xC8}, -1, "MOVNTDQ XMM0,XMM1"},
    {"lddqu", Mode::Flat32, 0, {0xF2, 0x0F, 0xF0, 0x08}, 4, "LDDQU XMM1,DS:[EAX]", 1},
    {"lddqu register", Mode::Flat32, 0, {0xF2, 0x0F, 0xF0, 0xC8}, -1, ""},
    {"maskmovq", Mode::Flat32, 0, {0x0F, 0xF7, 0xC1}, 3, "MASKMOVQ MM0,MM1", 1},
    {"maskmovdqu", Mode::Flat32, 0, {0x66, 0x0F, 0xF7, 0xC1}, 4, "MASKMOVDQU XMM0,XMM1", 1},
    {"maskmovq memory", Mode::Flat32, 0, {0x0F, 0xF7, 0x01}, -1, ""},
    // Packed-integer arithmetic, logic, shifts by register, multiplies.
    {"paddb", Mode::Flat32, 0, {0x0F, 0xFC, 0xCA}, 3, "PADDB MM1,MM2", 1},
    {"paddb XMM", Mode::Flat32, 0, {0x66, 0x0F, 0xFC, 0xCA}, 4, "PADDB XMM1,XMM2", 1},
    {"pxor REX", Mode::Long64, 0, {0x66, 0x45, 0x0F, 0xEF, 0xC1}, 5, "PXOR XMM8,XMM9", 1},
    {"pxor MMX REX", Mode::Long64, 0, {0x45, 0x0F, 0xEF, 0xC1}, 4, "PXOR MM0,MM1", 1},
    {"paddq REX.W", Mode::Long64, 0, {0x66, 0x48, 0x0F, 0xD4, 0xC1}, 5, "PADDQ XMM0,XMM1", 1},
    {"pcmpeqb with 67h", Mode::Flat32, 0, {0x67, 0x0F, 0x74, 0xC1}, 4, "PCMPEQB MM0,MM1", 1},
    {"psrlw by register", Mode::Flat32, 0, {0x0F, 0xD1, 0xC1}, 3, "PSRLW MM0,MM1", 1},
    {"pmuludq REX", Mode::Long64, 0, {0x66, 0x45, 0x0F, 0xF4, 0xC1}, 5, "PMULUDQ XMM8,XMM9", 1},
    {"pmullw REX.W", Mode::Long64, 0, {0x48, 0x0F, 0xD5, 0xC1}, 4, "PMULLW MM0,MM1", 1},
    {"pmaddwd 16-bit address", Mode::Real, 0, {0x0F, 0xF5, 0x00}, 3, "PMADDWD MM0,DS:[BX+SI]", -1},
    {"pavgb", Mode::Flat32, 0, {0x0F, 0xE0, 0x45, 0x08}, 4, "PAVGB MM0,SS:[EBP+8h]", 1},
    {"emms", Mode::Flat32, 0, {0x0F, 0x77}, 2, "EMMS", 1},
    // The fifteen-byte limit: the sixteenth byte is never fetched.
    {"addpd in fifteen bytes", Mode::Flat32, 0, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                  0x66, 0x0F, 0x58, 0xC1}, 15, "ADDPD XMM0,XMM1", 3},
    {"addpd in sixteen bytes", Mode::Flat32, 0, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                  0x66, 0x66, 0x0F, 0x58, 0xC1}, -1, "ADDPD xmmr,xmmr/m128"},
    {"immediate as the sixteenth byte", Mode::Flat32, 0, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                           0x66, 0x66, 0x66, 0x0F, 0x70, 0xC1, 0x1B}, -1,
     "PSHUFD XMM0,XMM1,im8"},
    // What the model lacks does not exist.
    {"without MMX", Mode::Flat32, 0, {0x0F, 0x10, 0xC1}, -1, "", -1, NoMmx},
    {"SSE2 on an SSE model", Mode::Flat32, kKatmai, {0x66, 0x0F, 0x58, 0xC1}, -1, nullptr},
    {"SSE on the SSE model", Mode::Flat32, kKatmai, {0x0F, 0x58, 0xC1}, 3, "ADDPS XMM0,XMM1", 3},
    {"SSE on an MMX model", Mode::Flat32, kKlamath, {0x0F, 0x58, 0xC1}, -1, nullptr},
    {"MMX on the MMX model", Mode::Flat32, kKlamath, {0x0F, 0xFC, 0xCA}, 3, "PADDB MM1,MM2", 1},
    {"pshufw on an MMX model", Mode::Flat32, kKlamath, {0x0F, 0x70, 0xCA, 0x1B}, -1, nullptr},
};

// The fixture for the tables and for direct calls of the map. RunRow gives Rows and
// TruncatedAtEveryByte the same entry state, so a cut differs from its row in the bytes alone.
class DasmSimdGolden : public DasmFixture {
protected:
    // CpuModelCode is set outside the fixture's own state and outlives the test. Without this, a
    // test that follows would start on the model of the last row, which is kKlamath in the table.
    void TearDown() override { CpuModelCode = kX86DefaultModelCode; }
    // The bytes come apart from the row so that a caller can pass a shortened copy and keep the
    // row's mode, model and setup.
    Outcome RunRow(const Row& r, const Bytes& code) {
        // Set before Enter, so that the mode is entered with the row's model already chosen. It is
        // assigned for every row, model 0 included, or a row would inherit the model of the one
        // before it.
        CpuModelCode = r.model ? r.model : kKabyLake;
        Enter(r.mode);
        // After Enter, because a setup edits the state that Enter leaves: a feature bit cleared or
        // a register loaded earlier could be overwritten on entry.
        if (r.setup) r.setup(*this);
        // With no address given, the bytes end right before the missing page. A decoder that
        // fetches one byte more than the instruction has runs into the hole, so reading too far
        // shows as a failed row and not as a lucky length.
        Place(code);
        return Disassemble();
    }
};

// The second opcode byte of a row.
u8 SecondByte(const Bytes& code) {
    // The first 0F is the escape, as none of the prefixes in the table has that value. For 66 67
    // 0F 10 07 the loop stops at index 2 and returns 10. The bound is written i + 1 < size so that
    // an empty vector does not wrap around and an 0F in last place is not followed past the end.
    for (size_t i = 0; i + 1 < code.size(); ++i) {
        if (code[i] == 0x0F) return code[i + 1];
    }
    // Reached only when no 0F has a byte after it. Zero would then pick the cycle entry of 0F 00,
    // so a row with a cycle count needs the escape in its code.
    return 0;
}

// Runs each row whole and compares length, status, text and, where given, cycles. The trace names
// the row and its mode, since many rows share the same opcode bytes.
TEST_F(DasmSimdGolden, Rows) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        const Outcome o = RunRow(r, r.code);
        // Status 1 goes with a decoded length and 3 with a refusal, so the row need not state it.
        ExpectRow(o, r.code, r.length, r.length > 0 ? 1 : 3, r.insn, nullptr);
        // The test for a negative value must come before the cast below: -1 as an unsigned number
        // would cancel the entry's 1 and quietly demand a wrong total.
        if (r.added >= 0) {
            // The table holds two entries for each second byte, starting at 0x400, and the odd one
            // is used even for register forms. For ADDPD, 66 0F 58 C1, the index is 0x401 + 2 *
            // 0x58 = 0x4B1, and the expected total is 1 + 3 plus that entry.
            EXPECT_EQ(o.cycles, 1u + static_cast<u32>(r.added) + X86CycleTable[0x401 + 2u * SecondByte(r.code)]);
        }
        // The row is recognised by its setup function, which works because Setup is a plain
        // function pointer and can be compared. Another row given NoMmx would get these two checks
        // as well, and they hold only for second byte 10.
        if (r.setup == NoMmx) {
            // The 0F map refuses before the map runs: no byte after 10,
            // no trace of the map's (the entry's own mark for a failure).
            EXPECT_EQ(o.dump, "0F10");
            EXPECT_EQ(o.trace, "*(todo)");
        }
    }
}

// A succeeding row cut after each byte fails with "??" ending the dump.
TEST_F(DasmSimdGolden, TruncatedAtEveryByte) {
    // The lambda hands the shortened bytes to RunRow, which again ends them at the missing page,
    // so the cut-off byte really cannot be fetched. CMPPS, 0F C2 C1 00, for example, loses its
    // immediate when cut after three bytes.
    ExpectEveryCutFails(kRows, [&](const Row& r, const Bytes& cut) { return RunRow(r, cut); });
}

// The texts left when a later byte cannot be fetched or an operand cannot
// be read: the template without the ModRM byte; the rm register where a
// SIB byte or a mod 1/2 displacement is missing (the operand was never
// classified as memory); the class text where a mod 0 displacement is
// missing; ",im8" for a missing immediate (PINSRW: its template); the
// whole text where the operand's bytes cannot be read.
TEST_F(DasmSimdGolden, FailureTexts) {
    // The text cannot be worked out from the ModRM byte alone. 0F 64 45 has mod 1, reg 0, rm 5 and
    // no displacement byte, and leaves PCMPGTB MM0,MM5; the same bytes under 66h leave PCMPGTB
    // XMM0,xmmr/m128. A row for a new opcode therefore needs both its MMX and its XMM form looked
    // at.
    const struct {
        Mode mode;
        Bytes code;
        // Unlike the text of a Row this one is compared in every case and also labels the trace,
        // so it must not be null.
        const char* insn;
        // The qualification is needed: inside a TEST_F body the plain name Setup finds a member
        // function of that name in GoogleTest's Test class, declared there to catch a misspelt
        // SetUp, before it finds the alias.
        dasm_test::Setup setup = nullptr;
    } rows[] = {
        {Mode::Flat32, {0x0F, 0x10}, "MOVUPS xmm,xmm/m128"},
        {Mode::Flat32, {0x0F, 0x12}, "MOVHLPS/MOVLPS xmm,xmm/m64"},
        {Mode::Flat32, {0xF2, 0x0F, 0x12}, "MOVDDUP xmmr,xmmr/m64"},
        {Mode::Flat32, {0x0F, 0x55}, "ANDNPS xmmr,xmmr/m128"},
        {Mode::Flat32, {0xF2, 0x0F, 0x51}, "SQRTSD xmm,xmm/m64"},
        {Mode::Long64, {0xF2, 0x48, 0x0F, 0x2D}, "CVTSD2SI r64,xmm/m64"},
        {Mode::Flat32, {0x66, 0x0F, 0x2C}, "CVTTPD2PI mmr,xmmr/m128"},
        {Mode::Flat32, {0xF3, 0x0F, 0x2B}, "MOVNTSS m32,xmm"},
        {Mode::Flat32, {0x0F, 0x62}, "PUNPCKLDQ mmxr,mmxr/m32"},
        {Mode::Long64, {0x48, 0x0F, 0x6E}, "MOVQ mmxr,r/m64"},
        {Mode::Long64, {0x0F, 0x6E}, "MOVD mmxr,r/m32"},
        {Mode::Flat32, {0xF2, 0x0F, 0x70}, "PSHUFLW xmm,xmm/m128,im8"},
        {Mode::Flat32, {0x66, 0x0F, 0x72}, "???"},
        {Mode::Flat32, {0x0F, 0xAE}, "???"},
        {Mode::Flat32, {0xF3, 0x0F, 0xB8}, "POPCNT"},
        {Mode::Flat32, {0x0F, 0x74}, "PCMPEQB mmxr,mmxr/m64"},
        {Mode::Flat32, {0x66, 0x0F, 0xFB}, "PSUBQ xmm,xmm/m128"},
        {Mode::Flat32, {0x0F, 0xE1}, "PSRAW mmxr,mmxr/m64"},
        {Mode::Flat32, {0x66, 0x0F, 0xE1}, "PSRAW xmmr,xmmr/m128"},
        {Mode::Flat32, {0x66, 0x0F, 0xD0}, "ADDSUBPD xmm,xmm/m128"},
        {Mode::Flat32, {0x0F, 0x18}, "PREFETCHh mem8"},
        {Mode::Flat32, {0x0F, 0xC5}, "PEXTRW reg,mmxr,im8"},
        {Mode::Flat32, {0xF2, 0x0F, 0xD6}, "MOVDQ2Q mmxr,xmmr"},
        // A missing SIB byte or mod 1 displacement: the rm register.
        {Mode::Flat32, {0xF2, 0x0F, 0x10, 0x44}, "MOVSD XMM0,XMM4"},
        {Mode::Flat32, {0xF2, 0x0F, 0x10, 0x45}, "MOVSD XMM0,XMM5"},
        {Mode::Flat32, {0xF2, 0x0F, 0x58, 0x44}, "ADDSD XMM0,XMM4"},
        {Mode::Flat32, {0x0F, 0x12, 0x45}, "MOVHLPS XMM0,XMM5"},
        {Mode::Flat32, {0x0F, 0x64, 0x45}, "PCMPGTB MM0,MM5"},
        {Mode::Flat32, {0x0F, 0xFC, 0x4A}, "PADDB MM1,MM2"},
        // A missing mod 0 displacement: the class text.
        {Mode::Flat32, {0x0F, 0x10, 0x05}, "MOVUPS XMM0,xmmr/m128"},
        {Mode::Flat32, {0x0F, 0x12, 0x05}, "MOVLPS XMM0,m64"},
        {Mode::Flat32, {0x66, 0x0F, 0x5A, 0x05}, "CVTPD2PS XMM0,xmmr/m128"},
        {Mode::Flat32, {0x0F, 0x64, 0x05}, "PCMPGTB MM0,mmxr/m64"},
        {Mode::Flat32, {0x66, 0x0F, 0x64, 0x45}, "PCMPGTB XMM0,xmmr/m128"},
        {Mode::Flat32, {0x66, 0x0F, 0xFC, 0x4A}, "PADDB XMM1,xmmr/m128"},
        {Mode::Flat32, {0x0F, 0xFC, 0x0D}, "PADDB MM1,mmxr/m64"},
        // A missing immediate.
        {Mode::Flat32, {0x0F, 0xC2, 0xC1}, "CMPPS XMM0,XMM1,im8"},
        {Mode::Flat32, {0x66, 0x0F, 0x70, 0xC1}, "PSHUFD XMM0,XMM1,im8"},
        {Mode::Flat32, {0x0F, 0x71, 0xD1}, "PSRLW MM1,im8"},
        {Mode::Long64, {0x66, 0x41, 0x0F, 0xC5, 0xC1}, "PEXTRW EAX,XMM9,im8"},
        {Mode::Flat32, {0x0F, 0xC4, 0xC1}, "PINSRW mmxr,r32/m16,im8"},
        {Mode::Flat32, {0x66, 0x0F, 0xC4, 0xC1}, "PINSRW xmm,r32/m16,im8"},
        // An operand whose bytes cannot be read (RAX on the missing page).
        {Mode::Long64, {0x0F, 0x58, 0x00}, "ADDPS XMM0,DS:[RAX]", RaxAtHole},
        {Mode::Long64, {0x0F, 0xF6, 0x08}, "PSADBW MM1,DS:[RAX]", RaxAtHole},
        {Mode::Long64, {0x0F, 0xC2, 0x00, 0x05}, "CMPPS XMM0,DS:[RAX],05h", RaxAtHole},
        {Mode::Long64, {0x0F, 0x18, 0x00}, "PREFETCHNTA DS:[RAX]", RaxAtHole},
        {Mode::Long64, {0x0F, 0xAE, 0x10}, "LDMXCSR DS:[RAX]", RaxAtHole},
    };
    // These rows are not of type Row, so the steps of RunRow are repeated here, and their order
    // matters for the same reasons: model, mode, setup, bytes.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insn);
        CpuModelCode = kKabyLake;
        Enter(r.mode);
        if (r.setup) r.setup(*this);
        Place(r.code);
        const Outcome o = Disassemble();
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.status, 3);
        // Length and status are the same for all these failures; only the text tells how far
        // decoding got. The checks are EXPECT and not ASSERT, so one wrong text does not hide the
        // rows after it.
        EXPECT_EQ(o.texts[2], r.insn);
    }
}

// One call of the map with the prefix flags given and a ModRM byte at
// RIP: a refusal writes nothing, fetches nothing and adds no cycle.
::testing::AssertionResult RefusedUntouched(CX86CpuDebug& cpu, u16 op, u32 prefixFlags) {
    // The map is called directly, without the prefix loop that would normally fill this in, so the
    // flags are set by hand. They and the other decode state are set on every call, because all
    // calls share one CPU object.
    cpu.decode.prefixFlags = prefixFlags;
    cpu.decode.memOperandFlag = 0;
    // Stands for the state in which the map is reached, with the escape byte already in the dump.
    // A fetch inside the map would add to it, so the text must still be exactly this afterwards.
    cpu.fetchedBytesText.Assign("0F");
    // Text that the map would not write itself. Starting from empty strings, a refusal that clears
    // them would go unnoticed.
    common::CNarrowString insn("stale"), trace("stale");
    const u64 rip = X86Rip;
    // Values that show a write: 7 differs from a cleared counter, and 1 is the status of success,
    // so a refusal that stores 3 itself is caught.
    u32 cycles = 7, status = 1;
    const bool ok = cpu.DasmSimdOpcode(op, cycles, insn, trace, status);
    // Checked first, because an accepted opcode also moves RIP and writes text, and the message
    // should name the cause and not one of its effects.
    if (ok) return ::testing::AssertionFailure() << "accepted";
    // RIP is saved anew on each call and not put back, so a call that moves it fails here, while
    // the next one is measured from the new position.
    if (X86Rip != rip) return ::testing::AssertionFailure() << "RIP moved";
    if (std::string(cpu.fetchedBytesText.c_str()) != "0F") return ::testing::AssertionFailure() << "fetched a byte";
    if (std::string(insn.c_str()) != "stale" || std::string(trace.c_str()) != "stale")
        return ::testing::AssertionFailure() << "wrote \"" << insn.c_str() << "\"";
    if (cycles != 7 || status != 1) return ::testing::AssertionFailure() << "cycles " << cycles;
    return ::testing::AssertionSuccess();
}

// Calls the map with every prefix class it should not accept for a covered opcode, then with the
// second bytes it does not cover. The caller can go on to other decoders after a refusal only if
// the refusal leaves no trace, which is what each call checks.
TEST_F(DasmSimdGolden, RefusalsConsumeNothing) {
    CpuModelCode = kKabyLake;
    Enter(Mode::Flat32);
    // A complete register form, C1 with mod 3, followed by bytes that can serve as an immediate.
    // With operand bytes present, a refusal must come from the opcode and its prefixes and cannot
    // be a failed fetch.
    Place({0xC1, 0x00, 0x00, 0x00});
    CX86CpuDebug& cpu = *machine->cpu;
    // Translates a class number into the decoder's prefix flag: none, 66h, F2h, F3h. The two
    // numberings differ, as 66h is bit 0x2 in a class mask but flag 0x01 here, so the mask cannot
    // be passed on directly.
    static constexpr u32 kPrefixOf[4] = {0, 0x01, 0x04, 0x08};
    u32 refused = 0;
    // kOwnWays stays out of this loop. Its masks list what the sweeps try and not what the map
    // accepts: 18 is listed without a prefix only, yet the golden row F3 0F 18 08 decodes as
    // PREFETCHT0.
    for (const Classes& c : kClasses) {
        for (u32 op = c.first; op <= c.last; ++op) {
            for (u32 k = 0; k < 4; ++k) {
                // Leaves the classes that do not exist. 6C has mask 0x2, so only 66h is skipped
                // and no prefix, F2h and F3h must each be refused; 58 has mask 0xF and adds
                // nothing here.
                if (c.accepted & (1u << k)) continue;
                EXPECT_TRUE(RefusedUntouched(cpu, static_cast<u8>(op), kPrefixOf[k])) << std::hex << op << " " << k;
                ++refused;
            }
            // All four ways to combine the three prefix flags: 66h with F2h, 66h with F3h, F2h
            // with F3h, and all three. They must be refused even for 58, which takes each prefix
            // alone. POPCNT does accept 66h with F3h, as a golden row shows, and is not in this
            // list.
            for (const u32 combined : {0x05u, 0x09u, 0x0Cu, 0x0Du}) {
                EXPECT_TRUE(RefusedUntouched(cpu, static_cast<u8>(op), combined)) << std::hex << op << " " << combined;
                ++refused;
            }
        }
    }
    // The second bytes the map does not cover, and those outside it.
    const std::pair<u32, u32> uncovered[] = {{0x00, 0x0F}, {0x19, 0x27}, {0x30, 0x37}, {0x39, 0x39}, {0x3B, 0x4F},
                                             {0x78, 0x7B}, {0x80, 0xAD}, {0xAF, 0xB7}, {0xB9, 0xC1}, {0xC7, 0xCF},
                                             {0xFF, 0xFF}};
    // These ranges, kClasses and kOwnWays do not overlap, and together they account for every
    // second byte except 38 and 3A, which are in none of them. An opcode newly added to the map
    // must leave its range here, or this loop will demand its refusal.
    for (const auto& [first, last] : uncovered) {
        // The counter is wider than a byte on purpose: in the range that ends at FF, a u8 would
        // wrap to 0 and the loop would not end.
        for (u32 op = first; op <= last; ++op) {
            // Each prefix class alone. For these bytes the form without a prefix must be refused
            // too.
            for (const u32 flags : {0x00u, 0x01u, 0x04u, 0x08u}) {
                EXPECT_TRUE(RefusedUntouched(cpu, static_cast<u8>(op), flags)) << std::hex << op;
                // The high byte of the opcode word plays no part.
                EXPECT_TRUE(RefusedUntouched(cpu, static_cast<u16>(0x200 | op), flags)) << std::hex << op;
            }
        }
    }
    // Guards against a class table that has shrunk or a loop that no longer runs. The 111 opcodes
    // of kClasses give 444 calls with combined prefixes and 185 with a single class they lack, 629
    // in all; the uncovered bytes are not counted.
    EXPECT_GT(refused, 400u);
}

}  // namespace
}  // namespace dasm_test
