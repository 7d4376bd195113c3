// Random bytes in every mode, with registers anywhere: the result is -1 or
// a length of 1-15 with status 1 or 3, and the guest sees nothing (the
// fixture's checks, RAM compared on a sample of the cases).
#include <random>

#include "dasm_fixture.h"

namespace dasm_test {
namespace {

class DasmRandom : public DasmFixture {};

TEST_F(DasmRandom, AnyBytesAnyState) {
    std::mt19937_64 rng(0x5EED1234);
    const Mode modes[] = {Mode::Real, Mode::Flat32, Mode::Long64, Mode::Compat};
    for (Mode mode : modes) {
        SCOPED_TRACE(ModeName(mode));
        for (int i = 0; i < 3000; ++i) {
            Enter(mode);
            checkRam = (i % 100) == 0;
            // Registers small, near a page end, or anywhere.
            ScatterGprs(rng, 7);
            X86Rflags = (rng() & 0x0CD5) | 2;
            Bytes code(1 + rng() % 16);
            for (u8& b : code) b = static_cast<u8>(rng());
            // Prefix runs now and then.
            if (i % 17 == 0) {
                for (size_t k = 0; k + 1 < code.size(); ++k) code[k] = (k & 1) ? 0x66 : 0x2E;
            }
            Place(code, (i & 1) ? 0 : 0x3000);
            const Outcome o = Disassemble();
            ASSERT_TRUE(AnyBytesOutcome(o));
        }
    }
}

}  // namespace
}  // namespace dasm_test
