// The local APIC timer beside the RTC's periodic interrupt on the board with
// APICs: a guest ROM runs the APIC timer in periodic mode every 10 ms and the
// RTC at 1024 Hz, and halts until 512 RTC interrupts came (half a second),
// so the APIC timer must have fired about 50 times meanwhile. The running
// timer keeps one event on the processor; the machine stopped and started
// again has its APIC timer stopped, and no event left of the one before.
#include <gtest/gtest.h>

#include <string>

#include "cpu/core/cpu_device.h"
#include "devices/apic_local.h"
#include "machine/pc_at_computer.h"
#include "tests/controller/runner_fixture.h"

namespace {

const std::string kRom = std::string(ZAN_FIRMWARE_DIR) + "/board_probe_apic.bin";

int ApicEvents(emu::CPcAtComputer* pc) {
    auto* cpu = dynamic_cast<emu::CCpuDevice*>(pc->GetMainCpu());
    if (!cpu || !pc->GetLocalApic()) return -1;
    int n = 0;
    const emu::CEmuObject* apic = pc->GetLocalApic();
    for (const emu::CCpuDevice::CTimedEvent* e = cpu->GetFirstEvent(); e; e = e->next)
        if (e->context == apic) ++n;
    return n;
}

TEST(ApicRtc, RtcInterruptsKeepArrivingBesideThePeriodicApicTimer) {
    int running = -1, restarted = -1;
    const runner_fixture::RunResult run = runner_fixture::RunRunner(
        {"--set", "BIOS=1", "--set", "AVideoKind=5", "--rom", "seabios-latest.bin=" + kRom, "--until-e9",
         "--seconds", "5"},
        [&](emu::CPcAtComputer* pc) {
            running = ApicEvents(pc);
            pc->Stop();
            int info = 0;
            if (pc->Start(&info)) restarted = ApicEvents(pc);
        });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string key = "[BIOS] RTC 0200 APIC ";
    const size_t at = run.out.find(key);
    ASSERT_NE(at, std::string::npos) << run.out;
    const unsigned long apic = std::stoul(run.out.substr(at + key.size(), 4), nullptr, 16);
    // 0.5 s at one interrupt per 10 ms, less the setup before the first.
    EXPECT_GE(apic, 48u);
    EXPECT_LE(apic, 51u);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(restarted, 0);
}

}  // namespace
