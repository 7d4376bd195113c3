// The x86 processor: three classes on the processor device. The core binds
// the device's operations to the register state and implements run control,
// the address mask and the video window; the debug class adds the register
// listing; the concrete processor adds the model choice and the settings
// "CPUModel" and "DynCacheMode". All register state is global (state.h).
#pragma once

#include <atomic>

#include "cpu/core/cpu_device.h"
#include "cpu/core/state.h"
#include "disasm/decode_state.h"
#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {
class CStateArchive;
class CTokenCursor;
class CStringListBase;
}  // namespace common

namespace emu {

class CX86CpuCore : public CCpuDevice {
public:
    CX86CpuCore();
    ~CX86CpuCore() override;

    bool Start(int* value) override;
    // Gives the code cache back, so that the next Start can have it.
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    // Validated in full before anything is applied; a failure prints an
    // "[ERROR] ..." line and leaves the processor exactly as it was.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void ResetProcessor() override;
    u16 ExecuteInstruction(i32 count) override;
    u64 TranslateCodeAddress() override;
    bool TranslateCode(bool first) override;
    void BuildCodePage() override;
    bool SetVideoWindow(u64 base, u64 last) override;
    bool SetVideoBuffers(void* frame, u64 frameBytes, u8* dirtyMap, u64 dirtyMapBytes, u8* changedFlag) override;
    void Resynchronize() override;
    i32 Run(i32 budget) override;
    u64 StopAtCurrentInstruction() override;
    bool AbortInstruction() override;
    u64 GetLinearPc() override;
    void SetAddressMask(u64 mask) override;
    void BreakExecution() override;
    bool ReadLinearByte(u64 linear, u8* out) override;
    void InvalidateCodePage(u32 page) override;
    void InvalidateAllCode() override;
    void RequestStop(i32 level) override;
    // The board-sensor figures of the model: core voltage in 10 mV units and
    // the CPU temperature band in degrees Celsius. The core has none and
    // answers false; the concrete processor fills all three (defined with
    // the models).
    virtual bool GetModelExtraInfo(u32* voltage, u8* lowestTemperature, u8* highestTemperature);

    // ---- the MSR groups (defined with the models). Reset puts every group
    // in its reset state; Save writes the fields of "_X86MSR" (the core
    // writes the section markers); Load reads them into the groups after
    // the core has reset them, false on any mismatch or bad value.
    void ResetMsrs(u32 mode);
    bool SaveMsrs(common::CStateArchive* archive);
    bool LoadMsrs(common::CStateArchive* archive);

    // The console's register lists MMX, XMM, YMM and ZMM and the CPU's
    // section of HELP; every other word goes to the children. The lists
    // read the register state as it stands (the CPU is held while the
    // console runs a command): nothing before the start, which sets the
    // state error, and nothing with a parameter (not taken).
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override;
    u32 ListMmxRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                         bool* stateError);
    u32 ListXmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                         bool* stateError);
    u32 ListYmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                         bool* stateError);
    u32 ListZmmRegisters(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                         bool* stateError);

    // The machine's local APIC: CPUID leaf 1 EDX bit 9 follows it at reset.
    void SetLocalApicPresent(bool present) { localApic_ = present ? 1 : 0; }

    // The debugger's full save of the core sections, used to snapshot
    // before a load and to compare states.
    bool SaveCoreSections(common::CStateArchive* archive);

    i32 defaultCacheMode = 1;
    i32 dynCacheMode = 0;
    // "JitDisable": the translator's off switches by name, applied at start
    // (a debug setting; empty leaves them as they are).
    common::CNarrowString jitDisable;

protected:
    u8 localApic_ = 0;
};

class CX86CpuDebug : public CX86CpuCore {
public:
    bool SupportsDisassembly() override { return true; }
    // Full: headings, registers, mode line and segments; else three lines.
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // ---- the disassembler (disasm/): reads the guest only by fault-free
    // probes and gives back every piece of processor state it borrows.
    // The instruction at CS:RIP: 0 busy or not started, -1 failed, else
    // its length; *widths[0] the status (bit 0 shown, bit 1 no fall-through).
    i32 Disassemble(common::CStringBase* texts[7], i32* widths[8]) override;

    using DasmImmFetch = bool (CX86CpuDebug::*)();
    using DasmText = common::CStringBase;

    bool DasmFetchByteHex(u8* out);
    bool DasmFetchWordHex(u16* out);
    bool DasmFetchDwordHex(u32* out);
    bool DasmFetchQwordHex(u64* out);
    bool DasmFetchImm8();
    bool DasmFetchImm8Sx16();
    bool DasmFetchImm8Sx32();
    bool DasmFetchImm16();
    bool DasmFetchImm32();

    bool DasmRegName8(DasmText& out, u8 modrm);
    bool DasmRegName16(DasmText& out, u8 modrm);
    bool DasmRegName32(DasmText& out, u8 modrm);
    bool DasmRegName64(DasmText& out, u8 modrm);
    bool DasmFormatSegRegOperand(DasmText& out, u8 modrm, bool allowCs);
    // MM0-MM7 by the bare reg or rm field; XMM0-XMM15 with REX.R or REX.B.
    bool DasmMmxRegName(DasmText& out, u8 modrm, bool useRm);
    bool DasmXmmRegName(DasmText& out, u8 modrm, bool useRm);

    bool DasmFormatMemA64Byte(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA64Word(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA64Dword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA64Qword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA32LongByte(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA32LongWord(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA32LongDword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA32LongQword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatMemA32Byte(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA32Word(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA32Dword(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA32Qword(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA16Byte(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA16Word(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA16Dword(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatMemA16Qword(DasmText& out, u8 modrm, u32& cycles, bool read);
    bool DasmFormatSibA64(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib);
    bool DasmFormatSibA32Long(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib);
    bool DasmFormatSibA32(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib);

    bool DasmFormatRmByte(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatRmWord(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatRmDword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatRmQwordValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    bool DasmFormatRmFarPointerValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    // XMM(rm) or 16 bytes of memory into the first vector scratch buffer.
    bool DasmFormatRmXmmValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen);
    // The same formatters with nothing read.
    bool DasmFormatRmByteDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen);
    bool DasmFormatRmWordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen);
    bool DasmFormatRmDwordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen);
    bool DasmFormatRmQwordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen);
    bool DasmFormatRmXmmDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen);
    // The r/m operand of the given width (8-64) by the code's addressing.
    bool DasmFormatRm(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen, u32 width);
    // Reads bytes (1, 2, 4, 6, 8 or 10) of the memory operand just formatted.
    bool DasmProbeOperand(u32 bytes);

    // groupBase = sizeBase + 8 x group; false leaves the call failed.
    bool DasmGroupOpcode(u8 modrm, u16 groupBase, u32& cycles, DasmImmFetch fetch, DasmText& insn, DasmText& trace,
                         u32& statusFlags);
    // The 0F map (after the escape byte) and the VEX prefixes C4/C5.
    bool DasmTwoByteOpcode(u16 sizeBase, u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags);
    bool DasmVexOpcode(u8 payload, u32& cycles, bool threeByte, DasmText& insn, DasmText& trace);

    // opcode: the second byte of 0F 10-FE in its low byte.
    bool DasmSimdOpcode(u16 opcode, u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags);
    // mapBase: 0 for 0F 38, 0x100 for 0F 3A.
    bool DasmThreeByteOpcode(u16 mapBase, u32& cycles, DasmText& insn);
    bool DasmX87Escape(u8 opcode, u32& cycles, DasmText& insn);
    // After 0F 0F, on an AMD model only.
    bool Dasm3DNowOpcode(u32& cycles, DasmText& insn);

    DasmDecodeState decode;
    common::CNarrowString fetchedBytesText;
    common::CNarrowString segmentOverrideName;
    // The last call's trace (the trace text itself is emptied) and cycles.
    common::CNarrowString lastTraceText;
    u32 lastCycles = 0;
    const char* const* byteRegisterNames = nullptr;

private:
    // One addressing family at one width (8, 16, 32, 64); family 0 A64,
    // 1 A32Long, 2 A32, 3 A16.
    bool DasmFormatMem(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen, u32 width, int family);
    bool DasmPrefixesAndOpcode(u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags);
    bool DasmOpcode(u8 opcode, u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags);
};

class CX86Cpu : public CX86CpuDebug {
public:
    CX86Cpu();

    // "CPUModel", and "DynCacheMode" and "JitDisable" unless onlyEnabled.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // A code-cache mode the geometry refuses becomes 0 and fails.
    bool ValidateSettings(bool onlyEnabled) override;
    // The computer menu adds "CPU Frequency", "Number of Cores" and
    // "Code Cache (for JIT)".
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool IsMaxSpeed() override;
    // Runs the budget in pieces of a few thousand cycles; once a piece left
    // the guest waiting in HLT with nothing to take (no interrupt,
    // exception or request came since), the rest is spent at once instead
    // of running the HLT again and again to the budget's end.
    i32 Run(i32 budget) override;
    // The clock of the speed index: any index outside the list answers the
    // 1 MHz end mark.
    u64 GetFrequency() override;
    // The catalogue clock of "CAPID" when set, else of the model code.
    u64 GetCoreClock() override;
    // The catalogue name of the model code, "???" when it is not listed.
    const char* GetDisplayName(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) override;
    // The figures of the model code (not of "CAPID"); true.
    bool GetModelExtraInfo(u32* voltage, u8* lowestTemperature, u8* highestTemperature) override;
    const char* GetModelDisplayName() override;

    // "CPUModel": index into the frequency list. Settings and menus write it
    // on the emulation thread or while it is stopped; other threads load it.
    std::atomic<i32> X86CpuSpeedIndex{0};
    i32 X86CoreCount = 1;
    u8 X86ModelClockFlag = 0;
    i32 X86CoreClockSetting = 0;
    // "CAPID": when not 0 the core clock uses it in place of the model code.
    u32 clockModelCode = 0;

private:
    // Where the last slice left the guest waiting in HLT.
    bool WaitsInHalt() const;
    bool haltWait_ = false;
    u64 haltRip_ = 0;
    u64 haltCsBase_ = 0;
};

// Code-cache geometry of a "DynCacheMode": false for a mode refused.
bool X86GetCodeCacheGeometry(i32 mode, i32 defaultMode, u64 ramSize, u32* records, u32* pageKb, u32* totalKb);
// The same for a host of hostMb MB of physical memory (-1: unknown).
bool X86GetCodeCacheGeometryFor(i32 mode, i32 defaultMode, u64 ramSize, i32 hostMb, u32* records, u32* pageKb,
                                u32* totalKb);

}  // namespace emu

// ---- small routines of the core
void X86EndTimeSlice();
// A HLT ran: one that waits ends the slice of the processor's run, which
// then spends the rest of its budget as idle cycles.
void X86NoteHaltReached();
bool X86IsVmxOperation();
bool X86HasVmxFeature();
// "_X86VMX" and "_X86XSV" reset values.
void X86ResetVmx();
void X86ResetXcr0();
// The XSETBV acceptance rule on a new XCR0 value (EDX:EAX).
bool X86Xcr0Acceptable(u64 value);
// Guest x87 state residency: save before control leaves the x87-clean set.
void X86SaveGuestFpuState();
void X86LoadGuestFpuState();
// The guest time-stamp counter: accumulator + "TSCA". The write sets the
// adjustment so that the next read returns value.
u64 X86ReadTimeStampCounter();
void X86WriteTimeStampCounter(u64 value);
// The code cache calls this after a page gained translated code.
void X86OnCodePageBound();
