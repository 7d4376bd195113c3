// The runner's sound outputs: the capture output's WAV files (one per
// stream, every commit one block), the host output through SDL2 (opened
// under SDL's dummy driver, blocks counted as they play, the last block
// repeated while none is queued, closed with its audio thread joined), a
// driver that cannot open failing the machine's start, and the option.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/outputs/capture_sound_output.h"
#include "controller/outputs/sdl_sound_output.h"
#include "controller/runner_sound.h"
#include "framework/bus_clock.h"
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

// One block of the mixer holding only v.
void MixAndCommit(emu::CSoundOutput& out, i32 v) {
    int count = 0;
    i32* mix = out.GetMixBuffer(&count, nullptr, nullptr);
    for (int i = 0; i < count; ++i) mix[i] = v;
    out.CommitMixBuffer();
}

TEST(CaptureOutput, EveryCommitIsOneBlockOfItsStreamsFile) {
    const TempFolder temp("capture-unit");
    const fs::path& dir = temp.path;
    fs::create_directories(dir);
    emu::CCaptureSoundOutput prototype(dir.string());
    EXPECT_FALSE(prototype.IsSilent());
    auto first = prototype.CreateNew();
    first->SetStreamName("SBA");
    ASSERT_TRUE(first->Open(1000, 16, 50));  // 20 samples, 40 bytes a block
    // Twenty commits, far past the eight blocks a device queue would hold.
    for (int k = 1; k <= 20; ++k) MixAndCommit(*first, 100 * k);
    first.reset();  // closes the file

    const wav_file::Wav w = wav_file::Read((dir / "SBA.wav").string());
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 1000u);
    EXPECT_EQ(w.byteRate, 2000u);
    EXPECT_EQ(w.align, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.fmtSize, 16u);
    EXPECT_EQ(w.dataSize, 20u * 40);
    EXPECT_EQ(w.riffSize, 36u + 20 * 40);
    ASSERT_EQ(w.data.size(), 20u * 40);
    // Lagging one block: the low limit first, then 100, 200, ... 1900.
    for (int k = 0; k < 20; ++k) {
        const int expected = k == 0 ? -32768 : 100 * k;
        for (int i = 0; i < 20; ++i) {
            const size_t at = static_cast<size_t>(40 * k + 2 * i);
            ASSERT_EQ(static_cast<int16_t>(w.data[at] | w.data[at + 1] << 8), expected) << k << " " << i;
        }
    }

    // Names: a second stream of one device, characters a file name should
    // not hold, no name at all.
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {{"SBA", "SBA-2.wav"}, {"Adlib / OPL2", "Adlib___OPL2.wav"}, {"", "stream.wav"}};
    for (const Case& c : cases) {
        auto out = prototype.CreateNew();
        out->SetStreamName(c.name);
        ASSERT_TRUE(out->Open(500, 8, 50)) << c.name;
        MixAndCommit(*out, 7);
        MixAndCommit(*out, 9);
        out.reset();
        const wav_file::Wav eight = wav_file::Read((dir / c.file).string());
        ASSERT_TRUE(eight.ok) << c.file;
        EXPECT_EQ(eight.bits, 8);
        EXPECT_EQ(eight.align, 1);
        EXPECT_EQ(eight.byteRate, 500u);
        EXPECT_EQ(eight.data, std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
    }

    // A folder that is not there: the open fails and says why.
    emu::CCaptureSoundOutput nowhere((dir / "missing" / "deeper").string());
    auto lost = nowhere.CreateNew();
    EXPECT_FALSE(lost->Open(500, 8, 50));
    EXPECT_NE(std::string(nowhere.GetOpenError()).find("missing/deeper"), std::string::npos)
        << nowhere.GetOpenError();
}

TEST(CaptureOutput, TheRunnerWritesOneFilePerStreamForTheWholeRun) {
    const TempFolder temp("capture-run");
    const fs::path& dir = temp.path;
    const RunResult run = RunRunner({"--set", "BIOS=3", "--set", "AVideoKind=5", "--media",
                                     "fdd0=" + Floppy("speaker-fd"), "--sound", "capture=" + dir.string(),
                                     "--seconds", "0.3"});
    ASSERT_EQ(run.code, 1) << run.out << run.err;
    // The timer's speaker channel at 44100 Hz, the DSP card and the FM
    // channel at 48000 Hz; 0.3 s are 15 blocks of each.
    struct Stream {
        const char* file;
        uint32_t rate;
    };
    const Stream streams[] = {{"PIT_Channel_2.wav", 44100}, {"SBA.wav", 48000}, {"ADLIB_CH0.wav", 48000}};
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3);
    std::vector<size_t> counts;
    for (const Stream& s : streams) {
        const wav_file::Wav w = wav_file::Read((dir / s.file).string());
        ASSERT_TRUE(w.ok) << s.file;
        EXPECT_EQ(w.rate, s.rate) << s.file;
        EXPECT_EQ(w.bits, 8) << s.file;
        const size_t block = s.rate / 50;
        EXPECT_EQ(w.data.size() % block, 0u) << s.file;
        const size_t blocks = w.data.size() / block;
        EXPECT_GE(blocks, 14u) << s.file;
        EXPECT_LE(blocks, 16u) << s.file;
        counts.push_back(blocks);
    }
    // The streams are filled together, 50 times a second each.
    EXPECT_EQ(counts, std::vector<size_t>(3, counts.empty() ? 0 : counts[0]));
}

TEST(HostOutput, DummyDriverPlaysCountsRepeatsAndJoinsOnClose) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    emu::CSdlSoundOutput prototype;
    EXPECT_STREQ(prototype.GetName(), "WaveSound");
    EXPECT_FALSE(prototype.IsSilent());
    auto made = prototype.CreateNew();
    auto* out = static_cast<emu::CSdlSoundOutput*>(made.get());
    EXPECT_STREQ(out->GetName(), "WaveSound");
    // A rate that is no multiple of the block count is refused before the
    // host is asked.
    EXPECT_FALSE(out->Open(44100, 8, 64));
    ASSERT_TRUE(out->Open(48000, 8, 50)) << prototype.GetOpenError();  // 960 bytes a block
    EXPECT_TRUE(out->IsDeviceOpen());
    EXPECT_FALSE(out->Open(48000, 8, 50));
    out->SetPlaying(false);

    // Nothing queued yet: a block of the low limit, not counted.
    std::vector<u8> played(960);
    out->Fill(played.data(), 960);
    EXPECT_EQ(played, std::vector<u8>(960, 0));
    EXPECT_EQ(out->GetBlocksCompleted(), 0u);

    // With nothing in flight the first commit queues its block and five
    // copies (the low limit: the conversion lags a block); the second
    // queues one block of 10.
    MixAndCommit(*out, 10);
    MixAndCommit(*out, 20);
    EXPECT_EQ(out->GetBlocksSubmitted(), 7u);
    played.assign(7 * 960 + 480, 0xEE);
    out->Fill(played.data(), static_cast<int>(played.size()));
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], i < 6 * 960 ? 0 : 10) << i;
    // The seventh went out whole when the repeat began.
    EXPECT_EQ(out->GetBlocksCompleted(), 7u);
    // Half of the repeat went out: the other half, then it starts again.
    played.assign(960, 0xEE);
    out->Fill(played.data(), 960);
    EXPECT_EQ(played, std::vector<u8>(960, 10));
    EXPECT_EQ(out->GetBlocksCompleted(), 7u);

    // The host's audio thread plays the next six (in flight 0 again).
    MixAndCommit(*out, 30);
    EXPECT_EQ(out->GetBlocksSubmitted(), 13u);
    out->SetPlaying(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out->GetBlocksCompleted() < 13 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(out->GetBlocksCompleted(), 13u);
    EXPECT_GT(out->GetCallbackCount(), 0u);
    // Repeats are not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(out->GetBlocksCompleted(), 13u);

    out->Close();
    EXPECT_FALSE(out->IsDeviceOpen());
    EXPECT_FALSE(out->IsOpen());
    const u64 calls = out->GetCallbackCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(out->GetCallbackCount(), calls);
    EXPECT_FALSE(out->SubmitBlock(0));
    out->Close();
    // Open again after a close.
    EXPECT_TRUE(out->Open(44100, 16, 50)) << prototype.GetOpenError();
    made.reset();
    ::unsetenv("SDL_AUDIODRIVER");
}

TEST(HostOutput, ADriverThatCannotOpenFailsTheStartWithItsReason) {
    ::setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    emu::CSdlSoundOutput prototype;
    auto out = prototype.CreateNew();
    EXPECT_FALSE(out->Open(48000, 8, 50));
    const std::string reason = prototype.GetOpenError();
    EXPECT_NE(reason.find("nonexistent"), std::string::npos) << reason;

    const RunResult run = RunRunner({"--set", "BIOS=3", "--set", "AVideoKind=5", "--media",
                                     "fdd0=" + Floppy("speaker-fd"), "--sound", "host", "--until-e9",
                                     "--seconds", "1"});
    ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(run.code, 2);
    // One line names the device whose stream failed and the host's reason.
    std::istringstream lines(run.out + run.err);
    std::string line;
    int named = 0;
    while (std::getline(lines, line))
        if (line.rfind("[ERROR] Device \"", 0) == 0) {
            ++named;
            EXPECT_NE(line.find(reason), std::string::npos) << line;
        }
    EXPECT_EQ(named, 1) << run.out << run.err;
}

TEST(HostOutput, TheMachineOpensADeviceForEachStream) {
    // SDL's file driver gives every open its own device (its dummy driver
    // only one); it writes to /dev/null here.
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    int streams = 0, open = 0;
    bool allSubmitted = true;
    const RunResult run = RunRunner({"--set", "BIOS=3", "--set", "AVideoKind=5", "--media",
                                     "fdd0=" + Floppy("speaker-fd"), "--sound", "host", "--until-e9", "--seconds",
                                     "2"},
                                    [&](emu::CPcAtComputer* pc) {
                                        auto* clock = static_cast<emu::CBusClock*>(pc->GetBusClock());
                                        for (const auto* e = clock->GetFirstArmedEvent(); e; e = e->next) {
                                            if (e->kind != emu::CBusClock::kArmedSoundStream) continue;
                                            ++streams;
                                            auto* out = dynamic_cast<emu::CSdlSoundOutput*>(e->channel.get());
                                            if (!out) continue;
                                            if (out->IsDeviceOpen()) ++open;
                                            // The first commit alone queues six.
                                            if (out->GetBlocksSubmitted() < 6) allSubmitted = false;
                                        }
                                    });
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // The speaker, the DSP card and the FM channel.
    EXPECT_EQ(streams, 3);
    EXPECT_EQ(open, 3);
    EXPECT_TRUE(allSubmitted);
}

TEST(RunnerSound, TheOptionsValues) {
    struct Case {
        const char* value;
        bool ok;
        const char* name;  // of the output made
    };
    const TempFolder temp("capture-option");
    const std::string capture = "capture=" + temp.path.string();
    const Case cases[] = {
        {"none", true, "No Sound"},
        {"host", true, "WaveSound"},
        {capture.c_str(), true, "Capture"},
        {"capture=", false, nullptr},
        {"speakers", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(emu::CheckRunnerSound(c.value, err), c.ok) << c.value;
        EXPECT_EQ(err.str().find("[ERROR]") != std::string::npos, !c.ok) << c.value << err.str();
        if (!c.ok) continue;
        emu::CSoundOutput* out = emu::CreateRunnerSound(c.value);
        EXPECT_STREQ(out->GetName(), c.name);
        EXPECT_EQ(out->IsSilent(), std::string(c.value) == "none");
        delete out;
    }
    // The silent output runs a machine to its marker.
    const RunResult run = RunRunner({"--set", "BIOS=3", "--set", "AVideoKind=5", "--media",
                                     "fdd0=" + Floppy("speaker-fd"), "--sound", "none", "--until-e9", "--seconds",
                                     "2"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
}

}  // namespace
