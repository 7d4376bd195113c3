/*
 * Turns the guest's byte-wide palette port accesses into 32-bit colours and keeps the table used
 * for display in step with them. A port write goes from CVgaDac to the current CRamdac, which
 * gathers three components and hands the finished colour back through SetPaletteEntry. That stores
 * it in palette_ and copies it to visible_ at once where the attribute map leaves the index alone;
 * remapped entries wait for RefreshMappedPalette. The models borrow a plain pointer to palette_,
 * so Start has to hand it out and Stop has to take it back.
 */
#include "video/vga_dac.h"

#include <cstddef>
#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/screen_surface.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }

// Low byte first whatever the host's byte order: 0xFF102030 is saved as the hex bytes 30 20 10 FF.
void PaletteToBytes(const u32* palette, u8* out) {
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<u8>(palette[i] >> (8 * b));
}

// Inverse of PaletteToBytes. The top byte is widened to u32 before its shift because a u8 promotes
// to int, and 0xFF << 24 does not fit in a signed int.
void BytesToPalette(const u8* in, u32* palette) {
    for (int i = 0; i < 256; ++i)
        palette[i] = in[i * 4] | in[i * 4 + 1] << 8 | in[i * 4 + 2] << 16 | static_cast<u32>(in[i * 4 + 3]) << 24;
}

}  // namespace

// ---- CRamdac

CRamdac::CRamdac() {
    SetName("RAMDAC");
    f_.colourLatch[3] = 0xFF;
}

CRamdac::~CRamdac() = default;

// Selects 4-15 are accepted without effect. The changed flag is set for the pixel mask alone; a
// finished colour reports itself through SetPaletteEntry.
bool CRamdac::WritePort(i32 registerSelect, u8 value, bool* changed) {
    switch (registerSelect & 0x0F) {
        case 0:
            f_.writeIndex = value;
            f_.writeMode = true;
            f_.writePhase = 2;
            break;
        case 1:
            // A phase above 2 would index the alpha slot or run past the four-byte latch, so such
            // a write only counts the phase down and its value is dropped.
            if (f_.writePhase > 2) {
                // Only a loaded state gets here.
                --f_.writePhase;
                break;
            }
            // The phase doubles as the latch index: after write index 5, the data bytes 63, 0, 0
            // land in slots 2, 1, 0, and the third one sets entry 5 to red 252 in 6-bit mode.
            f_.colourLatch[f_.writePhase] = value;
            if (f_.writePhase > 0) {
                --f_.writePhase;
                break;
            }
            {
                u8 red = f_.colourLatch[2], green = f_.colourLatch[1], blue = f_.colourLatch[0];
                if (!IsDac8Bit()) {
                    // Moves a 6-bit component to the top of the byte; the cast drops bits 6 and 7
                    // of the guest's value, so 0x3F and 0xFF both give 0xFC.
                    red = static_cast<u8>(red << 2);
                    green = static_cast<u8>(green << 2);
                    blue = static_cast<u8>(blue << 2);
                }
                if (dac_) dac_->SetPaletteEntry(f_.writeIndex, red, green, blue);
                f_.writePhase = 2;
                // Lets the guest load consecutive entries without setting the index again; as a u8
                // it wraps from 255 to 0.
                ++f_.writeIndex;
            }
            break;
        case 2:
            if (value != f_.pixelMask && changed) *changed = true;
            f_.pixelMask = value;
            break;
        case 3:
            f_.readIndex = value;
            f_.writeMode = false;
            f_.readPhase = 2;
            break;
        default: break;
    }
    return true;
}

// With peek the value is found the same way, but neither readPhase nor readIndex moves.
bool CRamdac::ReadPort(i32 registerSelect, u8* value, bool peek) {
    u8 v = 0;
    switch (registerSelect & 0x0F) {
        case 0: v = f_.writeIndex; break;
        case 1:
            // Phase 2 shifts by 16 for red, 1 by 8 for green, 0 takes blue. A larger phase or a
            // missing palette reads as 0.
            if (f_.readPhase <= 2 && palette_) {
                v = static_cast<u8>(palette_[f_.readIndex] >> (8 * f_.readPhase));
                if (!IsDac8Bit()) v >>= 2;
            }
            if (!peek) {
                if (f_.readPhase == 0) {
                    f_.readPhase = 2;
                    ++f_.readIndex;
                } else {
                    --f_.readPhase;
                }
            }
            break;
        case 2: v = f_.pixelMask; break;
        case 3: v = f_.writeMode ? 0 : 3; break;
        default: break;
    }
    if (value) *value = v;
    return true;
}

// The colour latch keeps its old bytes; with writePhase back at 2, all three components are
// overwritten before a colour is built from them.
bool CRamdac::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    f_.pixelMask = 0xFF;
    f_.writePhase = 2;
    f_.readPhase = 2;
    f_.writeMode = true;
    f_.writeIndex = 0;
    f_.readIndex = 0;
    f_.dac8Bit = false;
    return true;
}

bool CRamdac::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    const u8 version = 0;
    const i16 lwdx = f_.writePhase;
    const u32 latch = f_.colourLatch[0] | f_.colourLatch[1] << 8 | f_.colourLatch[2] << 16 |
                      static_cast<u32>(f_.colourLatch[3]) << 24;
    return archive->WriteU8(version, N("VER")) && archive->WriteU8(f_.pixelMask, N("PMSK")) &&
           archive->WriteBool(f_.writeMode, N("WMOD")) && archive->WriteU8(f_.writeIndex, N("WIDX")) &&
           archive->WriteU8(f_.readIndex, N("RIDX")) && archive->WriteU8(f_.readPhase, N("PRDX")) &&
           archive->WriteU8(f_.writePhase, N("PWDX")) && archive->WriteI16(lwdx, N("LWDX")) &&
           archive->WriteU32(latch, N("LCOL")) && archive->WriteBool(f_.dac8Bit, N("DAC8"));
}

bool CRamdac::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    Fields l = f_;
    u8 version = 1;
    i16 lwdx = 0;
    u32 latch = 0;
    if (!archive->ReadU8(version, N("VER")) || version != 0 || !archive->ReadU8(l.pixelMask, N("PMSK")) ||
        !archive->ReadBool(l.writeMode, N("WMOD")) || !archive->ReadU8(l.writeIndex, N("WIDX")) ||
        !archive->ReadU8(l.readIndex, N("RIDX")) || !archive->ReadU8(l.readPhase, N("PRDX")) ||
        !archive->ReadU8(l.writePhase, N("PWDX")) || !archive->ReadI16(lwdx, N("LWDX")) ||
        !archive->ReadU32(latch, N("LCOL")) || !archive->ReadBool(l.dac8Bit, N("DAC8"))) {
        PrintError("[ERROR] Device \"%s\" state: a field is missing or malformed", GetName().c_str());
        return false;
    }
    // "LWDX" repeats "PWDX" in a wider field: a save writes them equal.
    if (lwdx != l.writePhase) {
        PrintError("[ERROR] Device \"%s\" state: field \"PWDX\" differs from \"LWDX\"", GetName().c_str());
        return false;
    }
    for (int b = 0; b < 4; ++b) l.colourLatch[b] = static_cast<u8>(latch >> (8 * b));
    f_ = l;
    return true;
}

// ---- CVgaDac

CVgaDac::CVgaDac(CVgaBlockOwner* owner) : owner_(owner) {
    SetName("RAMDAC");
    SetCaption("VGA DAC");
    // The models of the richer RAMDACs take slots 1-5.
    AddModel(0, new CRamdac);
}

CVgaDac::~CVgaDac() = default;

// Before Start the palette pointer passed on here is null; Start hands it out again. The first
// model accepted stays current until Start applies selectedModel.
void CVgaDac::AddModel(u32 index, CRamdac* model) {
    if (!model || index >= kModelSlots || models_[index] || !AddChild(model)) {
        delete model;
        return;
    }
    model->dac_ = this;
    model->palette_ = palette_.get();
    if (!current_) current_ = model;
    models_[index] = model;
}

void CVgaDac::RequestRepaint() {
    if (screen) screen->ForceRemark(screen->GetHeight());
}

void CVgaDac::NotePaletteChange() { paletteChangeLines = screen ? screen->GetHeight() : 0; }

bool CVgaDac::SetPaletteEntry(u8 index, u8 red, u8 green, u8 blue) {
    if (!palette_) return false;
    const u32 colour = 0xFF000000u | red << 16 | green << 8 | blue;
    if (palette_[index] == colour) return false;
    mappedUpdatePending = true;
    palette_[index] = colour;
    // The visible table is indexed by pixel value, so a remapped slot must not take this colour.
    // With map entry 3 set to 20 and entry 20 unmapped, writing palette entry 20 updates
    // visible_[20] here and visible_[3] at the next RefreshMappedPalette, while writing entry 3
    // leaves visible_[3] alone.
    if (attributeMap_[index] != index) return true;
    if (visible_[index] != colour) {
        visible_[index] = colour;
        NotePaletteChange();
        RequestRepaint();
        owner_->SetChanged(true);
    }
    return true;
}

// Does nothing unless mappedUpdatePending is set, so code that edits the map through
// AttributeMap() must raise the flag too. A repaint is requested only if one of the 16 entries
// really differs.
bool CVgaDac::RefreshMappedPalette() {
    if (!mappedUpdatePending || !palette_) return false;
    bool changed = false;
    for (int value = 0; value < 16; ++value) {
        const u32 c = palette_[attributeMap_[value]];
        if (visible_[value] != c) {
            visible_[value] = c;
            changed = true;
        }
    }
    if (changed) {
        NotePaletteChange();
        RequestRepaint();
        owner_->SetChanged(true);
    }
    mappedUpdatePending = false;
    return changed;
}

// Modes up to 14 count only with force: mode 8 without it becomes 0, while 15 passes unchanged.
// The new mode is stored before ComputeDisplayMode runs, and an unchanged mode triggers nothing.
void CVgaDac::SetPixelMode(u8 mode, bool force) {
    if (mode <= 14 && !force) mode = 0;
    if (owner_->GetPixelMode() == mode) return;
    owner_->StorePixelMode(mode);
    owner_->SetChanged(true);
    owner_->ComputeDisplayMode();
}

void CVgaDac::Write(i32 registerSelect, u8 value) {
    bool changed = false;
    if (current_) current_->WritePort(registerSelect, value, &changed);
    if (changed) owner_->SetChanged(true);
}

u8 CVgaDac::Read(i32 registerSelect, bool peek) {
    u8 value = 0;
    ReadRegister(registerSelect, &value, peek);
    return value;
}

bool CVgaDac::ReadRegister(i32 registerSelect, u8* value, bool peek) {
    if (!current_) {
        if (value) *value = 0;
        return true;
    }
    return current_->ReadPort(registerSelect, value, peek);
}

// The map starts as identity, so until it is edited a palette write reaches the visible table at
// once.
bool CVgaDac::Start(int* value) {
    if (!visible_) visible_ = std::make_unique<u32[]>(256);
    if (!palette_) palette_ = std::make_unique<u32[]>(256);
    std::memset(visible_.get(), 0, 256 * sizeof(u32));
    std::memset(palette_.get(), 0, 256 * sizeof(u32));
    mappedUpdatePending = false;
    for (int i = 0; i < 256; ++i) attributeMap_[i] = static_cast<u8>(i);
    for (u32 i = 0; i < kModelSlots; ++i) {
        if (!models_[i]) continue;
        models_[i]->palette_ = palette_.get();
        models_[i]->SetEnabled(i == selectedModel);
    }
    // An empty or out-of-range slot fails the start before CDevice::Start runs.
    if (selectedModel >= kModelSlots || !models_[selectedModel]) return false;
    current_ = models_[selectedModel];
    return CDevice::Start(value);
}

// The models' pointers are cleared before the table is freed; afterwards data reads give 0 and
// SetPaletteEntry refuses.
void CVgaDac::Stop() {
    for (CRamdac* model : models_)
        if (model) model->palette_ = nullptr;
    visible_.reset();
    palette_.reset();
    CDevice::Stop();
}

// Fails unless the DAC is started. The visible table is saved too, because it can lag behind the
// palette while a mapped update is pending.
bool CVgaDac::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive) || !palette_) return false;
    const u8 version = 0;
    u8 pala[1024], palc[1024];
    PaletteToBytes(visible_.get(), pala);
    PaletteToBytes(palette_.get(), palc);
    const u8 slots = kModelSlots;
    const u8 model = static_cast<u8>(selectedModel);
    return archive->WriteU8(version, N("VER")) && archive->WriteBlock(pala, sizeof pala, N("PALA")) &&
           archive->WriteBlock(palc, sizeof palc, N("PALC")) &&
           archive->WriteI32(paletteChangeLines, N("PLCH")) &&
           archive->WriteBlock(attributeMap_, sizeof attributeMap_, N("PALI")) &&
           archive->WriteBool(mappedUpdatePending, N("UPPAL")) && archive->WriteU8(slots, N("CMOD")) &&
           archive->WriteU8(model, N("MODL"));
}

// Fields are read and checked in locals first, so a bad one leaves the tables, map and model
// selection unchanged. Start must have run, since the colours are copied into its tables.
bool CVgaDac::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    if (!palette_) {
        PrintError("[ERROR] Device \"%s\" state: the DAC is not started", GetName().c_str());
        return false;
    }
    u8 version = 1, slots = 0, model = 0;
    u8 pala[1024], palc[1024], pali[256];
    i32 lines = 0;
    bool pending = false;
    if (!archive->ReadU8(version, N("VER")) || version != 0 || !archive->ReadBlock(pala, sizeof pala, N("PALA")) ||
        !archive->ReadBlock(palc, sizeof palc, N("PALC")) || !archive->ReadI32(lines, N("PLCH")) ||
        !archive->ReadBlock(pali, sizeof pali, N("PALI")) || !archive->ReadBool(pending, N("UPPAL")) ||
        !archive->ReadU8(slots, N("CMOD")) || !archive->ReadU8(model, N("MODL"))) {
        PrintError("[ERROR] Device \"%s\" state: a field is missing or malformed", GetName().c_str());
        return false;
    }
    if (slots != kModelSlots || model >= kModelSlots || !models_[model]) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is out of range", GetName().c_str(),
                   slots != kModelSlots ? "CMOD" : "MODL");
        return false;
    }
    BytesToPalette(pala, visible_.get());
    BytesToPalette(palc, palette_.get());
    paletteChangeLines = lines;
    std::memcpy(attributeMap_, pali, sizeof pali);
    mappedUpdatePending = pending;
    selectedModel = model;
    current_ = models_[model];
    return true;
}

}  // namespace emu
