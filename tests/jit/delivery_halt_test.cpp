// Translated: a handler entered at the offset of the HLT it interrupted
// runs from its first instruction (see cpu/interp/delivery_halt.h), on the
// first sight of the code, with its chains built and with them reused.
#include "cpu/interp/delivery_halt.h"
#include "onebyte_runs.h"

namespace {

class DeliveryHaltTranslated : public onebyte_runs::Runs {};

TEST_F(DeliveryHaltTranslated, TheHandlerAtTheInterruptedHaltsOffsetRunsBeforeItsOwnHalt) {
    jit::JitSetBlockStep(&jit::JitTranslateBlock);
    for (const delivery_halt::Case& c : delivery_halt::kCases) {
        for (i32 slice : delivery_halt::kSlices) {
            for (int run = 1; run <= 3; ++run) {
                SCOPED_TRACE("translated run " + std::to_string(run));
                delivery_halt::Run(*machine, c, slice);
            }
        }
    }
}

}  // namespace
