// The "DirectSound" output's looping ring: where blocks land relative to
// the play and write cursors, read back through the device's reads as a
// stand-in device makes them; Silence, Close and reopening; a write racing
// Close. Then the shell's sound kinds, and the timer's speaker tone of a
// boot floppy played by a paced machine through "WaveSound" and
// "DirectSound" under SDL's disk driver, measured in the files it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/emulation_controller.h"
#include "controller/machine_catalog.h"
#include "controller/outputs/direct_sound_output.h"
#include "controller/outputs/sdl_sound_output.h"
#include "controller/outputs/sound_kinds.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/computer.h"
#include "framework/drive_manager.h"
#include "framework/sound_output.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the SDL device: opens at once (or fails when told), and
// gives the output the write lead the test asks for; the test reads the
// ring through the output's Fill as the device's thread would.
struct FakeDevice {
    emu::CDirectSoundOutput* output = nullptr;
    u32 leadBytes = 0;
    bool fail = false;
    int opens = 0;  // tries
    int closes = 0;
};

class FakeCursorSource : public emu::CSoundCursorSource {
public:
    explicit FakeCursorSource(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
    bool Open(emu::CDirectSoundOutput& output, int, u8, int, std::string* error) override {
        ++device_->opens;
        if (device_->fail) {
            *error = "no device here";
            return false;
        }
        device_->output = &output;
        output.SetWriteLead(device_->leadBytes);
        return true;
    }
    void Close() override {
        ++device_->closes;
        device_->output = nullptr;
    }

private:
    std::shared_ptr<FakeDevice> device_;
};

emu::CDirectSoundOutput::SourceFactory Fake(const std::shared_ptr<FakeDevice>& device) {
    return [device] { return std::make_unique<FakeCursorSource>(device); };
}

int g_window = 0;  // an owner window stand-in; SDL never looks at it

// One block of the mixer holding only v (committed a block later).
void MixAndCommit(emu::CSoundOutput& out, i32 v) {
    int count = 0;
    i32* mix = out.GetMixBuffer(&count, nullptr, nullptr);
    for (int i = 0; i < count; ++i) mix[i] = v;
    out.CommitMixBuffer();
}

// What the device reads next: n bytes; the play cursor moves on by n.
std::vector<u8> Read(emu::CDirectSoundOutput& out, size_t n) {
    std::vector<u8> bytes(n, 0xEE);
    out.Fill(bytes.data(), static_cast<int>(n));
    return bytes;
}

TEST(DirectSoundSlots, WhereEachBlockLands) {
    // 1000 Hz, 8 bits, 50 blocks: a ring of 50 slots of 20 bytes.
    constexpr int kSlots = 50, kSlotBytes = 20;
    struct Case {
        const char* what;
        bool owner;
        int rate, blocksPerSecond;
        bool deviceFails;
        bool opens;
        int busy;       // slots from the play cursor's to the write cursor's
        int playByte;   // the play cursor at the first block
        int lead;       // then the write slot this far ahead; -1: no more
        std::set<int> written;  // slots after the play cursor holding the last block
        int endsAhead;  // the write slot after it, from the play cursor's slot
    };
    const Case cases[] = {
        {"the first block, mid-slot", true, 1000, 50, false, true, 1, 3 * 20 + 7, -1, {6}, 7},
        {"the first block, at the ring's end", true, 1000, 50, false, true, 1, 47 * 20, -1, {6}, 7},
        {"12 ahead", true, 1000, 50, false, true, 1, 5, 12, {10}, 11},
        {"15 ahead", true, 1000, 50, false, true, 1, 0, 15, {13}, 14},
        {"10 ahead", true, 1000, 50, false, true, 1, 0, 10, {8}, 9},
        {"9 ahead", true, 1000, 50, false, true, 1, 0, 9, {9}, 10},
        {"7 ahead", true, 1000, 50, false, true, 1, 30 * 20 + 19, 7, {7}, 8},
        {"20 ahead", true, 1000, 50, false, true, 2, 11, 20, {2, 3, 4, 5}, 6},
        {"16 ahead", true, 1000, 50, false, true, 1, 0, 16, {1, 2, 3, 4, 5}, 6},
        {"5 ahead", true, 1000, 50, false, true, 1, 0, 5, {5}, 6},
        {"3 ahead", true, 1000, 50, false, true, 1, 0, 3, {3, 4, 5}, 6},
        {"3 ahead, 4 busy: skipped but counted", true, 1000, 50, false, true, 4, 0, 3, {4, 5}, 6},
        {"the play cursor on the write slot", true, 1000, 50, false, true, 1, 0, 0, {1, 2, 3, 4, 5}, 6},
        {"44100 Hz at 64 blocks", true, 44100, 64, false, false, 0, 0, -1, {}, 0},
        {"no owner window", false, 1000, 50, false, false, 0, 0, -1, {}, 0},
        {"no host device", true, 1000, 50, true, false, 0, 0, -1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<FakeDevice>();
        device->leadBytes = static_cast<u32>(c.busy * kSlotBytes);
        device->fail = c.deviceFails;
        emu::CDirectSoundOutput out(Fake(device));
        if (c.owner) out.ownerWindow = &g_window;
        ASSERT_EQ(out.Open(c.rate, 8, c.blocksPerSecond), c.opens);
        if (!c.opens) {
            EXPECT_FALSE(out.IsOpen());
            EXPECT_FALSE(out.IsDeviceOpen());
            // A device that was opened is closed again.
            EXPECT_EQ(device->closes, device->opens);
            EXPECT_EQ(std::string(out.GetOpenError()), c.deviceFails ? "no device here" : "");
            continue;
        }
        ASSERT_EQ(out.GetBlockCount(), kSlots);
        ASSERT_EQ(out.GetBlockBytes(), kSlotBytes);
        EXPECT_EQ(out.GetWriteSlot(), -1);
        Read(out, static_cast<size_t>(c.playByte));
        const int playSlot = c.playByte / kSlotBytes;
        // The first commit after Open converts the untouched mix buffer: a
        // block of the low limit 0; the second one the 40h mixed here.
        MixAndCommit(out, 0x40);
        ASSERT_EQ(out.GetWriteSlot(), (playSlot + 7) % kSlots);
        u8 value = 0;
        int slot = playSlot;
        if (c.lead >= 0) {
            // The play cursor moves on until the write slot stands lead
            // slots ahead of it.
            const int move = ((7 - c.lead) % kSlots + kSlots) % kSlots;
            Read(out, static_cast<size_t>(move * kSlotBytes));
            slot = (playSlot + move) % kSlots;
            ASSERT_EQ((out.GetWriteSlot() - slot + kSlots) % kSlots, c.lead);
            MixAndCommit(out, 0x55);
            value = 0x40;
        }
        EXPECT_EQ((out.GetWriteSlot() - slot + kSlots) % kSlots, c.endsAhead);

        // The whole ring, read from the play cursor round to it again.
        u32 play = 0, write = 0;
        ASSERT_TRUE(out.GetCurrentPosition(&play, &write));
        EXPECT_EQ(static_cast<int>(play) / kSlotBytes, slot);
        EXPECT_EQ((static_cast<int>(write) / kSlotBytes - slot + kSlots) % kSlots, c.busy);
        const std::vector<u8> round = Read(out, kSlots * kSlotBytes);
        std::vector<u8> ring(round.size());
        for (size_t i = 0; i < round.size(); ++i) ring[(play + i) % ring.size()] = round[i];
        std::set<int> holding;
        for (int d = 0; d < kSlots; ++d) {
            const auto begin = ring.begin() + ((slot + d) % kSlots) * kSlotBytes;
            const int same = static_cast<int>(std::count(begin, begin + kSlotBytes, value));
            EXPECT_TRUE(same == 0 || same == kSlotBytes) << "slot " << d << " ahead holds part of a block";
            if (same == kSlotBytes) holding.insert(d);
            // Nothing but silence, the first block and the last one.
            for (auto b = begin; b != begin + kSlotBytes; ++b)
                EXPECT_TRUE(*b == 0x80 || *b == 0 || *b == 0x40) << "slot " << d << " " << int(*b);
        }
        EXPECT_EQ(holding, c.written);
    }
}

TEST(DirectSoundSlots, SilenceStopsTheRingAndCloseEndsTheDevice) {
    auto device = std::make_shared<FakeDevice>();
    device->leadBytes = 1;  // part of a slot counts as the slot
    emu::CDirectSoundOutput prototype(Fake(device));
    EXPECT_STREQ(prototype.GetName(), "DirectSound");
    EXPECT_FALSE(prototype.IsSilent());
    prototype.ownerWindow = &g_window;
    auto made = prototype.CreateNew();
    auto* out = dynamic_cast<emu::CDirectSoundOutput*>(made.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ownerWindow, &g_window);
    ASSERT_TRUE(out->Open(2000, 16, 50));  // 40 samples, 80 bytes a slot
    EXPECT_EQ(device->opens, 1);
    EXPECT_FALSE(out->Open(2000, 16, 50));
    EXPECT_TRUE(out->IsPlaying());
    u32 play = 0, write = 0;
    ASSERT_TRUE(out->GetCurrentPosition(&play, &write));
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 80u);
    // Playing at once, silent: 16-bit silence is 0.
    EXPECT_EQ(Read(*out, 100), std::vector<u8>(100, 0));

    // Stopped: silence, and the play cursor stays.
    out->Silence();
    EXPECT_FALSE(out->IsPlaying());
    EXPECT_EQ(Read(*out, 50), std::vector<u8>(50, 0));
    ASSERT_TRUE(out->GetCurrentPosition(&play, &write));
    EXPECT_EQ(play, 100u);
    // The next block plays it again; the first lands six slots on from
    // slot 1: the low limit -32768 (00h, 80h).
    MixAndCommit(*out, 1000);
    EXPECT_TRUE(out->IsPlaying());
    const std::vector<u8> ahead = Read(*out, 60 + 5 * 80 + 80 + 80);
    for (size_t i = 0; i < ahead.size(); ++i) {
        const bool block = i >= 60 + 5 * 80 && i < 60 + 6 * 80;
        ASSERT_EQ(ahead[i], block ? (i % 2 ? 0x80 : 0x00) : 0) << i;
    }

    out->Close();
    EXPECT_FALSE(out->IsDeviceOpen());
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(device->closes, 1);
    EXPECT_FALSE(out->SubmitBlock(0));
    EXPECT_FALSE(out->GetCurrentPosition(&play, &write));
    EXPECT_EQ(Read(*out, 10), std::vector<u8>(10, 0));
    out->Silence();
    out->Close();
    EXPECT_EQ(device->closes, 1);
    // Open again: the ring starts over, 8-bit silence is 80h.
    ASSERT_TRUE(out->Open(1000, 8, 50));
    EXPECT_EQ(out->GetWriteSlot(), -1);
    EXPECT_EQ(Read(*out, 30), std::vector<u8>(30, 0x80));
    made.reset();
    EXPECT_EQ(device->closes, 2);
}

TEST(DirectSoundSlots, AWriteRacingCloseFinishesFirst) {
    for (int round = 0; round < 20; ++round) {
        auto device = std::make_shared<FakeDevice>();
        device->leadBytes = 20;
        emu::CDirectSoundOutput out(Fake(device));
        out.ownerWindow = &g_window;
        ASSERT_TRUE(out.Open(48000, 8, 50));
        MixAndCommit(out, 7);
        std::atomic<bool> closed{false};
        std::atomic<int> afterClose{0};
        std::thread writer([&] {
            // The emulation thread's writes, until one finds the output closed.
            for (;;) {
                const bool was = closed.load();
                if (!out.SubmitBlock(0)) break;
                if (was) afterClose.fetch_add(1);
            }
        });
        std::thread reader([&] {
            std::vector<u8> bytes(480);
            while (!closed.load()) out.Fill(bytes.data(), static_cast<int>(bytes.size()));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        out.Close();
        closed.store(true);
        writer.join();
        reader.join();
        EXPECT_EQ(afterClose.load(), 0);
        EXPECT_FALSE(out.SubmitBlock(0));
    }
}

TEST(ShellSoundKinds, InMenuOrder) {
    std::vector<emu::CSoundOutput*> kinds = emu::MakeShellSoundKinds();
    ASSERT_EQ(kinds.size(), 3u);
    const char* names[] = {"No Sound", "WaveSound", "DirectSound"};
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_STREQ(kinds[i]->GetName(), names[i]);
        EXPECT_EQ(kinds[i]->IsSilent(), i == 0);
        // Each makes outputs of its own kind.
        std::unique_ptr<emu::CSoundOutput> made = kinds[i]->CreateNew();
        EXPECT_STREQ(made->GetName(), names[i]);
    }
    // A catalogue takes them over in that order.
    emu::COutputKinds outputs;
    outputs.sound = kinds;
    emu::CMachineCatalog catalog(std::move(outputs));
    ASSERT_EQ(catalog.GetSoundKindCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(catalog.GetSoundOutputKind(i)->GetName(), names[i]);
}

// ---- the speaker tone through the host outputs ----------------------------

// A host kind whose outputs have SDL's disk driver write each stream into
// a file of its own in dir, named after the stream's device.
template <typename Kind>
class DiskFilePerStream : public Kind {
public:
    explicit DiskFilePerStream(std::string dir) : dir_(std::move(dir)) {}
    std::unique_ptr<emu::CSoundOutput> CreateNew() override {
        auto made = std::make_unique<DiskFilePerStream>(dir_);
        made->ownerWindow = this->ownerWindow;
        return made;
    }
    // Before Open, on the thread that opens the device.
    void SetStreamName(const char* name) override {
        std::string file = name;
        for (char& ch : file)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        ::setenv("SDL_DISKAUDIOFILE", (dir_ + "/" + file + ".raw").c_str(), 1);
    }

private:
    std::string dir_;
};

// A fresh folder in the test's temporary place, removed at the end.
struct TempFolder {
    explicit TempFolder(const std::string& what)
        : path(fs::path(::testing::TempDir()) / (what + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The program folder moved into a temporary one for the scope: the
// controller saves the machine's settings there.
struct ProgramFolder {
    explicit ProgramFolder(const fs::path& to) {
        previous.AssignWide(common::GetProgramFolder());
        common::CWideString folder;
        folder.AssignUtf8(to.string().c_str());
        moved = common::SetProgramFolder(folder, common::CWideString(), false);
    }
    ~ProgramFolder() {
        if (moved) common::SetProgramFolder(previous, common::CWideString(), false);
    }
    common::CWideString previous;
    bool moved = false;
};

bool SetSetting(common::CSettingsRegistry& registry, const char* key, i32 value) {
    common::CVariantRef* entry = registry.GetEntry(common::CNarrowString(key));
    return entry && entry->SetS32(value);
}

// The speaker floppy booted by the built-in BIOS on the plain VGA core, on
// a paced machine from a catalogue whose sound kind `kind` is chosen, for
// seconds of host time; answers the speaker stream's bytes as the device
// played them (8-bit unsigned at 44100 Hz).
std::vector<u8> PlaySpeakerTone(int kind, const fs::path& dir, double seconds) {
    const fs::path program = dir / "program";
    const fs::path played = dir / "played";
    fs::create_directories(program);
    fs::create_directories(played);
    const ProgramFolder moved(program);
    EXPECT_TRUE(moved.moved);
    emu::COutputKinds kinds;
    auto* wave = new DiskFilePerStream<emu::CSdlSoundOutput>(played.string());
    auto* direct = new DiskFilePerStream<emu::CDirectSoundOutput>(played.string());
    wave->ownerWindow = &g_window;
    direct->ownerWindow = &g_window;
    kinds.sound = {new emu::CSoundOutput, wave, direct};
    kinds.screen.push_back(emu::CreateHeadlessScreenKind());
    emu::CMachineCatalog catalog(std::move(kinds));
    catalog.SelectSoundOutput(kind);
    emu::CEmulationController* controller = catalog.CreateController(-1);
    if (!controller) {
        ADD_FAILURE() << "no controller";
        return {};
    }
    emu::CComputer* machine = controller->GetMachine();
    bool ready = controller->Hold(true);
    if (ready) {
        common::CSettingsRegistry registry;
        machine->RegisterSettings(&registry, false);
        ready = SetSetting(registry, "BIOS", 3) && SetSetting(registry, "AVideoKind", 5);
        machine->ValidateSettings(false);
        emu::CDriveSlot* slot = machine->GetDriveManager()->GetSlot(emu::DriveKind::kFloppy, 0);
        common::CWideString floppy;
        floppy.AssignUtf8((std::string(ZAN_FIRMWARE_DIR) + "/speaker-fd.img").c_str());
        ready = ready && slot && slot->Insert(floppy);
        controller->Hold(false);
    }
    EXPECT_TRUE(ready);
    const fs::path file = played / "PIT_Channel_2.raw";
    std::error_code ec;
    uintmax_t beforeStop = 0;
    if (ready && controller->StartEmulation(false, false)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // What the device has played while the machine still ran; later it
        // plays the ring round without new blocks.
        beforeStop = fs::file_size(file, ec);
        controller->StopEmulation();
    } else {
        ADD_FAILURE() << "the machine did not start";
    }
    catalog.RemoveController(controller);
    std::ifstream in(file, std::ios::binary);
    std::vector<u8> bytes(std::istreambuf_iterator<char>(in), {});
    if (ec) ADD_FAILURE() << file << ": " << ec.message();
    bytes.resize(std::min<size_t>(bytes.size(), beforeStop));
    return bytes;
}

// What a played speaker stream holds: the tone's frequency from its
// rising edges, the longest stretch between two of them, and what follows
// the first second once the tone is over.
struct ToneFigures {
    double frequency = 0;
    size_t periods = 0;
    size_t longest = 0;  // samples between two rising edges
    double from = 0, to = 0;  // seconds of the first and last edge
    size_t after = 0;  // samples measured after the first second and the tone
    size_t otherAfter = 0;  // of those, not at the level that ends the tone
};

ToneFigures Measure(const std::vector<u8>& s, double rate, size_t block) {
    ToneFigures t;
    if (s.empty()) return t;
    const auto [low, high] = std::minmax_element(s.begin(), s.end());
    const double mid = (*low + *high) / 2.0;
    std::vector<size_t> edges;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < mid && s[i] >= mid) edges.push_back(i);
    if (edges.size() < 2) return t;
    // Periods: the edge intervals shorter than two periods of the nominal
    // tone; longer ones are stretches without it.
    const double nominal = rate / 1000;
    double played = 0;
    for (size_t i = 1; i < edges.size(); ++i) {
        const size_t gap = edges[i] - edges[i - 1];
        t.longest = std::max(t.longest, gap);
        if (gap < 2 * nominal) {
            played += static_cast<double>(gap);
            ++t.periods;
        }
    }
    t.frequency = played > 0 ? rate * static_cast<double>(t.periods) / played : 0;
    t.from = static_cast<double>(edges.front()) / rate;
    t.to = static_cast<double>(edges.back()) / rate;
    const size_t start = std::max<size_t>(static_cast<size_t>(rate), edges.back() + block);
    for (size_t i = start; i < s.size(); ++i) {
        ++t.after;
        if (s[i] != s[start]) ++t.otherAfter;
    }
    return t;
}

TEST(SpeakerTone, PlaysThroughBothHostOutputs) {
    if (!fs::exists(std::string(ZAN_FIRMWARE_DIR) + "/speaker-fd.img")) GTEST_SKIP() << "no speaker floppy";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    // The floppy sets the timer's channel 2 to count 1190 (1,190,000 /
    // 1190 = 1000 Hz) and opens the speaker for six timer ticks (about
    // 0.3 s); the stream plays 44100 samples a second in blocks of 882.
    constexpr double kTone = 1000, kRate = 44100;
    constexpr size_t kBlock = 882;
    const char* kinds[] = {"No Sound", "WaveSound", "DirectSound"};
    for (int kind = 1; kind <= 2; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        // Paced by the host's clock: a run that the host's load starves of
        // time for longer than the output's lead has gaps of its own; up to
        // three runs, the last one counts.
        ToneFigures t;
        for (int run = 0; run < 3; ++run) {
            const TempFolder temp(std::string("tone-") + kinds[kind]);
            const std::vector<u8> s = PlaySpeakerTone(kind, temp.path, 2.5);
            t = Measure(s, kRate, kBlock);
            std::printf("%s run %d: %.2f Hz over %zu periods, tone %.3f-%.3f s, longest stretch %zu samples, "
                        "%zu of %zu samples after the first second off the idle level\n",
                        kinds[kind], run + 1, t.frequency, t.periods, t.from, t.to, t.longest, t.otherAfter,
                        t.after);
            if (t.periods > 200 && std::abs(t.frequency - kTone) <= kTone * 0.02 && t.longest <= kBlock &&
                t.after > kRate / 2 && t.otherAfter == 0)
                break;
        }
        EXPECT_GT(t.periods, 200u);
        EXPECT_NEAR(t.frequency, kTone, kTone * 0.02);
        // One stretch of tone, no gap in it longer than a block; after it,
        // and after the first second, only the speaker's idle level: no
        // silence and no older sound played again.
        EXPECT_LE(t.longest, kBlock);
        EXPECT_GT(t.after, static_cast<size_t>(kRate / 2));
        EXPECT_EQ(t.otherAfter, 0u);
    }
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace
