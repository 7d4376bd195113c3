// Small routines: the vendor, the vector and MMX register slots, the
// checked block writer, the descriptor-table register setters, INVLPG and
// the time-stamp counter.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

// Register slots are handed out as raw pointers into the shared CPU state, so writes through them
// change the guest's registers directly. The block writer cuts a buffer into the widest pieces
// that fit and passes each one to a checked memory write, stopping at the first failure. INVLPG
// and RDTSC test mode and privilege before they touch any state, and return false once they have
// raised a fault.
bool X86IsAmdModel() { return (CpuModelCode & 0xF) == 1; }
bool X86IsIntelModel() { return (CpuModelCode & 0xF) == 0; }

u8* X86GetVecRegister(u32 index) { return X86VectorFile + (index & 15) * kVectorRegisterBytes; }

// The FSAVE layout: a 28-byte header, then eight 10-byte registers.
u8* X86GetMmxRegister(u32 index) { return X86GuestFpuImage.fsave + 28 + (index & 7) * 10; }

namespace {

template <typename T>
bool WriteValue(X86SegmentRegister* segment, u32 offset, const u8* bytes) {
    T v;
    // The copy avoids an unaligned load: a piece may start at any byte of the buffer.
    std::memcpy(&v, bytes, sizeof(T));
    if constexpr (sizeof(T) == 1) return MemWriteByteChecked(segment, offset, v);
    if constexpr (sizeof(T) == 2) return MemWriteWordChecked(segment, offset, v);
    if constexpr (sizeof(T) == 4) return MemWriteDwordChecked(segment, offset, v);
    if constexpr (sizeof(T) == 8) return MemWriteQwordChecked(segment, offset, v);
}

// The piece that starts a remainder of left bytes: 16, 10, 8, 4, 2 or 1.
u32 PieceFor(u32 left) {
    for (u32 piece : {16u, 10u, 8u, 4u, 2u}) {
        if (left >= piece) return piece;
    }
    return 1;
}

}  // namespace

// Greedy split: 28 bytes go out as 16, 10 and 2. A failure returns 0 without undoing the pieces
// already written; a size of 0 also returns 0.
i32 X86WriteMemoryBlock(X86SegmentRegister* segment, u32 offset, const u8* buffer, u32 size) {
    for (u32 done = 0; done < size;) {
        const u32 piece = PieceFor(size - done);
        const u32 at = offset + done;
        const u8* p = buffer + done;
        bool ok;
        switch (piece) {
            case 16: ok = MemWriteOwordChecked(segment, at, p); break;
            case 10: ok = MemWriteTwordChecked(segment, at, p); break;
            case 8: ok = WriteValue<u64>(segment, at, p); break;
            case 4: ok = WriteValue<u32>(segment, at, p); break;
            case 2: ok = WriteValue<u16>(segment, at, p); break;
            default: ok = WriteValue<u8>(segment, at, p); break;
        }
        if (!ok) return 0;
        done += piece;
    }
    return static_cast<i32>(size);
}

bool X86SetGdtr(u32 baseLow, u32 baseHigh, u16 limit) {
    X86GdtrBase = static_cast<u64>(baseHigh) << 32 | baseLow;
    X86GdtrLimit = limit;
    return true;
}
bool X86SetIdtr(u32 baseLow, u32 baseHigh, u16 limit) {
    X86IdtrBase = static_cast<u64>(baseHigh) << 32 | baseLow;
    X86IdtrLimit = limit;
    return true;
}
bool X86ReturnFalse() { return false; }

// The page of the operand's linear address goes from the TLBs.
bool X86Invlpg() {
    // The "&& false" makes the result false whatever the raiser returns.
    if (X86CpuMode == 0) return X86RaiseInvalidOpcode() && false;
    if ((X86Cr0 & 1) && X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    // Outside 64-bit code the sum wraps at 4 GB: base FFFFF000h plus offset 2000h gives 1000h.
    const u64 linear = X86LongSubMode > 0 ? X86Operand.linear
                                          : static_cast<u32>(X86Operand.segment->Base + X86Operand.offset);
    PageInvlpg(linear);
    return true;
}

bool X86Rdtsc(bool checkPrivilege) {
    // CR4 bit 2 is TSD; while it is clear, every privilege level may read the counter.
    if (checkPrivilege && X86CpuMode != 0 && (X86Cr4 & 4) && X86Cpl != 0)
        return X86RaiseGeneralProtection(0) && false;
    const u64 value = X86ReadTimeStampCounter();
    // Both assignments fill the whole 64-bit register, so the upper halves of RAX and RDX become
    // zero.
    X86Gpr[kRegRax] = static_cast<u32>(value);
    X86Gpr[kRegRdx] = value >> 32;
    return true;
}
