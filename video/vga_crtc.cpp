/*
 * Turns byte writes to the VGA CRT controller into decoded timing, cursor and address fields, and
 * tells the owner what has to be refreshed. WriteData first restores protected and locked bits,
 * then stores the byte, then spreads it over the fields, several of which collect bits from more
 * than one register. The Set...Bits methods update a field under a mask and react only when it
 * changes: sizes and totals recompute the display mode, the others request a repaint or raise the
 * changed flag. Loading a state checks a full copy before replacing the live fields.
 */
#include "video/vga_crtc.h"

#include <cstddef>

#include "devices/field_table.h"
#include "foundation/state_archive.h"

namespace emu {

namespace {

using F = CVgaCrtc::Fields;

// Saved after "_RSET", in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "CR14", U8, CR14, 0),
    ZAN_FIELD(F, "CR17", U8, CR17, 0),
    ZAN_FIELD(F, "HTCH", U32, HTCH, 0),
    ZAN_FIELD(F, "HTCH_M", U32, HTCH_M, 0),
    ZAN_FIELD(F, "HTCH_S", U8, HTCH_S, 0),
    ZAN_FIELD(F, "HDEN", U32, HDEN, 0),
    ZAN_FIELD(F, "HDEN_M", U32, HDEN_M, 0),
    ZAN_FIELD(F, "HDEN_S", U8, HDEN_S, 0),
    ZAN_FIELD(F, "HBLS", U32, HBLS, 0),
    ZAN_FIELD(F, "HBLS_M", U32, HBLS_M, 0),
    ZAN_FIELD(F, "HBLS_S", U8, HBLS_S, 0),
    ZAN_FIELD(F, "EHBL", U32, EHBL, 0),
    ZAN_FIELD(F, "EHBL_S", U8, EHBL_S, 0),
    ZAN_FIELD(F, "HDSK", U8, HDSK, 0),
    ZAN_FIELD(F, "EVRA", Bool, EVRA, 0),
    ZAN_FIELD(F, "HRTS", U32, HRTS, 0),
    ZAN_FIELD(F, "HRTS_M", U32, HRTS_M, 0),
    ZAN_FIELD(F, "HRTS_S", U8, HRTS_S, 0),
    ZAN_FIELD(F, "HRTE", U32, HRTE, 0),
    ZAN_FIELD(F, "HRTE_S", U8, HRTE_S, 0),
    ZAN_FIELD(F, "HRDL", U8, HRDL, 0),
    ZAN_FIELD(F, "VTLN", U32, VTLN, 0),
    ZAN_FIELD(F, "VTLN_M", U32, VTLN_M, 0),
    ZAN_FIELD(F, "VSBL", U8, VSBL, 0),
    ZAN_FIELD(F, "HSBB", U8, HSBB, 0),
    ZAN_FIELD(F, "CHHE", U8, CHHE, 0),
    ZAN_FIELD(F, "DBLN", Bool, DBLN, 0),
    ZAN_FIELD(F, "CRST", U16, CRST, 0),
    ZAN_FIELD(F, "CREN", Bool, CREN, 0),
    ZAN_FIELD(F, "CEND", U16, CEND, 0),
    ZAN_FIELD(F, "CDLY", U8, CDLY, 0),
    ZAN_FIELD(F, "SVRT", U32, SVRT, 0),
    ZAN_FIELD(F, "SVRT_M", U32, SVRT_M, 0),
    ZAN_FIELD(F, "SSTA", U32, SSTA, 0),
    ZAN_FIELD(F, "SSTA_S", U8, SSTA_S, 0),
    ZAN_FIELD(F, "CRPS", U32, CRPS, 0),
    ZAN_FIELD(F, "VDED", U32, VDED, 0),
    ZAN_FIELD(F, "VDED_M", U32, VDED_M, 0),
    ZAN_FIELD(F, "LOFS", U32, LOFS, 0),
    ZAN_FIELD(F, "LOFS_S", U8, LOFS_S, 0),
    ZAN_FIELD(F, "SVBL", U32, SVBL, 0),
    ZAN_FIELD(F, "SVBL_M", U32, SVBL_M, 0),
    ZAN_FIELD(F, "EVBL", U32, EVBL, 0),
    ZAN_FIELD(F, "EVBL_M", U32, EVBL_M, 0),
    ZAN_FIELD(F, "LCID", U32, LCID, 0x3FF),
    ZAN_FIELD(F, "LCID_M", U32, LCID_M, 0),
    ZAN_FIELD(F, "EVRT", U32, EVRT, 0),
    ZAN_FIELD(F, "WPRT", Bool, WPRT, 0),
    ZAN_FIELD(F, "VIRD", Bool, VIRD, 0),
    ZAN_FIELD(F, "VIRS", Bool, VIRS, 0),
    ZAN_FIELD(F, "FRCBF", Bool, FRCBF, 0),
    ZAN_FIELD(F, "FRCBFV", Bool, FRCBFV, 0),
    ZAN_FIELD(F, "CM3", U8, CM3, 0),
    ZAN_FIELD(F, "CM5", U8, CM5, 0),
    ZAN_FIELD(F, "CM7", U8, CM7, 0),
    ZAN_FIELD(F, "CM9", U8, CM9, 0),
    ZAN_FIELD(F, "CM11", U8, CM11, 0),
    ZAN_FIELD(F, "CM17", U8, CM17, 0),
};

// field's bits under mask, outside lock, take value's; true on a change.
bool SetBits(u32& field, u32 lock, u32 value, u32 mask) {
    // Locked bits drop out of the mask, so they keep their value whatever is written. With no
    // lock, field 0x1DF, value 0x200 and mask 0x300 give 0x2DF: bits 8-9 are replaced and the low
    // byte stays.
    const u32 m = mask & ~lock;
    const u32 next = (field & ~m) | (value & m);
    if (next == field) return false;
    field = next;
    return true;
}

// Returns true only on a real change, so that rewriting the same value costs no redraw.
template <typename T>
bool Assign(T& field, T value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

CCrtc6845::CCrtc6845() {
    SetName("CRTC 6845");
    SetCaption("CRTC");
}

CVgaCrtc::CVgaCrtc(CVgaBlockOwner* owner) : owner_(owner) {
    SetName("CRT Controller");
    SetCaption("VGA CRTC");
    // The base class is kept from repainting on each write, because WriteData decides per field
    // what a change calls for.
    SetRepaintOnWrite(false);
    DefineByteRegisters(kRegisterCount, 0xFF, 0xFF);
}

CVgaCrtc::~CVgaCrtc() = default;

// Raises the owner's changed flag without requesting a repaint here; used where a field alters
// neither the mode record nor needs an immediate repaint.
void CVgaCrtc::Flag() { owner_->SetChanged(true); }

void CVgaCrtc::Invalidate() {
    RequestRepaint();
    Flag();
}

void CVgaCrtc::InvalidateClear() {
    Invalidate();
    owner_->SetChanged(false);
}

// For fields that enter the display size or timing. The field must already hold its new value,
// since the owner computes the mode from it.
void CVgaCrtc::Recompute() {
    Flag();
    owner_->ComputeDisplayMode();
}

// In this family of setters the value comes already shifted into place and the mask names the bits
// to take. A card can thus extend a field past its standard width, for example with value 0x100
// and mask 0x100. The offset has no lock mask.
void CVgaCrtc::SetOffsetBits(u32 value, u32 mask) {
    if (SetBits(f_.LOFS, 0, value, mask)) InvalidateClear();
}
void CVgaCrtc::SetVerticalDisplayEndBits(u32 value, u32 mask) {
    if (SetBits(f_.VDED, f_.VDED_M, value, mask)) Recompute();
}
// The vertical total enters the line count and the frame rate, so a change recomputes the mode
// rather than only repainting.
void CVgaCrtc::SetVerticalTotalBits(u32 value, u32 mask) {
    if (SetBits(f_.VTLN, f_.VTLN_M, value, mask)) Recompute();
}
void CVgaCrtc::SetHorizontalDisplayEndBits(u32 value, u32 mask) {
    if (SetBits(f_.HDEN, f_.HDEN_M, value, mask)) Recompute();
}
void CVgaCrtc::SetLineCompareBits(u32 value, u32 mask) {
    if (SetBits(f_.LCID, f_.LCID_M, value, mask)) InvalidateClear();
}
void CVgaCrtc::SetRetraceStartBits(u32 value, u32 mask) {
    if (SetBits(f_.HRTS, f_.HRTS_M, value, mask)) Invalidate();
}
// Panning changes what is shown but not the mode, so a repaint is enough.
void CVgaCrtc::SetStartAddressBits(u32 value, u32 mask) {
    if (SetBits(f_.SSTA, 0, value, mask)) Invalidate();
}
void CVgaCrtc::SetHorizontalTotalBits(u32 value, u32 mask) {
    if (SetBits(f_.HTCH, f_.HTCH_M, value, mask)) Recompute();
}
void CVgaCrtc::SetHorizontalBlankStartBits(u32 value, u32 mask) {
    if (SetBits(f_.HBLS, f_.HBLS_M, value, mask)) Invalidate();
}
void CVgaCrtc::SetHorizontalBlankEndBits(u32 value, u32 mask) {
    if (SetBits(f_.EHBL, 0, value, mask)) Invalidate();
}
void CVgaCrtc::SetRetraceEndBits(u32 value, u32 mask) {
    if (SetBits(f_.HRTE, 0, value, mask)) Invalidate();
}
void CVgaCrtc::SetVerticalBlankStartBits(u32 value, u32 mask) {
    if (SetBits(f_.SVBL, f_.SVBL_M, value, mask)) Invalidate();
}
void CVgaCrtc::SetVerticalRetraceStartBits(u32 value, u32 mask) {
    if (SetBits(f_.SVRT, f_.SVRT_M, value, mask)) Invalidate();
}

// Sets the whole field at once and clears its shift, because readers compute (HDEN + 1) << HDEN_S
// and a leftover shift would scale the value. Locked bits still hold.
void CVgaCrtc::SetHorizontalDisplayEnd(u32 value) {
    SetHorizontalDisplayEndBits(value, 0xFFFFFFFF);
    if (f_.HDEN_S != 0) {
        f_.HDEN_S = 0;
        Recompute();
    }
}

// Takes the total in characters and stores it less 5, matching the 5 that the mode computation
// adds: 100 is stored as 95. Counts below 6 are stored as they are, which avoids a result of 0 or
// an unsigned wrap. Only the changed flag is raised; the mode is not recomputed here.
void CVgaCrtc::SetHorizontalTotal(u32 characters) {
    const u32 t = characters >= 6 ? characters - 5 : characters;
    if (SetBits(f_.HTCH, f_.HTCH_M, t, 0xFFFFFFFF)) Flag();
    if (f_.HTCH_S != 0) {
        f_.HTCH_S = 0;
        Flag();
    }
}

// Sets every unlocked bit and clears the shift, so that the retrace position is read in plain
// characters.
void CVgaCrtc::SetHorizontalRetraceStart(u32 value) {
    SetRetraceStartBits(value, 0xFFFFFFFF);
    if (f_.HRTS_S != 0) {
        f_.HRTS_S = 0;
        Invalidate();
    }
}

void CVgaCrtc::SetHorizontalBlankStart(u32 value) {
    if (SetBits(f_.HBLS, f_.HBLS_M, value, 0xFFFFFFFF)) Flag();
    if (f_.HBLS_S != 0) {
        f_.HBLS_S = 0;
        Flag();
    }
}

// CR14 holds the value in effect, which can differ from the register the guest wrote. With the
// force on and its value true, a written 0x40 takes effect as 0x60.
void CVgaCrtc::ApplyUnderlineLocation(u8 value) {
    u8 v = value;
    if (f_.FRCBF) v = static_cast<u8>((v & ~0x20) | (f_.FRCBFV ? 0x20 : 0));
    if (Assign(f_.CR14, v)) Invalidate();
}

// Starts again from the stored register, so releasing the force brings back the guest's own
// count-by-four bit.
void CVgaCrtc::ForceCountByFour(bool force, bool value) {
    f_.FRCBF = force;
    f_.FRCBFV = value;
    ApplyUnderlineLocation(static_cast<u8>(GetValue(0x14)));
}

// Works in three steps: adjust the byte for protection and locks, store it, then decode it. The
// order matters, because the stored register must agree with the fields that later reads and
// ForceCountByFour rely on.
bool CVgaCrtc::WriteData(u32 value, bool onlyIfChanged) {
    const i32 x = static_cast<i32>(GetCurrentIndex() & GetIndexMask());
    u32 v = value & 0xFF;
    // With write protection on, registers 00-07 are rewritten with their stored value instead of
    // the write being refused. If register 07 holds 0x1F, writing 0 leaves 0x0F: only bit 4
    // follows the guest.
    if (f_.WPRT && x <= 0x07) {
        // Only the line compare bit 8 of the overflow stays writable.
        if (x == 0x07)
            v = (GetValue(0x07) & ~0x10u) | (v & 0x10);
        else
            v = GetValue(x);
    }
    if (x > 0x18) return true;

    const u32 current = GetValue(x);
    // Locked bits are taken from the decoded field, so the register reads back what is really in
    // effect.
    auto lock = [&](u32 field, u32 mask) { v = (v & ~(mask & 0xFF)) | (field & mask & 0xFF); };
    // Registers that mix bits of several fields have no single field to copy from, so their locked
    // bits come from the stored byte.
    auto keep = [&](u8 mask) { v = (v & ~static_cast<u32>(mask)) | (current & mask); };
    switch (x) {
        case 0x00: lock(f_.HTCH, f_.HTCH_M); break;
        case 0x01: lock(f_.HDEN, f_.HDEN_M); break;
        case 0x02: lock(f_.HBLS, f_.HBLS_M); break;
        case 0x03: keep(f_.CM3); break;
        case 0x04: lock(f_.HRTS, f_.HRTS_M); break;
        case 0x05: keep(f_.CM5); break;
        case 0x06: lock(f_.VTLN, f_.VTLN_M); break;
        case 0x07: keep(f_.CM7); break;
        case 0x09: keep(f_.CM9); break;
        case 0x10: lock(f_.SVRT, f_.SVRT_M); break;
        case 0x11: keep(f_.CM11); break;
        case 0x12: lock(f_.VDED, f_.VDED_M); break;
        case 0x15: lock(f_.SVBL, f_.SVBL_M); break;
        case 0x16: lock(f_.EVBL, f_.EVBL_M); break;
        case 0x17: keep(f_.CM17); break;
        case 0x18: lock(f_.LCID, f_.LCID_M); break;
        default: break;
    }
    // A false result ends the write before any field is decoded.
    if (!WriteDataAndRepaint(v, onlyIfChanged)) return false;

    const auto bit = [&](int n) { return (v >> n) & 1; };
    switch (x) {
        case 0x00:
            // The card's hook runs on each write to this register that gets here, even an
            // unchanged one, and before the new total is decoded.
            owner_->OnLegacyTimingWrite();
            if (SetBits(f_.HTCH, f_.HTCH_M, v, 0xFF)) Flag();
            break;
        case 0x01: SetHorizontalDisplayEndBits(v, 0xFF); break;
        case 0x02:
            if (SetBits(f_.HBLS, f_.HBLS_M, v, 0xFF)) Flag();
            break;
        case 0x03:
            // The blanking end has six bits: the low five are here and the sixth is bit 7 of
            // register 05. A low part of 0x02 with that bit set gives 0x22.
            if (SetBits(f_.EHBL, 0, v, 0x1F)) Flag();
            f_.HDSK = static_cast<u8>((v >> 5) & 3);
            // While this bit is clear, ReadData hides registers 10 and 11.
            f_.EVRA = bit(7);
            break;
        case 0x04: SetRetraceStartBits(v, 0xFF); break;
        case 0x05:
            if (SetBits(f_.HRTE, 0, v, 0x1F)) Flag();
            if (Assign(f_.HRDL, static_cast<u8>((v >> 5) & 3))) Invalidate();
            // Supplies bit 5 of the blanking end and leaves the five bits from register 03 alone.
            if (SetBits(f_.EHBL, 0, bit(7) << 5, 0x20)) Flag();
            break;
        case 0x06: SetVerticalTotalBits(v, 0xFF); break;
        case 0x07:
            // With all eight bits locked the byte carries nothing new, and the fields may hold
            // high bits from elsewhere that must survive.
            if (f_.CM7 == 0xFF) break;
            SetBits(f_.SVRT, f_.SVRT_M, bit(2) << 8 | bit(7) << 9, 0x300);
            // Gathers bits 8 and 9 of the vertical fields. A value of 0x3E over a display end of
            // 0xDF gives 0x1DF, or 480 lines, and over a total of 0x0B gives 0x20B, or 525 lines.
            SetVerticalDisplayEndBits(bit(1) << 8 | bit(6) << 9, 0x300);
            SetVerticalTotalBits(bit(0) << 8 | bit(5) << 9, 0x300);
            SetLineCompareBits(bit(4) << 8, 0x100);
            if (SetBits(f_.SVBL, f_.SVBL_M, bit(3) << 8, 0x100)) Flag();
            break;
        case 0x08:
            if (Assign(f_.VSBL, static_cast<u8>(v & 0x1F))) InvalidateClear();
            if (Assign(f_.HSBB, static_cast<u8>((v >> 5) & 3))) InvalidateClear();
            break;
        case 0x09:
            if (Assign(f_.DBLN, bit(7) != 0)) InvalidateClear();
            if (Assign(f_.CHHE, static_cast<u8>(v & 0x1F))) InvalidateClear();
            // A mask of exactly 0x60 locks both bit 5 and bit 6, the two high bits decoded here,
            // so the blanking start and line compare are left alone.
            if (f_.CM9 != 0x60) {
                if (SetBits(f_.SVBL, f_.SVBL_M, bit(5) << 9, 0x200)) Flag();
                SetLineCompareBits(bit(6) << 9, 0x200);
            }
            // Restarts the retrace bookkeeping, with a repaint only if an accumulator was running.
            // The position is the retrace start plus its delay, as in the mode record.
            if (owner_->ClearRetraceAccumulator()) Invalidate();
            owner_->SetLastRetracePosition(f_.HRTS + f_.HRDL);
            break;
        case 0x0A:
            if (Assign(f_.CRST, v & 0x1F)) InvalidateClear();
            // The register bit is inverted: bit 5 set switches the cursor off.
            if (Assign(f_.CREN, bit(5) == 0)) InvalidateClear();
            break;
        case 0x0B:
            if (Assign(f_.CEND, v & 0x1F)) InvalidateClear();
            if (Assign(f_.CDLY, static_cast<u8>((v >> 5) & 3))) InvalidateClear();
            break;
        // High byte of the start address; register 0D gives the low one. Writing 0x12 and then
        // 0x34 ends at 0x1234, with each half taking effect as soon as it is written.
        case 0x0C: SetStartAddressBits(v << 8, 0xFF00); break;
        case 0x0D: SetStartAddressBits(v, 0xFF); break;
        case 0x0E:
            // Moving the cursor raises only the changed flag; no repaint is requested here.
            if (SetBits(f_.CRPS, 0, v << 8, 0xFF00)) Flag();
            break;
        case 0x0F:
            if (SetBits(f_.CRPS, 0, v, 0xFF)) Flag();
            break;
        case 0x10: SetBits(f_.SVRT, f_.SVRT_M, v, 0xFF); break;
        case 0x11:
            if (SetBits(f_.EVRT, 0, v, 0x0F)) Flag();
            // Writing bit 4 as 0 acknowledges the vertical interrupt, so the line is lowered at
            // once.
            f_.VIRS = bit(4) == 0;
            if (f_.VIRS) SetIrqLevel(false, true, false);
            f_.VIRD = bit(5) != 0;
            // Takes effect from the next write, since the protection test above has already run
            // for this one.
            f_.WPRT = bit(7) != 0;
            break;
        case 0x12: SetVerticalDisplayEndBits(v, 0xFF); break;
        case 0x13: SetOffsetBits(v, 0xFF); break;
        case 0x14: ApplyUnderlineLocation(static_cast<u8>(v)); break;
        case 0x15:
            if (SetBits(f_.SVBL, f_.SVBL_M, v, 0xFF)) Flag();
            break;
        case 0x16:
            if (SetBits(f_.EVBL, f_.EVBL_M, v, 0xFF)) Flag();
            break;
        case 0x17:
            // Repaints on each write, changed or not, unlike most fields here.
            f_.CR17 = static_cast<u8>(v);
            Invalidate();
            break;
        case 0x18: SetLineCompareBits(v, 0xFF); break;
        default: break;
    }
    return true;
}

// Answers 0xFF above index 0x18, and also for registers 10 and 11 until bit 7 of register 03 opens
// the vertical retrace registers for reading.
u8 CVgaCrtc::ReadData(bool peek) {
    const u32 x = GetCurrentIndex() & GetIndexMask();
    if (x > 0x18) return 0xFF;
    if ((x == 0x10 || x == 0x11) && !f_.EVRA) return 0xFF;
    return CRegisterSet::ReadData(peek);
}

bool CVgaCrtc::Start(int* value) {
    if (!CRegisterSet::Start(value)) return false;
    // The table that drives saving and loading also supplies the start values. Line compare starts
    // at 0x3FF rather than 0, which would split the screen at the top.
    fields::Reset(kFields, &f_);
    return true;
}

bool CVgaCrtc::SaveState(common::CStateArchive* archive) {
    return CRegisterSet::SaveState(archive) && fields::Save(archive, kFields, &f_, nullptr);
}

// Stages both the register set and the fields, and commits them together only when all checks
// pass, so a refused state does not leave registers and fields out of step.
bool CVgaCrtc::LoadState(common::CStateArchive* archive, void* context) {
    Staged set;
    if (!ReadSet(archive, context, &set)) return false;
    // Starts from a copy of the live fields, so that anything the table does not cover keeps its
    // value.
    Fields loaded = f_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    // The readers shift by these; no register of this system sets them.
    const struct {
        const char* tag;
        u8 value;
    } shifts[] = {{"HTCH_S", loaded.HTCH_S}, {"HDEN_S", loaded.HDEN_S}, {"HBLS_S", loaded.HBLS_S},
                  {"EHBL_S", loaded.EHBL_S}, {"HRTS_S", loaded.HRTS_S}, {"HRTE_S", loaded.HRTE_S},
                  {"SSTA_S", loaded.SSTA_S}, {"LOFS_S", loaded.LOFS_S}};
    // Any nonzero shift is refused. Readers apply these to 32-bit values without a check, and a
    // shift of 32 or more would be undefined.
    for (const auto& s : shifts) {
        if (s.value != 0) {
            PrintError("[ERROR] Device \"%s\" state: field \"%s\" is out of range", GetName().c_str(), s.tag);
            return false;
        }
    }
    TakeSet(set);
    f_ = loaded;
    return true;
}

}  // namespace emu
