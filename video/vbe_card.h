// The PCI VGA card with VBE extensions ("VBSVGASTD"): the VGA core plus
// eleven 16-bit registers behind ports 1CEh (index) and 1CFh (data) that
// set linear graphics modes up to 1280 x 1024 x 32, 16 MB of video memory
// seen through PCI base register 0 and, banked in 64 KB steps, through the
// A0000h window, and its video BIOS "vgabios-bga.bin" behind the PCI
// expansion-ROM register. A VBE mode programs the adapter's CRT controller
// and locks the timing against legacy writes; leaving a large mode waits
// for the next data-port access or horizontal-total write.
#pragma once

#include "video/vga_core.h"

namespace emu {

class CVgaVideoAdapter;

class CBgaVga : public CVgaCore {
public:
    static constexpr u32 kIndexPort = 0x1CE;
    static constexpr u32 kDataPort = 0x1CF;
    static constexpr u32 kMemoryKb = 16384;
    static constexpr u32 kWindowBytes = 0x1000000;
    static constexpr u32 kRegisterBytes = 29;
    static constexpr u32 kNoBase = 0xFFFFFFFF;
    // Enable register bits.
    static constexpr u16 kEnabled = 0x01;
    static constexpr u16 kCapabilities = 0x02;
    static constexpr u16 kDac8Bit = 0x20;
    static constexpr u16 kNoClear = 0x80;
    // Largest mode the card reports and accepts.
    static constexpr u16 kMaxX = 1280;
    static constexpr u16 kMaxY = 1024;
    static constexpr u16 kMaxDepth = 32;

    // The register file (saved as "ABG", 29 bytes).
    struct Registers {
        u8 index = 0;
        u8 id = 0;
        u16 xres = 0;
        u16 yres = 0;
        u8 depth = 0;
        u16 enable = 0;
        u16 bank = 0;
        u16 virtualWidth = 0;
        u16 virtualHeight = 0;
        u16 xOffset = 0;
        u16 yOffset = 0;
        u8 lastEnable = 0;
        u64 bankOffset = 0;
    };

    explicit CBgaVga(CVgaVideoAdapter* adapter);
    ~CBgaVga() override;

    bool Start(int* order) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MapWriteAddress(u64* address) override;
    bool MapReadAddress(u64* address) override;
    u32 GetVideoMemoryKb() override { return kMemoryKb; }
    u32 GetDisplayStart() override;
    u32 GetLinePitch() override;
    u32 GetPixelStep() override;
    bool IsGraphicsMode() override;
    bool HasLinearFramebuffer() override { return true; }
    void OnLegacyTimingWrite() override;

    bool PciInitHeader(u8* header) override;
    bool PciReadConfig(i32 offset, i8 size, void* out, u8* header, bool* handled) override;
    bool PciWriteConfig(i32 offset, i8 size, const void* value, u8* header, bool* handled) override;
    int PciMaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;

    // Data-port write of size bytes; false for sizes other than 2.
    bool WriteVbeRegister(i8 size, const u16* value);
    u16 ReadVbeRegister();
    void SetVbeMode(bool enable, bool clearMemory);

    static bool PortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool PortWrite(void* context, u32 port, u32 size, const void* buffer);

    static void EncodeRegisters(const Registers& r, u8* out);
    static Registers DecodeRegisters(const u8* in);

    const Registers& Get() const { return vbe_; }
    u32 FramebufferBase() const { return lfbBase_; }
    u64 FramebufferEnd() const { return lfbEnd_; }
    u32 RomEnd() const { return romWindow; }

private:
    static bool FramebufferRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool FramebufferWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    bool VbeOn() const { return (vbe_.enable & kEnabled) != 0; }
    u8 EffectiveDepth() const;
    void SetWindowOffsets(bool banked);
    void SetDac8Bit(bool on);
    // Places the 16 MB window at base (kNoBase: none), unmapping the old.
    bool PlaceFramebuffer(u32 base);
    void UnmapFramebuffer();
    void SetCpuWindow(u64 first, u64 last);
    void RemovePorts();

    CVgaVideoAdapter* adapter_;
    Registers vbe_;
    u32 lfbBase_ = kNoBase;     // "MIB"
    u64 lfbEnd_ = 15;           // "MAB"
    u32 mappedLfb_ = kNoBase;   // pages holding this card's handlers
    bool portsPlaced_ = false;
};

}  // namespace emu
