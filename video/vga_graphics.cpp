/*
 * Keeps the nine graphics controller registers and passes changes that affect memory access or the
 * display on to the owning VGA block. WriteData stores the byte in the register set first and then
 * updates the decoded copy in f_, calling the owner only when that copy differs; register 3 alone
 * goes the other way round. One field table drives both the saving and the loading of f_.
 */
#include "video/vga_graphics.h"

#include <cstddef>

#include "devices/field_table.h"

namespace emu {

namespace {

using F = CVgaGraphicsController::Fields;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "GR0", U8, GR0, 0),
    ZAN_FIELD(F, "GR1", U8, GR1, 0),
    ZAN_FIELD(F, "GR2", U8, GR2, 0),
    ZAN_FIELD(F, "GR3", U8, GR3, 0),
    ZAN_FIELD(F, "GR4", U8, GR4, 0),
    ZAN_FIELD(F, "GR5", U8, GR5, 0),
    ZAN_FIELD(F, "GR5WM", U8, GR5WM, 0),
    ZAN_FIELD(F, "GR6", U8, GR6, 0),
    ZAN_FIELD(F, "GR7", U8, GR7, 0),
    ZAN_FIELD(F, "GR8", U8, GR8, 0),
};

}  // namespace

CVgaGraphicsController::CVgaGraphicsController(CVgaBlockOwner* owner) : owner_(owner) {
    SetName("Graphic Registers");
    SetCaption("VGA GFX");
    SetRepaintOnWrite(false);
    DefineRegisters(kRegisterCount, 0xFF, 0xFF, 0xFF, nullptr, 0, 0);
}

CVgaGraphicsController::~CVgaGraphicsController() = default;

bool CVgaGraphicsController::WriteData(u32 value, bool onlyIfChanged) {
    const u32 x = GetCurrentIndex() & GetIndexMask();
    // Writes to indexes above 8 are accepted and ignored, while reads of them return 0xFF.
    if (x > 0x08) return true;
    const u8 v = static_cast<u8>(value);
    if (x == 0x03) {
        // The rotate state goes first and is put back when the store refuses.
        const u8 previous = f_.GR3;
        ApplyDataRotate(v);
        if (!WriteDataAndRepaint(v, onlyIfChanged)) {
            ApplyDataRotate(previous);
            return false;
        }
        return true;
    }
    // A refused store returns here, before a field or the owner has seen the value.
    if (!WriteDataAndRepaint(v, onlyIfChanged)) return false;
    switch (x) {
        case 0x00:
            if ((v & 0x0F) != f_.GR0) {
                f_.GR0 = v & 0x0F;
                owner_->SetSetResetValue(f_.GR0);
            }
            // Stored again with the upper four bits cleared, so a write of 0xF5 leaves 5 in the
            // register set.
            StoreValue(0, v & 0x0F);
            break;
        case 0x01:
            ApplySetResetEnable(v & 0x0F);
            StoreValue(1, v & 0x0F);
            break;
        case 0x02: f_.GR2 = v; break;
        case 0x04:
            if (v != f_.GR4) {
                f_.GR4 = v;
                owner_->SetReadMapSelect(v);
            }
            break;
        case 0x05:
            // Bits 0-1 are the write mode and bit 3 the read mode: 0x4A gives write mode 2 and
            // read mode 1. The old value is kept so that SetReadMode is called only when bit 3
            // flips.
            if (v != f_.GR5) {
                const u8 previous = f_.GR5;
                f_.GR5 = v;
                f_.GR5WM = v & 3;
                owner_->SetWriteMode(v & 3);
                owner_->SetChanged(true);
                owner_->OnGraphicsRegisterWrite(5);
                if ((previous ^ v) & 0x08) owner_->SetReadMode((v >> 3) & 1);
            }
            break;
        case 0x06: ApplyMiscellaneous(v); break;
        case 0x07: f_.GR7 = v; break;
        case 0x08: ApplyBitMask(v); break;
    }
    return true;
}

u8 CVgaGraphicsController::ReadData(bool peek) {
    if ((GetCurrentIndex() & 0xFF) > 0x08) return 0xFF;
    return CRegisterSet::ReadData(peek);
}

void CVgaGraphicsController::ApplySetResetEnable(u8 mask) {
    if (mask == f_.GR1) return;
    f_.GR1 = mask;
    owner_->SetSetResetEnable(mask);
}

void CVgaGraphicsController::ApplyDataRotate(u8 v) {
    if (v == f_.GR3) return;
    f_.GR3 = v;
    owner_->SetDataRotate(v);
}

void CVgaGraphicsController::ApplyBitMask(u8 v) {
    if (v == f_.GR8) return;
    f_.GR8 = v;
    owner_->SetBitMask(v);
}

// A changed value marks the display changed and passes bits 2-3 on as the memory map, so 0x0E
// selects map 3. The timing call is made only when bit 0 goes from 1 to 0.
void CVgaGraphicsController::ApplyMiscellaneous(u8 v) {
    if (v == f_.GR6) return;
    const u8 previous = f_.GR6;
    f_.GR6 = v;
    owner_->SetChanged(true);
    // Leaving graphics mode.
    if ((previous & 1) && !(v & 1)) owner_->OnLegacyTimingWrite();
    owner_->SetMemoryMap((v >> 2) & 3);
}

bool CVgaGraphicsController::Start(int* value) {
    if (!CRegisterSet::Start(value)) return false;
    f_.GR0 = 0;
    owner_->SetSetResetValue(0);
    // Both reach the memory-access state as 0.
    f_.GR1 = 0xFF;
    // The preset values only have to differ from 0: ApplySetResetEnable and ApplyBitMask return
    // early on an equal value and would then not call the owner.
    f_.GR8 = 0xFF;
    ApplySetResetEnable(0);
    ApplyBitMask(0);
    f_.GR2 = f_.GR3 = f_.GR4 = f_.GR5 = f_.GR5WM = f_.GR6 = f_.GR7 = 0;
    return true;
}

bool CVgaGraphicsController::SaveState(common::CStateArchive* archive) {
    return CRegisterSet::SaveState(archive) && fields::Save(archive, kFields, &f_, nullptr);
}

// The register set and the fields are both staged and taken over only after the last check, so a
// rejected state does not leave one updated without the other.
bool CVgaGraphicsController::LoadState(common::CStateArchive* archive, void* context) {
    Staged set;
    if (!ReadSet(archive, context, &set)) return false;
    Fields loaded = f_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    // The write paths are picked by the write mode.
    if (loaded.GR5WM > 3) {
        PrintError("[ERROR] Device \"%s\" state: field \"GR5WM\" is out of range", GetName().c_str());
        return false;
    }
    TakeSet(set);
    f_ = loaded;
    return true;
}

}  // namespace emu
