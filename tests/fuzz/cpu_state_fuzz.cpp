// The CPU's state sections ("_CPU", "_X86REGS", "_X86", "_X86EXP",
// "_X86MSR", "_X86VMX", "_X86XSV") loaded into a processor that holds the
// crafted state. A failed load must leave what the processor saves and the
// model identity CPUID answers from as they were; a state that loads must
// save a state that loads back to the same.
#include <algorithm>
#include <iterator>

#include "cpu/core/state.h"
#include "cpu/models/identity.h"
#include "tests/fuzz/fuzz_cpu.h"

namespace fuzz {

namespace {

// What a load may change besides the saved state: the identity of the
// model code.
struct Identity {
    X86FeatureWordsBlock features;
    u64 reservedMask;
    X86CpuidLeaf basic[kX86CpuidBasicLeaves];
    X86CpuidLeaf extended[kX86CpuidExtendedLeaves];

    static Identity Now() {
        Identity id{X86FeatureWords, X86PhysAddrReservedMask, {}, {}};
        std::copy(std::begin(g_x86Identity.basic), std::end(g_x86Identity.basic), id.basic);
        std::copy(std::begin(g_x86Identity.extended), std::end(g_x86Identity.extended), id.extended);
        return id;
    }
    bool operator==(const Identity& o) const {
        const X86FeatureWordsBlock& a = features;
        const X86FeatureWordsBlock& b = o.features;
        return a.leaf1Ecx == b.leaf1Ecx && a.leaf1Edx == b.leaf1Edx && a.leaf7Ebx == b.leaf7Ebx &&
               a.leaf7Ecx == b.leaf7Ecx && a.leaf7Edx == b.leaf7Edx && a.ext1Ecx == b.ext1Ecx &&
               a.ext1Edx == b.ext1Edx && reservedMask == o.reservedMask &&
               std::equal(std::begin(basic), std::end(basic), o.basic) &&
               std::equal(std::begin(extended), std::end(extended), o.extended);
    }
};

// The crafted processor's state; every run starts from it.
const Bytes& CraftedState() {
    static const Bytes state = [] {
        ResetCpu(0x7730);
        CraftCpu();
        const Bytes saved = SaveCpu();
        Check(!saved.empty(), "the crafted CPU saves");
        Check(LoadCpu(saved) && SaveCpu() == saved, "the crafted CPU loads back to the same state");
        return saved;
    }();
    return state;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    const Bytes& crafted = CraftedState();
    // After a failed load the CPU is known to hold the crafted state still.
    static bool elsewhere = true;
    if (elsewhere) Check(LoadCpu(crafted), "the crafted CPU loads");
    elsewhere = false;
    const Identity identity = Identity::Now();
    if (!LoadCpu(Bytes(data, data + size))) {
        Check(SaveCpu() == crafted, "a failed load leaves the CPU as it was");
        Check(Identity::Now() == identity, "a failed load keeps the model identity");
        return false;
    }
    elsewhere = true;
    const Bytes saved = SaveCpu();
    Check(!saved.empty(), "a loaded state saves");
    Check(LoadCpu(saved), "a saved state loads");
    Check(SaveCpu() == saved, "a saved state loads back to the same state");
    return true;
}

}  // namespace fuzz
