// Guest programs on the machine's legacy devices, run by the headless
// runner on the first boot's machine: each small ROM is installed as the
// SeaBIOS image and talks to the serial port, the timer, the interrupt
// controllers and the RTC the way firmware does.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "runner_fixture.h"
#include "devices/i8042.h"
#include "devices/rtc_cmos.h"
#include "devices/uart16550.h"
#include "framework/bus_clock.h"
#include "machine/pc_at_computer.h"

namespace {

using runner_fixture::RunResult;
using runner_fixture::RunRunner;

std::string Rom(const char* name) { return std::string(ZAN_FIRMWARE_DIR) + "/" + name + ".bin"; }

// The first boot's machine: SeaBIOS's place, the plain VGA core.
std::vector<std::string> Base(const char* rom) {
    return {"--set", "BIOS=0", "--set", "AVideoKind=5", "--rom", "seabios-isa.bin=" + Rom(rom)};
}

// Armed timed events of one owner under one name.
int Armed(emu::CPcAtComputer* pc, const void* owner, const char* name) {
    int n = 0;
    auto* clock = static_cast<emu::CBusClock*>(pc->GetBusClock());
    for (const auto* e = clock->GetFirstArmedEvent(); e; e = e->next)
        if (e->kind == emu::CBusClock::kArmedTimedEvent && e->context == owner && e->name &&
            std::strcmp(e->name, name) == 0)
            ++n;
    return n;
}

TEST(LegacyProbe, SerialTextStopsTheRunAndReachesTheOutput) {
    struct Case {
        const char* what;
        std::vector<std::string> stop;
        int code;
    };
    const Case cases[] = {
        {"the text", {"--until-com1", "COM1 OK"}, 0},
        {"the marker after it", {"--until-e9"}, 0},
        // Bytes arrive one by one: a text the guest never sends is a limit.
        {"a text never sent", {"--until-com1", "COM1 OKAY", "--seconds", "0.5"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = Base("com1");
        args.insert(args.end(), c.stop.begin(), c.stop.end());
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(std::string(c.what) + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, c.code);
        // Each byte leaves the transmit queue once: one line, no doubles.
        EXPECT_NE(run.out.find("[COM1] COM1 OK\n"), std::string::npos);
        EXPECT_EQ(run.out.find("COM1 OK"), run.out.rfind("COM1 OK"));
    }
    std::ostringstream err;
    emu::RunnerOptions options;
    const char* empty[] = {"run-machine", "--until-com1", ""};
    EXPECT_EQ(emu::ParseRunnerOptions(3, empty, &options, err), 2);
}

TEST(LegacyProbe, TimerInterruptsBetweenTwoRtcUpdates) {
    // 1,190,000 Hz / 1193 = 997.5 interrupts in one second.
    const RunResult run = [] {
        std::vector<std::string> args = Base("pit_rtc");
        args.insert(args.end(), {"--until-e9", "--seconds", "5"});
        return RunRunner(args);
    }();
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const size_t at = run.out.find("[BIOS] IRQ0 ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const int count = std::stoi(run.out.substr(at + 12));
    EXPECT_GE(count, 994);
    EXPECT_LE(count, 1000);
}

TEST(LegacyProbe, RateAndLatchLoopsLeaveOneEventEach) {
    int periodic = -1, update = -1, receive = -1, transmit = -1, rate = -1;
    std::vector<std::string> args = Base("rate_loops");
    args.insert(args.end(), {"--until-e9", "--seconds", "5"});
    const RunResult run = RunRunner(args, [&](emu::CPcAtComputer* pc) {
        periodic = Armed(pc, pc->GetRtc(), "PERIODEvent");
        update = Armed(pc, pc->GetRtc(), "TIMEEvent");
        receive = Armed(pc, pc->GetCom1(), "ReceiveEvent");
        transmit = Armed(pc, pc->GetCom1(), "TransmitEvent");
        rate = pc->GetRtc()->GetRegisters().periodicRate;
    });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(periodic, 1);
    EXPECT_EQ(update, 1);
    EXPECT_EQ(receive, 1);
    EXPECT_EQ(transmit, 1);
    // The last write chose rate 6.
    EXPECT_EQ(rate, 6);
}

TEST(LegacyProbe, BusMasterBlockMovedOverTheDiskChannelAndAwayLeavesItAnswering) {
    // With a disk on the primary channel, status 1F7h reads 50h (ready,
    // seek complete) before the block comes and after it has gone.
    std::vector<std::string> args = Base("bar4_move");
    args.insert(args.end(), {"--media", "hdd0=" + Rom("hello-hd"), "--until-e9", "--seconds", "2"});
    const RunResult run = RunRunner(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const size_t at = run.out.find("[BIOS] ATA ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string values = run.out.substr(at + 11, 8);
    EXPECT_EQ(values.substr(0, 2), "50") << values;
    EXPECT_EQ(values.substr(6, 2), "50") << values;
}

TEST(LegacyProbe, PostCodesReachTheTapAndPort80hStaysTheDmaControllers) {
    bool builtinBios = false, post87 = false;
    std::vector<std::string> args = Base("post80");
    args.insert(args.end(), {"--until-e9", "--seconds", "2"});
    const RunResult run = RunRunner(args, [&](emu::CPcAtComputer* pc) {
        builtinBios = pc->FindChild("SWCORE") != nullptr;
        post87 = pc->GetKeyboardController()->GetPost87Flag();
    });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // The word write went to the page registers as two bytes: 80h holds 11h.
    EXPECT_NE(run.out.find("[BIOS] POST 11\n"), std::string::npos) << run.out;
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS's POST display";
    // The byte 87h was seen; the word after it was not.
    EXPECT_TRUE(post87);
}

TEST(LegacyProbe, ParallelPortsAndNetworkCardAsFirmwareProbesThem) {
    std::vector<std::string> args = Base("lpt_nic");
    args.insert(args.end(), {"--until-e9", "--seconds", "1"});
    const RunResult run = RunRunner(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // A word at 378h is data 5Ah, then status 0Fh; control 3Fh reads with
    // bits 6-7 set and bit 5 clear; a started transmit changes only CR and
    // raises no IRQ 3 (request register bit 3).
    for (const char* line : {"[BIOS] LPT1 0F5A\n", "[BIOS] LPT2 0F C4\n", "[BIOS] CTRL DF\n",
                             "[BIOS] PAR 525400123456\n", "[BIOS] CR 26 ISR 00 IRR 00\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

}  // namespace
