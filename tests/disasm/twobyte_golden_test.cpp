// The 0F map and the VEX moves, row by row: texts, lengths, status bits,
// traces and failure texts worked out by hand from the instruction set; the
// model and its feature words decide what exists, as in the processor.
#include <cstdio>
#include <string>

#include "cpu/models/catalogue.h"
#include "dasm_fixture.h"

namespace dasm_test {
namespace {

using Setup = void (*)(DasmFixture&);

// Model codes are ordered numbers as well as names, since RunRow compares them with 0x3000. The
// two oldest here give rows an instruction boundary: XADD decodes on kIntel486 and is refused with
// "#UD (486+)" on kIntel386, and BSWAP is refused on kIntel386 while the default model takes it.
constexpr u32 kIntel386 = 0x3100, kIntel486 = 0x4100, kAthlon = 0x7161, kPhenom = 0x7411;
// These three carry the vendor and feature contrasts. The same bytes 0F 01 FC are CLZERO on kZen
// and refused on kKabyLake, VMCALL completes on kKabyLake and fails on kZen, and kNehalem stands
// for a processor without RDRAND, BMI1, SMAP or AVX, so its rows run with no feature setup.
constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111, kNehalem = 0x7730;

// Rows are filled by position, so the order of the members is part of the table's format: a new
// member belongs at the end with a default. A row that needs a late member must spell out those
// before it, as "setz al" does with Zf, 0, nullptr, 0x528 to reach cycleEntry.
struct Row {
    const char* name;
    Mode mode;
    // A value below 0x3000 takes a special path in RunRow: the machine is entered as the default
    // model and the code is swapped in afterwards.
    u32 model;  // 0: the default model
    Bytes code;
    // The whole instruction with its prefixes, or -1 when the disassembler gives up. This member,
    // not status, tells success from failure.
    i32 length;
    // In this table 1 goes with a completed instruction that falls through, while 3 goes with both
    // the refusals and the conditional jumps, taken or not. "jz rel16 taken" has length 4 and
    // status 3, so a 3 alone does not mean that decoding failed.
    i32 status;
    // How specific the text is shows how far decoding got. A refusal before the operands are read
    // leaves the template, such as "MOV CRn,r32" at CPL 3, while one after the ModRM byte names
    // the real operands, such as "MOV CR0,DS:[EBX]" for the memory form.
    const char* insn;   // null: not checked
    // Traces show live values, so they depend on the state that setup leaves: SETZ AL reads "AL:=1
    // (Z?TRUE)" only because Zf ran first. Changing a setup or the fixture's entry registers
    // changes these strings too.
    const char* trace;  // null: not checked
    // A plain function pointer, so a lambda in the table can have no captures and reaches the
    // machine through the fixture reference it is given. RunRow calls it after Enter, on top of
    // the entry state.
    Setup setup = nullptr;
    // The position shows up in the texts of anything relative to the next instruction. In 64-bit
    // code the default placement ends the instruction at 300000h, so JZ +10h targets 300010h and a
    // [RIP+0h] operand falls on the first byte of the absent page. Rows with rel16 jumps fix an
    // offset instead, to keep their sums short.
    u64 at = 0;                  // 0: right before the hole
    // It pins down where reading stopped. "0F22" shows that the privilege check comes before the
    // ModRM fetch, and "0F0116" that LGDT reads its ModRM byte but leaves the two displacement
    // bytes alone.
    const char* dump = nullptr;  // the bytes consumed, when the row fails
    // The default is -1 because 0 would be a valid index. Neighbouring entries separate the
    // variants of one instruction: 0x508 for a taken JZ and 0x509 for one not taken, 0x528 for
    // SETZ on a register and 0x529 on memory.
    i32 cycleEntry = -1;         // the cycle-table entry the success adds
};

// Bit 6 is ZF. It is ORed in, so the other flags from the entry state stay as they were.
void Zf(DasmFixture&) { X86Rflags |= 0x40; }
// The whole 64-bit register is written, so the same setup serves "EAX=11h" in 32-bit rows and
// "RAX=11h" for MOV CR8.
void Eax11(DasmFixture&) { X86Gpr[kRegRax] = 0x11; }
// Only the privilege level changes, not the selectors. RunRow sets it back to 0 once the row has
// run.
void Cpl3(DasmFixture&) { X86Cpl = 3; }
// Just the selector is set, because a push prints and stores that value and never uses the
// segment's base.
void GsSelector(DasmFixture&) { X86SegGs.Selector = 0x2B; }
// Features the reset's filter keeps from guests, given per row.
void Avx(DasmFixture&) { X86FeatureWords.leaf1Ecx |= 1u << 28; }
// CPUID leaf 7 EBX bit 3. Without it F3 0F BC is read as plain BSF with an ignored prefix, which
// the kNehalem row checks. The LZCNT row uses this setup as well.
void Bmi1(DasmFixture&) { X86FeatureWords.leaf7Ebx |= 1u << 3; }
// CPUID leaf 7 EBX bit 20, which CLAC depends on. The "clac under F3" row sets it too, so that the
// prefix and not a missing feature is the cause of the refusal.
void Smap(DasmFixture&) { X86FeatureWords.leaf7Ebx |= 1u << 20; }
// CPUID leaf 7 ECX, unlike the two above, bit 22. The memory form is also run with it set, so that
// its refusal comes from the operand.
void Rdpid(DasmFixture&) { X86FeatureWords.leaf7Ecx |= 1u << 22; }

// Jump targets are position plus length plus displacement, cut to the operand size. JL at FFF0h
// gives FFF0h+4+20h=10014h, which wraps to 0014h, while the 66h form at 100h keeps
// 100h+7+10000h=10107h, beyond the limit: a #GP when taken, just printed when not. A leading "+"
// or "-" in the trace marks a taken jump and its direction; a taken jump by zero has neither.
// Lower-case flag letters mean the flag must be clear, as in "z?YES" for JNZ.
const Row kRows[] = {
    // Near conditional jumps: the target from the next instruction's offset.
    {"jz rel16 taken", Mode::Real, 0, {0x0F, 0x84, 0x1A, 0x00}, 4, 3, "JE/JZ +1Ah", "+jz(+1Ah)=011Eh (Z?YES)", Zf,
     0x100, nullptr, 0x508},
    {"jz rel16 not taken", Mode::Real, 0, {0x0F, 0x84, 0x1A, 0x00}, 4, 3, "JE/JZ +1Ah", "jz(+1Ah)=011Eh (Z?no)",
     nullptr, 0x100, nullptr, 0x509},
    {"jnz backward", Mode::Real, 0, {0x0F, 0x85, 0xF0, 0xFF}, 4, 3, "JNE/JNZ -10h", "-jnz(-10h)=01F4h (z?YES)",
     nullptr, 0x200},
    {"jz by zero", Mode::Real, 0, {0x0F, 0x84, 0x00, 0x00}, 4, 3, "JE/JZ +0h", "jz(+0h)=0104h (Z?YES)", Zf, 0x100},
    {"jl wraps at 16 bits", Mode::Real, 0, {0x0F, 0x8C, 0x20, 0x00}, 4, 3, "JL/JNGE +20h",
     "+jl(+20h)=0014h (O<>S?YES)", [](DasmFixture&) { X86Rflags |= 0x80; }, 0xFFF0},
    {"jl with SF and OF set", Mode::Real, 0, {0x0F, 0x8C, 0x20, 0x00}, 4, 3, "JL/JNGE +20h",
     "jl(+20h)=0124h (O<>S?no)", [](DasmFixture&) { X86Rflags |= 0x880; }, 0x100},
    {"jle taken by ZF alone", Mode::Real, 0, {0x0F, 0x8E, 0x20, 0x00}, 4, 3, "JLE/JNG +20h",
     "+jle(+20h)=0124h (Z|(O<>S)?YES)", [](DasmFixture&) { X86Rflags |= 0x40 | 0x800; }, 0x100},
    {"jg not taken with ZF", Mode::Real, 0, {0x0F, 0x8F, 0x20, 0x00}, 4, 3, "JNLE/JG +20h",
     "jg(+20h)=0124h (z&(O=S)?no)", Zf, 0x100},
    {"jo -8000h", Mode::Real, 0, {0x0F, 0x80, 0x00, 0x80}, 4, 3, "JO -8000h", nullptr, nullptr, 0x100},
    {"rel32 in 16-bit code past the limit", Mode::Real, 0, {0x66, 0x0F, 0x84, 0x00, 0x00, 0x01, 0x00}, 7, 3,
     "JE/JZ +10000h", "#GP(0) offs(00010107h)>limit(0000FFFFh)", Zf, 0x100},
    {"rel32 in 16-bit code not taken", Mode::Real, 0, {0x66, 0x0F, 0x84, 0x00, 0x00, 0x01, 0x00}, 7, 3,
     "JE/JZ +10000h", "jz(+10000h)=10107h (Z?no)", nullptr, 0x100},
    {"jo -80000000h", Mode::Flat32, 0, {0x0F, 0x80, 0x00, 0x00, 0x00, 0x80}, 6, 3, "JO -80000000h", nullptr},
    {"jz rel32 under REX.W", Mode::Long64, 0, {0x48, 0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, 7, 3, "JE/JZ +10h",
     "jz(+10h)=300010h (Z?no)"},
    {"jz rel16 under 66h in 64-bit code on AMD", Mode::Long64, kZen, {0x66, 0x0F, 0x84, 0x10, 0x00}, 5, 3,
     "JE/JZ +10h", nullptr},
    {"jz under 66h in 64-bit code elsewhere: rel32", Mode::Long64, kKabyLake,
     {0x66, 0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, 7, 3, "JE/JZ +10h", "jz(+10h)=300010h (Z?no)"},
    {"jcc backward in 32-bit code", Mode::Flat32, 0, {0x0F, 0x85, 0xF0, 0xFF, 0xFF, 0xFF}, 6, 3, "JNE/JNZ -10h",
     nullptr},
    // Conditional byte sets.
    {"setz al", Mode::Real, 0, {0x0F, 0x94, 0xC0}, 3, 1, "SETZ AL", "setz  AL:=1 (Z?TRUE)", Zf, 0, nullptr, 0x528},
    {"setnz al", Mode::Real, 0, {0x0F, 0x95, 0xC0}, 3, 1, "SETNZ AL", "setnz  AL:=0 (z?false)", Zf},
    {"seto ignores reg", Mode::Real, 0, {0x0F, 0x90, 0xC8}, 3, 1, "SETO AL", "seto  AL:=0 (O?false)"},
    {"setle by ZF", Mode::Real, 0, {0x0F, 0x9E, 0xC0}, 3, 1, "SETLE AL", "setle  AL:=1 (Z|(O<>S)?TRUE)",
     [](DasmFixture&) { X86Rflags |= 0x40 | 0x80; }},
    {"setnl with SF only", Mode::Real, 0, {0x0F, 0x9D, 0xC0}, 3, 1, "SETNL AL", "setnl  AL:=0 (O=S?false)",
     [](DasmFixture&) { X86Rflags |= 0x80; }},
    {"setz to memory", Mode::Real, 0, {0x0F, 0x94, 0x47, 0x10}, 4, 1, "SETZ DS:[BX+10h]",
     "setz [0:9010]:=0 (Z?false) (DS)", nullptr, 0, nullptr, 0x529},
    {"setz to memory with ES", Mode::Real, 0, {0x26, 0x0F, 0x94, 0x07}, 4, 1, "SETZ ES:[BX]",
     "setz [0:9000]:=1 (Z?TRUE) (ES)", Zf},
    {"setz disp8 in 32-bit code", Mode::Flat32, 0, {0x0F, 0x94, 0x43, 0x10}, 4, 1, "SETZ DS:[EBX+10h]", nullptr},
    {"setz r8b", Mode::Long64, 0, {0x41, 0x0F, 0x94, 0xC0}, 4, 1, "SETZ R8B", nullptr},
    {"setz spl under REX", Mode::Long64, 0, {0x48, 0x0F, 0x94, 0xC4}, 4, 1, "SETZ SPL", nullptr},
    {"setz in 64-bit code", Mode::Long64, 0, {0x0F, 0x94, 0x03}, 3, 1, "SETZ DS:[RBX]",
     "setz [9000]:=0 (Z?false) (DS)"},
    {"setz to a page that is not present", Mode::Long64, 0, {0x0F, 0x94, 0x05, 0x00, 0x00, 0x00, 0x00}, 7, 1,
     "SETZ DS:[RIP+0h]", "setz [300000]:=0 (Z?false) (DS)"},
    // Control registers.
    {"mov cr0,eax", Mode::Flat32, 0, {0x0F, 0x22, 0xC0}, 3, 1, "MOV CR0,EAX", "mov CR0:=(EAX=11h) (ctrl flags)", Eax11,
     0, nullptr, 0x444},
    {"mov cr4,eax", Mode::Flat32, 0, {0x0F, 0x22, 0xE0}, 3, 1, "MOV CR4,EAX", "mov CR4:=(EAX=11h) (features)", Eax11},
    {"mov cr3", Mode::Flat32, 0, {0x0F, 0x22, 0xDB}, 3, 1, "MOV CR3,EBX", "mov CR3:=(EBX=9000h) (ptable addr)"},
    {"mov cr at CPL 3", Mode::Flat32, 0, {0x0F, 0x22, 0xC0}, -1, 3, "MOV CRn,r32", "#GP(0) (priviledged)", Cpl3, 0,
     "0F22"},
    {"mov cr1", Mode::Flat32, 0, {0x0F, 0x22, 0xC8}, -1, 3, "MOV CR1,r32", "#UD (invalid register CR1)"},
    {"mov cr8,rax", Mode::Long64, 0, {0x44, 0x0F, 0x22, 0xC0}, 4, 1, "MOV CR8,RAX", "mov CR8:=(RAX=11h)", Eax11},
    {"mov cr0,r9 names 64 bits", Mode::Long64, 0, {0x41, 0x0F, 0x22, 0xC1}, 4, 1, "MOV CR0,R9",
     "mov CR0:=(R9=0h) (ctrl flags)"},
    {"mov cr9", Mode::Long64, 0, {0x44, 0x0F, 0x22, 0xC8}, -1, 3, "MOV CR9,r64", "#UD (invalid register CR9)"},
    {"mov cr0 from memory", Mode::Flat32, 0, {0x0F, 0x22, 0x03}, -1, 3, "MOV CR0,DS:[EBX]", "#UD (need CR,reg)"},
    // Fixed templates consume no ModRM byte.
    {"lar", Mode::Real, 0, {0x0F, 0x02, 0xC0}, -1, 3, "LAR r16,r/m16", "lar r16,r/m16 (todo)", nullptr, 0, "0F02"},
    {"lsl wide", Mode::Flat32, 0, {0x0F, 0x03, 0xC0}, -1, 3, "LSL r32,r32/m16", "lsl r32,r32/m16 (todo)"},
    {"syscall", Mode::Long64, 0, {0x0F, 0x05}, -1, 3, "SYSCALL", "syscall (todo)"},
    {"sysret under REX.W", Mode::Long64, 0, {0x48, 0x0F, 0x07}, -1, 3, "SYSRET", "sysret (todo)"},
    {"rdpmc under REX.W", Mode::Long64, 0, {0x48, 0x0F, 0x33}, -1, 3, "RDPMC", "rdpmc (todo)"},
    {"ud2", Mode::Flat32, 0, {0x0F, 0x0B}, -1, 3, "UD2", "(undefined always)"},
    {"wbinvd", Mode::Flat32, 0, {0x0F, 0x09}, -1, 3, "WBINVD", "wbinvd (write and invalidate caches)"},
    {"mov from dr", Mode::Flat32, 0, {0x0F, 0x21, 0xC0}, -1, 3, "MOV r32,DRn", "mov r32,DRn (todo)", nullptr, 0,
     "0F21"},
    {"sysenter", Mode::Flat32, 0, {0x0F, 0x34}, -1, 3, "SYSENTER", "fast syscall (todo)"},
    {"cpuid", Mode::Flat32, 0, {0x0F, 0xA2}, -1, 3, "CPUID", "cpuid (EAX=11h)", Eax11},
    {"shld imm", Mode::Flat32, 0, {0x0F, 0xA4, 0xC0, 0x01}, -1, 3, "SHLD r/m32,r32,im8", "shld r/m32,r32,im8 (todo)",
     nullptr, 0, "0FA4"},
    {"shrd cl under REX.W", Mode::Long64, 0, {0x48, 0x0F, 0xAD, 0xC0}, -1, 3, "SHRD r/m64,r64,CL",
     "shrd r/m64,r64,CL (todo)"},
    {"cmpxchg byte", Mode::Flat32, 0, {0x0F, 0xB0, 0xC0}, -1, 3, "CMPXCHG r/m8,r8", "cmpxchg r/m8,r8 (todo)", nullptr,
     0, "0FB0"},
    {"cmpxchg on a 386", Mode::Flat32, kIntel386, {0x0F, 0xB1, 0xC0}, -1, 3, "CMPXCHG r/m32,r32", nullptr},
    {"movzx 16-bit names its size", Mode::Real, 0, {0x0F, 0xB7, 0xC0}, -1, 3, "MOVZX r16,r/m16",
     "movzx r16,r/m16 (todo)"},
    {"movsx 16-bit names its size", Mode::Real, 0, {0x0F, 0xBF, 0xC0}, -1, 3, "MOVSX r16,r/m16", nullptr},
    {"movzx byte", Mode::Long64, 0, {0x48, 0x0F, 0xB6, 0xC0}, -1, 3, "MOVZX r64,r/m8", nullptr},
    {"bt register", Mode::Real, 0, {0x0F, 0xA3, 0xC0}, -1, 3, "BT r/m16,r16", "bt r/m16,r16 (todo)"},
    {"bsf", Mode::Flat32, 0, {0x0F, 0xBC, 0xC3}, -1, 3, "BSF r32,r/m32", nullptr},
    {"lss 16:64", Mode::Long64, 0, {0x48, 0x0F, 0xB2, 0x03}, -1, 3, "LSS 16:64", "lss 16:64 (todo)", nullptr, 0,
     "480FB2"},
    // Segment pushes and pops: the slot and the value.
    {"push fs wraps SP", Mode::Real, 0, {0x0F, 0xA0}, 2, 1, "PUSH FS", "push FS=0h =>([SP-2]=[FFFEh])",
     [](DasmFixture&) { X86Gpr[kRegRsp] = 0; }, 0, nullptr, 0x540},
    {"push fs with a 32-bit stack", Mode::Flat32, 0, {0x0F, 0xA0}, 2, 1, "PUSH FS", nullptr},
    {"push gs under REX.W", Mode::Long64, 0, {0x48, 0x0F, 0xA8}, 3, 1, "PUSH GS", "push GS=2Bh =>([RSP-8]=[6FF8h])",
     GsSelector},
    {"push gs", Mode::Long64, 0, {0x0F, 0xA8}, 2, 1, "PUSH GS", "push GS=2Bh =>([RSP-8]=[6FF8h])", GsSelector},
    {"push gs under 66h", Mode::Long64, 0, {0x66, 0x0F, 0xA8}, 3, 1, "PUSH GS", "push GS=2Bh =>([RSP-2]=[6FFEh])",
     GsSelector},
    {"pop gs 16-bit", Mode::Real, 0, {0x0F, 0xA9}, 2, 1, "POP GS", "pop GS:=1234h <=([SP]=[7000h])+2",
     [](DasmFixture& f) { f.machine->Put<u16>(kStack, 0x1234); }},
    {"pop fs 32-bit", Mode::Flat32, 0, {0x0F, 0xA1}, 2, 1, "POP FS", "pop FS:=12345678h <=([ESP]=[7000h])+4",
     [](DasmFixture& f) { f.machine->Put<u32>(kStack, 0x12345678); }},
    {"pop fs under 66h in 64-bit code", Mode::Long64, 0, {0x66, 0x0F, 0xA1}, 3, 1, "POP FS",
     "pop FS:=5678h <=([SP]=[7000h])+2", [](DasmFixture& f) { f.machine->Put<u32>(kStack, 0x12345678); }},
    {"pop gs 64-bit", Mode::Long64, 0, {0x0F, 0xA9}, 2, 1, "POP GS", "pop GS:=1122334455667788h <=([RSP]=[7000h])+8",
     [](DasmFixture& f) { f.machine->Put<u64>(kStack, 0x1122334455667788ull); }},
    {"pop gs from the device page", Mode::Flat32, 0, {0x0F, 0xA9}, 2, 1, "POP GS",
     "pop GS:=5A5A5A5Ah <=([ESP]=[D0000h])+4", [](DasmFixture&) { X86Gpr[kRegRsp] = kDevicePage; }},
    {"pop gs from a page that is not present", Mode::Long64, 0, {0x0F, 0xA9}, -1, 3, "POP GS", "*(todo)",
     [](DasmFixture&) { X86Gpr[kRegRsp] = kHolePage64; }},
    // Two-operand multiply.
    {"imul register", Mode::Real, 0, {0x0F, 0xAF, 0xC3}, 3, 1, "IMUL AX,BX", "imul AX*(BX=5h)",
     [](DasmFixture&) { X86Gpr[kRegRbx] = 5; }},
    {"imul memory", Mode::Real, 0, {0x0F, 0xAF, 0x07}, 3, 1, "IMUL AX,DS:[BX]", "imul AX*([0:9000]=5h) (DS)",
     [](DasmFixture& f) { f.machine->Put<u16>(kData, 5); }},
    {"imul 64-bit memory", Mode::Long64, 0, {0x48, 0x0F, 0xAF, 0x03}, 4, 1, "IMUL RAX,DS:[RBX]",
     "imul RAX*([9000]=8877665544332211h) (DS)",
     [](DasmFixture& f) { f.machine->Put<u64>(kData, 0x8877665544332211ull); }},
    {"imul memory not present", Mode::Long64, 0, {0x0F, 0xAF, 0x05, 0x00, 0x00, 0x00, 0x00}, -1, 3,
     "IMUL EAX,DS:[RIP+0h]", "*(todo)"},
    // Far-pointer loads.
    {"lss 16-bit", Mode::Real, 0, {0x0F, 0xB2, 0x27}, 3, 1, "LSS SP,DS:[BX]", "lss (SS:SP):=(1234:5678h) [0:9000]",
     [](DasmFixture& f) { f.machine->Put<u32>(kData, 0x12345678); }},
    {"lgs 64-bit reads the linear address", Mode::Long64, 0, {0x0F, 0xB5, 0x03}, 3, 1, "LGS EAX,DS:[RBX]",
     "lgs (GS:EAX):=(5566:11223344h) [9000]",
     [](DasmFixture& f) {
         // Without REX.W the operand is a 16:32 pointer even in 64-bit code, so four bytes of
         // offset come first in memory and end up in EAX.
         f.machine->Put<u32>(kData, 0x11223344);
         // The selector follows the offset at +4. In the 16-bit LSS row above it follows at +2,
         // which is why a single 32-bit store of 12345678h there reads back as 1234:5678h.
         f.machine->Put<u16>(kData + 4, 0x5566);
     }},
    {"lfs with a register", Mode::Real, 0, {0x0F, 0xB4, 0xC0}, -1, 3, "LFS AX,EAX", "#UD (need reg,mem)"},
    // Bit scans and the bit-test group.
    {"tzcnt", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xBC, 0xC3}, 4, 1, "TZCNT EAX,EBX", nullptr, Bmi1},
    {"lzcnt 16-bit", Mode::Real, kKabyLake, {0xF3, 0x0F, 0xBD, 0xC3}, 4, 1, "LZCNT AX,BX", nullptr, Bmi1},
    {"tzcnt without BMI1", Mode::Flat32, kNehalem, {0xF3, 0x0F, 0xBC, 0xC3}, -1, 3, "BSF r32,r/m32", nullptr},
    {"bt imm", Mode::Real, 0, {0x0F, 0xBA, 0xE0, 0xFF}, 4, 1, "BT AX,255", "bt  AX,255 (todo)"},
    {"bts imm", Mode::Flat32, 0, {0x0F, 0xBA, 0xE8, 0x25}, 4, 1, "BTS EAX,37", "bts  EAX,37 (todo)"},
    {"bt group /0", Mode::Flat32, 0, {0x0F, 0xBA, 0xC0, 0x01}, -1, 3, nullptr, nullptr},
    {"lock bts memory", Mode::Flat32, 0, {0xF0, 0x0F, 0xBA, 0x2B, 0x01}, 5, 1, "BTS DS:[EBX],1", nullptr},
    {"lock bts register", Mode::Flat32, 0, {0xF0, 0x0F, 0xBA, 0xE8, 0x01}, -1, 3, nullptr, nullptr},
    {"lock bt memory", Mode::Flat32, 0, {0xF0, 0x0F, 0xBA, 0x23, 0x01}, -1, 3, nullptr, nullptr},
    {"lock setz", Mode::Flat32, 0, {0xF0, 0x0F, 0x94, 0x03}, -1, 3, nullptr, nullptr},
    // Exchange-add, byte swap.
    {"xadd on a 486", Mode::Real, kIntel486, {0x0F, 0xC1, 0xC8}, 3, 1, "XADD AX,CX", "xadd 0012h,abcdh",
     [](DasmFixture&) {
         // ModRM C8h has reg=1 and rm=0, so AX is the destination and CX the source. The small
         // value checks that the trace pads to four digits, "0012h".
         X86Gpr[kRegRax] = 0x12;
         // The source value has letters in it to fix the lower-case hex of this trace, "abcdh",
         // where the other traces print upper case.
         X86Gpr[kRegRcx] = 0xABCD;
     }},
    {"xadd on a 386", Mode::Real, kIntel386, {0x0F, 0xC1, 0xC8}, -1, 3, "XADD r/m16,r16 (486+)", "#UD (486+)", nullptr,
     0, "0FC1"},
    {"xadd 32-bit", Mode::Flat32, 0, {0x0F, 0xC1, 0xC8}, -1, 3, "XADD r/m32,r32", "xadd r/m32,r32 (todo)"},
    {"bswap cx", Mode::Real, 0, {0x0F, 0xC9}, 2, 1, "BSWAP CX", "bswap CX (todo)"},
    {"bswap r15", Mode::Long64, 0, {0x49, 0x0F, 0xCF}, 3, 1, "BSWAP R15", nullptr},
    {"bswap on a 386", Mode::Flat32, kIntel386, {0x0F, 0xC8}, -1, 3, nullptr, nullptr},
    // Group 0F C7.
    {"rdrand", Mode::Flat32, kKabyLake, {0x0F, 0xC7, 0xF0}, 3, 1, "RDRAND EAX", nullptr},
    {"rdrand under 66h", Mode::Flat32, kKabyLake, {0x66, 0x0F, 0xC7, 0xF0}, 4, 1, "RDRAND AX", nullptr},
    {"rdrand r8", Mode::Long64, kKabyLake, {0x49, 0x0F, 0xC7, 0xF0}, 4, 1, "RDRAND R8", nullptr},
    {"rdrand without the feature", Mode::Flat32, kNehalem, {0x0F, 0xC7, 0xF0}, -1, 3, nullptr, nullptr},
    {"rdseed under 66h", Mode::Flat32, kKabyLake, {0x66, 0x0F, 0xC7, 0xF9}, 4, 1, "RDSEED CX", nullptr},
    {"rdpid", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xC7, 0xF8}, 4, 1, "RDPID EAX", nullptr, Rdpid},
    {"rdpid 64-bit", Mode::Long64, kKabyLake, {0xF3, 0x0F, 0xC7, 0xF8}, 4, 1, "RDPID RAX", nullptr, Rdpid},
    {"rdpid with memory", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xC7, 0x38}, -1, 3, nullptr, nullptr, Rdpid},
    {"vmxon with a register", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xC7, 0xF0}, -1, 3, nullptr, nullptr},
    {"rdrand under F2", Mode::Flat32, kKabyLake, {0xF2, 0x0F, 0xC7, 0xF0}, -1, 3, nullptr, nullptr},
    {"vmptrld", Mode::Flat32, kKabyLake, {0x0F, 0xC7, 0x33}, 3, 1, "VMPTRLD DS:[EBX]", nullptr},
    {"vmclear", Mode::Flat32, kKabyLake, {0x66, 0x0F, 0xC7, 0x33}, 4, 1, "VMCLEAR DS:[EBX]", nullptr},
    {"vmxon", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xC7, 0x33}, 4, 1, "VMXON DS:[EBX]", nullptr},
    {"vmptrst", Mode::Flat32, kKabyLake, {0x0F, 0xC7, 0x3B}, 3, 1, "VMPTRST DS:[EBX]", nullptr},
    {"66 C7 /7 with memory", Mode::Flat32, kKabyLake, {0x66, 0x0F, 0xC7, 0x3B}, -1, 3, nullptr, nullptr},
    {"cmpxchg8b", Mode::Flat32, 0, {0x0F, 0xC7, 0x0B}, -1, 3, "CMPXCHG8/16B r/m64/128", "cmpxchg8/16b r/m64/128 (todo)"},
    {"xrstors", Mode::Flat32, 0, {0x0F, 0xC7, 0x1B}, -1, 3, "XRSTORS(64) mem", nullptr},
    // Groups 0F 00 and 0F 01.
    {"sldt", Mode::Flat32, 0, {0x0F, 0x00, 0xC0}, -1, 3, "SLDT r/m16", "sldt r/m16 (todo)"},
    {"0F 00 /6", Mode::Flat32, 0, {0x0F, 0x00, 0x30}, -1, 3, "", nullptr},
    {"lgdt 16-bit", Mode::Real, 0, {0x0F, 0x01, 0x16, 0x00, 0x10}, -1, 3, "LGDT 24:16", "lgdt 24:16 (todo)", nullptr,
     0, "0F0116"},
    {"lidt 32-bit", Mode::Flat32, 0, {0x0F, 0x01, 0x1B}, -1, 3, "LIDT 32:16", "lidt 32:16 (todo)"},
    {"sgdt 64-bit", Mode::Long64, 0, {0x66, 0x0F, 0x01, 0x03}, -1, 3, "SGDT 16:64", nullptr},
    {"smsw register", Mode::Flat32, 0, {0x0F, 0x01, 0xE0}, -1, 3, "SMSW r/m16", nullptr},
    {"0F 01 /5 register", Mode::Flat32, 0, {0x0F, 0x01, 0xE8}, -1, 3, "", nullptr},
    {"rdtscp", Mode::Flat32, 0, {0x0F, 0x01, 0xF9}, 3, 1, "RDTSCP", nullptr, nullptr, 0, nullptr, 0x402},
    {"clzero", Mode::Flat32, kZen, {0x0F, 0x01, 0xFC}, 3, 1, "CLZERO", nullptr, nullptr, 0, nullptr, 0x403},
    {"clzero under 66h", Mode::Flat32, kZen, {0x66, 0x0F, 0x01, 0xFC}, -1, 3, "", nullptr},
    {"clzero on Intel", Mode::Flat32, kKabyLake, {0x0F, 0x01, 0xFC}, -1, 3, "", nullptr},
    {"vmmcall", Mode::Flat32, kZen, {0x0F, 0x01, 0xD9}, -1, 3, "VMMCALL", nullptr},
    {"stgi", Mode::Flat32, kZen, {0x0F, 0x01, 0xDC}, -1, 3, "STGI", nullptr},
    {"vmrun", Mode::Flat32, kZen, {0x0F, 0x01, 0xD8}, 3, 1, "VMRUN RAX", nullptr},
    {"vmcall", Mode::Flat32, kKabyLake, {0x0F, 0x01, 0xC1}, 3, 1, "VMCALL", nullptr},
    {"vmcall without VMX", Mode::Flat32, kZen, {0x0F, 0x01, 0xC1}, -1, 3, "VMCALL", nullptr},
    {"vmcall in real mode", Mode::Real, kKabyLake, {0x0F, 0x01, 0xC1}, -1, 3, "VMCALL", nullptr},
    {"vmfunc", Mode::Flat32, kKabyLake, {0x0F, 0x01, 0xD4}, -1, 3, "VMFUNC", nullptr},
    {"vmread in compatibility mode", Mode::Compat, kKabyLake, {0x0F, 0x78, 0xC8}, -1, 3, "", nullptr},
    {"clac", Mode::Flat32, kKabyLake, {0x0F, 0x01, 0xCA}, 3, 1, "CLAC", nullptr, Smap},
    {"clac under F3", Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0x01, 0xCA}, -1, 3, "", nullptr, Smap},
    {"clac without SMAP", Mode::Flat32, kNehalem, {0x0F, 0x01, 0xCA}, -1, 3, "", nullptr},
    {"monitor", Mode::Flat32, 0, {0x0F, 0x01, 0xC8}, -1, 3, "MONITOR", nullptr},
    {"xgetbv", Mode::Flat32, 0, {0x0F, 0x01, 0xD0}, -1, 3, "XGETBV", nullptr},
    {"swapgs outside 64-bit code", Mode::Flat32, 0, {0x0F, 0x01, 0xF8}, -1, 3, "SWAPGS", nullptr},
    {"0F 01 FA", Mode::Flat32, 0, {0x0F, 0x01, 0xFA}, -1, 3, "", nullptr},
    // The vendor forms.
    {"femms on Intel", Mode::Flat32, 0, {0x0F, 0x0E}, -1, 3, "", nullptr},
    {"femms on an Athlon", Mode::Flat32, kAthlon, {0x0F, 0x0E}, 2, 1, "FEMMS", "femms (MMX->FPU state)"},
    {"3DNow! on Intel", Mode::Flat32, 0, {0x0F, 0x0F, 0xC1, 0x9E}, -1, 3, "", nullptr},
    {"prefetchw", Mode::Flat32, 0, {0x0F, 0x0D, 0x0B}, 3, 1, "PREFETCHW DS:[EBX]", nullptr},
    {"prefetch with a register", Mode::Flat32, 0, {0x0F, 0x0D, 0xC0}, -1, 3, "", nullptr},
    {"vmread", Mode::Flat32, kKabyLake, {0x0F, 0x78, 0xC8}, 3, 1, "VMREAD EAX,ECX", nullptr},
    {"vmwrite 64-bit", Mode::Long64, kKabyLake, {0x0F, 0x79, 0xC8}, 3, 1, "VMWRITE RCX,RAX", nullptr},
    {"vmread without VMX", Mode::Flat32, kZen, {0x0F, 0x78, 0xC8}, -1, 3, "", nullptr},
    {"extrq", Mode::Flat32, kPhenom, {0x66, 0x0F, 0x78, 0xC1, 0x05, 0x07}, 6, 1, "EXTRQ XMM1,05h,07h", nullptr},
    {"extrq with reg 1", Mode::Flat32, kPhenom, {0x66, 0x0F, 0x78, 0xC9, 0x05, 0x07}, -1, 3, "", nullptr},
    {"insertq", Mode::Flat32, kPhenom, {0xF2, 0x0F, 0x79, 0xCA}, 4, 1, "INSERTQ XMM1,XMM2", nullptr},
    {"extrq without a prefix", Mode::Flat32, kPhenom, {0x0F, 0x78, 0xC1, 0x05, 0x07}, -1, 3, "", nullptr},
    // Before the 386.
    {"0F 05 on a 286", Mode::Real, 0x2000, {0x0F, 0x05}, -1, 3, "Secondary Ops", "#UD (386+)"},
    {"clts on a 286", Mode::Real, 0x2000, {0x0F, 0x06}, -1, 3, "CLTS", "clts (todo)"},
    // VEX moves.
    {"vmovq rax,xmm8", Mode::Long64, kKabyLake, {0xC4, 0x61, 0xF9, 0x7E, 0xC0}, 5, 1, "VMOVQ RAX,XMM8", nullptr, Avx},
    {"vmovq r8,xmm0", Mode::Long64, kKabyLake, {0xC4, 0xC1, 0xF9, 0x7E, 0xC0}, 5, 1, "VMOVQ R8,XMM0", nullptr, Avx},
    {"vmovd eax,xmm0", Mode::Long64, kKabyLake, {0xC5, 0xF9, 0x7E, 0xC0}, 4, 1, "VMOVD EAX,XMM0", nullptr, Avx},
    {"vex W outside 64-bit code", Mode::Flat32, kKabyLake, {0xC4, 0xE1, 0xF9, 0x7E, 0xC0}, 5, 1, "VMOVD EAX,XMM0",
     nullptr, Avx},
    {"vex map 2", Mode::Long64, kKabyLake, {0xC4, 0xE2, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex map 0", Mode::Long64, kKabyLake, {0xC4, 0xE0, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex in real mode", Mode::Real, kKabyLake, {0xC5, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex without AVX", Mode::Long64, kNehalem, {0xC5, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr},
    {"vmovq xmm0,xmm1", Mode::Long64, kKabyLake, {0xC5, 0xFA, 0x7E, 0xC1}, 4, 1, "VMOVQ XMM0,XMM1", nullptr, Avx},
    {"vmovq xmm1,xmm0", Mode::Long64, kKabyLake, {0xC5, 0xF9, 0xD6, 0xC1}, 4, 1, "VMOVQ XMM1,XMM0", nullptr, Avx},
    {"vmovq xmm from memory", Mode::Flat32, kKabyLake, {0xC5, 0xFA, 0x7E, 0x03}, 4, 1, "VMOVQ XMM0,DS:[EBX]", nullptr, Avx},
    {"vmovq to memory", Mode::Long64, kKabyLake, {0xC5, 0x79, 0xD6, 0x03}, 4, 1, "VMOVQ DS:[RBX],XMM8", nullptr, Avx},
    {"vmovq xmm from a page not present", Mode::Long64, kKabyLake, {0xC5, 0xFA, 0x7E, 0x05, 0x00, 0x00, 0x00, 0x00},
     -1, 3, "VMOVQ XMM0,DS:[RIP+0h]", nullptr, Avx},
    {"vex L", Mode::Long64, kKabyLake, {0xC5, 0xFD, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex vvvv", Mode::Long64, kKabyLake, {0xC5, 0xF1, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"66 before vex", Mode::Long64, kKabyLake, {0x66, 0xC5, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"REX before vex", Mode::Long64, kKabyLake, {0x40, 0xC5, 0xF9, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex without implied prefix", Mode::Long64, kKabyLake, {0xC5, 0xF8, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex implied F2", Mode::Long64, kKabyLake, {0xC5, 0xFB, 0x7E, 0xC0}, -1, 3, "", nullptr, Avx},
    {"vex D6 implied F3", Mode::Long64, kKabyLake, {0xC5, 0xFA, 0xD6, 0xC0}, -1, 3, "", nullptr, Avx},
};

// Runs table rows one at a time on the fixture's machine. CpuModelCode is global and RunRow leaves
// the row's model in it, so that the caller's checks still see that model; the fixture therefore
// has to put the default back when a test ends.
class DasmTwoByteGolden : public DasmFixture {
protected:
    // The model is restored before the base class tears down, so that the base never runs under
    // the last row's model. GoogleTest calls this after failed tests as well, which keeps a
    // failure here from changing the tests that follow.
    void TearDown() override {
        CpuModelCode = kModel;
        DasmFixture::TearDown();
    }
    // The bytes come apart from the row because the truncation test runs the same row with a
    // shortened copy; everything else, such as mode, model, setup and position, still comes from
    // the row. Enter, the model, the setup, the bytes and the call must stay in this order, as
    // each step builds on the state the one before it left.
    Outcome RunRow(const Row& r, const Bytes& code) {
        // Models before the 386 are not catalogued: only the code changes.
        const u32 model = r.model ? r.model : kModel;
        // For 0x2000 the machine is entered as the default model; for 0x8111 it is entered as that
        // model itself, so the entry state already fits it.
        CpuModelCode = model < 0x3000 ? kModel : model;
        Enter(r.mode);
        // Now the disassembler gets to see a code such as 0x2000, together with the default
        // model's entry state. For catalogued models this writes the same value again.
        CpuModelCode = model;
        // It has to follow Enter: the setups change single flags, registers and feature bits of
        // the state entered, and entering afterwards would bring back the filtered feature words.
        if (r.setup) r.setup(*this);
        Place(code, r.at);
        const Outcome o = Disassemble();
        // Undoes Cpl3 for whatever runs next. The outcome has already been taken, so the row's own
        // result is not affected.
        X86Cpl = 0;
        return o;
    }
    const u32 kModel = kX86DefaultModelCode;
};

// Every row is run even if earlier ones fail, because the checks here are EXPECTs and each row
// enters the machine anew. No row may rely on the state another one left.
TEST_F(DasmTwoByteGolden, Rows) {
    for (const Row& r : kRows) {
        // Many rows differ in a single byte or in the mode alone, so a failure message needs the
        // row's name and mode to be traced back to the table.
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        const Outcome o = RunRow(r, r.code);
        // Null texts are handed on as they are; the null convention of Row is left to ExpectRow.
        ExpectRow(o, r.code, r.length, r.status, r.insn, r.trace);
        if (r.dump) {
            EXPECT_EQ(o.dump, r.dump);
        }
        if (r.cycleEntry >= 0) {
            // The 1 is counted beside the table entry. VexCycles sees the same base: 1 plus the
            // single cycle of a VEX move makes 2. The entry is read from the table at run time, so
            // new timings need no change to the rows.
            EXPECT_EQ(o.cycles, 1u + X86CycleTable[r.cycleEntry]);
        }
    }
}

// A succeeding row cut after each byte fails with "??" ending the dump.
TEST_F(DasmTwoByteGolden, TruncatedAtEveryByte) {
    // Each cut goes through RunRow again with its own Enter and setup, so a shortened run cannot
    // leave registers or flags behind for the next. A row added to kRows is covered here with no
    // further work.
    ExpectEveryCutFails(kRows, [&](const Row& r, const Bytes& cut) { return RunRow(r, cut); });
}

// The texts left when a later byte cannot be fetched.
TEST_F(DasmTwoByteGolden, FailureTexts) {
    const struct {
        Mode mode;
        u32 model;
        Bytes code;
        const char* insn;
    } rows[] = {
        {Mode::Real, 0, {0x0F}, "???"},
        {Mode::Flat32, 0, {0x0F, 0x00}, "???"},
        {Mode::Flat32, 0, {0x0F, 0x01}, "0F 01 .."},
        {Mode::Flat32, 0, {0x0F, 0xC7}, "0F C7 .."},
        {Mode::Flat32, 0, {0x0F, 0xBA}, "???"},
        {Mode::Flat32, 0, {0x0F, 0x87, 0x01}, "JNBE/JA soff32"},
        {Mode::Real, 0, {0x0F, 0x80, 0x01}, "JO soff16"},
        {Mode::Real, 0, {0x0F, 0x90}, "SETO r/m8"},
        {Mode::Real, 0, {0x0F, 0x94, 0x47}, "SETZ r/m8"},
        {Mode::Flat32, 0, {0x0F, 0x22}, "MOV CRn,r32"},
        {Mode::Flat32, 0, {0x0F, 0xAF}, "IMUL r32,r/m32"},
        {Mode::Real, 0, {0x0F, 0xB2}, "LSS r16,mem32"},
        {Mode::Flat32, 0, {0x0F, 0xB4}, "LFS r32,mem48"},
        {Mode::Flat32, 0, {0x0F, 0x0D}, "PREFETCH mem8"},
        {Mode::Real, kIntel486, {0x0F, 0xC1}, "XADD r/m16,r16"},
        {Mode::Flat32, kKabyLake, {0xF3, 0x0F, 0xBC}, "TZCNT"},
        {Mode::Real, 0, {0x0F, 0xBA, 0xE0}, "BT AX,im8"},
        {Mode::Flat32, kKabyLake, {0x0F, 0x78}, "VMREAD r/m32,r32"},
        {Mode::Long64, kKabyLake, {0x0F, 0x79}, "VMWRITE r64,r/m64"},
        {Mode::Flat32, kPhenom, {0x66, 0x0F, 0x78}, "EXTRQ xmmr,im8,im8"},
        {Mode::Flat32, kPhenom, {0x66, 0x0F, 0x78, 0xC1}, "EXTRQ XMM1,im8,im8"},
        {Mode::Flat32, kPhenom, {0x66, 0x0F, 0x78, 0xC1, 0x05}, "EXTRQ XMM1,05h,im8"},
        {Mode::Long64, kKabyLake, {0xC5}, "LDS r32,mem"},
        {Mode::Long64, kKabyLake, {0xC5, 0xF9}, "VEX???"},
        {Mode::Long64, kKabyLake, {0xC4, 0xE1}, "VEX???"},
        {Mode::Long64, kKabyLake, {0xC4, 0xE2, 0xF9}, "VEX???"},
        {Mode::Long64, kKabyLake, {0xC5, 0xF9, 0x7E}, "VMOVD r/m32,xmmr"},
        {Mode::Long64, kKabyLake, {0xC4, 0xE1, 0xF9, 0x7E}, "VMOVQ r/m64,xmmr"},
        {Mode::Long64, kKabyLake, {0xC5, 0xFA, 0x7E}, "VMOVQ xmmr,xmmr/m64"},
        {Mode::Long64, kKabyLake, {0xC5, 0xF9, 0xD6}, "VMOVQ xmmr/m64,xmmr"},
    };
    const u32 model = kX86DefaultModelCode;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insn);
        // No entry here is older than the 386, so the model can be set once before Enter, without
        // the detour RunRow makes. An entry below 0x3000 would need that detour.
        CpuModelCode = r.model ? r.model : model;
        Enter(r.mode);
        // Set for every entry, as the table has no setup column. Without AVX the VEX entries would
        // be refused for the missing feature and not for the missing byte. It must come after
        // Enter, which resets the feature words.
        Avx(*this);
        // Needed by the F3 0F BC entry, which would otherwise leave the text of BSF and not
        // "TZCNT".
        Bmi1(*this);
        // No position is given, so the bytes go to the default place. The test counts on the fetch
        // after the last byte failing; at a place with readable bytes behind it, the instruction
        // could complete.
        Place(r.code);
        const Outcome o = Disassemble();
        // The default returns at once, since the checks below need only the outcome. The next
        // entry picks its own model in any case.
        CpuModelCode = model;
        // Length -1 with status 3 is the same pair the refused rows of kRows have, so a fetch that
        // fails and an encoding that is refused look alike here; the text is what tells them
        // apart.
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.texts[2], r.insn);
    }
}

// The VEX moves add one cycle of their own and read no table.
TEST_F(DasmTwoByteGolden, VexCycles) {
    const u32 model = kX86DefaultModelCode;
    // The model is set before Enter and AVX after it, the same order as in RunRow, because
    // entering resets the feature words.
    CpuModelCode = kKabyLake;
    Enter(Mode::Long64);
    Avx(*this);
    // VMOVD EAX,XMM0, the register form also found in kRows. The second byte F9h holds vvvv=1111
    // (no extra operand), L=0 and pp=01, which stands for the 66h prefix.
    Place({0xC5, 0xF9, 0x7E, 0xC0});
    const Outcome o = Disassemble();
    CpuModelCode = model;
    // Checked along with the cycles so that the count is known to belong to a completed move and
    // not to a refusal.
    EXPECT_EQ(o.length, 4);
    // One cycle as the base and one for the move. A table entry added on top would show here as a
    // larger count.
    EXPECT_EQ(o.cycles, 2u);
}

}  // namespace
}  // namespace dasm_test
