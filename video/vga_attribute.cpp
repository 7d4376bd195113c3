/*
 * Emulates the VGA attribute controller, which turns sixteen colour numbers into DAC entries.
 * Index and data writes alternate, and the F3C0 flag tracks which comes next. A data write updates
 * the register set and the working copy in f_; a change that affects colours then recomputes the
 * DAC's attribute map and visible palette entry by entry. Repaint requests and change marks go out
 * through the owner, which also supplies the DAC.
 */
#include "video/vga_attribute.h"

#include <cstddef>

#include "devices/field_table.h"
#include "video/vga_dac.h"

namespace emu {

namespace {

using F = CVgaAttributeController::Fields;

// One table drives reset, save and load, so a field of f_ missing from it would be neither reset
// nor saved.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "PCLI", Block, palette, 0),
    ZAN_FIELD(F, "AR10", U8, AR10, 0),
    ZAN_FIELD(F, "AR12", U8, AR12, 0),
    ZAN_FIELD(F, "AR13", U8, AR13, 0),
    ZAN_FIELD(F, "AR14", U8, AR14, 0),
    ZAN_FIELD(F, "F3C0", Bool, F3C0, 0),
    ZAN_FIELD(F, "SCEN", Bool, SCEN, 1),
    ZAN_FIELD(F, "PLPA", Bool, PLPA, 0),
    ZAN_FIELD(F, "OCLR", U8, OCLR, 0),
};

}  // namespace

CVgaAttributeController::CVgaAttributeController(CVgaBlockOwner* owner) : owner_(owner) {
    SetName("Attribute Controller");
    SetCaption("VGA ATTRC");
    SetRepaintOnWrite(false);
    DefineRegisters(kRegisterCount, 0xFF, 0xFF, 0xFF, nullptr, 0, 0);
}

CVgaAttributeController::~CVgaAttributeController() = default;

void CVgaAttributeController::Invalidate() {
    RequestRepaint();
    owner_->SetChanged(true);
}

void CVgaAttributeController::NotePaletteChange() {
    if (CVgaDac* dac = owner_->GetDac()) dac->NotePaletteChange();
}

// Bits 0 to 4 select the register and bit 5 is the display source flag SCEN, so 0x30 selects
// register 0x10 with SCEN on. The closing flip makes the next write count as data.
bool CVgaAttributeController::SetIndex(u32 value) {
    const bool result = CRegisterSet::SetIndex(value & 0x1F);
    const bool source = (value & 0x20) != 0;
    if (source != f_.SCEN) {
        f_.SCEN = source;
        Invalidate();
    }
    f_.F3C0 = !f_.F3C0;
    return result;
}

// Returns 0 while a data write is expected; otherwise it rebuilds the value as written, with SCEN
// back in bit 5.
u32 CVgaAttributeController::GetIndex(bool) {
    if (f_.F3C0) return 0;
    return (static_cast<u32>(GetCurrentIndex()) & ~0x20u) | (f_.SCEN ? 0x20 : 0);
}

bool CVgaAttributeController::WriteData(u32 value, bool onlyIfChanged) {
    const u32 x = GetCurrentIndex() & 0xFF;
    // Registers above 0x14 do not exist. The write is dropped, but the flag still flips so that
    // the guest's index and data sequence stays in step.
    if (x > 0x14) {
        f_.F3C0 = !f_.F3C0;
        return true;
    }
    u32 v = value & 0xFF;
    if (x <= 0x0F) {
        // The raw value goes in first because DacIndex reads it back through GetValue.
        // ApplyPaletteRegister may then replace v with the old entry, and the second write stores
        // that final value.
        WriteDataAndRepaint(v, false);
        ApplyPaletteRegister(static_cast<int>(x), &v);
        if (!CRegisterSet::WriteData(v, onlyIfChanged)) return false;
        owner_->SetChanged(true);
        f_.F3C0 = !f_.F3C0;
        return true;
    }
    if (!WriteDataAndRepaint(v, onlyIfChanged)) return false;
    const u8 b = static_cast<u8>(v);
    switch (x) {
        case 0x10: ApplyModeControl(b); break;
        case 0x11: f_.OCLR = b & 0x3F; break;
        case 0x12: f_.AR12 = b & 0x0F; break;
        case 0x13: ApplyPixelPanning(b); break;
        case 0x14: ApplyColourSelect(b); break;
    }
    f_.F3C0 = !f_.F3C0;
    return true;
}

u8 CVgaAttributeController::ReadData(bool peek) {
    const u32 x = GetCurrentIndex() & 0xFF;
    const u8 v = CRegisterSet::ReadData(peek);
    if (x <= 0x0F || x == 0x11) return v;
    switch (x) {
        // Bit 4 of the mode register reads back as 0, whatever was written.
        case 0x10: return v & 0xEF;
        case 0x12: return v & 0x3F;
        case 0x13:
        case 0x14: return v & 0x0F;
        default: return 0xFF;
    }
}

// Picks the DAC entry for colour i. The bypass returns i itself. With bit 7 of AR10 set, AR14
// supplies the upper four bits: AR14 0x0D and register 0x2A give 0xC0 | 0x10 | 0x0A = 0xDA.
// Otherwise the low six bits are used, here 0x2A.
u8 CVgaAttributeController::DacIndex(int i) const {
    if (f_.PLPA) return static_cast<u8>(i);
    const u8 r = static_cast<u8>(GetValue(i));
    if (f_.AR10 & 0x80) return static_cast<u8>(((f_.AR14 >> 2) & 3) << 6 | (f_.AR14 & 3) << 4 | (r & 0x0F));
    return r & 0x3F;
}

void CVgaAttributeController::MapPaletteEntry(int i) {
    CVgaDac* dac = owner_->GetDac();
    if (!dac || !dac->VisiblePalette()) return;
    const u8 d = DacIndex(i);
    u8* map = dac->AttributeMap();
    if (map[i] != d) {
        Invalidate();
        map[i] = d;
    }
    // Compared separately from the index, because the DAC colour behind an unchanged index may
    // itself have changed.
    const u32 c = dac->Palette()[d];
    if (dac->VisiblePalette()[i] != c) {
        dac->VisiblePalette()[i] = c;
        dac->NotePaletteChange();
    }
}

// While SCEN is on the palette is locked: the caller's value is overwritten with the stored entry,
// so its following register write undoes the guest's change.
void CVgaAttributeController::ApplyPaletteRegister(int i, u32* value) {
    if (f_.SCEN) {
        *value = f_.palette[i];
        return;
    }
    const u8 b = static_cast<u8>(*value);
    if (f_.palette[i] == b) return;
    f_.palette[i] = b;
    MapPaletteEntry(i);
}

void CVgaAttributeController::ApplyModeControl(u8 v) {
    if (v == f_.AR10) return;
    // Stored before the loop because DacIndex tests bit 7 of AR10, and a change there can move all
    // sixteen entries.
    f_.AR10 = v;
    for (int i = 0; i < 16; ++i) MapPaletteEntry(i);
    NotePaletteChange();
    owner_->SetChanged(true);
    owner_->ComputeDisplayMode();
    Invalidate();
}

void CVgaAttributeController::ApplyPixelPanning(u8 v) {
    // The new value is masked before the comparison, so a write that differs only in the upper
    // four bits causes no repaint.
    if ((v & 0x0F) == f_.AR13) return;
    f_.AR13 = v & 0x0F;
    Invalidate();
}

void CVgaAttributeController::ApplyColourSelect(u8 v) {
    if ((v & 0x0F) == f_.AR14) return;
    f_.AR14 = v & 0x0F;
    for (int i = 0; i < 16; ++i) MapPaletteEntry(i);
    Invalidate();
}

// CBgaVga::SetVbeMode turns this on for 8-bit modes and off on leaving. The flag must change
// before the loop, since DacIndex reads it for each entry.
void CVgaAttributeController::SetPaletteBypass(bool bypass) {
    if (bypass == f_.PLPA) return;
    f_.PLPA = bypass;
    for (int i = 0; i < 16; ++i) MapPaletteEntry(i);
    NotePaletteChange();
    owner_->SetChanged(true);
    Invalidate();
}

bool CVgaAttributeController::Start(int* value) {
    if (!CRegisterSet::Start(value)) return false;
    fields::Reset(kFields, &f_);
    return true;
}

bool CVgaAttributeController::SaveState(common::CStateArchive* archive) {
    return CRegisterSet::SaveState(archive) && fields::Save(archive, kFields, &f_, nullptr);
}

bool CVgaAttributeController::LoadState(common::CStateArchive* archive, void* context) {
    // Both parts are read into temporaries and taken over once everything has loaded, so a failed
    // load leaves the registers and f_ as they were.
    Staged set;
    if (!ReadSet(archive, context, &set)) return false;
    Fields loaded = f_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    TakeSet(set);
    f_ = loaded;
    return true;
}

}  // namespace emu
