// x87 in guest programs (x87.inc): the guest's x87 stack stays live while
// it reads a port device and a memory-mapped device that compute in long
// double, and across interrupts whose handler uses the x87 too. Each
// device checks, when it is called, that the guest state is in its image,
// the host x87 stack is empty and MXCSR is 0x1F80. The results are the
// host's own: long double arithmetic and the host's FSQRT, FSIN, FPATAN,
// FBSTP and FBLD.
//
// With ZAN_X87_DUMP_DIR set, each run also writes the RAM below 64 KB, the
// guest FPU image and the vector file there, so that the build that saves
// the x87 state after every instruction can be compared byte for byte.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fpu_device_fixture.h"

namespace {

using namespace programs;

constexpr u32 kIterations = 300, kFxArea = 0x2200;

using Tword = std::array<u8, 10>;

Tword HostSqrt2() {
    Tword t;
    const double two = 2.0;
    asm volatile("fldl %1\n\tfsqrt\n\tfstpt %0" : "=m"(t) : "m"(two));
    return t;
}
Tword HostSin(double x) {
    Tword t;
    asm volatile("fldl %1\n\tfsin\n\tfstpt %0" : "=m"(t) : "m"(x));
    return t;
}
Tword HostAtan(double y, double x) {
    Tword t;
    asm volatile("fldl %1\n\tfldl %2\n\tfpatan\n\tfstpt %0" : "=m"(t) : "m"(y), "m"(x));
    return t;
}
Tword HostFbstp(double x) {
    Tword t;
    asm volatile("fldl %1\n\tfbstp %0" : "=m"(t) : "m"(x));
    return t;
}
Tword HostFbld(const Tword& bcd) {
    Tword t;
    asm volatile("fbld %1\n\tfstpt %0" : "=m"(t) : "m"(bcd));
    return t;
}
Tword ToTword(long double v) {
    Tword t;
    std::memcpy(t.data(), &v, 10);
    return t;
}

class X87ProgramTest : public FpuDeviceProgramTest {
protected:
    void Check(CGuestMachine& m) {
        Tword got;
        auto at = [&](u32 offset) {
            std::memcpy(got.data(), m.Ram() + kResults + offset, 10);
            return got;
        };
        long double sum = 0;
        std::vector<guest::PortAccess> log;
        for (u32 i = kIterations; i >= 1; --i) {
            sum = sum + static_cast<long double>(i) * static_cast<long double>(1.1);
            const float single = static_cast<float>(sum);
            u32 bits;
            std::memcpy(&bits, &single, 4);
            log.push_back({true, 0xE0, 4, bits});
        }
        EXPECT_EQ(at(0x00), ToTword(sum));
        EXPECT_EQ(at(0x10), HostSqrt2());
        EXPECT_EQ(at(0x20), HostSin(0.5));
        EXPECT_EQ(at(0x30), HostAtan(1.0, 3.0));
        EXPECT_EQ(at(0x40), HostFbstp(123456789.5));
        EXPECT_EQ(at(0x50), HostFbld({0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x80}));
        EXPECT_EQ(at(0x60), HostSqrt2());
        // The float of every partial sum went out in order.
        ExpectDevices(m, kIterations, log);
        // After EMMS: TOP 0, every tag empty, no exception summary; the
        // FXSAVE image has the masked control word and MXCSR_MASK 0xFFFF.
        const u16 status = m.Get<u16>(kResults + 0x7C);
        EXPECT_EQ(status & 0xB880, 0);
        EXPECT_EQ(m.Get<u16>(kFxArea), 0x037F);
        EXPECT_EQ(m.Get<u16>(kFxArea + 2), status);
        EXPECT_EQ(m.Get<u8>(kFxArea + 4), 0);
        EXPECT_EQ(m.Get<u32>(kFxArea + 24), 0x1F80u);
        EXPECT_EQ(m.Get<u32>(kFxArea + 28), 0xFFFFu);
        EXPECT_EQ(X86HostFpuLive, 0);
        Dump(m);
    }

    // The RAM below 64 KB, the FPU image, the last x87 instruction
    // pointer, MXCSR and the vector file.
    void Dump(CGuestMachine& m) {
        const char* dir = std::getenv("ZAN_X87_DUMP_DIR");
        if (!dir) return;
        const std::string name = std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "-" + std::to_string(run++) + ".bin";
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(m.Ram()), 0x10000);
        out.write(reinterpret_cast<const char*>(X86GuestFpuImage.fsave), 108);
        u8 tail[12];
        std::memcpy(tail, &X86GuestFpuImage.lastInstructionPointer, 8);
        std::memcpy(tail + 8, &X86Mxcsr, 4);
        out.write(reinterpret_cast<const char*>(tail), 12);
        out.write(reinterpret_cast<const char*>(X86VectorFile), kVectorRegisterCount * kVectorRegisterBytes);
        EXPECT_TRUE(out.good()) << name;
    }

    int run = 0;
};

TEST_F(X87ProgramTest, X87StateSurvivesPortsDevicesAndInterruptsIn32BitCode) {
    for (Mode mode : {Mode::Protected32, Mode::Paged32}) {
        RunEverywhere(
            "x87_32", mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) { Check(m); },
            [&](CGuestMachine& m) { Prepare(m); });
    }
}

TEST_F(X87ProgramTest, X87StateSurvivesPortsDevicesAndInterruptsIn64BitCode) {
    RunEverywhere(
        "x87_64", Mode::Long64, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) { Check(m); },
        [&](CGuestMachine& m) { Prepare(m); });
}

}  // namespace
