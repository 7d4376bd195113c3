// Small routines: the vendor, the vector and MMX register slots, the
// checked block writer, the descriptor-table register setters, INVLPG and
// the time-stamp counter.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

bool X86IsAmdModel() { return (CpuModelCode & 0xF) == 1; }
bool X86IsIntelModel() { return (CpuModelCode & 0xF) == 0; }

u8* X86GetVecRegister(u32 index) { return X86VectorFile + (index & 15) * kVectorRegisterBytes; }

// The FSAVE layout: a 28-byte header, then eight 10-byte registers.
u8* X86GetMmxRegister(u32 index) { return X86GuestFpuImage.fsave + 28 + (index & 7) * 10; }

i32 X86WriteMemoryBlock(X86SegmentRegister* segment, u32 offset, const u8* buffer, u32 size) {
    u32 done = 0;
    while (done < size) {
        const u32 left = size - done;
        const u32 at = offset + done;
        const u8* p = buffer + done;
        bool ok;
        u32 piece;
        if (left >= 16) {
            piece = 16;
            ok = MemWriteOwordChecked(segment, at, p);
        } else if (left >= 10) {
            piece = 10;
            ok = MemWriteTwordChecked(segment, at, p);
        } else if (left >= 8) {
            piece = 8;
            u64 v;
            std::memcpy(&v, p, 8);
            ok = MemWriteQwordChecked(segment, at, v);
        } else if (left >= 4) {
            piece = 4;
            u32 v;
            std::memcpy(&v, p, 4);
            ok = MemWriteDwordChecked(segment, at, v);
        } else if (left >= 2) {
            piece = 2;
            u16 v;
            std::memcpy(&v, p, 2);
            ok = MemWriteWordChecked(segment, at, v);
        } else {
            piece = 1;
            ok = MemWriteByteChecked(segment, at, *p);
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

// Every translation goes, not only the operand's page.
bool X86Invlpg() {
    if (X86CpuMode == 0) return X86RaiseInvalidOpcode() && false;
    if ((X86Cr0 & 1) && X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
    return true;
}

bool X86Rdtsc(bool checkPrivilege) {
    if (checkPrivilege && X86CpuMode != 0 && (X86Cr4 & 4) && X86Cpl != 0)
        return X86RaiseGeneralProtection(0) && false;
    const u64 value = X86ReadTimeStampCounter();
    X86Gpr[kRegRax] = static_cast<u32>(value);
    X86Gpr[kRegRdx] = value >> 32;
    return true;
}
