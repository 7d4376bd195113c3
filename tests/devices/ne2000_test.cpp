// The NE2000 register file through its ports: page selection, the page
// decoders, the data-port range, the 32-port window, a stored command that
// executes nothing, and the saved section.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/ne2000.h"
#include "framework/port_space.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
namespace sb = state_bytes;

// Ports are written as this base plus a register offset. The window test also uses the literal
// ports 2FFh, 31Fh and 320h, which lie on the edges of 300h-31Fh, so a new base means changing
// them too.
constexpr u32 kBase = 0x300;

// Low n bytes of v, least significant first: LE(0x4600, 2) gives 00h, 46h. n must stay at 8 or
// below, because a 64-bit shift by 64 is undefined.
Bytes LE(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
// The type code and the byte count go together: 01h with 2 bytes, 07h with 8. The malformed-state
// test relies on a different pair, 03h with 4 bytes.
Bytes U16F(const char* tag, u16 v) { return sb::Field(tag, 0x01, LE(v, 2)); }
Bytes U64F(const char* tag, u64 v) { return sb::Field(tag, 0x07, LE(v, 8)); }

// The zero defaults equal the card's state after a start, so a test sets just the registers it
// expects to differ.
struct NicState {
    u8 cr = 0, isr = 0, imr = 0, dcr = 0, tcr = 0, tsr = 0, rcr = 0, rsr = 0;
    u16 tpsr = 0, tbcr = 0, psr = 0, psp = 0, bnd = 0, cur = 0, clda = 0, rsar = 0, rbcr = 0, crda = 0;
    u64 par = 0, mar = 0;
    u8 tcn0 = 0, tcn1 = 0, tcn2 = 0, fi = 0, ncr = 0;
};

// The section in the saved order.
Bytes NicSection(const NicState& s, u8 version = 0) {
    // Tests compare the section as one run of bytes, so order, tag, type and width all count. The
    // version is a parameter so that a test can write one the card refuses.
    return sb::Join({sb::DeviceBase(),
                     sb::U8Field("VER", version),
                     sb::U8Field("CR", s.cr),
                     sb::U8Field("ISR", s.isr),
                     sb::U8Field("IMR", s.imr),
                     sb::U8Field("DCR", s.dcr),
                     sb::U8Field("TCR", s.tcr),
                     sb::U8Field("TSR", s.tsr),
                     sb::U8Field("RCR", s.rcr),
                     sb::U8Field("RSR", s.rsr),
                     U16F("TPSR", s.tpsr),
                     U16F("TBCR", s.tbcr),
                     U16F("PSR", s.psr),
                     U16F("PSP", s.psp),
                     U16F("BND", s.bnd),
                     U16F("CUR", s.cur),
                     U16F("CLDA", s.clda),
                     U16F("RSAR", s.rsar),
                     U16F("RBCR", s.rbcr),
                     U16F("CRDA", s.crda),
                     U64F("PAR", s.par),
                     U64F("MAR", s.mar),
                     sb::U8Field("TCN0", s.tcn0),
                     sb::U8Field("TCN1", s.tcn1),
                     sb::U8Field("TCN2", s.tcn2),
                     sb::U8Field("FI", s.fi),
                     sb::U8Field("NCR", s.ncr)});
}

struct NicFixture : CDeviceFixture {
    NicFixture() {
        // The base port and the interrupt line are set before Start, and the fallback handler goes
        // in after it.
        nic = Add(new emu::CNe2000, nullptr);
        EXPECT_TRUE(nic->SetBasePort(kBase));
        EXPECT_TRUE(nic->SetIrqResource(3, true, true));
        EXPECT_TRUE(Start());
        emu::CPortSpace* ports = machine.GetPortSpace();
        // The context is the address of a member, so a fixture must stay where it was built: a
        // copy or move would leave the handler writing to the old vector.
        ports->fallbackReadContext = &declinedReads;
        ports->fallbackReadHandler = [](void* context, u32 port, u32 size, void*, bool) {
            // The size fits below the port's four-bit shift: a byte read of 2FFh is logged as
            // 2FF1h. Returning false leaves the read unanswered, so logging does not change what
            // the test reads.
            static_cast<std::vector<u32>*>(context)->push_back(port << 4 | size);
            return false;
        };
    }
    // The page number sits in CR bits 6-7, so page 1 writes 40h. The other command bits are
    // written as zero at the same time.
    void Page(int page) { out8(kBase, static_cast<u8>(page << 6)); }

    emu::CNe2000* nic = nullptr;
    // (port << 4) | size of each read the card declined.
    std::vector<u32> declinedReads;
};

// The rows run in order on one card and lean on what earlier rows left: PSTART is written as 46h
// in page 0 and read back in the next row through page 2. A new row that changes CR moves the rows
// after it to another page.
TEST(Ne2000, RegisterPages) {
    NicFixture f;
    // A CR value to write first (-1 keeps the page), the register offset,
    // the value to write there (-1 none) and the value read back.
    struct Case {
        const char* what;
        int cr;
        u32 offset;
        int write;
        // What the offset reads after the write, which may be another register: TPSR takes 40h at
        // offset 4 of page 0, but a read there gives TSR, still 00h.
        u8 read;
    };
    const Case cases[] = {
        {"CR after start", -1, 0x00, -1, 0x00},
        {"data port after start", -1, 0x10, -1, 0xFF},
        {"page 0 reads FFh at 8", -1, 0x08, -1, 0xFF},
        {"page 1 shows CR", 0x40, 0x00, -1, 0x40},
        {"PAR0", -1, 0x01, 0x52, 0x52},
        {"PAR1", -1, 0x02, 0x54, 0x54},
        {"PAR2", -1, 0x03, 0x00, 0x00},
        {"PAR3", -1, 0x04, 0x12, 0x12},
        {"PAR4", -1, 0x05, 0x34, 0x34},
        {"PAR5", -1, 0x06, 0x56, 0x56},
        {"PAR0 kept", -1, 0x01, -1, 0x52},
        {"CURR", -1, 0x07, 0x4C, 0x4C},
        {"MAR0", -1, 0x08, 0x12, 0x12},
        {"MAR7", -1, 0x0F, 0x80, 0x80},
        {"PSTART written in page 0", 0x00, 0x01, 0x46, 0x00},
        {"page 2 reads PSTART", 0x80, 0x01, -1, 0x46},
        {"page 2 writes CLDA low", -1, 0x01, 0xAB, 0x46},
        {"page 2 writes CLDA high", -1, 0x02, 0xCD, 0x00},
        {"page 0 reads CLDA low", 0x00, 0x01, -1, 0xAB},
        {"page 0 reads CLDA high", -1, 0x02, -1, 0xCD},
        {"BNRY", -1, 0x03, 0x4B, 0x4B},
        {"TPSR read as TSR", -1, 0x04, 0x40, 0x00},
        {"TPSR page in page 2", 0x80, 0x04, -1, 0x40},
        {"page 2 ignores BNRY", -1, 0x03, 0x11, 0xFF},
        {"BNRY kept", 0x00, 0x03, -1, 0x4B},
        {"RCR read as RSR", -1, 0x0C, 0x1C, 0x00},
        {"TCR read as CNTR0", -1, 0x0D, 0x02, 0x00},
        {"DCR read as CNTR1", -1, 0x0E, 0x49, 0x00},
        {"IMR read as CNTR2", -1, 0x0F, 0x3F, 0x00},
        {"RCR in page 2", 0x80, 0x0C, -1, 0x1C},
        {"TCR in page 2", -1, 0x0D, -1, 0x02},
        {"DCR in page 2", -1, 0x0E, -1, 0x49},
        {"IMR in page 2", -1, 0x0F, -1, 0x3F},
        {"ISR FFh", 0x00, 0x07, 0xFF, 0xFF},
        {"ISR is not write-one-to-clear", -1, 0x07, 0x01, 0x01},
        {"page 3 CR", 0xC0, 0x00, -1, 0xC0},
        {"page 3 ignores the others", -1, 0x01, 0x77, 0xFF},
        {"page 3 leaves PSTART", 0x80, 0x01, -1, 0x46},
        {"page 1 PAR0 after the other pages", 0x40, 0x01, -1, 0x52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The page has to be selected before the write, since the same offset reaches different
        // registers in different pages.
        if (c.cr >= 0) f.out8(kBase, static_cast<u8>(c.cr));
        if (c.write >= 0) f.out8(kBase + c.offset, static_cast<u8>(c.write));
        EXPECT_EQ(f.in8(kBase + c.offset), c.read);
    }
    const emu::CNe2000::Registers& r = f.nic->GetRegisters();
    // PAR0 is the lowest byte: 52h, 54h, 00h, 12h, 34h, 56h read from the right.
    EXPECT_EQ(r.par, 0x563412005452ull);
    // MAR0 in the top byte, MAR7 in byte 6.
    EXPECT_EQ(r.mar, 0x1280000000000000ull);
    // A page register keeps its byte as the high half of an address, so 46h becomes 4600h. CLDA
    // instead takes two byte writes, ABh low and CDh high.
    EXPECT_EQ(r.pstart, 0x4600);
    EXPECT_EQ(r.tpsr, 0x4000);
    EXPECT_EQ(r.curr, 0x4C00);
    EXPECT_EQ(r.clda, 0xCDAB);
}

TEST(Ne2000, WordRegistersTakeOneByteAtATime) {
    NicFixture f;
    const struct {
        u32 low;
        // A member pointer lets one loop check three registers, each with its high byte at the
        // offset after the low one.
        u16 emu::CNe2000::Registers::*field;
    } pairs[] = {
        {5, &emu::CNe2000::Registers::tbcr},
        {8, &emu::CNe2000::Registers::rsar},
        {10, &emu::CNe2000::Registers::rbcr},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.low);
        f.out8(kBase + p.low, 0x34);
        EXPECT_EQ(f.nic->GetRegisters().*p.field, 0x0034);
        f.out8(kBase + p.low + 1, 0x12);
        EXPECT_EQ(f.nic->GetRegisters().*p.field, 0x1234);
        // Writing the low byte again shows that the high byte 12h survives: 1234h becomes 12EFh,
        // not 00EFh.
        f.out8(kBase + p.low, 0xEF);
        EXPECT_EQ(f.nic->GetRegisters().*p.field, 0x12EF);
    }
}

TEST(Ne2000, DataPortsAndTheWindow) {
    NicFixture f;
    f.Page(1);
    // A marker in PAR0. The zero writes that follow would wipe it if they leaked into the page 1
    // registers.
    f.out8(kBase + 1, 0xAA);
    // Offsets 10h-1Fh read FFh in every page and ignore writes.
    for (int page = 0; page < 4; ++page) {
        f.Page(page);
        for (u32 offset = 0x10; offset < 0x20; ++offset) {
            f.out8(kBase + offset, 0x00);
            EXPECT_EQ(f.in8(kBase + offset), 0xFF) << page << " " << offset;
        }
    }
    // An unclaimed port reads FFh as well, so the value alone cannot tell who answered. The empty
    // list shows that the card itself answered 10h-1Fh.
    EXPECT_TRUE(f.declinedReads.empty());
    // Exactly 32 ports: 2FFh and 320h belong to nobody.
    f.Page(1);
    f.out8(0x320, 0x00);
    f.out8(0x2FF, 0x00);
    // CR still holds 40h, so the zero written to 320h did not wrap round to offset 0.
    EXPECT_EQ(f.in8(kBase + 0), 0x40);
    EXPECT_EQ(f.in8(kBase + 1), 0xAA);
    EXPECT_EQ(f.in8(0x2FF), 0xFF);
    EXPECT_EQ(f.in8(0x320), 0xFF);
    EXPECT_EQ(f.in8(0x31F), 0xFF);
    // 31Fh is missing from the list although it also read FFh: it is the last port the card
    // answers.
    EXPECT_EQ(f.declinedReads, (std::vector<u32>{0x2FF1, 0x3201}));
    // Only bytes are answered: a word read is declined, then split.
    f.declinedReads.clear();
    // The lower port gives the low byte: CR 40h and PAR0 AAh make AA40h. The log then holds one
    // entry, 3002h, because the two byte reads were answered.
    EXPECT_EQ(f.in16(kBase + 0), 0xAA40);
    EXPECT_EQ(f.declinedReads, std::vector<u32>{kBase << 4 | 2});
    // A word write of CR is split too: CR 40h, then PAR0 in page 1.
    f.out16(kBase + 0, 0x5540);
    // The low byte 40h keeps page 1 selected, so the high byte 55h at offset 1 lands in PAR0.
    EXPECT_EQ(f.in8(kBase + 1), 0x55);
}

TEST(Ne2000, CommandsExecuteNothing) {
    NicFixture f;
    // Transmit in loopback, start, remote DMA read: only CR changes.
    f.out8(kBase + 0x0D, 0x02);
    f.out8(kBase + 0x0F, 0xFF);
    // Drops changes from the setup, so that Raises counts from the command on. IMR is FFh, so
    // masking cannot be what keeps the line quiet.
    f.irq->changes.clear();
    const Bytes before = f.SaveOwn(f.nic);
    f.out8(kBase + 0, 0x26);
    // Machine time passes here so that a completion scheduled for later would show up too.
    f.advanceSeconds(0.1);
    EXPECT_EQ(f.in8(kBase + 0), 0x26);
    EXPECT_EQ(f.in8(kBase + 7), 0x00);
    EXPECT_EQ(f.irq->Raises(3), 0);
    NicState s;
    s.cr = 0x26;
    s.tcr = 0x02;
    s.imr = 0xFF;
    EXPECT_EQ(f.SaveOwn(f.nic), NicSection(s));
    // The earlier section had CR 00h with the same TCR and IMR, so the saved bytes do follow the
    // command write.
    EXPECT_NE(before, NicSection(s));
}

TEST(Ne2000, StartClearsRegistersAndAsksForItsRate) {
    emu::CNe2000 card;
    int rate = 10;
    ASSERT_TRUE(card.Start(&rate));
    // Start raises a request of 10 to 50 and leaves 2000 as it is.
    EXPECT_EQ(rate, 50);
    card.Stop();
    rate = 2000;
    ASSERT_TRUE(card.Start(&rate));
    EXPECT_EQ(rate, 2000);
    card.Stop();
    EXPECT_STREQ(card.GetName().c_str(), "NIC Ne2000");
    EXPECT_STREQ(card.GetCaption().c_str(), "NE2000");

    NicFixture f;
    NicState s;
    // The load gives the registers non-zero values; without it the restart would have nothing to
    // clear.
    s.cr = 0x40;
    s.par = 0x0605040302;
    ASSERT_TRUE(f.LoadOwn(f.nic, NicSection(s)));
    f.Stop();
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.SaveOwn(f.nic), NicSection(NicState{}));
}

TEST(Ne2000, StateGolden) {
    NicFixture f;
    EXPECT_EQ(f.SaveOwn(f.nic), NicSection(NicState{}));
    // Page 0 writes.
    const u8 page0[][2] = {{0x01, 0x46}, {0x02, 0x80}, {0x03, 0x47}, {0x04, 0x40}, {0x05, 0xEA},
                           {0x06, 0x05}, {0x07, 0x81}, {0x08, 0x22}, {0x09, 0x11}, {0x0A, 0x44},
                           {0x0B, 0x33}, {0x0C, 0x04}, {0x0D, 0x02}, {0x0E, 0x48}, {0x0F, 0x1F}};
    // No pair touches offset 0, so CR stays 00h and page 0 stays selected throughout. Word
    // registers arrive low byte first: EAh at 5 and 05h at 6 make 05EAh.
    for (const auto& w : page0) f.out8(kBase + w[0], w[1]);
    f.Page(1);
    for (u32 i = 1; i <= 6; ++i) f.out8(kBase + i, static_cast<u8>(0xA0 + i));
    f.out8(kBase + 7, 0x47);
    f.out8(kBase + 8, 0x12);
    for (u32 i = 9; i <= 15; ++i) f.out8(kBase + i, static_cast<u8>(i));
    // Page 2 is selected last, for the two CLDA bytes, and this is the CR value the section must
    // show.
    f.out8(kBase + 0, 0x80);
    f.out8(kBase + 1, 0x34);
    f.out8(kBase + 2, 0x12);
    NicState s;
    s.cr = 0x80;
    s.psr = 0x4600;
    s.psp = 0x8000;
    s.bnd = 0x4700;
    s.tpsr = 0x4000;
    s.tbcr = 0x05EA;
    s.isr = 0x81;
    s.rsar = 0x1122;
    s.rbcr = 0x3344;
    s.rcr = 0x04;
    s.tcr = 0x02;
    s.dcr = 0x48;
    s.imr = 0x1F;
    s.par = 0xA6A5A4A3A2A1ull;
    s.cur = 0x4700;
    // MAR0 = 12h in bits 56-63; MAR1-MAR7 = 09h-0Fh in bytes 0-6.
    s.mar = 0x120F0E0D0C0B0A09ull;
    s.clda = 0x1234;
    EXPECT_EQ(f.SaveOwn(f.nic), NicSection(s));
}

TEST(Ne2000, StateLoadsIntoAFreshMachine) {
    NicState s;
    s.cr = 0x40;
    s.par = 0x0000665544332211ull;
    s.mar = 0x8000000000000001ull;
    // Registers no port writes come back as saved.
    s.tsr = 0x03;
    s.ncr = 0x05;
    s.fi = 0x06;
    s.rsr = 0x07;
    s.crda = 0xBEEF;
    s.tcn0 = 1;
    s.tcn1 = 2;
    s.tcn2 = 3;
    NicFixture f;
    ASSERT_TRUE(f.LoadOwn(f.nic, NicSection(s)));
    EXPECT_EQ(f.SaveOwn(f.nic), NicSection(s));
    // The page is not selected first: the loaded CR, 40h, must already route these reads to page
    // 1. MAR0 comes from the top byte and MAR1 from the lowest.
    EXPECT_EQ(f.in8(kBase + 1), 0x11);
    EXPECT_EQ(f.in8(kBase + 6), 0x66);
    EXPECT_EQ(f.in8(kBase + 8), 0x80);
    EXPECT_EQ(f.in8(kBase + 9), 0x01);
    // This changes CR, so it has to follow the comparison of the saved bytes.
    f.Page(0);
    const u8 expected[][2] = {{4, 0x03}, {5, 0x05}, {6, 0x06}, {12, 0x07}, {13, 1}, {14, 2}, {15, 3}};
    // The cast makes a failure print the offset as a number instead of a character.
    for (const auto& e : expected) EXPECT_EQ(f.in8(kBase + e[0]), e[1]) << int(e[0]);
}

TEST(Ne2000, MalformedStatesAreRefusedWhole) {
    NicState good;
    good.cr = 0x40;
    good.par = 0x112233;
    Bytes wrongType = NicSection(good);
    {
        // "PAR" as a 32-bit field.
        const Bytes par = U64F("PAR", good.par);
        // 112233h fits in four bytes, so the value survives and the field differs by type and
        // width alone.
        const Bytes narrow = sb::Field("PAR", 0x03, LE(good.par, 4));
        auto at = std::search(wrongType.begin(), wrongType.end(), par.begin(), par.end());
        // Erasing invalidates the iterator, so the returned one marks where the narrow field goes
        // in. Order is kept, and the type is the reason for refusal.
        at = wrongType.erase(at, at + static_cast<long>(par.size()));
        wrongType.insert(at, narrow.begin(), narrow.end());
    }
    Bytes truncated = NicSection(good);
    // The cut is at the end, so the fields before it are well formed. A loader that applied them
    // while reading would leave CR at 40h.
    truncated.resize(truncated.size() - 3);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"version 1", NicSection(good, 1)},
        {"PAR of another type", wrongType},
        {"last field cut short", truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NicFixture f;
        // ISR 5Ah makes the card differ both from a fresh one and from the refused state, so a
        // reset or a partial load shows.
        f.out8(kBase + 7, 0x5A);
        const Bytes before = f.SaveOwn(f.nic);
        f.console.Clear();
        EXPECT_FALSE(f.LoadOwn(f.nic, c.bytes));
        const auto lines = f.ConsoleLines();
        // This must stop the test on a mismatch, since the next line indexes the first entry.
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 matches at the start alone, so this is a prefix test that leaves
        // the rest of the message free.
        EXPECT_EQ(lines[0].rfind("[ERROR] Device \"NIC Ne2000\"", 0), 0u) << lines[0];
        EXPECT_EQ(f.SaveOwn(f.nic), before);
        EXPECT_EQ(f.in8(kBase + 0), 0x00);
    }
}

}  // namespace
