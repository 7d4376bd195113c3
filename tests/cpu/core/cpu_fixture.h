// A reset x86 processor without a machine, for the core tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

// Much of the processor's state is global, so a new cpu member alone would not give a clean start;
// the reset does. A derived SetUp must call this one first.
class CpuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CpuModelCode = 0x7730;
        cpu.SetFrequency(100000000);
        cpu.ResetProcessor();
    }
    emu::CX86Cpu cpu;
};

// The processor's saved state.
inline std::vector<u8> SaveCpuState(emu::CX86Cpu& cpu) {
    common::CMemoryStream stream;
    stream.Create(0x10000);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(cpu.SaveState(&archive));
    // Sized by the write position, not by the 0x10000 bytes the stream was created with.
    std::vector<u8> out(static_cast<size_t>(stream.GetPosition()));
    stream.Seek(0);
    stream.Read(out.data(), static_cast<i64>(out.size()));
    return out;
}

// Returns LoadState's result instead of asserting, leaving the caller to judge a refusal.
inline bool LoadCpuState(emu::CX86Cpu& cpu, const std::vector<u8>& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return cpu.LoadState(&archive, nullptr);
}
