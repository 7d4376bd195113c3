// The disassembler's visible behaviour, row by row: texts, lengths, status
// bits and failure texts, worked out by hand from the instruction set and
// the console's conventions; then every row cut short at each of its bytes.
#include <cstdio>
#include <cstring>

#include "dasm_fixture.h"

namespace dasm_test {
namespace {

using Setup = void (*)(DasmFixture&);

// Model codes for the rows on 66h before a near branch in 64-bit code. With kZen, 66 E9 takes a
// 16-bit displacement and is 4 bytes long; with kKabyLake the displacement stays 32-bit and the
// same form is 6 bytes long.
constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111;

// One instruction and what its disassembly must give. Rows are filled by position, so the order of
// the fields is fixed. The last two have defaults and may be left off, but a row that gives an
// address and no setup has to write nullptr in between, as the plain call at offset 3 does.
struct Row {
    const char* name;
    Mode mode;
    // The order of the prefixes matters. 48 66 01 C0 shows ADD AX,AX, since a REX counts only
    // right before the opcode, while 66 48 01 C0 shows ADD RAX,RAX, since REX.W then wins over
    // 66h.
    Bytes code;
    // The whole instruction with its prefixes, or -1 where the decode fails. 15 is the most it can
    // be: fourteen 26h and a NOP give 15, while one more 26h makes the NOP a 16th byte and gives
    // -1. The limit holds inside an immediate too, as in the row of 17 bytes whose 16th lies in
    // the imm64.
    i32 length;
    // 1 for a decoded instruction and 3 with bit 1 added. The rows with length -1 all expect 3;
    // beside a positive length, 3 marks a transfer that need not go on to the next instruction.
    i32 status;
    // Immediates are shown sign-extended to the operand size: 83 C0 FF is FFFFh on AX, FFFFFFFFh
    // on EAX and sixteen digits of F on RAX. Displacements carry a sign instead, as in -4h. Shift
    // counts are decimal, so an 11h count reads 17.
    const char* insn;   // null: not checked
    // Worked out from the guest state at the time of the decode, so it depends on setup. Results
    // wrap at the operand's width: INC AL with AL at FFh gives 0h. On conditional jumps a leading
    // + marks one taken forward and a leading - one taken backward; a jump that is not taken, or
    // is taken by zero, has no sign.
    const char* trace;  // null: not checked
    // A plain function pointer, so the lambda in a row cannot capture anything. It changes the
    // guest state or the model that the decode then sees; a row without one decodes with the state
    // as the mode leaves it.
    Setup setup = nullptr;
    u64 at = 0;  // 0: right before the hole
};

// A row without an address ends at offset 8000h in real and flat 32-bit mode, one past the code
// limit of 7FFFh, so a forward branch from it leaves the segment. 74 7F aims at 8000h + 7Fh =
// 807Fh and shows #GP(0) if taken, but the ordinary trace if not. Rows that need a target within
// the limit give their own address: jle at 118h goes to 118h + 2 - 1Ah = 100h. In 16-bit code the
// sum wraps: FFEEh + 2 + 20h is 0010h.
const Row kRows[] = {
    {"nop", Mode::Real, {0x90}, 1, 1, "NOP", "nop (skip)"},
    // Transfer traces: targets from the offset of the next instruction.
    {"jnc not taken", Mode::Real, {0x73, 0xFC}, 2, 3, "JNB/JAE -4h", "jnc(-4h)=00FCh (c?no)",
     [](DasmFixture&) { X86Rflags |= 0x01; }, 0xFE},
    {"jle taken backward", Mode::Real, {0x7E, 0xE6}, 2, 3, "JLE/JNG -1Ah", "-jle(-1Ah)=0100h (Z|(O<>S)?YES)",
     [](DasmFixture&) { X86Rflags |= 0x40; }, 0x118},
    {"jz taken by zero", Mode::Real, {0x74, 0x00}, 2, 3, "JE/JZ +0h", "jz(+0h)=0102h (Z?YES)",
     [](DasmFixture&) { X86Rflags |= 0x40; }, 0x100},
    {"16-bit jz wraps", Mode::Real, {0x74, 0x20}, 2, 3, "JE/JZ +20h", "+jz(+20h)=0010h (Z?YES)",
     [](DasmFixture&) { X86Rflags |= 0x40; }, 0xFFEE},
    {"32-bit jz shows every digit", Mode::Flat32, {0x74, 0x10}, 2, 3, "JE/JZ +10h", "+jz(+10h)=2012h (Z?YES)",
     [](DasmFixture&) { X86Rflags |= 0x40; }, 0x2000},
    {"taken jz past the limit", Mode::Real, {0x74, 0x7F}, 2, 3, "JE/JZ +7Fh", "#GP(0) offs(807Fh)>limit(7FFFh)",
     [](DasmFixture&) { X86Rflags |= 0x40; }},
    {"jz past the limit not taken", Mode::Real, {0x74, 0x7F}, 2, 3, "JE/JZ +7Fh", "jz(+7Fh)=807Fh (Z?no)"},
    {"32-bit taken jz past the limit", Mode::Flat32, {0x74, 0x10}, 2, 3, "JE/JZ +10h",
     "#GP(0) offs(00008010h)>limit(00007FFFh)", [](DasmFixture&) { X86Rflags |= 0x40; }},
    {"call", Mode::Real, {0xE8, 0xFA, 0x00}, 3, 1, "CALLN +FAh", "*call(+FAh)=100h (near)", nullptr, 3},
    {"call past the limit", Mode::Real, {0xE8, 0x10, 0x00}, 3, 1, "CALLN +10h", "#GP(0) offs(8010h)>limit(7FFFh)"},
    {"16-bit short jmp", Mode::Real, {0xEB, 0x05}, 2, 3, "JMPN +5h", "*jumpn +5h (todo)"},
    {"32-bit short jmp", Mode::Flat32, {0xEB, 0x05}, 2, 3, "JMPN +5h", "*jmpn +5h (todo)"},
    {"jmp to itself", Mode::Real, {0xEB, 0xFE}, 2, 3, "JMPN -2h", "back jump (stop)"},
    {"jmp by zero", Mode::Flat32, {0xEB, 0x00}, 2, 3, "JMPN +0h", "(zero jump)"},
    {"near jmp to its own first byte", Mode::Real, {0xE9, 0xFD, 0xFF}, 3, 3, "JMPN -3h", "*jmpn -3h (todo)"},
    {"near jmp by -2", Mode::Real, {0xE9, 0xFE, 0xFF}, 3, 3, "JMPN -2h", "back jump (stop)"},
    {"retn", Mode::Real, {0xC3}, 1, 3, "RETN", "*retn (todo)"},
    {"retn imm16", Mode::Flat32, {0xC2, 0x10, 0x00}, 3, 3, "RETN 10h", "*retn 10h (todo)"},
    {"loopne", Mode::Real, {0xE0, 0xF0}, 2, 3, "LOOPNE/NZ -10h", "loopne/nz soff8 (todo)"},
    {"loope", Mode::Flat32, {0xE1, 0x05}, 2, 3, "LOOPE/Z +05h", "loope/z soff8 (todo)"},
    {"loop", Mode::Long64, {0xE2, 0x05}, 2, 3, "LOOP +05h", "loop soff8 (todo)"},
    {"call near indirect", Mode::Real, {0xFF, 0x10}, 2, 1, "CALLN [DS:[BX+SI]]", "*call [DS:[BX+SI]] (near) (todo)"},
    {"call far indirect", Mode::Real, {0xFF, 0x18}, 2, 1, "CALLF [DS:[BX+SI]]", "*callf [DS:[BX+SI]] (far) (todo)"},
    {"jmp far indirect", Mode::Real, {0xFF, 0x28}, 2, 3, "JMPF [DS:[BX+SI]]", "*jmpf [DS:[BX+SI]] (far) (todo)"},
    {"jmp near indirect in 64-bit code", Mode::Long64, {0xFF, 0xE0}, 2, 3, "JMPN [RAX]", "*jump [RAX] (near) (todo)"},
    {"push r/m", Mode::Real, {0xFF, 0xF0}, 2, 1, "PUSH AX", "push AX (todo)"},
    {"enter", Mode::Flat32, {0xC8, 0x10, 0x00, 0x01}, 4, 1, "ENTER 10h,1h", "enter imm16,imm8 (todo)"},
    {"push r/m in 64-bit code", Mode::Long64, {0xFF, 0xF0}, 2, 1, "PUSH RAX", "push RAX (todo)"},
    {"call near indirect in 64-bit code", Mode::Long64, {0xFF, 0xD3}, 2, 1, "CALLN [RBX]", "*call [RBX] (near) (todo)"},
    {"inc byte register", Mode::Real, {0xFE, 0xC0}, 2, 1, "INC AL", "inc(AL=FFh):=0h",
     [](DasmFixture&) { X86Gpr[kRegRax] = 0xFF; }},
    {"dec dword register", Mode::Flat32, {0xFF, 0xC8}, 2, 1, "DEC EAX", "dec(EAX=0h):=FFFFFFFFh"},
    {"inc qword register", Mode::Long64, {0x48, 0xFF, 0xC0}, 3, 1, "INC RAX", "inc(RAX=FFFFFFFFh):=100000000h",
     [](DasmFixture&) { X86Gpr[kRegRax] = 0xFFFFFFFF; }},
    {"dec word in memory", Mode::Real, {0xFF, 0x0F}, 2, 1, "DEC DS:[BX]", "dec([0:9000]=0h):=FFFFh (DS)"},
    {"jo under REX.W", Mode::Long64, {0x48, 0x70, 0x05}, 3, 3, "JO +5h", nullptr},
    {"far call under REX.W", Mode::Long64, {0x48, 0x9A, 1, 2, 3, 4, 5, 6}, -1, 3, nullptr, "!!!(unknown)!!!"},
    {"add ax,imm8 sign-extended", Mode::Real, {0x83, 0xC0, 0xFF}, 3, 1, "ADD AX,FFFFh", nullptr},
    {"add eax,imm8 sign-extended", Mode::Flat32, {0x83, 0xC0, 0xFF}, 3, 1, "ADD EAX,FFFFFFFFh", nullptr},
    {"add rax,imm8 sign-extended", Mode::Long64, {0x48, 0x83, 0xC0, 0xFF}, 4, 1, "ADD RAX,FFFFFFFFFFFFFFFFh",
     nullptr},
    {"jmp near indirect", Mode::Flat32, {0xFF, 0xE0}, 2, 3, "JMPN [EAX]", "*jump [EAX] (near) (todo)"},
    {"two REX: the last counts", Mode::Long64, {0x41, 0x49, 0xB8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     11, 1, "MOV R8,8877665544332211h", nullptr},
    {"jcxz", Mode::Real, {0xE3, 0x05}, 2, 3, "JCXZ +05h", "jcxz soff8 (todo)"},
    {"jecxz", Mode::Flat32, {0xE3, 0x05}, 2, 3, "JECXZ +05h", nullptr},
    {"jrcxz", Mode::Long64, {0xE3, 0x05}, 2, 3, "JRCXZ +05h", nullptr},
    {"jecxz under 67h in 64-bit code", Mode::Long64, {0x67, 0xE3, 0x05}, 3, 3, "JECXZ +05h", nullptr},
    {"loop backward", Mode::Flat32, {0xE2, 0xF0}, 2, 1, "LOOP -10h", nullptr},
    {"loop forward", Mode::Flat32, {0xE2, 0x10}, 2, 3, "LOOP +10h", nullptr},
    {"adc in 64-bit code is unassigned for 82", Mode::Long64, {0x82, 0xC0, 0x01}, -1, 3, nullptr, nullptr},
    {"63 in 64-bit code", Mode::Long64, {0x63, 0xC1}, -1, 3, "MOVSXD r32,r/m32", nullptr},
    {"call far indirect with a register", Mode::Flat32, {0xFF, 0xD8}, -1, 3, nullptr, nullptr},
    {"jmp far indirect with a register", Mode::Flat32, {0xFF, 0xE8}, -1, 3, nullptr, nullptr},
    {"FF /7", Mode::Flat32, {0xFF, 0x38}, -1, 3, nullptr, nullptr},
    {"FE /2", Mode::Flat32, {0xFE, 0x10}, -1, 3, nullptr, nullptr},
    {"8F /1", Mode::Flat32, {0x8F, 0x08}, -1, 3, nullptr, nullptr},
    {"C6 /1", Mode::Flat32, {0xC6, 0x08, 0x01}, -1, 3, nullptr, nullptr},
    {"C7 /2", Mode::Real, {0xC7, 0x10, 0x01, 0x00}, -1, 3, nullptr, nullptr},
    {"lock inc register", Mode::Flat32, {0xF0, 0x40}, -1, 3, nullptr, nullptr},
    {"lock add to memory", Mode::Flat32, {0xF0, 0x01, 0x03}, 3, 1, "ADD DS:[EBX],EAX", nullptr},
    {"lock add to a register", Mode::Flat32, {0xF0, 0x01, 0xC3}, -1, 3, nullptr, nullptr},
    {"lock mov", Mode::Flat32, {0xF0, 0x89, 0x03}, -1, 3, nullptr, nullptr},
    {"lock cmp group", Mode::Flat32, {0xF0, 0x83, 0x3B, 0x01}, -1, 3, nullptr, nullptr},
    {"lock sub group", Mode::Flat32, {0xF0, 0x83, 0x2B, 0x01}, 4, 1, "SUB DS:[EBX],1h", nullptr},
    {"mov r64,imm64", Mode::Long64, {0x48, 0xB8, 1, 0, 0, 0, 0, 0, 0, 0x80}, 10, 1, "MOV RAX,8000000000000001h",
     nullptr},
    {"REX.W before mov r8,imm8 is a gap", Mode::Long64, {0x48, 0xB0, 0x01}, -1, 3, nullptr, nullptr},
    {"REX byte registers", Mode::Long64, {0x40, 0x88, 0xE6}, 3, 1, "MOV SIL,SPL", nullptr},
    {"legacy byte registers", Mode::Flat32, {0x88, 0xE6}, 2, 1, "MOV DH,AH", nullptr},
    {"REX.R and REX.B", Mode::Long64, {0x4D, 0x01, 0xC8}, 3, 1, "ADD R8,R9", nullptr},
    {"REX.R byte", Mode::Long64, {0x44, 0x00, 0xE0}, 3, 1, "ADD AL,R12B", nullptr},
    {"48 66: REX dropped", Mode::Long64, {0x48, 0x66, 0x01, 0xC0}, 4, 1, "ADD AX,AX", nullptr},
    {"66 48: 64-bit", Mode::Long64, {0x66, 0x48, 0x01, 0xC0}, 4, 1, "ADD RAX,RAX", nullptr},
    {"66 in 16-bit code", Mode::Real, {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, 6, 1, "MOV EAX,12345678h", nullptr},
    {"66 66 in 32-bit code", Mode::Flat32, {0x66, 0x66, 0xB8, 0x34, 0x12}, 5, 1, "MOV AX,1234h", nullptr},
    {"16-bit addressing", Mode::Real, {0x8B, 0x40, 0xFE}, 3, 1, "MOV AX,DS:[BX+SI-2h]", nullptr},
    {"16-bit BP base", Mode::Real, {0x8B, 0x46, 0x02}, 3, 1, "MOV AX,SS:[BP+2h]", nullptr},
    {"16-bit direct address", Mode::Real, {0x8B, 0x06, 0xFE, 0xFF}, 4, 1, "MOV AX,DS:[-2h]", nullptr},
    {"override on BP", Mode::Real, {0x26, 0x8B, 0x02}, 3, 1, "MOV AX,ES:[BP+SI]", nullptr},
    {"32-bit SIB", Mode::Flat32, {0x8B, 0x44, 0x8B, 0x10}, 4, 1, "MOV EAX,DS:[EBX+ECX*4+10h]", nullptr},
    {"32-bit SIB ESP base", Mode::Flat32, {0x8B, 0x04, 0x24}, 3, 1, "MOV EAX,SS:[ESP]", nullptr},
    {"32-bit SIB no base", Mode::Flat32, {0x8B, 0x04, 0x25, 0x00, 0x90, 0, 0}, 7, 1, "MOV EAX,DS:[+9000h]",
     nullptr},
    {"32-bit direct", Mode::Flat32, {0xA1, 0x00, 0x90, 0, 0}, 5, 1, "MOV EAX,DS:[9000h]", nullptr},
    {"64-bit SIB with REX.X", Mode::Long64, {0x4A, 0x8B, 0x44, 0x63, 0x10}, 5, 1, "MOV RAX,DS:[RBX+R12*2+10h]",
     nullptr},
    {"64-bit RBP base", Mode::Long64, {0x8B, 0x45, 0x10}, 3, 1, "MOV EAX,SS:[RBP+10h]", nullptr},
    {"negative displacement", Mode::Long64, {0x8B, 0x43, 0x80}, 3, 1, "MOV EAX,DS:[RBX-80h]", nullptr},
    {"64-bit R13 base", Mode::Long64, {0x41, 0x8B, 0x45, 0x00}, 4, 1, "MOV EAX,DS:[R13+0h]", nullptr},
    {"A32 in 64-bit code", Mode::Long64, {0x67, 0x8B, 0x03}, 3, 1, "MOV EAX,DS:[EBX]", nullptr},
    {"CS override in 64-bit code", Mode::Long64, {0x2E, 0x8B, 0x03}, 3, 1, "MOV EAX,CS:[RBX]", nullptr},
    {"FS kept over CS in 64-bit code", Mode::Long64, {0x64, 0x2E, 0x8B, 0x03}, 4, 1, "MOV EAX,FS:[RBX]", nullptr},
    {"last override wins outside 64-bit code", Mode::Flat32, {0x64, 0x36, 0x8B, 0x03}, 4, 1, "MOV EAX,SS:[EBX]",
     nullptr},
    {"rep movsb", Mode::Flat32, {0xF3, 0xA4}, 2, 1, "REP MOVSB ES:EDI,DS:ESI", nullptr},
    {"repne scasw", Mode::Real, {0xF2, 0xAF}, 2, 1, "REPNE SCASW AX,ES:DI", nullptr},
    {"movsq", Mode::Long64, {0x48, 0xA5}, 2, 1, "MOVSQ RDI,DS:RSI", nullptr},
    {"lodsd", Mode::Flat32, {0xAD}, 1, 1, "LODSD DS:ESI->EAX", nullptr},
    {"out imm", Mode::Real, {0xE6, 0xE9}, 2, 1, "OUT E9h,AL", nullptr},
    {"in dx", Mode::Flat32, {0x66, 0xED}, 2, 1, "IN AX,DX", nullptr},
    {"inc outside 64-bit code", Mode::Real, {0x40}, 1, 1, "INC AX", "inc AX+1:=1h"},
    {"dec 32-bit", Mode::Flat32, {0x48}, 1, 1, "DEC EAX", "dec EAX-1:=FFFFFFFFh"},
    {"push 64-bit", Mode::Long64, {0x41, 0x50}, 2, 1, "PUSH R8", nullptr},
    {"push imm8 in 16-bit code", Mode::Real, {0x6A, 0xFE}, 2, 1, "PUSH FFFEh", nullptr},
    {"push imm32 in 64-bit code", Mode::Long64, {0x68, 0x00, 0x00, 0x00, 0x80}, 5, 1, "PUSH FFFFFFFF80000000h",
     nullptr},
    {"imul r,r/m,imm8", Mode::Flat32, {0x6B, 0xC1, 0xFF}, 3, 1, "IMUL EAX,ECX,FFFFFFFFh", nullptr},
    {"imul 16", Mode::Real, {0x6B, 0xC3, 0x80}, 3, 1, "IMUL AX,BX,FF80h", nullptr},
    {"imul 64 imm32", Mode::Long64, {0x48, 0x69, 0xC3, 0, 0, 0, 0x80}, 7, 1, "IMUL RAX,RBX,FFFFFFFF80000000h",
     nullptr},
    {"imul 32 in 16-bit code", Mode::Real, {0x66, 0x69, 0xC3, 0, 0, 0, 0x80}, 7, 1, "IMUL EAX,EBX,80000000h",
     nullptr},
    {"mov r/m16,imm16 to memory", Mode::Real, {0xC7, 0x07, 0x34, 0x12}, 4, 1, "MOV DS:[BX]w,1234h", nullptr},
    {"mov segment", Mode::Real, {0x8E, 0xD8}, 2, 1, "MOV DS,AX", nullptr},
    {"mov to CS fails", Mode::Real, {0x8E, 0xC8}, -1, 3, nullptr, nullptr},
    {"mov from segment", Mode::Flat32, {0x8C, 0xD8}, 2, 1, "MOV EAX,DS", nullptr},
    {"lea", Mode::Flat32, {0x8D, 0x43, 0x04}, 3, 1, "LEA EAX,DS:[EBX+4h]", nullptr},
    {"lea with a register fails", Mode::Flat32, {0x8D, 0xC0}, -1, 3, nullptr, nullptr},
    {"xchg", Mode::Flat32, {0x93}, 1, 1, "XCHG EAX,EBX", nullptr},
    {"xchg with R8", Mode::Long64, {0x41, 0x90}, 2, 1, "XCHG EAX,R8D", nullptr},
    {"shift by immediate counts in decimal", Mode::Flat32, {0x66, 0xC1, 0xC0, 0x11}, 4, 1, "ROL AX,17", nullptr},
    {"shift by CL", Mode::Flat32, {0xD3, 0xE0}, 2, 1, "SHL EAX,CL", nullptr},
    {"shift by one", Mode::Real, {0xD0, 0xF8}, 2, 1, "SAR AL,1", nullptr},
    {"test imm", Mode::Flat32, {0xF6, 0xC0, 0x03}, 3, 1, "TEST AL,3h", "test (AL=0h) & 3h ? sZP"},
    {"test qword memory", Mode::Long64, {0x48, 0xF7, 0x03, 0, 0, 0, 0x80}, 7, 1, "TEST DS:[RBX]q,FFFFFFFF80000000h",
     nullptr},
    {"mul", Mode::Flat32, {0xF7, 0xE1}, 2, 1, "MUL EDX_EAX,ECX", nullptr},
    {"call near indirect", Mode::Real, {0xFF, 0x17}, 2, 1, "CALLN [DS:[BX]]", nullptr},
    {"jmp far indirect", Mode::Real, {0xFF, 0x2F}, 2, 3, "JMPF [DS:[BX]]", nullptr},
    {"call far indirect", Mode::Real, {0xFF, 0x1F}, 2, 1, "CALLF [DS:[BX]]", nullptr},
    {"jmp far indirect in 64-bit code fails", Mode::Long64, {0x48, 0xFF, 0x2B}, -1, 3, nullptr, nullptr},
    {"group 1 on memory", Mode::Flat32, {0x80, 0x03, 0x05}, 3, 1, "ADD DS:[EBX],5h", "add [20:9000]+5h:=5h (DS)"},
    {"adc register", Mode::Real, {0x83, 0xD1, 0x01}, 3, 1, "ADC CX,1h", "adc CX+1h+0:=1h"},
    {"or register", Mode::Flat32, {0x81, 0xCB, 0x01, 0, 0, 0}, 6, 1, "OR EBX,1h", "or EBX|1h:=9001h"},
    {"RIP-relative", Mode::Long64, {0x80, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01}, 7, 1, "ADD DS:[RIP+10h],1h",
     "add [401011]+1h:=1h (DS)", nullptr, 0x400FFA},
    {"les", Mode::Real, {0xC4, 0x1E, 0x34, 0x12}, 4, 1, "LES BX,DS:[1234h]", nullptr},
    {"les with a register is VEX, not yet decoded", Mode::Flat32, {0xC4, 0xC1}, -1, 3, nullptr, nullptr},
    {"0F is the next stage", Mode::Flat32, {0x0F, 0xA2}, -1, 3, nullptr, nullptr},
    {"x87 past D8 is the next stage", Mode::Flat32, {0xD9, 0xC0}, -1, 3, nullptr, nullptr},
    {"int", Mode::Real, {0xCD, 0x21}, 2, 1, "INT 21h", nullptr},
    {"int1 with its byte", Mode::Real, {0xF1, 0x05}, 2, 1, "INT pseudo 05h", "*int 05h (emulator)"},
    {"wait", Mode::Real, {0x9B}, 1, 1, "WAIT", "(wait FPU)"},
    {"aam", Mode::Real, {0xD4, 0x0A}, 2, 1, "AAM 0Ah (ASCII after mul)", nullptr},
    {"aam in 64-bit code", Mode::Long64, {0xD4, 0x0A}, -1, 3, nullptr, nullptr},
    {"push es in 64-bit code", Mode::Long64, {0x06}, -1, 3, nullptr, nullptr},
    {"bound in 64-bit code", Mode::Long64, {0x62, 0x00}, -1, 3, nullptr, nullptr},
    {"moffs in 64-bit code", Mode::Long64, {0xA0, 0x00, 0x90, 0, 0, 0, 0, 0, 0}, 9, 1, "MOV AL,DS:[9000h]",
     nullptr},
    {"moffs under 67h in 64-bit code", Mode::Long64, {0x67, 0xA1, 0x00, 0x90, 0, 0}, 6, 1, "MOV EAX,DS:[9000h]",
     nullptr},
    {"cwde", Mode::Flat32, {0x98}, 1, 1, "CWDE", nullptr},
    {"cqo", Mode::Long64, {0x48, 0x99}, 2, 1, "CQO", nullptr},
    {"iretq", Mode::Long64, {0x48, 0xCF}, 2, 3, "IRETQ", nullptr},
    {"enter", Mode::Real, {0xC8, 0x10, 0x00, 0x01}, 4, 1, "ENTER 10h,1h", nullptr},
    {"retn imm", Mode::Real, {0xC2, 0x08, 0x00}, 3, 3, "RETN 8h", "*retn 8h (todo)"},
    {"call near 16", Mode::Real, {0xE8, 0xFA, 0x00}, 3, 1, "CALLN +FAh", nullptr},
    {"jmp short back", Mode::Real, {0xEB, 0xFE}, 2, 3, "JMPN -2h", "back jump (stop)"},
    {"jmp near under 66h in 64-bit code on AMD", Mode::Long64, {0x66, 0xE9, 0x10, 0x00}, 4, 3, "JMPN +10h", nullptr,
     [](DasmFixture&) { CpuModelCode = kZen; }},
    {"jmp near under 66h in 64-bit code elsewhere: rel32", Mode::Long64, {0x66, 0xE9, 0x10, 0x00, 0x00, 0x00}, 6, 3,
     "JMPN +10h", nullptr, [](DasmFixture&) { CpuModelCode = kKabyLake; }},
    {"call near under 66h in 64-bit code elsewhere: rel32", Mode::Long64, {0x66, 0xE8, 0x10, 0x00, 0x00, 0x00}, 6,
     1, "CALLN +10h", nullptr, [](DasmFixture&) { CpuModelCode = kKabyLake; }},
    {"jmpf", Mode::Real, {0xEA, 0x5B, 0xE0, 0x00, 0xF0}, 5, 3, "JMPF F000h:E05Bh", "*jmpf F000h:E05Bh (far)"},
    {"callf 32", Mode::Flat32, {0x9A, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, 7, 1, "CALLF 8h:12345678h", nullptr},
    {"page of prefixes, 15 bytes", Mode::Real, Bytes{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26,
                                                     0x26, 0x26, 0x26, 0x90},
     15, 1, "NOP", nullptr},
    {"a 16th byte is refused", Mode::Real, Bytes{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26,
                                                 0x26, 0x26, 0x26, 0x26, 0x90},
     -1, 3, "???", "*(todo)"},
    {"a 16th byte refused in an immediate", Mode::Long64,
     Bytes{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, -1, 3, nullptr, nullptr},
};

// Adds nothing to the fixture; it gives the tests below a suite name of their own.
class DasmGolden : public DasmFixture {};

// Runs each row once at its own address and with its own setup, then compares the length, the
// status and those texts that are not null.
TEST_F(DasmGolden, Rows) {
    for (const Row& r : kRows) {
        // Names repeat, as "enter" does for real and flat 32-bit mode, so the mode is part of the
        // message that places a failure.
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        // A row's setup may pick another model for its own run.
        const u32 model = CpuModelCode;
        const Outcome o = Run(r.mode, r.code, r.setup, r.at);
        // Put back before the checks and before the next row. Otherwise the row that picks kZen
        // would leave its 16-bit displacement under 66h to the rows after it.
        CpuModelCode = model;
        ExpectRow(o, r.code, r.length, r.status, r.insn, r.trace);
        // The second text is two blanks and the last one is empty whatever the row holds, also
        // when the decode fails. The Frame test expects the matching column widths, 2 and 0.
        EXPECT_EQ(o.texts[1], "  ");
        EXPECT_EQ(o.texts[6], "");
    }
}

// Each succeeding row with the hole right after each of its bytes: the
// decode fails, the dump ends in "??" and nothing of the guest changes.
TEST_F(DasmGolden, TruncatedAtEveryByte) {
    // The cuts run without the row's setup and without its address. The address has to be left
    // out: only code placed right before the hole has its first absent byte on the unreadable
    // page, whereas at a row's own address the decoder would read on into ordinary RAM. The setup
    // can go because a cut must fail whatever the registers hold.
    ExpectEveryCutFails(kRows, [&](const Row& r, const Bytes& cut) { return Run(r.mode, cut); });
}

// The form names shown when a byte cannot be fetched.
TEST_F(DasmGolden, FailureTexts) {
    const struct {
        Mode mode;
        Bytes code;
        const char* insn;
    } rows[] = {
        {Mode::Real, {0x00}, "ADD r/m8,r8"},
        {Mode::Flat32, {0x03}, "ADD r32,r/m32"},
        {Mode::Real, {0x70}, "JO soff8"},
        {Mode::Real, {0xC1, 0xC0}, "ROL AX,im8"},
        {Mode::Long64, {0x48, 0xF7, 0x05}, "TEST r/m64q,sim32"},
        {Mode::Long64, {0x48, 0xF7, 0xC0}, "TEST RAX,sim32"},
        {Mode::Real, {0x80, 0x07}, "ADD DS:[BX],im8"},
        {Mode::Real, {0xE8, 0x01}, "CALLN soff16"},
        {Mode::Flat32, {0xEA, 1, 2, 3, 4}, "JMPF cs16:ip32"},
        {Mode::Real, {0xCD}, "INT im8"},
        {Mode::Flat32, {0xE2}, "LOOP soff8"},
        {Mode::Real, {}, "???"},
        {Mode::Real, {0x66}, "???"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insn);
        // No address is given, so the code ends right before the hole and the next fetch is the
        // one that fails.
        const Outcome o = Run(r.mode, r.code);
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.texts[2], r.insn);
    }
}

// F1 as the processor runs it: the firmware's two-byte trap call in real
// mode and at CPL 0, the one-byte ICEBP at CPL 1-3 in protected mode from
// the 386 on, undefined there before.
TEST_F(DasmGolden, F1ByPrivilegeAndModel) {
    // The bytes are F1 05 in each row, and the length tells what became of the 05: 2 where it is
    // taken as the interrupt number, 1 where F1 stands alone as ICEBP, -1 where the model refuses
    // it. CPL 1 and CPL 3 are both there because the split lies between 0 and the rest, not
    // between supervisor and user.
    const struct {
        Mode mode;
        u8 cpl;
        u32 model;
        i32 length;
        const char* insn;
        const char* trace;
    } rows[] = {
        {Mode::Real, 0, 0x7730, 2, "INT pseudo 05h", "*int 05h (emulator)"},
        {Mode::Flat32, 0, 0x7730, 2, "INT pseudo 05h", "*int 05h (emulator)"},
        {Mode::Flat32, 3, 0x7730, 1, "ICEBP", "*int 01h (debug)"},
        {Mode::Flat32, 1, 0x3100, 1, "ICEBP", "*int 01h (debug)"},
        {Mode::Long64, 3, 0x7730, 1, "ICEBP", "*int 01h (debug)"},
        {Mode::Flat32, 3, 0x2000, -1, "ICEBP (386+)", "#UD (386+)"},
    };
    const u32 model = CpuModelCode;
    // A setup is a plain function pointer and cannot capture the row's privilege level and model,
    // so the steps are written out here: enter the mode, change the state, place the code,
    // disassemble.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(ModeName(r.mode)) + " CPL " + std::to_string(r.cpl));
        Enter(r.mode);
        X86Cpl = r.cpl;
        CpuModelCode = r.model;
        Place({0xF1, 0x05});
        const Outcome o = Disassemble();
        // Both globals are put back before the checks, so the next row enters its mode under the
        // fixture's own model and at CPL 0.
        CpuModelCode = model;
        X86Cpl = 0;
        EXPECT_EQ(o.length, r.length);
        // Trap calls come back to the next instruction, so both the INT form and ICEBP have status
        // 1; only the refused row has 3.
        EXPECT_EQ(o.status, r.length > 0 ? 1 : 3);
        EXPECT_EQ(o.texts[2], r.insn);
        EXPECT_EQ(o.trace, r.trace);
    }
}

// What a model lacks is shown and refused: 286 forms before the 286, the
// 386 prefixes before the 386.
TEST_F(DasmGolden, ModelNotes) {
    // The model codes sit on both sides of a boundary: 1FFFh is the last one before the 286 at
    // 2000h, and 2FFFh the last before the 386 at 3000h. 6B C0 02 is refused at 1FFFh and decodes
    // as IMUL AX,AX,2h at 2000h. A refused form shows its general name and not its operands. A
    // refused prefix ends the decode by itself, so the NOP behind 64h, 65h, 66h or 67h does not
    // appear in the text.
    const struct {
        u32 model;
        Bytes code;
        i32 length;
        const char* insn;
        const char* trace;
    } rows[] = {
        {0x1FFF, {0x0F, 0xA2}, -1, "Secondary Operations (286+)", "#UD (286+)"},
        {0x1FFF, {0xC0, 0xE0, 0x04}, -1, "Shift r/m8,im8 (286+)", "#UD (286+)"},
        {0x1FFF, {0xC1, 0xE0, 0x04}, -1, "Shift r/m16(32),im8 (286+)", "#UD (286+)"},
        {0x1FFF, {0x6B, 0xC0, 0x02}, -1, "IMUL r16,r/m16,sim8 (286+)", "#UD (286+)"},
        {0x2000, {0x6B, 0xC0, 0x02}, 3, "IMUL AX,AX,2h", nullptr},
        {0x1FFF, {0x6A, 0x01}, -1, "PUSH im8s16 (286+)", "#UD (286+)"},
        {0x1FFF, {0x60}, -1, "PUSHA (286+)", "#UD (286+)"},
        {0x1FFF, {0x61}, -1, "POPA (286+)", "#UD (286+)"},
        {0x1FFF, {0xC8, 0x10, 0x00, 0x00}, -1, "ENTER imm16,imm8 (286+)", "#UD (286+)"},
        {0x1FFF, {0xC9}, -1, "LEAVE (286+)", "#UD (286+)"},
        {0x1FFF, {0x62, 0x07}, -1, "BOUND r16,m16:16 (286+)", "#UD (286+)"},
        {0x2000, {0xC9}, 1, "LEAVE", nullptr},
        {0x2FFF, {0x64, 0x90}, -1, "FS: (386+)", "#UD (386+)"},
        {0x2FFF, {0x65, 0x90}, -1, "GS: (386+)", "#UD (386+)"},
        {0x2FFF, {0x66, 0x90}, -1, "OPSIZE: (386+)", "#UD (386+)"},
        {0x2FFF, {0x67, 0x90}, -1, "ADDRMODE: (386+)", "#UD (386+)"},
        {0x3000, {0x66, 0x40}, 2, "INC EAX", nullptr},
    };
    const u32 model = CpuModelCode;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insn);
        Enter(Mode::Real);
        // Set only after the mode is entered, so that just the placing and the decode run under
        // the row's model.
        CpuModelCode = r.model;
        Place(r.code);
        const Outcome o = Disassemble();
        CpuModelCode = model;
        EXPECT_EQ(o.length, r.length);
        EXPECT_EQ(o.status, r.length > 0 ? 1 : 3);
        EXPECT_EQ(o.texts[2], r.insn);
        // A null trace means that it is not compared, and the null pointer must not reach the
        // string comparison.
        if (r.trace) {
            EXPECT_EQ(o.trace, r.trace);
        }
    }
}

// Status bits of the transfers: bit 1 where execution need not come back
// to the next instruction.
TEST_F(DasmGolden, TransferStatus) {
    // Calls and interrupts have 1, since they return to the next instruction; jumps and returns
    // have 3. Conditional jumps and loops depend on the mode and the direction. 75 FD, a jump back
    // by 3, is 3 in real mode but 1 in flat 32-bit and 64-bit code, while 75 03, a jump forward,
    // is 3 in real and in flat 32-bit mode. The LOOP and JCXZ forms follow the same rule, so E2 FD
    // is 3 in real mode and 1 in flat 32-bit mode.
    const struct {
        Mode mode;
        Bytes code;
        i32 status;
    } rows[] = {
        {Mode::Real, {0xE8, 0x00, 0x00}, 1},
        {Mode::Real, {0x9A, 0, 0, 0, 0}, 1},
        {Mode::Real, {0xCC}, 1},
        {Mode::Real, {0xCD, 0x10}, 1},
        {Mode::Flat32, {0xCE}, 1},
        {Mode::Real, {0xF1, 0x00}, 1},
        {Mode::Real, {0xFF, 0xD0}, 1},
        {Mode::Real, {0xE9, 0x00, 0x00}, 3},
        {Mode::Real, {0xEB, 0x00}, 3},
        {Mode::Real, {0xEA, 0, 0, 0, 0}, 3},
        {Mode::Real, {0xC2, 0, 0}, 3},
        {Mode::Real, {0xC3}, 3},
        {Mode::Real, {0xCA, 0, 0}, 3},
        {Mode::Real, {0xCB}, 3},
        {Mode::Real, {0xCF}, 3},
        {Mode::Real, {0xFF, 0xE0}, 3},
        {Mode::Real, {0xFF, 0x2F}, 3},
        {Mode::Real, {0x75, 0xFD}, 3},
        {Mode::Real, {0x75, 0x03}, 3},
        {Mode::Flat32, {0x75, 0x03}, 3},
        {Mode::Flat32, {0x75, 0xFD}, 1},
        {Mode::Long64, {0x75, 0xFD}, 1},
        {Mode::Real, {0xE2, 0xFD}, 3},
        {Mode::Flat32, {0xE2, 0xFD}, 1},
        {Mode::Flat32, {0xE0, 0x03}, 3},
        {Mode::Flat32, {0xE3, 0xFD}, 1},
        {Mode::Real, {0xE3, 0xFD}, 3},
    };
    int i = 0;
    for (const auto& r : rows) {
        // The rows have no names, so a failure is placed by the row's index, counted from 0.
        SCOPED_TRACE(i++);
        const Outcome o = Run(r.mode, r.code);
        // Each row is one complete instruction, so the decode must use up all its bytes.
        EXPECT_EQ(o.length, static_cast<i32>(r.code.size()));
        EXPECT_EQ(o.status, r.status);
    }
}

// The frame: address, flags and mode texts and the widths.
TEST_F(DasmGolden, Frame) {
    // Goes through four modes in turn, entering each afresh. The address column changes with the
    // mode: selector and 16-bit offset, selector and 32-bit offset, or in 64-bit code the address
    // in two halves with no selector.
    Enter(Mode::Real);
    ASSERT_TRUE(X86LoadCodeSegment(X86SegCs, 0x1234));
    X86Rflags = 0x202;
    // The code segment 1234h has its base at 1234h * 16 = 12340h, so the NOP for offset 10h goes
    // to 12350h in RAM, while the text must still show 1234:0010.
    machine->Load(0x12340 + 0x10, {0x90});
    X86Rip = 0x10;
    Outcome o = Disassemble();
    EXPECT_EQ(o.length, 1);
    EXPECT_EQ(o.texts[0], "1234:0010");
    // 202h has bit 9, the interrupt flag, and bit 1, which is fixed at one and has no letter. The
    // column is ten flag places and a closing blank, which makes its width of 11.
    EXPECT_EQ(o.texts[3], "---I------ ");
    EXPECT_EQ(o.texts[5], "R16:16");
    // These are the widths of the columns, not the lengths of the texts now in them. 1234:0010
    // fills its 9, but R16:16 has 6 characters in a column of 7, the length of L32:64p.
    const i32 widths[7] = {9, 2, 36, 11, 0, 7, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(o.widths[i], widths[i]) << i;

    Enter(Mode::Flat32);
    X86Rflags = 0x8D5;
    Place({0x90}, 0x5000);
    o = Disassemble();
    EXPECT_EQ(o.texts[0], "0018:00005000");
    // Four digits of selector, the colon and eight digits of offset make 13.
    EXPECT_EQ(o.widths[0], 13);
    EXPECT_EQ(o.texts[5], "P32:32");
    EXPECT_EQ(o.texts[3], "-O---SZAPC ");

    Enter(Mode::Long64);
    Place({0x90}, 0x5000);
    o = Disassemble();
    EXPECT_EQ(o.texts[0], "00000000 00005000");
    // Two halves of eight digits with a blank between them make 17.
    EXPECT_EQ(o.widths[0], 17);
    EXPECT_EQ(o.texts[5], "L32:64p");

    // Compatibility mode runs under long mode but addresses as 32-bit code does: the selector is
    // back in the address, while the mode text keeps its L and differs from the P32:32 of flat
    // 32-bit mode.
    Enter(Mode::Compat);
    Place({0x90}, 0x5000);
    o = Disassemble();
    EXPECT_EQ(o.texts[0], "0018:00005000");
    EXPECT_EQ(o.texts[5], "L32:32p");
}

// A busy CPU leaves every output as it was; a stopped one clears them.
TEST_F(DasmGolden, BusyAndStopped) {
    // Calls the disassembler directly, without the fixture's helper, because the outputs must hold
    // known values beforehand. 77, "x" and 5 are neither zero nor empty, so an output left alone
    // can be told from one that was cleared.
    Enter(Mode::Real);
    Place({0x90});
    common::CNarrowString texts[7];
    common::CStringBase* pointers[7];
    i32 status = 77, widths[7];
    // The first slot takes the status and the next seven take the widths, so the width of text i
    // is in slot i + 1.
    i32* slots[8] = {&status};
    for (int i = 0; i < 7; ++i) {
        texts[i].Assign("x");
        pointers[i] = &texts[i];
        widths[i] = 5;
        slots[i + 1] = &widths[i];
    }
    X86DecoderBusy = 1;
    // The return value is 0 for a busy and for a stopped CPU alike; only the outputs tell the two
    // cases apart.
    EXPECT_EQ(machine->cpu->Disassemble(pointers, slots), 0);
    X86DecoderBusy = 0;
    EXPECT_EQ(status, 77);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(texts[i].c_str(), std::string("x"));
        EXPECT_EQ(widths[i], 5);
    }
    // The outputs still hold the marks from before the busy call, so this call has something to
    // clear. The flag is set again at once, ahead of the checks, to leave the machine running.
    machine->cpu->started = 0;
    EXPECT_EQ(machine->cpu->Disassemble(pointers, slots), 0);
    machine->cpu->started = 1;
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(texts[i].c_str(), std::string(""));
        EXPECT_EQ(widths[i], 0);
    }
}

// Guest reads are fault-free probes: an instruction running into a
// not-present page, or a memory operand there, raises nothing and leaves
// CR2 alone (the fixture checks both); a pop from the device page is a peek.
TEST_F(DasmGolden, ProbesNeverFault) {
    // The operand lies on the not-present page.
    Outcome o = Run(Mode::Long64, {0x8B, 0x03}, [](DasmFixture&) { X86Gpr[kRegRbx] = kHolePage64 + 8; }, 0x5000);
    // The code lies at 5000h, away from the hole, so its fetches succeed and the failure comes
    // from reading the operand at kHolePage64 + 8. The text is complete even so, unlike the
    // placeholders shown when a byte of the instruction itself cannot be fetched.
    EXPECT_EQ(o.length, -1);
    EXPECT_EQ(o.texts[2], "MOV EAX,DS:[RBX]");
    // Its store form reads nothing and succeeds.
    o = Run(Mode::Long64, {0x89, 0x03}, [](DasmFixture&) { X86Gpr[kRegRbx] = kHolePage64 + 8; }, 0x5000);
    EXPECT_EQ(o.length, 2);
    // A pop with the stack on the device page.
    o = Run(Mode::Flat32, {0x1F}, [](DasmFixture&) { X86Gpr[kRegRsp] = kDevicePage + 0x10; });
    EXPECT_EQ(o.length, 1);
    EXPECT_EQ(o.status, 1);
    o = Run(Mode::Flat32, {0x58}, [](DasmFixture&) { X86Gpr[kRegRsp] = kDevicePage + 0x10; });
    EXPECT_EQ(o.length, 1);
    // 5A5A5A5Ah is what a peek of the device page gives, and D0010h is kDevicePage + 10h. The +4
    // is the step of the stack pointer for a 32-bit pop; the 16-bit pop below has +2.
    EXPECT_EQ(o.trace, "pop EAX:=5A5A5A5Ah <=([ESP]=[D0010h])+4");
    // A pop in real mode reads SS:SP.
    o = Run(Mode::Real, {0x58}, [](DasmFixture& f) {
        X86Gpr[kRegRsp] = 0xFFFE;
        f.machine->Put<u16>(0xFFFE, 0x1234);
    });
    // The word lies at FFFEh and FFFFh, the last two bytes that a 16-bit SP can reach, and is
    // still read whole.
    EXPECT_EQ(o.trace, "pop AX:=1234h <=([SP]=[FFFEh])+2");
    // The string operation's source on the hole page fails; ES:DI is shown.
    o = Run(Mode::Long64, {0xA4}, [](DasmFixture&) { X86Gpr[kRegRsi] = kHolePage64; }, 0x5000);
    EXPECT_EQ(o.length, -1);
}

// The seed rows that need guest state.
TEST_F(DasmGolden, StateRows) {
    // A failed ASSERT_TRUE inside the setup leaves only the lambda, not the test, so the checks
    // further down would still run and report as well.
    Outcome o = Run(Mode::Real, {0xF3, 0xA4}, [](DasmFixture& f) {
        ASSERT_TRUE(X86LoadSegmentRegister(X86SegEs, 0x2000, 1));
        ASSERT_TRUE(X86LoadSegmentRegister(X86SegDs, 0x1000, 1));
        X86Gpr[kRegRsi] = 0x10;
        X86Gpr[kRegRdi] = 0x20;
        f.machine->Put<u8>(0x10010, 0x42);
    });
    EXPECT_EQ(o.length, 2);
    EXPECT_EQ(o.texts[2], "REP MOVSB ES:DI,DS:SI");
    // The source 1000:10 is 1000h * 16 + 10h = 10010h, where the setup stored 42h. The trace
    // describes the move of one byte, although the instruction has a REP prefix.
    EXPECT_EQ(o.trace, "rep movsb [2000:20]:=[1000:10]=42h");

    Enter(Mode::Real);
    X86Rflags |= 0x40;
    Place({0x74, 0x10}, 0x10E);
    o = Disassemble();
    EXPECT_EQ(o.length, 2);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.texts[2], "JE/JZ +10h");
    // The target is counted from the next instruction: 10Eh + 2 + 10h = 120h, shown with four
    // digits in 16-bit code.
    EXPECT_EQ(o.trace, "+jz(+10h)=0120h (Z?YES)");

    // FS base added in 64-bit code, also behind a later CS override.
    o = Run(Mode::Long64, {0x64, 0x2E, 0x8B, 0x00}, [](DasmFixture&) {
        X86SegFs.Base = 0x5000;
        X86Gpr[kRegRax] = 0x100;
    });
    EXPECT_EQ(o.length, 4);
    EXPECT_EQ(o.texts[2], "MOV EAX,FS:[RAX]");
    // The FS base of 5000h plus RAX at 100h gives 5100h. Had the later 2Eh replaced FS, the base
    // would not be in the sum. The decode state keeps the address after the call, so it can be
    // read here.
    EXPECT_EQ(machine->cpu->decode.memOperandLinear, 0x5100u);

    // The borrowed abort flags come back as they were.
    o = Run(Mode::Flat32, {0x90}, [](DasmFixture&) {
        X86InstructionAborted = 1;
        X86HostAbortRequest = 1;
    });
    // The NOP must decode although both flags were already set when the disassembler was called.
    EXPECT_EQ(o.length, 1);
    // Both flags are globals set by the setup alone, so they are cleared by hand; left set, they
    // would reach the next run.
    X86InstructionAborted = 0;
    X86HostAbortRequest = 0;

    // WAIT with the trap set fails.
    o = Run(Mode::Real, {0x9B}, [](DasmFixture&) { X86WaitTrapFlag = 1; });
    // The same 9B gives length 1 and the trace (wait FPU) in the table above, where the trap flag
    // is clear.
    EXPECT_EQ(o.length, -1);
    EXPECT_EQ(o.trace, "#NM (device not avail)");
    // Cleared by hand for the same reason as the abort flags, or a later WAIT would fail as well.
    X86WaitTrapFlag = 0;
}

}  // namespace
}  // namespace dasm_test
