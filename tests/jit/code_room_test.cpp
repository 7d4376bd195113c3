// What translated code may cost: a page whose chains fill its record's code
// area is not translated anew at every fill, code fetched from a device page
// is interpreted, and no block's host code grows out of proportion to its
// guest bytes. Each run is compared with the interpreter's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jit/cache/chain_builder.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

// The blocks the chain builder asks for while a run is translated: where
// each started (paging is off: linear is physical) and, when translated,
// its guest and host bytes.
struct BuiltBlock {
    u64 rip = 0;
    bool translated = false;
    u32 guestBytes = 0;
    size_t hostBytes = 0;
};
std::vector<BuiltBlock> s_built;

void CountingStep(JitBlock& b) {
    BuiltBlock built;
    built.rip = X86Rip;
    const size_t start = b.emit->Position();
    JitTranslateBlock(b);
    built.translated = b.result == JitBlock::Result::Translated;
    built.guestBytes = b.length;
    built.hostBytes = b.emit->Position() - start;
    s_built.push_back(built);
}

class CodeRoom : public Runs {
protected:
    // Interpreted, then translated with the counting step: equal outcomes.
    void Both(const char* name, const Bytes& code) {
        SCOPED_TRACE(name);
        const Outcome a = Run(Mode::Protected32, code, false);
        s_built.clear();
        JitSetBlockStep(&CountingStep);
        machine->Load(kCode, code);
        Start(Mode::Protected32, code, 0x0801, false);
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000, cycleLimit), guest::CGuestMachine::Stop::Halted);
        EXPECT_EQ(std::memcmp(a.gpr, X86Gpr, sizeof a.gpr), 0) << name;
        for (u32 k = 0; k < kDataBytes; ++k) EXPECT_EQ(a.data[k], machine->Get<u8>(kData + k)) << "data byte " << k;
        JitSetBlockStep(nullptr);
    }
};

void Put32(Bytes& b, u32 v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<u8>(v >> (8 * k)));
}

// MOV ESI, kData; MOV EDI, kData + 80h; MOV EBP, passes; then per pass
// CALLs into a body of alternating MOV EAX, [ESI+d8] and MOV [EDI+d8], EAX
// (3 bytes each, `count` of them, RET behind) at `starts` of its
// instructions, each heading chains that run to the body's end; DEC EBP;
// JNZ; CLI; HLT. The body starts on the next 1 KB page.
Bytes CallsIntoBody(u32 passes, u32 count, const std::vector<u32>& starts) {
    Bytes code = {0xBE};
    Put32(code, kData);
    code.push_back(0xBF);
    Put32(code, kData + 0x80);
    code.push_back(0xBD);
    Put32(code, passes);
    const u32 body = (kCode + 0x3FF) & ~0x3FFu;
    const u32 loop = kCode + static_cast<u32>(code.size());
    for (const u32 s : starts) {
        const u32 next = kCode + static_cast<u32>(code.size()) + 5;
        code.push_back(0xE8);
        Put32(code, body + 3 * s - next);
    }
    code.push_back(0x4D);  // DEC EBP
    code.push_back(0x75);  // JNZ loop
    code.push_back(static_cast<u8>(loop - (kCode + static_cast<u32>(code.size()) + 1)));
    code.push_back(0xFA);
    code.push_back(0xF4);
    code.resize(body - kCode, 0x90);
    for (u32 i = 0; i < count; ++i) {
        const u8 disp = static_cast<u8>(4 + 4 * (i % 8));
        if (i % 2 == 0) {
            code.insert(code.end(), {0x8B, 0x46, disp});
        } else {
            code.insert(code.end(), {0x89, 0x47, disp});
        }
    }
    code.push_back(0xC3);
    return code;
}

}  // namespace

// Eight ways into 1 KB of loads and stores whose chains, with their inline
// hits, hold more host code than a record's area: the area fills and starts
// again, which must not make the page translate its code anew on every
// pass. Twice as many passes then build hardly more blocks.
TEST_F(CodeRoom, APageWhoseCodeFillsItsAreaIsNotTranslatedAgainAndAgain) {
    const std::vector<u32> starts = {0, 40, 80, 120, 160, 200, 240, 280};
    size_t built[2] = {};
    const u32 passes[2] = {150, 600};
    for (int run = 0; run < 2; ++run) {
        Both("calls into the body", CallsIntoBody(passes[run], 340, starts));
        if (HasFatalFailure()) return;
        built[run] = s_built.size();
    }
    // The body's 340 instructions and the loop's: each translated a few
    // times at most, however many passes run.
    EXPECT_LT(built[0], 2000u);
    EXPECT_LT(built[1], built[0] + built[0] / 2) << "blocks built in " << passes[0] << " and " << passes[1]
                                                  << " passes";
}

// Code run from a device page: the loop at 0xC000 comes from the device's
// reads (a window whose bytes may change without a write) and runs
// interpreted; no block is built there.
namespace {

struct CodeDevice {
    Bytes bytes;
    static bool Read(void* context, u32 address, u32, i8 size, void* buffer, bool) {
        const auto* d = static_cast<CodeDevice*>(context);
        for (i8 k = 0; k < size; ++k) {
            const u32 at = (address & 0x3FF) + static_cast<u32>(k);
            static_cast<u8*>(buffer)[k] = at < d->bytes.size() ? d->bytes[at] : 0;
        }
        return true;
    }
    static bool Write(void*, u32, u32, i8, const void*) { return true; }
};

}  // namespace

TEST_F(CodeRoom, CodeFromADevicePageIsInterpreted) {
    constexpr u32 kDevice = 0xC000;
    CodeDevice device;
    // top: ADD EBX, EDX; ADD [EAX], AL; INC EDX; DEC ECX; JNZ top; CLI; HLT
    device.bytes = {0x01, 0xD3, 0x00, 0x00, 0x42, 0x49, 0x75, 0xF8, 0xFA, 0xF4};
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(kDevice >> 10, 1, &device, CodeDevice::Read,
                                                         CodeDevice::Write));
    // MOV EAX, kData; MOV ECX, 3000; XOR EBX, EBX; XOR EDX, EDX; JMP kDevice
    Bytes code = {0xB8};
    Put32(code, kData);
    code.push_back(0xB9);
    Put32(code, 3000);
    code.insert(code.end(), {0x31, 0xDB, 0x31, 0xD2, 0xE9});
    Put32(code, kDevice - (kCode + static_cast<u32>(code.size()) + 4));
    Both("a loop on a device page", code);
    size_t onDevice = 0;
    for (const BuiltBlock& b : s_built) onDevice += b.rip >= kDevice && b.rip < kDevice + 0x400 && b.translated;
    EXPECT_EQ(onDevice, 0u);
    EXPECT_EQ(X86Gpr[kRegRbx], 2999ull * 3000 / 2);
    EXPECT_TRUE(machine->GetMemoryMap()->ClearPageHandlers(kDevice >> 10, 1, &device, true));
}

// Zeros run as code (ADD [EAX], AL) in RAM: no block of 20 guest bytes or
// more holds 140 host bytes per guest byte.
TEST_F(CodeRoom, NoBlockGrowsOutOfProportionToItsGuestBytes) {
    // MOV EAX, kData; MOV ECX, 40; top: 32 zero bytes; DEC ECX; JNZ top;
    // CLI; HLT
    Bytes code = {0xB8};
    Put32(code, kData);
    code.push_back(0xB9);
    Put32(code, 40);
    code.insert(code.end(), 32, 0x00);
    code.insert(code.end(), {0x49, 0x75, static_cast<u8>(-35), 0xFA, 0xF4});
    Both("zeros as code", code);
    size_t translated = 0;
    for (const BuiltBlock& b : s_built) {
        if (!b.translated) continue;
        ++translated;
        if (b.guestBytes >= 20) {
            EXPECT_LT(b.hostBytes, 140u * b.guestBytes) << "block at " << std::hex << b.rip;
        }
    }
    EXPECT_GT(translated, 0u);
}

// A loop of a few guest bytes, the block looping to itself: its entry, its
// loop back and its two exits are fixed costs, so the bound is on the hot
// bytes, which each pass may fetch (the rarely run paths lie out of line,
// after the code of the page's chains).
TEST_F(CodeRoom, AShortLoopsHotCodeStaysInProportionToItsGuestBytes) {
    struct Row {
        const char* name;
        Bytes body;
    };
    const Row rows[] = {
        {"DEC ECX; JNZ", {0x49, 0x75, 0xFD}},
        {"INC EAX; DEC ECX; JNZ", {0x40, 0x49, 0x75, 0xFC}},
        {"ADD EAX, EBX; DEC ECX; JNZ", {0x01, 0xD8, 0x49, 0x75, 0xFB}},
    };
    for (const Row& row : rows) {
        // MOV ECX, 400; the loop; CLI; HLT
        Bytes code = {0xB9};
        Put32(code, 400);
        code.insert(code.end(), row.body.begin(), row.body.end());
        code.insert(code.end(), {0xFA, 0xF4});
        Both(row.name, code);
        if (HasFatalFailure()) return;
        size_t loops = 0;
        for (const BuiltBlock& b : s_built) {
            if (!b.translated || b.rip != kCode + 5) continue;
            ++loops;
            EXPECT_EQ(b.guestBytes, row.body.size()) << row.name;
            EXPECT_LT(b.hostBytes, 140u * b.guestBytes) << row.name;
        }
        EXPECT_GT(loops, 0u) << row.name;
    }
}
