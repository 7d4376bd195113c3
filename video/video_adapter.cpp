/*
 * Runs one selected graphics card on top of shared VGA register blocks, a memory path, a line
 * renderer and a hardware cursor. Start resolves the card kind, sizes video memory and hands the
 * same memory to the renderer, the path, the canvas and the CPU. Guest window accesses pass
 * through the path's current handlers, ports go to the VGA core, and configuration accesses are
 * offered to the card first. Before a frame is drawn, UpdateOutput turns the changed flags, canvas
 * rows and palette updates into redraw requests, and RenderLine then serves the lines. Stop must
 * take the pointers back before the buffers go.
 */
#include "video/video_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/device_menu.h"
#include "framework/resources.h"
#include "framework/screen_surface.h"
#include "video/s3_card.h"
#include "video/vbe_card.h"
#include "video/vga_attribute.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }
CVgaVideoAdapter* Self(void* context) { return static_cast<CVgaVideoAdapter*>(static_cast<CDevice*>(context)); }

constexpr const char* kBlinkEvent = "BlinkEvent";
// Marker bytes of the FBEN field: the first tells LoadState that the two linear window addresses
// follow, the second that they do not, and any other value is rejected.
constexpr u8 kFramebufferOn = 0xFB;
constexpr u8 kFramebufferOff = 0xBF;
constexpr u32 kMaxDirtyMap = 0x100000;

// Adds child to parent; a refused child is destroyed and null returned.
template <typename T>
T* Adopt(CEmuObjectGroup* parent, T* child) {
    if (parent->AddChild(child)) return child;
    delete child;
    return nullptr;
}

}  // namespace

// ---- "SUBVGA"

CVgaPciFunction::CVgaPciFunction() { SetName("SUBVGA"); }

// The card is asked first. A false result fails the access at once, a set handled flag ends it as
// done, and otherwise the generic PCI code serves it.
bool CVgaPciFunction::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 r1, u8 r2) {
    if (card) {
        bool handled = false;
        if (!card->PciWriteConfig(offset, size, value, header, &handled)) return false;
        if (handled) return true;
    }
    return CPciFunction::WriteConfig(offset, size, value, header, r1, r2);
}

bool CVgaPciFunction::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 r1, u8 r2, bool peek) {
    if (card) {
        bool handled = false;
        if (!card->PciReadConfig(offset, size, out, header, &handled)) return false;
        if (handled) return true;
    }
    return CPciFunction::ReadConfig(offset, size, out, header, r1, r2, peek);
}

// Without a card there is no header to fill, so the function reports failure until a card is
// attached to it.
bool CVgaPciFunction::InitHeader(u8* header, u8*) { return card && card->PciInitHeader(header); }

// ---- the current card's image

common::CMemoryStream* CVgaVideoAdapter::CRomStream::Image() const {
    // The image is looked up on each call, so the stream follows a change of card and is empty
    // while the adapter is stopped.
    CVgaCore* card = owner_->currentCard_;
    return card && owner_->started ? &card->bios : nullptr;
}

i64 CVgaVideoAdapter::CRomStream::GetSize() const {
    common::CMemoryStream* image = Image();
    return image ? image->GetSize() : 0;
}

bool CVgaVideoAdapter::CRomStream::Seek(i64 position) {
    if (position < 0) return false;
    // A position past the end is accepted here; Read then returns 0 bytes for it.
    position_ = position;
    return true;
}

i64 CVgaVideoAdapter::CRomStream::Read(void* buffer, i64 length) {
    common::CMemoryStream* image = Image();
    if (!image || length <= 0 || position_ >= image->GetSize() || !image->GetBuffer()) return 0;
    // The copy is cut at the end of the image: with 8000h bytes, a read of 20h at 7FF0h copies 10h
    // and moves the position to 8000h.
    const i64 count = std::min(length, image->GetSize() - position_);
    std::memcpy(buffer, image->GetBuffer() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

// ---- construction

CVgaVideoAdapter::CVgaVideoAdapter() : path_(this) {
    for (int row = 0; row < CCursorOverlay::kSize; ++row)
        for (int column = 0; column < CCursorOverlay::kSize; ++column)
            cursor_.SetCursorImagePixel(column, row, 0xFF000000);
    SetName("VGA Video");
    SetCaption("VGA");
    changed = 1;
    // The group owns each child it accepts. A refused child leaves a null pointer here, which the
    // first test in Start or the check on the cards below turns into a failed start.
    crtc_ = Adopt(this, new CVgaCrtc(this));
    attribute_ = Adopt(this, new CVgaAttributeController(this));
    sequencer_ = Adopt(this, new CVgaSequencer(this));
    graphics_ = Adopt(this, new CVgaGraphicsController(this));
    dac_ = Adopt(this, new CVgaDac(this));
    // The plain core is not added as a child, so the adapter deletes it itself in the destructor.
    plain_ = new CVgaCore(this);
    vbe_ = Adopt(this, new CBgaVga(this));
    virge_ = Adopt(this, new CS3Virge(this));
    virgeDx_ = Adopt(this, new CS3VirgeDx(this));
    for (CS3Virge* card : {virge_, virgeDx_})
        if (card) card->SetEnabled(false);
    // If one of the three cards was refused, the plain core is dropped too, so that Start fails on
    // its first test instead of running with a partial set of cards.
    if (!vbe_ || !virge_ || !virgeDx_) {
        delete plain_;
        plain_ = nullptr;
    }
    sub_ = Adopt(this, new CVgaPciFunction);
    path_.AttachGraphics(graphics_);
    // The renderer keeps the addresses of mode_ and cursor_, so later resets and loads assign to
    // these members in place and the renderer sees the new contents.
    renderer_.Attach(this, &mode_, &cursor_);
}

CVgaVideoAdapter::~CVgaVideoAdapter() {
    SetDirtyPageMap(0);
    delete plain_;
}

// ---- settings

bool CVgaVideoAdapter::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) registry->BindInt32("AVideoKind", &cardKindSetting);
    return CVideoDevice::RegisterSettings(registry, onlyEnabled);
}

bool CVgaVideoAdapter::ValidateSettings(bool onlyEnabled) {
    bool ok = CVideoDevice::ValidateSettings(onlyEnabled);
    // The range 2 to 27 is also the one GetDisplayName indexes by and LoadState accepts. A value
    // outside it falls back to the chipset's choice and the result tells the caller that a setting
    // was corrected.
    if (cardKindSetting < 2 || cardKindSetting > 27) {
        cardKindSetting = kKindChipset;
        ok = false;
    }
    return ok;
}

const char* CVgaVideoAdapter::GetDisplayName(uintptr_t, uintptr_t, uintptr_t) {
    // While running, the name follows the kind that Start resolved, not the setting, which may
    // name the chipset's choice. Kinds without an entry in the name table show the general name.
    const i32 kind = started ? effectiveKind : cardKindSetting;
    return kind >= 2 && kind <= 27 && displayNames_[kind] ? displayNames_[kind] : "SVGA";
}

void CVgaVideoAdapter::BuildMenu(common::CMenuItem* menu, int kind) {
    CVideoDevice::BuildMenu(menu, kind);
    if (!menu || kind != kMenuVideo) return;
    menu->AddSeparator();
    common::CMenuItemBase* cards = menu->AddItemById(kTextVideoCard);
    if (!cards) return;
    // The radio items take an unsigned field, and signed and unsigned integers of one width may
    // share storage, so the setting is written directly through this pointer.
    auto* field = reinterpret_cast<u32*>(&cardKindSetting);
    cards->AddRadioItemById(kTextChipsetCard, field, kKindChipset, &started, 0);
    cards->AddSeparator();
    const std::pair<const char*, i32> s3[] = {{"1995 - ViRGE/325 (4Mb, PCI/VLB)   SVGA,2D*,3D-", kKindVirge},
                                             {"1996 - ViRGE/DX 375 (4Mb, PCI)   SVGA,2D*,3D-", kKindVirgeDx}};
    for (const auto& [text, value] : s3)
        if (common::CMenuItemBase* item = cards->AddRadioItem(text, field, static_cast<u32>(value), &started, 0))
            cards->CheckWhenItem(item, true);
    cards->AddSeparator();
    cards->AddSeparator();
    cards->AddItemById(kTextCardLegend);
    displayNames_[kKindVirge] = "SVGA Virge";
    displayNames_[kKindVirgeDx] = "SVGA Virge/DX";
}

bool CVgaVideoAdapter::IsTextMode() { return !currentCard_ || !currentCard_->IsGraphicsMode(); }

// ---- start and stop

void CVgaVideoAdapter::ResetStartFields() {
    mode_ = VgaDisplayMode{};
    registers_ = VgaGeneralRegisters{};
    renderer_.HPEL = 0;
    renderer_.BLNK = false;
    renderer_.VLGRI = -1;
    renderer_.BLGRI = -1;
    renderer_.VMEMDR = 0;
    renderer_.RedrawLines = 0;
    invalidFirst_ = 10000000;
    invalidLast_ = -10000000;
    reservedRmam_ = reservedRmxm_ = reservedFaff_ = 0;
    pixelMode_ = 0;
    plainVga_ = true;
    linear_ = VgaLinearWindow{};
    cursor_.Reset();
}

// Chooses the card and sizes the memory first, lets the base class start, and only then takes the
// memory pointer and passes it on. A false result at any step means that the adapter did not
// start.
bool CVgaVideoAdapter::Start(int* minimum) {
    // 1. Every block, the plain core and "SUBVGA" exist.
    if (!crtc_ || !attribute_ || !sequencer_ || !graphics_ || !dac_ || !plain_ || !sub_) return false;
    ResetStartFields();
    currentCard_ = plain_;
    u32 kb = plain_->GetVideoMemoryKb();
    // Two setting values stand for the chipset's own default; any other value is taken as it is.
    effectiveKind = (cardKindSetting == kKindFresh || cardKindSetting == kKindChipset) ? chipsetDefaultKind
                                                                                       : cardKindSetting;
    if ((effectiveKind == kKindChipset || effectiveKind == kKindNone) && chipsetDefaultKind == kKindNone) {
        PrintError("[ERROR] Current chipset/CPU have not built-in video card. Please select other video card model!");
        return false;
    }
    // The second PCI function starts switched off and without a card, so nothing attached by an
    // earlier start stays in force.
    sub_->SetEnabled(false);
    sub_->card = nullptr;
    // The machine wires enabled devices only: a card enabled here gets the
    // adapter's environment itself.
    for (CDevice* card : {static_cast<CDevice*>(vbe_), static_cast<CDevice*>(virge_), static_cast<CDevice*>(virgeDx_)})
        if (card)
            card->SetComputer(computer, busClock, memoryMap, portSpace, interruptBus, screen, keyboardHub, driveManager,
                              mouseHub);
    // Kinds 2 to 4 share the one VBE card object, which is given card kind 2 for each of them.
    const bool vbeKind = effectiveKind >= 2 && effectiveKind <= 4;
    if (vbe_) {
        vbe_->cardKind = 2;
        vbe_->SetEnabled(vbeKind);
        if (vbeKind) {
            currentCard_ = vbe_;
            kb = vbe_->GetVideoMemoryKb();
        }
    }
    // Both ViRGE cards are visited even when neither is chosen, because the one enabled by an
    // earlier start has to be switched off again.
    for (i32 kind : {kKindVirge, kKindVirgeDx}) {
        CS3Virge* card = VirgeCard(kind);
        if (!card) continue;
        card->cardKind = kind;
        card->SetEnabled(effectiveKind == kind);
        if (effectiveKind == kind) {
            currentCard_ = card;
            kb = card->GetVideoMemoryKb();
        }
    }
    const bool virgeKind = effectiveKind == kKindVirge || effectiveKind == kKindVirgeDx;
    // A kind whose card object is missing must not fall back silently to the plain core selected
    // above; the null pointer leads to the error below.
    if ((vbeKind && !vbe_) || (virgeKind && !VirgeCard(effectiveKind))) currentCard_ = nullptr;
    if (!currentCard_ || (currentCard_ != plain_ && !currentCard_->IsEnabled())) {
        ReportError("Video adapter is not selected for current machine! Try to change it via \"Video\" menu.");
        return false;
    }
    if (windowMask == 0) windowMask = -1;
    // The size is rounded up to a power of two from 64 KB, because the renderer masks addresses
    // with size - 1. A card reporting 3000 KB gets 4096, and one reporting 4096 keeps it.
    u32 rounded = 64;
    while (rounded < kb) rounded <<= 1;
    kb = rounded;
    if (!SetVideoMemory(static_cast<i32>(kb), 0x1FFFF)) return false;
    totalBytes_ = kb * 1024;
    pixelMode_ = 0;
    // The card names its RAMDAC by a number from 0 to 5, and the DAC is told the model before the
    // base class starts the devices.
    const u32 ramdac = currentCard_->GetRamdacKind();
    if (ramdac > 5) return false;
    dac_->selectedModel = ramdac;
    currentCard_->bios.Release();
    currentCard_->romBase = 0xFFFFFFFF;
    currentCard_->romWindow = 0x0F;
    currentCard_->canvas = nullptr;

    if (!CVideoDevice::Start(minimum)) return false;
    if (minimum && *minimum < 100) *minimum = 100;
    // The sequencer starts with clocking mode 00h but 8-dot characters, so
    // a guest's 00h (9 dots, as every text mode sets) would change nothing:
    // the width is made to match the register.
    sequencer_->ApplyClockingMode(0x01);
    // The first call differs from the register's 00h and so passes the sequencer's equality test;
    // this one then differs from 01h and sets 9 dots. Writing 00h alone would return early.
    sequencer_->ApplyClockingMode(0x00);
    readRoutine = &LegacyRead;
    writeRoutine = &LegacyWrite;
    u8* memory = VideoMemory();
    renderer_.SetSurface(screen);
    renderer_.SetVideoMemory(memory, totalBytes_);
    // For 4096 KB this is 4194304 - 1 = 3FFFFFh, which keeps an address inside video memory by a
    // plain AND.
    renderer_.SMSK = totalBytes_ - 1;
    // Called after the memory exists, since it also passes the memory pointer and the size in
    // totalBytes_ to the CPU.
    SetDirtyPageMap(kb);
    // A map that cannot be had would leave the CPU without its dirty pages.
    if (!dirtyMap_) return false;
    currentCard_->canvas = &canvas_;
    if (!canvas_.Init(memory, static_cast<i32>(totalBytes_), 0)) return false;
    renderer_.BLNK = false;
    if (!RegisterTimedEvent(&OnBlinkEvent, kBlinkEvent) || !busClock) return false;
    // One armed blink event, whatever the number of starts.
    busClock->RemoveEvents(this, kBlinkEvent);
    busClock->AddEvent(3, &OnBlinkEvent, this, kBlinkEvent, 0, false);
    path_.Reset(memory, totalBytes_);
    path_.SetPlainVga(plainVga_);
    ComputeDisplayMode();
    path_.BuildWriteHandlerTable();
    path_.BuildReadHandlerTable();
    // Both flags are raised so that the first UpdateOutput marks the whole surface for drawing.
    changedByCpu_ = 1;
    changed = 1;
    return true;
}

CS3Virge* CVgaVideoAdapter::VirgeCard(i32 kind) const {
    return kind == kKindVirge ? virge_ : kind == kKindVirgeDx ? virgeDx_ : nullptr;
}

// The null buffers tell the CPU to stop using video memory, the dirty map and the changed flag.
// Without a computer or a main CPU there is nothing to take back.
void CVgaVideoAdapter::ReleaseCpuBuffers() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (cpu) cpu->SetVideoBuffers(nullptr, 0, nullptr, 0, nullptr);
}

// The CPU lets go of the buffers before they are freed.
// The cards unmap their windows and ROM pages before the memory and the
// image behind them are freed.
void CVgaVideoAdapter::Stop() {
    ReleaseCpuBuffers();
    // The renderer and the memory path drop their pointers before the base class stops, so a late
    // line or window access finds no memory to touch.
    renderer_.SetVideoMemory(nullptr, 0);
    path_.Reset(nullptr, 0);
    CVideoDevice::Stop();
    SetDirtyPageMap(0);
    if (currentCard_) currentCard_->bios.Release();
}

// Replaces the dirty map, with size 0 meaning that it is only freed. The old map is deleted first,
// and size 0 does not inform the CPU, so Stop calls ReleaseCpuBuffers beforehand.
void CVgaVideoAdapter::SetDirtyPageMap(u32 sizeKb) {
    delete[] dirtyMap_;
    dirtyMap_ = nullptr;
    dirtyMapSize_ = 0;
    renderer_.SetDirtyPages(nullptr, 0);
    if (sizeKb == 0) return;
    // One counter per KB and one more at the end: 4096 KB gives 4097 bytes. A failed allocation
    // yields null instead of an exception, and Start checks for it.
    dirtyMap_ = new (std::nothrow) u8[sizeKb + 1];
    dirtyMapSize_ = sizeKb + 1;
    if (!dirtyMap_) return;
    // A nonzero counter marks a page as changed, so everything is drawn at least once after the
    // map is made.
    std::memset(dirtyMap_, 0xFF, sizeKb + 1);
    renderer_.SetDirtyPages(dirtyMap_, sizeKb + 1);
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    // The CPU also receives the address of changedByCpu_, which UpdateOutput tests and clears; the
    // flag and the map must therefore outlive the CPU's use of them.
    if (cpu) cpu->SetVideoBuffers(VideoMemory(), totalBytes_, dirtyMap_, sizeKb + 1, &changedByCpu_);
}

void CVgaVideoAdapter::ClearLinearWindow() {
    linear_ = VgaLinearWindow{};
    linear_.changed = true;
    changed = 1;
}

bool CVgaVideoAdapter::RegisterVgaPorts() {
    if (!resources) return false;
    return resources->AddIoWindow("VGA_PORTS", true, true, CVgaCore::kFirstPort, CVgaCore::kPortCount, &PortRead,
                                  &PortWrite);
}

bool CVgaVideoAdapter::PortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // The VGA core works on the owner interface, so the context is first turned back into the
    // adapter and then converted to that base.
    return CVgaCore::VgaPortRead(static_cast<CVgaCoreOwner*>(Self(context)), port, size, buffer, peek);
}

bool CVgaVideoAdapter::PortWrite(void* context, u32 port, u32 size, const void* buffer) {
    return CVgaCore::VgaPortWrite(static_cast<CVgaCoreOwner*>(Self(context)), port, size, buffer);
}

// ---- blink

bool CVgaVideoAdapter::OnBlinkEvent(void* context, CBusClock::CArmedEvent*) {
    auto* self = static_cast<CVgaVideoAdapter*>(static_cast<CEmuObject*>(context));
    // The line event is armed once the bus clock runs at its rate.
    if (self->timing.timingMode != 0) self->ComputeDisplayMode();
    // The phase flips only when something on screen depends on it: blinking attributes in a text
    // mode (AR10 bit 3) or a visible text cursor. Otherwise it stands still and no redraw is
    // requested.
    bool toggle = false;
    if (self->currentCard_ && !self->currentCard_->IsGraphicsMode() && self->attribute_ &&
        (self->attribute_->Get().AR10 & 0x08))
        toggle = true;
    u32 address = 0, column = 0, row = 0;
    if (!toggle && self->renderer_.GetTextCursorCell(&address, &column, &row)) toggle = true;
    if (toggle) {
        self->renderer_.BLNK = !self->renderer_.BLNK;
        self->changed = 1;
    }
    return true;
}

// ---- owner operations

void CVgaVideoAdapter::ComputeDisplayMode() {
    if (!currentCard_) return;
    // The card fills the mode record and returns true when the surface has to be marked again. The
    // timing below is passed on in either case.
    if (currentCard_->ComputeDisplayMode(&mode_)) {
        if (screen) screen->ForceRemark(screen->GetHeight());
        changed = 1;
    }
    // The surface never grows past what a host picture may hold.
    const i32 width = std::clamp(mode_.visibleWidth, 0, kMaxSurfaceWidth);
    // Only the size given to the timing is limited. The mode record keeps the unclamped numbers,
    // which other methods use for their line counts.
    const i32 height = std::clamp(mode_.visibleHeight, 0, kMaxSurfaceHeight);
    SetFrameTiming(width, height, mode_.linesPerFrame, mode_.frameRate, 1);
}

void CVgaVideoAdapter::OnLegacyTimingWrite() {
    if (currentCard_) currentCard_->OnLegacyTimingWrite();
}

void CVgaVideoAdapter::OnGraphicsRegisterWrite(int index) {
    if (currentCard_) currentCard_->OnGraphicsRegisterWrite(index);
}

bool CVgaVideoAdapter::MapWriteAddress(u64* address) { return currentCard_ && currentCard_->MapWriteAddress(address); }

bool CVgaVideoAdapter::MapReadAddress(u64* address) { return currentCard_ && currentCard_->MapReadAddress(address); }

bool CVgaVideoAdapter::OnWindowWrite(u32 offset, u8 value) {
    return currentCard_ && currentCard_->OnWindowWrite(offset, value);
}

// Returns whether there was anything to clear, so a caller can tell a real change from a repeated
// reset.
bool CVgaVideoAdapter::ClearRetraceAccumulator() {
    const bool was = mode_.retraceAccumulator != 0;
    mode_.retraceAccumulator = 0;
    return was;
}

// ---- memory

bool CVgaVideoAdapter::WriteMemoryByte(u8*, u64 offset, u8 value) {
    // The card translates the offset in place and may refuse it. The path then applies the VGA
    // write logic to the translated offset, so the two steps cannot be swapped.
    if (!currentCard_ || !currentCard_->MapWriteAddress(&offset)) return false;
    return path_.WriteVideoMemory(static_cast<u32>(offset), value);
}

bool CVgaVideoAdapter::ReadMemoryByte(u8*, u64 offset, u8* out, u8 noLatch) {
    if (!currentCard_ || !currentCard_->MapReadAddress(&offset)) return false;
    return path_.ReadVideoMemory(static_cast<u32>(offset), out, noLatch != 0);
}

// The legacy window through the installed handler pair; a handler that
// serves single bytes only is given a wider access byte by byte.
bool CVgaVideoAdapter::LegacyWrite(void* context, u64 address, i8 size, const u8* data) {
    CVgaVideoAdapter* self = Self(context);
    CVgaMemoryPath::WriteHandler write = self->path_.CurrentWrite();
    if (!write || !self->VideoMemory() || size <= 0) return false;
    // A false result for a wide access is taken to mean that the handler wrote nothing, because
    // all its bytes are then sent again one by one.
    if (write(&self->path_, address, static_cast<u8>(size), data)) return true;
    if (size == 1) return false;
    // A 4-byte write at A0000h becomes single writes at A0000h to A0003h in rising order. A
    // refusal on the way ends the loop with false, and the bytes before it stay written.
    for (i8 i = 0; i < size; ++i)
        if (!write(&self->path_, address + static_cast<u64>(i), 1, data + i)) return false;
    return true;
}

bool CVgaVideoAdapter::LegacyRead(void* context, u64 address, i8 size, u8* out, u8 peek) {
    CVgaVideoAdapter* self = Self(context);
    CVgaMemoryPath::ReadHandler read = self->path_.CurrentRead();
    if (!read || !self->VideoMemory() || size <= 0) return false;
    if (read(&self->path_, address, static_cast<u8>(size), out, peek != 0)) return true;
    // A single byte has no smaller form to retry, so the refusal is final.
    if (size == 1) return false;
    for (i8 i = 0; i < size; ++i)
        if (!read(&self->path_, address + static_cast<u64>(i), 1, out + i, peek != 0)) return false;
    return true;
}

void CVgaVideoAdapter::WriteWindow(u64 address, u8 value) { LegacyWrite(this, address, 1, &value); }

u8 CVgaVideoAdapter::ReadWindow(u64 address, u8 noLatch) {
    u8 value = 0xFF;
    // A failed read may have left something in value, so it is set to FFh again before it is
    // returned.
    if (!LegacyRead(this, address, 1, &value, noLatch)) value = 0xFF;
    return value;
}

// ---- PCI function

bool CVgaVideoAdapter::InitHeader(u8* header, u8*) {
    // A call without a header counts as success, as does one without a card; otherwise the card's
    // answer decides.
    if (!header) return true;
    return !currentCard_ || currentCard_->PciInitHeader(header);
}

bool CVgaVideoAdapter::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 r1, u8 r2, bool peek) {
    if (currentCard_) {
        bool handled = false;
        if (!currentCard_->PciReadConfig(offset, size, out, header, &handled)) return false;
        if (handled) return true;
    }
    return CPciHeaderType0::ReadConfig(offset, size, out, header, r1, r2, peek);
}

bool CVgaVideoAdapter::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 r1, u8 r2) {
    if (currentCard_) {
        bool handled = false;
        if (!currentCard_->PciWriteConfig(offset, size, value, header, &handled)) return false;
        if (handled) return true;
    }
    return CPciHeaderType0::WriteConfig(offset, size, value, header, r1, r2);
}

bool CVgaVideoAdapter::MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) {
    // The card returns a number here, and any nonzero one counts as handled.
    return currentCard_ && currentCard_->PciMaskHeaderWrite(offset, size, oldValue, header) != 0;
}

// ---- output

bool CVgaVideoAdapter::RenderLine(i32 line, i32 x, i32 width, u32* row, u32 skip, i32 tick) {
    // After Stop there is no memory, so lines are refused before the renderer is reached.
    if (!currentCard_ || !VideoMemory()) return false;
    return renderer_.RenderLine(line, x, width, row, skip, tick);
}

// Prepares one frame before its lines are drawn. Requests for a full redraw are noted as
// RedrawLines = -1 and turned into a line count at the end, when the mode is settled. Returns true
// only when the surface was resized.
bool CVgaVideoAdapter::UpdateOutput() {
    if (!currentCard_) return false;
    // 1. Graphics modes below 60 Hz are raised by the recomputation.
    if (mode_.frameRate <= 59 && !mode_.interlaced && currentCard_->IsGraphicsMode()) ComputeDisplayMode();
    // 2. Row height and countdown.
    if (renderer_.BeginFrame()) {
        if (screen) screen->ForceRemark(screen->GetHeight());
        changed = 1;
    }
    // 3. The ViRGE cursor follows its pattern in video memory.
    if (CS3Virge* card = VirgeCard(effectiveKind); card && card == currentCard_) card->Extended().RefreshCursorPattern();
    // 4. The cursor band.
    cursor_.dirtyFirstLine = CCursorOverlay::kNoLine;
    // The band starts empty in each frame, and Update sets it from the cursor's state; it may also
    // raise RedrawLines through the pointer it is given.
    cursor_.dirtyLastLine = -1;
    if (screen) cursor_.Update(screen, &renderer_.RedrawLines);
    // 5. Lines the canvas changed.
    i32 lowest, highest;
    if (canvas_.Changed) {
        canvas_.Changed = false;
        // The whole surface is asked for by a range far beyond any height, which is cut to the
        // real number of lines below.
        lowest = 0;
        highest = 10000000;
    } else {
        lowest = canvas_.ChangedRowMin;
        highest = canvas_.ChangedRowMax;
        // The range is made empty again, so the test below fails in the next frame unless the
        // canvas has recorded new rows.
        canvas_.ChangedRowMin = 10000000;
        canvas_.ChangedRowMax = -10000000;
    }
    if (lowest <= highest && screen) {
        lowest = std::max(lowest, 0);
        highest = std::min(highest, screen->GetHeight() - 1);
        if (lowest <= highest) {
            renderer_.RedrawLines = -1;
            screen->InvalidateLines(lowest, highest);
        }
        invalidFirst_ = std::min(invalidFirst_, lowest);
        invalidLast_ = std::max(invalidLast_, highest);
    }
    // 6-7. Changes without line information.
    if (changed) {
        // Cleared together with the CPU's flag, because this full mark already covers what the CPU
        // changed and a second one would be wasted.
        changed = 0;
        changedByCpu_ = 0;
        if (screen) screen->ForceRemark(screen->GetHeight());
        // With a linear window the renderer skips lines whose pages are clean, and a register
        // change leaves the pages clean, so all lines have to be forced.
        if (linear_.pointer && dirtyMap_) renderer_.RedrawLines = -1;
    }
    if (changedByCpu_) {
        // Here RedrawLines stays as it is: the CPU's writes are recorded in the dirty map, which
        // shows the renderer the lines concerned.
        changedByCpu_ = 0;
        if (screen) screen->ForceRemark(screen->GetHeight());
    }
    // 8. Size.
    bool resized = false;
    if (screen && !screen->HasSize(timing.outputWidth, timing.outputHeight)) {
        resized = screen->SetSize(timing.outputWidth, timing.outputHeight, false);
        if (resized) {
            const u32 black = CScreenSurface::kBlack;
            screen->SetBorderColor(&black);
        }
    }
    // Covers the visible lines and the vertical total, whichever is larger: 400 visible lines with
    // VTLN = 447 give max(400, 449) + 1 = 450.
    const i32 allLines = std::max(mode_.visibleHeight, static_cast<i32>(crtc_->Get().VTLN + 2)) + 1;
    // 9. Palette entries the attribute map shows.
    if (dac_->mappedUpdatePending) {
        if (dac_->RefreshMappedPalette()) {
            if (screen) screen->ForceRemark(screen->GetHeight());
            // The test of this flag has already been passed, so it carries over and marks the
            // surface once more in the next frame.
            changed = 1;
            renderer_.RedrawLines = allLines;
        }
        // Cleared even when the refresh found no visible colour changed, so the same update is not
        // examined again.
        dac_->mappedUpdatePending = false;
    }
    // 10.
    if (renderer_.RedrawLines < 0) renderer_.RedrawLines = allLines;
    return resized;
}

bool CVgaVideoAdapter::GetDisplayGeometry(i32* reserved, i32* width, i32* height, i32* columns, i32* rows, i32*,
                                          i32* refreshRate, i32* interlaced, const char** nameOverride) {
    if (reserved) *reserved = 0;
    if (nameOverride) *nameOverride = nullptr;
    const auto& c = crtc_->Get();
    // In the 256-colour shift mode (GR5 bit 6) without an extended pixel mode and with CR14 bit 5
    // clear, each pixel takes two dots, so a 640-dot line is reported as 320 wide.
    const bool halve = (graphics_->Get().GR5 & 0x40) && pixelMode_ == 0 && !(c.CR14 & 0x20);
    if (width) *width = mode_.visibleWidth >> (halve ? 1 : 0);
    if (height) *height = renderer_.RowCountdown > 1 ? mode_.visibleHeight / 2 : mode_.visibleHeight;
    // HDEN holds the last column, so 79 gives 80 columns, or 160 with a shift of 1.
    if (columns) *columns = static_cast<i32>((c.HDEN + 1) << c.HDEN_S);
    if (rows) {
        *rows = static_cast<i32>(c.VDED + 1);
        // 400 lines at a row height of 16 give 25 rows. A height of zero leaves the count in scan
        // lines and avoids a division by zero.
        if (renderer_.RowHeight != 0) *rows /= renderer_.RowHeight;
    }
    if (refreshRate) *refreshRate = mode_.frameRate;
    if (interlaced) *interlaced = mode_.interlaced;
    return true;
}

// ---- state

bool CVgaVideoAdapter::SaveState(common::CStateArchive* archive) {
    if (!CVideoDevice::SaveState(archive)) return false;
    const u8 version = 1;
    const CVgaMemoryPath::SavedFields p = path_.Save();
    const u8 kind = static_cast<u8>(effectiveKind);
    const bool blink = renderer_.BLNK;
    const bool changedFlag = changed != 0;
    u8* memory = VideoMemory();
    const u64 displayOffset = renderer_.VMEMDR;
    const u8 framebuffer = linear_.pointer ? kFramebufferOn : kFramebufferOff;
    // Without memory the mask is saved as 0, since 0 - 1 would wrap around to FFFFFFFFh.
    const u32 smsk = totalBytes_ ? totalBytes_ - 1 : 0;
    (void)memory;
    if (!archive->WriteU8(version, N("VER")) || !archive->WriteBool(changedFlag, N("CHNG")) ||
        !archive->WriteBool(blink, N("BLNK")) || !archive->WriteU8(kind, N("VICR")) ||
        !archive->WriteU8(renderer_.HPEL, N("HPEL")) || !archive->WriteU32(path_.windowOffset, N("MBAS")) ||
        !archive->WriteU32(path_.windowSize, N("MRNG")) || !archive->WriteU32(path_.windowMask, N("MMSK")) ||
        !archive->WriteU32(reservedRmam_, N("RMAM")) || !archive->WriteU32(reservedRmxm_, N("RMXM")) ||
        !archive->WriteU32(p.latch, N("PXRG")) || !archive->WriteU32(p.bitMask, N("MWBM")) ||
        !archive->WriteU32(p.setResetValue, N("MWCV")) || !archive->WriteU32(p.setResetEnable, N("MWCM")) ||
        !archive->WriteU32(p.setResetAndEnable, N("MWC1")) || !archive->WriteU32(p.setMask, N("MWC2")) ||
        !archive->WriteU32(p.dataMask, N("MWC3")) || !archive->WriteU32(p.keepMask, N("MWC4")) ||
        !archive->WriteU32(p.mapMask, N("WPLM")) || !archive->WriteU32(p.inverseMapMask, N("NWPM")) ||
        !archive->WriteU8(registers_.miscOutput, N("R3C2")) || !archive->WriteU8(registers_.subsystemEnable, N("R3C3")) ||
        !archive->WriteU8(registers_.inputStatus1, N("R3DA")) ||
        !archive->WriteU8(registers_.featureControl, N("R3CA")) || !archive->WriteU32(reservedFaff_, N("FAFF")) ||
        !archive->WriteU32(smsk, N("SMSK")) || !archive->WriteU8(pixelMode_, N("SBPP")) ||
        !archive->WriteI32(invalidFirst_, N("VERL1")) || !archive->WriteI32(invalidLast_, N("VERL2")) ||
        !archive->WriteU64(displayOffset, N("VMEMDR")) || !archive->WriteI32(mode_.lastRetrace, N("LHORT")) ||
        !archive->WriteI32(mode_.retraceAccumulator, N("AHORT")) || !archive->WriteI32(renderer_.VLGRI, N("VLGRI")) ||
        !archive->WriteI32(renderer_.BLGRI, N("BLGRI")) || !archive->WriteU8(framebuffer, N("FBEN")))
        return false;
    // The two addresses are present only behind the matching marker; the pointer itself is not
    // saved, as it means nothing in another run.
    if (framebuffer == kFramebufferOn &&
        (!archive->WriteU64(linear_.first, N("FBLA")) || !archive->WriteU64(linear_.last, N("FBHA"))))
        return false;
    u8 cursorBlock[CCursorOverlay::kStateBytes];
    cursor_.Save(cursorBlock);
    const u32 mapSize = dirtyMapSize_;
    // The signed offsets travel as unsigned words and are cast back on load: -4096 is saved as
    // FFFFF000h and returns as -4096.
    const u32 writeOffset = static_cast<u32>(path_.writeWindowOffset);
    const u32 readOffset = static_cast<u32>(path_.readWindowOffset);
    return archive->WriteU32(mapSize, N("CHKB")) &&
           archive->WriteBlock(cursorBlock, CCursorOverlay::kStateBytes, N("HWCUR")) && canvas_.SaveState(archive) &&
           archive->WriteI32(p.forceGenericWrite, N("RFVW")) && archive->WriteBool(p.plainWrite, N("TAVW")) &&
           archive->WriteU32(writeOffset, N("ATVW")) && archive->WriteU16(p.writeKey, N("VMWI")) &&
           archive->WriteI32(p.forceGenericRead, N("RFVR")) && archive->WriteBool(p.plainRead, N("TAVR")) &&
           archive->WriteU32(readOffset, N("ATVR")) && archive->WriteU8(p.readKey, N("VMRI"));
}

// Registers and renderer fields are read into locals first and assigned at the end, so a malformed
// one among them leaves those members as they were. The adapter must already be started, because
// sizes are compared with the running memory.
bool CVgaVideoAdapter::LoadState(common::CStateArchive* archive, void* context) {
    if (!CVideoDevice::LoadState(archive, context)) return false;
    u8 version = 0, kind = 0, hpel = 0, misc = 0, subsystem = 0, status1 = 0, feature = 0, sbpp = 0, framebuffer = 0;
    bool changedFlag = false, blink = false;
    u32 mbas = 0, mrng = 0, mmsk = 0, rmam = 0, rmxm = 0, faff = 0, smsk = 0, chkb = 0;
    i32 verl1 = 0, verl2 = 0, lhort = 0, ahort = 0, vlgri = 0, blgri = 0;
    u64 vmemdr = 0, first = ~0ull, last = 0x3F;
    CVgaMemoryPath::SavedFields p{};
    // One name stands for a whole group of reads, so an unreadable R3C2, for instance, is reported
    // under MBAS.
    auto fail = [this](const char* field) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is malformed", GetName().c_str(), field);
        return false;
    };
    if (!archive->ReadU8(version, N("VER")) || version != 1) return fail("VER");
    if (!archive->ReadBool(changedFlag, N("CHNG")) || !archive->ReadBool(blink, N("BLNK"))) return fail("CHNG");
    if (!archive->ReadU8(kind, N("VICR")) || kind < 2 || kind > 27) return fail("VICR");
    if (!archive->ReadU8(hpel, N("HPEL")) || !archive->ReadU32(mbas, N("MBAS")) || !archive->ReadU32(mrng, N("MRNG")) ||
        !archive->ReadU32(mmsk, N("MMSK")) || !archive->ReadU32(rmam, N("RMAM")) || !archive->ReadU32(rmxm, N("RMXM")) ||
        !archive->ReadU32(p.latch, N("PXRG")) || !archive->ReadU32(p.bitMask, N("MWBM")) ||
        !archive->ReadU32(p.setResetValue, N("MWCV")) || !archive->ReadU32(p.setResetEnable, N("MWCM")) ||
        !archive->ReadU32(p.setResetAndEnable, N("MWC1")) || !archive->ReadU32(p.setMask, N("MWC2")) ||
        !archive->ReadU32(p.dataMask, N("MWC3")) || !archive->ReadU32(p.keepMask, N("MWC4")) ||
        !archive->ReadU32(p.mapMask, N("WPLM")) || !archive->ReadU32(p.inverseMapMask, N("NWPM")) ||
        !archive->ReadU8(misc, N("R3C2")) || !archive->ReadU8(subsystem, N("R3C3")) ||
        !archive->ReadU8(status1, N("R3DA")) || !archive->ReadU8(feature, N("R3CA")) ||
        !archive->ReadU32(faff, N("FAFF")))
        return fail("MBAS");
    // The memory masks must be the running card's.
    if (!archive->ReadU32(smsk, N("SMSK")) || smsk != totalBytes_ - 1) return fail("SMSK");
    if (!archive->ReadU8(sbpp, N("SBPP")) || !archive->ReadI32(verl1, N("VERL1")) ||
        !archive->ReadI32(verl2, N("VERL2")))
        return fail("SBPP");
    // Only a display base of zero is accepted, the value that ResetStartFields also sets.
    if (!archive->ReadU64(vmemdr, N("VMEMDR")) || vmemdr != 0) return fail("VMEMDR");
    if (!archive->ReadI32(lhort, N("LHORT")) || !archive->ReadI32(ahort, N("AHORT")) ||
        !archive->ReadI32(vlgri, N("VLGRI")) || !archive->ReadI32(blgri, N("BLGRI")) ||
        !archive->ReadU8(framebuffer, N("FBEN")))
        return fail("FBEN");
    if (framebuffer == kFramebufferOn) {
        if (!archive->ReadU64(first, N("FBLA")) || !archive->ReadU64(last, N("FBHA"))) return fail("FBLA");
    } else if (framebuffer != kFramebufferOff) {
        return fail("FBEN");
    }
    const u32 kb = totalBytes_ / 1024;
    // The map size has to match the one made by Start: 4096 KB requires exactly 4097.
    if (!archive->ReadU32(chkb, N("CHKB")) || chkb > kMaxDirtyMap || chkb != kb + 1) return fail("CHKB");
    u8 cursorBlock[CCursorOverlay::kStateBytes];
    if (!archive->ReadBlock(cursorBlock, CCursorOverlay::kStateBytes, N("HWCUR"))) return fail("HWCUR");
    // The cursor is decoded into a temporary object, so a block that is refused does not disturb
    // the one on screen.
    CCursorOverlay loadedCursor;
    if (!loadedCursor.Load(cursorBlock)) return fail("HWCUR");
    if (currentCard_) currentCard_->canvas = &canvas_;
    // The canvas is bound to this run's memory first, and its saved state is then loaded over
    // that.
    if (!canvas_.Init(VideoMemory(), static_cast<i32>(totalBytes_), 0) || !canvas_.LoadState(archive))
        return fail("_WCAN");
    u32 writeOffset = 0, readOffset = 0;
    // The handler keys are checked against the number of handlers here, before Restore receives
    // them below.
    if (!archive->ReadI32(p.forceGenericWrite, N("RFVW")) || !archive->ReadBool(p.plainWrite, N("TAVW")) ||
        !archive->ReadU32(writeOffset, N("ATVW")) || !archive->ReadU16(p.writeKey, N("VMWI")) ||
        p.writeKey >= CVgaMemoryPath::kWriteKeys)
        return fail("VMWI");
    if (!archive->ReadI32(p.forceGenericRead, N("RFVR")) || !archive->ReadBool(p.plainRead, N("TAVR")) ||
        !archive->ReadU32(readOffset, N("ATVR")) || !archive->ReadU8(p.readKey, N("VMRI")) ||
        p.readKey >= CVgaMemoryPath::kReadKeys)
        return fail("VMRI");

    // Everything read and checked: take it over.
    changed = changedFlag ? 1 : 0;
    // Kept apart because AfterLoad goes through steps that raise the changed flag and puts this
    // value back at the end.
    loadedChanged_ = changed;
    renderer_.BLNK = blink;
    effectiveKind = kind;
    renderer_.HPEL = hpel;
    reservedRmam_ = rmam;
    reservedRmxm_ = rmxm;
    reservedFaff_ = faff;
    registers_.miscOutput = misc;
    registers_.subsystemEnable = subsystem;
    registers_.inputStatus1 = status1;
    registers_.featureControl = feature;
    pixelMode_ = sbpp;
    invalidFirst_ = verl1;
    invalidLast_ = verl2;
    renderer_.VMEMDR = vmemdr;
    mode_.lastRetrace = lhort;
    mode_.retraceAccumulator = ahort;
    renderer_.VLGRI = vlgri;
    renderer_.BLGRI = blgri;
    if (framebuffer == kFramebufferOn) {
        linear_.first = first;
        linear_.last = last;
        // The saved addresses are used again, but the pointer is set to the memory of the running
        // adapter.
        linear_.pointer = VideoMemory();
    } else {
        // First above last makes an empty window, so no address can fall into it.
        linear_.first = ~0ull;
        linear_.last = 0x3F;
        linear_.pointer = nullptr;
    }
    // The counters are not part of the state, so each page is marked as changed and the loaded
    // memory gets drawn.
    if (dirtyMap_) std::memset(dirtyMap_, 0xFF, dirtyMapSize_);
    cursor_ = loadedCursor;
    // The modes the handlers read come from the graphics controller.
    const auto& g = graphics_->Get();
    // The graphics registers were loaded with the child devices, so the path's modes are set from
    // them. Restore follows the setters so that the saved masks and keys stand, whatever the
    // setters worked out.
    path_.SetDataRotate(g.GR3);
    path_.SetReadMapSelect(g.GR4);
    path_.SetWriteMode(g.GR5WM);
    // The read mode is bit 3 of GR5: 48h shifted right by 3 is 9, whose lowest bit gives mode 1.
    path_.SetReadMode((g.GR5 >> 3) & 1);
    path_.windowOffset = mbas;
    path_.windowSize = mrng;
    path_.windowMask = mmsk;
    path_.Restore(p);
    path_.writeWindowOffset = static_cast<i32>(writeOffset);
    path_.readWindowOffset = static_cast<i32>(readOffset);
    return true;
}

bool CVgaVideoAdapter::AfterLoad(void* context) {
    if (!CVideoDevice::AfterLoad(context)) return false;
    changed = 1;
    // The timing and its armed event stay as saved: the registers may have
    // moved on since the mode was last worked out (a horizontal total write
    // waits for the next recomputation), and working it out here would arm
    // another event. The display-mode record is not saved: it is derived
    // from the registers, with the lines, rate and size of the saved timing
    // and the renderer's retrace position and shift as loaded. A line event
    // not armed yet (the bus clock had no rate at Start) is left to the
    // blink event, as in the machine saved.
    const i32 lastRetrace = mode_.lastRetrace, retraceShift = mode_.retraceAccumulator;
    // The card is called directly, not through the adapter's own ComputeDisplayMode, which would
    // go on to SetFrameTiming and disturb the loaded timing.
    if (currentCard_) currentCard_->ComputeDisplayMode(&mode_);
    mode_.lastRetrace = lastRetrace;
    mode_.retraceAccumulator = retraceShift;
    // Only an active line timing overrides the computed size and rate; in the other case the next
    // blink event recomputes them.
    if (timing.timingMode == 0) {
        mode_.linesPerFrame = timing.linesPerFrame;
        mode_.frameRate = timing.framesPerSecond;
        mode_.visibleWidth = timing.outputWidth;
        mode_.visibleHeight = timing.outputHeight;
    }
    // Nothing is drawn here: a frame now would take the output step (a
    // pending palette update, the canvas rows) the saved machine had not
    // taken yet. The next frame redraws every line whatever the dirty pages
    // say; the changed flag keeps its loaded value, so that a state saved
    // now holds the bytes it was loaded from.
    if (screen) screen->ForceRemark(screen->GetHeight());
    renderer_.RedrawLines = std::max(mode_.visibleHeight, static_cast<i32>(crtc_->Get().VTLN + 2)) + 1;
    // The frame goes on from the loaded line: the row address is not saved,
    // so it is worked out again from the registers.
    renderer_.BeginFrame();
    renderer_.SeekLine(timing.currentLine);
    changed = loadedChanged_;
    return true;
}

}  // namespace emu
