/*
 * Prints a finished block as guest instructions, then its host code in hex, to a stream whose null
 * value means off. The guest side is read by stepping the processor's own RIP through the block,
 * so live state is borrowed and put back. Cold paths get a size and address only.
 */
#include "jit/cache/block_log.h"

#include <string>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/strings.h"

namespace jit {

namespace {

std::FILE* s_out = nullptr;

// The instruction at CS:RIP: its disassembly and its length (0 when the
// disassembler cannot read it).
i32 Disassemble(std::string* address, std::string* text) {
    common::CNarrowString texts[7];
    common::CStringBase* slots[7];
    i32 widths[8] = {};
    i32* widthSlots[8];
    for (int i = 0; i < 7; ++i) slots[i] = &texts[i];
    for (int i = 0; i < 8; ++i) widthSlots[i] = &widths[i];
    const i32 length = X86CurrentCpu->Disassemble(slots, widthSlots);
    *address = texts[0].GetNarrowText();
    *text = texts[2].GetNarrowText();
    return length;
}

}  // namespace

void JitSetBlockLog(std::FILE* out) { s_out = out; }
bool JitBlockLogOn() { return s_out != nullptr; }

void JitLogBlock(u32 guestBytes, const u8* host, size_t hostBytes, u64 hostAddress) {
    if (s_out == nullptr || X86CurrentCpu == nullptr) return;
    std::fprintf(s_out, "[JIT] block of %u guest bytes, %zu host bytes at %llX\n", guestBytes, hostBytes,
                 static_cast<unsigned long long>(hostAddress));
    const u64 rip = X86Rip;
    u32 done = 0;
    while (done < guestBytes) {
        std::string address, text;
        const i32 length = Disassemble(&address, &text);
        // A length of 0 would never advance the loop. With 3 of 10 bytes read, the line reports 7
        // left.
        if (length <= 0) {
            std::fprintf(s_out, "[JIT]   %s (%u bytes not disassembled)\n", address.c_str(), guestBytes - done);
            break;
        }
        std::fprintf(s_out, "[JIT]   %s  %s\n", address.c_str(), text.c_str());
        done += static_cast<u32>(length);
        X86Rip += static_cast<u32>(length);
    }
    // The builder logs a block before running it, so RIP must be back at its first instruction.
    X86Rip = rip;
    // Rows of 16: 20 host bytes give +0000 with 16 and +0010 with 4.
    for (size_t at = 0; at < hostBytes; at += 16) {
        std::fprintf(s_out, "[JIT]   +%04zX:", at);
        for (size_t k = at; k < hostBytes && k < at + 16; ++k) std::fprintf(s_out, " %02X", host[k]);
        std::fprintf(s_out, "\n");
    }
    // Flushed before the builder enters the block, so a crash there still leaves its listing.
    std::fflush(s_out);
}

void JitLogColdPaths(size_t bytes, u64 hostAddress) {
    if (s_out == nullptr) return;
    std::fprintf(s_out, "[JIT]   and %zu cold host bytes at %llX\n", bytes, static_cast<unsigned long long>(hostAddress));
    std::fflush(s_out);
}

}  // namespace jit
