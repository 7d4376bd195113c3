// Debian's SeaBIOS image as the firmware of the first boot's machine, under
// the console's commands: DASM at the reset vector shows the image's far
// jump; stepping on to the first near CALL of its 32-bit code, every line
// shows the instruction at the new PC, whose length is objdump's on the
// image (LGDT, LIDT and MOV r32,CRn show failing templates, and STEPOVER
// single-steps LGDT and LIDT); STEPOVER runs over that CALL to the
// instruction after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller/debugger_rig.h"
#include "cpu/core/state.h"
#include "cpu/system/system.h"
#include "gaps.h"
#include "objdump.h"

namespace fs = std::filesystem;

namespace dasm_test {
namespace {

const char* const kSeaBios = "/usr/share/seabios/bios.bin";
const std::string kSimdRom = std::string(ZAN_FIRMWARE_DIR) + "/debug_simd.bin";

constexpr u32 kDefault = 0xFFC8C8C8, kTitle = 0xFF32C832, kStateError = 0xFFFF6060, kDeviceError = 0xFFFF4040;
using ctltest::Line;

// The processor's own answer while the machine stands paused.
struct Shown {
    i32 length = 0;
    i32 status = 0;
    std::string texts[7];
};
Shown Ask(emu::CCpuInterface* cpu) {
    common::CNarrowString columns[7];
    common::CStringBase* texts[7];
    i32 status = 0;
    i32 widths[7] = {};
    i32* slots[8] = {&status};
    for (int i = 0; i < 7; ++i) {
        texts[i] = &columns[i];
        slots[i + 1] = &widths[i];
    }
    Shown s;
    s.length = cpu->Disassemble(texts, slots);
    s.status = status;
    for (int i = 0; i < 7; ++i) s.texts[i] = columns[i].c_str();
    return s;
}

TEST(DasmConsole, SeaBiosResetStepsAndStepOverTheFirstCallOfItsProtectedModeCode) {
    if (!fs::exists(kSeaBios)) GTEST_SKIP() << "Debian's seabios package is not installed (" << kSeaBios << ")";
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump (binutils) not installed";
    std::ifstream in(kSeaBios, std::ios::binary);
    const std::vector<u8> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(image.size(), 0x10000u);
    const u32 imageBase = static_cast<u32>(0x100000 - image.size());

    // Under the sanitizers SeaBIOS takes its time to reach the first lines.
    ctltest::DebuggerRig rig(kSeaBios, nullptr, 60);
    ASSERT_TRUE(rig.started_);
    rig.RunTexts("CLS");
    const std::vector<std::string> go = rig.RunTexts("GO");
    ASSERT_TRUE(rig.WaitPaused()) << (go.empty() ? std::string("no line") : go.back());
    emu::CCpuInterface* cpu = rig.machine_->GetCpu(0);
    ASSERT_NE(cpu, nullptr);

    // The reset vector's far jump, from the image's bytes.
    const u8* reset = &image[image.size() - 16];
    char jump[64];
    std::snprintf(jump, sizeof jump, "JMPF %Xh:%Xh", reset[3] | reset[4] << 8, reset[1] | reset[2] << 8);
    const std::vector<std::string> dasm = rig.RunTexts("DASM");
    ASSERT_EQ(dasm.size(), 1u);
    EXPECT_EQ(dasm[0].rfind("[F000:FFF0]", 0), 0u) << dasm[0];
    EXPECT_NE(dasm[0].find(jump), std::string::npos) << dasm[0] << " wants " << jump;
    const Shown atReset = Ask(cpu);
    EXPECT_EQ(atReset.length, 5);
    EXPECT_EQ(atReset.texts[2], jump);

    // Step by step to the first near CALL in 32-bit code.
    // STEPOVER at a failing template (LGDT, LIDT) single-steps: the PC after
    // it is objdump's length on.
    u32 steps = 0, compared = 0, undecoded = 0, overTemplates = 0;
    bool found = false;
    u64 callPc = 0, overTo = 0;
    for (; steps < 4000 && !found; ++steps) {
        const bool over = overTo != 0;
        const std::vector<std::string> line = rig.RunTexts(over ? "STEPOVER" : "STEP", 1);
        ASSERT_TRUE(rig.WaitPaused());
        ASSERT_EQ(line.size(), 1u);
        if (over) {
            EXPECT_EQ(cpu->GetLinearPc(), overTo) << "STEPOVER over a failing template";
            ++overTemplates;
            overTo = 0;
        }
        const Shown s = Ask(cpu);
        const u64 pc = cpu->GetLinearPc();
        SCOPED_TRACE(line[0]);
        EXPECT_EQ(line[0].rfind("[" + s.texts[0] + "]", 0), 0u) << "the line shows the new PC";
        if (s.length > 0) {
            EXPECT_NE(line[0].find(s.texts[2]), std::string::npos);
        }
        if (pc < imageBase || pc + 16 > 0x100000) continue;
        const u32 offset = static_cast<u32>(pc - imageBase);
        const bool code32 = s.texts[5].rfind("P32", 0) == 0;
        const std::map<u32, Decoded> theirs =
            RunObjdump(image, code32 ? "i386" : "i8086",
                       "--start-address=" + std::to_string(offset) + " --stop-address=" + std::to_string(offset + 16));
        const auto it = theirs.find(offset);
        ASSERT_NE(it, theirs.end()) << "objdump lists nothing at " << std::hex << offset;
        // The bytes after the prefixes.
        u32 k = offset;
        while (image[k] == 0x66 || image[k] == 0x67 || image[k] == 0x26 || image[k] == 0x2E || image[k] == 0x36 ||
               image[k] == 0x3E || image[k] == 0x64 || image[k] == 0x65 || image[k] == 0xF2 || image[k] == 0xF3)
            ++k;
        const Bytes rest(image.begin() + k + 1, image.begin() + k + 3);
        const bool word = (s.texts[5].rfind("R16", 0) == 0 || s.texts[5].rfind("P16", 0) == 0);
        if (image[k] == 0x0F && TwoByteTemplate(rest, 0, word, false)) {
            // LGDT, LIDT, MOV r32,CRn: their templates, failing.
            EXPECT_EQ(s.length, -1) << s.texts[2];
            if (image[k + 1] == 0x01) {
                EXPECT_TRUE(s.texts[2].rfind("LGDT ", 0) == 0 || s.texts[2].rfind("LIDT ", 0) == 0) << s.texts[2];
                overTo = pc + it->second.length;
            }
            ++undecoded;
        } else {
            EXPECT_EQ(s.length, static_cast<i32>(it->second.length)) << std::hex << offset << " " << s.texts[2];
            EXPECT_TRUE(SameMnemonic(s.texts[2], it->second.mnemonic)) << s.texts[2] << " / " << it->second.mnemonic;
            ++compared;
        }
        if (code32 && image[offset] == 0xE8) {
            found = true;
            callPc = pc;
            EXPECT_EQ(s.length, 5);
        }
    }
    ASSERT_TRUE(found) << "no near CALL in 32-bit code within " << steps << " steps";
    EXPECT_GT(compared, 5u);
    EXPECT_GT(overTemplates, 0u) << "no LGDT or LIDT on the way";

    // Over the call: stopped at the instruction after it.
    std::vector<std::string> over = rig.RunTexts("STEPOVER", 1);
    ASSERT_TRUE(rig.WaitPaused());
    EXPECT_EQ(cpu->GetLinearPc(), callPc + 5) << (over.empty() ? std::string("no line") : over.back());
    const Shown after = Ask(cpu);
    // What the callee printed comes first; the stop's line is the last (the
    // callee's lines may still be arriving when the first line is in).
    const std::string stop = "[" + after.texts[0] + "]";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((over.empty() || over.back().rfind(stop, 0) != 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const auto& l : rig.Take()) over.push_back(l.text);
    }
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(over.back().rfind(stop, 0), 0u) << over.back();
    for (size_t i = 0; i + 1 < over.size(); ++i) EXPECT_NE(over[i].rfind(stop, 0), 0u) << "a stop line before " << over.back();
    std::printf("[ console ] %u steps to the first 32-bit CALL at %llX, %u compared with objdump, %u 0F templates\n",
                steps, static_cast<unsigned long long>(callPc), compared, undecoded);
}

// The SIMD ROM (tests/firmware/debug_simd.asm) stepped from its first
// instruction: every line shows the instruction at the new PC with the
// text worked out from the ROM's listing, and the processor's length is
// objdump's on the image (the MOV r32,CRn template fails); after the
// MOVUPS the XMM list shows the sixteen bytes it loaded, and STEPOVER runs
// the CALL to the instruction after it.
TEST(DasmConsole, SimdRomStepsListsAndStepsOver) {
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump (binutils) not installed";
    std::ifstream in(kSimdRom, std::ios::binary);
    const std::vector<u8> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(image.size(), 0x10000u) << kSimdRom;
    const std::map<u32, Decoded> listing = RunObjdump(image, "i8086", "--stop-address=0x110");

    ctltest::DebuggerRig rig(kSimdRom);
    ASSERT_TRUE(rig.started_);
    rig.RunTexts("CLS");
    rig.RunTexts("GO");
    ASSERT_TRUE(rig.WaitPaused());
    emu::CCpuInterface* cpu = rig.machine_->GetCpu(0);
    ASSERT_NE(cpu, nullptr);
    const struct {
        const char* pc;
        const char* insn;
        bool shown;  // false: a template that fails
    } steps[] = {
        {"F000:0000", "MOV r32,CRn", false},   {"F000:0003", "OR EAX,200h", true},
        {"F000:0009", "MOV CR4,EAX", true},    {"F000:000C", "MOV r32,CRn", false},
        {"F000:000F", "AND EAX,FFFFFFFBh", true}, {"F000:0013", "MOV CR0,EAX", true},
        {"F000:0016", "MOVUPS XMM0,CS:[200h]", true}, {"F000:001C", "PADDB XMM0,XMM0", true},
        {"F000:0020", "PSHUFD XMM1,XMM0,1Bh", true}, {"F000:0025", "CVTSI2SD XMM2,EAX", true},
        {"F000:0029", "EMMS", true},           {"F000:002B", "CALLN +D2h", true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.pc);
        const std::vector<std::string> line = rig.RunTexts("STEP", 1);
        ASSERT_TRUE(rig.WaitPaused());
        ASSERT_EQ(line.size(), 1u);
        EXPECT_EQ(line[0].rfind(std::string("[") + st.pc + "]", 0), 0u) << line[0];
        EXPECT_NE(line[0].find(st.insn), std::string::npos) << line[0];
        const Shown s = Ask(cpu);
        EXPECT_EQ(s.texts[2], st.insn);
        const u32 offset = static_cast<u32>(std::stoul(st.pc + 5, nullptr, 16));
        const auto it = listing.find(offset);
        ASSERT_NE(it, listing.end());
        EXPECT_EQ(s.length, st.shown ? static_cast<i32>(it->second.length) : -1);
        if (st.shown) {
            EXPECT_TRUE(SameMnemonic(s.texts[2], it->second.mnemonic)) << it->second.mnemonic;
        }
        // The MOVUPS has run: its sixteen bytes, most significant word first.
        if (offset == 0x1C) {
            const std::vector<Line> xmm = rig.Run("XMM");
            ASSERT_EQ(xmm.size(), 17u);
            EXPECT_EQ(xmm[1], (Line{"  XMM0  = 0F0E0D0C 0B0A0908 07060504 03020100", kDefault}));
        }
    }
    const std::vector<std::string> over = rig.RunTexts("STEPOVER", 1);
    ASSERT_TRUE(rig.WaitPaused());
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(over.back().rfind("[F000:002E]", 0), 0u) << over.back();
    EXPECT_NE(over.back().find("MOV AL,42h"), std::string::npos) << over.back();
    EXPECT_EQ(cpu->GetLinearPc(), 0xF002Eu);
}

// The register lists on the console, with register words the test writes
// (FFFFFFFFh words, and a pattern of each register's number and word),
// before the start and on a paused machine.
TEST(DasmConsole, VectorRegisterLists) {
    ctltest::DebuggerRig rig(kSimdRom);
    ASSERT_TRUE(rig.started_);
    rig.Run("CLS");
    const std::string notActive = "Error: Emulation should be active to execute this command";
    const std::vector<Line> stateError = {{notActive, kStateError}};
    for (const char* word : {"MMX", "XMM", "YMM", "ZMM", "YMM 1", "xmm"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(rig.Run(word), stateError);
    }
    // HELP's section comes also before the start.
    const std::vector<Line> help = rig.Run("HELP");
    const auto at = std::find(help.begin(), help.end(), Line{"CPU Registers:", 0xFFA0A0FF});
    ASSERT_NE(at, help.end());
    ASSERT_GE(help.end() - at, 5);
    EXPECT_EQ(at[1], (Line{"  MMX - 64-bit MMX multimedia register list", kDefault}));
    EXPECT_EQ(at[2], (Line{"  XMM - 128-bit SSE multimedia register list", kDefault}));
    EXPECT_EQ(at[3], (Line{"  YMM - 256-bit AVX multimedia register list", kDefault}));
    EXPECT_EQ(at[4], (Line{"  ZMM - 512-bit AVX multimedia register list", kDefault}));

    rig.Run("GO");
    ASSERT_TRUE(rig.WaitPaused());
    rig.Run("CLS");
    // Vector register n, word i: n << 8 | i; XMM12 all ones. MMn, word j:
    // A000h | n << 4 | j; MM7 all ones.
    for (u32 n = 0; n < 16; ++n) {
        for (u32 i = 0; i < 16; ++i) {
            const u32 w = n == 12 ? 0xFFFFFFFFu : (n << 8 | i);
            std::memcpy(X86VectorFile + 64 * n + 4 * i, &w, 4);
        }
    }
    for (u32 n = 0; n < 8; ++n) {
        for (u32 j = 0; j < 4; ++j) {
            const u16 w = n == 7 ? 0xFFFF : static_cast<u16>(0xA000 | n << 4 | j);
            std::memcpy(X86GetMmxRegister(n) + 2 * j, &w, 2);
        }
    }
    const std::string zeros = "00000000 00000000 00000000 00000000";
    const struct {
        const char* line;
        size_t count;
        Line heading;
        std::vector<std::pair<size_t, std::string>> lines;  // index, text
    } rows[] = {
        {"XMM", 17, {">XMM - 128-bit SSE Multimedia Register List:", kTitle},
         {{1, "  XMM0  = 00000003 00000002 00000001 00000000"},
          {4, "  XMM3  = 00000303 00000302 00000301 00000300"},
          {13, "  XMM12 = FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"},
          {16, "  XMM15 = 00000F03 00000F02 00000F01 00000F00"}}},
        {"YMM", 17, {">YMM - 256-bit AVX Multimedia Register List:", kTitle},
         {{4, "  YMM3  = 00000307 00000306 00000305 00000304 - 00000303 00000302 00000301 00000300"},
          {13, "  YMM12 = FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF - FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"}}},
        {"ZMM", 33, {">ZMM - 512-bit AVX Multimedia Register List:", kTitle},
         {{2, "  ZMM1 =0000010F 0000010E 0000010D 0000010C-0000010B 0000010A 00000109 00000108 - 00000107 00000106 "
              "00000105 00000104-00000103 00000102 00000101 00000100"},
          {17, "  ZMM16=" + zeros + "-" + zeros + " - " + zeros + "-" + zeros},
          {32, "  ZMM31=" + zeros + "-" + zeros + " - " + zeros + "-" + zeros}}},
        {"MMX", 9, {">MMX - 64-bit MMX Multimedia Register List:", kTitle},
         {{1, "  MM0 = A003 A002 A001 A000"}, {6, "  MM5 = A053 A052 A051 A050"}, {8, "  MM7 = FFFF FFFF FFFF FFFF"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const std::vector<Line> out = rig.Run(r.line);
        ASSERT_EQ(out.size(), r.count);
        EXPECT_EQ(out[0], r.heading);
        for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].colour, kDefault) << i;
        for (const auto& [index, text] : r.lines) EXPECT_EQ(out[index].text, text);
    }
    // With a parameter the processor does not take the word; other words
    // go on to the devices below it and the machine's.
    EXPECT_EQ(rig.Run("YMM 1"), (std::vector<Line>{{"Unknown command: YMM", kDeviceError}}));
    EXPECT_EQ(rig.Run("XMMX"), (std::vector<Line>{{"Unknown command: XMMX", kDeviceError}}));

    // While the machine runs, the console holds it for the command: the
    // lists come whole (the ROM leaves XMM12 and MM7 alone).
    rig.Run("START");
    EXPECT_TRUE(rig.controller_->IsMachineRunning());
    for (int k = 0; k < 3; ++k) {
        const std::vector<Line> xmm = rig.Run("XMM");
        ASSERT_EQ(xmm.size(), 17u);
        EXPECT_EQ(xmm[13].text, "  XMM12 = FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF");
        const std::vector<Line> mmx = rig.Run("MMX");
        ASSERT_EQ(mmx.size(), 9u);
        EXPECT_EQ(mmx[8].text, "  MM7 = FFFF FFFF FFFF FFFF");
        EXPECT_EQ(rig.Run("ZMM").size(), 33u);
    }
    rig.Run("BREAK");
    ASSERT_TRUE(rig.WaitPaused());
}

}  // namespace
}  // namespace dasm_test
