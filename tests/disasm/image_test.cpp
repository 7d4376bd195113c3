// Debian's SeaBIOS image as guest code: its reset vector and the straight
// run of real-mode code it jumps to, each instruction taking the bytes
// objdump takes there, LGDT and LIDT shown by their failing templates.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dasm_fixture.h"
#include "objdump.h"

namespace dasm_test {
namespace {

const char* const kSeaBios = "/usr/share/seabios/bios.bin";

class DasmImage : public DasmFixture {};

TEST_F(DasmImage, SeaBiosEntry) {
    if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "Debian's seabios package is not installed";
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump (binutils) not installed";
    std::ifstream in(kSeaBios, std::ios::binary);
    std::vector<u8> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(image.size(), 0x10000u);
    const std::vector<u8> segment(image.end() - 0x10000, image.end());

    Enter(Mode::Real);
    ASSERT_TRUE(X86LoadCodeSegment(X86SegCs, 0xF000));
    machine->Load(0xF0000, segment);
    X86Rip = 0xFFF0;
    Outcome o = Disassemble();
    // The far jump is read from the image's own bytes.
    char want[64];
    std::snprintf(want, sizeof want, "JMPF %Xh:%Xh", segment[0xFFF3] | segment[0xFFF4] << 8,
                  segment[0xFFF1] | segment[0xFFF2] << 8);
    EXPECT_EQ(o.texts[2], want);
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(o.status, 3);
    const u32 entry = segment[0xFFF1] | segment[0xFFF2] << 8;

    // From the entry on to the first transfer of control.
    const std::map<u32, Decoded> theirs = RunObjdump(segment, "i8086", "--start-address=" + std::to_string(entry));
    u32 at = entry;
    int shown = 0, left = 0;
    for (int n = 0; n < 64; ++n) {
        const auto it = theirs.find(at);
        ASSERT_NE(it, theirs.end()) << std::hex << at;
        X86Rip = at;
        o = Disassemble();
        SCOPED_TRACE(it->second.mnemonic);
        const u32 escape = segment[at] == 0x66 ? at + 1 : at;
        if (segment[escape] == 0x0F && segment[escape + 1] == 0x01) {
            // LGDT and LIDT are shown by their templates and fail.
            EXPECT_EQ(o.length, -1);
            const u32 reg = (segment[escape + 2] >> 3) & 7;
            const bool wide = escape != at;
            if (reg == 2) {
                EXPECT_EQ(o.texts[2], wide ? "LGDT 32:16" : "LGDT 24:16");
            } else if (reg == 3) {
                EXPECT_EQ(o.texts[2], wide ? "LIDT 32:16" : "LIDT 24:16");
            }
            ++left;
        } else {
            EXPECT_EQ(o.length, static_cast<i32>(it->second.length)) << std::hex << at << " " << o.texts[2];
            ++shown;
            // The walk goes on past conditional jumps (70-7F, 0F 80-8F).
            const bool conditional = (segment[escape] & 0xF0) == 0x70 ||
                                     (segment[escape] == 0x0F && (segment[escape + 1] & 0xF0) == 0x80);
            if ((o.status & 2) && !conditional) break;
        }
        at += it->second.length;
    }
    EXPECT_GT(shown, 3);
}

}  // namespace
}  // namespace dasm_test
