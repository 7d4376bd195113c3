// Guest programs on the sound cards, the timer's speaker and the ports:
// boot floppies under the built-in BIOS on the plain VGA core, run by the
// headless runner with the capture output, which writes each stream to a
// WAV file. The tests measure the captured sound: levels, zero crossings,
// a Fourier transform's peak, durations. Also saved states in the middle of
// a DSP block and of an FM note, and a ROM that fills the DSP's answer
// queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "devices/sound_blaster.h"
#include "framework/emu_object.h"
#include "machine/pc_at_computer.h"
#include "runner_fixture.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;
using runner_fixture::RunResult;
using runner_fixture::RunRunner;

std::string Floppy(const char* name) { return std::string(ZAN_FIRMWARE_DIR) + "/" + name + ".img"; }

// A fresh folder in the test's temporary place, removed at the end of the
// scope, also when a check ends the test early.
struct TempFolder {
    explicit TempFolder(const std::string& what)
        : path(fs::path(::testing::TempDir()) / (what + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The floppy booted by the built-in BIOS, sound captured into dir.
RunResult Boot(const char* floppy, const fs::path& dir, std::vector<std::string> more = {"--until-e9"}) {
    std::vector<std::string> args = {"--set", "BIOS=3", "--set", "AVideoKind=5", "--media", "fdd0=" + Floppy(floppy),
                                     "--sound", "capture=" + dir.string(), "--seconds", "5"};
    args.insert(args.end(), more.begin(), more.end());
    return RunRunner(args);
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Positions of the samples where the level crosses mid upwards.
std::vector<size_t> RisingEdges(const std::vector<uint8_t>& s, size_t from, double mid) {
    std::vector<size_t> edges;
    for (size_t i = from + 1; i < s.size(); ++i)
        if (s[i - 1] < mid && s[i] >= mid) edges.push_back(i);
    return edges;
}

// Runs of edges no further apart than gap: [first, last] index pairs.
std::vector<std::pair<size_t, size_t>> Groups(const std::vector<size_t>& edges, size_t gap) {
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (groups.empty() || edges[i] - edges[groups.back().second] > gap) {
            groups.push_back({i, i});
        } else {
            groups.back().second = i;
        }
    }
    return groups;
}

// Iterative radix-2 transform; the size is a power of two.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The strongest frequency of samples [from, to) at rate: Hann window,
// zero-padded transform, parabolic peak between bins.
double PeakFrequency(const std::vector<uint8_t>& s, size_t from, size_t to, double rate) {
    const size_t n = to - from;
    double mean = 0;
    for (size_t i = from; i < to; ++i) mean += s[i];
    mean /= static_cast<double>(n);
    size_t size = 1;
    while (size < 4 * n) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < n; ++i)
        a[i] = (s[from + i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    Fft(a);
    size_t best = 1;
    for (size_t k = 1; k < size / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
    const double shift = 0.5 * (l - r) / (l - 2 * c + r);
    return (static_cast<double>(best) + shift) * rate / static_cast<double>(size);
}

TEST(SoundGuest, DspPlaysASquareWaveBlockThenTwoAutoInitBlocks) {
    const TempFolder temp("guest-dsp");
    const fs::path& dir = temp.path;
    const RunResult run = Boot("dsp-fd", dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // Reset answer AAh, version 2.01; IRQ 7 once for the single block, and
    // still once 110 ms later; the third interrupt ends the auto-init run.
    for (const char* line : {"[BIOS] DSP AA 02 01", "[BIOS] IRQ 01 01", "[BIOS] END 03"})
        EXPECT_EQ(Count(run.out, line), 1) << line << "\n" << run.out;

    const wav_file::Wav w = wav_file::Read((dir / "SBA.wav").string());
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.rate, 48000u);
    const std::vector<uint8_t>& s = w.data;
    ASSERT_GT(s.size(), 960u * 10);
    // The first block is the output's low limit; then only the two wave
    // levels and the card's idle level 7Fh (the last level is held after a
    // transfer, so the silences hold 40h or C0h too).
    for (size_t i = 0; i < 960; ++i) ASSERT_EQ(s[i], 0) << i;
    const std::set<uint8_t> levels(s.begin() + 960, s.end());
    for (uint8_t v : levels) EXPECT_TRUE(v == 0x40 || v == 0xC0 || v == 0x7F) << int(v);

    // 22222 bytes a second (time constant D3h: 1,000,000 / 45), 22 bytes a
    // period: 1010.1 Hz, a half period 48000 * 11 / 22222 = 23.8 samples.
    const double byteRate = 1e6 / (256 - 0xD3);
    const double tone = byteRate / 22;
    const double period = 48000 / tone;
    const std::vector<size_t> edges = RisingEdges(s, 960, 0x80);
    ASSERT_GT(edges.size(), 100u);
    // Periods are the edge intervals shorter than two periods; longer ones
    // are holds: the guest's wait between the single block and the
    // auto-init run, and where a transfer starts inside a 20 ms period (its
    // bytes are placed at the start of that period's block, the rest of the
    // block holds the last level).
    double played = 0;
    int periods = 0, holds = 0;
    for (size_t i = 1; i < edges.size(); ++i) {
        const double gap = static_cast<double>(edges[i] - edges[i - 1]);
        if (gap < 2 * period) {
            played += gap;
            ++periods;
        } else {
            ++holds;
        }
    }
    EXPECT_GE(holds, 1);
    EXPECT_LE(holds, 3);
    EXPECT_NEAR(48000 * periods / played, tone, tone * 0.01);
    // Each stretch of periods also has a low half before its first rising
    // edge and a high half after its last one.
    const double seconds = (played + (holds + 1) * period) / 48000;
    // 3 x 2200 bytes, within one block of 20 ms.
    EXPECT_NEAR(seconds, 3 * 2200 / byteRate, 0.02);
}

TEST(SoundGuest, FmChipDetectsAndPlaysASineThroughBothPortPairs) {
    const TempFolder temp("guest-opl2");
    const fs::path& dir = temp.path;
    const RunResult run = Boot("opl2-fd", dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // Timers reset: 00h; timer 1 expired: flags 80h and 40h; reset: 00h.
    EXPECT_EQ(Count(run.out, "[BIOS] OPL 00 C0 00"), 2) << run.out;

    const wav_file::Wav w = wav_file::Read((dir / "ADLIB_CH0.wav").string());
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.rate, 48000u);
    const std::vector<uint8_t>& s = w.data;
    ASSERT_GT(s.size(), 960u * 10);
    // Sounding stretches after the low-limit block, apart by silence (127).
    std::vector<std::pair<size_t, size_t>> notes;
    size_t quiet = 0;
    for (size_t i = 960; i < s.size(); ++i) {
        if (s[i] == 127) {
            ++quiet;
            continue;
        }
        if (notes.empty() || quiet > 2000) notes.push_back({i, i + 1});
        notes.back().second = i + 1;
        quiet = 0;
    }
    ASSERT_EQ(notes.size(), 2u);
    // 48000 Hz steps: F-number 686 in block 4 advances the phase by
    // 686 * 2^4 of 2^20 per sample.
    const double expected = 48000.0 * 686 * 16 / (1 << 20);
    for (const auto& [from, to] : notes) {
        SCOPED_TRACE(from);
        // About 300 ms of note and a short release.
        EXPECT_GT(to - from, 48000u / 4);
        EXPECT_LT(to - from, 48000u / 2);
        // The sine's peaks 4084 and -4085 through the card's curve.
        int high = 0, low = 255;
        for (size_t i = from; i < to; ++i) {
            high = std::max<int>(high, s[i]);
            low = std::min<int>(low, s[i]);
        }
        EXPECT_EQ(high, 183);
        EXPECT_EQ(low, 71);
        EXPECT_NEAR(PeakFrequency(s, from, to, 48000), expected, expected * 0.005);
    }
    // Key off: silent again.
    EXPECT_EQ(s.back(), 127);
}

TEST(SoundGuest, SpeakerSoundsTheTimersSquareWave) {
    const TempFolder temp("guest-speaker");
    const fs::path& dir = temp.path;
    const RunResult run = Boot("speaker-fd", dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "[BIOS] SPK 03"), 1) << run.out;

    const wav_file::Wav w = wav_file::Read((dir / "PIT_Channel_2.wav").string());
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.rate, 44100u);
    const std::vector<uint8_t>& s = w.data;
    ASSERT_GT(s.size(), 882u * 10);
    int high = 0, low = 255;
    for (size_t i = 882; i < s.size(); ++i) {
        high = std::max<int>(high, s[i]);
        low = std::min<int>(low, s[i]);
    }
    ASSERT_GT(high, low);
    // The timer's input 1,190,000 Hz over count 1190.
    const double tone = 1190000.0 / 1190;
    const std::vector<size_t> edges = RisingEdges(s, 882, (high + low) / 2.0);
    const auto groups = Groups(edges, 4 * 44100 / 1000);
    ASSERT_EQ(groups.size(), 1u);
    const auto [first, last] = groups[0];
    const double f = 44100.0 * static_cast<double>(last - first) / static_cast<double>(edges[last] - edges[first]);
    EXPECT_NEAR(f, tone, tone * 0.02);
    // Six timer ticks of 65536 / 1,190,000 s: 0.275 to 0.330 s.
    const double seconds = static_cast<double>(edges[last] - edges[first]) / 44100;
    EXPECT_GT(seconds, 5 * 65536 / 1190000.0 - 0.01);
    EXPECT_LT(seconds, 6 * 65536 / 1190000.0 + 0.01);
}

TEST(SoundGuest, ParallelPortsAndNetworkCardUnderTheBuiltInBios) {
    const TempFolder temp("guest-lptnic");
    const fs::path& dir = temp.path;
    const RunResult run = Boot("lptnic-fd", dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // The word at 378h is the data port 5Ah and the status port 0Fh above
    // it; control 3Fh reads with bits 6-7 set and bit 5 clear; the station
    // address comes back from page 1; a started transmit in loopback
    // changes only CR and raises no interrupt.
    for (const char* line : {"[BIOS] LPT1 0F 5A", "[BIOS] LPT2 0F C4", "[BIOS] CTRL DF",
                             "[BIOS] PAR 52 54 00 12 34 56", "[BIOS] CR 26 ISR 00 IRR "})
        EXPECT_EQ(Count(run.out, line), 1) << line << "\n" << run.out;
    // IRQ 3 not requested (the timer's IRQ 0 may be: interrupts are off).
    const size_t at = run.out.find("IRR ");
    ASSERT_NE(at, std::string::npos);
    const int irr = std::stoi(run.out.substr(at + 4, 2), nullptr, 16);
    EXPECT_EQ(irr & 0x08, 0);
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SoundGuest, StatesSavedMidBlockAndMidNoteLoadAndSaveTheSame) {
    struct Case {
        const char* floppy;
        const char* cycles;  // at 25 MHz
        const char* line;    // printed once before the save
        const char* later;   // printed by the loaded machine only
    };
    const Case cases[] = {
        // 60 ms: the single DSP block of 99 ms is playing.
        {"dsp-fd", "1500000", "[BIOS] DSP AA 02 01", "[BIOS] IRQ 01 01"},
        // 200 ms: the first FM note of about 300 ms sounds; the second run's
        // detection comes after the load.
        {"opl2-fd", "5000000", "[BIOS] OPL 00 C0 00", "[BIOS] OPL 00 C0 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.floppy);
        const TempFolder temp(std::string("guest-state-") + c.floppy);
        const fs::path& dir = temp.path;
        fs::create_directories(dir);
        const fs::path first = dir / "first.sav", second = dir / "second.sav";
        const std::vector<std::string> small = {"--set", "MemorySize=16"};
        std::vector<std::string> args = small;
        args.insert(args.end(), {"--cycles", c.cycles, "--save-state", first.string()});
        const RunResult saved = Boot(c.floppy, dir / "a", args);
        ASSERT_EQ(saved.code, 1) << saved.out << saved.err;
        EXPECT_EQ(Count(saved.out, c.line), 1) << saved.out;
        if (std::string(c.line) != c.later) {
            EXPECT_EQ(Count(saved.out, c.later), 0) << saved.out;
        }

        args = small;
        args.insert(args.end(), {"--load-state", first.string(), "--cycles", "0", "--save-state", second.string()});
        const RunResult again = Boot(c.floppy, dir / "b", args);
        ASSERT_EQ(again.code, 1) << again.out << again.err;
        const std::string a = ReadAll(first), b = ReadAll(second);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b);

        // The loaded machine goes on to the program's end.
        args = small;
        args.insert(args.end(), {"--load-state", first.string(), "--until-e9"});
        const RunResult rest = Boot(c.floppy, dir / "c", args);
        EXPECT_EQ(rest.code, 0) << rest.out << rest.err;
        EXPECT_EQ(Count(rest.out, c.later), 1) << rest.out;
    }
}

emu::CSoundBlaster* FindCard(emu::CEmuObject* object) {
    if (auto* card = dynamic_cast<emu::CSoundBlaster*>(object)) return card;
    if (auto* group = dynamic_cast<emu::CEmuObjectGroup*>(object))
        for (int i = 0; i < group->GetChildCount(); ++i)
            if (auto* card = FindCard(group->GetChild(i))) return card;
    return nullptr;
}

TEST(SoundGuest, IdentificationLoopWithoutReadsKeepsTheAnswerQueueAt1024Bytes) {
    i64 size = -1;
    u8 head = 0;
    const std::string rom = std::string(ZAN_FIRMWARE_DIR) + "/dsp_e3.bin";
    const RunResult run = RunRunner({"--set", "BIOS=0", "--set", "AVideoKind=5", "--rom", "seabios-isa.bin=" + rom,
                                     "--until-e9", "--seconds", "2"},
                                    [&](emu::CPcAtComputer* pc) {
                                        emu::CSoundBlaster* card = FindCard(pc);
                                        if (!card) return;
                                        size = card->OutputQueue().GetSize();
                                        card->OutputQueue().Peek(&head, 1, false);
                                    });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[BIOS] E3 DONE"), std::string::npos) << run.out;
    // 1 + 100 x 45 answers, capped; the reset's AAh is still first.
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(head, 0xAA);
}

}  // namespace
