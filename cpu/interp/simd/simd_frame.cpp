// The FP/SIMD group frame: dispatch by the opcode byte over the case rows,
// the two exits, and the MMX state (transition, EMMS, FEMMS).
#include <array>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/simd_rows.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/system/system.h"

namespace {

// Evaluated at compile time, where reaching the throw is an error. Opcodes that no row names keep
// a null body, which X86InterpretSimdGroup takes as having no case.
constexpr auto kBodies = [] {
    std::array<X86SimdBody, 256> bodies{};
    for (std::span<const X86SimdRow> fragment : kSimdFragments) {
        for (const X86SimdRow& row : fragment) {
            // A slot named twice stops the build.
            if (bodies[row.opcode] != nullptr) throw "SIMD opcode named twice";
            bodies[row.opcode] = row.body;
        }
    }
    return bodies;
}();

bool Em() { return (X86Cr0 & 4) != 0; }
bool Ts() { return (X86Cr0 & 8) != 0; }

// Every tag empty, TOP 0, MMX no longer in use.
void LeaveMmx() {
    // The save comes first: the edits below work on the image, which must already hold the guest's
    // live x87 state.
    X86SaveGuestFpuState();
    X87SetImageWord(kX87ImageTag, 0xFFFF);
    // Mask 0x3800 is TOP, bits 11-13: a status of 0x3820 becomes 0x0020.
    X87SetImageWord(kX87ImageStatus, static_cast<u16>(X87ImageWord(kX87ImageStatus) & ~0x3800));
    X86MmxActive = 0;
}

// The #UD tests precede the #NM test, so with EM and TS both set the guest gets #UD. The "&&
// false" makes the answer false whatever the raise returns.
bool EmmsChecks(bool featured) {
    if (X86PrefixFlags & kPrefixLock) return X86RaiseInvalidOpcode() && false;
    if (!featured || Em()) return X86RaiseInvalidOpcode() && false;
    if (Ts()) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

}  // namespace

// 0F 77, whatever the mandatory prefix.
bool X86EmmsCase(u32* cycles) {
    if (!X86Emms()) return X86SimdFail(cycles);
    return X86SimdComplete(cycles, kFlagClassNoFlags);
}

X86SimdBody X86SimdBodyAt(u8 opcode) { return kBodies[opcode]; }

bool X86InterpretSimdGroup(u16 index, u32* cycles) {
    const X86SimdBody body = kBodies[index & 0xFF];
    // A null body answers false with no fault queued and no cycle added.
    return body && body(cycles);
}

bool X86SimdComplete(u32* cycles, u16 flagClass) {
    if (flagClass != kFlagClassNone) X86RecordFlagClass(flagClass);
    *cycles += 1;
    return true;
}

bool X86SimdFail(u32* cycles) {
    // A refusal without a queued fault costs nothing here.
    if (X86InstructionAborted && X86AnythingPending()) *cycles += 1;
    return false;
}

u8 X86SimdPrefixClass() { return X86PrefixFlags & (kPrefix66 | kPrefixF2 | kPrefixF3); }

void X86MmxTransition() {
    X86SaveGuestFpuState();
    X87SetImageWord(kX87ImageStatus, static_cast<u16>(X87ImageWord(kX87ImageStatus) & ~0x3800));
    X86MmxActive = 1;
    // Tag word 0 marks all eight registers valid, the opposite of the 0xFFFF that LeaveMmx writes.
    X87SetImageWord(kX87ImageTag, 0);
}

bool X86Emms() {
    // CPUID leaf 1 EDX bit 23 is MMX.
    if (!EmmsChecks((X86FeatureWords.leaf1Edx & (1u << 23)) != 0)) return false;
    LeaveMmx();
    return true;
}

bool X86Femms() {
    // Extended EDX bit 31 is 3DNow!.
    if (!EmmsChecks((X86FeatureWords.ext1Edx & (1u << 31)) != 0)) return false;
    LeaveMmx();
    return true;
}
