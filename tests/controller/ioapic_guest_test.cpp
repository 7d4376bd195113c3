// Interrupts through the I/O APIC on the board with APICs, under Debian's
// SeaBIOS: a boot disk programs the redirection entry of its own interrupt
// (IRQ 14) row by row and counts what arrives (tests/firmware/ioapic-hd.asm
// says what each row prints). The expected rows follow the 82093AA's
// redirection rules and the SDM's local-APIC rules: an edge entry sends on
// the rising assertion, a level entry while asserted and its remote IRR is
// clear (the EOI broadcast clears it), active low inverts the pin, a masked
// entry sends nothing, a request waits while its class is at most TPR's,
// PPR in a handler is the class in service, destinations name the one
// processor or miss it, vectors 0-15 are refused with ESR bit 6, and the
// 8259 reaches the processor only through an unmasked ExtINT (LINT0, or
// entry 0, the pin of the 8259's output). Debian's qemu-system-x86 gives
// the same rows R1, R3, R5, R6 and R7 for this disk; it ignores the
// polarity bit (R2, R4), takes vectors below 16 (R8) and wires pin 0 to an
// ISA line rather than to the 8259's output (R9).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/controller/runner_fixture.h"

namespace {

class IoApicGuest : public runner_fixture::SeaBiosRun {
protected:
    IoApicGuest() : SeaBiosRun("zan-ioapic-") {}
};

TEST_F(IoApicGuest, RedirectionRowsOfTheDisksInterrupt) {
    const std::string disk = Image("ioapic-hd.bin", "ioapic.img");
    if (disk.empty()) GTEST_SKIP() << "the disk image was not built";
    const runner_fixture::RunResult run = runner_fixture::RunRunner(
        {"--set", "BIOS=1", "--set", "AVideoKind=5", "--media", "hdd0=" + disk, "--until-e9", "--seconds", "20"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("marker=44h"), std::string::npos) << run.out;
    const char* expected[] = {
        "R1 01 01",              // edge high: the rise
        "R2 00 01",              // edge low: the fall
        "R3 01 01 02 02 00",     // level high: held for its EOI, sent again while high
        "R4 01 01 01 00 02",     // level low: sent at the unmasking and at the fall
        "R5 00 00",              // masked
        "R6 00 00 01 01 50",     // TPR 60h and 50h hold 50h, 4Fh lets it through
        "R7 01 00 00 01",        // flat 01h, flat 02h, physical 1, broadcast
        "R8 00 40",              // vector 05h: refused, ESR bit 6
        "R9 00 01 02",           // the 8259: LINT0 masked, LINT0 ExtINT, entry 0 ExtINT
    };
    std::vector<std::string> rows;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[BIOS] R", 0) == 0 && line.size() > 8 && line[8] >= '1' && line[8] <= '9')
            rows.push_back(line.substr(7));
    ASSERT_EQ(rows.size(), std::size(expected)) << run.out;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]);
}

}  // namespace
