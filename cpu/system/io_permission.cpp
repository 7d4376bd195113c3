// The I/O permission check of IN, OUT, INS and OUTS, and the port accesses
// of IN and OUT. With CPL above IOPL in protected mode (64-bit code
// included), and always in virtual-8086 mode, every port byte an access
// touches needs its bit clear in the I/O bitmap of a 32-bit TSS; a 16-bit
// TSS has no bitmap and refuses them all.
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

namespace {

constexpr u32 kIoMapBaseOffset = 0x66;

u64 TssLinear(u32 offset) {
    if (X86LongSubMode != 0) return X86Tr.Base + offset;
    return static_cast<u32>(X86Tr.Base + offset);
}

// size bytes at TR offset with supervisor rights: past the TSS limit
// #GP(0); the TSS pages need no user access.
bool ReadTss(u32 offset, u32 size, u32* out, bool raiseFaults) {
    if (static_cast<u64>(offset) + size - 1 > X86Tr.Limit) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    const u64 linear = TssLinear(offset);
    if (size == 2) {
        u16 v;
        const bool ok = X86LongSubMode != 0 ? MemSystemReadWordPae(linear, &v, raiseFaults)
                                            : MemSystemReadWord(static_cast<u32>(linear), &v, raiseFaults);
        *out = v;
        return ok;
    }
    u8 v;
    const bool ok = X86LongSubMode != 0 ? MemSystemReadBytePae(linear, &v, raiseFaults)
                                        : MemSystemReadByte(static_cast<u32>(linear), &v, raiseFaults);
    *out = v;
    return ok;
}

bool CheckBitmap(u32 first, u32 last, u8* denied, bool raiseFaults, u64* area) {
    if ((X86Tr.Selector & 0xFFFC) == 0) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    if (!(X86Tr.Attributes & kSegBig)) return true;
    u32 mapBase;
    if (!ReadTss(kIoMapBaseOffset, 2, &mapBase, raiseFaults)) return false;
    if (area) {
        area[0] = TssLinear(kIoMapBaseOffset);
        area[1] = TssLinear(mapBase + (last >> 3));
    }
    *denied = 0;
    // One byte per port, all of them, whatever an earlier bit said.
    for (u32 port = first; port <= last; ++port) {
        u32 bits;
        if (!ReadTss(mapBase + (port >> 3), 1, &bits, raiseFaults)) return false;
        if ((bits >> (port & 7)) & 1) *denied = 1;
    }
    return true;
}

template <typename T>
T PortRead(u16 port, u8* status) {
    *status = 0;
    emu::CPortSpace* bus = PortBus();
    X86SaveGuestFpuState();
    if (!bus) return static_cast<T>(~0u);
    if constexpr (sizeof(T) == 1) return bus->ReadByte(port, false, status);
    if constexpr (sizeof(T) == 2) return bus->ReadWord(port, false, status);
    if constexpr (sizeof(T) == 4) return bus->ReadDword(port, false, status);
}

}  // namespace

bool X86CheckIoPermission(u32 first, u32 last, u8* denied, u8 keepFaults, u64* area) {
    const bool keep = keepFaults != 0;
    *denied = 1;
    if (area) area[0] = area[1] = 0;
    X86SuppressFaults(keep);
    const bool ok = CheckBitmap(first, last, denied, keep, area);
    X86RestoreFaults(keep);
    return ok;
}

bool X86IoPermitted(u16 port, u32 width, u64* area) {
    if (area) area[0] = area[1] = 0;
    if (X86CpuMode == 0 || (X86CpuMode == 1 && X86Cpl <= Iopl())) return true;
    u8 denied;
    if (!X86CheckIoPermission(port, port + width - 1, &denied, 1, area)) return false;
    if (denied) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    return true;
}

// A port access may change the A20 mask or memory decoding: the runner
// looks the page up again.
bool X86PortIn(u16 port, u32 width, u32* value) {
    if (!X86IoPermitted(port, width)) return false;
    JitCodePos = kJitNoPosition;
    u8 status;
    u32 v;
    if (width == 1) {
        v = PortRead<u8>(port, &status);
    } else if (width == 2) {
        v = PortRead<u16>(port, &status);
    } else {
        v = PortRead<u32>(port, &status);
    }
    if (X86InstructionAborted) return false;
    if (status == 0) *value = v;
    return true;
}

bool X86PortOut(u16 port, u32 width, u32 value) {
    if (!X86IoPermitted(port, width)) return false;
    JitCodePos = kJitNoPosition;
    X86SaveGuestFpuState();
    if (emu::CPortSpace* bus = PortBus()) {
        if (width == 1) {
            bus->WriteByte(port, static_cast<u8>(value));
        } else if (width == 2) {
            bus->WriteWord(port, static_cast<u16>(value));
        } else {
            bus->WriteDword(port, value);
        }
    }
    return !X86InstructionAborted;
}

namespace {

u16 OperandPort() {
    u16 port;
    std::memcpy(&port, X86Operand2Ptr, 2);
    return port;
}

template <typename T>
void OutOperand() {
    T value;
    std::memcpy(&value, X86OperandPtr, sizeof(T));
    X86PortOut(OperandPort(), sizeof(T), value);
}

template <typename T>
void InOperand() {
    u32 value;
    T old;
    std::memcpy(&old, X86OperandPtr, sizeof(T));
    value = old;
    if (X86PortIn(OperandPort(), sizeof(T), &value)) {
        const T v = static_cast<T>(value);
        std::memcpy(X86OperandPtr, &v, sizeof(T));
    }
}

}  // namespace

void X86OutByteOperand() { OutOperand<u8>(); }
void X86OutWordOperand() { OutOperand<u16>(); }
void X86InByteOperand() { InOperand<u8>(); }
void X86InDwordOperand() { InOperand<u32>(); }
