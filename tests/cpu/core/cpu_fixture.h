// A reset x86 processor without a machine, for the core tests.
#pragma once

#include <gtest/gtest.h>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"

class CpuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CpuModelCode = 0x7730;
        cpu.SetFrequency(100000000);
        cpu.ResetProcessor();
    }
    emu::CX86Cpu cpu;
};
