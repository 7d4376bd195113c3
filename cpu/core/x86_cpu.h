// The x86 processor: three classes on the processor device. The core binds
// the device's operations to the register state and implements run control,
// the address mask and the video window; the debug class adds the register
// listing; the concrete processor adds the model choice and the settings
// "CPUModel" and "DynCacheMode". All register state is global (state.h).
#pragma once

#include <atomic>

#include "cpu/core/state.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/cpu_device.h"

namespace common {
class CStateArchive;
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

    // The machine's local APIC: CPUID leaf 1 EDX bit 9 follows it at reset.
    void SetLocalApicPresent(bool present) { localApic_ = present ? 1 : 0; }

    // The debugger's full save of the core sections, used to snapshot
    // before a load and to compare states.
    bool SaveCoreSections(common::CStateArchive* archive);

    i32 defaultCacheMode = 1;
    i32 dynCacheMode = 0;

protected:
    u8 localApic_ = 0;
};

class CX86CpuDebug : public CX86CpuCore {
public:
    bool SupportsDisassembly() override { return true; }
    // Full: headings, registers, mode line and segments; else three lines.
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;
};

class CX86Cpu : public CX86CpuDebug {
public:
    CX86Cpu();

    // "CPUModel", and "DynCacheMode" unless onlyEnabled.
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
};

// Code-cache geometry of a "DynCacheMode": false for a mode refused.
bool X86GetCodeCacheGeometry(i32 mode, i32 defaultMode, u64 ramSize, u32* records, u32* pageKb, u32* totalKb);

}  // namespace emu

// ---- small routines of the core
void X86EndTimeSlice();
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
