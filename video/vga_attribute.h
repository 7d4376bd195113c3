// VGA attribute controller: AR00-AR14 behind 3C0h (index and data writes
// alternated by a flip-flop) and 3C1h (reads). AR00-AR0F map a 4-bit
// attribute to a DAC index; AR10 mode control, AR11 overscan, AR12 colour
// plane enable, AR13 pixel panning, AR14 colour select. Bit 5 of the index
// is the palette address source: while set, the palette cannot be written.
// Every change of a palette register, AR10 or AR14 brings entries 0-15 of
// the DAC's attribute map and visible palette up to date.
#pragma once

#include "video/register_set.h"
#include "video/vga_block_owner.h"

namespace emu {

class CVgaAttributeController : public CRegisterSet {
public:
    static constexpr i32 kRegisterCount = 21;

    struct Fields {
        u8 palette[16];  // AR00-AR0F as applied
        u8 AR10;         // mode control
        u8 OCLR;         // overscan colour
        u8 AR12;         // colour plane enable
        u8 AR13;         // horizontal pixel panning
        u8 AR14;         // colour select
        bool F3C0;       // the next 3C0h write is data
        bool SCEN;       // palette address source: palette locked
        bool PLPA;       // palette bypass: attribute i shows DAC index i
    };

    explicit CVgaAttributeController(CVgaBlockOwner* owner);
    ~CVgaAttributeController() override;

    bool SetIndex(u32 value) override;
    u32 GetIndex(bool peek) override;
    bool WriteData(u32 value, bool onlyIfChanged) override;
    u8 ReadData(bool peek) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override {
        return CDevice::ExecuteCommand(command, tokens, quiet, stateError);
    }

    // The DAC index attribute i shows.
    u8 DacIndex(int i) const;
    void MapPaletteEntry(int i);
    void ApplyPaletteRegister(int i, u32* value);
    void ApplyModeControl(u8 v);
    void ApplyPixelPanning(u8 v);
    void ApplyColourSelect(u8 v);
    void SetPaletteBypass(bool bypass);
    // A read of input status 1: the next 3C0h write is an index.
    void ResetFlipFlop() { f_.F3C0 = false; }

    const Fields& Get() const { return f_; }

private:
    void Invalidate();
    void NotePaletteChange();

    CVgaBlockOwner* owner_;
    Fields f_{};
};

}  // namespace emu
