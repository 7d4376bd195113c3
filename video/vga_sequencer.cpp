/*
 * Turns guest writes of the five sequencer registers into derived state and notices to the owning
 * adapter. WriteData stores the byte through the base register set, then an Apply method or a case
 * of its switch keeps the implemented bits in f_ and calls the owner when they differ. The raw
 * register values live in the base class and the applied ones in f_, so both are saved and loaded
 * together.
 */
#include "video/vga_sequencer.h"

#include <cstddef>

#include "devices/field_table.h"

namespace emu {

namespace {

using F = CVgaSequencer::Fields;

// Reset, Save and Load all walk this table, so a new entry takes part in all three; the last
// column is the start value.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "SR0", U8, SR0, 0),
    ZAN_FIELD(F, "SR1", U8, SR1, 0),
    ZAN_FIELD(F, "SR2", U8, SR2, 0),
    ZAN_FIELD(F, "SR3", U8, SR3, 0),
    ZAN_FIELD(F, "SR4", U8, SR4, 0),
    ZAN_FIELD(F, "D9PC", U8, D9PC, 8),
    ZAN_FIELD(F, "FCFM", Bool, FCFM, 0),
    ZAN_FIELD(F, "FCFMV", Bool, FCFMV, 0),
    ZAN_FIELD(F, "CMA1", U8, CMA1, 0),
    ZAN_FIELD(F, "CMA2", U8, CMA2, 0),
};

}  // namespace

CVgaSequencer::CVgaSequencer(CVgaBlockOwner* owner) : owner_(owner) {
    SetName("Sequencer");
    SetCaption("VGA SEQ");
    SetRepaintOnWrite(false);
    DefineRegisters(kRegisterCount, 0xFF, 0xFF, 0xFF, nullptr, 0, 0);
}

CVgaSequencer::~CVgaSequencer() = default;

bool CVgaSequencer::WriteData(u32 value, bool onlyIfChanged) {
    const u32 x = GetCurrentIndex() & GetIndexMask();
    // Indexes above 4 are accepted without effect, and ReadData answers FFh for them.
    if (x > 0x04) return true;
    const u8 v = static_cast<u8>(value);
    if (!WriteDataAndRepaint(v, onlyIfChanged)) return false;
    switch (x) {
        case 0x00:
            if (f_.SR0 != (v & 3)) {
                f_.SR0 = v & 3;
                owner_->SetChanged(true);
            }
            StoreValue(0, v & 3);
            break;
        case 0x01: ApplyClockingMode(v); break;
        case 0x02:
            if ((v & 0x0F) != f_.SR2) {
                f_.SR2 = v & 0x0F;
                owner_->SetMapMask(f_.SR2);
            }
            StoreValue(2, v & 0x0F);
            break;
        case 0x03: ApplyCharacterMapSelect(v); break;
        case 0x04: ApplyMemoryMode(v); break;
    }
    return true;
}

u8 CVgaSequencer::ReadData(bool peek) {
    if ((GetCurrentIndex() & 0xFF) > 0x04) return 0xFF;
    return CRegisterSet::ReadData(peek);
}

void CVgaSequencer::ApplyClockingMode(u8 v) {
    if (v == f_.SR1) return;
    const bool screenOffChanged = ((v ^ f_.SR1) & 0x20) != 0;
    f_.SR1 = v;
    owner_->SetChanged(true);
    // 00h gives 9 dots and 01h gives 8; the early return above means a repeated value never
    // recomputes this.
    f_.D9PC = 9u - (v & 1u);
    if (screenOffChanged) RequestRepaint();
    owner_->ComputeDisplayMode();
}

void CVgaSequencer::ApplyCharacterMapSelect(u8 v) {
    if ((v & 0x3F) == f_.SR3) return;
    f_.SR3 = v & 0x3F;
    owner_->SetChanged(true);
    // The high bit of each bank number sits apart from its low two: 2Dh gives CMA1 = 1 and CMA2 =
    // 4 | 3 = 7.
    f_.CMA1 = static_cast<u8>((v & 0x03) | ((v & 0x10) >> 2));
    f_.CMA2 = static_cast<u8>(((v & 0x20) >> 3) | ((v >> 2) & 0x03));
}

void CVgaSequencer::ApplyMemoryMode(u8 v) {
    // The override replaces bit 3 before the comparison, so a guest write that differs in that bit
    // alone changes nothing.
    if (f_.FCFM) v = static_cast<u8>((v & ~0x08) | (f_.FCFMV ? 0x08 : 0));
    if (v == f_.SR4) return;
    f_.SR4 = v;
    owner_->SetChanged(true);
    owner_->SetAddressingKind(AddressingKind(v));
}

void CVgaSequencer::ForceChain4(bool force, bool value) {
    f_.FCFM = force;
    f_.FCFMV = value;
    ApplyMemoryMode(static_cast<u8>(GetValue(4)));
}

bool CVgaSequencer::Start(int* value) {
    if (!CRegisterSet::Start(value)) return false;
    fields::Reset(kFields, &f_);
    return true;
}

bool CVgaSequencer::SaveState(common::CStateArchive* archive) {
    return CRegisterSet::SaveState(archive) && fields::Save(archive, kFields, &f_, nullptr);
}

bool CVgaSequencer::LoadState(common::CStateArchive* archive, void* context) {
    // Registers and fields are read into copies and taken over after the last check, so a rejected
    // state leaves the running ones alone.
    Staged set;
    if (!ReadSet(archive, context, &set)) return false;
    Fields loaded = f_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    // The text renderers step by the character width.
    if (loaded.D9PC != 8 && loaded.D9PC != 9) {
        PrintError("[ERROR] Device \"%s\" state: field \"D9PC\" is out of range", GetName().c_str());
        return false;
    }
    TakeSet(set);
    f_ = loaded;
    return true;
}

}  // namespace emu
