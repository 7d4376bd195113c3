// The card-level device of the VGA family: the plain VGA card, and the base
// of the SVGA cards. It holds no register block of its own; it reaches the
// blocks, the DAC and the general registers through its owner, the adapter.
// The port functions of 3B0h-3DFh route each port to a block, the DAC or the
// current card's dispatch operations, which the SVGA cards override.
#pragma once

#include <vector>

#include "foundation/memory_stream.h"
#include "framework/device.h"
#include "video/vga_block_owner.h"

namespace emu {

class CCanvas;
class CVgaAttributeController;
class CVgaCore;
class CVgaCrtc;
class CVgaGraphicsController;
class CVgaSequencer;

// The display-mode record the renderers and the output pacing read.
struct VgaDisplayMode {
    i32 dotClock = 0;
    i32 charWidth = 0;
    i32 horizontalTotal = 0;   // characters per line
    i32 linesPerFrame = 0;
    i32 visibleWidth = 0;
    i32 visibleHeight = 0;
    i32 frameRate = 0;
    i32 interlaced = 0;
    i32 lastRetrace = 0;       // horizontal retrace start in characters
    i32 retraceAccumulator = 0;
};

// The adapter's general registers.
struct VgaGeneralRegisters {
    u8 miscOutput = 0x03;       // 3C2h write, 3CCh read; bit 0 selects 3Dxh
    u8 inputStatus0 = 0;        // 3C2h read
    u8 subsystemEnable = 0;     // 3C3h
    u8 featureControl = 0;      // 3BAh/3DAh write, 3CAh read
    u8 inputStatus1 = 0;        // 3BAh/3DAh read
};

// What the ports and the cards reach of the adapter.
class CVgaCoreOwner : public CVgaBlockOwner {
public:
    virtual CVgaCrtc* Crtc() = 0;
    virtual CVgaAttributeController* Attribute() = 0;
    virtual CVgaSequencer* Sequencer() = 0;
    virtual CVgaGraphicsController* Graphics() = 0;
    virtual CVgaCore* CurrentCard() = 0;
    virtual VgaGeneralRegisters& Registers() = 0;
    // The adapter's interrupt line is assigned and pending.
    virtual bool IsIrqPending() { return false; }
};

class CVgaCore : public CDevice {
public:
    static constexpr u32 kFirstPort = 0x3B0;
    static constexpr u32 kPortCount = 48;
    static constexpr int kPortBytes = 49;

    // Registers above a block's standard range that a derived card adds.
    struct ExtendedTable {
        u32 count = 1;
        i32 first = 255;
        i32 last = 254;  // first > last: empty
        std::vector<u8> values;
    };
    enum Block { kCrtc, kAttribute, kSequencer, kGraphics, kBlocks };

    explicit CVgaCore(CVgaCoreOwner* owner);
    ~CVgaCore() override;

    bool Start(int* order) override;
    void Stop() override;

    virtual bool WriteCrtc(u32 index, u8 value);
    virtual u8 ReadCrtc(u32 index, bool peek);
    virtual bool WriteAttribute(u32 index, u8 value);
    virtual u8 ReadAttribute(u32 index, bool peek);
    virtual bool WriteSequencer(u32 index, u8 value);
    virtual u8 ReadSequencer(u32 index, bool peek);
    virtual bool WriteGraphics(u32 index, u8 value);
    virtual u8 ReadGraphics(u32 index, bool peek);
    virtual bool WritePort(u32 port, u8 value);
    virtual u8 ReadPort(u32 port, bool peek);
    virtual bool MapWriteAddress(u64*) { return true; }
    virtual bool MapReadAddress(u64* address) { return MapWriteAddress(address); }
    virtual bool OnWindowWrite(u32, u8) { return false; }
    virtual u32 GetVideoMemoryKb() { return 256; }
    virtual u32 GetRamdacKind() { return 0; }
    virtual bool IsInterlaced() { return false; }
    virtual bool HasLinearFramebuffer() { return false; }
    virtual void OnGraphicsRegisterWrite(int) {}
    virtual void OnLegacyTimingWrite() {}

    // The card's part of the adapter's PCI function. The plain core fills
    // no header and serves no register (handled stays false).
    virtual bool PciInitHeader(u8*) { return true; }
    virtual bool PciReadConfig(i32, i8, void*, u8*, bool* handled) {
        *handled = false;
        return true;
    }
    virtual bool PciWriteConfig(i32, i8, const void*, u8*, bool* handled) {
        *handled = false;
        return true;
    }
    virtual int PciMaskHeaderWrite(u32, u32, u64*, u8*) { return 0; }

    // Display geometry, in bytes of the chain-4 view.
    virtual u32 GetDisplayStart();
    virtual u32 GetLinePitch();
    virtual u32 GetPixelStep();
    virtual void GetDisplaySize(u32* width, u32* height);
    virtual void AdjustDisplaySize(u32*, u32*) {}
    virtual u32 GetVerticalTotal();
    virtual u32 GetCharWidth();
    virtual bool IsGraphicsMode();

    // Recomputes mode from the registers; true when a running retrace
    // accumulator was cleared (the caller repaints and flags).
    bool ComputeDisplayMode(VgaDisplayMode* mode);

    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // The port functions, with the adapter's CVgaCoreOwner as context;
    // single bytes only.
    static bool VgaPortWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool VgaPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    // The same for callers that hold the owner itself (a card's mirror of
    // the ports in its register block).
    static void WriteOwnerPort(CVgaCoreOwner* owner, u32 port, u8 value);
    static u8 ReadOwnerPort(CVgaCoreOwner* owner, u32 port, bool peek);

    u8 indexMask[kBlocks] = {0x7F, 0x1F, 0xFF, 0x0F};
    ExtendedTable extended[kBlocks];
    u8 portBytes[kPortBytes] = {};
    u32 romBase = 0xFFFFFFFF;    // "ROMI"
    u32 romWindow = 0x0F;        // "ROMA"
    i32 cardKind = 0;            // "VCKN"
    // The card's video BIOS image, read by the host bridge at C0000h.
    common::CMemoryStream bios;
    // Given by the adapter at Start; the 2D engine draws through it.
    CCanvas* canvas = nullptr;

protected:
    // The card's image behind its expansion ROM register at 30h, mapped
    // read-only at base (all ones: none) in place of the old mapping;
    // false when the map refuses it.
    bool PlaceRom(u32 base);
    void UnmapRom();
    u32 RomKb() const;
    // A configuration write that falls inside the ROM register.
    bool WriteRomRegister(i32 offset, i8 size, const void* value, u8* header);

    CVgaCoreOwner* owner_;
    u32 mappedRom_ = 0xFFFFFFFF;
    u32 mappedRomKb_ = 0;

private:
    u8 ReadExtended(Block block, u32 i) const;
    // Bytes per CRTC address: 16 doubleword, 4 byte, 8 word mode.
    u32 AddressUnit();
    bool Chain4();
    // Bit 0 of the miscellaneous output: the 3Dxh addresses answer.
    bool Selected(u32 port) const;
};

}  // namespace emu
