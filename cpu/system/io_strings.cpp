// INS and OUTS, single and repeated. The repeated forms with 16- and
// 32-bit addressing run budget-sized chunks (at least 8 elements); a chunk
// that lies in one 1 KB page, upwards, inside the segment (and inside 64 KB
// with 16-bit addressing), without PAE paging and, for INS, away from the
// TSS's I/O bitmap, is translated once and moved straight between the port
// and the physical page. Every other chunk goes element by element through
// the checked accessors, checking the port again for each element. The
// forms with 64-bit addressing move one element per call.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

namespace {

u16 Port() { return static_cast<u16>(X86Gpr[kRegRdx]); }
bool Down() { return FlagSet(kFlagDf); }

u8 CostOpcode(bool in, u32 width) {
    if (in) return width == 1 ? 0x6C : 0x6D;
    return width == 1 ? 0x6E : 0x6F;
}

// The port bus, after the caller saved the guest FPU state. Without a
// machine every port reads all ones and takes every write.
template <u32 W>
u32 BusRead(u16 port, u8* status) {
    *status = 0;
    emu::CPortSpace* bus = PortBus();
    if (!bus) return W == 4 ? 0xFFFFFFFFu : (1u << (8 * W)) - 1;
    if constexpr (W == 1) return bus->ReadByte(port, false, status);
    if constexpr (W == 2) return bus->ReadWord(port, false, status);
    return bus->ReadDword(port, false, status);
}
template <u32 W>
void BusWrite(u16 port, u32 value) {
    emu::CPortSpace* bus = PortBus();
    if (!bus) return;
    if constexpr (W == 1) bus->WriteByte(port, static_cast<u8>(value));
    if constexpr (W == 2) bus->WriteWord(port, static_cast<u16>(value));
    if constexpr (W == 4) bus->WriteDword(port, value);
}
// The read of a fast chunk: the handler that answered last is called
// straight; when it declines (or there is none) the port space answers and
// names the handler to use next.
template <u32 W>
u32 BusReadCached(u16 port, emu::PortReadHandler& handler, void*& context) {
    u32 value = 0;
    if (handler && handler(context, port, W, &value, false)) return value;
    handler = nullptr;
    emu::CPortSpace* bus = PortBus();
    if (!bus) return W == 4 ? 0xFFFFFFFFu : (1u << (8 * W)) - 1;
    if constexpr (W == 1) return bus->ReadByteWithHandler(port, false, &handler, &context);
    if constexpr (W == 2) return bus->ReadWordWithHandler(port, false, &handler, &context);
    return bus->ReadDwordWithHandler(port, false, &handler, &context);
}

// The memory side of one element.
template <u32 W>
bool ReadElement(X86SegmentRegister* s, u32 offset, u32* out) {
    if constexpr (W == 1) {
        u8 v;
        const bool ok = MemReadByteChecked(s, offset, &v);
        *out = v;
        return ok;
    } else if constexpr (W == 2) {
        u16 v;
        const bool ok = MemReadWordChecked(s, offset, &v);
        *out = v;
        return ok;
    } else {
        return MemReadDwordChecked(s, offset, out);
    }
}
template <u32 W>
bool ReadElement64(u64 linear, u32* out) {
    if constexpr (W == 1) {
        u8 v;
        const bool ok = MemReadByte64(linear, &v);
        *out = v;
        return ok;
    } else if constexpr (W == 2) {
        u16 v;
        const bool ok = MemReadWord64(linear, &v);
        *out = v;
        return ok;
    } else {
        return MemReadDword64(linear, out);
    }
}
// INS stores: the byte never through a cached host pointer, the word and
// dword with the alignment check of the I/O string elements.
template <u32 W>
bool WriteElement(u32 offset, u32 value) {
    if constexpr (W == 1) return MemWriteByteCheckedB(&X86SegEs, offset, static_cast<u8>(value));
    if constexpr (W == 2) return MemInsWordOne(&X86SegEs, offset, value);
    return MemInsDwordOne(&X86SegEs, offset, value);
}
template <u32 W>
bool WriteElement64(u64 linear, u32 value) {
    if constexpr (W == 1) return MemWriteByte64(linear, static_cast<u8>(value));
    if constexpr (W == 2) return MemWriteWord64(linear, static_cast<u16>(value));
    return MemWriteDword64(linear, value);
}

// One element at the current index, the permission checked first; false
// leaves the registers as they were.
template <u32 A, u32 W, bool In>
bool Element(u16 port) {
    if constexpr (In) {
        if (!X86IoPermitted(port, W)) return false;
        X86SaveGuestFpuState();
        u8 status;
        u32 value = BusRead<W>(port, &status);
        if (X86InstructionAborted) return false;
        if (status) value = 0;
        if constexpr (A == 64) return WriteElement64<W>(X86Gpr[kRegRdi], value);
        return WriteElement<W>(static_cast<u32>(Reg<A>(kRegRdi)), value);
    } else {
        u32 value;
        if constexpr (A == 64) {
            if (!ReadElement64<W>(X86Gpr[kRegRsi] + SegmentBase64(SourceSegment()), &value)) return false;
        } else {
            if (!ReadElement<W>(SourceSegment(), static_cast<u32>(Reg<A>(kRegRsi)), &value)) return false;
        }
        if (!X86IoPermitted(port, W)) return false;
        X86SaveGuestFpuState();
        BusWrite<W>(port, value);
        return !X86InstructionAborted;
    }
}

template <u32 A, bool In>
void StepIndex(u32 width) {
    const int r = In ? kRegRdi : kRegRsi;
    AddReg<A>(r, Down() ? -static_cast<i64>(width) : width);
    if (A == 32) ClearUpper(r);
}

// ---- the fast path: one translation, then the page directly

template <u32 W>
u64 FastOuts(u16 port, u64 physical, u64 n) {
    const X86PhysicalPage page = X86LookupPhysicalPage(static_cast<u32>(physical));
    const u8* host = X86ReadClass(page.entry) == kReadClassRam ? X86PageReadHost(page) : nullptr;
    if (host) host += physical & 0x3FF;
    for (u64 i = 0; i < n; ++i) {
        u32 value = 0;
        if (host) {
            std::memcpy(&value, host + i * W, W);
        } else {
            X86ReadPhysical(physical + i * W, W, reinterpret_cast<u8*>(&value));
        }
        BusWrite<W>(port, value);
        if (X86InstructionAborted) return i;
    }
    return n;
}

template <u32 W>
u64 FastIns(u16 port, u64 physical, u64 n) {
    const X86PhysicalPage page = X86LookupPhysicalPage(static_cast<u32>(physical));
    u8* host = X86WriteClass(page.entry) == kWriteClassRam ? X86PageWriteHost(page) : nullptr;
    if (host) host += physical & 0x3FF;
    emu::PortReadHandler handler = nullptr;
    void* context = nullptr;
    for (u64 i = 0; i < n; ++i) {
        const u32 value = BusReadCached<W>(port, handler, context);
        if (X86InstructionAborted) return i;
        if (host) {
            std::memcpy(host + i * W, &value, W);
        } else {
            // Devices and pages holding translated code.
            WritePhysBytes(physical + i * W, reinterpret_cast<const u8*>(&value), W, true, true);
        }
    }
    return n;
}

// Whether a chunk of bytes at index may take the fast path.
template <u32 A, bool In>
bool FastPathFits(const X86SegmentRegister* s, u64 index, u64 bytes, bool checked, const u64* area) {
    if (Down() || In64BitCode() || X86PaePaging) return false;
    const u32 linear = static_cast<u32>(s->Base + index);
    if ((((linear & 0x3FF) + bytes - 1) & ~0x3FFull) != 0) return false;
    const u64 last = index + bytes - 1;
    if (last > 0xFFFFFFFFull || last > s->UpperBound || (A == 16 && last > 0xFFFF)) return false;
    // Stores near the I/O bitmap could change the permission of the next
    // element: those chunks check every element.
    if (In && checked && linear <= area[1] && static_cast<u64>(linear) + 0x3FF >= area[0]) return false;
    return true;
}

// The chunked forms (16- and 32-bit addressing).
template <u32 A, u32 W, bool In>
bool RepIo() {
    const int index = In ? kRegRdi : kRegRsi;
    const u64 count = Reg<A>(kRegRcx);
    if (count == 0) return true;
    const u16 port = Port();
    u64 area[2];
    const bool checked = X86CpuMode == 2 || (X86CpuMode == 1 && X86Cpl > Iopl());
    if (!X86IoPermitted(port, W, area)) return false;

    const u32 c = OpcodeCost(CostOpcode(In, W));
    u64 n;
    if (FlagSet(kFlagTf)) {
        n = 1;
    } else if (count <= 8) {
        n = count;
    } else {
        const i64 q = static_cast<i64>(CpuCycleBudget) / (c == 0 ? 1 : c) + 1;
        n = q <= 7 ? 8 : (count < static_cast<u64>(q) ? count : static_cast<u64>(q));
    }

    X86SegmentRegister* s = In ? &X86SegEs : SourceSegment();
    const u64 at = Reg<A>(index);
    const u64 bytes = n * W;
    u64 done;
    if (FastPathFits<A, In>(s, at, bytes, checked, area)) {
        const bool rights = (s->Attributes & (In ? kSegWritable : kSegReadable)) != 0;
        if (!rights || at < s->LowerBound) {
            if (In) {
                X86RaiseGeneralProtection(0);
            } else {
                X86RaiseSegmentFault(s);
            }
            return false;
        }
        if (W > 1 && X86AlignmentCheckActive && (at & (W - 1)) != 0) {
            X86RaiseAlignmentCheck();
            return false;
        }
        u64 physical;
        if (!PageTranslate(static_cast<u32>(s->Base + at), In ? kTlbWrite : kTlbRead, physical)) return false;
        SetReg<A>(index, at + bytes);
        SetReg<A>(kRegRcx, count - n);
        ChargeCycles(static_cast<i64>(n) * c);
        X86SaveGuestFpuState();
        done = In ? FastIns<W>(port, physical, n) : FastOuts<W>(port, physical, n);
        if (done < n) SetReg<A>(index, Reg<A>(index) - (n - done) * W);
    } else {
        SetReg<A>(kRegRcx, count - n);
        ChargeCycles(static_cast<i64>(n) * c);
        for (done = 0; done < n; ++done) {
            if (!Element<A, W, In>(port)) break;
            StepIndex<A, In>(W);
        }
    }
    if (done < n) {
        const u64 undone = n - done;
        ChargeCycles(-static_cast<i64>(undone) * c);
        SetReg<A>(kRegRcx, Reg<A>(kRegRcx) + undone);
        if (A == 32 && In64BitCode() && done > 0) {
            ClearUpper(kRegRcx);
            ClearUpper(index);
        }
        return false;
    }
    if (A == 32) {
        ClearUpper(kRegRcx);
        ClearUpper(index);
    }
    return true;
}

// The forms with 64-bit addressing: one element per call; a fault or a
// device abort leaves RCX, the index and the budget as they were.
template <u32 W, bool In>
bool RepIo64() {
    if (X86Gpr[kRegRcx] == 0) return true;
    if (!Element<64, W, In>(Port())) return false;
    StepIndex<64, In>(W);
    ChargeCycles(OpcodeCost(CostOpcode(In, W)));
    --X86Gpr[kRegRcx];
    return true;
}

// Single INS and OUTS: the port is checked before memory is touched.
template <u32 A, u32 W, bool In>
bool SingleIo() {
    if (!In && !X86IoPermitted(Port(), W)) return false;
    if (!Element<A, W, In>(Port())) return false;
    StepIndex<A, In>(W);
    return true;
}

}  // namespace

bool X86RepOutsbA16() { return RepIo<16, 1, false>(); }
bool X86RepOutswA16() { return RepIo<16, 2, false>(); }
bool X86RepOutsdA16() { return RepIo<16, 4, false>(); }
bool X86RepOutsbA32() { return RepIo<32, 1, false>(); }
bool X86RepOutswA32() { return RepIo<32, 2, false>(); }
bool X86RepOutsdA32() { return RepIo<32, 4, false>(); }
bool X86RepOutsbA64() { return RepIo64<1, false>(); }
bool X86RepOutswA64() { return RepIo64<2, false>(); }
bool X86RepOutsdA64() { return RepIo64<4, false>(); }
bool X86RepInsbA16() { return RepIo<16, 1, true>(); }
bool X86RepInswA16() { return RepIo<16, 2, true>(); }
bool X86RepInsdA16() { return RepIo<16, 4, true>(); }
bool X86RepInsbA32() { return RepIo<32, 1, true>(); }
bool X86RepInswA32() { return RepIo<32, 2, true>(); }
bool X86RepInsdA32() { return RepIo<32, 4, true>(); }
bool X86RepInsbA64() { return RepIo64<1, true>(); }
bool X86RepInswA64() { return RepIo64<2, true>(); }
bool X86RepInsdA64() { return RepIo64<4, true>(); }

bool X86OutsbA16() { return SingleIo<16, 1, false>(); }
bool X86OutswA16() { return SingleIo<16, 2, false>(); }
bool X86OutsdA16() { return SingleIo<16, 4, false>(); }
bool X86OutsbA32() { return SingleIo<32, 1, false>(); }
bool X86OutswA32() { return SingleIo<32, 2, false>(); }
bool X86OutsdA32() { return SingleIo<32, 4, false>(); }
bool X86OutsbA64() { return SingleIo<64, 1, false>(); }
bool X86OutswA64() { return SingleIo<64, 2, false>(); }
bool X86OutsdA64() { return SingleIo<64, 4, false>(); }
bool X86InsbA16() { return SingleIo<16, 1, true>(); }
bool X86InswA16() { return SingleIo<16, 2, true>(); }
bool X86InsdA16() { return SingleIo<16, 4, true>(); }
bool X86InsbA32() { return SingleIo<32, 1, true>(); }
bool X86InswA32() { return SingleIo<32, 2, true>(); }
bool X86InsdA32() { return SingleIo<32, 4, true>(); }
bool X86InsbA64() { return SingleIo<64, 1, true>(); }
bool X86InswA64() { return SingleIo<64, 2, true>(); }
bool X86InsdA64() { return SingleIo<64, 4, true>(); }
