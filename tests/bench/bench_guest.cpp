// Guest code on the guest machine of the tests: a fixed loop of known
// instruction count in real mode and in 32-bit protected mode with paging
// on, or a flat binary given on the command line, run until HLT with IF
// clear. Prints guest MIPS and host nanoseconds per guest instruction.
#include "bench_guest.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../cpu/interp/guest_machine.h"
#include "bench_sse.h"
#include "bench_twobyte.h"
#include "bench_x87.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "jit/speed/mechanisms.h"

namespace {

using Clock = std::chrono::steady_clock;
using guest::Mode;

constexpr u32 kLoad = 0x7C00;
constexpr u32 kStack = 0x7000;
constexpr i32 kSlice = 1000000;
constexpr u64 kNoLimit = ~0ull;
// The counting pass gives up on a program that does not halt.
constexpr u64 kCountLimit = 20000000000ull;

// Per iteration: ADD, XOR, a load, a store, CALL, INC, RET, DEC, JNZ.
constexpr u64 kLoopInstructions = 9;
// Before the loop: the count, XOR, MOV; after it CLI, HLT.
constexpr u64 kFixedInstructions = 5;

// mov ecx, N; xor ax, ax; mov bx, 1
// loop: add ax, bx; xor dx, ax; mov si, [0x6000]; mov [0x6002], si
//       call sub; dec ecx; jnz loop
// cli; hlt
// sub: inc bx; ret
std::vector<u8> Loop16(u32 iterations) {
    std::vector<u8> code = {0x66, 0xB9, 0, 0, 0, 0, 0x31, 0xC0, 0xBB, 0x01, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x8B, 0x36,
                            0x00, 0x60, 0x89, 0x36, 0x02, 0x60, 0xE8, 0x06, 0x00, 0x66, 0x49, 0x75, 0xED, 0xFA, 0xF4,
                            0x43, 0xC3};
    std::memcpy(&code[2], &iterations, 4);
    return code;
}

// The same with 32-bit registers and addresses.
std::vector<u8> Loop32(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0x31, 0xC0, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x01, 0xD8,
                            0x31, 0xC2, 0x8B, 0x35, 0x00, 0x60, 0x00, 0x00, 0x89, 0x35, 0x04, 0x60, 0x00, 0x00,
                            0xE8, 0x05, 0x00, 0x00, 0x00, 0x49, 0x75, 0xE8, 0xFA, 0xF4, 0x43, 0xC3};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

// 64-bit code: mov ecx, N; mov ebx, 6000h; mov qword [rbx+40h], sub
// loop: mov rax, [rbx]; add [rbx+8], rax; mov [rbx+10h], rax; push rax;
//       pop rdx; call [rbx+40h]; dec ecx; jnz loop
// cli; hlt
// sub: add rax, 1; ret
BenchGuestLoop Memory64Loop(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0xBB, 0x00, 0x60, 0x00, 0x00, 0x48, 0xC7, 0x43, 0x40,
                            0x28, 0x7C, 0x00, 0x00, 0x48, 0x8B, 0x03, 0x48, 0x01, 0x43, 0x08, 0x48, 0x89, 0x43,
                            0x10, 0x50, 0x5A, 0xFF, 0x53, 0x40, 0xFF, 0xC9, 0x75, 0xEC, 0xFA, 0xF4, 0x48, 0x83,
                            0xC0, 0x01, 0xC3};
    std::memcpy(&code[1], &iterations, 4);
    return {code, 10ull * iterations + 5, nullptr};
}
// 64-bit shifts and rotates by immediates, by 1 and by CL among the moves
// and ALU forms around them (a xorshift step), 16 instructions a pass:
//   mov r8d, N; mov eax, 12345678h; mov edx, 7
//   loop: mov rbx, rax; shl rbx, 13; xor rax, rbx; mov rbx, rax; shr rbx, 7
//         xor rax, rbx; rol rdx, 5; add rdx, rax; mov ecx, eax; mov rsi, rdx
//         sar rsi, cl; ror rdx, cl; add rax, rsi; shl rbx, 1; dec r8d; jnz loop
//   cli; hlt
BenchGuestLoop Shift64Loop(u32 iterations) {
    std::vector<u8> code = {0x41, 0xB8, 0,    0,    0,    0,    0xB8, 0x78, 0x56, 0x34, 0x12, 0xBA, 0x07, 0x00,
                            0x00, 0x00, 0x48, 0x89, 0xC3, 0x48, 0xC1, 0xE3, 0x0D, 0x48, 0x31, 0xD8, 0x48, 0x89,
                            0xC3, 0x48, 0xC1, 0xEB, 0x07, 0x48, 0x31, 0xD8, 0x48, 0xC1, 0xC2, 0x05, 0x48, 0x01,
                            0xC2, 0x89, 0xC1, 0x48, 0x89, 0xD6, 0x48, 0xD3, 0xFE, 0x48, 0xD3, 0xCA, 0x48, 0x01,
                            0xF0, 0x48, 0xD1, 0xE3, 0x41, 0xFF, 0xC8, 0x75, 0xCF, 0xFA, 0xF4};
    std::memcpy(&code[2], &iterations, 4);
    return {code, 16ull * iterations + 5, nullptr};
}
// Loops that rewrite code every iteration, 10 instructions each: ADD, XOR,
// a store into code, MOV imm, a store, CALL, INC, RET, DEC, JNZ. In the
// first the store gives the MOV imm of the loop itself the new immediate;
// in the second the MOV imm opens the called routine, which lies in the
// next 1 KB (at 0x8000).
//   mov ecx, N; xor ax, ax; mov bx, 1
//   loop: add ax, bx; xor dx, ax; mov [patch + 1], ax
//   patch: mov si, 0; mov [0x6002], si; call sub; dec ecx; jnz loop
//   cli; hlt
//   sub: inc bx; ret
std::vector<u8> PatchOwnPage16(u32 iterations) {
    std::vector<u8> code = {0x66, 0xB9, 0,    0,    0,    0,    0x31, 0xC0, 0xBB, 0x01, 0x00, 0x01,
                            0xD8, 0x31, 0xC2, 0xA3, 0x13, 0x7C, 0xBE, 0x00, 0x00, 0x89, 0x36, 0x02,
                            0x60, 0xE8, 0x06, 0x00, 0x66, 0x49, 0x75, 0xEB, 0xFA, 0xF4, 0x43, 0xC3};
    std::memcpy(&code[2], &iterations, 4);
    return code;
}
// The same with 32-bit registers and addresses, the store at 0x6004.
std::vector<u8> PatchOwnPage32(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0x31, 0xC0, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x01, 0xD8,
                            0x31, 0xC2, 0xA3, 0x16, 0x7C, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x89, 0x35,
                            0x04, 0x60, 0x00, 0x00, 0xE8, 0x05, 0x00, 0x00, 0x00, 0x49, 0x75, 0xE4, 0xFA, 0xF4,
                            0x43, 0xC3};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}
//   mov ecx, N; xor ax, ax; mov bx, 1
//   loop: add ax, bx; xor dx, ax; mov [0x8001], ax; mov [0x6002], si
//         call 0x8000; dec ecx; jnz loop
//   cli; hlt
//   0x8000: mov si, 0; inc bx; ret
std::vector<u8> PatchNextKb16(u32 iterations) {
    std::vector<u8> code = {0x66, 0xB9, 0,    0,    0,    0,    0x31, 0xC0, 0xBB, 0x01, 0x00,
                            0x01, 0xD8, 0x31, 0xC2, 0xA3, 0x01, 0x80, 0x89, 0x36, 0x02, 0x60,
                            0xE8, 0xE7, 0x03, 0x66, 0x49, 0x75, 0xEE, 0xFA, 0xF4};
    std::memcpy(&code[2], &iterations, 4);
    code.resize(0x400, 0);
    code.insert(code.end(), {0xBE, 0x00, 0x00, 0x43, 0xC3});
    return code;
}
std::vector<u8> PatchNextKb32(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0x31, 0xC0, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x01,
                            0xD8, 0x31, 0xC2, 0xA3, 0x01, 0x80, 0x00, 0x00, 0x89, 0x35, 0x04, 0x60, 0x00,
                            0x00, 0xE8, 0xE0, 0x03, 0x00, 0x00, 0x49, 0x75, 0xE9, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    code.resize(0x400, 0);
    code.insert(code.end(), {0xBE, 0x00, 0x00, 0x00, 0x00, 0x43, 0xC3});
    return code;
}
// Per iteration; before the loop the count, XOR, MOV; after it CLI, HLT.
constexpr u64 kPatchLoopInstructions = 10;

struct Timing {
    double seconds;
    bool halted;
    // Processor time of the process, which a loaded host disturbs less.
    double cpuSeconds = 0;
};

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Timing TimeRun(guest::CGuestMachine& m) {
    const double cpuStart = ProcessSeconds();
    const auto start = Clock::now();
    const auto stop = m.RunUntilHalt(kSlice, kNoLimit);
    return {std::chrono::duration<double>(Clock::now() - start).count(), stop == guest::CGuestMachine::Stop::Halted,
            ProcessSeconds() - cpuStart};
}

// The boot-sector loop (boot_loop.asm): 8 instructions an iteration, the
// count at byte 0x1F0 of the sector.
constexpr u64 kBootLoopInstructions = 8;
constexpr u32 kBootCountAt = 0x1F0;

bool ReadSector(const std::string& path, std::vector<u8>* sector) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<u8> bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < 512) return false;
    bytes.resize(512);
    *sector = std::move(bytes);
    return true;
}

// The sector from 0x7C00 in real mode, as a firmware would start it.
bool RunBootSector(const std::vector<u8>& sector, Timing* timing) {
    auto m = guest::StartMachine();
    if (!m || !m->Enter(Mode::Real, kLoad, kStack)) return false;
    m->Load(kLoad, sector);
    *timing = TimeRun(*m);
    return timing->halted;
}

u32 BootCount(const std::vector<u8>& sector) {
    u32 n;
    std::memcpy(&n, &sector[kBootCountAt], 4);
    return n;
}

void Report(const char* what, u64 instructions, const Timing& t) {
    std::printf("%-52s %12llu instructions %8.3f s %9.1f MIPS %7.2f ns/instruction (processor time: %.1f MIPS)\n",
                what, static_cast<unsigned long long>(instructions), t.seconds, instructions / t.seconds / 1e6,
                t.seconds * 1e9 / instructions, instructions / t.cpuSeconds / 1e6);
}

bool ParseMode(const std::string& text, Mode* mode) {
    const std::pair<const char*, Mode> names[] = {{"real", Mode::Real},
                                                  {"protected16", Mode::Protected16},
                                                  {"protected32", Mode::Protected32},
                                                  {"paged32", Mode::Paged32},
                                                  {"long64", Mode::Long64}};
    for (const auto& [name, m] : names) {
        if (text == name) {
            *mode = m;
            return true;
        }
    }
    return false;
}

}  // namespace

// The translator on with the one-byte translator as its block step
// (what it does not translate is interpreted), or off as CPU start decides
// without the check.
void SetTranslator(bool on) {
    jit::JitSetBlockStep(nullptr);
    if (on) {
        jit::JitInstallStartCheck();
        jit::JitInstallOneByteTranslator();
    } else {
        JitSetStartCheck(nullptr);
    }
}

int BenchInBothEngines(const std::function<int()>& run) {
    for (const bool on : {false, true}) {
        std::printf("translator %s\n", on ? "on" : "off");
        SetTranslator(on);
        if (run() != 0) {
            SetTranslator(false);
            return 1;
        }
    }
    SetTranslator(false);
    return 0;
}

namespace {

// Real mode, SS at 0x20000, ES at 0x30000, DS at 0x40000 (1 KB-aligned):
//      mov ax, 0x2000; mov ss, ax; mov sp, 0x1000; mov ax, 0x3000; mov es, ax
//      mov ax, 0x4000; mov ds, ax; mov ebp, N
// top: push ax; push ebx; call sub; pop ebx; pop ax
//      mov [ss:0x800], ax; mov [es:0x104], ebx; mov [0x200], bl
//      dec ebp; jnz top; cli; hlt
// sub: mov [es:0x300], eax; ret
BenchGuestLoop StackStoreLoop(u32 iterations) {
    std::vector<u8> code = {0xB8, 0x00, 0x20, 0x8E, 0xD0, 0xBC, 0x00, 0x10, 0xB8, 0x00, 0x30, 0x8E, 0xC0, 0xB8, 0x00,
                            0x40, 0x8E, 0xD8, 0x66, 0xBD, 0,    0,    0,    0,    0x50, 0x66, 0x53, 0xE8, 0x17, 0x00,
                            0x66, 0x5B, 0x58, 0x36, 0xA3, 0x00, 0x08, 0x26, 0x66, 0x89, 0x1E, 0x04, 0x01, 0x88, 0x1E,
                            0x00, 0x02, 0x66, 0x4D, 0x75, 0xE5, 0xFA, 0xF4, 0x26, 0x66, 0xA3, 0x00, 0x03, 0xC3};
    std::memcpy(&code[20], &iterations, 4);
    // A pass: two pushes, CALL, the store and RET, two pops, three stores,
    // DEC and JNZ; eight instructions before the loop, CLI and HLT.
    return {code, 12ull * iterations + 10, nullptr};
}

// Real mode, SS at 0x20000, ES at 0x30100, DS at 0x40000:
//      fninit; mov ax, 0x2000; mov ss, ax; mov ax, 0x3010; mov es, ax
//      mov ax, 0x4000; mov ds, ax; mov ebp, N
// top: fld qword [0x100]; fst qword [es:0x108]; fstp qword [ss:0x110]
//      movq mm0, [0x100]; movq [ss:0x118], mm0; movq [es:0x120], mm0; emms
//      dec ebp; jnz top; cli; hlt
BenchGuestLoop QwordStoreLoop16(u32 iterations) {
    std::vector<u8> code = {0xDB, 0xE3, 0xB8, 0x00, 0x20, 0x8E, 0xD0, 0xB8, 0x10, 0x30, 0x8E, 0xC0, 0xB8,
                            0x00, 0x40, 0x8E, 0xD8, 0x66, 0xBD, 0,    0,    0,    0,    0xDD, 0x06, 0x00,
                            0x01, 0x26, 0xDD, 0x16, 0x08, 0x01, 0x36, 0xDD, 0x1E, 0x10, 0x01, 0x0F, 0x6F,
                            0x06, 0x00, 0x01, 0x36, 0x0F, 0x7F, 0x06, 0x18, 0x01, 0x26, 0x0F, 0x7F, 0x06,
                            0x20, 0x01, 0x0F, 0x77, 0x66, 0x4D, 0x75, 0xDB, 0xFA, 0xF4};
    std::memcpy(&code[19], &iterations, 4);
    return {code, 9ull * iterations + 10, nullptr};
}

// 32-bit code, flat segments:
//      fninit; mov ebp, N
// top: fld qword [0x20100]; fst qword [es:0x20108]; fstp qword [ss:0x20110]
//      movq mm0, [0x20100]; movq [ss:0x20118], mm0; movq [es:0x20120], mm0
//      emms; dec ebp; jnz top; cli; hlt
BenchGuestLoop QwordStoreLoop32(u32 iterations) {
    std::vector<u8> code = {0xDB, 0xE3, 0xBD, 0,    0,    0,    0,    0xDD, 0x05, 0x00, 0x01, 0x02, 0x00, 0x26, 0xDD,
                            0x15, 0x08, 0x01, 0x02, 0x00, 0x36, 0xDD, 0x1D, 0x10, 0x01, 0x02, 0x00, 0x0F, 0x6F, 0x05,
                            0x00, 0x01, 0x02, 0x00, 0x36, 0x0F, 0x7F, 0x05, 0x18, 0x01, 0x02, 0x00, 0x26, 0x0F, 0x7F,
                            0x05, 0x20, 0x01, 0x02, 0x00, 0x0F, 0x77, 0x4D, 0x75, 0xD0, 0xFA, 0xF4};
    std::memcpy(&code[3], &iterations, 4);
    return {code, 9ull * iterations + 4, nullptr};
}

}  // namespace

BenchGuestLoop StringLoop(u32 iterations) {
    // mov ebp, N
    // top: mov esi, 0x6000; mov edi, 0x8000; mov ecx, 64; rep movsd
    //      mov edi, 0x9000; mov ecx, 64; rep stosd
    //      mov esi, 0x6000; mov edi, 0xA000; mov edx, 16
    // inner: lodsb; stosb; dec edx; jnz inner
    //      dec ebp; jnz near top
    // cli; hlt
    std::vector<u8> code = {0xBD, 0,    0,    0,    0,    0xBE, 0x00, 0x60, 0x00, 0x00, 0xBF, 0x00, 0x80,
                            0x00, 0x00, 0xB9, 0x40, 0x00, 0x00, 0x00, 0xF3, 0xA5, 0xBF, 0x00, 0x90, 0x00,
                            0x00, 0xB9, 0x40, 0x00, 0x00, 0x00, 0xF3, 0xAB, 0xBE, 0x00, 0x60, 0x00, 0x00,
                            0xBF, 0x00, 0xA0, 0x00, 0x00, 0xBA, 0x10, 0x00, 0x00, 0x00, 0xAC, 0xAA, 0xFF,
                            0xCA, 0x75, 0xFA, 0xFF, 0xCD, 0x0F, 0x85, 0xC6, 0xFF, 0xFF, 0xFF, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    // A pass: ten MOVs, two REPs, 16 times four, DEC and JNZ; the MOV before
    // the loop, CLI and HLT.
    return {code, 76ull * iterations + 3, nullptr};
}

namespace {

// A loop of the side-by-side table in one mode; a boot sector (`sector`
// "real" or "paged", from 0x7C00 in real mode) or `loop`.
struct EngineCase {
    std::string name;
    Mode mode;
    BenchGuestLoop loop;
    const char* sector = nullptr;
};

bool RunEngineCase(const EngineCase& c, const std::vector<u8>& sector, Timing* t) {
    if (c.sector) return RunBootSector(sector, t);
    auto m = guest::StartMachine();
    if (!m || !m->Enter(c.mode, kLoad, kStack)) return false;
    m->Load(kLoad, c.loop.code);
    if (c.loop.fill) c.loop.fill(*m);
    X86Rflags |= 0x200;
    *t = TimeRun(*m);
    return t->halted;
}

}  // namespace

// The loops interpreted, translated in the plain code shape and
// translated with the speed mechanisms, side by side: the runs alternate,
// the better of `rounds` each.
int CompareTranslatorOnOff(u32 iterations, int rounds) {
    std::printf("interpreter, translator with the speed mechanisms off (the plain code shape) and on,\n"
                "best of %d alternating runs\n", rounds);
    const u32 n = iterations;
    const BenchGuestLoop guest16{Loop16(n), kLoopInstructions * n + kFixedInstructions, nullptr};
    const BenchGuestLoop guest32{Loop32(n), kLoopInstructions * n + kFixedInstructions, nullptr};
    std::vector<EngineCase> cases = {{"guest loop, real mode", Mode::Real, guest16},
                                     {"guest loop, 32-bit paged", Mode::Paged32, guest32},
                                     {"boot sector, real mode", Mode::Real, {}, "real"},
                                     {"boot sector, 32-bit paged", Mode::Real, {}, "paged"},
                                     {"memory loop, 64-bit", Mode::Long64, Memory64Loop(n)},
                                     {"shift loop, 64-bit", Mode::Long64, Shift64Loop(n / 2)}};
    // The unit loops at about as many instructions as the guest loop.
    const struct {
        const char* name;
        BenchGuestLoop loop;
    } units[] = {{"0f loop", TwoByteLoop(n / 2)},
                 {"sse loop", SseLoop(n / 2)},
                 {"sse scan loop", SseScanLoop(n / 2)},
                 {"x87 loop", X87Loop(n / 2)},
                 {"strings loop", StringLoop(n / 8)}};
    for (const auto& u : units) {
        cases.push_back({std::string(u.name) + ", 32-bit paged", Mode::Paged32, u.loop});
        cases.push_back({std::string(u.name) + ", 64-bit", Mode::Long64, u.loop});
    }
    // The stores of the write forms: the real-mode stack and segments, and
    // MOVQ and FST m64.
    cases.push_back({"stack-and-store loop, real mode", Mode::Real, StackStoreLoop(n / 2)});
    cases.push_back({"qword store loop, real mode", Mode::Real, QwordStoreLoop16(n / 2)});
    cases.push_back({"qword store loop, 32-bit unpaged", Mode::Protected32, QwordStoreLoop32(n / 2)});
    cases.push_back({"qword store loop, 32-bit paged", Mode::Paged32, QwordStoreLoop32(n / 2)});
    const struct {
        const char* name;
        Mode mode;
        std::vector<u8> code;
    } patching[] = {{"patching its own page, real mode", Mode::Real, PatchOwnPage16(n)},
                    {"patching its own page, 32-bit paged", Mode::Paged32, PatchOwnPage32(n)},
                    {"patching the next 1 KB, real mode", Mode::Real, PatchNextKb16(n)},
                    {"patching the next 1 KB, 32-bit paged", Mode::Paged32, PatchNextKb32(n)}};
    for (const auto& p : patching)
        cases.push_back({p.name, p.mode, {p.code, kPatchLoopInstructions * n + kFixedInstructions, nullptr}});
    // The engines in the order they are printed.
    struct EngineSetting {
        const char* label;
        bool translator;
        const char* off;  // the translator's off switches
    };
    const EngineSetting engines[] = {{", interpreter", false, ""},
                                     {", translator, speed off", true, jit::kJitSpeedMechanismsOff},
                                     {", translator, speed on", true, ""}};
    for (const EngineCase& c : cases) {
        std::vector<u8> sector;
        if (c.sector) {
            const std::string path = std::string(ZAN_BOOT_LOOP_DIR) + "/boot_loop_" + c.sector + ".bin";
            if (!ReadSector(path, &sector)) {
                std::fprintf(stderr, "[ERROR] cannot read %s\n", path.c_str());
                return 1;
            }
            std::memcpy(&sector[kBootCountAt], &iterations, 4);
        }
        Timing best[3] = {};
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const EngineSetting& engine = engines[k];
                jit::JitSetDisabled(engine.off);
                SetTranslator(engine.translator);
                Timing t{};
                const bool ok = RunEngineCase(c, sector, &t);
                if (!ok || JitTranslatorOn != (engine.translator ? 1 : 0)) {
                    SetTranslator(false);
                    jit::JitSetDisabled("");
                    std::fprintf(stderr, "[ERROR] %s did not run as asked\n", c.name.c_str());
                    return 1;
                }
                Timing& b = best[k];
                if (round == 0 || t.cpuSeconds < b.cpuSeconds) b = t;
            }
        }
        const u64 count = c.sector ? kBootLoopInstructions * iterations : c.loop.instructions;
        for (int k = 0; k < 3; ++k) {
            const std::string label = c.name + engines[k].label;
            Report(label.c_str(), count, best[k]);
        }
        std::printf("%-52s speed on / off: %.3f, on / interpreter: %.3f (processor time)\n", c.name.c_str(),
                    best[1].cpuSeconds / best[2].cpuSeconds, best[0].cpuSeconds / best[2].cpuSeconds);
    }
    SetTranslator(false);
    jit::JitSetDisabled("");
    return 0;
}

int BenchGuestLoops(u32 iterations, bool sideBySide) {
    std::printf("guest loop: ADD, XOR, a load, a store, CALL/RET, INC, DEC, JNZ; %u iterations\n", iterations);
    const std::pair<const char*, Mode> modes[] = {{"real mode", Mode::Real},
                                                  {"32-bit protected, paging on", Mode::Paged32}};
    for (const auto& [name, mode] : modes) {
        for (bool generic : {false, true}) {
            auto m = guest::StartMachine();
            if (!m || !m->Enter(mode, kLoad, kStack)) {
                std::fprintf(stderr, "[ERROR] the guest machine does not start\n");
                return 1;
            }
            X86ForceGenericAccessors = generic ? 1 : 0;
            m->Load(kLoad, mode == Mode::Real ? Loop16(iterations) : Loop32(iterations));
            // Interrupts on, none requested: the runner keeps to its in-page loop.
            X86Rflags |= 0x200;
            const Timing t = TimeRun(*m);
            X86ForceGenericAccessors = 0;
            if (!t.halted) {
                std::fprintf(stderr, "[ERROR] the loop did not halt\n");
                return 1;
            }
            const std::string label = std::string(name) + (generic ? ", generic" : "");
            Report(label.c_str(), kLoopInstructions * iterations + kFixedInstructions, t);
        }
    }
    std::printf("boot-sector loop: ADD, XOR, ROL imm, a store, a load, ADD, DEC, JNZ; %u iterations\n", iterations);
    const std::pair<const char*, const char*> sectors[] = {{"real mode, 32-bit registers", "real"},
                                                           {"32-bit protected, paging on", "paged"}};
    for (const auto& [name, variant] : sectors) {
        std::vector<u8> sector;
        const std::string path = std::string(ZAN_BOOT_LOOP_DIR) + "/boot_loop_" + variant + ".bin";
        if (!ReadSector(path, &sector)) {
            std::fprintf(stderr, "[ERROR] cannot read %s\n", path.c_str());
            return 1;
        }
        std::memcpy(&sector[kBootCountAt], &iterations, 4);
        for (bool generic : {false, true}) {
            X86ForceGenericAccessors = generic ? 1 : 0;
            Timing t{};
            const bool ok = RunBootSector(sector, &t);
            X86ForceGenericAccessors = 0;
            if (!ok) {
                std::fprintf(stderr, "[ERROR] the boot-sector loop did not halt\n");
                return 1;
            }
            const std::string label = std::string("boot sector, ") + name + (generic ? ", generic" : "");
            Report(label.c_str(), kBootLoopInstructions * iterations, t);
        }
    }
    return sideBySide ? CompareTranslatorOnOff(iterations, 3) : 0;
}

int BenchBootSector(const char* path) {
    std::vector<u8> sector;
    if (!ReadSector(path, &sector)) {
        std::fprintf(stderr, "[ERROR] cannot read a boot sector from %s\n", path);
        return 1;
    }
    Timing t{};
    if (!RunBootSector(sector, &t)) {
        std::fprintf(stderr, "[ERROR] %s did not halt\n", path);
        return 1;
    }
    const u64 instructions = kBootLoopInstructions * BootCount(sector);
    // One line for the script: loop instructions, wall and processor seconds.
    std::printf("%llu %.6f %.6f\n", static_cast<unsigned long long>(instructions), t.seconds, t.cpuSeconds);
    return 0;
}

int BenchGuestProgram(int argc, char** argv) {
    const char* usage = "usage: bench_cpu FILE.bin [--at ADDRESS] [--mode real|protected16|protected32|paged32|long64]";
    u32 at = kLoad;
    Mode mode = Mode::Real;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--at" && i + 1 < argc) {
            at = static_cast<u32>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--mode" && i + 1 < argc && ParseMode(argv[i + 1], &mode)) {
            ++i;
        } else {
            std::fprintf(stderr, "%s\n", usage);
            return 2;
        }
    }
    // A first pass one instruction at a time counts them; the second is
    // timed.
    u64 instructions = 0;
    Timing timing{};
    for (int pass = 0; pass < 2; ++pass) {
        auto m = guest::StartMachine();
        if (!m || !m->Enter(mode, at, kStack) || !m->LoadFile(at, argv[1])) {
            std::fprintf(stderr, "[ERROR] cannot load %s at 0x%X\n", argv[1], at);
            return 1;
        }
        if (pass == 0) {
            while (!guest::CGuestMachine::HaltedWithInterruptsOff() && !X86Halted && instructions < kCountLimit) {
                m->cpu->Run(0);
                ++instructions;
            }
        } else {
            timing = TimeRun(*m);
        }
    }
    if (!timing.halted) {
        std::fprintf(stderr, "[ERROR] %s shut the processor down\n", argv[1]);
        return 1;
    }
    Report(argv[1], instructions, timing);
    return 0;
}

bool BenchPagedAndLongModes(const std::vector<u8>& code, u64 instructions) {
    const std::pair<const char*, Mode> modes[] = {{"32-bit protected, paging on", Mode::Paged32},
                                                  {"64-bit mode", Mode::Long64}};
    for (const auto& [name, mode] : modes) {
        auto m = guest::StartMachine();
        if (!m || !m->Enter(mode, kLoad, kStack)) {
            std::fprintf(stderr, "[ERROR] the guest machine does not start\n");
            return false;
        }
        m->Load(kLoad, code);
        X86Rflags |= 0x200;
        const Timing t = TimeRun(*m);
        if (!t.halted) {
            std::fprintf(stderr, "[ERROR] the loop did not halt\n");
            return false;
        }
        Report(name, instructions, t);
    }
    return true;
}
