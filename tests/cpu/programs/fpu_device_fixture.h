// Guest programs whose x87 or SSE state must stay live across devices:
// a memory-mapped device at kDevice and port devices at kDevicePort that
// compute in long double, an interrupt source polled between
// instructions, and interrupt requests at three points in the run.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "program_fixture.h"

namespace programs {

inline constexpr u32 kDevice = 0xD0000, kDevicePort = 0xF0;

// The host unit holds nothing and MXCSR's controls are the host's (the
// sticky flags are whatever host code left).
inline bool HostClean() {
    u8 environment[28];
    u32 csr;
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    asm volatile("stmxcsr %0" : "=m"(csr));
    return (environment[8] | environment[9] << 8) == 0xFFFF && (csr & ~0x3Fu) == 0x1F80;
}

// Devices computing in long double; they count the calls that found guest
// state in the host units or a control other than the host's in MXCSR.
struct FpuDevices {
    u32 input = 0, memoryReads = 0, portReads = 0, acknowledges = 0, unclean = 0;

    void Check() {
        if (X86HostFpuLive != 0 || !HostClean()) ++unclean;
    }
    static u32 Root(u32 n) { return static_cast<u32>(sqrtl(static_cast<long double>(n)) * 1000.0L); }

    static bool MemoryRead(void* context, u32 address, u32, i8 size, void* buffer, bool peek) {
        auto* d = static_cast<FpuDevices*>(context);
        d->Check();
        u32 v = 0;
        if ((address & 0x3FF) == 4 && !peek) v = Root(d->input + d->memoryReads++);
        std::memcpy(buffer, &v, static_cast<size_t>(size) < 4 ? static_cast<size_t>(size) : 4);
        return true;
    }
    static bool MemoryWrite(void* context, u32 address, u32, i8 size, const void* buffer) {
        auto* d = static_cast<FpuDevices*>(context);
        d->Check();
        if ((address & 0x3FF) == 0 && size == 4) std::memcpy(&d->input, buffer, 4);
        return true;
    }
    static bool PortRead(void* context, u32, u32 size, void* buffer, bool peek) {
        auto* d = static_cast<FpuDevices*>(context);
        d->Check();
        const u32 v = peek ? 0 : Root(2 + d->portReads++);
        std::memcpy(buffer, &v, size);
        return true;
    }
    // Asked for a vector between instructions; never has one.
    static bool Acknowledge(void* context, bool, u32*, u32*, u64*) {
        auto* d = static_cast<FpuDevices*>(context);
        d->Check();
        ++d->acknowledges;
        return false;
    }
    static bool SetLine(void*, u32, bool) { return false; }
    static bool Pending(void*, u32) { return false; }
};

class FpuDeviceProgramTest : public ProgramTest {
protected:
    void Prepare(CGuestMachine& m) {
        devices = FpuDevices{};
        ASSERT_TRUE(m.GetMemoryMap()->SetPageHandlers(kDevice >> 10, 1, &devices, FpuDevices::MemoryRead,
                                                      FpuDevices::MemoryWrite));
        m.cpu->InvalidateAllCode();
        for (u32 p = kDevicePort; p < kDevicePort + 4; ++p)
            ASSERT_TRUE(m.GetPortSpace()->SetReadHandler(p, &devices, FpuDevices::PortRead));
        ASSERT_TRUE(m.GetInterruptBus()->AddSource(&devices, FpuDevices::Acknowledge, FpuDevices::SetLine,
                                                   FpuDevices::Pending));
        for (u64 at : {2000u, 4000u, 6000u}) m.requests.push_back({0x40, at});
    }

    // After iterations rounds: the device sums at result slot 0x70 / 4,
    // the device call counts, every device call made with clean host
    // units, and the writes to port 0xE0 equal to log.
    void ExpectDevices(CGuestMachine& m, u32 iterations, const std::vector<guest::PortAccess>& log) {
        u32 memorySum = 0, portSum = 0;
        for (u32 k = 0; k < iterations; ++k) {
            memorySum += FpuDevices::Root(12345 + k);
            portSum += FpuDevices::Root(2 + k);
        }
        ExpectResults(m, 0x70 / 4, {3, memorySum, portSum});
        EXPECT_EQ(devices.memoryReads, iterations);
        EXPECT_EQ(devices.portReads, iterations);
        EXPECT_GT(devices.acknowledges, 0u);
        EXPECT_EQ(devices.unclean, 0u);
        std::vector<guest::PortAccess> sums;
        for (const guest::PortAccess& a : m.portLog) {
            if (a.write && a.port == 0xE0) sums.push_back(a);
        }
        EXPECT_EQ(sums, log);
    }

    FpuDevices devices;
};

}  // namespace programs
