// The extended CRTC and sequencer registers of the ViRGE family behind the
// standard index/data ports: the unlock keys, the masked images, the
// registers computed when read, the bank, start-address, offset and timing
// extensions, and the 64 x 64 AND/XOR hardware cursor. What a write does to
// the rest of the card goes through the owner.
#pragma once

#include "foundation/types.h"

namespace emu {

// The card side of the register file.
class CS3RegisterOwner {
public:
    virtual ~CS3RegisterOwner() = default;
    // Indexes 00h-18h of the CRTC and 00h-04h of the sequencer.
    virtual bool WriteStandardCrtc(u32, u8) { return true; }
    virtual u8 ReadStandardCrtc(u32, bool) { return 0xFF; }
    virtual bool WriteStandardSequencer(u32, u8) { return true; }
    virtual u8 ReadStandardSequencer(u32, bool) { return 0xFF; }
    // Attribute index, palette-address-source bit and flip-flop.
    virtual u8 AttributeIndex() { return 0; }
    virtual bool AttributeSource() { return false; }
    virtual bool AttributeExpectsIndex() { return true; }
    virtual u8* PciHeader() { return nullptr; }
    virtual void UpdateBankOffset() {}
    virtual void UpdatePixelFormat() {}
    virtual void RemapLinearWindow() {}
    virtual void ComputeDisplayMode() {}
    virtual void SwitchRegisterWindow(bool) {}
    virtual void SetDac8Bit(bool) {}
    // Bits 16-19 of the start address; bits 8-9 of the line offset.
    virtual void SetStartAddressHigh(u32) {}
    virtual void SetOffsetHigh(u32, u32) {}
    // CR5D and CR5E bits into the timing fields.
    virtual void SetHorizontalExtension(u8) {}
    virtual void SetVerticalExtension(u8) {}
    virtual void SetCursorOverlay(i32, i32, bool) {}
    // Returns true when the cursor image pixel changed.
    virtual bool SetCursorImagePixel(int, int, u32) { return false; }
    virtual const u8* VideoMemory() { return nullptr; }
    virtual u32 VideoMemoryBytes() { return 0; }
};

class CS3Registers {
public:
    static constexpr u32 kCrtcFirst = 0x21;
    static constexpr u32 kCrtcLast = 0xB7;
    static constexpr u32 kSeqFirst = 0x08;
    static constexpr u32 kSeqLast = 0x1C;
    static constexpr u32 kPatternBytes = 1024;

    CS3Registers(CS3RegisterOwner* owner, i32 model) : owner_(owner), model_(model) {}
    void SetModel(i32 model) { model_ = model; }

    void Reset();
    bool WriteCrtc(u32 index, u8 value);
    u8 ReadCrtc(u32 index, bool peek);
    bool WriteSequencer(u32 index, u8 value);
    u8 ReadSequencer(u32 index, bool peek);

    void SetCursorShown(i32 mode, bool shown);
    void RebuildCursorImage();
    void RefreshCursorPattern();

    // The decoded image of an extended CRTC register.
    u8 Image(u32 index) const { return image_[index & 0xFF]; }
    u8 Raw(u32 index) const { return crtc_[index & 0xFF]; }
    u8 RawSequencer(u32 index) const { return seq_[index & 0xFF]; }
    u8 Sr1b() const { return sr1b_; }
    // Loaded values, stored without a write's effects.
    void SetImage(u32 index, u8 value) { image_[index & 0xFF] = value; }
    void SetRaw(u32 index, u8 value) { crtc_[index & 0xFF] = value; }
    void SetRawSequencer(u32 index, u8 value) { seq_[index & 0xFF] = value; }
    void SetSr1b(u8 value) { sr1b_ = value; }
    // CR31 bit 0 set: the bank in bytes, else 0.
    u32 BankOffset() const;
    // Bits per pixel of CR66/CR67 with the register block's advanced
    // function control and primary stream control; 0 for palette modes.
    u32 BitsPerPixel(u32 advancedControl, u32 streamControl) const;

    u16 cursorX = 0, cursorY = 0, patternAddress = 0, windowAddress = 0;
    u8 foreground[3] = {}, background[3] = {};
    i32 foregroundPos = 0, backgroundPos = 0;
    i32 cursorMode = 0;
    u8 cursorShown = 0;
    u32 patternByteAddress = 0;
    u8 pattern[kPatternBytes] = {};

private:
    bool Unlocked(u32 index) const;
    void StoreImage(u32 index, u8 value);
    void StartAddressExtension();
    void OffsetExtension();
    void PatternMoved();

    CS3RegisterOwner* owner_;
    i32 model_;
    u8 crtc_[256] = {};
    u8 image_[256] = {};
    u8 seq_[256] = {};
    u8 sr1b_ = 0;
};

}  // namespace emu
