// VGA DAC: the programmed palette the guest writes through 3C6h-3C9h, the
// visible palette the renderers look pixel values up in (entries 0-15 go
// through the attribute map the attribute controller fills), and the
// RAMDAC register models, one of them current, that serve the port
// accesses and write colours back through SetPaletteEntry. Colours are
// 0xAARRGGBB with 8-bit components also in 6-bit mode; entries never
// written since Start are 0.
#pragma once

#include <memory>

#include "framework/device.h"
#include "video/vga_block_owner.h"

namespace emu {

class CVgaDac;

// The VGA-compatible register set: write and read indexes, the phase of
// the three components, the pixel mask and the colour latch.
class CRamdac : public CDevice {
public:
    struct Fields {
        u8 pixelMask;     // 3C6h
        bool writeMode;   // last index written was the write index
        u8 writeIndex;    // 3C8h
        u8 readIndex;     // 3C7h
        u8 readPhase;     // next component read: 2 red, 1 green, 0 blue
        u8 writePhase;    // next component written
        u8 colourLatch[4];  // blue, green, red, alpha
        bool dac8Bit;     // 8-bit components on the data port
    };

    CRamdac();
    ~CRamdac() override;

    virtual bool IsDac8Bit() { return f_.dac8Bit; }
    // Register select 0 write index, 1 data, 2 pixel mask, 3 read index;
    // changed reports a change the screen shows.
    virtual bool WritePort(i32 registerSelect, u8 value, bool* changed);
    virtual bool ReadPort(i32 registerSelect, u8* value, bool peek);
    virtual void ResetDacWidth(u32) {}

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void SetDac8Bit(bool on) { f_.dac8Bit = on; }
    const Fields& Get() const { return f_; }

protected:
    friend class CVgaDac;
    CVgaDac* dac_ = nullptr;
    u32* palette_ = nullptr;
    Fields f_{};
};

class CVgaDac : public CDevice {
public:
    static constexpr u32 kModelSlots = 6;

    explicit CVgaDac(CVgaBlockOwner* owner);
    ~CVgaDac() override;

    // Adds the model as a child; a refused model is destroyed.
    void AddModel(u32 index, CRamdac* model);
    bool SetPaletteEntry(u8 index, u8 red, u8 green, u8 blue);
    bool RefreshMappedPalette();
    void SetPixelMode(u8 mode, bool force);

    void WritePixelMask(u8 value) { Write(2, value); }
    void WriteReadIndex(u8 value) { Write(3, value); }
    void WriteWriteIndex(u8 value) { Write(0, value); }
    void WriteData(u8 value) { Write(1, value); }
    u8 ReadPixelMask(bool peek) { return Read(2, peek); }
    u8 ReadState(bool peek) { return Read(3, peek); }
    u8 ReadWriteIndex(bool peek) { return Read(0, peek); }
    u8 ReadData(bool peek) { return Read(1, peek); }
    bool WriteRegister(i32 registerSelect, u8 value) {
        Write(registerSelect, value);
        return true;
    }
    bool ReadRegister(i32 registerSelect, u8* value, bool peek);

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // For the attribute controller and the renderers.
    u8* AttributeMap() { return attributeMap_; }
    u32* VisiblePalette() { return visible_.get(); }
    const u32* Palette() const { return palette_.get(); }
    void NotePaletteChange();
    CRamdac* CurrentModel() const { return current_; }
    CRamdac* Model(u32 index) const { return index < kModelSlots ? models_[index] : nullptr; }
    u32 selectedModel = 0;
    i32 paletteChangeLines = 0;
    bool mappedUpdatePending = false;

private:
    void Write(i32 registerSelect, u8 value);
    u8 Read(i32 registerSelect, bool peek);
    void RequestRepaint();

    CVgaBlockOwner* owner_;
    CRamdac* current_ = nullptr;
    CRamdac* models_[kModelSlots] = {};
    std::unique_ptr<u32[]> visible_;
    std::unique_ptr<u32[]> palette_;
    u8 attributeMap_[256] = {};
};

}  // namespace emu
