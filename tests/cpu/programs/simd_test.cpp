// SSE in guest programs (simd.inc): packed single-precision arithmetic
// under the guest's MXCSR, set to round toward zero, while the guest's x87
// stack stays live, between reads of a port device and a memory-mapped
// device that compute in long double, and across interrupts whose handler
// computes with SSE; then conversions to integers by the same rounding.
// Each device checks, when it is called, that the guest
// x87 state is in its image, the host x87 stack is empty and the host
// MXCSR's controls are 0x1F80. The results are the host's own instructions
// run under the same MXCSR, the sticky flags included.
#include <cmath>

#include "fpu_device_fixture.h"

namespace {

using namespace programs;

constexpr u32 kIterations = 200;
constexpr u32 kGuestMxcsr = 0x7F80;  // round toward zero, all masked

struct V128 {
    u32 lane[4];
    bool operator==(const V128&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const V128& v) {
    return out << std::hex << v.lane[3] << ":" << v.lane[2] << ":" << v.lane[1] << ":" << v.lane[0] << std::dec;
}
V128 Singles(float a, float b, float c, float d) {
    V128 v;
    const float f[4] = {a, b, c, d};
    std::memcpy(v.lane, f, 16);
    return v;
}

// The host instruction "insn %xmm1, %xmm0" with XMM0 = d, XMM1 = s under
// MXCSR csr, the flags it raised ORed into *flags; MXCSR is 0x1F80 again
// before the block ends.
#define HOST_UNDER(insn)                                                                              \
    +[](V128 d, V128 s, u32 csr, u32* flags) -> V128 {                                               \
        u32 raised = 0;                                                                               \
        const u32 host = 0x1F80;                                                                      \
        asm volatile("ldmxcsr %3\n\tmovdqu %0, %%xmm0\n\tmovdqu %2, %%xmm1\n\t" insn                  \
                     " %%xmm1, %%xmm0\n\tmovdqu %%xmm0, %0\n\tstmxcsr %1\n\tldmxcsr %4"               \
                     : "+m"(d), "=m"(raised)                                                          \
                     : "m"(s), "m"(csr), "m"(host)                                                    \
                     : "xmm0", "xmm1", "memory");                                                     \
        *flags |= raised & 0x3F;                                                                      \
        return d;                                                                                     \
    }

class SimdProgramTest : public FpuDeviceProgramTest {
protected:
    V128 At(CGuestMachine& m, u32 offset) {
        V128 v;
        std::memcpy(&v, m.Ram() + kResults + offset, 16);
        return v;
    }

    void Check(CGuestMachine& m) {
        const auto add = HOST_UNDER("addps");
        const auto mul = HOST_UNDER("mulps");
        const auto div = HOST_UNDER("divps");
        const auto root = HOST_UNDER("sqrtps");
        const auto convert = HOST_UNDER("cvtps2dq");
        const V128 inc = Singles(0.1f, 0.33333334f, -0.7f, 1.0e-3f);
        const V128 scale = Singles(1.0001f, 0.9999f, 1.1f, -1.03f);
        u32 flags = 0, nearestFlags = 0;
        V128 sum = Singles(1.0f, 100.0f, -5.5f, 3.0e5f), product = Singles(1, 1, 1, 1), nearest = sum;
        std::vector<guest::PortAccess> log;
        for (u32 i = 0; i < kIterations; ++i) {
            sum = add(sum, inc, kGuestMxcsr, &flags);
            product = mul(product, scale, kGuestMxcsr, &flags);
            nearest = add(nearest, inc, 0x1F80, &nearestFlags);
            log.push_back({true, 0xE0, 4, sum.lane[0]});
        }
        const V128 quotient = div(sum, Singles(3.0f, 7.0f, 0.1f, -9.0f), kGuestMxcsr, &flags);
        const V128 roots = root(sum, sum, kGuestMxcsr, &flags);
        const V128 integers = convert(sum, sum, kGuestMxcsr, &flags);
        // CVTSS2SI and CVTTSS2SI of lane 1 under the same MXCSR.
        u32 rounded = 0, truncated = 0, raised = 0;
        {
            const u32 csr = kGuestMxcsr, host = 0x1F80;
            const float lane1 = [&] {
                float f;
                std::memcpy(&f, &sum.lane[1], 4);
                return f;
            }();
            asm volatile("ldmxcsr %3\n\tcvtss2si %4, %0\n\tcvttss2si %4, %1\n\tstmxcsr %2\n\tldmxcsr %5"
                         : "=r"(rounded), "=r"(truncated), "=m"(raised)
                         : "m"(csr), "x"(lane1), "m"(host));
            flags |= raised & 0x3F;
        }
        const V128 handler =
            add(Singles(1.0f, 2.0f, 1.0e8f, 0.1f), Singles(1.0e-8f, 0.33333334f, 3.0f, 0.2f), kGuestMxcsr, &flags);
        // Rounding toward zero made a difference.
        ASSERT_NE(sum, nearest);

        EXPECT_EQ(At(m, 0x00), sum);
        EXPECT_EQ(At(m, 0x10), product);
        EXPECT_EQ(At(m, 0x20), quotient);
        EXPECT_EQ(At(m, 0x30), roots);
        EXPECT_EQ(At(m, 0x40), integers);
        EXPECT_EQ(At(m, 0x60), handler);
        EXPECT_EQ(m.Get<u32>(kResults + 0x7C), kGuestMxcsr | flags);
        EXPECT_EQ(m.Get<u32>(kResults + 0x80) & 0xFFC0, kGuestMxcsr) << "the handler sees the guest's controls";
        EXPECT_EQ(m.Get<u32>(kResults + 0x84), rounded);
        EXPECT_EQ(m.Get<u32>(kResults + 0x88), truncated);
        // The x87 sum, live in the host unit beside the SSE work.
        long double x87 = 0;
        for (u32 i = kIterations; i >= 1; --i) x87 = x87 + static_cast<long double>(i) * static_cast<long double>(1.1);
        EXPECT_EQ(std::memcmp(m.Ram() + kResults + 0x50, &x87, 10), 0);
        ExpectDevices(m, kIterations, log);
        EXPECT_EQ(X86Mxcsr, kGuestMxcsr | flags);
        EXPECT_TRUE(HostClean());
    }
};

TEST_F(SimdProgramTest, SseUnderTheGuestsRoundingSurvivesX87PortsDevicesAndInterruptsIn32BitCode) {
    for (Mode mode : {Mode::Protected32, Mode::Paged32}) {
        RunEverywhere(
            "simd_32", mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) { Check(m); },
            [&](CGuestMachine& m) { Prepare(m); });
    }
}

TEST_F(SimdProgramTest, SseUnderTheGuestsRoundingSurvivesX87PortsDevicesAndInterruptsIn64BitCode) {
    RunEverywhere(
        "simd_64", Mode::Long64, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) { Check(m); },
        [&](CGuestMachine& m) { Prepare(m); });
}

}  // namespace
