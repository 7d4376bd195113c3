// The 0F map of the disassembler: the second byte picks a case by a
// constexpr table (every case serves all three operand sizes), the rest
// goes to the SIMD map. A success stands only where the processor has a
// row for the slot with its gate open, and the 0F entry of the cycle table
// is then charged.
#include <array>
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/map0f/map0f.h"
#include "cpu/models/identity.h"
#include "cpu/paging/paging.h"
#include "disasm/disasm.h"
#include "disasm/map_context.h"

namespace emu {

namespace {

using DasmText = CX86CpuDebug::DasmText;

// The cast gives the %llX conversions used here the exact argument type they expect, whatever
// 64-bit type u64 names on the platform.
unsigned long long Ull(u64 v) { return v; }

// ---- the case table ---------------------------------------------------------

enum class Case : u8 {
    // Has to stay the first enumerator: BuildCases value-initialises its table, so a byte that no
    // row names ends up with value 0 and goes to the SIMD map.
    kDefault,  // the SIMD map
    kGroup00,
    kGroup01,
    kTemplate,  // fixed system texts
    kPrefetch,
    kFemms,
    k3DNow,
    kMovToCr,
    kVmxOrSse4a,
    kJcc,
    kSetcc,
    kSegmentPush,
    kSegmentPop,
    kCpuid,
    kDoubleShift,
    kImul,
    kRmTemplate,  // the operand-class templates of B0-BF and the bit tests
    kFarLoad,
    kBitScan,
    kBitTestGroup,
    kXadd,
    kGroupC7,
    kBswap,
};

// Both ends of the range are inclusive, so a row for a single byte repeats it.
struct CaseRow {
    u8 first, last;
    Case kind;
};

// REX.W forms of 05, 07, 33 and 80-8F take the cases of the 32-bit size.
constexpr CaseRow kCaseRows[] = {
    {0x00, 0x00, Case::kGroup00},     {0x01, 0x01, Case::kGroup01},    {0x02, 0x03, Case::kTemplate},
    {0x05, 0x09, Case::kTemplate},    {0x0B, 0x0B, Case::kTemplate},   {0x0D, 0x0D, Case::kPrefetch},
    {0x0E, 0x0E, Case::kFemms},       {0x0F, 0x0F, Case::k3DNow},      {0x20, 0x21, Case::kTemplate},
    {0x22, 0x22, Case::kMovToCr},     {0x23, 0x23, Case::kTemplate},   {0x30, 0x35, Case::kTemplate},
    {0x78, 0x79, Case::kVmxOrSse4a},  {0x80, 0x8F, Case::kJcc},        {0x90, 0x9F, Case::kSetcc},
    {0xA0, 0xA0, Case::kSegmentPush}, {0xA1, 0xA1, Case::kSegmentPop}, {0xA2, 0xA2, Case::kCpuid},
    {0xA3, 0xA3, Case::kRmTemplate},  {0xA4, 0xA5, Case::kDoubleShift}, {0xA8, 0xA8, Case::kSegmentPush},
    {0xA9, 0xA9, Case::kSegmentPop},  {0xAB, 0xAB, Case::kRmTemplate}, {0xAC, 0xAD, Case::kDoubleShift},
    {0xAF, 0xAF, Case::kImul},        {0xB0, 0xB1, Case::kRmTemplate}, {0xB2, 0xB2, Case::kFarLoad},
    {0xB3, 0xB3, Case::kRmTemplate},  {0xB4, 0xB5, Case::kFarLoad},    {0xB6, 0xB7, Case::kRmTemplate},
    {0xBA, 0xBA, Case::kBitTestGroup}, {0xBB, 0xBB, Case::kRmTemplate}, {0xBC, 0xBD, Case::kBitScan},
    {0xBE, 0xBF, Case::kRmTemplate},  {0xC0, 0xC1, Case::kXadd},       {0xC7, 0xC7, Case::kGroupC7},
    {0xC8, 0xCF, Case::kBswap},
};

// doubleFill keeps the first byte that two rows claim, or -1 when the ranges are disjoint; the
// static_assert below turns a clash into a build error.
struct CaseTable {
    std::array<Case, 256> kinds{};
    i32 doubleFill = -1;
};

// Spreads the ranges over 256 entries at compile time, so {0x80, 0x8F} fills sixteen of them. The
// separate named array is needed because an unclaimed entry and one set to kDefault look the same
// in kinds. The counter is a u32, so a range ending at 0xFF would still end the loop.
consteval CaseTable BuildCases() {
    CaseTable t;
    std::array<bool, 256> named{};
    for (const CaseRow& row : kCaseRows) {
        for (u32 b = row.first; b <= row.last; ++b) {
            if (named[b] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(b);
            named[b] = true;
            t.kinds[b] = row.kind;
        }
    }
    return t;
}
constexpr CaseTable kCases = BuildCases();
static_assert(kCases.doubleFill < 0, "two cases name one byte of the 0F map");

// Fixed system texts by operand size 16, 32, 64.
struct TemplateRow {
    // Dispatch finds the row by this byte and takes the column from SizeIndex(). These cases
    // return false after setting both strings, so the text is left for the caller although the
    // decode does not count as a success.
    u8 op;
    const char* text[3];
    const char* trace[3];
};
constexpr TemplateRow kTemplates[] = {
    {0x02, {"LAR r16,r/m16", "LAR r32,r32/m16", "LAR r32,r32/m16"},
     {"lar r16,r/m16 (todo)", "lar r32,r32/m16 (todo)", "lar r32,r32/m16 (todo)"}},
    {0x03, {"LSL r16,r/m16", "LSL r32,r32/m16", "LSL r32,r32/m16"},
     {"lsl r16,r/m16 (todo)", "lsl r32,r32/m16 (todo)", "lsl r32,r32/m16 (todo)"}},
    {0x05, {"SYSCALL", "SYSCALL", "SYSCALL"}, {"syscall (todo)", "syscall (todo)", "syscall (todo)"}},
    {0x06, {"CLTS", "CLTS", "CLTS"}, {"clts (todo)", "clts (todo)", "clts (todo)"}},
    {0x07, {"SYSRET", "SYSRET", "SYSRET"}, {"sysret (todo)", "sysret (todo)", "sysret (todo)"}},
    {0x08, {"INVD", "INVD", "INVD"},
     {"invd (invalidate CPU caches)", "invd (invalidate CPU caches)", "invd (invalidate CPU caches)"}},
    {0x09, {"WBINVD", "WBINVD", "WBINVD"},
     {"wbinvd (write and invalidate caches)", "wbinvd (write and invalidate caches)",
      "wbinvd (write and invalidate caches)"}},
    {0x0B, {"UD2", "UD2", "UD2"}, {"(undefined always)", "(undefined always)", "(undefined always)"}},
    {0x20, {"MOV r32,CRn", "MOV r32,CRn", "MOV r32,CRn"},
     {"mov r32,CRn (todo)", "mov r32,CRn (todo)", "mov r32,CRn (todo)"}},
    {0x21, {"MOV r32,DRn", "MOV r32,DRn", "MOV r32,DRn"},
     {"mov r32,DRn (todo)", "mov r32,DRn (todo)", "mov r32,DRn (todo)"}},
    {0x23, {"MOV DRn,r32", "MOV DRn,r32", "MOV DRn,r32"},
     {"mov DRn,r32 (todo)", "mov DRn,r32 (todo)", "mov DRn,r32 (todo)"}},
    {0x30, {"WRMSR", "WRMSR", "WRMSR"}, {"wrmsr (todo)", "wrmsr (todo)", "wrmsr (todo)"}},
    {0x31, {"RDTSC", "RDTSC", "RDTSC"}, {"rdtsc (todo)", "rdtsc (todo)", "rdtsc (todo)"}},
    {0x32, {"RDMSR", "RDMSR", "RDMSR"}, {"rdmsr (todo)", "rdmsr (todo)", "rdmsr (todo)"}},
    {0x33, {"RDPMC", "RDPMC", "RDPMC"}, {"rdpmc (todo)", "rdpmc (todo)", "rdpmc (todo)"}},
    {0x34, {"SYSENTER", "SYSENTER", "SYSENTER"}, {"fast syscall (todo)", "fast syscall (todo)", "fast syscall (todo)"}},
    {0x35, {"SYSEXIT", "SYSEXIT", "SYSEXIT"}, {"fast sysret (todo)", "fast sysret (todo)", "fast sysret (todo)"}},
};

// The operand-class templates; the trace is the text in lower case and
// " (todo)".
struct RmTemplateRow {
    // A null text marks a size that must not reach RmTemplate, since LowerTodo reads the string
    // without a null test. Only the far loads have such gaps: FarLoad handles their 16- and 32-bit
    // sizes itself and comes here for the 64-bit size alone.
    u8 op;
    const char* text[3];
};
constexpr RmTemplateRow kRmTemplates[] = {
    {0xA3, {"BT r/m16,r16", "BT r/m32,r32", "BT r/m64,r64"}},
    {0xAB, {"BTS r/m16,r16", "BTS r/m32,r32", "BTS r/m64,r64"}},
    {0xB0, {"CMPXCHG r/m8,r8", "CMPXCHG r/m8,r8", "CMPXCHG r/m8,r8"}},
    {0xB1, {"CMPXCHG r/m16,r16", "CMPXCHG r/m32,r32", "CMPXCHG r/m64,r64"}},
    {0xB2, {nullptr, nullptr, "LSS 16:64"}},
    {0xB3, {"BTR r/m16,r16", "BTR r/m32,r32", "BTR r/m64,r64"}},
    {0xB4, {nullptr, nullptr, "LFS 16:64"}},
    {0xB5, {nullptr, nullptr, "LGS 16:64"}},
    {0xB6, {"MOVZX r16,r/m8", "MOVZX r32,r/m8", "MOVZX r64,r/m8"}},
    {0xB7, {"MOVZX r16,r/m16", "MOVZX r32,r/m16", "MOVZX r64,r/m16"}},
    {0xBB, {"BTC r/m16,r16", "BTC r/m32,r32", "BTC r/m64,r64"}},
    {0xBC, {"BSF r16,r/m16", "BSF r32,r/m32", "BSF r64,r/m64"}},
    {0xBD, {"BSR r16,r/m16", "BSR r32,r/m32", "BSR r64,r/m64"}},
    {0xBE, {"MOVSX r16,r/m8", "MOVSX r32,r/m8", "MOVSX r64,r/m8"}},
    {0xBF, {"MOVSX r16,r/m16", "MOVSX r32,r/m16", "MOVSX r64,r/m16"}},
};

// Indexed by the low four bits of the opcode, for the jumps and the SETcc bytes alike: 0F 84 and
// 0F 94 both take row 4, JE/JZ and SETZ. In the condition text a capital letter is a flag that
// must be set and a small one a flag that must be clear, and each odd row is the negation of the
// row before it.
constexpr struct {
    const char* jcc;
    const char* jccTrace;
    const char* set;
    const char* setTrace;
    const char* condition;
} kConditions[16] = {
    {"JO", "jo", "SETO", "seto", "O"},           {"JNO", "jno", "SETNO", "setno", "o"},
    {"JB/JNAE", "jc", "SETB", "setc", "C"},       {"JNB/JAE", "jnc", "SETNB", "setnc", "c"},
    {"JE/JZ", "jz", "SETZ", "setz", "Z"},         {"JNE/JNZ", "jnz", "SETNZ", "setnz", "z"},
    {"JBE/JNA", "jcz", "SETBE", "setcz", "C|Z"},  {"JNBE/JA", "jncz", "SETNBE", "setncz", "c&z"},
    {"JS", "js", "SETS", "sets", "S"},            {"JNS", "jns", "SETNS", "setns", "s"},
    {"JP/JPE", "jp", "SETP", "setp", "P"},        {"JNP/JPO", "jnp", "SETNP", "setnp", "p"},
    {"JL/JNGE", "jl", "SETL", "setl", "O<>S"},    {"JNL/JGE", "jge", "SETNL", "setnl", "O=S"},
    {"JLE/JNG", "jle", "SETLE", "setle", "Z|(O<>S)"}, {"JNLE/JG", "jg", "SETNLE", "setnle", "z&(O=S)"},
};

// ---- the register forms of 0F 01 --------------------------------------------

enum class Form01 : u8 {
    kGroup,     // the group decoder's
    kName,      // named, success
    kNameFail,  // named, fails (not decoded, or #UD on this processor)
    kNone,      // no text, fails
    kClacStac,
    kClzero,
};
// The feature a named success needs.
enum class Need : u8 { kNothing, kVmx, kProtected, kRdtscp };

// The range is over whole ModRM bytes, both ends included. The name is null for the kGroup and
// kNone forms, which do not read it, and need is looked at only for kName.
struct Row01 {
    u8 first, last;
    Form01 form;
    const char* name;
    Need need;
};
constexpr Row01 kRows01[] = {
    {0xC1, 0xC1, Form01::kName, "VMCALL", Need::kVmx},
    {0xC2, 0xC2, Form01::kName, "VMLAUNCH", Need::kVmx},
    {0xC3, 0xC3, Form01::kName, "VMRESUME", Need::kVmx},
    {0xC4, 0xC4, Form01::kName, "VMXOFF", Need::kVmx},
    {0xC5, 0xC7, Form01::kGroup, nullptr, Need::kNothing},
    {0xC8, 0xC8, Form01::kNameFail, "MONITOR", Need::kNothing},
    {0xC9, 0xC9, Form01::kNameFail, "MWAIT", Need::kNothing},
    {0xCA, 0xCA, Form01::kClacStac, "CLAC", Need::kNothing},
    {0xCB, 0xCB, Form01::kClacStac, "STAC", Need::kNothing},
    {0xCC, 0xCF, Form01::kGroup, nullptr, Need::kNothing},
    {0xD0, 0xD0, Form01::kNameFail, "XGETBV", Need::kNothing},
    {0xD1, 0xD1, Form01::kNameFail, "XSETBV", Need::kNothing},
    {0xD2, 0xD3, Form01::kGroup, nullptr, Need::kNothing},
    {0xD4, 0xD4, Form01::kNameFail, "VMFUNC", Need::kNothing},
    {0xD5, 0xD5, Form01::kNameFail, "XEND", Need::kNothing},
    {0xD6, 0xD6, Form01::kNameFail, "XTEST", Need::kNothing},
    {0xD7, 0xD7, Form01::kGroup, nullptr, Need::kNothing},
    {0xD8, 0xD8, Form01::kName, "VMRUN RAX", Need::kProtected},
    // The processor raises #UD for every SVM instruction but VMRUN.
    {0xD9, 0xD9, Form01::kNameFail, "VMMCALL", Need::kNothing},
    {0xDA, 0xDA, Form01::kNameFail, "VMLOAD RAX", Need::kNothing},
    {0xDB, 0xDB, Form01::kNameFail, "VMSAVE RAX", Need::kNothing},
    {0xDC, 0xDC, Form01::kNameFail, "STGI", Need::kNothing},
    {0xDD, 0xDD, Form01::kNameFail, "CLGI", Need::kNothing},
    {0xDE, 0xDE, Form01::kNameFail, "SKINIT EAX", Need::kNothing},
    {0xDF, 0xDF, Form01::kNameFail, "INVLPGA RAX, ECX", Need::kNothing},
    {0xE0, 0xED, Form01::kGroup, nullptr, Need::kNothing},
    {0xEE, 0xEE, Form01::kNameFail, "RDPKRU", Need::kNothing},
    {0xEF, 0xEF, Form01::kNameFail, "WRPKRU", Need::kNothing},
    {0xF0, 0xF7, Form01::kGroup, nullptr, Need::kNothing},
    {0xF8, 0xF8, Form01::kNameFail, "SWAPGS", Need::kNothing},
    {0xF9, 0xF9, Form01::kName, "RDTSCP", Need::kRdtscp},
    {0xFA, 0xFA, Form01::kNone, nullptr, Need::kNothing},
    {0xFB, 0xFB, Form01::kGroup, nullptr, Need::kNothing},
    {0xFC, 0xFC, Form01::kClzero, "CLZERO", Need::kNothing},
};

// The 0x3C entries are the 60 bytes from C1 to FC. Storing the row number plus one leaves 0 free
// to mean that no row covers the byte.
struct Table01 {
    std::array<u8, 0x3C> rowOf{};  // ModRM C1-FC -> row number + 1
    i32 doubleFill = -1;
    i32 unfilled = -1;
};
// Numbers the rows from 1 and writes that number over each row's range. For D8 the entry is
// 0xD8-0xC1 = 23 and holds 18, so kRows01[17], VMRUN, is the row found. A row outside C1-FC would
// index past the array, which constant evaluation rejects.
consteval Table01 Build01() {
    Table01 t;
    u8 n = 0;
    for (const Row01& row : kRows01) {
        ++n;
        for (u32 m = row.first; m <= row.last; ++m) {
            if (t.rowOf[m - 0xC1] != 0 && t.doubleFill < 0) t.doubleFill = static_cast<i32>(m);
            t.rowOf[m - 0xC1] = n;
        }
    }
    // The second pass looks for holes and keeps the first as a ModRM byte rather than an array
    // index. With no hole left, Group01 can subtract 1 from an entry without testing it for zero.
    for (u32 i = 0; i < t.rowOf.size(); ++i) {
        if (t.rowOf[i] == 0 && t.unfilled < 0) t.unfilled = static_cast<i32>(i + 0xC1);
    }
    return t;
}
constexpr Table01 k01 = Build01();
static_assert(k01.doubleFill < 0, "two rows name one register form of 0F 01");
static_assert(k01.unfilled < 0, "a register form of 0F 01 has no row");

// ---- feature bits -------------------------------------------------------------

constexpr u32 kLeaf1EcxVmx = 1u << 5, kLeaf1EcxRdrand = 1u << 30;
// These masks apply to the feature words as CPUID reports them: leaf 1 and leaf 7, then leaves
// 80000001 and 80000008 for the Ext names.
constexpr u32 kLeaf1EdxMmx = 1u << 23, kLeaf1EdxSse = 1u << 25;
constexpr u32 kLeaf7EbxBmi1 = 1u << 3, kLeaf7EbxRdseed = 1u << 18, kLeaf7EbxSmap = 1u << 20;
constexpr u32 kLeaf7EcxPrefetchwt1 = 1u << 0, kLeaf7EcxRdpid = 1u << 22;
constexpr u32 kExt1EcxLzcnt = 1u << 5, kExt1EcxSse4a = 1u << 6, kExt1EcxPrefetch = 1u << 8;
// The unsigned literal matters for bit 31, where a signed 1 would be shifted into the sign bit.
constexpr u32 kExt1EdxRdtscp = 1u << 27, kExt1EdxLongMode = 1u << 29, kExt1EdxAmd3DNow = 1u << 31;
constexpr u32 kExt8EbxClzero = 1u << 0;

// Only the low four bits of the model code tell the vendor here; a value other than 1 takes the
// Intel paths in this map. The upper digits are compared as a generation elsewhere, as with 0x2FFF
// and 0x3FFF.
bool IsAmd() { return (CpuModelCode & 0xF) == 1; }

// The VMX instructions exist in protected mode outside compatibility mode
// on models with the feature (VMX operation is the processor's run-time
// test).
bool VmxForm() {
    // Mode 1 is protected mode, and a negative sub-mode stands for compatibility mode, so the last
    // test admits both 64-bit code and protected mode outside long mode.
    return (X86FeatureWords.leaf1Ecx & kLeaf1EcxVmx) != 0 && X86CpuMode == 1 && X86LongSubMode >= 0;
}

// ---- one call ------------------------------------------------------------------

struct Ctx : DasmMapContext {
    // Ctx is filled as an aggregate in DasmTwoByteOpcode: the base first, then sizeBase, then op.
    // Reordering these two would swap their values, and a further member belongs behind them with
    // a default of its own.
    u16 sizeBase;
    u8 op;
    // A memory operand as the processor's LOCK rule sees it (the cycle
    // column of a delegation is set apart).
    bool lockableMemory = false;
    // The LOCK rule of the group row instead of the 0F row.
    u32 groupIndex = 0;

    // The size code sits above the opcode byte, which is why it can be ORed with an opcode to
    // number a row and shifted down to give the column 0, 1 or 2 of the text tables.
    u32 SizeIndex() const { return sizeBase >> 8; }
    u32 Width() const { return sizeBase == kSizeCode16 ? 16 : sizeBase == kSizeCode32 ? 32 : 64; }
    // Keeps the prefixes that select an instruction: 0x01 for 66, 0x04 for F2 and 0x08 for F3.
    // LOCK (0x10) is masked out and judged at the end of DasmTwoByteOpcode. Callers compare the
    // result for equality, so 66 together with F2 gives 0x05 and matches neither form.
    u32 Prefixes() const { return d.prefixFlags & 0x0D; }
    // A false result means that the operand could not be formatted. The callers still build an
    // instruction text, most of them with a generic operand such as r/m16 where out is empty, and
    // return failure afterwards.
    bool Rm(common::CNarrowString& out, u8 modrm, u32 width, bool read, i32 immLen = 0) {
        return c.DasmFormatRm(out, modrm, cycles, read, immLen, width);
    }
    // Valid only once an operand has been decoded as memory, since the segment pointer is followed
    // without a test. 64-bit code shows the linear address, other code selector and offset.
    void AppendLocation() {
        if (Code64()) {
            trace.AppendFormat("[%llX]", Ull(d.memOperandLinear));
        } else {
            trace.AppendFormat("[%X:%X]", static_cast<u32>(d.memOperandSegment->Selector), d.memOperandOffset);
        }
    }
};

// The template's mnemonic in lower case, then its operand classes and
// " (todo)".
void LowerTodo(DasmText& trace, const char* text) {
    // The loop stops at 63 characters to leave room for the terminator, so a longer template would
    // be cut short rather than overrun the buffer.
    char lower[64];
    u32 n = 0;
    bool mnemonic = true;
    for (; text[n] && n < sizeof(lower) - 1; ++n) {
        const char ch = text[n];
        if (ch == ' ') mnemonic = false;
        lower[n] = mnemonic && ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    }
    lower[n] = 0;
    trace.Format("%s (todo)", lower);
}

// Hands the decode to the group decoder and prepares what DasmTwoByteOpcode needs afterwards. The
// base carries the size code and the group's first slot, and the reg field is added to it: slot
// 0x80 with reg 5 gives 0x85 in the low byte. The slots passed in here are nonzero, so groupIndex
// 0 can mean that no group was involved.
bool GroupDelegate(Ctx& x, u8 modrm, u16 base, CX86CpuDebug::DasmImmFetch fetch) {
    if (!x.c.DasmGroupOpcode(modrm, base, x.cycles, fetch, x.insn, x.trace, x.status)) return false;
    // This must come before the flag is overwritten two lines down, or a register operand would
    // pass for memory under the LOCK rule.
    x.lockableMemory = x.d.memOperandFlag != 0;
    x.groupIndex = base + ((modrm >> 3) & 7);
    // Selects the second cycle column of the 0F entry, for register and memory operands alike.
    x.d.memOperandFlag = 1;
    return true;
}

// Register forms C1-FC are looked up by the whole ModRM byte, since there the r/m field names an
// instruction and not an operand. Memory operands, C0 and FD-FF go to the group decoder, as do the
// rows marked kGroup.
bool Group01(Ctx& x) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "0F 01 ..")) return false;
    const bool word = x.sizeBase == kSizeCode16;
    // The immediate fetcher follows the operand size, with the 64-bit size using the 32-bit one.
    // The lambda reads modrm when called, so it must not run before FetchModrm has filled it.
    auto group = [&] {
        return GroupDelegate(x, modrm, static_cast<u16>(x.sizeBase | 0x78),
                             word ? &CX86CpuDebug::DasmFetchImm16 : &CX86CpuDebug::DasmFetchImm32);
    };
    if (modrm < 0xC1 || modrm > 0xFC) return group();
    const Row01& row = kRows01[k01.rowOf[modrm - 0xC1] - 1];
    const X86FeatureWordsBlock& f = X86FeatureWords;
    switch (row.form) {
    case Form01::kGroup: return group();
    case Form01::kNone: return false;
    case Form01::kNameFail: x.insn.Assign(row.name); return false;
    case Form01::kClacStac:
        // Returns before the name is assigned, so a prefix or an absent feature yields no CLAC or
        // STAC text, unlike the named forms below.
        if (x.Prefixes() || !(f.leaf7Ebx & kLeaf7EbxSmap)) return false;
        x.insn.Assign(row.name);
        return true;
    case Form01::kClzero:
        // Three bytes: the line at DS:rAX, no ModRM byte of its own.
        if (x.Prefixes() || !(g_x86Identity.extended[8].ebx & kExt8EbxClzero)) return false;
        x.insn.Assign(row.name);
        // No operand was decoded to set this flag, so it is set by hand to charge the memory
        // column. lockableMemory stays false, which makes a LOCK prefix fail.
        x.d.memOperandFlag = 1;
        return true;
    case Form01::kName: break;
    }
    // The name is written before the feature test, so it remains as the text even when the need is
    // not met.
    x.insn.Assign(row.name);
    switch (row.need) {
    case Need::kVmx: return VmxForm();
    case Need::kProtected: return X86CpuMode == 1;
    case Need::kRdtscp: return (f.ext1Edx & kExt1EdxRdtscp) != 0;
    case Need::kNothing: break;
    }
    return true;
}

// PREFETCH, PREFETCHW, PREFETCHWT1 and the reserved hints: a byte in
// memory, on models with one of the row's features.
bool Prefetch(Ctx& x) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "PREFETCH mem8")) return false;
    common::CNarrowString rm;
    const bool ok = x.Rm(rm, modrm, 8, true);
    // A register operand ends here, ahead of the hint's own text; the other failures below come
    // after the text has been built.
    if (!x.d.memOperandFlag) return false;
    const u32 reg = (modrm >> 3) & 7;
    const char* text = rm.IsEmpty() ? "mem8" : rm.GetNarrowText();
    x.insn.Format(reg == 1 ? "PREFETCHW %s" : reg == 2 ? "PREFETCHWT1 %s" : "PREFETCH %s", text);
    if (!ok || x.Prefixes()) return false;
    const X86FeatureWordsBlock& f = X86FeatureWords;
    const bool prefetch = (f.ext1Ecx & kExt1EcxPrefetch) != 0;
    // Forms 0 and 1 need the prefetch bit or a vendor-specific substitute: long mode or 3DNow! on
    // AMD, SSE on Intel.
    if (reg <= 1) {
        return prefetch || (IsAmd() ? (f.ext1Edx & (kExt1EdxLongMode | kExt1EdxAmd3DNow)) != 0
                                    : (f.leaf1Edx & kLeaf1EdxSse) != 0);
    }
    // Form 2 has a feature bit of its own on Intel only. On AMD it falls through to the last test
    // with forms 3 to 7, where either SSE or 3DNow! is enough.
    if (reg == 2 && !IsAmd()) return prefetch || (f.leaf7Ecx & kLeaf7EcxPrefetchwt1) != 0;
    return (f.leaf1Edx & kLeaf1EdxSse) != 0 || (f.ext1Edx & kExt1EdxAmd3DNow) != 0;
}

// MOV CRn,r: the register operand of the code's width (64 bits in 64-bit
// code), its value shown.
bool MovToCr(Ctx& x) {
    // Privilege is tested before the ModRM byte is fetched, so at a nonzero CPL the decode stops
    // after the opcode and the register number is not known to the text.
    if (X86Cpl != 0) {
        x.insn.Assign("MOV CRn,r32");
        x.trace.Assign("#GP(0) (priviledged)");
        return false;
    }
    u8 modrm;
    if (!x.FetchModrm(modrm, "MOV CRn,r32")) return false;
    // rexR is ORed in without a shift, so it has to arrive as 0 or 8: reg 0 with 8 gives CR8. The
    // number may therefore reach 15, which the table lookup below and the notes at the end have to
    // allow for.
    const u32 n = ((modrm >> 3) & 7) | x.d.rexR;
    const bool wide = x.Code64();
    // An empty table entry marks a control register that does not exist. The operand has not been
    // formatted yet, so the text names only its width.
    if (!X86ControlRegisterTable[n]) {
        x.trace.Format("#UD (invalid register CR%d)", static_cast<int>(n));
        x.insn.Format("MOV CR%d,%s", static_cast<int>(n), wide ? "r64" : "r32");
        return false;
    }
    common::CNarrowString rm;
    const bool ok = x.Rm(rm, modrm, wide ? 64 : 32, true);
    x.insn.Format("MOV CR%d,%s", static_cast<int>(n), rm.IsEmpty() ? (wide ? "r64" : "r32") : rm.GetNarrowText());
    if (!ok) return false;
    // The operand is formatted as a general r/m, which accepts memory; this instruction takes a
    // register only, so the memory form is turned down after its text is complete.
    if (x.d.memOperandFlag) {
        x.trace.Assign("#UD (need CR,reg)");
        return false;
    }
    // dstOperand is read only after Rm has succeeded and the memory form is excluded, so it refers
    // to the register just decoded.
    const u64 value = DasmLoad(x.d.dstOperand, wide ? 8 : 4);
    x.trace.Format("mov CR%d:=(%s=%llXh)", static_cast<int>(n), rm.GetNarrowText(), Ull(value));
    static constexpr const char* kNotes[5] = {" (ctrl flags)", "", " (pfault address)", " (ptable addr)",
                                              " (features)"};
    // The bound keeps a number such as 8 from reading past the five notes, which cover CR0 to CR4.
    if (n <= 4) x.trace.Append(kNotes[n]);
    return true;
}

const char* XmmName(u32 n) {
    static constexpr const char* kNames[16] = {"XMM0", "XMM1", "XMM2",  "XMM3",  "XMM4",  "XMM5",  "XMM6",  "XMM7",
                                               "XMM8", "XMM9", "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};
    return kNames[n & 15];
}

// VMREAD and VMWRITE (Intel), EXTRQ and INSERTQ (AMD).
bool VmxOrSse4a(Ctx& x) {
    const bool write = x.op == 0x79;
    const X86FeatureWordsBlock& f = X86FeatureWords;
    u8 modrm;
    // The same two opcodes belong to different instructions by vendor, and the AMD half further
    // down picks its instruction by prefix.
    if (!IsAmd()) {
        const bool wide = x.Code64();
        const char* formName = write ? (wide ? "VMWRITE r64,r/m64" : "VMWRITE r32,r/m32")
                                     : (wide ? "VMREAD r/m64,r64" : "VMREAD r/m32,r32");
        if (!x.FetchModrm(modrm, formName)) return false;
        // Tested only after the ModRM fetch, so that byte has been consumed even where the mode or
        // the model has no VMX instructions.
        if (!VmxForm()) return false;
        common::CNarrowString rm, reg;
        // VMWRITE takes its value from the r/m operand, while VMREAD stores into it; the read flag
        // and the operand order in the text follow from that.
        const bool ok = x.Rm(rm, modrm, wide ? 64 : 32, write);
        x.Reg(reg, modrm, wide ? 64 : 32);
        const char* rmText = rm.IsEmpty() ? (wide ? "r/m64" : "r/m32") : rm.GetNarrowText();
        if (write) {
            x.insn.Format("VMWRITE %s,%s", reg.GetNarrowText(), rmText);
        } else {
            x.insn.Format("VMREAD %s,%s", rmText, reg.GetNarrowText());
        }
        return ok;
    }
    const u32 p = x.Prefixes();
    const bool extract = p == 0x01;
    // Exactly one of 66 (EXTRQ) and F2 (INSERTQ) must be present; no prefix, F3 or a combination
    // fails before the ModRM byte is fetched.
    if (p != 0x01 && p != 0x04) return false;
    const bool immediates = !write;
    const char* formName = extract && immediates ? "EXTRQ xmmr,im8,im8" : extract ? "EXTRQ xmmr,xmmr" : "INSERTQ xmmr,xmmr";
    if (!x.FetchModrm(modrm, formName)) return false;
    // Both instructions take registers only. In the immediate form of EXTRQ the reg field extends
    // the opcode and must be 0, which is why the text for that form names the r/m register alone.
    if ((modrm >> 6) != 3 || (extract && immediates && ((modrm >> 3) & 7) != 0)) return false;
    const char* rmName = XmmName((modrm & 7) | x.d.rexB);
    const char* regName = XmmName(((modrm >> 3) & 7) | x.d.rexR);
    if (extract && immediates) {
        x.insn.Format("EXTRQ %s", rmName);
    } else {
        x.insn.Format("%s %s,%s", extract ? "EXTRQ" : "INSERTQ", regName, rmName);
    }
    // Opcode 78 carries two immediate bytes after the ModRM byte for EXTRQ and INSERTQ alike. When
    // a fetch fails, the text is completed with im8 for each byte not read.
    if (immediates) {
        u8 b;
        if (!x.c.DasmFetchByteHex(&b)) {
            x.insn.Append(",im8,im8");
            return false;
        }
        x.insn.AppendFormat(",%.2Xh", static_cast<u32>(b));
        if (!x.c.DasmFetchByteHex(&b)) {
            x.insn.Append(",im8");
            return false;
        }
        x.insn.AppendFormat(",%.2Xh", static_cast<u32>(b));
    }
    // The feature is tested last, so the immediates are consumed and the text is whole even on a
    // model without SSE4a.
    return (f.ext1Ecx & kExt1EcxSse4a) != 0;
}

// 0F 80-8F: rel16 at the 16-bit size, rel32 otherwise (REX.W included);
// in 64-bit code the target is all of RIP plus the displacement.
bool NearJcc(Ctx& x) {
    const auto& row = kConditions[x.op & 15];
    // NearBranch16 decides the displacement size, not the size code alone; both the fetch and the
    // wrap of the target depend on it.
    const bool wide = !x.NearBranch16(x.sizeBase);
    i64 disp;
    if (wide) {
        u32 v;
        if (!x.c.DasmFetchDwordHex(&v)) {
            x.insn.Format("%s soff32", row.jcc);
            return false;
        }
        // The cast through i32 extends the sign: FFFFFFF0 becomes -16 and is shown as "-10h".
        // Without it a backward jump would turn into a forward one of nearly 4 GB.
        disp = static_cast<i32>(v);
    } else {
        u16 v;
        if (!x.c.DasmFetchWordHex(&v)) {
            x.insn.Format("%s soff16", row.jcc);
            return false;
        }
        disp = static_cast<i16>(v);
    }
    const char sign = disp < 0 ? '-' : '+';
    // Negating cannot overflow, since the 64-bit value came from at most 32 bits.
    const u64 magnitude = static_cast<u64>(disp < 0 ? -disp : disp);
    x.insn.Format("%s %c%llXh", row.jcc, sign, Ull(magnitude));
    u64 target = X86Rip + static_cast<u64>(disp);
    if (!wide) {
        // A 16-bit branch wraps within 64 KB: FFF0 plus 20h gives 0010. The 32-bit case below
        // wraps at 4 GB, and 64-bit code keeps the full sum.
        target &= 0xFFFF;
    } else if (!x.Code64()) {
        target &= 0xFFFFFFFF;
    }
    // Set for taken and untaken jumps alike, but not when the displacement could not be fetched.
    x.status |= 2;
    const bool taken = DasmConditionTaken(x.op & 15);
    // Only a taken jump outside 64-bit code is held against the CS limit. The fault is reported in
    // the trace, and the decode still succeeds.
    if (taken && !x.Code64() && target > X86SegCs.Limit) {
        x.trace.Format(wide ? "#GP(0) offs(%.8Xh)>limit(%.8Xh)" : "#GP(0) offs(%.4Xh)>limit(%.4Xh)",
                       static_cast<u32>(target), X86SegCs.Limit);
    } else {
        // The mark shows the direction of a jump that will be taken; it is empty for an untaken
        // jump and for a displacement of zero.
        const char* mark = !taken || disp == 0 ? "" : disp < 0 ? "-" : "+";
        x.trace.Format("%s%s(%c%llXh)=%.4llXh (%s?%s)", mark, row.jccTrace, sign, Ull(magnitude), Ull(target),
                       row.condition, taken ? "YES" : "no");
    }
    // For these opcodes the second cycle column is the cost of a jump not taken, so the operand
    // flag is used here to select it although there is no memory operand.
    if (!taken) x.d.memOperandFlag = 1;
    return true;
}

bool Setcc(Ctx& x) {
    const auto& row = kConditions[x.op & 15];
    common::CNarrowString formName, rm, value;
    formName.Format("%s r/m8", row.set);
    u8 modrm;
    if (!x.FetchModrm(modrm, formName.GetNarrowText())) return false;
    // The operand is only written, so it is formatted without reading its value; the trace shows
    // the result that the current flags would give.
    const bool ok = x.Rm(rm, modrm, 8, false);
    x.insn.Format("%s %s", row.set, rm.IsEmpty() ? "r/m8" : rm.GetNarrowText());
    if (!ok) return false;
    const bool set = DasmConditionTaken(x.op & 15);
    value.Format("%s (%s?%s)", set ? "1" : "0", row.condition, set ? "TRUE" : "false");
    // Records that the operand is memory, but a LOCK prefix still needs the lockable attribute in
    // the processor's row.
    x.lockableMemory = x.d.memOperandFlag != 0;
    if (!x.d.memOperandFlag) {
        x.trace.Format("%s  %s:=%s", row.setTrace, rm.GetNarrowText(), value.GetNarrowText());
    } else {
        x.trace.Format("%s ", row.setTrace);
        x.AppendLocation();
        x.trace.AppendFormat(":=%s (%s)", value.GetNarrowText(), x.c.segmentOverrideName.GetNarrowText());
    }
    return true;
}

// PUSH FS/GS: the selector and the slot the push would write.
bool SegmentPush(Ctx& x) {
    const char* name = x.op == 0xA0 ? "FS" : "GS";
    const u32 selector = x.op == 0xA0 ? X86SegFs.Selector : X86SegGs.Selector;
    x.insn.Format("PUSH %s", name);
    const u64 sp = X86Gpr[kRegRsp];
    // In 64-bit code the push is 2 or 8 bytes, with no 4-byte form, so the 32-bit size code takes
    // the 8-byte branch too.
    if (x.Code64()) {
        if (x.sizeBase == kSizeCode16) {
            x.trace.Format("push %s=%Xh =>([RSP-2]=[%llXh])", name, selector, Ull(sp - 2));
        } else {
            x.trace.Format("push %s=%llXh =>([RSP-8]=[%llXh])", name, Ull(selector), Ull(sp - 8));
        }
        return true;
    }
    const u32 n = x.sizeBase == kSizeCode16 ? 2 : 4;
    if (x.d.stackSize != 0) {
        // The operand size gives the bytes pushed, while stackSize separately chooses ESP or SP as
        // the pointer; either count can meet either pointer.
        x.trace.Format(n == 2 ? "push %s=%Xh =>([ESP-2]=[%Xh])" : "push %s=%Xh =>([ESP-4]=[%Xh])", name, selector,
                       static_cast<u32>(sp) - n);
    } else {
        // The mask makes a 16-bit stack pointer wrap: SP 0000 less 2 gives FFFE.
        x.trace.Format(n == 2 ? "push %s=%Xh =>([SP-2]=[%Xh])" : "push %s=%Xh =>([SP-4]=[%Xh])", name, selector,
                       (static_cast<u32>(sp) - n) & 0xFFFF);
    }
    return true;
}

// POP FS/GS: the value on top of the stack, read by fault-free probes.
bool SegmentPop(Ctx& x) {
    const char* name = x.op == 0xA1 ? "FS" : "GS";
    x.insn.Format("POP %s", name);
    const u64 sp = X86Gpr[kRegRsp];
    // The probe takes RSP as a linear address here, whereas the code below goes through the SS
    // segment. In both cases a failed probe ends the decode with the instruction text already set.
    if (x.Code64()) {
        if (x.sizeBase == kSizeCode16) {
            u16 v;
            if (!PageProbeReadWordLinear(sp, &v)) return false;
            x.trace.Format("pop %s:=%Xh <=([SP]=[%llXh])+2", name, static_cast<u32>(v), Ull(sp));
        } else {
            u64 v;
            if (!PageProbeReadQwordLinear(sp, &v)) return false;
            x.trace.Format("pop %s:=%llXh <=([RSP]=[%llXh])+8", name, Ull(v), Ull(sp));
        }
        return true;
    }
    const bool bigStack = x.d.stackSize != 0;
    // On a 16-bit stack only SP counts, so the upper half of ESP is dropped before the probe:
    // 12340010 reads at offset 0010.
    const u32 offset = bigStack ? static_cast<u32>(sp) : static_cast<u32>(sp & 0xFFFF);
    if (x.sizeBase == kSizeCode16) {
        u16 v;
        if (!PageProbeReadWord(&X86SegSs, offset, &v)) return false;
        x.trace.Format(bigStack ? "pop %s:=%Xh <=([ESP]=[%Xh])+2" : "pop %s:=%Xh <=([SP]=[%Xh])+2", name,
                       static_cast<u32>(v), offset);
    } else {
        u32 v;
        if (!PageProbeReadDword(&X86SegSs, offset, &v)) return false;
        x.trace.Format(bigStack ? "pop %s:=%Xh <=([ESP]=[%Xh])+4" : "pop %s:=%Xh <=([SP]=[%Xh])+4", name, v, offset);
    }
    return true;
}

bool DoubleShift(Ctx& x) {
    static constexpr const char* kTexts[4][3] = {
        {"SHLD r/m16,r16,im8", "SHLD r/m32,r32,im8", "SHLD r/m64,r64,im8"},
        {"SHLD r/m16,r16,CL", "SHLD r/m32,r32,CL", "SHLD r/m64,r64,CL"},
        {"SHRD r/m16,r16,im8", "SHRD r/m32,r32,im8", "SHRD r/m64,r64,im8"},
        {"SHRD r/m16,r16,CL", "SHRD r/m32,r32,CL", "SHRD r/m64,r64,CL"}};
    // Bit 0 of the opcode picks CL over the immediate and bit 3, moved down to bit 1, picks SHRD:
    // A4, A5, AC and AD give 0, 1, 2 and 3. Only the template is shown; neither the ModRM byte nor
    // the immediate is fetched.
    const u32 k = (x.op & 1) | ((x.op & 8) >> 2);
    const char* text = kTexts[k][x.SizeIndex()];
    x.insn.Assign(text);
    LowerTodo(x.trace, text);
    return false;
}

// The r/m operand is read as the source, so its value can be shown beside the register it
// multiplies. lockableMemory is left false, and a LOCK prefix is therefore refused even with a
// memory operand.
bool Imul(Ctx& x) {
    const u32 w = x.Width();
    static constexpr const char* kForm[3] = {"IMUL r16,r/m16", "IMUL r32,r/m32", "IMUL r64,r/m64"};
    static constexpr const char* kRm[3] = {"r/m16", "r/m32", "r/m64"};
    u8 modrm;
    if (!x.FetchModrm(modrm, kForm[x.SizeIndex()])) return false;
    common::CNarrowString rm, reg;
    const bool ok = x.Rm(rm, modrm, w, true);
    x.Reg(reg, modrm, w);
    x.insn.Format("IMUL %s,%s", reg.GetNarrowText(), rm.IsEmpty() ? kRm[x.SizeIndex()] : rm.GetNarrowText());
    if (!ok) return false;
    // Loads 2, 4 or 8 bytes to match the operand width, and only after Rm has reported success.
    const u64 value = DasmLoad(x.d.dstOperand, w / 8);
    if (!x.d.memOperandFlag) {
        x.trace.Format("imul %s*(%s=%llXh)", reg.GetNarrowText(), rm.GetNarrowText(), Ull(value));
    } else {
        x.trace.Format("imul %s*(", reg.GetNarrowText());
        x.AppendLocation();
        x.trace.AppendFormat("=%llXh) (%s)", Ull(value), x.c.segmentOverrideName.GetNarrowText());
    }
    return true;
}

// Shows the operand classes without fetching a ModRM byte and returns false even when a row
// matches. Besides its own case it serves FarLoad at the 64-bit size and BitScan for plain BSF and
// BSR.
bool RmTemplate(Ctx& x) {
    for (const RmTemplateRow& row : kRmTemplates) {
        if (row.op != x.op) continue;
        const char* text = row.text[x.SizeIndex()];
        x.insn.Assign(text);
        LowerTodo(x.trace, text);
        return false;
    }
    return false;
}

// LSS, LFS, LGS at the 16- and 32-bit sizes: the far pointer they would load.
bool FarLoad(Ctx& x) {
    // Leaves before any operand byte is fetched; the null texts in the template table for the
    // smaller sizes rely on this test.
    if (x.sizeBase == kSizeCode64) return RmTemplate(x);
    const bool word = x.sizeBase == kSizeCode16;
    const char* mnemonic = x.op == 0xB2 ? "LSS" : x.op == 0xB4 ? "LFS" : "LGS";
    const char* lower = x.op == 0xB2 ? "lss" : x.op == 0xB4 ? "lfs" : "lgs";
    const char* segment = x.op == 0xB2 ? "SS" : x.op == 0xB4 ? "FS" : "GS";
    common::CNarrowString formName, rm, reg;
    formName.Format(word ? "%s r16,mem32" : "%s r32,mem48", mnemonic);
    u8 modrm;
    if (!x.FetchModrm(modrm, formName.GetNarrowText())) return false;
    // The pointer in memory is 4 bytes at the 16-bit size and 6 bytes at the 32-bit size, a
    // selector of 2 bytes following the offset in both.
    const bool ok = word ? x.c.DasmFormatRmDword(rm, modrm, x.cycles, false, 0)
                         : x.c.DasmFormatRmFarPointerValue(rm, modrm, x.cycles, false, 0);
    x.Reg(reg, modrm, word ? 16 : 32);
    x.insn.Format("%s %s,%s", mnemonic, reg.IsEmpty() ? (word ? "r16" : "r32") : reg.GetNarrowText(),
                  rm.IsEmpty() ? (word ? "mem32" : "mem48") : rm.GetNarrowText());
    if (!ok) return false;
    // A far pointer can come only from memory; the test stands before the probe and the loads,
    // which need a memory operand.
    if (!x.d.memOperandFlag) {
        x.trace.Assign("#UD (need reg,mem)");
        return false;
    }
    // In 64-bit code the pointer is read at the operand's linear address.
    if (!x.c.DasmProbeOperand(word ? 4 : 6)) return false;
    // The offset comes first in memory and the selector behind it: at the 16-bit size the bytes 34
    // 12 78 56 give 5678:1234.
    const u32 offset = static_cast<u32>(DasmLoad(x.d.memOperandValue, word ? 2 : 4));
    const u32 selector = static_cast<u32>(DasmLoad(x.d.memOperandValue + (word ? 2 : 4), 2));
    x.trace.Format("%s (%s:%s):=(%X:%Xh) ", lower, segment, reg.GetNarrowText(), selector, offset);
    x.AppendLocation();
    return true;
}

// BSF, BSR templates; TZCNT and LZCNT after F3 on models with the feature.
bool BitScan(Ctx& x) {
    const bool forward = x.op == 0xBC;
    const X86FeatureWordsBlock& f = X86FeatureWords;
    const bool feature = forward ? (f.leaf7Ebx & kLeaf7EbxBmi1) != 0 : (f.ext1Ecx & kExt1EcxLzcnt) != 0;
    // Without F3, or on a model lacking the feature, the byte is still BSF or BSR, so the prefix
    // is ignored rather than rejected.
    if (!(x.d.prefixFlags & 0x08) || !feature) return RmTemplate(x);
    const char* name = forward ? "TZCNT" : "LZCNT";
    // Set ahead of the fetch because FetchModrm is given no form text here; the bare mnemonic is
    // what remains if the byte cannot be read.
    x.insn.Assign(name);
    u8 modrm;
    if (!x.FetchModrm(modrm, nullptr)) return false;
    // The sign of operandSize carries the width: positive for 64 bits, negative for 32 and zero
    // for 16. GroupC7 reads it the same way.
    const u32 w = x.d.operandSize > 0 ? 64 : x.d.operandSize < 0 ? 32 : 16;
    common::CNarrowString rm, reg;
    const bool ok = x.Rm(rm, modrm, w, true);
    x.Reg(reg, modrm, w);
    x.insn.Format("%s %s,%s", name, reg.GetNarrowText(),
                  rm.IsEmpty() ? (w == 64 ? "r/m64" : w == 32 ? "r/m32" : "r/m16") : rm.GetNarrowText());
    return ok;
}

bool BitTestGroup(Ctx& x) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "???")) return false;
    // The bit tests with an immediate occupy slots 80-87 of the group table by their reg field,
    // and each takes one immediate byte.
    return GroupDelegate(x, modrm, static_cast<u16>(x.sizeBase | 0x80), &CX86CpuDebug::DasmFetchImm8);
}

bool Xadd(Ctx& x) {
    // Only the word form is decoded with its operands. The byte form at every size, and C1 at the
    // two larger sizes, get a template and return false.
    if (x.op == 0xC0 || x.sizeBase != kSizeCode16) {
        const char* text = x.op == 0xC0 ? "XADD r/m8,r8" : x.sizeBase == kSizeCode32 ? "XADD r/m32,r32" : "XADD r/m64,r64";
        x.insn.Assign(text);
        LowerTodo(x.trace, text);
        return false;
    }
    // Model codes up to 3FFF are older than the 486, which introduced XADD; the form fails there
    // with its own text before the ModRM byte is fetched.
    if (CpuModelCode <= 0x3FFF) {
        x.insn.Assign("XADD r/m16,r16 (486+)");
        x.trace.Assign("#UD (486+)");
        return false;
    }
    u8 modrm;
    if (!x.FetchModrm(modrm, "XADD r/m16,r16")) return false;
    common::CNarrowString rm, reg;
    const bool ok = x.Rm(rm, modrm, 16, true);
    x.Reg(reg, modrm, 16);
    x.insn.Format("XADD %s,%s", rm.GetNarrowText(), reg.GetNarrowText());
    if (!ok) return false;
    // Kept for the LOCK test in DasmTwoByteOpcode, where a register operand must be refused.
    x.lockableMemory = x.d.memOperandFlag != 0;
    x.trace.Format("xadd %.4xh,%.4xh", static_cast<u32>(DasmLoad(x.d.dstOperand, 2)),
                   static_cast<u32>(DasmLoad(x.d.srcOperand, 2)));
    return true;
}

// Group 0F C7 by reg, the mandatory prefixes and the mod field.
bool GroupC7(Ctx& x) {
    // The whole group shares one fetch. The prefix set is compared by value in the branches below,
    // so a combination of prefixes matches none of them.
    u8 modrm;
    if (!x.FetchModrm(modrm, "0F C7 ..")) return false;
    const u32 reg = (modrm >> 3) & 7;
    const u32 p = x.Prefixes();
    const bool registerForm = (modrm >> 6) == 3;
    const X86FeatureWordsBlock& f = X86FeatureWords;
    const u32 n = (modrm & 7) | x.d.rexB;
    switch (reg) {
    case 1:
        x.insn.Assign("CMPXCHG8/16B r/m64/128");
        x.trace.Assign("cmpxchg8/16b r/m64/128 (todo)");
        return false;
    case 3:
    case 4:
    case 5:
        if (p == 0) x.insn.Assign(reg == 3 ? "XRSTORS(64) mem" : reg == 4 ? "XSAVEC(64) mem" : "XSAVES(64) mem");
        return false;
    case 6:
    case 7: {
        // RDRAND and RDSEED: no prefix or 66 with a register, the decode's size.
        if ((p == 0 || p == 0x01) && registerForm) {
            // The width follows the operand size from the decode, not sizeBase, and the name is
            // written before the feature bit decides the result.
            const u32 w = x.d.operandSize > 0 ? 64 : x.d.operandSize < 0 ? 32 : 16;
            x.insn.Format(reg == 6 ? "RDRAND %s" : "RDSEED %s", DasmRegisterName(w, n, nullptr));
            return reg == 6 ? (f.leaf1Ecx & kLeaf1EcxRdrand) != 0 : (f.leaf7Ebx & kLeaf7EbxRdseed) != 0;
        }
        // This has to come before the VMX names: with F3, form 7 exists for a register only, and
        // its memory form is turned down here.
        if (reg == 7 && p == 0x08) {
            // RDPID: a register only.
            if (!registerForm) return false;
            // The register width follows the code mode alone: 64 bits in 64-bit code and 32
            // elsewhere, whatever the operand size.
            x.insn.Format("RDPID %s", DasmRegisterName(x.Code64() ? 64 : 32, n, nullptr));
            return (f.leaf7Ecx & kLeaf7EcxRdpid) != 0;
        }
        // What gets here with no prefix or with 66 is a memory operand, because the register forms
        // returned above. VMPTRST is the one form that writes its operand, hence the read flag.
        const char* name = nullptr;
        bool read = true;
        if (p == 0) {
            name = reg == 6 ? "VMPTRLD" : "VMPTRST";
            read = reg == 6;
        } else if (p == 0x01 && reg == 6) {
            name = "VMCLEAR";
        } else if (p == 0x08 && reg == 6 && !registerForm) {
            name = "VMXON";
        }
        if (!name) return false;
        common::CNarrowString rm;
        const bool ok = x.Rm(rm, modrm, 64, read);
        if (!x.d.memOperandFlag) return false;
        x.insn.Format("%s %s", name, rm.IsEmpty() ? "mem64" : rm.GetNarrowText());
        // Set directly because a register operand has already returned; whether LOCK is accepted
        // is then up to the attributes of the row.
        x.lockableMemory = true;
        return ok && VmxForm();
    }
    default: return false;
    }
}

bool Bswap(Ctx& x) {
    // The register number is in the opcode itself: C9 gives register 1, or 9 when rexB adds 8. No
    // ModRM byte follows.
    const char* name = DasmRegisterName(x.Width(), (x.op & 7) | x.d.rexB, nullptr);
    x.insn.Format("BSWAP %s", name);
    x.trace.Format("bswap %s (todo)", name);
    return true;
}

bool Dispatch(Ctx& x) {
    const X86FeatureWordsBlock& f = X86FeatureWords;
    switch (kCases.kinds[x.op]) {
    case Case::kDefault:
        // The whole SIMD map is closed on a model without MMX, before the delegate can write a
        // text.
        if (!(f.leaf1Edx & kLeaf1EdxMmx)) return false;
        if (!x.c.DasmSimdOpcode(static_cast<u16>(x.sizeBase | x.op), x.cycles, x.insn, x.trace, x.status)) {
            return false;
        }
        // The delegate's own operand flag is replaced so that the second column of the 0F entry is
        // charged; 3DNow! does the same below.
        x.d.memOperandFlag = 1;
        return true;
    case Case::kGroup00: {
        u8 modrm;
        if (!x.FetchModrm(modrm, "???")) return false;
        return GroupDelegate(x, modrm, static_cast<u16>(x.sizeBase | 0x68), &CX86CpuDebug::DasmFetchImm16);
    }
    case Case::kGroup01: return Group01(x);
    case Case::kTemplate:
        for (const TemplateRow& row : kTemplates) {
            if (row.op != x.op) continue;
            x.insn.Assign(row.text[x.SizeIndex()]);
            x.trace.Assign(row.trace[x.SizeIndex()]);
            break;
        }
        // Also reached after a matching row, since the break leaves only the loop.
        return false;
    case Case::kPrefetch: return Prefetch(x);
    case Case::kFemms:
        if (!IsAmd()) return false;
        x.insn.Assign("FEMMS");
        x.trace.Assign("femms (MMX->FPU state)");
        // The feature decides last, so an AMD model without 3DNow! still shows the name, while an
        // Intel model leaves no text at all.
        return (f.ext1Edx & kExt1EdxAmd3DNow) != 0;
    case Case::k3DNow:
        if (!IsAmd()) return false;
        if (!x.c.Dasm3DNowOpcode(x.cycles, x.insn)) return false;
        x.d.memOperandFlag = 1;
        return true;
    case Case::kMovToCr: return MovToCr(x);
    case Case::kVmxOrSse4a: return VmxOrSse4a(x);
    case Case::kJcc: return NearJcc(x);
    case Case::kSetcc: return Setcc(x);
    case Case::kSegmentPush: return SegmentPush(x);
    case Case::kSegmentPop: return SegmentPop(x);
    case Case::kCpuid:
        x.insn.Assign("CPUID");
        // EAX is shown because it holds the leaf that CPUID would report; only its low 32 bits
        // matter.
        x.trace.Format("cpuid (EAX=%Xh)", static_cast<u32>(X86Gpr[kRegRax]));
        return false;
    case Case::kDoubleShift: return DoubleShift(x);
    case Case::kImul: return Imul(x);
    case Case::kRmTemplate: return RmTemplate(x);
    case Case::kFarLoad: return FarLoad(x);
    case Case::kBitScan: return BitScan(x);
    case Case::kBitTestGroup: return BitTestGroup(x);
    case Case::kXadd: return Xadd(x);
    case Case::kGroupC7: return GroupC7(x);
    case Case::kBswap: return Bswap(x);
    }
    return false;
}

}  // namespace

// Runs in three steps: Dispatch builds the text and judges the form, the processor's row may still
// veto it, and the cycles of the 0F entry are added last. A false result can therefore come with
// insn and trace already filled in, and the charge for the 0F byte is made only on success.
bool CX86CpuDebug::DasmTwoByteOpcode(u16 sizeBase, u32& cycles, DasmText& insn, DasmText& trace,
                                     u32& statusFlags) {
    u8 op;
    if (!DasmFetchByteHex(&op)) {
        insn.Assign("???");
        return false;
    }
    // Before the 80386 only the descriptor groups, LAR, LSL and CLTS.
    if (CpuModelCode <= 0x2FFF && !(op <= 0x03 || op == 0x06)) {
        insn.Assign("Secondary Ops");
        trace.Assign("#UD (386+)");
        return false;
    }
    Ctx x{{*this, decode, cycles, insn, trace, statusFlags}, sizeBase, op};
    if (!Dispatch(x)) return false;
    // The processor decides what exists: its row, with the gate open.
    const X86TwoByteRow* row = X86TwoByteRowAt(static_cast<u32>(sizeBase | op));
    // No row, or a row whose gate is closed, overrides a successful Dispatch; the text already
    // written stays.
    if (!row || !X86GateOpen(row->gate)) return false;
    if (decode.prefixFlags & 0x10) {
        // The SIMD map and 3DNow! are refused outright under LOCK, whatever attributes their 0F
        // row has.
        const bool delegated = kCases.kinds[op] == Case::kDefault || kCases.kinds[op] == Case::k3DNow;
        bool lockable = (row->attributes & kRowLockable) != 0;
        // For a group the lockable attribute depends on the reg field, so the group's row replaces
        // the 0F row; a slot without a row counts as not lockable.
        if (x.groupIndex) {
            const X86GroupRow* groupRow = X86GroupRowAt(x.groupIndex);
            lockable = groupRow && (groupRow->attributes & kRowLockable);
        }
        if (delegated || !lockable || !x.lockableMemory) return false;
    }
    // Two entries per opcode start at 0x400, the second for a memory operand: IMUL (AF) from
    // memory uses 0x400 + 0x15E + 1 = 0x55F. The delegated cases and an untaken jump set the flag
    // themselves to land on the second entry.
    cycles += X86CycleTable[0x400 + 2u * op + (decode.memOperandFlag ? 1 : 0)];
    return true;
}

}  // namespace emu
