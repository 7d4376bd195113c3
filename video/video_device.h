// Base of every video adapter: the host buffer of video memory behind the
// guest window "MEMORY", the render settings, and the frame timing whose
// events walk the scan lines of the emulated display and have the adapter
// draw them into the screen surface, line by line or once per frame.
#pragma once

#include "framework/bus_clock.h"
#include "framework/cpu_interface.h"
#include "framework/device.h"
#include "video/frame_timing.h"

namespace common {
class CMenuItemBase;
}  // namespace common

namespace emu {

class CVideoDevice : public CDevice, protected CFrameEventSink {
public:
    using WindowRead = bool (*)(void* context, u64 address, i8 size, u8* out, u8 noLatch);
    using WindowWrite = bool (*)(void* context, u64 address, i8 size, const u8* data);

    CVideoDevice();
    ~CVideoDevice() override;

    virtual bool WriteMemoryByte(u8* buffer, u64 offset, u8 value);
    virtual bool ReadMemoryByte(u8* buffer, u64 offset, u8* out, u8 noLatch);
    // Renders line into row (width pixels from x); a null row with width 0
    // only steps the adapter. True when the line counts as drawn.
    virtual bool RenderLine(i32, i32, i32, u32*, u32, i32) { return false; }
    virtual bool UpdateOutput();
    virtual void WriteWindow(u64 address, u8 value);
    virtual u8 ReadWindow(u64 address, u8 noLatch);

    bool CreateMemoryWindow(i32 baseKb, i32 sizeKb, u8 enabled, u8 flag);
    // Gives the pages of the run that lie inside the enabled "MEMORY"
    // window back to its routines, with this device as context.
    bool RestoreWindowPages(u32 firstPage, u32 count);
    bool SetVideoMemory(i32 sizeKb, i32 mask);
    bool SetFrameTiming(i32 width, i32 height, i32 linesPerFrame, i32 framesPerSecond, i32 eventKind);
    // Draws the visible lines not yet drawn in this frame (all of them with
    // force) and steps the others; true when one was drawn.
    bool RenderVisibleLines(u8 force);
    // The surface takes frames (see CScreenSurface::AreFramesWanted).
    bool FramesWanted() const;

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* value) override;
    void Stop() override;
    bool Reset(u16 flags) override;
    // Kind 3: the render settings this device keeps itself.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    // The render-mode items and the "Aspect Ratio" submenu on the given
    // fields, enabled while started equals 0.
    static void AddRenderItems(common::CMenuItemBase* menu, i32* mode, u8* started);
    static void AddAspectItems(common::CMenuItemBase* menu, i32* index, u8* started);
    // UI text ids of the render menus.
    static constexpr int kTextFrameRendering = 41;
    static constexpr int kTextScanlineRendering = 42;
    static constexpr int kTextAspectRatio = 43;
    static constexpr int kTextDefaultAspect = 44;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // The render settings live here or in the selector.
    void UseSettings(i32* renderModeField, i32* aspectIndexField) {
        renderMode = renderModeField;
        aspectIndex = aspectIndexField;
    }

    // The window routines the memory map and the CPU reach, swapped by the
    // adapter as its memory paths change.
    WindowRead readRoutine = nullptr;
    WindowWrite writeRoutine = nullptr;
    static bool WindowReadByte(void* context, u64 address, i8 size, u8* out, u8 noLatch);
    static bool WindowWriteByte(void* context, u64 address, i8 size, const u8* data);

    static bool OnLoRenderEvent(void* context, CBusClock::CArmedEvent* event);
    static bool OnFrRenderEvent(void* context, CBusClock::CArmedEvent* event);
    static bool OnHiRenderEvent(void* context, i32* period, u64* tag, CCpuInterface* cpu);

    u8* VideoMemory() const { return memory_; }
    i32 VideoMemorySize() const { return memorySize_; }

    u8 windowEnabled = 0;
    u64 windowBaseKb = 0;
    u64 windowSizeKb = 0;
    u64 windowBaseAddress = 0;
    i32 windowMask = -1;  // "MSK"
    i32 ownRenderMode = 1;
    i32 ownAspectIndex = 0;
    i32* renderMode = &ownRenderMode;
    i32* aspectIndex = &ownAspectIndex;
    float defaultAspect = 1.3333334f;
    CFrameTiming timing;
    u8 changed = 0;

protected:
    i32 ScheduleBusEvent(int kind, i64 rate, u64 tag) override;
    bool AddCpuEvent(u64 period, u64 tag) override;
    u64 CpuFrequency() override;
    void ProcessLine(bool lowRate, i32 tick);
    void EndFrame();
    // EndFrame's visible lines without a consumer: stepped, none drawn.
    bool StepVisibleLines();
    void RequestRedraw();

private:
    static bool MemoryRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool MemoryWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    bool Allocate(i32 size);
    void Release();

    i32 memorySize_ = 0;  // "MSZ"
    u8* memory_ = nullptr;
    u64 allocation_ = 0;
};

}  // namespace emu
