// The richer RAMDAC register models of the DAC. Three add one hidden
// command register, reached through the pixel mask port after four reads of
// it in a row, that selects a direct-colour pixel format. Two add indexed
// registers, direct registers on register selects 4-15, cursor colours and
// a 1 KB two-plane 64 x 64 cursor RAM drawn into the adapter's hardware
// cursor overlay. Clock and PLL registers are only stored and read back.
// No card of this system selects these models; they stay disabled.
#pragma once

#include "video/vga_dac.h"

namespace emu {

class CCursorOverlay;
class CVgaBlockOwner;

// The shared part of the three hidden-command models.
class CRamdacCommand : public CRamdac {
public:
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    // The pixel mask port reaches the command register after four reads of
    // it in a row; the palette ports start the count again.
    bool WritePort(i32 registerSelect, u8 value, bool* changed) override;
    bool ReadPort(i32 registerSelect, u8* value, bool peek) override;

    u32 accessCount = 0;  // "ACNT": pixel mask reads in a row, at most 4
    u8 command = 0;       // "ACTR": the hidden command register

protected:
    // directPort: register select 6 reaches the command register too;
    // readEndsCount: reading the command register starts the count again.
    CRamdacCommand(bool directPort, bool readEndsCount)
        : directPort_(directPort), readEndsCount_(readEndsCount) {}
    virtual void WriteCommand(u8 value) = 0;
    virtual u8 CommandValue() const { return command; }
    // Extra fields of a derived model, after "ACTR".
    virtual bool SaveExtra(common::CStateArchive*) { return true; }
    virtual bool LoadExtra(common::CStateArchive*) { return true; }
    void SetMode(u8 mode, bool force) {
        if (dac_) dac_->SetPixelMode(mode, force);
    }

private:
    bool directPort_;
    bool readEndsCount_;
};

class CRamdacHiColor : public CRamdacCommand {
public:
    CRamdacHiColor();

protected:
    void WriteCommand(u8 value) override;
    u8 CommandValue() const override;
};

class CRamdacTrueColor : public CRamdacCommand {
public:
    CRamdacTrueColor();

protected:
    void WriteCommand(u8 value) override;
};

class CRamdacExtendedColor : public CRamdacCommand {
public:
    CRamdacExtendedColor();
    bool Start(int* value) override;

    bool clockExtension = false;  // "CLEX": palette settings give 8 bpp

protected:
    bool SaveExtra(common::CStateArchive* archive) override;
    bool LoadExtra(common::CStateArchive* archive) override;
    void WriteCommand(u8 value) override;
};

// The shared part of the two indexed models: registers, cursor colours,
// cursor RAM and the overlay image built from them.
class CRamdacIndexed : public CRamdac {
public:
    static constexpr u32 kCursorRamBytes = 1024;

    // The adapter's changed flag and hardware cursor overlay.
    void AttachAdapter(CVgaBlockOwner* owner, CCursorOverlay* overlay) {
        owner_ = owner;
        overlay_ = overlay;
    }

    bool IsDac8Bit() override { return (indexed[0x1E] & 0x0C) == 0x0C; }
    void ResetDacWidth(u32) override { indexed[0x1E] = 0; }
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool UpdateCursorPalette();
    void RebuildCursorImage();
    bool SetCursorMode(u32 mode);

    u8 indexed[144] = {};          // "IREG"
    u8 direct[16] = {};            // "REGS": last value per register select
    u32 cursorColour[4] = {};      // "COLR"
    u32 colourWritePhase = 0;      // "COLIW": 0 red, 1 green, 2 blue
    u32 colourReadPhase = 0;       // "COLIR"
    u8 cursorRam[kCursorRamBytes] = {};  // "CRAM": plane 0, then plane 1
    u16 cursorWriteAddress = 0;    // "WADR"
    u16 cursorReadAddress = 0;     // "RADR"
    u16 cursorX = 0, cursorY = 0;  // "CURX", "CURY"
    u16 pixelModeKey = 0;          // "SMOD"
    u32 cursorMode = 0;            // "CMOD": 0 off, 1 three colours, 2 highlight, 3 two colours
    u32 colourTable[4][4] = {};    // "PAL0"-"PAL3"
    bool directColour = false;     // "LFB"

protected:
    explicit CRamdacIndexed(u32 indexedCount);
    void DrawCursorByte(u32 offset);
    void PlaceOverlay(u32 positionMask, bool enabled);
    void NoteChanged();
    void SetMode(u8 mode, bool force) {
        if (dac_) dac_->SetPixelMode(mode, force);
    }
    virtual void ResetIndexed() {}
    virtual bool SaveKey(common::CStateArchive* archive) = 0;
    virtual bool LoadKey(common::CStateArchive* archive, u16* key) = 0;

    u32 indexedCount_;
    CVgaBlockOwner* owner_ = nullptr;
    CCursorOverlay* overlay_ = nullptr;
};

class CRamdacIndexedCursor : public CRamdacIndexed {
public:
    CRamdacIndexedCursor();
    bool WritePort(i32 registerSelect, u8 value, bool* changed) override;
    bool ReadPort(i32 registerSelect, u8* value, bool peek) override;

protected:
    void ResetIndexed() override;
    bool SaveKey(common::CStateArchive* archive) override;
    bool LoadKey(common::CStateArchive* archive, u16* key) override;

private:
    void WriteIndexed(u8 index, u8 value);
    void CursorModeStep(u32 mode);
    void PixelModeStep();
};

class CRamdacIndexedPll : public CRamdacIndexed {
public:
    CRamdacIndexedPll();
    bool WritePort(i32 registerSelect, u8 value, bool* changed) override;
    bool ReadPort(i32 registerSelect, u8* value, bool peek) override;

protected:
    bool SaveKey(common::CStateArchive* archive) override;
    bool LoadKey(common::CStateArchive* archive, u16* key) override;

private:
    static bool Writable(u32 index);
    void PixelModeStep(u8 value);
};

}  // namespace emu
