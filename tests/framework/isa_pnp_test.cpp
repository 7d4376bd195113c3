#include <gtest/gtest.h>

#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/isa_pnp.h"
#include "tests/framework/state_bytes.h"

namespace {

using Bytes = std::vector<u8>;

TEST(IsaPnp, StartClearsTheRegistersAndReadsFindNoCard) {
    emu::CIsaPnp pnp;
    EXPECT_STREQ(pnp.GetName().c_str(), "PNISAP");
    pnp.WriteAddress(0x06);
    pnp.WriteData(0x55);
    int value = 0;
    ASSERT_TRUE(pnp.Start(&value));
    EXPECT_EQ(pnp.registerIndex, 0);
    for (u8 reg : pnp.registers) ASSERT_EQ(reg, 0);
    pnp.WriteData(0x6A);
    EXPECT_EQ(pnp.registers[0], 0x6A);
    pnp.WriteAddress(0x07);
    pnp.WriteData(0x01);
    EXPECT_EQ(pnp.registers[7], 0x01);
    for (u32 port : {0x203u, 0x27Bu, 0x3FFu}) EXPECT_EQ(pnp.ReadData(port, 1), 0xFF);
}

// The device base's sections, then "VER" 0, "PNPI" the index and "PNPR" the
// 256 registers, without a section of their own.
Bytes PnpState(u8 version, u8 index, const Bytes& registers) {
    using namespace state_bytes;
    return Join({DeviceBase(), U8Field("VER", version), U8Field("PNPI", index), BlockField("PNPR", registers)});
}

TEST(IsaPnp, StateLayoutAndDamage) {
    emu::CIsaPnp pnp;
    pnp.WriteAddress(0x20);
    pnp.WriteData(0xAB);
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    ASSERT_TRUE(pnp.SaveState(&archive));
    Bytes registers(256, 0);
    registers[0x20] = 0xAB;
    const Bytes expected = PnpState(0, 0x20, registers);
    EXPECT_EQ(Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()), expected);

    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
    } cases[] = {
        {"intact", expected, true},
        {"register file cut", Bytes(expected.begin(), expected.end() - 10), false},
        {"version 1", PnpState(1, 0x20, registers), false},
        {"register file short", PnpState(0, 0x20, Bytes(255, 0xAB)), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CIsaPnp other;
        common::CMemoryStream in;
        in.Attach(c.bytes.data(), static_cast<i64>(c.bytes.size()));
        common::CStateArchive reader(&in);
        EXPECT_EQ(other.LoadState(&reader, nullptr), c.result);
        // A load that fails leaves the registers alone.
        EXPECT_EQ(other.registerIndex, c.result ? 0x20 : 0);
        EXPECT_EQ(other.registers[0x20], c.result ? 0xAB : 0);
    }
}

}  // namespace
