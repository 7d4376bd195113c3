// System-management mode: SMI entry saves the state map at the top of the
// 64 KB at SMBASE + 0x8000 and enters real mode there; RSM reads the map
// back and returns to the mode it describes. Models with long mode use
// the 64-bit layout (revision 0x20064), which holds selectors and table
// bases but no descriptor images: RSM reloads those segments from the
// descriptor tables with the privilege checks off. The others use the
// 32-bit layout (revision 0x20000), whose reserved area carries CR4 and
// the six 40-byte segment images. The map is read and written physically.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/cpu_device.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

constexpr u32 kMapStart = 0xFDD0;  // the 64-bit layout's lowest field
constexpr u32 kMapBytes = 0x10000 - kMapStart;
constexpr u32 kRevision32 = 0x20000, kRevision64 = 0x20064;
constexpr u32 kImages32 = 0xFE04;
constexpr u32 kSelectors = 0xFFA8;
constexpr u32 kResetSmbase = 0x30000;
constexpr u32 kLongModeBit = 1u << 29;
constexpr u64 kEferDefined = kEferSce | kEferLme | kEferLma | kEferNxe | (1ull << 12) | (1ull << 13) | kEferFfxsr |
                             (1ull << 15);
constexpr u32 kCr0Pe = 1, kCr0Pg = 1u << 31, kCr0Nw = 1u << 29, kCr0Cd = 1u << 30;
constexpr u32 kCr4Pae = 1u << 5, kCr4Pcide = 1u << 17;

bool Layout64() { return (X86FeatureWords.ext1Edx & kLongModeBit) != 0; }

// The map in a buffer indexed by offset from SMBASE - kMapStart.
struct StateMap {
    u8 bytes[kMapBytes] = {};
    void Put(u32 offset, u64 value, u32 size) {
        for (u32 i = 0; i < size; ++i) bytes[offset - kMapStart + i] = static_cast<u8>(value >> (8 * i));
    }
    u64 Get(u32 offset, u32 size) const {
        u64 value = 0;
        for (u32 i = 0; i < size; ++i) value |= static_cast<u64>(bytes[offset - kMapStart + i]) << (8 * i);
        return value;
    }
    u8* At(u32 offset) { return bytes + offset - kMapStart; }
    const u8* At(u32 offset) const { return bytes + offset - kMapStart; }
};

X86SegmentRegister* const* Segments() { return X86SegmentTable; }  // ES, CS, SS, DS, FS, GS

// The fields of the 32-bit layout, at their offsets.
void Fill32(StateMap& m, u32 smbase) {
    m.Put(0xFE00, X86Cr4, 4);
    for (int i = 0; i < 6; ++i) X86WriteSegmentImage(*Segments()[i], m.At(kImages32 + 40 * i));
    m.Put(0xFEF8, smbase, 4);
    m.Put(0xFEFC, kRevision32, 4);
    for (int i = 0; i < 6; ++i) m.Put(kSelectors + 4 * i, Segments()[i]->Selector, 4);
    m.Put(0xFFC4, X86Tr.Selector, 4);
    m.Put(0xFFC8, X86Dr[7], 4);
    m.Put(0xFFCC, X86Dr[6], 4);
    for (int r = 0; r < 8; ++r) m.Put(0xFFD0 + 4 * r, X86Gpr[r], 4);
    m.Put(0xFFF0, X86Rip, 4);
    m.Put(0xFFF4, X86Rflags, 4);
    m.Put(0xFFF8, X86Cr3, 4);
    m.Put(0xFFFC, X86Cr0, 4);
}

void Fill64(StateMap& m, u32 smbase) {
    m.Put(0xFDD0, X86GdtrBase >> 32, 4);
    m.Put(0xFDD4, X86Ldtr.Base >> 32, 4);
    m.Put(0xFDD8, X86IdtrBase >> 32, 4);
    m.Put(0xFE40, X86Cr4, 8);
    m.Put(0xFE8C, X86GdtrBase, 4);
    m.Put(0xFE94, X86IdtrBase, 4);
    m.Put(0xFE9C, X86Ldtr.Base, 4);
    m.Put(0xFEF8, smbase, 4);
    m.Put(0xFEFC, kRevision64, 4);
    for (int r = 15; r >= 8; --r) m.Put(0xFF1C + 8 * (15 - r), X86Gpr[r], 8);
    for (int r = 0; r < 8; ++r) m.Put(0xFF5C + 8 * r, X86Gpr[r], 8);
    for (int i = 0; i < 6; ++i) m.Put(kSelectors + 4 * i, Segments()[i]->Selector, 4);
    m.Put(0xFFC0, X86Ldtr.Selector, 4);
    m.Put(0xFFC4, X86Tr.Selector, 4);
    m.Put(0xFFC8, X86Dr[7], 8);
    m.Put(0xFFD0, X86Dr[6], 8);
    m.Put(0xFFD8, X86Rip, 8);
    m.Put(0xFFE0, X86Msr.efer, 8);
    m.Put(0xFFE8, X86Rflags, 8);
    m.Put(0xFFF0, X86Cr3, 8);
    m.Put(0xFFF8, X86Cr0, 8);
}

// The fields of the layout, and nothing else, into guest memory.
void WriteMap(const StateMap& m, u32 smbase, bool layout64) {
    auto field = [&](u32 offset, u32 size) {
        WritePhysBytes(static_cast<u64>(smbase) + offset, m.At(offset), size, false, false);
    };
    if (layout64) {
        for (u32 offset : {0xFDD0u, 0xFDD4u, 0xFDD8u, 0xFE8Cu, 0xFE94u, 0xFE9Cu, 0xFED8u, 0xFEE0u, 0xFEF8u, 0xFEFCu,
                           0xFFA4u, 0xFFC0u, 0xFFC4u})
            field(offset, 4);
        for (u32 offset : {0xFDE8u, 0xFE40u, 0xFF9Cu, 0xFFC8u, 0xFFD0u, 0xFFD8u, 0xFFE0u, 0xFFE8u, 0xFFF0u, 0xFFF8u})
            field(offset, 8);
        for (u32 offset = 0xFF1C; offset <= 0xFF94; offset += 8) field(offset, 8);
    } else {
        field(0xFE00, 4);
        for (int i = 0; i < 6; ++i) {
            field(kImages32 + 40 * i, 16);
            field(kImages32 + 40 * i + 16, 16);
            field(kImages32 + 40 * i + 32, 8);
        }
        for (u32 offset : {0xFEF8u, 0xFEFCu, 0xFFA0u, 0xFFA4u, 0xFFC4u, 0xFFC8u, 0xFFCCu}) field(offset, 4);
        for (u32 offset = 0xFFD0; offset <= 0xFFFC; offset += 4) field(offset, 4);
    }
    field(0xFF00, 2);
    field(0xFF02, 2);
    for (int i = 0; i < 6; ++i) field(kSelectors + 4 * i, 4);
}

// The segment state of SMM entry: CS at SMBASE, the others at 0, all with
// 4 GB limits and bounds.
void SetSmmSegments(u32 smbase) {
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& s = *Segments()[i];
        const bool cs = &s == &X86SegCs;
        s.Selector = cs ? static_cast<u16>(smbase >> 4) : 0;
        s.Base = cs ? smbase : 0;
        s.Limit = 0xFFFFFFFF;
        s.Dpl = 0;
        s.Attributes = kSegPresent | kSegReadable | kSegWritable | kSegAccessed | (cs ? kSegCode : kSegData);
        X86EncodeDescriptor(s);
        s.LowerBound = 0;
        s.UpperBound = 0xFFFFFFFF;
        s.PageCacheKind = X86DerivePageCacheKind(s);
        X86InstallRealAccessors(s);
    }
}

void FlushAll() {
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
}

}  // namespace

u32 X86SmmBase() {
    const u32 smbase = static_cast<u32>(X86Msr.smbase);
    return smbase == 0xFFFFFFFF ? kResetSmbase : smbase;
}

bool X86EnterSmm() {
    if (X86SmmActive) return true;
    const u32 smbase = X86SmmBase();
    const bool layout64 = Layout64();
    StateMap map;
    if (layout64) {
        Fill64(map, smbase);
    } else {
        Fill32(map, smbase);
    }
    X86SegCs.Attributes &= ~kSegBig;
    X86SmmActive = 1;
    X86EnterRealMode(1);
    // The processor state of SMM entry.
    X86CpuMode = 0;
    X86LongSubMode = 0;
    X86PagingOn = 0;
    X86PaePaging = 0;
    X86FollowCodeMode();
    X86SetCpl(0);
    X86Rflags = 2;
    X86Cr0 &= ~static_cast<u64>(kCr0Pe | 0x4 | 0x8 | kCr0Pg);
    X86FpuTrapFlag = (X86Cr0 & 0xC) ? 1 : 0;
    X86WaitTrapFlag = 0;
    X86Cr4 = 0;
    X86Dr[7] = 0x400;
    if (layout64) X86Msr.efer = 0;
    X86DirectionStep = 1;
    X86StackAddressSize = 0;
    SetSmmSegments(smbase);
    X86Rip = 0x8000;
    ResetCodePosition();
    X86ChargeCyclesFloor(20);
    FlushAll();
    if (X86CurrentCpu) X86CurrentCpu->SuspendMemoryHooks();
    WriteMap(map, smbase, layout64);
    return true;
}

// ---- RSM

namespace {

// The register state a map describes, checked before anything is applied.
struct SavedState {
    u64 cr0, cr3, cr4, efer, rflags, rip, dr6, dr7;
    u64 gpr[16];
    u16 selectors[6], ldtr, tr;
    u64 gdtBase, idtBase, ldtBase;
    bool longMode;
};

SavedState ReadSaved(const StateMap& m, bool layout64) {
    SavedState s{};
    for (int i = 0; i < 6; ++i) s.selectors[i] = static_cast<u16>(m.Get(kSelectors + 4 * i, 4));
    s.tr = static_cast<u16>(m.Get(0xFFC4, 4));
    for (int r = 0; r < 16; ++r) s.gpr[r] = X86Gpr[r];
    if (layout64) {
        s.gdtBase = m.Get(0xFDD0, 4) << 32 | m.Get(0xFE8C, 4);
        s.ldtBase = m.Get(0xFDD4, 4) << 32 | m.Get(0xFE9C, 4);
        s.idtBase = m.Get(0xFDD8, 4) << 32 | m.Get(0xFE94, 4);
        s.cr4 = m.Get(0xFE40, 8);
        for (int r = 15; r >= 8; --r) s.gpr[r] = m.Get(0xFF1C + 8 * (15 - r), 8);
        for (int r = 0; r < 8; ++r) s.gpr[r] = m.Get(0xFF5C + 8 * r, 8);
        s.ldtr = static_cast<u16>(m.Get(0xFFC0, 4));
        s.dr7 = m.Get(0xFFC8, 8);
        s.dr6 = m.Get(0xFFD0, 8);
        s.rip = m.Get(0xFFD8, 8);
        s.efer = m.Get(0xFFE0, 8);
        s.rflags = m.Get(0xFFE8, 8);
        s.cr3 = m.Get(0xFFF0, 8);
        s.cr0 = m.Get(0xFFF8, 8);
    } else {
        s.cr4 = m.Get(0xFE00, 4);
        for (int r = 0; r < 8; ++r) s.gpr[r] = (X86Gpr[r] & ~0xFFFFFFFFull) | m.Get(0xFFD0 + 4 * r, 4);
        s.dr7 = m.Get(0xFFC8, 4);
        s.dr6 = m.Get(0xFFCC, 4);
        s.rip = m.Get(0xFFF0, 4);
        s.rflags = m.Get(0xFFF4, 4);
        s.cr3 = m.Get(0xFFF8, 4);
        s.cr0 = m.Get(0xFFFC, 4);
        s.efer = X86Msr.efer;
    }
    s.longMode = (s.cr0 & kCr0Pe) && (s.cr0 & kCr0Pg) && (s.efer & kEferLme);
    return s;
}

// A map the processor could not have written: RSM shuts down.
bool Impossible(const SavedState& s) {
    if ((s.cr0 >> 32) || (s.cr4 >> 32) || (s.efer & ~kEferDefined)) return true;
    if ((s.cr0 & (kCr0Pg | kCr0Pe)) == kCr0Pg || (s.cr0 & (kCr0Nw | kCr0Cd)) == kCr0Nw) return true;
    if (s.longMode && (!(s.cr4 & kCr4Pae) || (s.rflags & (1u << kFlagVm)))) return true;
    if ((s.cr4 & kCr4Pcide) && !s.longMode) return true;
    return false;
}

// TR from its selector without the busy checks of LTR.
void ReloadTaskRegister(u16 selector) {
    X86Descriptor d;
    u64 upper = 0;
    const bool wide = InLongMode();
    if (NullSelector(selector) || !X86FetchDescriptor(selector, &d, wide) ||
        (wide && !X86FetchDescriptorUpper(selector, d, &upper))) {
        X86MakeSegmentNull(X86Tr);
        X86Tr.Selector = selector;
        return;
    }
    SetRawDescriptor(X86Tr, d.low, d.high);
    X86Tr.Selector = selector;
    X86Tr.PageCacheKind = 0;
    X86DecodeDescriptor(X86Tr, nullptr);
    if (wide) X86Tr.Base |= (upper & 0xFFFFFFFFull) << 32;
    X86Tr.Dpl = 3;
}

// The 64-bit layout: LDTR, TR and the six registers from the tables.
void ReloadSegments(const SavedState& s) {
    X86SuppressFaults(false);
    X86Ldtr.Base = s.ldtBase;
    if (!X86Lldt(s.ldtr)) X86MakeSegmentNull(X86Ldtr);
    ReloadTaskRegister(s.tr);
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& seg = *Segments()[i];
        if (&seg == &X86SegCs) continue;
        if (!X86LoadSegmentProt(seg, s.selectors[i], 0)) X86MakeSegmentNull(seg);
    }
    if (!X86LoadCodeSegmentProt(X86SegCs, s.selectors[1])) X86MakeSegmentNull(X86SegCs);
    X86RestoreFaults(false);
}

// Real and V86 mode from the 64-bit layout: bases from the selectors;
// V86 segments take their fixed shape, real-mode ones keep SMM's limits.
void RealSegments(const SavedState& s) {
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& seg = *Segments()[i];
        seg.Selector = s.selectors[i];
        seg.Base = static_cast<u64>(s.selectors[i]) << 4;
        if (X86CpuMode != 2) continue;
        seg.Limit = 0xFFFF;
        seg.LowerBound = 0;
        seg.UpperBound = 0xFFFF;
        seg.Dpl = 3;
        seg.Attributes = kSegPresent | kSegReadable | kSegWritable | (&seg == &X86SegCs ? kSegCode : kSegData);
    }
    X86Ldtr.Selector = s.ldtr;
    X86Ldtr.Base = s.ldtBase;
    X86Tr.Selector = s.tr;
}

}  // namespace

bool X86Rsm() {
    if (!X86SmmActive) return UdFault();
    const u32 smbase = X86SmmBase();
    const bool layout64 = Layout64();
    StateMap map;
    for (u32 at = 0; at < kMapBytes; at += 16)
        X86ReadPhysical(static_cast<u64>(smbase) + kMapStart + at, 16, map.bytes + at);
    const SavedState s = ReadSaved(map, layout64);
    if (Impossible(s)) {
        X86EnterShutdown();
        return true;
    }
    const bool pae = (s.cr0 & kCr0Pe) && (s.cr0 & kCr0Pg) && (s.cr4 & kCr4Pae);
    if (pae && !s.longMode) {
        X86SuppressFaults(false);
        const bool loaded = PageLoadPaePdptes(static_cast<u32>(s.cr3), false);
        X86RestoreFaults(false);
        if (!loaded) {
            X86EnterShutdown();
            return true;
        }
    }
    // The handler may have moved SMBASE: the next SMI uses it.
    X86Msr.smbase = static_cast<u32>(map.Get(0xFEF8, 4));
    X86SmmActive = 0;
    X86ChargeCyclesFloor(20);

    X86Cr0 = s.cr0;
    X86Cr3 = s.cr3;
    X86Cr4 = s.cr4;
    X86Msr.efer = (s.efer & ~kEferLma) | (s.longMode ? kEferLma : 0);
    X86Dr[6] = s.dr6;
    X86Dr[7] = s.dr7;
    X86Rflags = s.rflags | 2;
    X86CpuMode = !(s.cr0 & kCr0Pe) ? 0 : (s.rflags & (1u << kFlagVm)) ? 2 : 1;
    X86PagingOn = X86CpuMode != 0 && (s.cr0 & kCr0Pg) ? 1 : 0;
    X86PaePaging = X86PagingOn && (s.longMode || (s.cr4 & kCr4Pae)) ? 1 : 0;
    X86FpuTrapFlag = (X86Cr0 & 0xC) ? 1 : 0;
    X86WaitTrapFlag = (X86Cr0 & 0xA) == 0xA ? 1 : 0;
    // Nothing translated under SMM's real mode may serve the restored one.
    FlushAll();
    if (layout64) {
        X86GdtrBase = s.gdtBase;
        X86IdtrBase = s.idtBase;
        X86LongSubMode = s.longMode ? -1 : 0;
        if (X86CpuMode == 1) {
            ReloadSegments(s);
        } else {
            RealSegments(s);
        }
    } else {
        X86LongSubMode = 0;
        for (int i = 0; i < 6; ++i) {
            X86ReadSegmentImage(*Segments()[i], map.At(kImages32 + 40 * i));
            Segments()[i]->Selector = s.selectors[i];
        }
        X86Tr.Selector = s.tr;
    }
    X86FollowCodeMode();
    for (int r = 0; r < 16; ++r) X86Gpr[r] = s.gpr[r];
    X86Rip = X86LongSubMode > 0 ? s.rip : static_cast<u32>(s.rip);
    u8 cpl = 0;
    if (X86CpuMode == 2) {
        cpl = 3;
    } else if (X86CpuMode == 1) {
        cpl = X86SegSs.Attributes ? X86SegSs.Dpl : static_cast<u8>(X86SegCs.Selector & 3);
    }
    X86SetCpl(cpl);
    X86SetStackSizeRecord();
    X86DirectionStep = (s.rflags & (1u << kFlagDf)) ? -1 : 1;
    for (int i = 0; i < 6; ++i) Segments()[i]->PageCacheKind = X86DerivePageCacheKind(*Segments()[i]);
    InstallSetsForMode();
    X86UpdateAlignmentCheck();
    FlushAll();
    ResetCodePosition();
    if (X86CurrentCpu) X86CurrentCpu->ResumeMemoryHooks();
    if (s.rflags & (1u << kFlagTf)) X86RequestBlockExit();
    return true;
}
