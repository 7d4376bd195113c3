// VGA sequencer: SR00-SR04 behind 3C4h/3C5h. Keeps the reset bits, the
// clocking mode with the character width, the map mask, the two font bank
// numbers and the memory mode, and hands the map mask and the addressing
// kind to the adapter's memory-access state. A chain-4 override can pin
// SR04 bit 3.
#pragma once

#include "video/register_set.h"
#include "video/vga_block_owner.h"

namespace emu {

class CVgaSequencer : public CRegisterSet {
public:
    static constexpr i32 kRegisterCount = 5;

    struct Fields {
        u8 SR0;      // reset bits as applied
        u8 SR1;      // clocking mode
        u32 D9PC;    // dots per character: 9 with SR01 bit 0 clear, else 8
        u8 SR2;      // map mask
        u8 SR3;      // character map select
        u8 CMA1;     // first font bank 0-7
        u8 CMA2;     // second font bank 0-7
        u8 SR4;      // memory mode after the override
        bool FCFM;   // chain-4 override on
        bool FCFMV;  // the SR04 bit 3 it gives
    };

    explicit CVgaSequencer(CVgaBlockOwner* owner);
    ~CVgaSequencer() override;

    bool WriteData(u32 value, bool onlyIfChanged) override;
    u8 ReadData(bool peek) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void ApplyClockingMode(u8 v);
    void ApplyCharacterMapSelect(u8 v);
    void ApplyMemoryMode(u8 v);
    void ForceChain4(bool force, bool value);
    // 0 chain-4, 1 odd/even, 2 sequential planar.
    static int AddressingKind(u8 memoryMode) { return (memoryMode & 8) ? 0 : (memoryMode & 4) ? 2 : 1; }

    const Fields& Get() const { return f_; }

private:
    CVgaBlockOwner* owner_;
    Fields f_{};
};

}  // namespace emu
