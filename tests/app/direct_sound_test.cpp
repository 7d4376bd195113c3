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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/outputs/direct_sound_output.h"
#include "app/outputs/sdl_sound_output.h"
#include "app/outputs/sound_kinds.h"
#include "controller/emulation_controller.h"
#include "controller/machine_catalog.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/computer.h"
#include "framework/drive_manager.h"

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

}  // namespace
