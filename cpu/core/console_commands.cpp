// The processor's console commands: the multimedia register lists and its
// section of HELP.
#include <cassert>
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/system/system.h"
#include "foundation/tokens.h"
#include "framework/console.h"

namespace emu {

namespace {

// A command the processor took.
constexpr u32 kHandled = 0x100;

constexpr const char* kHelpLines[4] = {
    "  MMX - 64-bit MMX multimedia register list",
    "  XMM - 128-bit SSE multimedia register list",
    "  YMM - 256-bit AVX multimedia register list",
    "  ZMM - 512-bit AVX multimedia register list",
};

// Word i (little-endian, 32 bits) of vector register n.
u32 VectorWord(u32 n, u32 i) {
    u32 w;
    std::memcpy(&w, X86VectorFile + n * kVectorRegisterBytes + 4 * i, sizeof w);
    return w;
}

// One blank after the numbers 0-9, so that the values line up.
const char* Align(u32 n) { return n < 10 ? " " : ""; }

// What every list asks first: the start (else the state error, and the
// command counts as handled) and no parameter (else it is not taken).
bool ListReady(bool started, common::CTokenCursor* tokens, bool* stateError, u32* answer) {
    if (!started) {
        if (stateError) *stateError = true;
        *answer = kHandled;
        return false;
    }
    if (tokens && tokens->GetToken()) {
        *answer = 0;
        return false;
    }
    return true;
}

}  // namespace

u32 CX86CpuCore::ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                                bool* stateError) {
    if (command.Compare("HELP") == 0) {
        if (common::CConsole* console = GetConsole()) {
            const u32 colour = 0xFFA0A0FF;
            console->PrintColored(common::CNarrowString("CPU Registers:"), &colour, true);
            for (const char* line : kHelpLines) console->Print(common::CNarrowString(line), true);
        }
        return CCpuDevice::ExecuteCommand(command, tokens, quiet, stateError);
    }
    if (command.Compare("MMX") == 0) return ListMmxRegisters(command, tokens, quiet, stateError);
    if (command.Compare("XMM") == 0) return ListXmmRegisters(command, tokens, quiet, stateError);
    if (command.Compare("YMM") == 0) return ListYmmRegisters(command, tokens, quiet, stateError);
    if (command.Compare("ZMM") == 0) return ListZmmRegisters(command, tokens, quiet, stateError);
    return CCpuDevice::ExecuteCommand(command, tokens, quiet, stateError);
}

u32 CX86CpuCore::ListMmxRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool,
                                  bool* stateError) {
    u32 answer = 0;
    if (!ListReady(started != 0, tokens, stateError, &answer)) return answer;
    // The guest FPU image holds the registers only while the slice's end
    // has saved the host's state.
    assert(X86HostFpuLive == 0);
    PrintTitle(">%s - 64-bit MMX Multimedia Register List:", command.c_str());
    for (u32 n = 0; n < 8; ++n) {
        u16 w[4];
        std::memcpy(w, X86GetMmxRegister(n), sizeof w);
        Print("  MM%d = %.4X %.4X %.4X %.4X", static_cast<int>(n), static_cast<u32>(w[3]), static_cast<u32>(w[2]),
              static_cast<u32>(w[1]), static_cast<u32>(w[0]));
    }
    return kHandled;
}

u32 CX86CpuCore::ListXmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool,
                                  bool* stateError) {
    u32 answer = 0;
    if (!ListReady(started != 0, tokens, stateError, &answer)) return answer;
    PrintTitle(">%s - 128-bit SSE Multimedia Register List:", command.c_str());
    for (u32 n = 0; n < kVectorRegisterCount; ++n) {
        Print("  XMM%d%s = %.8X %.8X %.8X %.8X", static_cast<int>(n), Align(n), VectorWord(n, 3), VectorWord(n, 2),
              VectorWord(n, 1), VectorWord(n, 0));
    }
    return kHandled;
}

u32 CX86CpuCore::ListYmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool,
                                  bool* stateError) {
    u32 answer = 0;
    if (!ListReady(started != 0, tokens, stateError, &answer)) return answer;
    PrintTitle(">%s - 256-bit AVX Multimedia Register List:", command.c_str());
    for (u32 n = 0; n < kVectorRegisterCount; ++n) {
        Print("  YMM%d%s = %.8X %.8X %.8X %.8X - %.8X %.8X %.8X %.8X", static_cast<int>(n), Align(n),
              VectorWord(n, 7), VectorWord(n, 6), VectorWord(n, 5), VectorWord(n, 4), VectorWord(n, 3),
              VectorWord(n, 2), VectorWord(n, 1), VectorWord(n, 0));
    }
    return kHandled;
}

u32 CX86CpuCore::ListZmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool,
                                  bool* stateError) {
    u32 answer = 0;
    if (!ListReady(started != 0, tokens, stateError, &answer)) return answer;
    PrintTitle(">%s - 512-bit AVX Multimedia Register List:", command.c_str());
    for (u32 n = 0; n < 32; ++n) {
        // ZMM16-ZMM31 have no storage: the file holds sixteen registers.
        u32 w[16] = {};
        if (n < kVectorRegisterCount) {
            for (u32 i = 0; i < 16; ++i) w[i] = VectorWord(n, i);
        }
        Print("  ZMM%d%s=%.8X %.8X %.8X %.8X-%.8X %.8X %.8X %.8X - %.8X %.8X %.8X %.8X-%.8X %.8X %.8X %.8X",
              static_cast<int>(n), Align(n), w[15], w[14], w[13], w[12], w[11], w[10], w[9], w[8], w[7], w[6], w[5],
              w[4], w[3], w[2], w[1], w[0]);
    }
    return kHandled;
}

}  // namespace emu
