#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/memory_map.h"
#include "tests/framework/state_bytes.h"
#include "video/s3_card.h"
#include "video/video_adapter.h"

namespace {

namespace sb = state_bytes;
using Bytes = std::vector<u8>;

// The windows are placed on one memory map of 1 MB of RAM, which the rigs
// of a test share (a process has one active map).
emu::CMemoryMap* SharedMap() {
    static emu::CMemoryMap map;
    static const bool started = [] {
        map.SetRamSize(1 << 20, 0);
        int value = 0;
        return map.Start(&value);
    }();
    return started ? &map : nullptr;
}

struct Rig {
    Rig() : card(&adapter) {
        card.SetComputer(nullptr, nullptr, SharedMap(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        card.cardKind = 19;
        std::memset(header, 0, sizeof header);
        card.PciInitHeader(header);
    }
    void Bar0(u32 v) {
        bool handled = false;
        card.PciWriteConfig(0x10, 4, &v, header, &handled);
    }
    void W(u32 r, u32 v) { card.Engine()->WriteRegister(r, 4, reinterpret_cast<const u8*>(&v)); }
    Bytes Save() {
        common::CMemoryStream stream;
        stream.Create(0);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(card.SaveState(&archive));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }
    bool Load(const Bytes& bytes) {
        common::CMemoryStream stream;
        stream.Create(static_cast<i64>(bytes.size()));
        stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
        stream.Seek(0);
        common::CStateArchive archive(&stream);
        return card.LoadState(&archive, nullptr);
    }
    emu::CVgaVideoAdapter adapter;
    emu::CS3Virge card;
    u8 header[256];
};

// Offset of a field's value: past the tag, the name and the type byte.
size_t ValueAt(const Bytes& bytes, const char* name, size_t from = 0) {
    const Bytes head = sb::Join({{0xF8}, sb::Name(name)});
    auto it = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), head.begin(), head.end());
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin()) + head.size() + 1;
}

u32 Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24; }

// A card with its window placed, some extended registers set and a host
// transfer of 3 x 2 bytes (row 3 padded to 4, skip 1: 9 -> 12 bytes)
// waiting after its first doubleword.
void MidTransfer(Rig& r) {
    r.Bar0(0xE4000000);
    r.card.WriteCrtc(0x38, 0x48);
    r.card.WriteCrtc(0x39, 0xA5);
    r.card.WriteCrtc(0x46, 0x03);
    r.card.WriteCrtc(0x47, 0x21);
    r.card.WriteCrtc(0x4A, 0x11);
    r.card.WriteCrtc(0x4A, 0x22);
    r.card.WriteCrtc(0x35, 0x02);
    r.card.WriteCrtc(0x31, 0x01);
    r.W(0xA4E4, 16u << 16);
    r.W(0xA504, 2u << 16 | 2);
    r.W(0xA50C, 5u << 16 | 7);
    r.W(0xA500, 1u << 7 | 1u << 11 | 1u << 12 | 0xCCu << 17);
    r.W(0x0000, 0xA1B2C3D4);
}

TEST(S3State, SaveLoadSaveMidHostTransfer) {
    Bytes first;
    {
        Rig a;
        MidTransfer(a);
        ASSERT_EQ(a.card.Engine()->host.expected, 8u);
        first = a.Save();
    }
    Rig b;
    ASSERT_TRUE(b.Load(first));
    EXPECT_EQ(b.card.BankOffset(), 0x20000u);
    EXPECT_EQ(b.adapter.MemoryPath().readWindowOffset, 0x20000 - 0xA0000);
    EXPECT_EQ(b.card.WindowBase(), 0xE4000000u);
    EXPECT_EQ(b.card.Extended().cursorX, 0x321);
    EXPECT_EQ(b.card.Extended().foregroundPos, 2);
    EXPECT_EQ(b.card.Engine()->destX, 5);
    EXPECT_EQ(b.card.Engine()->destY, 7);
    EXPECT_EQ(b.Save(), first);
}

TEST(S3State, FifoAndWindowFields) {
    Rig a;
    MidTransfer(a);
    const Bytes saved = a.Save();
    const size_t f = ValueAt(saved, "FIFO");
    ASSERT_NE(f, std::string::npos);
    EXPECT_EQ(Le32(saved, f), 1048624u);
    const size_t ring = f + 4, t = ring + 1048576;
    EXPECT_EQ(Le32(saved, ring), 0xA1B2C3D4u);
    EXPECT_EQ(Le32(saved, t + 0), 4u);    // write position
    EXPECT_EQ(Le32(saved, t + 4), 4u);    // buffered
    EXPECT_EQ(Le32(saved, t + 8), 5u);    // current X
    EXPECT_EQ(Le32(saved, t + 12), 7u);   // current Y
    EXPECT_EQ(Le32(saved, t + 16), 1u);   // the skip byte still to drop
    EXPECT_EQ(Le32(saved, t + 20), 0u);
    EXPECT_EQ(Le32(saved, t + 24), 0u);
    EXPECT_EQ(Le32(saved, t + 28), 4u);   // bytes per row
    EXPECT_EQ(Le32(saved, t + 32), 3u);   // 9 rounded up to 12
    EXPECT_EQ(Le32(saved, t + 36), 8u);   // still expected
    EXPECT_EQ(Le32(saved, t + 40), 12u);  // total
    EXPECT_EQ(Le32(saved, t + 44), 0u);   // byte swap and padding

    const size_t mib = ValueAt(saved, "MIB"), mab = ValueAt(saved, "MAB");
    EXPECT_EQ(Le32(saved, mib), 0xE4000000u);
    EXPECT_EQ(Le32(saved, mab), 0xE8000000u);
    const size_t p = ValueAt(saved, "PIB0");
    EXPECT_EQ(Le32(saved, p), 0xE4000000u);
    // REX: CR46:CR47 as one u16, CR4A's position as i32.
    const size_t rex = ValueAt(saved, "BR12");
    EXPECT_EQ(saved[rex] | saved[rex + 1] << 8, 0x0321);
    EXPECT_EQ(Le32(saved, ValueAt(saved, "BR16_3")), 2u);

    // A window at the top of the address space saves its end as 0 and
    // comes back as that window.
    a.Bar0(0xFC000000);
    const Bytes top = a.Save();
    EXPECT_EQ(Le32(top, ValueAt(top, "MAB")), 0u);
    Rig b;
    ASSERT_TRUE(b.Load(top));
    EXPECT_EQ(b.card.WindowBase(), 0xFC000000u);
    EXPECT_EQ(b.card.Engine()->windowEnd, 0x100000000ull);

    // A card that never placed its window.
    Rig c;
    c.Bar0(0xFFFFFFFF);
    const Bytes none = c.Save();
    EXPECT_EQ(Le32(none, ValueAt(none, "MIB")), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(none, ValueAt(none, "MAB")), 15u);
    Rig d;
    ASSERT_TRUE(d.Load(none));
    EXPECT_EQ(d.card.WindowBase(), 0xFFFFFFFFu);
}

TEST(S3State, BadValuesAreRefusedWhole) {
    Rig a;
    MidTransfer(a);
    const Bytes good = a.Save();
    struct Case {
        const char* field;
        size_t at;  // byte inside the value
        u8 value;
    };
    const size_t trailer = 4 + 1048576;
    const Case cases[] = {
        {"VER", 0, 1},
        {"BOFF", 0, 0x01},                 // not a whole bank
        {"BOFF", 2, 0x40},                 // past 4 MB
        {"FIFO", trailer + 0, 0x02},       // write position off a doubleword
        {"FIFO", trailer + 2, 0x10},       // write position past the ring
        {"FIFO", trailer + 6, 0x20},       // more buffered than the ring
        {"BR16_3", 0, 4},                  // colour stack position
        {"BR17_3", 3, 0x80},
        {"BR12", 1, 0x08},                 // cursor X past 11 bits
        {"BR18", 1, 0x10},                 // pattern address past 12 bits
        {"RG114", 0, 4},
        {"RG115", 0, 0xFE},
        {"RG112", 0, 0x01},                // no register starts a command there
        {"MAB", 3, 0xE9},                  // end not base + 64 MB
        {"MIB", 0, 0x10},                  // base off a 64 MB boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.at));
        Bytes bad = good;
        const size_t v = ValueAt(bad, c.field);
        ASSERT_NE(v, std::string::npos);
        bad[v + c.at] = c.value;
        Rig b;
        b.Bar0(0xD0000000);
        b.card.WriteCrtc(0x38, 0x48);
        b.card.WriteCrtc(0x39, 0xA5);
        b.card.WriteCrtc(0x4C, 0x05);
        EXPECT_FALSE(b.Load(bad));
        // Nothing of the section was taken.
        EXPECT_EQ(b.card.WindowBase(), 0xD0000000u);
        EXPECT_EQ(b.card.BankOffset(), 0u);
        EXPECT_EQ(b.card.Extended().patternAddress, 0x500);
        EXPECT_EQ(b.card.Engine()->host.expected, 0u);
        EXPECT_EQ(b.card.Engine()->ring[0], 0);
    }
}

}  // namespace
