// SIMD operations under the guest's MXCSR: rounding toward zero and the
// directed modes, flush to zero, denormals as zero; the results, the
// exception flags ORed into the guest cell, and the host MXCSR back at
// 0x1F80 after every operation. Expected values are worked out by hand.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>

#include "cpu/core/state.h"
#include "cpu/interp/x87/host_x87.h"

namespace {

constexpr u32 kIe = 0x01, kDe = 0x02, kZe = 0x04, kUe = 0x10, kPe = 0x20;
constexpr u32 kNearest = 0x1F80, kDown = 0x3F80, kUp = 0x5F80, kZero = 0x7F80, kFtz = 0x8000, kDaz = 0x0040;

struct SseCase {
    const char* name;
    X86SseOp op;
    u32 mxcsr;
    u64 destination[2], source[2];
    u64 result[2];
    u32 flags;
};

TEST(HostSseTest, OperationsRoundFlushAndFlagByTheGuestMxcsrAndLeaveTheHostsAlone) {
    const SseCase cases[] = {
        // 1 + 2^-30 in single precision lies between 1 and 1 + 2^-23.
        {"ADDSS nearest", X86SseOp::AddSs, kNearest, {0xAAAAAAAA3F800000, 0x55}, {0x30800000, 0}, {0xAAAAAAAA3F800000, 0x55}, kPe},
        {"ADDSS toward zero", X86SseOp::AddSs, kZero, {0x3F800000, 0}, {0x30800000, 0}, {0x3F800000, 0}, kPe},
        {"ADDSS up", X86SseOp::AddSs, kUp, {0x3F800000, 0}, {0x30800000, 0}, {0x3F800001, 0}, kPe},
        {"ADDSS down, negative", X86SseOp::AddSs, kDown, {0xBF800000, 0}, {0xB0800000, 0}, {0xBF800001, 0}, kPe},
        {"ADDSS toward zero, negative", X86SseOp::AddSs, kZero, {0xBF800000, 0}, {0xB0800000, 0}, {0xBF800000, 0}, kPe},
        {"SUBSS exact", X86SseOp::SubSs, kZero, {0x40400000, 0}, {0x3F800000, 0}, {0x40000000, 0}, 0},
        // 2^-100 x 2^-40 = 2^-140: a denormal, exact; FTZ makes it +0
        // with underflow and precision.
        {"MULSS denormal result", X86SseOp::MulSs, kNearest, {0x0D800000, 0}, {0x2B800000, 0}, {0x00000200, 0}, 0},
        {"MULSS flushed to zero", X86SseOp::MulSs, kNearest | kFtz, {0x0D800000, 0}, {0x2B800000, 0}, {0, 0}, kUe | kPe},
        // A denormal operand: DE without DAZ, +0 and no flag with it.
        {"ADDSS denormal operand", X86SseOp::AddSs, kNearest, {0x00000001, 0}, {0, 0}, {0x00000001, 0}, kDe},
        {"ADDSS denormals are zero", X86SseOp::AddSs, kNearest | kDaz, {0x00000001, 0}, {0, 0}, {0, 0}, 0},
        {"DIVSS by zero", X86SseOp::DivSs, kNearest, {0x3F800000, 0}, {0, 0}, {0x7F800000, 0}, kZe},
        {"SQRTSS of -1: the default NaN", X86SseOp::SqrtSs, kNearest, {0x40800000, 0}, {0xBF800000, 0}, {0xFFC00000, 0}, kIe},
        {"SQRTSS of 2 toward zero", X86SseOp::SqrtSs, kZero, {0, 0}, {0x40000000, 0}, {0x3FB504F3, 0}, kPe},
        {"SQRTSS of 2 up", X86SseOp::SqrtSs, kUp, {0, 0}, {0x40000000, 0}, {0x3FB504F4, 0}, kPe},
        // 1 + 2^-60 in double precision.
        {"ADDSD up", X86SseOp::AddSd, kUp, {0x3FF0000000000000, 7}, {0x3C30000000000000, 9}, {0x3FF0000000000001, 7}, kPe},
        {"ADDSD toward zero", X86SseOp::AddSd, kZero, {0x3FF0000000000000, 0}, {0x3C30000000000000, 0}, {0x3FF0000000000000, 0}, kPe},
        {"MULSD exact", X86SseOp::MulSd, kZero, {0x4008000000000000, 0}, {0x4000000000000000, 0}, {0x4018000000000000, 0}, 0},
        {"DIVSD 1/3 toward zero", X86SseOp::DivSd, kZero, {0x3FF0000000000000, 0}, {0x4008000000000000, 0}, {0x3FD5555555555555, 0}, kPe},
        {"DIVSD 1/3 up", X86SseOp::DivSd, kUp, {0x3FF0000000000000, 0}, {0x4008000000000000, 0}, {0x3FD5555555555556, 0}, kPe},
        {"SUBSD inf - inf", X86SseOp::SubSd, kNearest, {0x7FF0000000000000, 0}, {0x7FF0000000000000, 0}, {0xFFF8000000000000, 0}, kIe},
        {"SQRTSD of 4", X86SseOp::SqrtSd, kZero, {0, 0}, {0x4010000000000000, 0}, {0x4000000000000000, 0}, 0},
        {"ADDPS four lanes up", X86SseOp::AddPs, kUp, {0x3F8000003F800000, 0x3F8000003F800000}, {0x3080000000000000, 0x0000000030800000}, {0x3F8000013F800000, 0x3F8000003F800001}, kPe},
        {"MULPS FTZ in one lane", X86SseOp::MulPs, kNearest | kFtz, {0x3F8000000D800000, 0}, {0x400000002B800000, 0}, {0x4000000000000000, 0}, kUe | kPe},
        {"ADDPD both lanes toward zero", X86SseOp::AddPd, kZero, {0x3FF0000000000000, 0xBFF0000000000000}, {0x3C30000000000000, 0xBC30000000000000}, {0x3FF0000000000000, 0xBFF0000000000000}, kPe},
        {"MULPD DAZ", X86SseOp::MulPd, kNearest | kDaz, {0x0000000000000001, 0x4000000000000000}, {0x4000000000000000, 0x4000000000000000}, {0, 0x4010000000000000}, 0},
    };
    for (const SseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The guest's sticky flags stay; the new ones are added.
        X86Mxcsr = c.mxcsr | 0x08;
        alignas(16) u8 destination[17], source[17];
        // Misaligned by one byte: the operations take any address.
        std::memcpy(destination + 1, c.destination, 16);
        std::memcpy(source + 1, c.source, 16);
        X86HostSseOp(c.op, destination + 1, source + 1);
        u64 result[2];
        std::memcpy(result, destination + 1, 16);
        EXPECT_EQ(result[0], c.result[0]);
        EXPECT_EQ(result[1], c.result[1]);
        EXPECT_EQ(X86Mxcsr, c.mxcsr | 0x08 | c.flags);
        EXPECT_EQ(_mm_getcsr(), 0x1F80u);
    }
    X86Mxcsr = 0x1F80;
}

}  // namespace
