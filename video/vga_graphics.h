// VGA graphics controller: GR00-GR08 behind 3CEh/3CFh. Set/reset, colour
// compare and don't-care, data rotate and logical function, read map,
// write and read mode, memory map and bit mask. Every change that matters
// for memory access goes to the adapter's memory-access state, which keeps
// the expanded masks and picks the read and write paths.
#pragma once

#include "video/register_set.h"
#include "video/vga_block_owner.h"

namespace emu {

class CVgaGraphicsController : public CRegisterSet {
public:
    static constexpr i32 kRegisterCount = 9;

    struct Fields {
        u8 GR0;    // set/reset value, bits 0-3
        u8 GR1;    // enable set/reset, bits 0-3
        u8 GR2;    // colour compare
        u8 GR3;    // rotate count (0-2), logical function (3-4)
        u8 GR4;    // read map select
        u8 GR5WM;  // write mode in force
        u8 GR5;    // graphics mode: write mode (0-1), read mode (3)
        u8 GR6;    // miscellaneous: graphics (0), memory map (2-3)
        u8 GR7;    // colour don't care
        u8 GR8;    // bit mask
    };

    explicit CVgaGraphicsController(CVgaBlockOwner* owner);
    ~CVgaGraphicsController() override;

    bool WriteData(u32 value, bool onlyIfChanged) override;
    u8 ReadData(bool peek) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override {
        return CDevice::ExecuteCommand(command, tokens, quiet, stateError);
    }

    void ApplySetResetEnable(u8 mask);
    void ApplyDataRotate(u8 v);
    void ApplyBitMask(u8 v);
    void ApplyMiscellaneous(u8 v);

    const Fields& Get() const { return f_; }

private:
    CVgaBlockOwner* owner_;
    Fields f_{};
};

}  // namespace emu
