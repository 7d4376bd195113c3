// Interpreted: a handler entered at the offset of the HLT it interrupted
// runs from its first instruction (see delivery_halt.h).
#include "delivery_halt.h"

namespace {

TEST(DeliveryHaltTest, TheHandlerAtTheInterruptedHaltsOffsetRunsBeforeItsOwnHalt) {
    auto machine = guest::StartMachine();
    ASSERT_TRUE(machine);
    for (const delivery_halt::Case& c : delivery_halt::kCases) {
        for (i32 slice : delivery_halt::kSlices) delivery_halt::Run(*machine, c, slice);
    }
}

}  // namespace
