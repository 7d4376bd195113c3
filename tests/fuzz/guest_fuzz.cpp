// Guest programs of any bytes on the whole PC/AT machine: port, PCI and
// memory-mapped storms, mode switches, resets, calls of the built-in BIOS,
// on every board and video card. Built twice: interpreted, and with
// ZAN_FUZZ_TRANSLATED the same inputs with the translator on (the start
// check and the one-byte translator installed as the runner's program
// does). A run keeps within a host-time bound of its cycles, and the state
// it leaves loads into a fresh machine, which saves the same bytes.
#include <cstdio>

#ifndef ZAN_FUZZ_TRANSLATED
#define ZAN_FUZZ_TRANSLATED 0
#endif

#include "cpu/core/state.h"
#include "tests/fuzz/guest_rig.h"
#if ZAN_FUZZ_TRANSLATED
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#endif

namespace fuzz {

namespace {

// At least 0.1 million cycles a host second, sanitizers included: the
// machine's usual rate is a thousand times that.
constexpr double kHostSecondsPerMillionCycles = 10;

void Install() {
#if ZAN_FUZZ_TRANSLATED
    static const bool installed = [] {
        jit::JitInstallStartCheck();
        jit::JitInstallOneByteTranslator();
        return true;
    }();
    (void)installed;
#endif
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    GuestInput input;
    if (!input.Parse(data, size)) return false;
    Install();
    const GuestRun run = RunGuest(input);
    Check(run.translated == (ZAN_FUZZ_TRANSLATED != 0), "the translator runs in the translated target alone");
    const double bound = kHostSecondsPerMillionCycles * static_cast<double>(input.cycles + kGuestCycleStep) / 1e6;
    if (run.tickSeconds > bound) {
        std::fprintf(stderr, "BIOS=%s AVideoKind=%d: %llu cycles in %.2f host seconds\n", input.machine->bios,
                     static_cast<int>(input.videoKind), static_cast<unsigned long long>(run.cycles), run.tickSeconds);
        Fail("a run keeps within its host-time bound");
    }
    Check(!run.state.empty(), "the guest's machine saves");
    Bytes again;
    Check(ReloadGuest(input, run.state, &again), "the guest's state loads into a fresh machine");
    if (again != run.state) {
        size_t same = 0;
        while (same < again.size() && same < run.state.size() && again[same] == run.state[same]) ++same;
        std::fprintf(stderr, "BIOS=%s: %zu bytes saved, %zu after the load, the same up to byte %zu\n",
                     input.machine->bios, run.state.size(), again.size(), same);
        Fail("a state loaded into a fresh machine saves the same bytes");
    }
    return true;
}

}  // namespace fuzz
