// What the VGA register blocks and the DAC ask of the adapter that owns
// them: its changed flag, the display-mode computation, the hooks of the
// current card, the memory-access state the graphics controller and the
// sequencer feed, the pixel mode and the DAC. The adapter implements it;
// the blocks hold a pointer to it and never reach past it.
#pragma once

#include "foundation/types.h"

namespace emu {

class CVgaDac;

class CVgaBlockOwner {
public:
    virtual ~CVgaBlockOwner() = default;

    // The video device's changed flag: while set, every visible line is
    // drawn again; the output update clears it.
    virtual void SetChanged(bool changed) = 0;
    virtual bool IsChanged() const = 0;
    virtual void ComputeDisplayMode() = 0;

    // Hooks of the current card; nothing happens without one.
    virtual void OnLegacyTimingWrite() {}
    virtual void OnGraphicsRegisterWrite(int) {}
    // The card's banking of legacy-window offsets; false leaves the access
    // unserved. Write mode 1 asks OnWindowWrite first; true ends the write.
    virtual bool MapWriteAddress(u64*) { return true; }
    virtual bool MapReadAddress(u64*) { return true; }
    virtual bool OnWindowWrite(u32, u8) { return false; }

    // Retrace bookkeeping of the display geometry: clears the accumulator
    // and answers whether it was not 0.
    virtual bool ClearRetraceAccumulator() { return false; }
    virtual void SetLastRetracePosition(u32) {}

    // Memory-access state: plane masks, addressing and the read and write
    // paths of the legacy window.
    virtual void SetMapMask(u8) {}
    // 0 chain-4, 1 odd/even, 2 sequential planar.
    virtual void SetAddressingKind(int) {}
    virtual void SetSetResetValue(u8) {}
    virtual void SetSetResetEnable(u8) {}
    virtual void SetDataRotate(u8) {}
    virtual void SetReadMapSelect(u8) {}
    virtual void SetWriteMode(u8) {}
    virtual void SetReadMode(u8) {}
    // Miscellaneous register bits 2-3: which part of A0000h-BFFFFh answers.
    virtual void SetMemoryMap(u8) {}
    virtual void SetBitMask(u8) {}

    // 0 for the palette path, else bits per pixel of a direct-colour mode.
    virtual u8 GetPixelMode() const = 0;
    virtual void StorePixelMode(u8 mode) = 0;

    virtual CVgaDac* GetDac() = 0;
};

}  // namespace emu
