// The one-byte map's traces and its partial texts, row by row, worked out
// by hand from the instruction set and the state each row sets up; then
// the rows whose trace reads memory, with that memory unreadable: the
// decode fails and the guest sees nothing.
#include <string>

#include "dasm_fixture.h"

namespace dasm_test {
namespace {

using RowSetup = void (*)(DasmFixture&);

// One table row drives one decode. Run takes the mode, the code bytes, the setup and the address,
// and hands back an Outcome that ExpectRow compares with the four expected fields. The same rows
// feed two tests: Rows decodes them whole with their setup, and TruncatedAtEveryByte decodes
// shortened copies of the code without it. The tests for partial texts and for unreadable memory
// keep smaller tables of their own, since their rows all fail with the same length and status.
struct Row {
    const char* name;
    Mode mode;
    Bytes code;
    // Bytes the decode takes, prefixes and immediates included, so REX.W with an imm64 MOV gives
    // 10. A decode that ends in an exception or finds no valid form gives -1, and the rows pair
    // that with status 3.
    i32 length;
    // Status 1 is a decode that can go on to the next instruction. Status 3 alone does not mean
    // failure: a 16-bit JZ by zero has length 2 and status 3, so length has to be checked as well.
    i32 status;
    const char* insn;   // null: not checked
    // In a trace ":=" marks what is written and "=" what was read: "[2000:20]:=[1000:10]=42h"
    // stores to 2000:20 the 42h found at 1000:10. Outside 64-bit code a memory address is
    // selector:offset, in 64-bit code a single number with any FS or GS base already added.
    const char* trace;  // null: not checked
    // A plain function pointer, so lambdas in the tables cannot capture; they reach memory through
    // the fixture argument and the registers through globals. It has to return void, because
    // ASSERT_TRUE leaves the function it stands in with a bare return. A failed assertion
    // therefore ends the setup, not the loop over the rows.
    RowSetup setup = nullptr;
    // Needed where the result depends on the address. The RIP-relative MOV starts at 400FF6h and
    // has 10 bytes, so the next instruction is at 401000h and the operand at 401010h. The wrapping
    // JZ starts at 3 and has 2 bytes: 5 - Ah is FFFFFFFBh in 32 bits.
    u64 at = 0;  // 0: right before the hole
};

// The string rows' state: ES 2000h, DS 1000h, SI 10h, DI 20h, AL 0Dh; the
// source holds 42h, the destination 41h, ES:SI 55h.
void Strings(DasmFixture& f) {
    // Real-mode bases are the selector times 16, so ES:DI is 20000h + 20h = 20020h, DS:SI is
    // 10010h and ES:SI is 20010h. The Put calls below use these linear addresses and must change
    // together with the selectors and offsets.
    ASSERT_TRUE(X86LoadSegmentRegister(X86SegEs, 0x2000, 1));
    ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x1000, 1));
    X86Gpr[kRegRsi] = 0x10;
    X86Gpr[kRegRdi] = 0x20;
    X86Gpr[kRegRax] = 0x0D;
    // Written as a dword although only the low byte matters: the word and dword rows then read
    // known zeros above it and print 0042h and 00000042h.
    f.machine->Put<u32>(0x10010, 0x42);
    f.machine->Put<u32>(0x20020, 0x41);
    // A value unlike 42h at the same offset in the other segment, so the row with the ES override
    // shows which segment the source was read from.
    f.machine->Put<u8>(0x20010, 0x55);
}

// 64-bit strings: RSI at 9000h holding 1122334455667788h, RDI at 9100h.
void Strings64(DasmFixture& f) {
    // ES and DS add no base in 64-bit code, so these offsets are the linear addresses themselves
    // and the traces print them without a selector.
    X86Gpr[kRegRsi] = 0x9000;
    X86Gpr[kRegRdi] = 0x9100;
    X86Gpr[kRegRax] = 0x0D;
    // Eight different bytes, so a read of the wrong width or offset shows up in the trace. The
    // lowest address holds 88h, which is what a LODSB from 9000h must return.
    f.machine->Put<u64>(0x9000, 0x1122334455667788ull);
}

// The stack top at 7000h holds 8877665544331234h.
void StackTop(DasmFixture& f) { f.machine->Put<u64>(0x7000, 0x8877665544331234ull); }

// The memory rows' state: DS 1000h, BX 20h, AL 41h; DS:BX holds 5678h.
void DataAt1000(DasmFixture& f) {
    // DS:BX becomes 10000h + 20h = 10020h, the address written below. Loading DS also makes the
    // trace print [1000:20], where a row without setup prints [0:9000].
    ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x1000, 1));
    X86Gpr[kRegRbx] = 0x20;
    X86Gpr[kRegRax] = 0x41;
    f.machine->Put<u16>(0x10020, 0x5678);
}

// The register named by a row's setup on the page that is not present.
void RbxOnHole(DasmFixture&) { X86Gpr[kRegRbx] = kHolePage64; }
// The trace prints this address as 300000h. Rows that use one of these helpers either prove that
// the memory is not read, as LEA and a plain store do, or that reading it fails the decode.
void RsiOnHole(DasmFixture&) { X86Gpr[kRegRsi] = kHolePage64; }
void RspOnHole(DasmFixture&) { X86Gpr[kRegRsp] = kHolePage64; }

// Rows without a setup lean on the fixture's starting state, which the expected texts show as BX
// 9000h and SP 7000h. StackTop's value makes the width visible: a word pop gives 1234h, a dword
// pop 44331234h, a qword pop all 16 digits. In the row where the 16-bit stack wraps, ESP is
// 12340000h, yet only SP counts: 0 - 2 gives FFFEh.
const Row kRows[] = {
    // Group 3: multiply and divide name their operands.
    {"mul byte", Mode::Real, {0xF6, 0xE3}, 2, 1, "MUL AX,BL", "mul AX,BL (todo)"},
    {"div dword", Mode::Flat32, {0xF7, 0xF1}, 2, 1, "DIV EDX_EAX,ECX", "div EDX_EAX,ECX (todo)"},
    {"imul word in memory", Mode::Real, {0xF7, 0x2F}, 2, 1, "IMUL DX_AX,DS:[BX]", "imul DX_AX,DS:[BX] (todo)"},
    {"idiv qword in memory", Mode::Long64, {0x48, 0xF7, 0x3B}, 3, 1, "IDIV RDX_RAX,DS:[RBX]",
     "idiv RDX_RAX,DS:[RBX] (todo)"},

    // Strings: one iteration, every digit of the width.
    {"rep movsb", Mode::Real, {0xF3, 0xA4}, 2, 1, "REP MOVSB ES:DI,DS:SI", "rep movsb [2000:20]:=[1000:10]=42h",
     Strings},
    {"F2 movsb is rep as well", Mode::Real, {0xF2, 0xA4}, 2, 1, "REP MOVSB ES:DI,DS:SI",
     "rep movsb [2000:20]:=[1000:10]=42h", Strings},
    {"movsw", Mode::Real, {0xA5}, 1, 1, "MOVSW ES:DI,DS:SI", "movsw [2000:20]:=[1000:10]=0042h", Strings},
    {"an override moves the source", Mode::Real, {0x26, 0xA4}, 2, 1, "MOVSB ES:DI,ES:SI",
     "movsb [2000:20]:=[2000:10]=55h", Strings},
    {"repe cmpsb", Mode::Real, {0xF3, 0xA6}, 2, 1, "REPE CMPSB DS:SI,ES:DI", "repe cmpsb [2000:20]=41h,[1000:10]=42h",
     Strings},
    {"the later repeat prefix decides", Mode::Real, {0xF3, 0xF2, 0xA6}, 3, 1, "REPNE CMPSB DS:SI,ES:DI",
     "repne cmpsb [2000:20]=41h,[1000:10]=42h", Strings},
    {"cmpsw", Mode::Real, {0xA7}, 1, 1, "CMPSW DS:SI,ES:DI", "cmpsw [2000:20]=0041h,[1000:10]=0042h", Strings},
    {"scasb", Mode::Real, {0xAE}, 1, 1, "SCASB AL,ES:DI", "scasb [2000:20]=41h, AL=0Dh", Strings},
    {"scasd", Mode::Real, {0x66, 0xAF}, 2, 1, "SCASD EAX,ES:DI", "scasdw [2000:20]=00000041h, EAX=0000000Dh",
     Strings},
    {"stosb", Mode::Real, {0xAA}, 1, 1, "STOSB ES:DI,AL", "stosb [2000:20]:=0Dh", Strings},
    {"stosd", Mode::Real, {0x66, 0xAB}, 2, 1, "STOSD ES:DI,EAX", "stosdw [2000:20]:=0000000Dh", Strings},
    {"lodsb", Mode::Real, {0xAC}, 1, 1, "LODSB DS:SI->AL", "lodsb AL:=[1000:10]=42h", Strings},
    {"lodsd", Mode::Real, {0x66, 0xAD}, 2, 1, "LODSD DS:SI->EAX", "lodsdw EAX:=[1000:10]=00000042h", Strings},
    {"stosq", Mode::Long64, {0x48, 0xAB}, 2, 1, "STOSQ ES:RDI,RAX", "stosqw [9100]:=000000000000000Dh", Strings64},
    {"movsq", Mode::Long64, {0x48, 0xA5}, 2, 1, "MOVSQ RDI,DS:RSI", "movsq [9100]:=[9000]=1122334455667788h",
     Strings64},
    {"movsq under 67h", Mode::Long64, {0x67, 0x48, 0xA5}, 3, 1, "MOVSQ EDI,DS:ESI",
     "movsq [9100]:=[9000]=1122334455667788h",
     [](DasmFixture& f) {
         // Strings64 has to run first: it assigns RSI and RDI whole and would wipe out the high
         // bits set below.
         Strings64(f);
         // Bit 32 is set in both index registers, and the 67h prefix must drop it. RSI is then
         // 100009000h, but ESI is still 9000h, so the trace stays the same as without the prefix.
         // An address taken from the full register would print 100009000.
         X86Gpr[kRegRsi] |= 0x100000000ull;
         X86Gpr[kRegRdi] |= 0x100000000ull;
     }},
    {"lodsb through GS in 64-bit code", Mode::Long64, {0x65, 0xAC}, 2, 1, "LODSB GS:RSI->AL",
     "lodsb AL:=[9000]=88h",
     [](DasmFixture& f) {
         Strings64(f);
         // GS keeps its base in 64-bit code, unlike DS and ES: 1000h + 8000h = 9000h, where
         // Strings64 put its qword. The trace prints the sum, and the byte read there is 88h.
         X86SegGs.Base = 0x1000;
         // Replaces the 9000h set by Strings64, so it has to come after that call; otherwise the
         // read would go to A000h.
         X86Gpr[kRegRsi] = 0x8000;
     }},

    // Ports: the port, and what OUT would write.
    {"in imm", Mode::Real, {0xE4, 0x60}, 2, 1, "IN AL,60h", "in AL,60h"},
    {"in eax,imm", Mode::Flat32, {0xE5, 0x71}, 2, 1, "IN EAX,71h", "in EAX,71h"},
    {"out imm,al", Mode::Real, {0xE6, 0xE9}, 2, 1, "OUT E9h,AL", "out E9h,AL=05h",
     [](DasmFixture&) { X86Gpr[kRegRax] = 5; }},
    {"out imm,ax", Mode::Real, {0xE7, 0x80}, 2, 1, "OUT 80h,AX", "out 80h,AX=1234h",
     [](DasmFixture&) { X86Gpr[kRegRax] = 0x1234; }},
    {"out dx,al", Mode::Real, {0xEE}, 1, 1, "OUT DX,AL", "out 03F8h,AL=41h (DX)",
     [](DasmFixture&) {
         // The port comes from DX and is printed with four digits, 03F8h, while the instruction
         // text names only the register. The "(DX)" at the end of the trace tells it apart from an
         // immediate port.
         X86Gpr[kRegRdx] = 0x3F8;
         X86Gpr[kRegRax] = 0x41;
     }},
    {"out dx,eax with four digits", Mode::Flat32, {0xEF}, 1, 1, "OUT DX,EAX", "out 03F8h,EAX=0005h (DX)",
     [](DasmFixture&) {
         X86Gpr[kRegRdx] = 0x3F8;
         // A small value in EAX prints with four digits, 0005h, although the operand is a dword.
         // The next row has the same code and a value that needs all eight digits, so the two
         // together pin the padding to the value and not to the operand size.
         X86Gpr[kRegRax] = 5;
     }},
    {"out dx,eax with eight", Mode::Flat32, {0xEF}, 1, 1, "OUT DX,EAX", "out 03F8h,EAX=12345678h (DX)",
     [](DasmFixture&) {
         X86Gpr[kRegRdx] = 0x3F8;
         X86Gpr[kRegRax] = 0x12345678;
     }},
    {"in eax,dx under REX.W", Mode::Long64, {0x48, 0xED}, 2, 1, "IN EAX,DX", "in EAX,0060h (DX)",
     [](DasmFixture&) { X86Gpr[kRegRdx] = 0x10060; }},
    {"rep insb", Mode::Real, {0xF3, 0x6C}, 2, 1, "REP INSB [DX]->ES:DI", "REP INSB [DX]->ES:DI"},
    {"F2 insb is rep as well", Mode::Real, {0xF2, 0x6C}, 2, 1, "REP INSB [DX]->ES:DI", "REP INSB [DX]->ES:DI"},
    {"rep outsw through CS", Mode::Real, {0x2E, 0xF3, 0x6F}, 3, 1, "REP OUTSW CS:SI->[DX]",
     "REP OUTSW CS:SI->[DX]"},
    {"insd", Mode::Flat32, {0x6D}, 1, 1, "INSD [DX]->ES:EDI", "INSD [DX]->ES:EDI"},
    {"outsb", Mode::Flat32, {0x6E}, 1, 1, "OUTSB DS:ESI->[DX]", "OUTSB DS:ESI->[DX]"},
    {"insb before the 286", Mode::Real, {0x6C}, -1, 3, "INSB [DX]->ES:DI (286+)", "#UD (286+)",
     [](DasmFixture&) { CpuModelCode = 0x1FFF; }},
    {"outsw before the 286", Mode::Real, {0x6F}, -1, 3, "OUTSW DS:SI->[DX] (286+)", "#UD (286+)",
     [](DasmFixture&) { CpuModelCode = 0x1FFF; }},

    // Flags, conversions and the rest.
    {"cmc with the carry set", Mode::Real, {0xF5}, 1, 1, "CMC", "C_FLAG^1:=0", [](DasmFixture&) { X86Rflags |= 1; }},
    {"cmc with the carry clear", Mode::Real, {0xF5}, 1, 1, "CMC", "C_FLAG^1:=1"},
    {"clc", Mode::Real, {0xF8}, 1, 1, "CLC", "C_FLAG:=0"},
    {"stc", Mode::Flat32, {0xF9}, 1, 1, "STC", "C_FLAG:=1"},
    {"cli", Mode::Real, {0xFA}, 1, 1, "CLI", "I_FLAG:=0"},
    {"sti", Mode::Long64, {0xFB}, 1, 1, "STI", "I_FLAG:=1"},
    {"cld", Mode::Real, {0xFC}, 1, 1, "CLD", "D_FLAG:=0"},
    {"std", Mode::Flat32, {0xFD}, 1, 1, "STD", "D_FLAG:=1"},
    {"hlt at CPL 0", Mode::Real, {0xF4}, 1, 1, "HLT", "halt (until h/w interrupt)"},
    {"hlt at CPL 3", Mode::Flat32, {0xF4}, -1, 3, "HLT", "#GP(0) (priviledged)", [](DasmFixture&) { X86Cpl = 3; }},
    {"setalc", Mode::Real, {0xD6}, 1, 1, "SETALC", "setalc (todo)", [](DasmFixture&) { CpuModelCode = 0x4FFF; }},
    {"D6 on a later model", Mode::Real, {0xD6}, 1, 1, "NOP (reserved)", "setalc (todo)",
     [](DasmFixture&) { CpuModelCode = 0x5000; }},
    {"cbw", Mode::Real, {0x98}, 1, 1, "CBW", "cbw (todo)"},
    {"cwde", Mode::Flat32, {0x98}, 1, 1, "CWDE", "cwde (todo)"},
    {"cdqe", Mode::Long64, {0x48, 0x98}, 2, 1, "CDQE", "cdqe (todo)"},
    {"cwd", Mode::Real, {0x99}, 1, 1, "CWD", "cwd (todo)"},
    {"cdq", Mode::Flat32, {0x99}, 1, 1, "CDQ", "cdq (todo)"},
    {"cqo", Mode::Long64, {0x48, 0x99}, 2, 1, "CQO", "cqo (todo)"},
    {"sahf", Mode::Real, {0x9E}, 1, 1, "SAHF", "sahf (todo)"},
    {"lahf", Mode::Flat32, {0x9F}, 1, 1, "LAHF", "lahf (todo)"},
    {"xlat", Mode::Real, {0xD7}, 1, 1, "XLAT", "xlat (todo)"},
    {"daa under REX.W is no form", Mode::Long64, {0x48, 0x27}, -1, 3, nullptr, "!!!(unknown)!!!"},
    {"aam under REX.W is no form", Mode::Long64, {0x48, 0xD4, 0x0A}, -1, 3, nullptr, "!!!(unknown)!!!"},
    {"pusha under REX.W is no form", Mode::Long64, {0x48, 0x60}, -1, 3, nullptr, "!!!(unknown)!!!"},
    {"push es under REX.W is no form", Mode::Long64, {0x48, 0x06}, -1, 3, nullptr, "!!!(unknown)!!!"},
    {"pop ds under REX.W is no form", Mode::Long64, {0x48, 0x1F}, -1, 3, nullptr, "!!!(unknown)!!!"},

    // BOUND reads its pair: 0 and 10h at DS:BX (signed compares).
    {"bound at the lower bound", Mode::Real, {0x62, 0x07}, 2, 1, "BOUND AX,DS:[BX]", "bound r16,m16:16 (todo)",
     [](DasmFixture& f) { f.machine->Put<u32>(kData, 0x00100000); }},
    {"bound at the upper bound", Mode::Real, {0x62, 0x07}, 2, 1, "BOUND AX,DS:[BX]", "bound r16,m16:16 (todo)",
     [](DasmFixture& f) {
         // The lower bound is in the low word and the upper bound in the high word: 00100000h is
         // the pair 0 and 10h.
         f.machine->Put<u32>(kData, 0x00100000);
         // Equal to the upper bound, which still counts as inside, so no #BR is expected.
         X86Gpr[kRegRax] = 0x10;
     }},
    {"bound below the lower bound", Mode::Real, {0x62, 0x07}, -1, 3, "BOUND AX,DS:[BX]", "#BR (bounds violation)",
     [](DasmFixture& f) {
         f.machine->Put<u32>(kData, 0x00100000);
         // As a signed word FFFFh is -1, one below the lower bound of 0.
         X86Gpr[kRegRax] = 0xFFFF;
     }},
    {"bound above the upper bound", Mode::Flat32, {0x62, 0x03}, -1, 3, "BOUND EAX,DS:[EBX]",
     "#BR (bounds violation)",
     [](DasmFixture& f) {
         // With 32-bit operands the pair takes eight bytes, the lower bound first: the low dword
         // is 0 and the high dword 10h. EAX at 11h is one above the upper bound.
         f.machine->Put<u64>(kData, 0x0000001000000000ull);
         X86Gpr[kRegRax] = 0x11;
     }},
    {"bound 32 within signed bounds", Mode::Flat32, {0x62, 0x03}, 2, 1, "BOUND EAX,DS:[EBX]",
     "bound r32,m32:32 (todo)",
     [](DasmFixture& f) {
         // The bounds are FFFFFFF0h and 10h, that is -16 and 16, and EAX is -1. Only a signed
         // compare lets this pass; unsigned, FFFFFFFFh would be far above 10h and raise #BR.
         f.machine->Put<u64>(kData, 0x00000010FFFFFFF0ull);
         X86Gpr[kRegRax] = 0xFFFFFFFF;
     }},
    {"bound with a register", Mode::Real, {0x62, 0xC0}, -1, 3, "BOUND AX,AX", "#UD (need reg,mem)"},
    {"arpl in real mode", Mode::Real, {0x63, 0xC1}, -1, 3, "ARPL r/m16,r16", "#UD (need PMode)"},
    {"arpl", Mode::Flat32, {0x63, 0xC1}, 2, 1, "ARPL CX,AX", "arpl r/m16,r16 (todo)"},
    {"arpl in memory", Mode::Flat32, {0x63, 0x03}, 2, 1, "ARPL DS:[EBX],AX", "arpl r/m16,r16 (todo)"},
    {"movsxd under REX.W", Mode::Long64, {0x48, 0x63, 0xC1}, -1, 3, "MOVSXD r64,r/m32", "movsx r64,r/m32 (todo)"},

    // IMUL with an immediate: the form's note.
    {"imul im16", Mode::Real, {0x69, 0x00, 0x34, 0x12}, 4, 1, "IMUL AX,DS:[BX+SI],1234h",
     "imul r16,r/m16,im16 (todo)"},
    {"imul sim8 16", Mode::Real, {0x6B, 0xC3, 0x80}, 3, 1, "IMUL AX,BX,FF80h", "imul r16,r/m16,sim8 (todo)"},
    {"imul im32", Mode::Flat32, {0x69, 0xC3, 0x78, 0x56, 0x34, 0x12}, 6, 1, "IMUL EAX,EBX,12345678h",
     "imul r32,r/m32,im32 (todo)"},
    {"imul sim8 32", Mode::Flat32, {0x6B, 0xC3, 0x7F}, 3, 1, "IMUL EAX,EBX,7Fh", "imul r32,r/m32,sim8 (todo)"},
    {"imul sim32", Mode::Long64, {0x48, 0x69, 0xC3, 0, 0, 0, 0x80}, 7, 1, "IMUL RAX,RBX,FFFFFFFF80000000h",
     "imul r64,r/m64,sim32 (todo)"},
    {"imul sim8 64", Mode::Long64, {0x48, 0x6B, 0xC3, 0x80}, 4, 1, "IMUL RAX,RBX,FFFFFFFFFFFFFF80h",
     "imul r64,r/m64,sim8 (todo)"},

    // Pushes: the item, its value, the stack pointer after (SP 7000h).
    {"push ax", Mode::Real, {0x50}, 1, 1, "PUSH AX", "push AX=1234h =>([SP-2]=[6FFEh])",
     [](DasmFixture&) { X86Gpr[kRegRax] = 0x1234; }},
    {"push sp shows SP before", Mode::Real, {0x54}, 1, 1, "PUSH SP", "push SP=100h =>([SP-2]=[FEh])",
     [](DasmFixture&) { X86Gpr[kRegRsp] = 0x100; }},
    {"a 16-bit stack wraps alone", Mode::Real, {0x50}, 1, 1, "PUSH AX", "push AX=0h =>([SP-2]=[FFFEh])",
     [](DasmFixture&) { X86Gpr[kRegRsp] = 0x12340000; }},
    {"push eax on a 16-bit stack", Mode::Real, {0x66, 0x50}, 2, 1, "PUSH EAX",
     "push EAX=12345678h =>([SP-4]=[6FFCh])", [](DasmFixture&) { X86Gpr[kRegRax] = 0x12345678; }},
    {"push eax on a 32-bit stack has no blank", Mode::Flat32, {0x50}, 1, 1, "PUSH EAX",
     "push EAX=0h=>([ESP-4]=[FFFFFFFCh])", [](DasmFixture&) { X86Gpr[kRegRsp] = 0; }},
    {"push ax on a 32-bit stack", Mode::Flat32, {0x66, 0x50}, 2, 1, "PUSH AX", "push AX=0h =>([ESP-2]=[6FFEh])"},
    {"push r9", Mode::Long64, {0x41, 0x51}, 2, 1, "PUSH R9", "push R9=123456789h =>([RSP-8]=[6FF8h])",
     [](DasmFixture&) { X86Gpr[9] = 0x123456789ull; }},
    {"push r9w", Mode::Long64, {0x66, 0x41, 0x51}, 3, 1, "PUSH R9W", "push R9W=2h =>([RSP-2]=[6FFEh])",
     [](DasmFixture&) { X86Gpr[9] = 0x10002; }},
    {"push es", Mode::Real, {0x06}, 1, 1, "PUSH ES", "push ES=2000h =>([SP-2]=[6FFEh])",
     [](DasmFixture&) { ASSERT_TRUE(X86LoadSegmentRegister(X86SegEs, 0x2000, 1)); }},
    {"push ds as a dword", Mode::Flat32, {0x1E}, 1, 1, "PUSH DS", "push DS=20h =>([ESP-4]=[6FFCh])"},
    {"push cs", Mode::Flat32, {0x0E}, 1, 1, "PUSH CS", "push CS=18h =>([ESP-4]=[6FFCh])"},
    {"push imm8 16", Mode::Real, {0x6A, 0x80}, 2, 1, "PUSH FF80h", "push FF80h =>([SP-2]=[6FFEh])"},
    {"push imm8 32", Mode::Flat32, {0x6A, 0x80}, 2, 1, "PUSH FFFFFF80h", "push FFFFFF80h =>([ESP-4]=[6FFCh])"},
    {"push imm8 64", Mode::Long64, {0x6A, 0x80}, 2, 1, "PUSH FFFFFFFFFFFFFF80h",
     "push FFFFFFFFFFFFFF80h =>([RSP-8]=[6FF8h])"},
    {"push imm16", Mode::Real, {0x68, 0x12, 0x00}, 3, 1, "PUSH 0012h", "push 12h =>([SP-2]=[6FFEh])"},
    {"push imm32", Mode::Flat32, {0x68, 0x78, 0x56, 0x34, 0x12}, 5, 1, "PUSH 12345678h",
     "push 12345678h =>([ESP-4]=[6FFCh])"},
    {"pusha", Mode::Real, {0x60}, 1, 1, "PUSHA", "push REGS16[8] =>([SP-16]=[6FF0h])"},
    {"pushad", Mode::Flat32, {0x60}, 1, 1, "PUSHAD", "push REGS32[8] =>([ESP-32]=[6FE0h])"},
    {"pushf", Mode::Real, {0x9C}, 1, 1, "PUSHF", "push FLAGS16=246h =>([SP-2]=[6FFEh])",
     [](DasmFixture&) { X86Rflags = 0x246; }},
    {"pushfd shows RF", Mode::Flat32, {0x9C}, 1, 1, "PUSHFD", "push FLAGS32=10246h=>([ESP-4]=[6FFCh])",
     [](DasmFixture&) { X86Rflags = 0x10246; }},
    {"pushfq", Mode::Long64, {0x9C}, 1, 1, "PUSHFQ", "push FLAGS64=246h =>([RSP-8]=[6FF8h])",
     [](DasmFixture&) { X86Rflags = 0x246; }},

    // Pops: the value at the stack top, SP now, and the rise.
    {"pop sp", Mode::Real, {0x5C}, 1, 1, "POP SP", "pop SP:=1234h <=([SP]=[100h])",
     [](DasmFixture& f) {
         // POP SP loads the popped value into the stack pointer itself, so the trace ends without
         // the "+2" that other word pops show. SP moves to 100h here, and the word has to be
         // stored at that same address.
         X86Gpr[kRegRsp] = 0x100;
         f.machine->Put<u16>(0x100, 0x1234);
     }},
    {"pop ds as a word", Mode::Real, {0x1F}, 1, 1, "POP DS", "pop DS:=1234h <=([SP]=[7000h])+2", StackTop},
    {"pop ds as a dword", Mode::Flat32, {0x1F}, 1, 1, "POP DS", "pop DS:=44331234h <=([ESP]=[7000h])+4", StackTop},
    {"pop esp", Mode::Flat32, {0x5C}, 1, 1, "POP ESP", "pop ESP:=44331234h <=([ESP]=[7000h])", StackTop},
    {"pop ax in 64-bit code", Mode::Long64, {0x66, 0x58}, 2, 1, "POP AX", "pop AX:=1234h <=([RSP]=[7000h])+2",
     StackTop},
    {"pop rax", Mode::Long64, {0x58}, 1, 1, "POP RAX", "pop RAX:=8877665544331234h <=([RSP]=[7000h])+8", StackTop},
    {"pop rsp", Mode::Long64, {0x5C}, 1, 1, "POP RSP", "pop RSP:=8877665544331234h <=([RSP]=[7000h])", StackTop},
    {"pop r12 is a register like others", Mode::Long64, {0x41, 0x5C}, 2, 1, "POP R12",
     "pop R12:=8877665544331234h <=([RSP]=[7000h])+8", StackTop},
    {"popf", Mode::Real, {0x9D}, 1, 1, "POPF", "pop FLAGS16:=FFFFh <=([SP]=[7000h])+2",
     [](DasmFixture& f) { f.machine->Put<u16>(0x7000, 0xFFFF); }},
    {"popfd", Mode::Flat32, {0x9D}, 1, 1, "POPFD", "pop FLAGS32:=44331234h <=([ESP]=[7000h])+4", StackTop},
    {"popfq", Mode::Long64, {0x9D}, 1, 1, "POPFQ", "pop FLAGS64:=8877665544331234h <=([RSP]=[7000h])+8", StackTop},
    {"popa", Mode::Real, {0x61}, 1, 1, "POPA", "pop REGS16[8] <=([SP]=[FFF0h])+16",
     [](DasmFixture&) { X86Gpr[kRegRsp] = 0xFFF0; }},
    {"popad", Mode::Flat32, {0x61}, 1, 1, "POPAD", "pop REGS32[8] <=([ESP]=[7000h])+32"},
    {"pop into memory at ESP after the pop", Mode::Flat32, {0x8F, 0x04, 0x24}, 3, 1, "POP SS:[ESP]",
     "pop [20:1004]:=CAFEh <=([ESP]=[1000h])+4",
     [](DasmFixture& f) {
         // The stack is read at ESP before the pop, but a destination addressed through ESP uses
         // the value after it. CAFEh is read at 1000h, ESP rises by 4, and the store goes to
         // 1004h.
         X86Gpr[kRegRsp] = 0x1000;
         f.machine->Put<u32>(0x1000, 0xCAFE);
     }},
    {"pop r/m into SP", Mode::Real, {0x8F, 0xC4}, 2, 1, "POP SP", "pop SP:=1234h <=([SP]=[7000h])", StackTop},
    {"pop r/m into R12", Mode::Long64, {0x41, 0x8F, 0xC4}, 3, 1, "POP R12",
     "pop R12:=8877665544331234h <=([RSP]=[7000h])+8", StackTop},
    {"pop r/m into R12W", Mode::Long64, {0x66, 0x41, 0x8F, 0xC4}, 4, 1, "POP R12W",
     "pop R12W:=1234h <=([RSP]=[7000h])+2", StackTop},
    {"pop into memory in 64-bit code", Mode::Long64, {0x8F, 0x03}, 2, 1, "POP DS:[RBX]",
     "pop [9000]:=8877665544331234h <=([RSP]=[7000h])+8", StackTop},
    {"pop into unreadable memory reads only the stack", Mode::Long64, {0x8F, 0x03}, 2, 1, "POP DS:[RBX]", nullptr,
     [](DasmFixture& f) {
         StackTop(f);
         RbxOnHole(f);
     }},
    {"leave", Mode::Flat32, {0xC9}, 1, 1, "LEAVE", "leave (todo)"},

    // Jumps: the no-fall-through bit of a 32-bit jump follows the target.
    {"32-bit jz by zero falls through", Mode::Flat32, {0x74, 0x00}, 2, 1, "JE/JZ +0h", nullptr},
    {"64-bit jz by zero falls through", Mode::Long64, {0x74, 0x00}, 2, 1, "JE/JZ +0h", nullptr},
    {"16-bit jz by zero", Mode::Real, {0x74, 0x00}, 2, 3, "JE/JZ +0h", nullptr},
    {"32-bit jz wrapping to FFFFFFFBh", Mode::Flat32, {0x74, 0xF6}, 2, 3, "JE/JZ -Ah", "jz(-Ah)=FFFFFFFBh (Z?no)",
     nullptr, 3},
    {"32-bit loop by zero falls through", Mode::Flat32, {0xE2, 0x00}, 2, 1, "LOOP +00h", nullptr},

    // Data movement: the value moved and its destination.
    {"mov ax,bx", Mode::Real, {0x89, 0xD8}, 2, 1, "MOV AX,BX", "AX:=(BX=1234h)",
     [](DasmFixture&) { X86Gpr[kRegRbx] = 0x1234; }},
    {"mov to memory", Mode::Real, {0x88, 0x07}, 2, 1, "MOV DS:[BX],AL", "[1000:20]:=(AL=41h) (DS)", DataAt1000},
    {"mov from memory", Mode::Real, {0x8B, 0x07}, 2, 1, "MOV AX,DS:[BX]", "AX:=([1000:20]=5678h) (DS)", DataAt1000},
    {"mov from the stack segment", Mode::Real, {0x8B, 0x46, 0x02}, 3, 1, "MOV AX,SS:[BP+2h]",
     "AX:=([0:2]=ABCDh) (SS)", [](DasmFixture& f) { f.machine->Put<u16>(2, 0xABCD); }},
    {"mov al,bl", Mode::Real, {0x8A, 0xC3}, 2, 1, "MOV AL,BL", "AL:=(BL=7h)", [](DasmFixture&) { X86Gpr[kRegRbx] = 7; }},
    {"REX.W leaves 8A alone", Mode::Long64, {0x48, 0x8A, 0xC3}, 3, 1, "MOV AL,BL", "AL:=(BL=7h)",
     [](DasmFixture&) { X86Gpr[kRegRbx] = 7; }},
    {"mov eax,ecx", Mode::Flat32, {0x89, 0xC8}, 2, 1, "MOV EAX,ECX", "EAX:=(ECX=12345678h)",
     [](DasmFixture&) { X86Gpr[kRegRcx] = 0x12345678; }},
    {"mov qword to memory", Mode::Long64, {0x48, 0x89, 0x03}, 3, 1, "MOV DS:[RBX],RAX",
     "[9000]:=(RAX=123456789Ah) (DS)", [](DasmFixture&) { X86Gpr[kRegRax] = 0x123456789Aull; }},
    {"mov to unreadable memory", Mode::Long64, {0x88, 0x03}, 2, 1, "MOV DS:[RBX],AL", "[300000]:=(AL=0h) (DS)",
     RbxOnHole},
    {"mov ax,moffs", Mode::Real, {0xA1, 0x34, 0x12}, 3, 1, "MOV AX,DS:[1234h]", "AX:=([1000:1234]=BEEFh) (DS)",
     [](DasmFixture& f) {
         // The base becomes 10000h, so the offset 1234h in the code refers to linear 11234h, where
         // the word is stored.
         ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x1000, 1));
         f.machine->Put<u16>(0x11234, 0xBEEF);
     }},
    {"mov ax,moffs through ES", Mode::Real, {0x26, 0xA1, 0x34, 0x12}, 4, 1, "MOV AX,ES:[1234h]",
     "AX:=([2000:1234]=1111h) (ES)",
     [](DasmFixture& f) {
         // The 26h prefix replaces DS by ES, whose base is 20000h, so the word belongs at 21234h.
         // DS is left as it was, so a dropped prefix would print another selector.
         ASSERT_TRUE(X86LoadSegmentRegister(X86SegEs, 0x2000, 1));
         f.machine->Put<u16>(0x21234, 0x1111);
     }},
    {"mov moffs,al", Mode::Real, {0xA2, 0x34, 0x12}, 3, 1, "MOV DS:[1234h],AL", "[0:1234]:=(AL=0h) (DS)"},
    {"mov moffs64,rax", Mode::Long64, {0x48, 0xA3, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, 10, 1,
     "MOV DS:[12345678h],RAX", "[12345678]:=(RAX=5h) (DS)", [](DasmFixture&) { X86Gpr[kRegRax] = 5; }},
    {"mov moffs,al to the hole", Mode::Long64, {0xA2, 0, 0, 0x30, 0, 0, 0, 0, 0}, 9, 1, "MOV DS:[300000h],AL",
     "[300000]:=(AL=0h) (DS)"},
    {"mov ah,imm", Mode::Real, {0xB4, 0x12}, 2, 1, "MOV AH,12h", "AH:=12h"},
    {"mov spl,imm", Mode::Long64, {0x40, 0xB4, 0x12}, 3, 1, "MOV SPL,12h", "SPL:=12h"},
    {"mov r12b,imm", Mode::Long64, {0x41, 0xB4, 0x12}, 3, 1, "MOV R12B,12h", "R12B:=12h"},
    {"mov ax,imm", Mode::Real, {0xB8, 0x34, 0x12}, 3, 1, "MOV AX,1234h", "AX:=1234h"},
    {"mov ecx,imm", Mode::Flat32, {0xB9, 0x78, 0x56, 0x34, 0x12}, 5, 1, "MOV ECX,12345678h", "ECX:=12345678h"},
    {"mov rax,imm64", Mode::Long64, {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 10, 1,
     "MOV RAX,1122334455667788h", "RAX:=1122334455667788h"},
    {"mov r/m8,imm to a register", Mode::Real, {0xC6, 0xC0, 0x05}, 3, 1, "MOV AL,5h", "AL:=5h"},
    {"mov r/m8,imm to memory pads", Mode::Real, {0xC6, 0x06, 0x34, 0x12, 0x05}, 5, 1, "MOV DS:[1234h]b,5h",
     "[1000:1234]:=05h (DS)", [](DasmFixture&) { ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x1000, 1)); }},
    {"mov r/m16,imm to memory", Mode::Real, {0xC7, 0x07, 0x34, 0x12}, 4, 1, "MOV DS:[BX]w,1234h",
     "[0:9000]:=1234h (DS)"},
    {"mov r/m32,imm to memory", Mode::Flat32, {0xC7, 0x03, 0x01, 0, 0, 0}, 6, 1, "MOV DS:[EBX]d,1h",
     "[20:9000]:=00000001h (DS)"},
    {"mov r/m64,sim32 to a register", Mode::Long64, {0x48, 0xC7, 0xC0, 0, 0, 0, 0x80}, 7, 1,
     "MOV RAX,FFFFFFFF80000000h", "RAX:=FFFFFFFF80000000h"},
    {"mov RIP-relative counts the immediate", Mode::Long64, {0xC7, 0x05, 0x10, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, 10,
     1, "MOV DS:[RIP+10h]d,12345678h", "[401010]:=12345678h (DS)", nullptr, 0x400FF6},
    {"xchg", Mode::Real, {0x86, 0xD8}, 2, 1, "XCHG BL,AL", "xchg BL=7h, AL=41h",
     [](DasmFixture&) {
         // ModRM D8h has BL in its reg field and AL in r/m, and the text lists reg first. Two
         // different values show that each is printed beside its own register. They are the values
         // before the exchange.
         X86Gpr[kRegRbx] = 7;
         X86Gpr[kRegRax] = 0x41;
     }},

    // Segment moves and LEA.
    {"mov ax,ds", Mode::Real, {0x8C, 0xD8}, 2, 1, "MOV AX,DS", "AX:=(DS=23h)",
     [](DasmFixture&) { ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x23, 1)); }},
    {"mov ax,cs", Mode::Real, {0x8C, 0xC8}, 2, 1, "MOV AX,CS", "AX:=(CS=0h)"},
    {"mov to memory from es", Mode::Real, {0x8C, 0x07}, 2, 1, "MOV DS:[BX],ES", "[0:9000]:=(ES=0h) (DS)"},
    {"mov ax,segr16", Mode::Real, {0x8C, 0xF0}, -1, 3, "MOV AX,segr16", "*(todo)"},
    {"mov ds,ax", Mode::Real, {0x8E, 0xD8}, 2, 1, "MOV DS,AX", "DS:=(AX=1234h)",
     [](DasmFixture&) { X86Gpr[kRegRax] = 0x1234; }},
    {"mov ds from memory", Mode::Real, {0x8E, 0x1F}, 2, 1, "MOV DS,DS:[BX]", "DS:=([0:9000]=40h) (DS)",
     [](DasmFixture& f) { f.machine->Put<u16>(kData, 0x40); }},
    {"mov cs,ax", Mode::Real, {0x8E, 0xC8}, -1, 3, "MOV CS,AX", "#UD (invalid segreg index)"},
    {"mov segr16,ax", Mode::Real, {0x8E, 0xF0}, -1, 3, "MOV segr16,AX", "#UD (invalid segreg index)"},
    {"mov ds,ax under REX.W", Mode::Long64, {0x48, 0x8E, 0xD8}, 3, 1, "MOV DS,AX", "DS:=(AX=0h)"},
    {"lea", Mode::Real, {0x8D, 0x40, 0x12}, 3, 1, "LEA AX,DS:[BX+SI+12h]", "lea AX:=BX+SI+12h=1032h",
     [](DasmFixture&) {
         // The sum in the trace is 1000h + 20h + 12h = 1032h. Three parts without common digits
         // make a missing one easy to spot.
         X86Gpr[kRegRbx] = 0x1000;
         X86Gpr[kRegRsi] = 0x20;
     }},
    {"lea cuts the override", Mode::Real, {0x26, 0x8D, 0x07}, 3, 1, "LEA AX,ES:[BX]", "lea AX:=BX=9000h"},
    {"lea of the stack pointer", Mode::Long64, {0x66, 0x8D, 0x04, 0x24}, 4, 1, "LEA AX,SS:[RSP]", "lea AX:=RSP=7000h"},
    {"lea with SIB", Mode::Flat32, {0x8D, 0x44, 0x8B, 0x10}, 4, 1, "LEA EAX,DS:[EBX+ECX*4+10h]",
     "lea EAX:=EBX+ECX*4+10h=9018h", [](DasmFixture&) { X86Gpr[kRegRcx] = 2; }},
    {"lea RIP-relative", Mode::Long64, {0x48, 0x8D, 0x05, 0x10, 0, 0, 0}, 7, 1, "LEA RAX,DS:[RIP+10h]",
     "lea RAX:=RIP+10h=401010h", nullptr, 0x400FF9},
    {"lea leaves the FS base out", Mode::Long64, {0x64, 0x48, 0x8D, 0x03}, 4, 1, "LEA RAX,FS:[RBX]",
     "lea RAX:=RBX=9000h", [](DasmFixture&) { X86SegFs.Base = 0x5000; }},
    {"lea reads nothing", Mode::Long64, {0x48, 0x8D, 0x03}, 3, 1, "LEA RAX,DS:[RBX]", "lea RAX:=RBX=300000h",
     RbxOnHole},
    {"lea with a register", Mode::Real, {0x8D, 0xC0}, -1, 3, "LEA AX,AX", "#UD (need reg,mem)"},
};

// Adds nothing to the fixture; the derived class gives these tests a suite name of their own,
// since TEST_F takes the suite's name from the class.
class DasmOneByteTrace : public DasmFixture {};

TEST_F(DasmOneByteTrace, Rows) {
    // The rows share one fixture object and count on Run to bring back the starting registers and
    // segments. For example, the store to unreadable memory expects AL=0h right after a row that
    // set RAX to 123456789Ah. A setup that changes state Run does not restore needs its own
    // clean-up in this loop.
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        // Some setups write CpuModelCode, such as 1FFFh for the rows before the 286, and they do
        // so inside Run. The value is saved before the call and put back after it, so that the
        // order of the rows does not matter.
        const u32 model = CpuModelCode;
        const Outcome o = Run(r.mode, r.code, r.setup, r.at);
        CpuModelCode = model;
        // The HLT row at CPL 3 leaves the privilege level raised; later rows expect to run at CPL
        // 0 again.
        X86Cpl = 0;
        ExpectRow(o, r.code, r.length, r.status, r.insn, r.trace);
    }
}

TEST_F(DasmOneByteTrace, TruncatedAtEveryByte) {
    // The runner passes neither setup nor address. The cut code thus lands right before the hole
    // and the next fetch fails, whatever the row's own address was. No setup means that registers,
    // memory and CPU model cannot carry over from the row either.
    ExpectEveryCutFails(kRows, [&](const Row& r, const Bytes& cut) { return Run(r.mode, cut); });
}

// The texts when a byte is missing: the operands decoded so far, the
// missing one by its class.
TEST_F(DasmOneByteTrace, PartialTexts) {
    // There is no length or status field because every row expects -1 and 3. In the first row
    // ModRM 06h names AX in reg and a 16-bit displacement in r/m. The displacement is missing, so
    // the register is printed by name and the memory operand by its class, r/m16. An immediate
    // that is only partly there, as in 69 00 34, is also printed by class.
    const struct {
        Mode mode;
        Bytes code;
        const char* insn;
    } rows[] = {
        {Mode::Real, {0x01, 0x06}, "ADD r/m16,AX"},
        {Mode::Real, {0x03, 0x06}, "ADD AX,r/m16"},
        {Mode::Flat32, {0x38, 0x05}, "CMP r/m8,AL"},
        {Mode::Real, {0x85, 0x06}, "TEST r/m16,AX"},
        {Mode::Real, {0x87, 0x06}, "XCHG AX,r/m16"},
        {Mode::Real, {0x89, 0x06}, "MOV r/m16,AX"},
        {Mode::Real, {0x8B, 0x06}, "MOV AX,r/m16"},
        {Mode::Real, {0x69, 0x00, 0x34}, "IMUL AX,DS:[BX+SI],im16"},
        {Mode::Real, {0x6B, 0x00}, "IMUL AX,DS:[BX+SI],sim8"},
        {Mode::Real, {0x69, 0x06}, "IMUL AX,r/m16,im16"},
        {Mode::Flat32, {0x69, 0xC3, 0x12}, "IMUL EAX,EBX,im32"},
        {Mode::Long64, {0x48, 0x69, 0xC3}, "IMUL RAX,RBX,sim32"},
        {Mode::Real, {0x69}, "IMUL r16,r/m16,im16"},
        {Mode::Real, {0xC7, 0x06}, "MOV r/m16,im16"},
        {Mode::Real, {0xC7, 0x07, 0x34}, "MOV DS:[BX]w,im16"},
        {Mode::Real, {0xC7, 0xC0}, "MOV AX,im16"},
        {Mode::Long64, {0x48, 0xC7, 0xC0, 0x00}, "MOV RAX,sim32"},
        {Mode::Real, {0xE4}, "IN AL,im8"},
        {Mode::Flat32, {0xE7}, "OUT im8,EAX"},
        {Mode::Real, {0x62, 0x06}, "BOUND AX,m16:16"},
        {Mode::Flat32, {0x63, 0x05}, "ARPL r/m16,AX"},
        {Mode::Real, {0x8C, 0x06}, "MOV r/m16,ES"},
        {Mode::Real, {0x8E, 0x1E}, "MOV DS,r/m16"},
        {Mode::Real, {0x8D, 0x06}, "LEA AX,m16"},
        {Mode::Real, {0x8F}, "POP r/m16"},
        {Mode::Flat32, {0x8F}, "POP r/m32"},
        {Mode::Long64, {0x8F}, "POP r/m32"},
        {Mode::Real, {0x8F, 0x06}, "POP r/m16"},
        {Mode::Flat32, {0x68, 0x01, 0x02}, "PUSH im32"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insn);
        // No address is given, so the code ends right at the hole and the missing byte cannot be
        // read. Placed elsewhere, the decoder would go on into whatever bytes follow.
        const Outcome o = Run(r.mode, r.code);
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.status, 3);
        // Index 2 of the texts is the instruction text; the trace is not compared here.
        EXPECT_EQ(o.texts[2], r.insn);
    }
}

// A row per family whose trace reads memory, with that memory unreadable:
// the decode fails with the instruction text complete, the trace as far as
// it got, and the guest untouched (the fixture checks).
TEST_F(DasmOneByteTrace, UnreadableMemoryFailsTheDecode) {
    // Stack reads beyond a 32-bit SS limit.
    const RowSetup ssLimit = [](DasmFixture&) {
        // SP starts at 7000h, so a limit of 6FFFh puts the very first byte of a pop out of reach.
        // A limit is used because a 32-bit stack can fail this way with its pages present.
        // UpperBound is set to the same value and has to follow Limit.
        X86SegSs.Limit = 0x6FFF;
        X86SegSs.UpperBound = 0x6FFF;
    };
    // BOUND and ARPL run in compatibility mode because 62h and 63h mean something else in 64-bit
    // code. The second BOUND row puts EBX four bytes before the hole: the lower bound can be read,
    // the upper one starts on the missing page, and the decode must still fail.
    const struct {
        const char* name;
        Mode mode;
        Bytes code;
        RowSetup setup;
        const char* insn;
        const char* trace;  // null: not checked
    } rows[] = {
        {"mul", Mode::Long64, {0xF7, 0x23}, RbxOnHole, "MUL EDX_EAX,DS:[RBX]", "*(todo)"},
        {"movs source", Mode::Long64, {0xA4}, RsiOnHole, "MOVSB ES:RDI,DS:RSI", "movsb [0]:=[300000]"},
        {"lods", Mode::Long64, {0xAC}, RsiOnHole, "LODSB DS:RSI->AL", "lodsb AL:=[300000]"},
        {"cmps destination first", Mode::Long64, {0xA6}, [](DasmFixture&) { X86Gpr[kRegRdi] = kHolePage64; },
         "CMPSB DS:RSI,RDI", "cmpsb [300000]"},
        {"cmps source", Mode::Long64, {0xA6}, RsiOnHole, "CMPSB DS:RSI,RDI", "cmpsb [0]=00h,[300000]"},
        {"scas", Mode::Long64, {0xAE}, [](DasmFixture&) { X86Gpr[kRegRdi] = kHolePage64; }, "SCASB AL,RDI",
         "scasb [300000]"},
        {"movs beyond the source limit", Mode::Flat32, {0x66, 0xA5},
         [](DasmFixture&) {
             // The highest valid offset in DS is FFFh, and ESI at 1000h is the first one beyond
             // it. The destination at ES:0 is not affected, so the trace names both addresses and
             // stops before the value.
             X86SegDs.Limit = 0xFFF;
             X86SegDs.UpperBound = 0xFFF;
             X86Gpr[kRegRsi] = 0x1000;
         },
         "MOVSW ES:EDI,DS:ESI", "movsw [20:0]:=[20:1000]"},
        {"pop", Mode::Flat32, {0x58}, ssLimit, "POP EAX", "*(todo)"},
        {"pop sreg", Mode::Flat32, {0x07}, ssLimit, "POP ES", "*(todo)"},
        {"pop rsp", Mode::Long64, {0x5C}, RspOnHole, "POP RSP", "*(todo)"},
        {"popf", Mode::Long64, {0x9D}, RspOnHole, "POPFQ", "*(todo)"},
        {"popa", Mode::Flat32, {0x61}, ssLimit, "POPAD", "*(todo)"},
        {"popa with its last word beyond the limit", Mode::Real, {0x61},
         [](DasmFixture&) {
             // POPA reads eight words, from 7000h to 700Fh. A limit of 700Dh leaves the first
             // seven readable and cuts off only the one at 700Eh, so checking just the first word
             // would not be enough.
             X86SegSs.Limit = 0x700D;
             X86SegSs.UpperBound = 0x700D;
         },
         "POPA", "*(todo)"},
        {"pop r/m", Mode::Long64, {0x8F, 0x03}, RspOnHole, "POP DS:[RBX]", "*(todo)"},
        {"mov r,r/m", Mode::Long64, {0x8B, 0x03}, RbxOnHole, "MOV EAX,DS:[RBX]", "*(todo)"},
        {"xchg", Mode::Long64, {0x87, 0x03}, RbxOnHole, "XCHG EAX,DS:[RBX]", "*(todo)"},
        {"mov al,moffs", Mode::Long64, {0xA0, 0, 0, 0x30, 0, 0, 0, 0, 0}, nullptr, "MOV AL,DS:[300000h]", "*(todo)"},
        {"bound", Mode::Compat, {0x62, 0x03}, RbxOnHole, "BOUND EAX,DS:[EBX]", "*(todo)"},
        {"bound with its upper half unreadable", Mode::Compat, {0x62, 0x03},
         [](DasmFixture&) { X86Gpr[kRegRbx] = kHolePage64 - 4; }, "BOUND EAX,DS:[EBX]", "*(todo)"},
        {"arpl", Mode::Compat, {0x63, 0x03}, RbxOnHole, "ARPL DS:[EBX],AX", "*(todo)"},
        {"imul", Mode::Long64, {0x6B, 0x03, 0x05}, RbxOnHole, "IMUL EAX,DS:[RBX],sim8", "*(todo)"},
        {"mov sreg", Mode::Long64, {0x8E, 0x1B}, RbxOnHole, "MOV DS,DS:[RBX]", "*(todo)"},
        {"mov sreg with an unreadable operand and no segment", Mode::Long64, {0x8E, 0x33}, RbxOnHole,
         "MOV segr16,DS:[RBX]", "*(todo)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        // The code sits at 5000h, away from the hole, so that fetching it succeeds and the failure
        // can come only from the data access. The default address would leave both causes
        // possible.
        const Outcome o = Run(r.mode, r.code, r.setup, 0x5000);
        // The same -1 and 3 as for a missing code byte: a failed data read ends the decode even
        // though all the instruction's bytes are there.
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.texts[2], r.insn);
        if (r.trace) {
            EXPECT_EQ(o.trace, r.trace);
        }
    }
}

}  // namespace
}  // namespace dasm_test
