#include <gtest/gtest.h>

#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/isa_pnp.h"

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

TEST(IsaPnp, StateRoundTripsAndRefusesDamage) {
    emu::CIsaPnp pnp;
    pnp.WriteAddress(0x20);
    pnp.WriteData(0xAB);
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    ASSERT_TRUE(pnp.SaveState(&archive));
    const Bytes saved(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());

    struct Case {
        const char* what;
        size_t cut;  // bytes dropped from the end
        bool result;
    };
    for (Case c : {Case{"intact", 0, true}, Case{"register file cut", 10, false}}) {
        SCOPED_TRACE(c.what);
        Bytes bytes(saved.begin(), saved.end() - static_cast<std::ptrdiff_t>(c.cut));
        emu::CIsaPnp other;
        common::CMemoryStream in;
        in.Attach(bytes.data(), static_cast<i64>(bytes.size()));
        common::CStateArchive reader(&in);
        EXPECT_EQ(other.LoadState(&reader, nullptr), c.result);
        // A load that fails leaves the registers alone.
        EXPECT_EQ(other.registerIndex, c.result ? 0x20 : 0);
        EXPECT_EQ(other.registers[0x20], c.result ? 0xAB : 0);
    }
}

}  // namespace
