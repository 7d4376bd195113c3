// The DSP card on the stepped fixture with the real first DMA controller:
// its commands through the ports, playback by DMA into the sound stream,
// the resampling of its ring into output blocks and its saved state.
#include "devices/sound_blaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device_fixture.h"
#include "devices/adlib.h"
#include "devices/dma8237.h"
#include "foundation/memory_stream.h"
#include "foundation/menu.h"
#include "foundation/state_archive.h"
#include "framework/resources.h"

namespace {

using common::CNarrowString;
using device_fixture::Bytes;
using device_fixture::CDeviceFixture;

// Start of the card's port range; the offsets in the step tables are added to it. Offset 6 takes
// the reset, 8 and 9 go to the FM card, Ah returns data, Ch takes commands and Eh tells whether a
// byte waits.
constexpr u32 kBase = 0x220;
// Marks a slot the renderer left alone. It lies outside the 8-bit sample range, so it can't be
// mistaken for a played value.
constexpr i32 kEmpty = 0x7FFFFFFF;

// Stands in for the FM card at 388h-389h: keeps the writes, answers a status.
class CFmStub : public emu::CDevice {
public:
    // Fails while the resources pointer is null, so Rig calls it only after adding the stub to the
    // fixture. The window covers two ports, 388h and 389h.
    bool Place() {
        return resources && resources->AddIoWindow("PORTS", true, true, 0x388, 2, &Read, &Write);
    }
    // The context arrives as a void pointer, so it is turned back into emu::CDevice first and then
    // cast down to the stub. The two steps matter if the base does not start at the object's own
    // address.
    static bool Read(void* context, u32 port, u32 size, void* buffer, bool) {
        // Only a byte read of 388h is answered; 389h takes writes but gives no data.
        if (size != 1 || port != 0x388) return false;
        *static_cast<u8*>(buffer) = static_cast<CFmStub*>(static_cast<emu::CDevice*>(context))->status;
        return true;
    }
    static bool Write(void* context, u32 port, u32 size, const void* buffer) {
        // Both ports of the window are accepted, and the port is kept with the value so that a
        // test can tell an index write from a data write.
        if (size != 1) return false;
        static_cast<CFmStub*>(static_cast<emu::CDevice*>(context))
            ->writes.push_back({port, *static_cast<const u8*>(buffer)});
        return true;
    }
    // The port is the absolute number, 0x388 or 0x389, not an offset into the window.
    struct Access {
        u32 port;
        u8 value;
    };
    std::vector<Access> writes;
    // Read back through the card at base + 8, this value shows that the read really came from the
    // stub.
    u8 status = 0x06;
};

// A machine with a DMA controller, the FM stub and the card wired together. Nothing in the struct
// deletes the raw pointers, and they are meant to be used only while fx lives.
struct Rig {
    CDeviceFixture fx;
    emu::CDma8237* dma = nullptr;
    emu::CSoundBlaster* sb = nullptr;
    CFmStub* fm = nullptr;

    // Pass false to change settings or wiring before the machine starts; the test then calls
    // fx.Start itself.
    explicit Rig(bool start = true) {
        dma = fx.Add(new emu::CDma8237, "DMAA");
        EXPECT_TRUE(dma->Configure(1));
        fm = fx.Add(new CFmStub, "FM");
        EXPECT_TRUE(fm->Place());
        sb = fx.Add(new emu::CSoundBlaster, "SBA");
        EXPECT_TRUE(sb->SetBasePort(kBase));
        EXPECT_TRUE(sb->SetIrqResource(7, true, true));
        // The channel and the FM card are connected before the start, because a start without the
        // FM card is refused.
        sb->SetDmaChannel(dma->Channel(1));
        sb->SetFmCard(fm);
        if (start) {
            EXPECT_TRUE(fx.Start(0, true));
        }
    }
    // Sends the bytes one by one to the command port, so a call may chain commands and their
    // arguments. For example {0xD1, 0x14, 0x0F, 0x00} is D1h followed by 14h with the length
    // 000Fh.
    void Dsp(std::initializer_list<u8> bytes) {
        for (u8 b : bytes) fx.out8(kBase + 0xC, b);
    }
    void Reset() {
        fx.out8(kBase + 6, 1);
        fx.out8(kBase + 6, 0);
        EXPECT_EQ(fx.in8(kBase + 0xA), 0xAA);
    }
    // Channel 1 reads count + 1 bytes from address (below 16 MB).
    void ProgramDma(u32 address, u16 count, bool autoInit) {
        fx.out8(0x0A, 0x05);  // mask channel 1
        fx.out8(0x0C, 0x00);  // flip-flop
        // The two modes differ only in bit 4, the auto-initialise bit. The rest selects channel 1,
        // single transfers, rising addresses and reads from memory.
        fx.out8(0x0B, autoInit ? 0x59 : 0x49);
        // Address and count go in low byte first. This relies on the flip-flop cleared above; each
        // pair of writes leaves it ready for the next pair.
        fx.out8(0x02, static_cast<u8>(address));
        fx.out8(0x02, static_cast<u8>(address >> 8));
        // The page register of channel 1 supplies address bits 16 to 23, which the 16-bit address
        // register can't hold.
        fx.out8(0x83, static_cast<u8>(address >> 16));
        // The controller counts one less than the bytes it moves, so 63 stands for 64 bytes.
        fx.out8(0x03, static_cast<u8>(count));
        fx.out8(0x03, static_cast<u8>(count >> 8));
        fx.out8(0x0A, 0x01);  // unmask
    }
    // Returns the low 16 bits of the current address, without the page. The flip-flop is cleared
    // first, and the low byte is read in its own statement because the order of two reads within
    // one expression is not fixed.
    u16 DmaAddress() {
        fx.out8(0x0C, 0x00);
        const u8 low = fx.in8(0x02);
        return static_cast<u16>(low | (fx.in8(0x02) << 8));
    }
    // Needs a started rig, since the stream is opened by the start.
    const std::vector<std::vector<i32>>& Blocks() { return fx.sound.streams.at(0)->blocks; }
};

// ---- DSP commands

struct Step {
    char op;  // 'W' write, 'R' read (expect), 'P' peek (expect)
    // Relative to kBase.
    u32 offset;
    // The byte to write for 'W', the byte expected back for 'R' and 'P'.
    u8 value;
};

// Each case plays its steps on a fresh rig and then compares the sample rate, so a command that
// should leave the rate alone is checked for that as well.
TEST(SoundBlaster, DspCommandsThroughThePorts) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Expected after the last step. 22222 is the start value, which belongs to time constant
        // 211 (D3h): 256000000 / (65536 - 256 * 211) = 22222.2.
        i32 sampleRate;
    };
    // At offset Eh, FFh means a byte is waiting and 7Fh that none is. Offset Ah gives FFh once the
    // queue is empty. Offset Ch reads FFh while reset is held high. The identification command
    // returns its argument with all bits inverted, so 5Ah comes back as A5h.
    const Case cases[] = {
        {"reset: 1 then 0",
         {{'W', 6, 1}, {'R', 0xC, 0xFF}, {'W', 6, 0}, {'R', 0xE, 0xFF}, {'R', 0xA, 0xAA}, {'R', 0xE, 0x7F},
          {'R', 0xA, 0xFF}},
         22222},
        {"version 2.01", {{'W', 0xC, 0xE1}, {'R', 0xE, 0xFF}, {'R', 0xA, 0x02}, {'R', 0xA, 0x01}, {'R', 0xE, 0x7F}},
         22222},
        {"a peek leaves the byte", {{'W', 0xC, 0xE1}, {'P', 0xA, 0x02}, {'R', 0xA, 0x02}}, 22222},
        {"identification complements", {{'W', 0xC, 0xE0}, {'W', 0xC, 0x5A}, {'R', 0xA, 0xA5}}, 22222},
        {"test register", {{'W', 0xC, 0xE4}, {'W', 0xC, 0x77}, {'W', 0xC, 0xE8}, {'R', 0xA, 0x77}}, 22222},
        {"time constant D3h", {{'W', 0xC, 0x40}, {'W', 0xC, 0xD3}}, 22222},
        // 256000000 / (65536 - 256 * 165) = 10989.01
        {"time constant A5h", {{'W', 0xC, 0x40}, {'W', 0xC, 0xA5}}, 10989},
        {"busy between a command and its last argument",
         {{'W', 0xC, 0x48}, {'R', 0xC, 0x7F}, {'W', 0xC, 0xFF}, {'R', 0xC, 0x7F}, {'W', 0xC, 0x07}, {'R', 0xC, 0x7F}},
         22222},
        {"unknown commands are ignored", {{'W', 0xC, 0x99}, {'W', 0xC, 0x00}, {'R', 0xE, 0x7F}, {'W', 0xC, 0xE1},
                                          {'R', 0xA, 0x02}}, 22222},
        {"writes while reset is high are ignored", {{'W', 6, 1}, {'W', 0xC, 0xE1}, {'W', 6, 0}, {'R', 0xA, 0xAA},
                                                    {'R', 0xE, 0x7F}}, 22222},
        // The 40h cut short would take E1h as its argument.
        {"a reset drops a pending command",
         {{'W', 0xC, 0x40}, {'W', 6, 1}, {'W', 6, 0}, {'R', 0xA, 0xAA}, {'W', 0xC, 0xE1}, {'R', 0xA, 0x02},
          {'R', 0xA, 0x01}},
         22222},
        {"ports without a register read FFh", {{'R', 4, 0xFF}, {'R', 6, 0xFF}, {'R', 9, 0xFF}, {'R', 0xF, 0xFF}},
         22222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        for (const Step& s : c.steps) {
            // Reads and peeks share the other branch: the second argument of in8 is true for 'P',
            // which must return the byte without taking it from the queue.
            if (s.op == 'W')
                rig.fx.out8(kBase + s.offset, s.value);
            else
                EXPECT_EQ(rig.fx.in8(kBase + s.offset, s.op == 'P'), s.value) << "offset " << s.offset;
        }
        EXPECT_EQ(rig.sb->GetDsp().sampleRate, c.sampleRate);
    }
}

// Offsets 8 and 9 of the card must arrive at the FM card as 388h and 389h, in the order written,
// and a read of offset 8 must return the FM card's status.
TEST(SoundBlaster, FmPortsReachTheFmCard) {
    Rig rig;
    rig.fx.out8(kBase + 8, 0x04);
    rig.fx.out8(kBase + 9, 0x60);
    EXPECT_EQ(rig.fx.in8(kBase + 8), 0x06);
    // Stops the test here if a write was lost, because the next lines index both entries.
    ASSERT_EQ(rig.fm->writes.size(), 2u);
    EXPECT_EQ(rig.fm->writes[0].port, 0x388u);
    EXPECT_EQ(rig.fm->writes[0].value, 0x04);
    EXPECT_EQ(rig.fm->writes[1].port, 0x389u);
    EXPECT_EQ(rig.fm->writes[1].value, 0x60);
    // Word accesses are not the card's.
    EXPECT_EQ(rig.fx.in16(kBase + 0xA), 0xFFFF);
}

// One E3h queues 45 bytes. Of the 30 texts asked for, 22 fit whole (990 bytes), which leaves room
// for 34 more bytes before the limit of 1024.
TEST(SoundBlaster, IdentificationTextsStopAtTheOutputLimit) {
    Rig rig;
    for (int i = 0; i < 30; ++i) rig.Dsp({0xE3});  // 1350 bytes asked for
    EXPECT_EQ(rig.sb->OutputQueue().GetSize(), 1024);
    int read = 0;
    // The bound of 2000 ends the loop should the status never report an empty queue.
    while (rig.fx.in8(kBase + 0xE) == 0xFF && read < 2000) {
        rig.fx.in8(kBase + 0xA);
        ++read;
    }
    EXPECT_EQ(read, 1024);
    // Once drained, the queue takes a whole text again, so reaching the limit has no lasting
    // effect.
    rig.Dsp({0xE3});
    EXPECT_EQ(rig.sb->OutputQueue().GetSize(), 45);
}

// The DMA channel stays connected here; it is the FM card that is taken away before the start.
TEST(SoundBlaster, StartNeedsItsDmaChannelAndFmCard) {
    Rig rig(false);
    rig.sb->SetFmCard(nullptr);
    EXPECT_FALSE(rig.fx.Start(0, true));
}

// ---- DMA playback

TEST(SoundBlaster, SingleCycleBlockMovesItsBytesAndInterruptsOnce) {
    Rig rig;
    for (u32 i = 0; i < 64; ++i) CDeviceFixture::wr8(0x10000 + i, static_cast<u8>(i));
    // The controller is set for 64 bytes but the DSP for 16 (000Fh + 1), so the address shows
    // which of the two lengths ended the transfer.
    rig.ProgramDma(0x10000, 63, false);
    rig.Dsp({0xD1, 0x14, 0x0F, 0x00});
    // Time for about 2222 bytes at 22222 Hz, far more than the 16 wanted, so a transfer that
    // failed to stop would show in the address and in the interrupt count.
    rig.fx.advanceSeconds(0.1);
    EXPECT_EQ(rig.DmaAddress(), 0x0010);
    EXPECT_EQ(rig.fx.irq->Raises(7), 1);
    EXPECT_EQ(rig.sb->GetDsp().autoInit, 0);
    // The channel has been let go although 48 bytes of the controller's own count remain.
    EXPECT_EQ(rig.dma->Channel(1)->GetState().active, 0);
}

// Follows one auto-init transfer through running, pause, continue and reset. The DMA address shows
// whether bytes move and the raise count shows whether blocks end.
TEST(SoundBlaster, AutoInitBlocksInterruptUntilPausedOrReset) {
    Rig rig;
    rig.ProgramDma(0x20000, 0xFFFF, true);
    rig.Dsp({0x48, 0xFF, 0x07, 0x1C});  // 2048-byte blocks at 22222 Hz: 92.16 ms each
    rig.fx.advanceSeconds(0.5);
    // 0.5 s x 22222 / 2048 = 5.4 blocks.
    EXPECT_EQ(rig.fx.irq->Raises(7), 5);
    // 0.5 s at 22222 Hz is 11111 bytes: five blocks of 2048 make 10240, so the sixth is 871 bytes
    // in when the pause comes.
    EXPECT_NEAR(rig.DmaAddress(), 11111, 2);
    rig.Dsp({0xD0});
    const u16 paused = rig.DmaAddress();
    rig.fx.advanceSeconds(0.5);
    EXPECT_EQ(rig.fx.irq->Raises(7), 5);
    EXPECT_EQ(rig.DmaAddress(), paused);
    // Continues inside the sixth block. Its remaining 1177 bytes take about 53 ms, so 0.1 s brings
    // exactly one more interrupt; the seventh block would need about 145 ms.
    rig.Dsp({0xD4});
    rig.fx.advanceSeconds(0.1);
    EXPECT_EQ(rig.fx.irq->Raises(7), 6);
    // Raising the reset line must also take the interrupt request down, so the newest change
    // recorded has to be a low level.
    rig.fx.out8(kBase + 6, 1);
    ASSERT_FALSE(rig.fx.irq->changes.empty());
    EXPECT_FALSE(rig.fx.irq->changes.back().level);
    rig.fx.out8(kBase + 6, 0);
    // After the reset the transfer must not resume by itself: neither the address nor the raise
    // count may move during the next 0.2 s.
    const u16 stopped = rig.DmaAddress();
    rig.fx.advanceSeconds(0.2);
    EXPECT_EQ(rig.DmaAddress(), stopped);
    EXPECT_EQ(rig.fx.irq->Raises(7), 6);
}

// The block size of a fresh card is 0. The command still sets the auto-init flag, but no byte
// moves, so the address stays at the low word of 0x20000, which is 0.
TEST(SoundBlaster, AutoInitWithoutABlockSizeStartsNothing) {
    Rig rig;
    rig.ProgramDma(0x20000, 0xFFFF, true);
    rig.Dsp({0x1C});
    rig.fx.advanceSeconds(0.1);
    EXPECT_EQ(rig.DmaAddress(), 0);
    EXPECT_EQ(rig.sb->GetDsp().autoInit, 1);
    EXPECT_EQ(rig.fx.irq->Raises(7), 0);
}

TEST(SoundBlaster, SquareWavePlaysAtItsRate) {
    Rig rig;
    // One period of the wave is 22 bytes, 11 at 0x40 and 11 at 0xC0. The DMA count of 21 and the
    // DSP block of 21 + 1 repeat it without a seam.
    for (u32 i = 0; i < 22; ++i) CDeviceFixture::wr8(0x30000 + i, i < 11 ? 0x40 : 0xC0);
    rig.ProgramDma(0x30000, 21, true);
    rig.Dsp({0xD1, 0x40, 0xD3, 0x48, 21, 0, 0x1C});
    rig.fx.advanceSeconds(1.5);
    const auto& blocks = rig.Blocks();
    // 1.5 s holds about 75 blocks of 20 ms. At least 60 are needed for the window counted below.
    ASSERT_GE(blocks.size(), 70u);
    int crossings = 0;
    // Below zero until a first real sample is seen, so the start itself does not count as a
    // crossing.
    i32 previous = -1;
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (i32 v : blocks[b]) {
            EXPECT_TRUE(v == 0x40 || v == 0xC0 || v == 127 || v == kEmpty) << v;
            // Slots left alone and the level 127 from before playback are not part of the wave and
            // must not produce crossings.
            if (v == kEmpty || v == 127) continue;
            // One second of steady blocks: 10 to 59.
            if (b >= 10 && b < 60 && previous >= 0 && v != previous) ++crossings;
            previous = v;
        }
    }
    // 22222 / 22 = 1010.1 Hz, two crossings a period.
    EXPECT_NEAR(crossings / 2.0, 1010.1, 10.1);

    // Speaker off: every later block holds the last sample.
    rig.Dsp({0xD3});
    // Blocks finished before the speaker was switched off. The newest of them holds the sample
    // that later output must keep, and the check begins one block further on, at from + 1.
    const size_t from = rig.Blocks().size();
    rig.fx.advanceSeconds(0.2);
    i32 last = kEmpty;
    for (i32 v : rig.Blocks()[from - 1])
        if (v != kEmpty) last = v;
    for (size_t b = from + 1; b < rig.Blocks().size(); ++b)
        for (i32 v : rig.Blocks()[b]) EXPECT_TRUE(v == last || v == kEmpty) << b << " " << v;
}

// ---- resampling of the ring

void PutEntries(emu::DmaSampleRing& ring, i32 at, i32 count, i32 rate, u8 (*data)(i32)) {
    // There is no bounds check: the caller must leave room for count entries and the mark after
    // them.
    for (i32 i = 0; i < count; ++i) {
        // A record is four bytes: a valid flag, the sample, then the rate with its low byte first.
        // 22222 is 56CEh, stored as CEh, 56h.
        u8* r = ring.records + 4 * (at + i);
        r[0] = 1;
        // The callback gets the position within this run, not the position in the ring.
        r[1] = data(i);
        r[2] = static_cast<u8>(rate);
        r[3] = static_cast<u8>(rate >> 8);
    }
    // The mark takes an entry of its own, so the next run starts at at + count + 1.
    ring.records[4 * (at + count)] = 0;  // time mark
}

TEST(SoundBlaster, RingAt22222HzFillsBlocksOf48000HzUpToEachMark) {
    Rig rig;
    // The speaker has to be on, otherwise the block would be filled with one held level instead of
    // the ring's bytes.
    rig.Dsp({0xD1});
    emu::DmaSampleRing& ring = rig.sb->Ring();
    // Cleared entries have a valid flag of 0 and so count as marks, which keeps the renderer from
    // running past the prepared data.
    std::memset(ring.records, 0, sizeof(ring.records));
    ring.readIndex = 0;
    // 444 and 445 bytes of two 20 ms periods at 22222 Hz, each period ended
    // by a mark; entry i of a period holds i / 2.
    PutEntries(ring, 0, 444, 22222, [](i32 i) { return static_cast<u8>(i / 2); });
    // The first period uses entries 0 to 443 with its mark at 444. This one uses 445 to 889 with
    // its mark at 890, hence the read indexes 445 and 891 expected below.
    PutEntries(ring, 445, 445, 22222, [](i32 i) { return static_cast<u8>(i / 2); });
    for (int period = 0; period < 2; ++period) {
        SCOPED_TRACE(period);
        std::vector<i32> block(960, kEmpty);
        // The renderer writes into this caller-owned block, so the vector has to stay alive until
        // Render returns.
        rig.sb->SetPendingBlock(block.data(), 960, 0, 255, 50);
        rig.sb->Render();
        // 959 slots from the period's bytes; the last is left to the stream.
        EXPECT_EQ(block[959], kEmpty);
        EXPECT_EQ(block[0], 0);
        // 959 slots over 444 bytes: the last slot takes byte 443.
        EXPECT_EQ(block[958], 221);
        // Counts how many slots each sample value got, to show that the bytes are spread evenly
        // over the block.
        std::vector<int> seen(256, 0);
        for (int j = 0; j < 959; ++j) {
            ++seen[static_cast<size_t>(block[static_cast<size_t>(j)])];
            if (j == 0) continue;
            const i32 step = block[static_cast<size_t>(j)] - block[static_cast<size_t>(j) - 1];
            // The data rises by one every two bytes, so a larger step would mean skipped bytes and
            // a negative one a jump back.
            EXPECT_TRUE(step == 0 || step == 1) << j;
        }
        // Bytes 2v and 2v + 1 hold v: each about 2 x 959 / 444 = 4.3 slots.
        for (int v = 1; v < 221; ++v) EXPECT_NEAR(seen[static_cast<size_t>(v)], 4.32, 1.5) << v;
        // The next period starts after the mark.
        EXPECT_EQ(ring.readIndex, period == 0 ? 445 : 891);
    }
    // The second period's 445th byte was skipped up to its mark.
    EXPECT_EQ(ring.records[4 * 889], 0);
}

// Two ways in which a period yields fewer slots than the block holds. In both, the rest of the
// block is filled with a held level and the read index ends just after the entry that closed the
// period.
TEST(SoundBlaster, RingEdges) {
    struct Case {
        const char* what;
        bool speaker;
        i32 entries;    // valid entries before a rate-0 entry (if any)
        bool rateZero;  // then a valid entry of rate 0 and 50 more entries
        // 0 when the speaker is off: the 444 entries are not heard, yet the ring is read up to the
        // mark all the same.
        i32 written;    // slots filled from the bytes
        i32 readIndex;
    };
    // 100 bytes at 22222 Hz: floor(100 x 48000 / 22222 + 0.5) = 216 slots.
    const Case cases[] = {
        {"speaker off: the last sample (127 after start)", false, 444, false, 0, 445},
        {"a valid entry of rate 0 ends the period as a mark", true, 100, true, 216, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.speaker) rig.Dsp({0xD1});
        emu::DmaSampleRing& ring = rig.sb->Ring();
        std::memset(ring.records, 0, sizeof(ring.records));
        ring.readIndex = 0;
        PutEntries(ring, 0, c.entries, 22222, [](i32) { return static_cast<u8>(200); });
        if (c.rateZero) {
            // This entry replaces the mark that the first call left at c.entries, and the next
            // call replaces the mark this one leaves. The 50 entries of value 9 therefore follow
            // directly and would be heard if rate 0 did not end the period.
            PutEntries(ring, c.entries, 1, 0, [](i32) { return static_cast<u8>(9); });
            PutEntries(ring, c.entries + 1, 50, 22222, [](i32) { return static_cast<u8>(9); });
        }
        std::vector<i32> block(960, kEmpty);
        rig.sb->SetPendingBlock(block.data(), 960, 0, 255, 50);
        rig.sb->Render();
        for (int j = 0; j < c.written; ++j) EXPECT_EQ(block[static_cast<size_t>(j)], 200) << j;
        // The held level is the last sample played, or 127 when nothing has been played since the
        // start.
        const i32 rest = c.written > 0 ? 200 : 127;
        // One slot per run is left to the stream.
        for (int j = c.written; j < 959; ++j) EXPECT_EQ(block[static_cast<size_t>(j)], rest) << j;
        EXPECT_EQ(ring.readIndex, c.readIndex);
    }
}

// ---- state

struct Archive {
    // Declared before the archive, which is given its address; members are built in this order.
    common::CMemoryStream stream;
    common::CStateArchive archive{&stream};
    Archive() { stream.Create(0); }
    // Copies the bytes out, so the result stays valid after the archive is gone.
    Bytes Take() { return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()); }
};

// Builds the DSP part of a saved state by hand. The defaults are those of a freshly started card,
// which a test compares with a real save, so a changed default in the card needs the same change
// here.
struct DspGolden {
    u8 version = 0;
    i32 inputSize = -2;  // -2: the bytes' length
    Bytes input;
    // The value -1 means that no command is waiting for arguments.
    i32 command = -1;
    // Argument bytes still awaited by the pending command.
    i32 due = 0;
    i32 outputSize = -2;
    Bytes output;
    bool reset = false;
    // Goes with the rate of 22222; the two are stored separately, so a test can make them
    // disagree.
    i32 timeConstant = 211;
    bool speaker = false;
    u8 test = 0;
    i32 rate = 22222;
    u32 block = 0;
    bool autoInit = false;

    // The order and tags must match what the card writes, since the result is compared byte for
    // byte. The sizes can be overridden, which allows a state whose stated size and data differ.
    Bytes Build() const {
        Archive a;
        const i32 in = inputSize != -2 ? inputSize : static_cast<i32>(input.size());
        const i32 out = outputSize != -2 ? outputSize : static_cast<i32>(output.size());
        a.archive.WriteU8(version, CNarrowString("VER"));
        a.archive.WriteI32(in, CNarrowString("IBUFS"));
        // An empty queue is stored as its size alone, without a data block.
        if (!input.empty()) a.archive.WriteBlock(input.data(), input.size(), CNarrowString("IBUFD"));
        a.archive.WriteI32(command, CNarrowString("ICMD"));
        a.archive.WriteI32(due, CNarrowString("ITDO"));
        a.archive.WriteI32(out, CNarrowString("OBUFS"));
        if (!output.empty()) a.archive.WriteBlock(output.data(), output.size(), CNarrowString("OBUFD"));
        a.archive.WriteBool(reset, CNarrowString("RSTA"));
        a.archive.WriteI32(timeConstant, CNarrowString("TMCN"));
        a.archive.WriteBool(speaker, CNarrowString("DOUT"));
        a.archive.WriteU8(test, CNarrowString("SCPD"));
        a.archive.WriteI32(rate, CNarrowString("DMAF"));
        a.archive.WriteU32(block, CNarrowString("DMAB"));
        a.archive.WriteBool(autoInit, CNarrowString("DMAA"));
        return a.Take();
    }
};

// Only the tail is compared, because a save starts with data that the goldens do not build. The
// size test keeps the iterator from moving before the beginning.
bool EndsWith(const Bytes& all, const Bytes& tail) {
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SoundBlaster, SavedStateMatchesAGoldenAndLoadsBack) {
    DspGolden g;
    // The input queue keeps the command byte itself, so a 40h still waiting for its argument is
    // stored as one queued byte with one due.
    g.input = {0x40};
    g.command = 0x40;
    g.due = 1;
    g.output = {0xAA, 0x02, 0x01};
    g.speaker = true;
    g.test = 0x5C;
    g.rate = 10989;
    g.timeConstant = 0xA5;
    g.block = 2048;
    const Bytes golden = g.Build();
    Bytes saved;
    {
        Rig rig;
        rig.fx.out8(kBase + 6, 1);
        rig.fx.out8(kBase + 6, 0);
        // Leaves every golden value behind: E1h queues 02h 01h after the AAh of the reset, D1h
        // turns the speaker on, E4h stores 5Ch, 40h A5h sets 10989 Hz, 48h sets 07FFh + 1 = 2048,
        // and the last 40h stays pending.
        rig.Dsp({0xE1, 0xD1, 0xE4, 0x5C, 0x40, 0xA5, 0x48, 0xFF, 0x07, 0x40});
        saved = CDeviceFixture::SaveOwn(rig.sb);
        ASSERT_TRUE(EndsWith(saved, golden));
    }
    Rig other;
    ASSERT_TRUE(CDeviceFixture::LoadOwn(other.sb, saved));
    EXPECT_EQ(CDeviceFixture::SaveOwn(other.sb), saved);
    // The pending 40h takes its argument; the same constant is not worked out again.
    other.Dsp({0xA5});
    EXPECT_EQ(other.sb->GetDsp().sampleRate, 10989);
    EXPECT_EQ(other.fx.in8(kBase + 0xA), 0xAA);
}

TEST(SoundBlaster, AnUnchangedTimeConstantKeepsTheLoadedRate) {
    DspGolden g;
    g.rate = 11111;  // with time constant 211, which gives 22222
    Bytes head;
    {
        Rig rig;
        const Bytes saved = CDeviceFixture::SaveOwn(rig.sb);
        const Bytes tail = DspGolden{}.Build();
        ASSERT_TRUE(EndsWith(saved, tail));
        // Keeps what comes before the DSP part from a real save, so that a hand-built DSP part can
        // be joined to it.
        head.assign(saved.begin(), saved.end() - static_cast<long>(tail.size()));
    }
    Rig rig;
    ASSERT_TRUE(CDeviceFixture::LoadOwn(rig.sb, Cat(head, g.Build())));
    // The constant equals the loaded one, so the rate must stay at 11111 rather than become 22222.
    // That the command works at all is shown by the D4h that follows.
    rig.Dsp({0x40, 0xD3});
    EXPECT_EQ(rig.sb->GetDsp().sampleRate, 11111);
    rig.Dsp({0x40, 0xD4});  // 256000000 / 11264 = 22727.3
    EXPECT_EQ(rig.sb->GetDsp().sampleRate, 22727);
}

TEST(SoundBlaster, BadStatesAreRefusedWhole) {
    Bytes head;
    Bytes saved;
    {
        Rig rig;
        rig.Dsp({0xE1});
        saved = CDeviceFixture::SaveOwn(rig.sb);
        DspGolden g;
        g.output = {0x02, 0x01};
        const Bytes tail = g.Build();
        ASSERT_TRUE(EndsWith(saved, tail));
        head.assign(saved.begin(), saved.end() - static_cast<long>(tail.size()));
    }
    // Applies one change to a default state, so that each case below differs from a loadable state
    // only in the point it names.
    auto with = [](auto change) {
        DspGolden g;
        change(g);
        return g.Build();
    };
    struct Case {
        const char* what;
        Bytes dsp;
    };
    // The accepted ranges are up to 256 input and 1024 output bytes, rates from 1 to 1000000 and
    // blocks up to 65536. A pending command must take arguments and have at least one, but no more
    // than it takes, still due.
    const Case cases[] = {
        {"version 1", with([](DspGolden& g) { g.version = 1; })},
        {"input queue of 257", with([](DspGolden& g) { g.input.assign(257, 0x40); })},
        {"negative input size", with([](DspGolden& g) { g.inputSize = -1; })},
        {"output queue of 1025", with([](DspGolden& g) { g.output.assign(1025, 0xAA); })},
        {"output size over its bytes", with([](DspGolden& g) { g.outputSize = 4; g.output = {1, 2}; })},
        {"pending command without arguments", with([](DspGolden& g) { g.command = 0xE1; g.due = 1; })},
        {"pending command above a byte", with([](DspGolden& g) { g.command = 0x140; g.due = 1; })},
        {"no command, arguments due", with([](DspGolden& g) { g.due = 1; })},
        {"more arguments due than the command takes", with([](DspGolden& g) { g.command = 0x40; g.due = 2; })},
        {"pending command, none due", with([](DspGolden& g) { g.command = 0x14; g.due = 0; })},
        {"rate 0", with([](DspGolden& g) { g.rate = 0; })},
        {"rate above 1,000,000", with([](DspGolden& g) { g.rate = 1000001; })},
        {"block above 65536", with([](DspGolden& g) { g.block = 65537; })},
    };
    Rig rig;
    // Gives the card a test byte that the refused states do not carry, so a load that changed part
    // of the card before failing would show in the next save.
    rig.Dsp({0xE4, 0x11});
    const Bytes before = CDeviceFixture::SaveOwn(rig.sb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CDeviceFixture::LoadOwn(rig.sb, Cat(head, c.dsp)));
        EXPECT_EQ(CDeviceFixture::SaveOwn(rig.sb), before);
    }
    // The limits themselves load.
    EXPECT_TRUE(CDeviceFixture::LoadOwn(rig.sb, Cat(head, with([](DspGolden& g) {
                                                    // Each value is one below a refused case above,
                                                    // which pins the limits from both sides.
                                                    g.output.assign(1024, 0xAA);
                                                    g.rate = 1000000;
                                                    g.block = 65536;
                                                }))));
}

TEST(SoundBlaster, SettingsFallBack) {
    struct Case {
        i32 soundFreq, irq, soundFreqAfter, irqAfter;
    };
    // A rate setting outside 0 to 3 becomes 0, and the interrupts 9 and 0 become 5, while 5 and 7
    // are kept. The interrupt number in use must follow the corrected setting.
    const Case cases[] = {{4, 7, 0, 7}, {-1, 5, 0, 5}, {3, 9, 3, 5}, {2, 0, 2, 5}};
    for (const Case& c : cases) {
        Rig rig(false);
        rig.sb->soundFreq = c.soundFreq;
        rig.sb->defaultIrq = c.irq;
        rig.sb->ValidateSettings(false);
        EXPECT_EQ(rig.sb->soundFreq, c.soundFreqAfter);
        EXPECT_EQ(rig.sb->defaultIrq, c.irqAfter);
        EXPECT_EQ(rig.sb->irqNumber, c.irqAfter);
    }
}

TEST(SoundBlaster, OutputRateFollowsTheSetting) {
    struct Case {
        i32 soundFreq;
        int rate;
    };
    const Case cases[] = {{0, 48000}, {1, 44100}, {2, 22050}, {3, 16000}};
    for (const Case& c : cases) {
        Rig rig(false);
        // Set before the start, because the stream is opened with this rate during it.
        rig.sb->soundFreq = c.soundFreq;
        ASSERT_TRUE(rig.fx.Start(0, true));
        ASSERT_EQ(rig.fx.sound.streams.size(), 1u);
        EXPECT_EQ(rig.fx.sound.streams[0]->rate, c.rate);
        EXPECT_EQ(rig.fx.sound.streams[0]->bits, 8);
    }
}

}  // namespace

namespace {

TEST(SoundBlaster, MenuSetsRateAndIrqWhileStopped) {
    Rig rig(false);
    common::CMenuItem menu;
    rig.sb->BuildMenu(&menu, 4);
    ASSERT_EQ(menu.GetChildCount(), 1);
    common::CMenuItemBase* sub = menu.GetChild(0);
    // Switch, separator, four rates, separator, two IRQs.
    ASSERT_EQ(sub->GetChildCount(), 9);
    EXPECT_TRUE(sub->GetChild(0)->IsChecked());
    sub->GetChild(0)->Activate();
    EXPECT_FALSE(rig.sb->enableSound);
    // Items 2 to 5 are the rates, so item 4 is the third one, setting 2. Items 7 and 8 are the
    // interrupts 5 and 7.
    sub->GetChild(4)->Activate();
    EXPECT_EQ(rig.sb->soundFreq, 2);
    sub->GetChild(7)->Activate();
    EXPECT_EQ(rig.sb->defaultIrq, 5);
    EXPECT_TRUE(sub->GetChild(8)->IsEnabled());
    // The same menu items are asked again without rebuilding the menu, so their enabled state has
    // to be worked out at the time of the question.
    ASSERT_TRUE(rig.fx.Start(0, true));
    EXPECT_FALSE(sub->GetChild(8)->IsEnabled());
    EXPECT_FALSE(sub->GetChild(2)->IsEnabled());
}

}  // namespace

namespace {

// The card's FM ports reach the real Adlib card: its detection sequence.
TEST(SoundBlaster, AdlibDetectionThroughTheCardsFmPorts) {
    // Built by hand instead of with Rig, whose FM card is the stub with a fixed status.
    CDeviceFixture fx;
    auto* dma = fx.Add(new emu::CDma8237, "DMAA");
    ASSERT_TRUE(dma->Configure(1));
    auto* sb = fx.Add(new emu::CSoundBlaster, "SBA");
    ASSERT_TRUE(sb->SetBasePort(kBase));
    auto* adlib = fx.Add(new emu::CAdlib, "ADLIB");
    adlib->SetBasePort(0x388);
    sb->SetDmaChannel(dma->Channel(1));
    sb->SetFmCard(adlib, 0x388);
    ASSERT_TRUE(fx.Start(0, true));
    // The FM chip takes a register index on its first port and the value on its second.
    auto write = [&](u8 index, u8 value) {
        fx.out8(kBase + 8, index);
        fx.out8(kBase + 9, value);
    };
    // 60h masks both timers and 80h clears their flags, so the three top status bits must read 0.
    write(4, 0x60);
    write(4, 0x80);
    EXPECT_EQ(fx.in8(kBase + 8) & 0xE0, 0x00);
    // A preset of FFh overflows on the first tick. The 21h that follows starts timer 1 and keeps
    // timer 2 masked.
    write(2, 0xFF);
    write(4, 0x21);
    // Timer 1 ticks every 80 us x 0.05: 400 cycles at 100 MHz.
    fx.cpu.cycles += 1000;
    // C0h is the interrupt flag together with the flag of timer 1; timer 2's bit stays clear.
    EXPECT_EQ(fx.in8(kBase + 8) & 0xE0, 0xC0);
    write(4, 0x60);
    write(4, 0x80);
    EXPECT_EQ(fx.in8(kBase + 8) & 0xE0, 0x00);
}

}  // namespace

namespace {

TEST(SoundBlaster, MidBlockStateLoadsIntoAFreshMachineAndSavesTheSameBytes) {
    Bytes dmaState;
    Bytes sbState;
    {
        Rig rig;
        rig.ProgramDma(0x20000, 0xFFFF, true);
        // Sets 10989 Hz and 2048-byte blocks and starts auto-init playback. E1h then leaves bytes
        // in the output queue, and the last 48h has received only one of its two arguments.
        rig.Dsp({0xD1, 0x40, 0xA5, 0x48, 0xFF, 0x07, 0x1C, 0xE1, 0x48, 0x10});
        rig.fx.advanceSeconds(0.05);  // 549 of 2048 bytes, a 48h half written
        ASSERT_GT(rig.DmaAddress(), 0);
        dmaState = CDeviceFixture::Save(rig.dma);
        sbState = CDeviceFixture::Save(rig.sb);
    }
    Rig other;
    // Both devices are loaded, because the running transfer is shared between the controller and
    // the card.
    ASSERT_TRUE(CDeviceFixture::Load(other.dma, dmaState));
    ASSERT_TRUE(CDeviceFixture::Load(other.sb, sbState));
    EXPECT_EQ(CDeviceFixture::Save(other.dma), dmaState);
    EXPECT_EQ(CDeviceFixture::Save(other.sb), sbState);
    EXPECT_EQ(other.sb->GetDsp().pendingCommand, 0x48);
    EXPECT_EQ(other.sb->GetDsp().autoInit, 1);
    EXPECT_EQ(other.sb->GetDsp().sampleRate, 10989);
    // The loaded stream goes on and ends its block with an interrupt.
    other.fx.advanceSeconds(0.2);
    EXPECT_GE(other.fx.irq->Raises(7), 1);
}

}  // namespace
