// Debian's SeaBIOS image as the firmware of the first boot's machine, under
// the console's commands: DASM at the reset vector shows the image's far
// jump; stepping on to the first near CALL of its 32-bit code, every line
// shows the instruction at the new PC, whose length is objdump's on the
// image (LGDT, LIDT and MOV r32,CRn show failing templates, and STEPOVER
// single-steps LGDT and LIDT); STEPOVER runs over that CALL to the
// instruction after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller/debugger_rig.h"
#include "gaps.h"
#include "objdump.h"

namespace fs = std::filesystem;

namespace dasm_test {
namespace {

const char* const kSeaBios = "/usr/share/seabios/bios.bin";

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
    const std::vector<std::string> over = rig.RunTexts("STEPOVER", 1);
    ASSERT_TRUE(rig.WaitPaused());
    // What the callee printed comes first; the stop's line is the last.
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(cpu->GetLinearPc(), callPc + 5) << over.back();
    const Shown after = Ask(cpu);
    EXPECT_EQ(over.back().rfind("[" + after.texts[0] + "]", 0), 0u) << over.back();
    std::printf("[ console ] %u steps to the first 32-bit CALL at %llX, %u compared with objdump, %u 0F templates\n",
                steps, static_cast<unsigned long long>(callPc), compared, undecoded);
}

}  // namespace
}  // namespace dasm_test
