/*
 * Checks the table of processor models and the lookups built on it, using a second copy of the
 * expected rows written out by hand. Known codes are compared row by row, and unknown codes must
 * give no model, a placeholder name and a zero clock, yet still get sensor figures, because those
 * depend on the range a code falls in. The same figures are then read through a processor object,
 * which must go by its model code alone. The last test covers a separate list of clocks selected
 * by index.
 */
#include "cpu/models/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"

namespace {

// Expected answers for one code. The row's position counts too: the first test requires
// X86ModelAt(i) to return the model of row i, so a model added to the catalogue needs its row here
// at the same place.
struct ModelRow {
    u32 code;
    const char* name;
    u64 clock;
    u32 voltage;
    u8 lowest;
    bool menu;
};

// The whole catalogue, in code order.
const ModelRow kCatalogue[] = {
    {0x3100, "CPU i386", 33333333, 320, 32, false},
    {0x3101, "CPU Am386", 33333333, 320, 32, false},
    {0x4100, "CPU i486", 50000000, 320, 32, false},
    {0x4101, "CPU Am486", 50000000, 320, 32, false},
    {0x5101, "CPU K5 \"SSA-5\"", 100000000, 320, 32, true},
    {0x5110, "CPU P1", 60000000, 320, 32, true},
    {0x5180, "CPU P1", 133333333, 320, 32, false},
    {0x5181, "CPU K5 \"5k86\"", 133333333, 320, 32, false},
    {0x5810, "CPU P/MMX", 233333333, 280, 32, true},
    {0x6101, "CPU K6", 233333333, 280, 32, true},
    {0x6110, "CPU P/Pro", 200000000, 320, 32, true},
    {0x6181, "CPU K6 \"Little Foot\"", 300000000, 320, 32, false},
    {0x6201, "CPU K6-2 \"Chomper\"", 300000000, 320, 32, true},
    {0x6210, "CPU P-II \"Klamath\"", 233333333, 280, 32, true},
    {0x6220, "CPU P-II \"Deschutes\"", 333333333, 200, 32, false},
    {0x6281, "CPU K6-2 \"CXT\"", 400000000, 200, 32, false},
    {0x6301, "CPU K6-III \"Sharptooth\"", 450000000, 200, 32, false},
    {0x6310, "CPU P-III \"Katmai\"", 450000000, 200, 32, false},
    {0x6380, "CPU P-III \"Coppermine\"", 733333333, 150, 32, true},
    {0x6381, "CPU K6-III+", 450000000, 150, 32, true},
    {0x6391, "CPU K6-2+", 400000000, 150, 32, false},
    {0x63C0, "CPU P-III \"Tualatin\"", 1333333333, 150, 32, false},
    {0x7101, "CPU A/K7 \"Argon\"", 700000000, 150, 33, true},
    {0x7120, "CPU P4 \"Willamette\"", 2000000000, 150, 33, true},
    {0x7160, "CPU P4 \"Northwood B\"", 2400000000, 150, 33, false},
    {0x7161, "CPU A-XP \"Palomino\"", 1400000000, 150, 33, true},
    {0x71A0, "CPU P4/EE \"Prescott-2M\"", 3733333333, 150, 33, true},
    {0x71C0, "CPU P4D \"Presler\"", 2800000000, 150, 33, false},
    {0x7221, "CPU A-64 \"Clawhammer\"", 1800000000, 150, 32, true},
    {0x7240, "CPU P-M \"Dothan 533\"", 1600000000, 150, 32, true},
    {0x7241, "CPU A-64 \"Venice\"", 2000000000, 150, 32, true},
    {0x7261, "CPU A/X2 \"Windsor\"", 3200000000, 150, 32, true},
    {0x7411, "CPU P/X4 \"Agena\"", 2200000000, 150, 32, true},
    {0x7481, "CPU AII X2 \"Regor\"", 2900000000, 150, 32, false},
    {0x74A1, "CPU PII X6 \"Thuban\"", 2800000000, 150, 32, true},
    {0x7510, "CPU Conroe", 2333333333, 150, 32, true},
    {0x7511, "CPU Bulldozer \"Zambezi\"", 3900000000, 150, 32, true},
    {0x7531, "CPU Piledriver \"Vishera\"", 4200000000, 150, 32, true},
    {0x7551, "CPU Steamroller", 4000000000, 150, 32, true},
    {0x7571, "CPU Excavator", 4000000000, 150, 32, true},
    {0x7600, "CPU Penryn", 2500000000, 150, 32, true},
    {0x7730, "CPU Nehalem", 2533333333, 150, 32, true},
    {0x7810, "CPU Westmere", 253333333, 150, 32, true},
    {0x7980, "CPU Sandy Bridge", 2600000000, 150, 32, true},
    {0x7A80, "CPU Ivy Bridge", 3500000000, 150, 32, true},
    {0x7B40, "CPU Haswell", 3400000000, 150, 32, true},
    {0x7C10, "CPU Broadwell", 2600000000, 150, 32, true},
    {0x7D10, "CPU Skylake", 3500000000, 150, 32, true},
    {0x7D90, "CPU Kaby Lake", 3500000000, 150, 32, true},
    {0x8111, "CPU Zen", 3593333333, 150, 32, true},
};

TEST(CpuModelCatalogue, EveryCodeAnswersItsNameClockAndSensorFigures) {
    // An assertion that stops the test, since with unequal lengths every later row would be
    // compared with the wrong neighbour.
    ASSERT_EQ(X86ModelCount(), std::size(kCatalogue));
    int menuEntries = 0;
    for (u32 i = 0; i < std::size(kCatalogue); ++i) {
        const ModelRow& row = kCatalogue[i];
        SCOPED_TRACE(testing::Message() << std::hex << row.code);
        const X86ModelInfo* model = X86FindModel(row.code);
        ASSERT_NE(model, nullptr);
        // Compares addresses, not contents: lookup by code and lookup by index must lead to the
        // same entry.
        EXPECT_EQ(model, X86ModelAt(i));
        EXPECT_EQ(std::string(X86ModelDisplayName(row.code)), row.name);
        EXPECT_EQ(X86ModelCoreClock(row.code), row.clock);
        EXPECT_EQ(model->inMenu, row.menu);
        const X86ModelSensorFigures sensors = X86ModelSensors(row.code);
        EXPECT_EQ(sensors.voltage, row.voltage);
        EXPECT_EQ(sensors.lowestTemperature, row.lowest);
        EXPECT_EQ(sensors.highestTemperature, 40);
        // Adds one for each row marked true. The fixed total of 34 out of 50 rows catches a menu
        // mark changed by mistake in both tables.
        menuEntries += row.menu;
    }
    EXPECT_EQ(menuEntries, 34);
    // The first index past the end must already give null, so a caller can walk the catalogue
    // until it gets null.
    EXPECT_EQ(X86ModelAt(X86ModelCount()), nullptr);
    EXPECT_EQ(X86ModelAt(0xFFFFFFFF), nullptr);
}

// The first list sits on the edges of the ranges and mixes known codes with unknown ones. The
// voltage goes from 320 to 280 between 0x57FF and 0x5800, returns to 320 at 0x6110, and is 150
// from 0x6380 on; the lowest temperature is 33 at 0x7100 and 0x71F0 but 32 at 0x70FF and 0x71F1.
TEST(CpuModelCatalogue, UnknownCodesHaveNoNameNoClockAndTheirRangesFigures) {
    struct Case {
        u32 code;
        u32 voltage;
        u8 lowest;
    };
    const Case cases[] = {
        {0x0, 320, 32},    {0x7482, 150, 32}, {0x57FF, 320, 32}, {0x5800, 280, 32}, {0x610F, 280, 32},
        {0x6110, 320, 32}, {0x620F, 320, 32}, {0x6210, 280, 32}, {0x621F, 280, 32}, {0x6220, 200, 32},
        {0x637F, 200, 32}, {0x6380, 150, 32}, {0x70FF, 150, 32}, {0x7100, 150, 33}, {0x71F0, 150, 33},
        {0x71F1, 150, 32}, {0x2000, 320, 32}, {0xFFFFFFFF, 150, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        const X86ModelSensorFigures sensors = X86ModelSensors(c.code);
        EXPECT_EQ(sensors.voltage, c.voltage);
        EXPECT_EQ(sensors.lowestTemperature, c.lowest);
        EXPECT_EQ(sensors.highestTemperature, 40);
    }
    // 0x7482 is one above a known code and 0x5300 lies between two of them, so a search that
    // settled for the nearest entry would fail here.
    for (u32 code : {0x0u, 0x2000u, 0x7482u, 0x5300u, 0xFFFFFFFFu}) {
        EXPECT_EQ(X86FindModel(code), nullptr);
        EXPECT_EQ(std::string(X86ModelDisplayName(code)), "???");
        EXPECT_EQ(X86ModelCoreClock(code), 0u);
    }
}

TEST(CpuModelCatalogue, TheProcessorAnswersTheSensorFiguresOfItsModelCode) {
    emu::CX86Cpu cpu;
    struct Case {
        u32 code;
        u32 clockCode;  // "CAPID"
        u32 voltage;
        u8 lowest;
    };
    // The last two rows of this table with a clock code set it to a model with other figures:
    // 0x7120 with 0x5110 must still answer 150 and 33, not 320 and 32. 0x7482 shows that
    // SetModelCode accepts a code the catalogue lacks.
    const Case cases[] = {
        {0x7730, 0, 150, 32},      {0x71A0, 0, 150, 33},      {0x6101, 0, 280, 32}, {0x6220, 0, 200, 32},
        {0x3100, 0, 320, 32},      {0x7482, 0, 150, 32},      {0x7120, 0x5110, 150, 33},
        {0x5110, 0x71A0, 320, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        ASSERT_TRUE(cpu.SetModelCode(c.code));
        cpu.clockModelCode = c.clockCode;
        // Fresh zeros for each row, so figures left from the previous row cannot pass as an
        // answer.
        u32 voltage = 0;
        u8 lowest = 0, highest = 0;
        EXPECT_TRUE(cpu.GetModelExtraInfo(&voltage, &lowest, &highest));
        EXPECT_EQ(voltage, c.voltage);
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, 40);
    }
    // The core alone has no figures and writes none.
    u32 voltage = 7;
    u8 lowest = 7, highest = 7;
    // The qualified name calls the base class version directly, even if the derived class
    // overrides it. The sevens show that a refused call leaves its outputs untouched.
    EXPECT_FALSE(cpu.CX86CpuCore::GetModelExtraInfo(&voltage, &lowest, &highest));
    EXPECT_EQ(voltage, 7u);
    EXPECT_EQ(lowest, 7);
    EXPECT_EQ(highest, 7);
    // This variable outlives the test, so it is set to a fixed model here and later tests in the
    // same process do not inherit the last code tried above.
    CpuModelCode = 0x7730;
}

// Indices 0 to 18 select a clock, and the list is not sorted: index 0 is 25 MHz and index 1 is 8
// MHz. From 19 on the answer is 1000000, and the largest values check that a huge index, or one
// that is negative when read as signed, does not reach outside the list.
TEST(CpuModelCatalogue, SpeedIndicesEndAtTheOneMegahertzMark) {
    const u64 clocks[] = {25000000,  8000000,   16000000,  33333333,  66666666,  75000000,  90000000,
                          100000000, 133333333, 166666666, 200000000, 233333333, 266666666, 300000000,
                          333333333, 350000000, 400000000, 450000000, 500000000};
    for (u32 i = 0; i < std::size(clocks); ++i) EXPECT_EQ(X86SpeedIndexClock(i), clocks[i]) << i;
    for (u32 i : {19u, 20u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(X86SpeedIndexClock(i), 1000000u) << i;
}

}  // namespace
