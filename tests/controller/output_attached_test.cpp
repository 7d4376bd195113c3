// Outputs attached or not: a headless run with no screen output and the
// sound output "none" renders no frame and generates no sample, and the
// machine must not notice. Each guest runs twice from power-on to its stop,
// once so (the runner's default) and once with every frame drawn and the
// sound captured to WAV files; the guest's output lines, the cycle count,
// the picture a dump draws at the stop and every field of the state saved
// there (the devices' registers,
// timers, IRQ and DMA state, the CPU, the RAM) must be equal, but for the
// fields that hold generated samples: the FM chip's operator and
// modulation state, which only the synthesis moves (see kSynthesisFields).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_time.h"
#include "runner_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the saved state's fields ----------------------------------------------

// A state file is a sequence of records: F0h name (a section begins), FFh
// name (it ends), F8h name type value (a field). A name is a string record:
// descriptor, check byte, 16-bit length, the bytes. Types: 00h-07h and
// 40h-47h integers of (type & 7) + 1 bytes, 80h and 81h a text of bytes or
// 16-bit units (a 32-bit count with the terminating unit, the units), C0h a
// block (a 32-bit length, the bytes).
struct Field {
    std::string path;  // section names from the outermost, '/'-joined, then the field's
    std::string value;
};

bool ReadName(const std::string& s, size_t* at, std::string* name) {
    if (*at + 4 > s.size()) return false;
    const u8 descriptor = static_cast<u8>(s[*at]);
    const size_t length = static_cast<u8>(s[*at + 2]) | static_cast<u8>(s[*at + 3]) << 8;
    if (static_cast<u8>(s[*at + 1]) != static_cast<u8>(descriptor ^ (length & 0xFF) ^ (length >> 8))) return false;
    if (*at + 4 + length > s.size()) return false;
    *name = s.substr(*at + 4, length);
    // Wide names: their low bytes.
    if ((descriptor & 0x0F) == 2) {
        std::string narrow;
        for (size_t i = 0; i + 1 < name->size(); i += 2) narrow.push_back((*name)[i]);
        *name = narrow;
    }
    *at += 4 + length;
    return true;
}

// The fields in file order; false (and why) where the bytes break the
// grammar.
bool ReadFields(const std::string& s, std::vector<Field>* fields, std::string* why) {
    std::vector<std::string> sections;
    size_t at = 0;
    while (at < s.size()) {
        const u8 tag = static_cast<u8>(s[at++]);
        std::string name;
        if (!ReadName(s, &at, &name)) {
            *why = "a bad name at " + std::to_string(at);
            return false;
        }
        if (tag == 0xF0) {
            sections.push_back(name);
            continue;
        }
        if (tag == 0xFF) {
            if (sections.empty()) {
                *why = "an end without a begin at " + std::to_string(at);
                return false;
            }
            sections.pop_back();
            continue;
        }
        if (tag != 0xF8 || at >= s.size()) {
            *why = "a bad record at " + std::to_string(at);
            return false;
        }
        const u8 type = static_cast<u8>(s[at++]);
        size_t length = 0;
        if ((type & 0xB8) == 0) {
            length = (type & 7) + 1u;
        } else if (type == 0x80 || type == 0x81 || type == 0xC0) {
            if (at + 4 > s.size()) {
                *why = "a length past the end at " + std::to_string(at);
                return false;
            }
            u32 n = 0;
            std::memcpy(&n, s.data() + at, 4);
            length = 4 + static_cast<size_t>(n) * (type == 0x81 ? 2 : 1);
        } else {
            *why = "an unknown type at " + std::to_string(at);
            return false;
        }
        if (at + length > s.size()) {
            *why = "a value past the end at " + std::to_string(at);
            return false;
        }
        std::string path;
        for (const std::string& section : sections) path += section + "/";
        fields->push_back({path + name, s.substr(at, length)});
        at += length;
    }
    return true;
}

// The fields that hold what the synthesis made, by the end of their path:
// the OPL2's operators (phase, envelope stage, counter and value, the
// attack and decay position), the channels' feedback samples, and the
// chip's noise generator and tremolo and vibrato positions and values. A
// run without samples leaves them where the last sample put them.
const char* const kSynthesisFields[] = {"/FLA", "/CAP", "/PHA", "/ECA", "/EVA", "/LFB", "/NOG",
                                        "/TREM", "/TREV", "/TREH", "/VIBR", "/VIBP", "/VIBV"};

bool IsSynthesisField(const std::string& path) {
    if (path.find("OPL2/") == std::string::npos) return false;
    for (const char* end : kSynthesisFields) {
        const size_t n = std::strlen(end);
        if (path.size() >= n && path.compare(path.size() - n, n, end) == 0) return true;
    }
    return false;
}

// ---- the runs ---------------------------------------------------------------

// What the guest did: the COM1, firmware and E9h lines and the cycle count
// of the closing line (its host figures aside).
std::string GuestLines(const std::string& out) {
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[COM1]", 0) == 0 || line.rfind("[BIOS]", 0) == 0) kept += line + "\n";
        if (line.rfind("cycles=", 0) == 0) {
            kept += line.substr(0, line.find(' ')) + "\n";
            const size_t marker = line.find("marker=");
            if (marker != std::string::npos) kept += line.substr(marker) + "\n";
        }
    }
    return kept;
}

struct Guest {
    const char* what;
    const char* image;  // in the firmware folder
    const char* slot;
    std::vector<std::string> machine;
    bool seabios;  // needs Debian's SeaBIOS
};

class OutputAttached : public ::testing::TestWithParam<Guest> {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("output-attached-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The RTC starts from the host's clock: both runs from the same time.
        const host::LocalDateTime at{2024, 5, 17, 10, 20, 30, 5};
        host::SetLocalDateTimeOverride(&at);
    }
    void TearDown() override {
        host::SetLocalDateTimeOverride(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_P(OutputAttached, TheMachineRunsAndSavesTheSameWithAndWithoutOutputs) {
    const Guest& g = GetParam();
    if (g.seabios && !fs::exists("/usr/share/seabios/bios.bin"))
        GTEST_SKIP() << "needs Debian's seabios package (/usr/share/seabios)";
    std::string states[2], lines[2], pictures[2];
    for (int attached = 0; attached < 2; ++attached) {
        SCOPED_TRACE(attached ? "frames drawn, sound captured" : "no output");
        // A fresh copy each time: the guest may write its medium.
        const fs::path medium = dir_ / "medium.img", state = dir_ / "state.sav", sound = dir_ / "sound",
                       picture = dir_ / "screen.png";
        fs::copy_file(fs::path(ZAN_FIRMWARE_DIR) / g.image, medium, fs::copy_options::overwrite_existing);
        fs::remove(state);
        std::vector<std::string> args = g.machine;
        // A small machine: the state holds its RAM.
        args.insert(args.end(), {"--set", "MemorySize=16", "--media", std::string(g.slot) + "=" + medium.string(),
                                 "--until-e9", "--seconds", "20", "--save-state", state.string(), "--dump-png",
                                 picture.string()});
        if (attached) args.insert(args.end(), {"--sound", "capture=" + sound.string()});
        const runner_fixture::RunResult run = runner_fixture::RunRunner(args, nullptr, attached != 0);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        lines[attached] = GuestLines(run.out);
        states[attached] = ReadFile(state);
        ASSERT_FALSE(states[attached].empty());
        pictures[attached] = ReadFile(picture);
    }
    EXPECT_EQ(lines[0], lines[1]);
    // The picture a dump draws at the stop.
    EXPECT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the dumps differ";
    std::vector<Field> fields[2];
    std::string why;
    ASSERT_TRUE(ReadFields(states[0], &fields[0], &why)) << why;
    ASSERT_TRUE(ReadFields(states[1], &fields[1], &why)) << why;
    ASSERT_EQ(fields[0].size(), fields[1].size());
    std::string differing;
    int kept = 0;
    for (size_t i = 0; i < fields[0].size(); ++i) {
        ASSERT_EQ(fields[0][i].path, fields[1][i].path);
        if (fields[0][i].value == fields[1][i].value) continue;
        if (IsSynthesisField(fields[0][i].path)) {
            ++kept;
            continue;
        }
        differing += " " + fields[0][i].path;
    }
    EXPECT_EQ(differing, "") << "fields that differ";
    // The FM guest's synthesis did run with the samples captured.
    if (std::string(g.image) == "opl2-fd.img") {
        EXPECT_GT(kept, 0);
    }
}

const std::vector<std::string> kBuiltinBios = {"--set", "BIOS=3", "--set", "AVideoKind=5"};
const std::vector<std::string> kSeaBiosVbe = {"--set", "BIOS=0", "--set", "AVideoKind=2"};
const std::vector<std::string> kSeaBiosCore = {"--set", "BIOS=0", "--set", "AVideoKind=5"};

INSTANTIATE_TEST_SUITE_P(
    Guests, OutputAttached,
    ::testing::Values(
        // The sound guests: the DSP's DMA blocks, the FM chip, the speaker.
        Guest{"SoundBlasterDsp", "dsp-fd.img", "fdd0", kBuiltinBios, false},
        Guest{"FmChip", "opl2-fd.img", "fdd0", kBuiltinBios, false},
        Guest{"Speaker", "speaker-fd.img", "fdd0", kBuiltinBios, false},
        // Text: the plain VGA core under the built-in BIOS, the VBE card
        // under SeaBIOS.
        Guest{"VgaText", "hello-fd.img", "fdd0", kBuiltinBios, false},
        Guest{"VbeCardText", "hello-hd.bin", "hdd0", kSeaBiosVbe, true},
        Guest{"VbeTextMode", "vbe-text-hd.bin", "hdd0", kSeaBiosVbe, true},
        // Graphics: VGA modes 12h and 13h, the VBE card's 800 x 600 x 32.
        Guest{"VgaMode12", "mode12-hd.bin", "hdd0", kSeaBiosVbe, true},
        Guest{"VgaMode13", "mode13-hd.bin", "hdd0", kSeaBiosVbe, true},
        Guest{"VbeMode800x600x32", "vbe-hd.bin", "hdd0", kSeaBiosVbe, true},
        Guest{"PlainCoreText", "hello-hd.bin", "hdd0", kSeaBiosCore, true}),
    [](const ::testing::TestParamInfo<Guest>& info) { return std::string(info.param.what); });

}  // namespace
