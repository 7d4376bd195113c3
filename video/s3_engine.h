// The ViRGE register block and 2D engine: the 64 MB linear window (16 MB of
// video memory repeated, then the 64 KB register block), the 32 KB register
// window at A8000h, the streams, memory-port and DMA registers, the BitBLT,
// line, polygon and 3D register sets, and the engine that runs BitBLT from
// video memory or host data, rectangle fills and lines synchronously over
// the adapter's canvas. The drawing is done when the triggering write
// returns, but the engine then stays busy for a guest time by the command's
// pixels (the status shows it), and a trigger while it is busy holds the
// writing instruction until it is idle, as a full command queue holds the
// bus. Host data goes through a 1 MB ring.
#pragma once

#include <vector>

#include "foundation/types.h"

namespace emu {

class CCanvas;

// The card side of the register block.
class CS3EngineOwner {
public:
    virtual ~CS3EngineOwner() = default;
    virtual bool WriteVgaPort(u32, u8) { return true; }
    virtual bool ReadVgaPort(u32, u8* value, bool) {
        *value = 0xFF;
        return true;
    }
    virtual bool WriteLocalBus(u8, i8, const u8*) { return true; }
    virtual bool ReadLocalBus(u8, i8, u8*, bool) { return true; }
    virtual void UpdatePixelFormat() {}
    virtual void RemapLinearWindow() {}
    virtual void MarkChanged() {}
    // The processor's time base: ticks now and ticks a second (0: no clock,
    // the engine is then never busy), and holding the writing instruction
    // for ticks more.
    virtual u64 EngineTicks() { return 0; }
    virtual u64 EngineTickRate() { return 0; }
    virtual void HoldWriter(u64) {}
};

class CS3Engine {
public:
    static constexpr u32 kRingBytes = 0x100000;
    static constexpr u32 kWindowBytes = 0x4000000;
    static constexpr u32 kRegisterBlock = 0x1000000;
    static constexpr u32 kNoBase = 0xFFFFFFFF;
    static constexpr int kStreamCount = 22;
    static constexpr int kMemoryPortCount = 6;
    static constexpr int kDmaCount = 7;
    static constexpr int k3dCount = 43;
    static const u32 kStreamOffsets[kStreamCount];
    static const u32 kMemoryPortOffsets[kMemoryPortCount];
    static const u32 kDmaOffsets[kDmaCount];
    // Engine speed: a command keeps the engine busy for its rectangle's
    // pixels (a line's rows and columns) at this rate.
    static constexpr u64 kPixelsPerSecond = 50000000;

    // The five registers kept once per set (BitBLT, line, polygon).
    struct Common {
        u32 sourceBase = 0, destBase = 0, clipLeftRight = 0, clipTopBottom = 0, strides = 0;
    };

    // The host-data transfer state that follows the ring.
    struct HostTransfer {
        u32 writePos = 0;
        u32 buffered = 0;
        i32 currentX = 0, currentY = 0;
        // Skip and row padding still to drop before the next pixel.
        u32 pendingDrop = 0;
        u32 unused20 = 0, unused24 = 0;
        u32 rowBytes = 0, roundBytes = 0, expected = 0, total = 0;
        u8 byteSwap = 0;
    };

    CS3Engine(CS3EngineOwner* owner, CCanvas* canvas, u8* memory, u32 memoryBytes);

    void Reset();

    // The linear window; false when the access is not answered.
    bool WriteWindow(u64 address, i8 size, const u8* data);
    bool ReadWindow(u64 address, i8 size, u8* data, bool peek);
    // The A8000h window: low 16 bits are the register offset.
    bool WriteLegacyWindow(u64 address, i8 size, const u8* data);
    bool ReadLegacyWindow(u64 address, i8 size, u8* data, bool peek);
    bool WriteRegister(u32 r, i8 size, const u8* data);
    bool ReadRegister(u32 r, i8 size, u8* data, bool peek);

    void ExecuteEngineCommand(u16 trigger, u8 phase);
    // Whether the last command's engine time has not yet passed.
    bool Busy();
    // Drops the engine time still to run (a loaded state starts idle).
    void Idle() { busyUntil_ = 0; }
    void PushHostData(u32 value);
    bool TakeHostByte(u32* value) { return Take(1, value); }
    bool TakeHostWord(u32* value) { return Take(2, value); }
    bool TakeHostTriple(u32* value) { return Take(3, value); }
    bool TakeHostDword(u32* value) { return Take(4, value); }

    // Window bounds: no window is base kNoBase, end 15.
    void PlaceWindow(u32 base);
    u32 windowBase = kNoBase;
    u64 windowEnd = 15;

    // Register block.
    u8 colorPattern[256] = {};
    u32 streams[kStreamCount] = {};
    u32 memoryPort[kMemoryPortCount] = {};
    u32 dma[kDmaCount] = {};
    Common common[3];
    u32 monoPattern[2] = {};
    u32 patternBack = 0, patternFore = 0, sourceBack = 0, sourceFore = 0;
    u32 command = 0, rectSize = 0, sourceXYRaw = 0, destXYRaw = 0, sourceXY = 0;
    i32 destX = 0, destY = 0;
    u32 lineColor = 0, lineCommand = 0, lineEndsRaw = 0;
    i32 lineEnd0 = 0, lineEnd1 = 0, lineStep = 0, lineStart = 0;
    u32 lineYStart = 0, lineYCount = 0;
    u32 triangle[k3dCount] = {};
    u32 status = 0, control = 0, advancedControl = 0;
    i32 bltBytes = -1, lineBytes = 0;
    u16 trigger = 0;
    std::vector<u8> ring;
    HostTransfer host;

private:
    bool Setup(int set, i32 bytes, u32 cmd, bool screenSource);
    void BitBltFromScreen();
    void FillRectangle();
    void LineDraw();
    void BitBltFromHost(u8 phase);
    bool Take(int bytes, u32* value);
    void WriteRepeating(u64 offset, i8 size, const u8* data);
    void ReadRepeating(u64 offset, i8 size, u8* data) const;
    void DropHost(u32 bytes);
    void WidenRows(i32 a, i32 b);
    void SetSolidPattern(bool dependsOnPattern, u32* fore);
    void SetMonoPattern(u32 cmd, bool dependsOnPattern);
    static bool DependsOnPattern(u32 cmd);
    u64 CommandTicks(u64 pixels) const;
    void WaitIdle();
    void Occupy(u64 pixels);

    CS3EngineOwner* owner_;
    CCanvas* canvas_;
    u8* memory_;
    u32 memoryBytes_;
    u8 monoBytes_[8] = {};
    u8 solid_[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    u32 patternFore_ = 0, patternBack_ = 0;
    // Time-base tick at which the engine is idle again.
    u64 busyUntil_ = 0;
};

}  // namespace emu
