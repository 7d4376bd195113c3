#include "cpu/core/x86_cpu.h"

#include "foundation/host_services.h"

#include <cstring>

#include "cpu/core/branches.h"
#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/segments.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/models/catalogue.h"
#include "cpu/paging/paging.h"
#include "foundation/host_services.h"
#include "foundation/menu.h"
#include "foundation/settings.h"
#include "framework/device_menu.h"
#include "framework/memory_map.h"

namespace emu {

namespace {

// Per model class: reset values of RFLAGS, the EFLAGS mask, the address
// mask, DX, DR6 and DR7 (the RIP mask follows the code mode).
struct ModelClassReset {
    u32 lastCode;
    u32 rflags;
    u64 eflagsMask;
    u64 addressMask;
    u16 dx;
    bool debugRegisters;
    u32 dr6;
    u32 dr7;
};
constexpr ModelClassReset kModelClasses[] = {
    {0x1FFF, 0xF002, 0xED5, 0xFFFFF, 0x0100, false, 0, 0},
    {0x2FFF, 0x2, 0xFD5, 0xFFFFFF, 0x0200, false, 0, 0},
    {0x3FFF, 0xFFFC802A, 0x37FD5, 0xFFFFFFFF, 0x0308, true, 0xFFFF1FF0, 0},
    {0x4FFF, 0x2, 0x77FD5, 0xFFFFFFFF, 0x0400, true, 0xFFFF1FF0, 0},
    {0xFFFFFFFF, 0x2, 0x2F7FD5, 0xFFFFFFFF, 0x0500, true, 0xFFFF0FF0, 0x400},
};

const ModelClassReset& ModelClass(u32 code) {
    for (const ModelClassReset& c : kModelClasses) {
        if (code <= c.lastCode) return c;
    }
    return kModelClasses[4];
}

void SetSegment(X86SegmentRegister& s, u16 selector, u64 base, u32 attributes, u8 dpl) {
    s.Selector = selector;
    s.Base = base;
    s.Limit = 0xFFFF;
    s.Dpl = dpl;
    s.Attributes = attributes;
    s.LowerBound = 0;
    s.UpperBound = 0xFFFF;
    X86EncodeDescriptor(s);
}

// What FNINIT and FNSAVE leave: control word 0x037F (every exception
// masked), status 0, every tag empty, the reserved halves of the three
// words all ones; registers and pointer fields zero.
void ResetFpuImage() {
    std::memset(&X86GuestFpuImage, 0, sizeof(X86GuestFpuImage));
    const u8 words[12] = {0x7F, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(X86GuestFpuImage.fsave, words, sizeof(words));
    X87ControlUnmasked = 0;
}

}  // namespace

void X86ResetRegisterState() {
    X86Rip = 0xFFF0;
    for (u64& reg : X86Gpr) reg = 0;
    const u32 code = CpuModelCode;
    const u64 csBase = code <= 0x1FFF ? 0xF0000 : (code <= 0x2FFF ? 0xFF0000 : 0xFFFF0000);
    SetSegment(X86SegCs, 0xF000, csBase, 0x4047, 0);
    for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegSs, &X86SegFs, &X86SegGs})
        SetSegment(*s, 0, 0, 0x4027, 0);
    X86Cr0 = 0x60000010;
    X86Cr2 = X86Cr3 = X86Cr4 = X86Cr8 = 0;
    for (u64& dr : X86Dr) dr = 0;
    X86Dr[6] = 0xFFFF0FF0;
    X86Dr[7] = 0x400;
    X86Tr6 = X86Tr7 = 0;
    X86GdtrBase = X86IdtrBase = 0;
    X86GdtrLimit = X86IdtrLimit = 0xFFFF;
    SetSegment(X86Ldtr, 0, 0, 0x4185, 3);
    SetSegment(X86Tr, 0, 0, 0x4285, 0);
    X86Tr.Dpl = 3;
    for (X86SegmentRegister* s : X86SegmentTable) {
        if (s) s->PageCacheKind = X86DerivePageCacheKind(*s);
    }
}

CX86CpuCore::CX86CpuCore() {
    X86InitRegisterTables();
    X86InterruptReturnValue = 0;
    defaultCacheMode = 1;
    dynCacheMode = 0;
}

CX86CpuCore::~CX86CpuCore() { JitReleaseCodeCache(); }

void CX86CpuCore::Stop() {
    CCpuDevice::Stop();
    JitReleaseCodeCache();
}

bool CX86CpuCore::Start(int* value) {
    X86Executing = X86Interpreting = 0;
    X86InterruptReturnValue = 0;
    if (JitActive) return false;
    u32 records = 0, pageKb = 0, totalKb = 0;
    const u64 ram = memoryMap ? emu::g_memoryTables.ramSize : 0;
    if (!X86GetCodeCacheGeometry(dynCacheMode, defaultCacheMode, ram, &records, &pageKb, &totalKb)) {
        records = 64;
        pageKb = 1;
        totalKb = 4096;
    }
    X86InitRegisterTables();
    X86ResetLinearPageCaches();
    if (!CCpuDevice::Start(value)) return false;
    const u64 codeBytes = JitCodeBufferBytes(totalKb);
    const char* translatorOff = nullptr;
    if (!JitDecideTranslator(codeBytes, &translatorOff) && translatorOff) {
        Print("CPU: translator off (%s), running interpreted", translatorOff);
    }
    std::string unknown;
    if (JitTranslatorOn && !JitApplyDisableList(jitDisable.GetNarrowText(), &unknown)) {
        Print("CPU: \"JitDisable\" names no switch \"%s\"", unknown.c_str());
    }
    if (!JitInitCodeCache(records, pageKb, static_cast<u32>(codeBytes / 1024))) {
        ReportError("Memory become too fragmented to allocate all emulated RAM. Please, restart application.");
        return false;
    }
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    X86PageTlbTagBits = 0;
    X86AlignmentCheckActive = 0;
    X86Interpreting = 0;
    X86SaveGuestFpuState();
    X86TscAccumulator = 0;
    X86TscReference = GetScaledCycleCount();
    X86ResetPendingExceptions();
    X86HostAbortRequest = 0;
    ResetProcessor();
    JitBindCurrentPosition();
    return true;
}

void CX86CpuCore::ResetProcessor() {
    CCpuDevice::ResetProcessor();
    X86InitModelIdentity(CpuModelCode);
    X86ResetRegisterState();
    X86CurrentByteRegisterTable = X86ByteRegisterTable;
    // Whatever the host unit holds of the guest is dropped.
    X86SaveGuestFpuState();
    ResetFpuImage();
    X86MmxActive = 0;
    X86FpuTrapFlag = (X86Cr0 & 0xC) ? 1 : 0;
    X86WaitTrapFlag = ((X86Cr0 & 0xA) == 0xA) ? 1 : 0;
    std::memset(X86VectorFile, 0, sizeof(X86VectorFile));
    X86Mxcsr = 0x1F80;
    X86Rflags = 0x2;
    const ModelClassReset& c = ModelClass(CpuModelCode);
    X86Rflags = c.rflags;
    X86EflagsMask = (X86EflagsMask & ~0xFFFFFFFFull) | c.eflagsMask;
    SetAddressMask(c.addressMask);
    X86Gpr[kRegRdx] = (X86Gpr[kRegRdx] & ~0xFFFFull) | c.dx;
    if (c.debugRegisters) {
        X86Dr[6] = c.dr6;
        X86Dr[7] = c.dr7;
    }
    if (CpuModelCode >= 0x3000 && CpuModelCode <= 0x3FFF) X86Cr0 = 0x7FFFFFE0;
    X86PendingStopLevel.store(0);
    CpuLeaveBlockFlag.store(1, std::memory_order_relaxed);
    userFlag_ = 0;
    X86ResetPendingExceptions();
    X86Halted = 0;
    X86StackAddressSize = X86LongSubMode > 0 ? 1 : ((X86SegSs.Attributes & kSegBig) ? -1 : 0);
    X86Executing = 0;
    X86LongModeEntered = 0;
    X86BackwardRepMovsdSeen = 0;
    ResetMsrs(0);
    X86ResetVmx();
    X86ResetXcr0();
    X86PagingOn = 0;
    X86PaePaging = 0;
    for (int i = 0; i < 4; ++i) X86Pdpte[i] = X86PdpteBase[i] = 0;
    X86RmwTarget = {};
    // Every TLB entry empty whatever the paging state.
    PageResetTlbs();
    X86ResetLinearPageCaches();
    X86CpuMode = 0;
    X86LongSubMode = 0;
    X86Cpl = X86PreviousCpl = 0;
    X86AlignmentCheckActive = 0;
    X86SmmActive = 0;
    X86FollowCodeMode();
    X86EnterRealMode(1);
    X86ResetJumpContinuations();
    X86ApplyFeatureFilter(localApic_ != 0);
    X86DirectionStep = (X86Rflags & 0x400) ? -1 : 1;
}

u64 CX86CpuCore::TranslateCodeAddress() { return X86SegCs.TranslateCode ? X86SegCs.TranslateCode() : ~0ull; }

bool CX86CpuCore::TranslateCode(bool) { return false; }

void CX86CpuCore::BuildCodePage() { X86Operand.segment = nullptr; }

bool CX86CpuCore::SetVideoWindow(u64 base, u64 last) {
    const bool changed = CCpuDevice::SetVideoWindow(base, last);
    if (changed) {
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
        X86RefreshSegmentAccessors();
    }
    return changed;
}

bool CX86CpuCore::SetVideoBuffers(void* frame, u64 frameBytes, u8* dirtyMap, u64 dirtyMapBytes, u8* changedFlag) {
    const bool changed = CCpuDevice::SetVideoBuffers(frame, frameBytes, dirtyMap, dirtyMapBytes, changedFlag);
    if (changed) {
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
        X86RefreshSegmentAccessors();
    }
    return changed;
}

void CX86CpuCore::Resynchronize() {
    X86EndBlockAfterInstruction();
    if (JitActive) {
        JitCodePos = kJitNoPosition;
        if (JitInvalidateCodePage(-1)) JitBindCurrentPosition();
    }
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    const u8 executing = X86Executing;
    ResetProcessor();
    X86Executing = executing;
    CCpuDevice::Resynchronize();
}

u64 CX86CpuCore::StopAtCurrentInstruction() {
    if (!X86Executing) return GetLinearPc();
    JitBlockMayContinue = 0;
    if (JitCurEntry) JitCurEntry->Flags &= 0x1FFF;
    X86EndTimeSlice();
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    return GetLinearPc();
}

bool CX86CpuCore::AbortInstruction() {
    if (!X86Executing) return false;
    if (X86InstructionAborted) return true;
    if (JitTranslatorOn) {
        u8 tag = 0, length = 0;
        bool noBlock = false;
        JitCutAtHelperReturn(&tag, &length, &noBlock, &JitPatchedExitByte);
        JitSetRestartFromExit(tag, length);
    } else if (JitCurEntry) {
        const u64 length = JitCurEntry->Length;
        if (X86LongSubMode > 0) {
            X86RestartPc = X86Rip - length;
        } else if (X86SegCs.Attributes & kSegBig) {
            X86RestartPc = static_cast<u32>(X86Rip - length);
        } else {
            X86RestartPc = static_cast<u16>(X86Rip - length);
        }
    }
    X86EndTimeSlice();
    X86HostAbortRequest = 1;
    X86InstructionAborted = 1;
    BreakExecution();
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    return true;
}

u64 CX86CpuCore::GetLinearPc() { return X86SegCs.Base + (X86Executing ? X86RestartPc : X86Rip); }

void CX86CpuCore::SetAddressMask(u64 mask) {
    if (mask == GetAddressMask()) return;
    // Code keyed by the old mask's addresses stops at its next joint.
    JitCutRunningChain();
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
    X86RefreshSegmentAccessors();
    CCpuDevice::SetAddressMask(mask);
}

void CX86CpuCore::BreakExecution() {
    // Off the emulation thread only the flag may be touched. On it a running
    // slice leaves its entry walk at once, also when another thread has set
    // the flag already (a fault must not wait for the next page switch).
    if (X86Executing && X86CurrentCpu == this && JitOnEmulationThread()) JitCodePos = kJitNoPosition;
    CCpuDevice::BreakExecution();
}

// The debugger's read: the supervisor byte read with faults off, by the
// 32-bit address outside 64-bit code and the full one in it, where a
// non-canonical address reads nothing (the walk would take it for its
// canonical alias).
bool CX86CpuCore::ReadLinearByte(u64 linear, u8* out) {
    if (X86LongSubMode > 0) return X86IsCanonical(linear) && MemSystemReadBytePae(linear, out, false);
    return MemSystemReadByte(static_cast<u32>(linear), out, false);
}

void CX86CpuCore::InvalidateCodePage(u32 page) {
    if (JitActive) {
        JitCodePos = kJitNoPosition;
        if (JitInvalidateCodePage(static_cast<i32>(page))) JitBindCurrentPosition();
    }
    // Page changes may move host pointers that the caches hold.
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
}

void CX86CpuCore::InvalidateAllCode() { InvalidateCodePage(0xFFFFFFFF); }

void CX86CpuCore::RequestStop(i32 level) {
    i32 current = X86PendingStopLevel.load();
    while (current < level && !X86PendingStopLevel.compare_exchange_weak(current, level)) {
    }
    BreakExecution();
}

// ---- the concrete processor --------------------------------------------------

CX86Cpu::CX86Cpu() {
    SetName("CPU X86");
    X86CpuSpeedIndex = 0;
    X86CoreCount = 1;
    CpuModelCode = 0x7730;
    X86LoadBuiltinCycleTable();
    X86EaCycles[0] = X86EaCycles[1] = X86EaCycles[2] = 0;
    X86ModelClockFlag = 0;
    X86CoreClockSetting = 0;
    defaultCacheMode = 6;
}

namespace {

constexpr const char* kSpeedIndexKey = "CPUModel";
constexpr const char* kCacheModeKey = "DynCacheMode";
constexpr const char* kJitDisableKey = "JitDisable";

// The settings registry and the menus bind plain integers.
template <typename T>
u32* MenuCell(T* value) {
    static_assert(sizeof(T) == sizeof(u32) && alignof(T) == alignof(u32));
    return reinterpret_cast<u32*>(value);
}
i32* SpeedIndexCell(std::atomic<i32>& index) {
    static_assert(sizeof(std::atomic<i32>) == sizeof(i32) && std::atomic<i32>::is_always_lock_free);
    return reinterpret_cast<i32*>(&index);
}

}  // namespace

bool CX86Cpu::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) {
        // A key bound earlier keeps its binding.
        registry->BindInt32(common::CNarrowString(kSpeedIndexKey), SpeedIndexCell(X86CpuSpeedIndex));
        if (!onlyEnabled) {
            registry->BindInt32(common::CNarrowString(kCacheModeKey), &dynCacheMode);
            registry->BindString(common::CNarrowString(kJitDisableKey), &jitDisable);
        }
    }
    return CX86CpuDebug::RegisterSettings(registry, onlyEnabled);
}

void CX86Cpu::BuildMenu(common::CMenuItem* menu, int kind) {
    CX86CpuDebug::BuildMenu(menu, kind);
    // Items of an unlocked menu and of its new submenus are always made.
    if (!menu || menu->IsLocked() || kind != kMenuComputer) return;
    using common::CWideString;
    // The UI text ids: each entry shows its text in the current language.
    enum : int {
        kDefaultText = 44,
        kCpuFrequencyText = 116,
        kDefaultAutoText = 122,
        kCodeCacheText = 128,
        kNumberOfCoresText = 139,
        kOneCoreText = 140,
        kRealModelCoresText = 146,
        kSmallCacheText = 165,
    };
    menu->AddSeparator();
    common::CMenuItemBase* speeds = menu->AddItemById(kCpuFrequencyText);
    u32* speed = MenuCell(SpeedIndexCell(X86CpuSpeedIndex));
    speeds->AddRadioItemById(CpuModelCode <= 0x4FFF ? kDefaultText : kDefaultAutoText, speed, 0, &started, 0);
    if (!X86ModelClockFlag) {
        speeds->AddSeparator();
        u64 hz = 0;
        for (u32 index = 1; (hz = X86SpeedIndexClock(index)) != kX86SpeedEndMark; ++index) {
            const u64 mhz = hz / 1000000;
            if (mhz == 200 || mhz == 350) speeds->AddSeparator();
            common::CNarrowString text;
            text.Format("%d Mhz", static_cast<i32>(mhz));
            speeds->AddRadioItem(CWideString(text.GetNarrowText()), speed, index, &started, 0);
        }
    }

    common::CMenuItemBase* cores = menu->AddItemById(kNumberOfCoresText);
    u32* count = MenuCell(&X86CoreCount);
    cores->AddRadioItemById(kOneCoreText, count, 1);
    cores->AddSeparator();
    // Texts 141-144: two, four, six and eight cores; 0 a separator.
    const struct {
        int textId;
        u32 value;
    } later[] = {{kOneCoreText + 1, 2}, {kOneCoreText + 2, 4}, {kOneCoreText + 3, 6},
                 {kOneCoreText + 4, 8}, {0, 0},                 {kRealModelCoresText, 0}};
    for (const auto& item : later) {
        if (!item.textId) {
            cores->AddSeparator();
            continue;
        }
        cores->AddRadioItemById(item.textId, count, item.value)->SetEnabled(false);
    }

    menu->AddSeparator();
    common::CMenuItemBase* cache = menu->AddItemById(kCodeCacheText);
    u32* mode = MenuCell(&dynCacheMode);
    cache->AddRadioItemById(kDefaultText, mode, 0);
    cache->AddSeparator();
    // Texts 165-168: the caches of 16, 32, 64 and 128 MB.
    u32 records = 0, pageKb = 0, totalKb = 0;
    for (i32 m = 3; X86GetCodeCacheGeometry(m, defaultCacheMode, 0, &records, &pageKb, &totalKb); ++m) {
        const int size = totalKb == 16384    ? 0
                         : totalKb == 32768  ? 1
                         : totalKb == 65536  ? 2
                         : totalKb == 131072 ? 3
                                             : -1;
        if (size >= 0) cache->AddRadioItemById(kSmallCacheText + size, mode, static_cast<u32>(m));
    }
}

u64 CX86Cpu::GetFrequency() { return X86SpeedIndexClock(static_cast<u32>(X86CpuSpeedIndex.load())); }

u64 CX86Cpu::GetCoreClock() { return X86ModelCoreClock(clockModelCode ? clockModelCode : CpuModelCode); }

const char* CX86Cpu::GetDisplayName(uintptr_t, uintptr_t, uintptr_t) { return X86ModelDisplayName(CpuModelCode); }

const char* CX86Cpu::GetModelDisplayName() { return X86ModelDisplayName(CpuModelCode); }

bool CX86Cpu::ValidateSettings(bool onlyEnabled) {
    u32 records = 0, pageKb = 0, totalKb = 0;
    if (!X86GetCodeCacheGeometry(dynCacheMode, defaultCacheMode, 0, &records, &pageKb, &totalKb)) {
        dynCacheMode = 0;
        CX86CpuDebug::ValidateSettings(onlyEnabled);
        return false;
    }
    return CX86CpuDebug::ValidateSettings(onlyEnabled);
}

bool CX86Cpu::Start(int* value) {
    haltWait_ = false;
    SetFrequency(GetFrequency());
    return CX86CpuCore::Start(value);
}

namespace {

// Set while CX86Cpu::Run runs a slice that a HLT which waits may end; the
// HLT clears it when it does.
bool s_haltEndsSlice = false;

// Nothing to take before the HLT's next run: no fault, no abort, and no
// event that IF lets in.
bool NothingWakesHalt() {
    return X86Cpl == 0 && X86HaltRepeatCount == 0 && !X86Halted && !X86InstructionAborted && !X86AnythingPending() &&
           (!CpuLeaveRequested() || !(X86Rflags & (1u << 9)));
}

}  // namespace

// A set leave flag keeps a HLT from waiting only with IF set: with IF clear
// the runner's quiet loop runs on past it (a flag left by an interrupt the
// guest took before its CLI, say), and the HLT spins to the slice's end.
bool CX86Cpu::WaitsInHalt() const {
    const CodeCacheEntry* e = JitCurEntry;
    return e && e->Opcode == 0xF4 && X86Rip == X86RestartPc && NothingWakesHalt();
}

// The slice runs whole. A HLT that waits ends it where it is reached and
// the rest of the budget passes as idle cycles, so that it does not spin
// to the slice's end; once per call, so that a HLT the wait test does not
// take for one still runs the rest.
i32 CX86Cpu::Run(i32 budget) {
    if (budget <= 0) {
        haltWait_ = false;
        return CX86CpuDebug::Run(budget);
    }
    i64 used = 0;
    bool haltMayEnd = true;
    while (used < budget) {
        const i32 left = static_cast<i32>(budget - used);
        if (haltWait_ && WaitsInHalt() && X86Rip == haltRip_ && X86SegCs.Base == haltCsBase_) {
            X86CurrentCpu = this;
            CpuBaseCycles += static_cast<u64>(left);
            CountIdleCycles(static_cast<u64>(left));
            used += left;
            break;
        }
        s_haltEndsSlice = haltMayEnd;
        const i32 ran = CX86CpuDebug::Run(left);
        const bool haltEnded = haltMayEnd && !s_haltEndsSlice;
        s_haltEndsSlice = false;
        used += ran;
        haltWait_ = WaitsInHalt();
        haltRip_ = X86Rip;
        haltCsBase_ = X86SegCs.Base;
        // A slice that ended early for anything but a HLT (an exception, a
        // stop) goes back to the caller as it would have.
        if (ran < left && !haltEnded) break;
        if (haltEnded) haltMayEnd = false;
    }
    return static_cast<i32>(used);
}

bool CX86Cpu::IsMaxSpeed() { return X86CpuSpeedIndex.load() == 0 && !X86ModelClockFlag; }

bool X86GetCodeCacheGeometry(i32 mode, i32 defaultMode, u64 ramSize, u32* records, u32* pageKb, u32* totalKb) {
    u32 total = 0, available = 0;
    common::GetPhysicalMemoryMb(&total, &available);
    return X86GetCodeCacheGeometryFor(mode, defaultMode, ramSize, static_cast<i32>(total), records, pageKb, totalKb);
}

bool X86GetCodeCacheGeometryFor(i32 mode, i32 defaultMode, u64 ramSize, i32 hostMb, u32* records, u32* pageKb,
                                u32* totalKb) {
    if (mode == 0) mode = defaultMode < 1 ? 1 : defaultMode;
    const u32 a = ramSize <= (64ull << 20) ? 2 : (ramSize <= (128ull << 20) ? 1 : 1);
    const u32 b = ramSize <= (64ull << 20) ? 4 : (ramSize <= (128ull << 20) ? 2 : 1);
    switch (mode) {
    case 1: *records = 64; *pageKb = 1; *totalKb = 4096; return true;
    case 2: *records = 128; *pageKb = 1; *totalKb = 8192; return true;
    case 3: *records = 256; *pageKb = 1; *totalKb = 16384; return true;
    case 4: *records = 512 / a; *pageKb = a; *totalKb = 32768; return true;
    case 5: *records = 1024 / b; *pageKb = b; *totalKb = 65536; return true;
    // A host that cannot tell its memory (-1) counts as a small one.
    case 6: *records = 2048 / b; *pageKb = b; *totalKb = hostMb <= 767 ? 81920 : 131072; return true;
    default: return false;
    }
}

}  // namespace emu

void X86NoteHaltReached() {
    if (!emu::s_haltEndsSlice || !emu::NothingWakesHalt()) return;
    emu::s_haltEndsSlice = false;
    X86EndTimeSlice();
}

void X86EndTimeSlice() {
    if (CpuCycleBudget < 0) return;
    const i32 oldBudget = CpuCycleBudget;
    CpuCycleBudget = -(CpuSliceTotal + 32767);
    CpuSliceTotal = -(oldBudget + 32767);
}

bool X86IsVmxOperation() { return X86VmxOperation != 0; }
bool X86HasVmxFeature() { return (X86FeatureWords.leaf1Ecx & (1u << 5)) != 0; }

void X86ResetVmx() {
    X86VmxOperation = 0;
    X86VmxonPointer = 0;
    X86CurrentVmcs = ~0ull;
}

void X86ResetXcr0() {
    X86Xcr0 = 1;
    X86XinuseVector = ~0ull;
    X86XmodifiedVector = ~0ull;
}

bool X86Xcr0Acceptable(u64 value) {
    if (value & 0x100) return false;
    if (value >> 10) return false;
    if (!(value & 1)) return false;
    if ((value & 6) == 4) return false;
    const u64 avx512 = (value >> 5) & 7;
    if (avx512 != 0 && !(value & 4)) return false;
    return avx512 == 0 || avx512 == 7;
}

namespace {

// Counts of the time-stamp counter since the last update: the counter runs
// at the model's core clock, the scaled cycle count at the time base's
// frequency. Both ends are converted whole, so that the rounding of one
// read is made up by the next. A count that went back (a new time base)
// adds nothing.
u64 TscCountsSinceUpdate(u64* raw) {
    emu::CCpuDevice* cpu = X86CurrentCpu;
    *raw = cpu ? cpu->GetScaledCycleCount() : 0;
    if (*raw <= X86TscReference) return 0;
    const u64 core = cpu->GetCoreClock();
    const u64 base = cpu->GetTimeBaseFrequency();
    if (core == 0 || base == 0 || core == base) return *raw - X86TscReference;
    using W = unsigned __int128;
    const auto counts = [&](u64 scaled) { return static_cast<W>(scaled) * core / base; };
    return static_cast<u64>(counts(*raw) - counts(X86TscReference));
}

}  // namespace

u64 X86ReadTimeStampCounter() {
    u64 raw = 0;
    u64 delta = TscCountsSinceUpdate(&raw);
    if (delta == 0) delta = 1;
    X86TscAccumulator += delta;
    X86TscReference = raw;
    return X86TscAccumulator + X86Msr.tscAdjust;
}

void X86WriteTimeStampCounter(u64 value) {
    // Bring the accumulator up to now, so that the next read (at least one
    // count later) returns value.
    u64 raw = 0;
    X86TscAccumulator += TscCountsSinceUpdate(&raw);
    X86TscReference = raw;
    X86Msr.tscAdjust = value - X86TscAccumulator - 1;
}

void X86OnCodePageBound() { X86InvalidateLinearPageCaches(false); }

void X86ApplyFeatureFilter(bool localApic) {
    X86FeatureWordsBlock& f = X86FeatureWords;
    f.leaf1Ecx &= kFilterLeaf1Ecx;
    f.leaf1Edx = (f.leaf1Edx & kFilterLeaf1Edx & ~(1u << 9)) | (localApic ? 1u << 9 : 0);
    f.leaf7Ebx &= kFilterLeaf7Ebx;
    f.leaf7Ecx &= ~kFilterLeaf7EcxClear;
    f.ext1Ecx &= kFilterExt1Ecx;
    f.ext1Edx &= ~kFilterExt1EdxClear;
}
