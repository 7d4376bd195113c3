// The VMCS in guest memory: the supported encodings by type and width,
// every byte of 16-935 in exactly one field through VMREAD and VMWRITE,
// and field values that straddle 4 GB read in halves.
#include <gtest/gtest.h>

#include <set>

#include "cpu/interp/guest_machine.h"
#include "cpu/models/vmx.h"

namespace {

constexpr u32 kVmcs = 0x5000;

class VmcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuModelCode = 0x7730;
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
        machine->Enter(guest::Mode::Paged32, 0x7C00, 0x7000);
        // Root operation with a current VMCS, as VMXON and VMPTRLD leave it.
        X86VmxOperation = 0xFF;
        X86CurrentVmcs = kVmcs;
    }
    void TearDown() override { X86ResetVmx(); }

    u64 Read(u32 encoding) {
        u64 value = 0;
        bool succeeded = false;
        EXPECT_TRUE(X86Vmread(encoding, 0, &value, &succeeded));
        EXPECT_TRUE(succeeded);
        return value;
    }

    std::unique_ptr<guest::CGuestMachine> machine;
};

// The supported fields: the full encoding of index i is base + 2 i.
struct Group {
    u32 base;
    u32 indexes;  // 0 .. indexes - 1 ...
    u32 missing;  // ... except this one (~0u: none)
};
constexpr Group kGroups[] = {
    {0x0000, 3, ~0u},  {0x2000, 26, 24},   {0x4000, 18, ~0u}, {0x6000, 8, ~0u}, {0x2400, 1, ~0u},
    {0x4400, 8, ~0u},  {0x6400, 6, ~0u},   {0x0800, 10, ~0u}, {0x2800, 10, ~0u}, {0x4800, 24, 22},
    {0x6800, 20, ~0u}, {0x0C00, 7, ~0u},   {0x2C00, 3, ~0u},  {0x4C00, 1, ~0u}, {0x6C00, 12, ~0u},
};

TEST_F(VmcsTest, TheLayoutHoldsExactlyTheSupportedEncodings) {
    std::set<u32> expected;
    for (const Group& g : kGroups) {
        for (u32 i = 0; i < g.indexes; ++i) {
            if (i != g.missing) expected.insert(g.base + 2 * i);
        }
    }
    ASSERT_EQ(expected.size(), kVmcsFieldCount);
    std::set<u32> laid;
    for (u32 i = 0; i < kVmcsFieldCount; ++i) laid.insert(X86VmcsFields()[i].encoding);
    EXPECT_EQ(laid, expected);
    // A 64-bit field also answers its high access; others and reserved
    // bits do not.
    EXPECT_NE(X86FindVmcsField(0x2001), nullptr);
    for (u64 e : {0x0001ull, 0x4003ull, 0x6001ull, 0x1000ull, 0x8000ull, 0x100002000ull, 0x2030ull, 0x482Cull}) {
        EXPECT_EQ(X86FindVmcsField(e), nullptr) << std::hex << e;
    }
}

TEST_F(VmcsTest, EveryByteFrom16To935BelongsToExactlyOneField) {
    // Bytes 0-935 numbered; each field reads the bytes at its offset.
    for (u32 i = 0; i < 936; ++i) machine->Put<u8>(kVmcs + i, static_cast<u8>(i * 7 + 3));
    u32 owners[936] = {};
    for (u32 f = 0; f < kVmcsFieldCount; ++f) {
        const X86VmcsField& field = X86VmcsFields()[f];
        const u32 bytes = X86VmcsFieldBytes(field.encoding);
        SCOPED_TRACE(testing::Message() << std::hex << field.encoding);
        u64 expected = 0;
        for (u32 b = 0; b < bytes; ++b) {
            ASSERT_LT(field.offset + b, 936u);
            ++owners[field.offset + b];
            expected |= static_cast<u64>(static_cast<u8>((field.offset + b) * 7 + 3)) << (8 * b);
        }
        EXPECT_EQ(Read(field.encoding), expected);
    }
    for (u32 i = 0; i < 936; ++i) EXPECT_EQ(owners[i], i < 16 ? 0u : 1u) << "byte " << i;
    // VMWRITE of every writable field lands on its bytes and no others.
    for (u32 f = 0; f < kVmcsFieldCount; ++f) {
        const X86VmcsField& field = X86VmcsFields()[f];
        if (((field.encoding >> 10) & 3) == 1) continue;  // VM-exit information
        std::vector<u8> before(machine->Ram() + kVmcs, machine->Ram() + kVmcs + 936);
        ASSERT_TRUE(X86Vmwrite(0x89ABCDEF, 0x01234567, field.encoding, 0));
        const u32 bytes = X86VmcsFieldBytes(field.encoding);
        const u64 written = bytes == 2 ? 0xCDEF : bytes == 4 ? 0x89ABCDEF : 0x0123456789ABCDEFull;
        EXPECT_EQ(Read(field.encoding), written) << std::hex << field.encoding;
        for (u32 i = 0; i < 936; ++i) {
            if (i >= field.offset && i < field.offset + bytes) continue;
            ASSERT_EQ(machine->Get<u8>(kVmcs + i), before[i]) << std::hex << field.encoding << " byte " << i;
        }
    }
}

TEST_F(VmcsTest, AFieldAcross4GbIsReadInHalvesWithTheWrapByTheAddressMask) {
    // The APIC-access address (offset 506) with the VMCS at FFFFFE00h:
    // bytes 0-3 at FFFFFFFAh, 4-5 at FFFFFFFEh (nothing mapped there: open
    // bus), 6-7 past 4 GB, where the upper half of the physical address
    // mask sends them: outside 64-bit code it is 0, so to address 0.
    X86CurrentVmcs = 0xFFFFFE00;
    machine->Put<u16>(0, 0x1234);
    ASSERT_EQ(X86MemoryMapView.addressMask >> 32, 0u);
    const u64 wrapped = Read(0x2014);
    EXPECT_EQ(wrapped >> 48, 0x1234u);
    // With the upper half set (64-bit code) they lie above 4 GB: open bus,
    // as the bytes below.
    X86MemoryMapView.addressMask |= 0xFFFFFFFF00000000ull;
    EXPECT_EQ(Read(0x2014), (wrapped & 0x0000FFFFFFFFFFFFull) | ((wrapped & 0xFFFF) << 48));
    X86MemoryMapView.addressMask &= 0xFFFFFFFFull;
    // Guest CR0 with the VMCS at FFFFFFF8h lies past 4 GB: its write is
    // dropped and reports success.
    X86CurrentVmcs = 0xFFFFFFF8;
    EXPECT_TRUE(X86Vmwrite(1, 0, 0x6800, 0));
    EXPECT_EQ(machine->Get<u16>(0), 0x1234);
}

}  // namespace
