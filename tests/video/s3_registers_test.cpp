/*
 * Checks a block of S3 extended registers by writing index and value pairs and then looking at
 * what reads back, at the block's own state and at the calls that reach a recording owner. The
 * owner supplies the PCI header and 4 MB of video memory and counts or stores what it is told, so
 * a test can tell a write that was passed on from one that was only kept. A test starts from a
 * freshly reset block with its extended registers locked, so the keys have to be written before
 * the registers they guard.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video/s3_registers.h"

namespace {

struct Owner : emu::CS3RegisterOwner {
    Owner() : memory(4 << 20, 0) {
        // Bytes 2 and 3 are the device ID, low byte first, so this header reads as 8A01h; byte 8
        // is the revision. The three values differ, so the identity test notices swapped bytes.
        header[2] = 0x01;
        header[3] = 0x8A;
        header[8] = 0x05;
    }
    u8* PciHeader() override { return header; }
    void UpdateBankOffset() override { ++bankUpdates; }
    void UpdatePixelFormat() override { ++formatUpdates; }
    void SetStartAddressHigh(u32 bits) override { startHigh = bits; }
    // Replaces just the bits under the mask, so offset bits from an earlier call survive unless
    // the new call covers them.
    void SetOffsetHigh(u32 mask, u32 bits) override { offset = (offset & ~mask) | bits; }
    void SetCursorOverlay(i32, i32, bool on) override { overlayOn = on; }
    bool SetCursorImagePixel(int column, int row, u32 colour) override {
        image[row * 64 + column] = colour;
        return true;
    }
    const u8* VideoMemory() override { return memory.data(); }
    u32 VideoMemoryBytes() override { return static_cast<u32>(memory.size()); }

    u8 header[256] = {};
    int bankUpdates = 0, formatUpdates = 0;
    u32 startHigh = 0, offset = 0;
    bool overlayOn = false;
    u32 image[64 * 64] = {};
    std::vector<u8> memory;
};

// The block is given the owner's address, so the owner must stay declared ahead of it: members are
// built in declaration order and destroyed in reverse.
struct Regs : ::testing::Test {
    Regs() : regs(&owner, 19) { regs.Reset(); }
    void Unlock() {
        regs.WriteCrtc(0x38, 0x48);
        regs.WriteCrtc(0x39, 0xA5);
    }
    Owner owner;
    emu::CS3Registers regs;
};

TEST_F(Regs, UnlockKeysGateTheirRanges) {
    // Each row writes both keys, then one register, and compares the read-back. FFh is what a
    // locked or absent register reads as, so the rows that expect it mostly write another value.
    // CR31 keeps FFh & 7Dh = 7Dh once CR38 holds its key.
    struct Case {
        u8 cr38, cr39;
        u8 index, value, expected;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x31, 0xFF, 0xFF},  // locked
        {0x48, 0x00, 0x31, 0xFF, 0x7D},
        {0x4B, 0x00, 0x31, 0xFF, 0x7D},  // 4Bh & CCh = 48h
        {0x48, 0x00, 0x40, 0xFF, 0xFF},
        {0x00, 0xA0, 0x40, 0xFF, 0x31},  // (FFh & 11h) | 20h
        {0x00, 0xA0, 0x23, 0x12, 0xFF},  // A0h leaves CR23 locked
        {0x00, 0xA0, 0x68, 0x12, 0xFF},
        {0x00, 0xA5, 0x23, 0x12, 0x12},
        {0x00, 0xA5, 0x21, 0xFF, 0x02},
        {0x00, 0xBF, 0x68, 0x34, 0x34},  // BFh & E5h = A5h
        {0x00, 0x00, 0x19, 0x12, 0xFF},  // no register
        {0x00, 0xA5, 0xB8, 0x12, 0xFF},
    };
    for (const Case& c : cases) {
        // Clears the keys and values of the row before, which could otherwise make a locked
        // register look open.
        regs.Reset();
        regs.WriteCrtc(0x38, c.cr38);
        regs.WriteCrtc(0x39, c.cr39);
        regs.WriteCrtc(c.index, c.value);
        EXPECT_EQ(regs.ReadCrtc(c.index, false), c.expected) << std::hex << int(c.cr38) << " " << int(c.cr39) << " "
                                                             << int(c.index);
    }
    // A locked write is lost, not only hidden.
    regs.Reset();
    regs.WriteCrtc(0x31, 0x01);
    regs.WriteCrtc(0x38, 0x48);
    EXPECT_EQ(regs.ReadCrtc(0x31, false), 0x00);
}

TEST_F(Regs, IdentityRegistersReadTheHeader) {
    regs.WriteCrtc(0x38, 0x48);
    // These two writes must leave no trace: CR2D still gives the header's high device byte and
    // CR30 still gives E1h. Clearing CR38 afterwards hides CR30 again, so the identity registers
    // are behind that key too.
    regs.WriteCrtc(0x30, 0x00);
    regs.WriteCrtc(0x2D, 0x00);
    EXPECT_EQ(regs.ReadCrtc(0x2D, false), 0x8A);
    EXPECT_EQ(regs.ReadCrtc(0x2E, false), 0x01);
    EXPECT_EQ(regs.ReadCrtc(0x2F, false), 0x05);
    EXPECT_EQ(regs.ReadCrtc(0x30, false), 0xE1);
    regs.WriteCrtc(0x38, 0x00);
    EXPECT_EQ(regs.ReadCrtc(0x30, false), 0xFF);
}

TEST_F(Regs, SequencerKey) {
    // 60h is not the key, so the 5Ah that follows is dropped: after the right key, 16h, SR9 reads
    // 00h and takes 5Ah only when written again. SR8 itself reads back while the others are
    // locked.
    regs.WriteSequencer(0x08, 0x60);
    regs.WriteSequencer(0x09, 0x5A);
    EXPECT_EQ(regs.ReadSequencer(0x09, false), 0xFF);
    EXPECT_EQ(regs.ReadSequencer(0x08, false), 0x60);
    regs.WriteSequencer(0x08, 0x16);
    EXPECT_EQ(regs.ReadSequencer(0x09, false), 0x00);
    regs.WriteSequencer(0x09, 0x5A);
    EXPECT_EQ(regs.ReadSequencer(0x09, false), 0x5A);
    EXPECT_EQ(regs.ReadSequencer(0x1D, false), 0xFF);
}

TEST_F(Regs, BankFromCr31Cr35Cr51OrCr6A) {
    Unlock();
    // With CR31 bit 0 clear these values are stored without an owner call. Setting the bit makes
    // them count at once: CR51 bit 2 supplies bank bit 4 and CR35 the low four bits, so the bank
    // is 15h, and 15h * 64 KB = 150000h.
    regs.WriteCrtc(0x35, 0x05);
    regs.WriteCrtc(0x51, 0x04);
    EXPECT_EQ(owner.bankUpdates, 0);  // banking off
    EXPECT_EQ(regs.BankOffset(), 0u);
    regs.WriteCrtc(0x31, 0x01);
    EXPECT_EQ(owner.bankUpdates, 1);
    EXPECT_EQ(regs.BankOffset(), 0x150000u);  // bank 1 << 4 | 5
    regs.WriteCrtc(0x35, 0x06);
    EXPECT_EQ(owner.bankUpdates, 2);
    EXPECT_EQ(regs.BankOffset(), 0x160000u);
    // A nonzero CR6A replaces the combined bank, here 2 * 64 KB = 20000h. This is the third
    // update; the CR35 write after it leaves the count at 3.
    regs.WriteCrtc(0x6A, 0x02);
    EXPECT_EQ(regs.BankOffset(), 0x20000u);
    regs.WriteCrtc(0x35, 0x07);  // CR6A in charge
    EXPECT_EQ(owner.bankUpdates, 3);
}

TEST_F(Regs, PixelFormatFromCr66Cr67) {
    Unlock();
    regs.WriteCrtc(0x67, 0x50);
    EXPECT_EQ(owner.formatUpdates, 1);
    EXPECT_EQ(regs.BitsPerPixel(0, 0), 0u);  // enhanced mode off
    // A first argument of 1 has the same effect as CR66 bit 0, which is still clear here: 50h in
    // CR67 then selects 16 bits per pixel.
    EXPECT_EQ(regs.BitsPerPixel(1, 0), 16u);
    regs.WriteCrtc(0x66, 0x01);
    EXPECT_EQ(owner.formatUpdates, 2);
    EXPECT_EQ(regs.BitsPerPixel(0, 0), 16u);
    regs.WriteCrtc(0x67, 0xD0);
    EXPECT_EQ(regs.BitsPerPixel(0, 0), 32u);
    regs.WriteCrtc(0x67, 0xD1);  // bit 0 alone: no update
    EXPECT_EQ(owner.formatUpdates, 3);
    regs.WriteCrtc(0x67, 0x0C);  // streams processor: 8180h bits 24-26
    EXPECT_EQ(regs.BitsPerPixel(0, 0x06000000), 24u);
}

TEST_F(Regs, StartAddressAndOffsetExtensions) {
    Unlock();
    // CR31 bits 4-5 give the low two bits of the high start address and CR51 bits 0-1 the next
    // two: 3, then 3 | 1 << 2 = 7. A nonzero CR69 overrides both. CR51 is still stored meanwhile,
    // so clearing CR69 brings out 3 | 2 << 2 = Bh.
    regs.WriteCrtc(0x31, 0x30);
    EXPECT_EQ(owner.startHigh, 3u);
    regs.WriteCrtc(0x51, 0x01);
    EXPECT_EQ(owner.startHigh, 7u);
    regs.WriteCrtc(0x69, 0x03);
    EXPECT_EQ(owner.startHigh, 3u);
    regs.WriteCrtc(0x51, 0x02);
    EXPECT_EQ(owner.startHigh, 3u);
    regs.WriteCrtc(0x69, 0x00);
    EXPECT_EQ(owner.startHigh, 0xBu);
    // CR51 bit 4 becomes offset bit 8, or 100h. With those CR51 bits back at zero, CR43 bit 2
    // supplies the same offset bit.
    regs.WriteCrtc(0x51, 0x10);
    EXPECT_EQ(owner.offset, 0x100u);
    regs.WriteCrtc(0x51, 0x00);
    EXPECT_EQ(owner.offset, 0x000u);
    regs.WriteCrtc(0x43, 0x04);
    EXPECT_EQ(owner.offset, 0x100u);
}

TEST_F(Regs, ColourStacksWrapAndCr45RestartsForeground) {
    Unlock();
    // The stack holds three entries, so the fourth write wraps onto entry 0 and leaves the
    // position at 1. Reading CR45 sets the foreground position back to 0 without clearing the
    // colours, and the background position stays at 1.
    for (u8 v : {0x11, 0x22, 0x33, 0x44}) regs.WriteCrtc(0x4A, v);
    EXPECT_EQ(regs.foreground[0], 0x44);
    EXPECT_EQ(regs.foreground[1], 0x22);
    EXPECT_EQ(regs.foregroundPos, 1);
    regs.WriteCrtc(0x4B, 0x55);
    regs.ReadCrtc(0x45, false);
    EXPECT_EQ(regs.foregroundPos, 0);
    EXPECT_EQ(regs.backgroundPos, 1);
    regs.WriteCrtc(0x4A, 0x66);
    EXPECT_EQ(regs.foreground[0], 0x66);
}

TEST_F(Regs, CursorPatternAndXor) {
    Unlock();
    // Row 0 of the pattern at 1 KB: AND word 00C0h, XOR word 80A0h.
    u8* p = owner.memory.data() + 1024;
    // Words are stored low byte first, and pixels run from the top bit of each byte. C0h therefore
    // sets AND for pixels 0 and 1, A0h sets XOR for pixels 0 and 2, and the 80h in the second XOR
    // byte sets pixel 8.
    p[0] = 0xC0;
    p[1] = 0x00;
    p[2] = 0xA0;
    p[3] = 0x80;
    regs.WriteCrtc(0x4D, 0x01);
    regs.WriteCrtc(0x3A, 0x10);
    regs.WriteCrtc(0x45, 0x01);
    EXPECT_TRUE(owner.overlayOn);
    regs.RefreshCursorPattern();
    EXPECT_EQ(owner.image[0], 0x80000000u);  // AND 1, XOR 1: invert
    EXPECT_EQ(owner.image[1], 0xFF000000u);  // AND 1, XOR 0: screen
    EXPECT_EQ(owner.image[2], 0x00FFFFFFu);  // AND 0, XOR 1: white
    EXPECT_EQ(owner.image[3], 0x00000000u);
    EXPECT_EQ(owner.image[8], 0x00FFFFFFu);  // bit 15
    EXPECT_EQ(owner.image[16], 0x00000000u);
    EXPECT_EQ(owner.image[64], 0x00000000u);
    regs.WriteCrtc(0x45, 0x00);
    EXPECT_FALSE(owner.overlayOn);
}

TEST_F(Regs, CursorPatternInTheLastKbIsNotCopied) {
    Unlock();
    // Both candidate patterns get a nonzero first byte, so a copy from either place would show.
    // Address FFFh * 1024 = 3FFC00h is the last KB of the 4 MB and leaves the pattern at zero;
    // FFEh gives 3FF800h and is copied.
    owner.memory[0x3FFC00] = 0xAB;
    owner.memory[0x3FF800] = 0xCD;
    regs.WriteCrtc(0x3A, 0x10);
    regs.WriteCrtc(0x45, 0x01);
    regs.WriteCrtc(0x4C, 0x0F);
    regs.WriteCrtc(0x4D, 0xFF);
    regs.RefreshCursorPattern();
    EXPECT_EQ(regs.pattern[0], 0x00);
    regs.WriteCrtc(0x4D, 0xFE);
    regs.RefreshCursorPattern();
    EXPECT_EQ(regs.pattern[0], 0xCD);
}

}  // namespace
