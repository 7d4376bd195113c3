/*
 * Joins the VGA core, a register file and a drawing engine into one card. Guest CRTC and sequencer
 * accesses pass to the register file, which can call back through the owner methods here to move
 * the bank, change the pixel format or place a window. The linear window is moved either by a
 * write to PCI base register 0 or by the linear-window registers; both routes end in PlaceWindow,
 * which keeps the memory map, the CPU, the adapter and the engine in step. Start builds a new
 * engine and clears the mapping records, and Stop takes the mappings down before the core stops.
 */
#include "video/s3_card.h"

#include <algorithm>
#include <cstring>

#include "cpu/core/cpu_device.h"
#include "foundation/little_endian.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"
#include "video/vga_attribute.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/video_adapter.h"

namespace emu {

namespace {

// The context is read as a CDevice pointer and then cast down. With several base classes the
// address of the CDevice part need not be the address of the whole object, so a direct cast from
// void* could give a wrong pointer.
CS3Virge* Self(void* context) { return static_cast<CS3Virge*>(static_cast<CDevice*>(context)); }

// Map pages are 1 KB, hence the shift by 10; the 64 MB window takes 65536 of them.
constexpr u32 kWindowPages = CS3Engine::kWindowBytes >> 10;
// A8000h lies in page 2A0h, and 32 pages reach up to AFFFFh.
constexpr u32 kLegacyFirstPage = 0xA8000 >> 10;
constexpr u32 kLegacyPages = 32;
constexpr i32 kBar0 = 0x10;
constexpr i32 kRomBar = 0x30;

}  // namespace

// The extended arrays mirror registers that the register file holds. CRTC indexes 21h to B7h use
// slots 0 to 150 and sequencer indexes 08h to 1Ch use slots 0 to 20, as the subtractions in
// WriteCrtc and WriteSequencer show. The register file starts with the first model here and gets
// the real one in Start.
CS3Virge::CS3Virge(CVgaVideoAdapter* adapter) : CVgaCore(adapter), adapter_(adapter), registers_(this, kModelVirge) {
    SetName("SV3GASBS");
    extended[kCrtc].first = 0x21;
    extended[kCrtc].last = 0xB7;
    extended[kCrtc].count = 152;
    extended[kCrtc].values.assign(152, 0);
    extended[kSequencer].first = 0x08;
    extended[kSequencer].last = 0x1C;
    extended[kSequencer].count = 22;
    extended[kSequencer].values.assign(22, 0);
    // Index B7h needs all eight bits; a narrower mask would fold the extended registers onto lower
    // ones.
    indexMask[kCrtc] = 0xFF;
}

CS3Virge::~CS3Virge() = default;

CS3VirgeDx::CS3VirgeDx(CVgaVideoAdapter* adapter) : CS3Virge(adapter) { SetName("SV3GASDX"); }

// Models 19 and 20 share an id. A model without an entry, such as 24, gives 0, and PciInitHeader
// then leaves the device field of the header as it was.
u16 CS3Virge::DeviceId(i32 model) {
    switch (model) {
        case 18: return 0x5631;
        case 19:
        case 20: return 0x8A01;
        case 21: return 0x8A10;
        case 22: return 0x8904;
        case 23: return 0x8A13;
        case 25: return 0x8A22;
        default: return 0;
    }
}

// Window placement and base register writes call this too, so they do not depend on Start having
// built the engine. An engine that exists is kept, along with the video memory pointer it was
// given.
void CS3Virge::EnsureEngine() {
    if (!engine_)
        engine_ = std::make_unique<CS3Engine>(this, &adapter_->Canvas(), adapter_->VideoMemory(), kMemoryKb * 1024);
}

// ---- start and stop

bool CS3Virge::Start(int* order) {
    // The core starts first; the steps below rely on it and are skipped if it fails.
    if (!CVgaCore::Start(order)) return false;
    adapter_->ClearPlainVga();
    // Only two models have a BIOS image here, so a card of any other model does not start even
    // when DeviceId knows it.
    const char* file = cardKind == kModelVirge ? "virge_325.bin" : cardKind == kModelVirgeDx ? "virge_dx_375.bin" : nullptr;
    if (!file) return false;
    if (!LoadFileToBuffer(&bios, 0, 0x10000, "VGA BIOS", file)) return false;
    // The ROM register decodes whole kilobytes.
    const i64 size = bios.GetSize();
    // Rounds up to the next kilobyte: 33000 bytes become 33 KB, or 33792. A size that is already a
    // multiple of 1024 is left alone.
    if (size % 1024 != 0 && !bios.SetSize((size + 1023) / 1024 * 1024)) return false;
    // Video memory must hold the 4 MB the engine and window reach.
    if (!adapter_->VideoMemory() || adapter_->VideoMemorySize() < static_cast<i32>(kMemoryKb * 1024)) return false;
    // Must come before the register reset below, so that the reset runs for the model in use.
    registers_.SetModel(cardKind);
    // Dropping the old engine makes EnsureEngine build one with the memory pointer that was just
    // checked.
    engine_.reset();
    EnsureEngine();
    adapter_->MemoryPath().windowMask = 0xFFFFFFFF;
    SetBankOffset(0);
    // With no base recorded, the next PlaceWindow does not try to release pages of an earlier run.
    mappedWindow_ = mappedRom_ = kNoBase;
    mappedRomKb_ = 0;
    if (registerWindow_) SwitchRegisterWindow(false);
    // SwitchRegisterWindow returns without touching the flag when there is no memory map, so the
    // flag is cleared here as well.
    registerWindow_ = false;
    std::memset(localBus, 0, sizeof localBus);
    // WriteLocalBusRegister puts the old value back for offset 04h, so guest writes through it
    // cannot change this word.
    localBus[1] = 0x40201008;
    localBusOutput = 0;
    registers_.Reset();
    engine_->Reset();
    engine_->ring.assign(CS3Engine::kRingBytes, 0);
    adapter_->Cursor().SetCursorOverlay(0, 0, false);
    return true;
}

void CS3Virge::Stop() {
    // The pages are released while mappedWindow_ still tells where they are; the record is cleared
    // only afterwards.
    if (engine_ && mappedWindow_ != kNoBase) {
        // A first address above the last makes an empty range, so no address counts as video
        // memory for the CPU.
        SetCpuWindow(~0ull, 0);
        if (memoryMap) memoryMap->ClearPageHandlers(mappedWindow_ >> 10, kWindowPages, this, false);
    }
    mappedWindow_ = kNoBase;
    if (engine_) engine_->PlaceWindow(kNoBase);
    if (registerWindow_) SwitchRegisterWindow(false);
    UnmapRom();
    CVgaCore::Stop();
}

// ---- registers

bool CS3Virge::WriteCrtc(u32 index, u8 value) {
    const bool ok = registers_.WriteCrtc(index, value);
    index &= 0xFF;
    // The mirror takes what the register file now holds, not the value passed in, so it stays
    // right when a write is masked or refused. Index 67h goes to slot 46h.
    if (index >= 0x21 && index <= 0xB7) extended[kCrtc].values[index - 0x21] = registers_.Raw(index);
    return ok;
}

u8 CS3Virge::ReadCrtc(u32 index, bool peek) { return registers_.ReadCrtc(index, peek); }

bool CS3Virge::WriteSequencer(u32 index, u8 value) {
    const bool ok = registers_.WriteSequencer(index, value);
    index &= 0xFF;
    // Same mirroring as for the CRTC; index 15h goes to slot 13.
    if (index >= 0x08 && index <= 0x1C) extended[kSequencer].values[index - 0x08] = registers_.RawSequencer(index);
    return ok;
}

u8 CS3Virge::ReadSequencer(u32 index, bool peek) { return registers_.ReadSequencer(index, peek); }

// The bank offset is simply added. MapReadAddress forwards to this method, so reads and writes
// share one bank.
bool CS3Virge::MapWriteAddress(u64* address) {
    *address += bankOffset_;
    return true;
}

// ---- geometry

namespace {

// Both bits 2 and 3 must be set; one alone does not count.
bool StreamsOn(const CS3Registers& r) { return (r.Image(0x67) & 0x0C) == 0x0C; }

}  // namespace

u32 CS3Virge::GetDisplayStart() {
    // The streams registers take priority over the CRTC. The mask keeps 22 bits, so the start
    // stays inside the 4 MB of video memory.
    if (StreamsOn(registers_) && engine_) return engine_->streams[6] & 0x3FFFFF;
    if (registers_.Image(0x31) & 0x08) {
        const auto& c = adapter_->Crtc()->Get();
        // The CRTC start counts 4-byte units here: a start of 1000h with a shift of 0 gives byte
        // 4000h.
        return (c.SSTA << c.SSTA_S) * 4;
    }
    return CVgaCore::GetDisplayStart();
}

u32 CS3Virge::GetLinePitch() {
    // Twelve bits are kept, so this path yields a pitch of at most 4095 bytes.
    if (StreamsOn(registers_) && engine_) return engine_->streams[8] & 0xFFF;
    // Enhanced memory mapping with packed pixels: the offset counts 8-byte
    // units of linear memory, whatever the addressing mode and chain-4.
    if ((registers_.Image(0x31) & 0x08) && adapter_->GetPixelMode() != 0) {
        const auto& c = adapter_->Crtc()->Get();
        // An offset of 80 gives 640 bytes a line with a shift of 0, and 1280 with a shift of 1.
        return (c.LOFS << c.LOFS_S) * 8;
    }
    return CVgaCore::GetLinePitch();
}

// The step is in bits of storage per pixel, so 15-bit colour uses 16. Pixel mode 0 leaves the
// answer to the core.
u32 CS3Virge::GetPixelStep() {
    switch (adapter_->GetPixelMode()) {
        case 0: return CVgaCore::GetPixelStep();
        case 8: return 8;
        case 15:
        case 16: return 16;
        case 24: return 24;
        case 32: return 32;
        default: return 1;
    }
}

void CS3Virge::AdjustDisplaySize(u32* width, u32* height) {
    // The same bit makes IsInterlaced true: the CRTC height covers one field, so 384 lines become
    // 768.
    if (registers_.Image(0x42) & 0x20) *height *= 2;
    const u8 mode = adapter_->GetPixelMode();
    // The incoming width counts each 15- or 16-bit pixel twice, so 1280 becomes 640.
    if (mode == 15 || mode == 16) *width >>= 1;
}

void CS3Virge::SetBankOffset(u32 offset) {
    bankOffset_ = offset;
    // The offset is made relative to A0000h so that it can be added to a guest address. A bank at
    // 10000h gives -90000h, which takes address A1234h to 11234h in video memory.
    const i32 window = static_cast<i32>(offset - 0xA0000);
    adapter_->MemoryPath().readWindowOffset = window;
    adapter_->MemoryPath().writeWindowOffset = window;
}

void CS3Virge::UpdateBankOffset() { SetBankOffset(registers_.BankOffset()); }

// ---- engine time: the main processor's time base

namespace {
// Gives null while the adapter has no computer. The callers then report a time and a rate of 0 and
// hold nothing.
CCpuInterface* MainCpu(CVgaVideoAdapter* adapter) {
    return adapter->computer ? adapter->computer->GetMainCpu() : nullptr;
}
}  // namespace

u64 CS3Virge::EngineTicks() {
    CCpuInterface* cpu = MainCpu(adapter_);
    return cpu ? cpu->GetScaledCycleCount() : 0;
}

u64 CS3Virge::EngineTickRate() {
    CCpuInterface* cpu = MainCpu(adapter_);
    return cpu ? cpu->GetTimeBaseFrequency() : 0;
}

void CS3Virge::HoldWriter(u64 ticks) {
    CCpuInterface* cpu = MainCpu(adapter_);
    // ConsumeCycles takes a signed 32-bit count; without the limit a long wait could turn
    // negative.
    if (cpu) cpu->ConsumeCycles(static_cast<i32>(std::min<u64>(ticks, 0x7FFFFFFF)));
}

void CS3Virge::UpdatePixelFormat() {
    // The depth depends on the CRTC, the advanced control word and the first streams register.
    // Without an engine the last two count as 0, so this can run before one is built.
    const u32 bits = registers_.BitsPerPixel(engine_ ? engine_->advancedControl : 0, engine_ ? engine_->streams[0] : 0);
    // A depth of 0 means palette-indexed pixels, so the attribute palette is bypassed only for the
    // other depths.
    if (CVgaAttributeController* a = adapter_->Attribute()) a->SetPaletteBypass(bits != 0);
    if (CVgaDac* dac = adapter_->GetDac()) dac->SetPixelMode(static_cast<u8>(bits), true);
    adapter_->SetChanged(true);
}

void CS3Virge::ComputeDisplayMode() { adapter_->ComputeDisplayMode(); }

void CS3Virge::SetDac8Bit(bool on) {
    if (CVgaDac* dac = adapter_->GetDac())
        if (CRamdac* model = dac->CurrentModel()) model->SetDac8Bit(on);
}

void CS3Virge::SetStartAddressHigh(u32 bits) {
    // The bits land in start address bits 16 to 19: a value of 3 sets 30000h. The mask leaves the
    // lower bits to the standard registers.
    if (CVgaCrtc* crtc = adapter_->Crtc()) crtc->SetStartAddressBits(bits << 16, 0xF0000);
}

void CS3Virge::SetOffsetHigh(u32 mask, u32 bits) {
    // The two arguments change places here: this method takes the mask first, SetOffsetBits takes
    // it second.
    if (CVgaCrtc* crtc = adapter_->Crtc()) crtc->SetOffsetBits(bits, mask);
}

void CS3Virge::SetHorizontalExtension(u8 value) {
    CVgaCrtc* crtc = adapter_->Crtc();
    if (!crtc) return;
    // Every used bit is passed on even when it is 0, since a clear bit must also remove the old
    // high bit. A value of 0Ah sets display end bit 8 and blank end bit 6 and clears the other
    // four. The two end values are shorter, so their extra bits are 6 and 5 instead of 8.
    const auto bit = [value](int n) { return static_cast<u32>((value >> n) & 1); };
    crtc->SetHorizontalTotalBits(bit(0) << 8, 0x100);
    crtc->SetHorizontalDisplayEndBits(bit(1) << 8, 0x100);
    crtc->SetHorizontalBlankStartBits(bit(2) << 8, 0x100);
    crtc->SetHorizontalBlankEndBits(bit(3) << 6, 0x40);
    crtc->SetRetraceStartBits(bit(4) << 8, 0x100);
    crtc->SetRetraceEndBits(bit(5) << 5, 0x20);
    adapter_->SetChanged(true);
}

void CS3Virge::SetVerticalExtension(u8 value) {
    CVgaCrtc* crtc = adapter_->Crtc();
    if (!crtc) return;
    // Each used bit becomes bit 10 of its vertical value; bits 3, 5 and 7 of the register are
    // ignored. A value of 41h extends the total and the line compare by 400h.
    const auto bit = [value](int n) { return static_cast<u32>((value >> n) & 1); };
    crtc->SetVerticalTotalBits(bit(0) << 10, 0x400);
    crtc->SetVerticalDisplayEndBits(bit(1) << 10, 0x400);
    crtc->SetVerticalBlankStartBits(bit(2) << 10, 0x400);
    crtc->SetVerticalRetraceStartBits(bit(4) << 10, 0x400);
    crtc->SetLineCompareBits(bit(6) << 10, 0x400);
    adapter_->SetChanged(true);
}

void CS3Virge::SetCursorOverlay(i32 x, i32 y, bool shown) { adapter_->Cursor().SetCursorOverlay(x, y, shown); }

bool CS3Virge::SetCursorImagePixel(int column, int row, u32 colour) {
    // The old pixel has to be read before the store, or the comparison would never report a
    // change.
    const bool changed = adapter_->Cursor().Pixel(column, row) != colour;
    adapter_->Cursor().SetCursorImagePixel(column, row, colour);
    return changed;
}

const u8* CS3Virge::VideoMemory() { return adapter_->VideoMemory(); }
// The size drops to 0 together with a null pointer, so a caller that checks the size never reads
// through null.
u32 CS3Virge::VideoMemoryBytes() { return adapter_->VideoMemory() ? kMemoryKb * 1024 : 0; }

bool CS3Virge::WriteVgaPort(u32 port, u8 value) {
    WriteOwnerPort(owner_, port, value);
    return true;
}

bool CS3Virge::ReadVgaPort(u32 port, u8* value, bool peek) {
    *value = ReadOwnerPort(owner_, port, peek);
    return true;
}
void CS3Virge::MarkChanged() { adapter_->SetChanged(true); }

// ---- peripheral bus

bool CS3Virge::WriteLocalBusRegister(u8 offset, i8 size, const u8* value) {
    // These offsets accept and drop a write of any size, as the test comes before the size check.
    if (offset >= 0x38 && offset < 0x40) return true;
    if (size != 1 && size != 2 && size != 4) return false;
    // Offsets 00h to 37h select one of the 14 words, while 40h to 5Fh all reach the single output
    // word. From 60h on there is no register and the access fails.
    u32* word = offset < 0x38 ? &localBus[offset >> 2] : offset < 0x60 ? &localBusOutput : nullptr;
    const u32 at = offset & 3;
    // An access may not cross into the next word: offset 0Eh with 4 bytes starts at byte 2 and is
    // refused.
    if (!word || at + static_cast<u32>(size) > 4) return false;
    u8 bytes[4];
    std::memcpy(bytes, word, 4);
    std::memcpy(bytes + at, value, static_cast<size_t>(size));
    u32 m = 0;
    std::memcpy(&m, bytes, 4);
    // Holds the bytes of this access alone, with zeros elsewhere. The write-one-to-clear case
    // needs it, because old bits merged into m would otherwise clear themselves.
    u8 only[4] = {};
    std::memcpy(only + at, value, static_cast<size_t>(size));
    u32 written = 0;
    std::memcpy(&written, only, 4);
    const u32 old = *word;
    switch (word == &localBusOutput ? 0x40 : offset & ~3u) {
        case 0x00:
            m &= 0x07633FFF & ~0x180u;
            // Writing bit 4 clears bit 0, and bit 4 itself is not kept. Without bit 4, a set bit 0
            // cannot be written back to 0: old 01h with 00h written stays 01h, with 11h written it
            // becomes 00h.
            if (m & 0x10)
                m &= ~0x11u;
            else if (old & 1)
                m |= 1;
            m &= ~0x3800u;
            break;
        case 0x04: m = old; break;
        // The low four bits are cleared by writing ones: old 5 with 1 written leaves 4. Bits 4 to
        // 15 keep their value, and only bits 16 to 19 and 24 are taken from the write.
        case 0x08: m = (old & 0xF & ~(written & 0xF)) | (old & 0xFFF0) | (m & 0x010F0000); break;
        case 0x0C:
        case 0x10: m &= 0x003FFFFF; break;
        case 0x14: m &= 0x00FFFFFF; break;
        case 0x1C: m &= 0xFF; break;
        case 0x20: m &= 0x1F1F; break;
        case 0x24:
        case 0x28: m &= 0x01FF0FFF; break;
        case 0x34: m &= 0xFFF; break;
        default: break;
    }
    *word = m;
    return true;
}

bool CS3Virge::ReadLocalBusRegister(u8 offset, i8 size, u8* data, bool) {
    if (offset >= 0x38 && offset < 0x40) {
        // Reads in this gap succeed only one byte at a time and give 0.
        if (size != 1) return false;
        data[0] = 0;
        return true;
    }
    u32* word = offset < 0x38 ? &localBus[offset >> 2] : offset < 0x60 ? &localBusOutput : nullptr;
    const u32 at = offset & 3;
    if (!word || size <= 0 || at + static_cast<u32>(size) > 4) return false;
    std::memcpy(data, reinterpret_cast<const u8*>(word) + at, static_cast<size_t>(size));
    // The update follows the copy, so this read still returns the old value: 1F10h is returned and
    // 001Ch is stored for the next one.
    if (word == &localBus[8]) localBus[8] = (localBus[8] | 0x0C) & ~0x1F00u;
    return true;
}

// ---- windows

bool CS3Virge::WindowRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek) {
    CS3Virge* self = Self(context);
    // A false return reports the access as failed when no engine has been built.
    if (!self->engine_) return false;
    const u64 address = static_cast<u64>(addressHigh) << 32 | addressLow;
    return self->engine_->ReadWindow(address, size, static_cast<u8*>(buffer), peek);
}

bool CS3Virge::WindowWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer) {
    CS3Virge* self = Self(context);
    if (!self->engine_) return false;
    const u64 address = static_cast<u64>(addressHigh) << 32 | addressLow;
    return self->engine_->WriteWindow(address, size, static_cast<const u8*>(buffer));
}

bool CS3Virge::LegacyWindowRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool peek) {
    CS3Virge* self = Self(context);
    // The high address half is unused, since this window lies below 1 MB.
    return self->engine_ && self->engine_->ReadLegacyWindow(addressLow, size, static_cast<u8*>(buffer), peek);
}

bool CS3Virge::LegacyWindowWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    CS3Virge* self = Self(context);
    return self->engine_ && self->engine_->WriteLegacyWindow(addressLow, size, static_cast<const u8*>(buffer));
}

// On: the CPU's memory hooks are suspended and the 32 pages from A8000h
// reach the register block. Off: the hooks resume and the pages still
// holding this window go back to the adapter's video-window routines.
void CS3Virge::SwitchRegisterWindow(bool on) {
    // Switching to the present state must do nothing, or the hooks would be suspended or resumed
    // twice.
    if (on == registerWindow_ || !memoryMap) return;
    registerWindow_ = on;
    if (on) {
        // Only a CCpuDevice has hooks to suspend. The pointer is kept so that the resume goes to
        // the same processor.
        suspendedCpu_ = adapter_->computer ? dynamic_cast<CCpuDevice*>(adapter_->computer->GetMainCpu()) : nullptr;
        if (suspendedCpu_) suspendedCpu_->SuspendMemoryHooks();
        memoryMap->SetPageHandlers(kLegacyFirstPage, kLegacyPages, this, &LegacyWindowRead, &LegacyWindowWrite);
        return;
    }
    if (suspendedCpu_) suspendedCpu_->ResumeMemoryHooks();
    suspendedCpu_ = nullptr;
    // Other code may have taken over some pages meanwhile, so each is checked and only handlers
    // that are still this card's are removed.
    for (u32 page = kLegacyFirstPage; page < kLegacyFirstPage + kLegacyPages; ++page) {
        const MemoryPageEntry* entry = memoryMap->GetPageEntry(page);
        if (!entry) continue;
        const bool readOurs = entry->readContext == this && entry->readHandler == &LegacyWindowRead;
        const bool writeOurs = entry->writeContext == this && entry->writeHandler == &LegacyWindowWrite;
        if (readOurs) memoryMap->ClearPageReadHandler(page, 1, this, &LegacyWindowRead);
        if (writeOurs) memoryMap->ClearPageWriteHandler(page, 1, this, &LegacyWindowWrite);
        // A page whose read or write side belongs to someone else is not handed back to the
        // adapter, which would overwrite that owner.
        if (readOurs && writeOurs) adapter_->RestoreWindowPages(page, 1);
    }
}

void CS3Virge::SetCpuWindow(u64 first, u64 last) {
    CCpuInterface* cpu = adapter_->computer ? adapter_->computer->GetMainCpu() : nullptr;
    if (cpu) cpu->SetVideoWindow(first, last);
}

void CS3Virge::PlaceWindow(u32 base) {
    EnsureEngine();
    // The adapter's linear window is cleared before anything can fail, so each early return below
    // leaves none behind.
    adapter_->ClearLinearWindow();
    if (mappedWindow_ != kNoBase) {
        SetCpuWindow(~0ull, 0);
        if (memoryMap) memoryMap->ClearPageHandlers(mappedWindow_ >> 10, kWindowPages, this, false);
        mappedWindow_ = kNoBase;
    }
    engine_->PlaceWindow(base);
    if (base == kNoBase) {
        SetCpuWindow(~0ull, 0);
        return;
    }
    // A window the map refuses is not placed: neither the CPU nor the
    // renderer may take it for video memory.
    if (!memoryMap || !memoryMap->SetPageHandlers(base >> 10, kWindowPages, this, &WindowRead, &WindowWrite)) {
        if (memoryMap) {
            // The refused request may have reached some pages, so both handlers are withdrawn over
            // the whole range.
            memoryMap->ClearPageReadHandler(base >> 10, kWindowPages, this, &WindowRead);
            memoryMap->ClearPageWriteHandler(base >> 10, kWindowPages, this, &WindowWrite);
        }
        engine_->PlaceWindow(kNoBase);
        return;
    }
    mappedWindow_ = base;
    VgaLinearWindow& w = adapter_->LinearWindow();
    w.first = base;
    // Only the first 4 MB are video memory for the adapter and CPU; the rest of the window goes
    // through the page handlers. The last address is inclusive: base E0000000h ends at E03FFFFFh.
    // The 64-bit sum cannot wrap.
    w.last = static_cast<u64>(base) + 0x3FFFFF;
    w.pointer = adapter_->VideoMemory();
    w.changed = true;
    SetCpuWindow(base, static_cast<u64>(base) + 0x3FFFFF);
}

void CS3Virge::RemapLinearWindow() {
    EnsureEngine();
    // Either enable bit is enough, so clearing one does not remove the window while the other is
    // set.
    const bool on = (registers_.Image(0x58) & 0x10) || (engine_->advancedControl & 0x10);
    // The window registers hold the upper 16 address bits. The all-ones value for a disabled
    // window equals kNoBase.
    u32 reg = on ? static_cast<u32>(registers_.windowAddress) << 16 : 0xFFFFFFFF;
    u32 decoded = engine_->windowBase, old = 0;
    if (!CPciFunction::UpdateBarRegister(&reg, &decoded, static_cast<i32>(CS3Engine::kWindowBytes >> 10), &old, false, 0))
        return;
    PlaceWindow(decoded);
    // The base register follows the move in its top six bits, as the window is 64 MB in size: a
    // window address of E123h gives E0000000h.
    if (decoded != kNoBase) bar0_ = (bar0_ & 0x03FF0000) | (static_cast<u32>(registers_.windowAddress) << 16 & 0xFC000000);
}

// ---- expansion ROM

// ---- PCI configuration

bool CS3Virge::PciInitHeader(u8* header) {
    if (!header) return true;
    // The pointer is borrowed, not copied; PciHeader hands it on to the register file.
    header_ = header;
    common::PutLe(header + 0x00, 0x5333, 2);
    const u16 device = DeviceId(cardKind);
    if (device) common::PutLe(header + 0x02, device, 2);
    // The command register starts with I/O and memory decoding enabled, and PciMaskHeaderWrite
    // keeps both bits set.
    common::PutLe(header + 0x04, 0x0003, 2);
    common::PutLe(header + 0x06, 0x0200, 2);
    header[0x08] = RevisionId(cardKind);
    header[0x0A] = 0x00;
    // Class 03h with subclass 00h is a VGA-compatible display controller in PCI.
    header[0x0B] = 0x03;
    header[0x3D] = 0x00;
    header[0x3E] = 0x04;
    header[0x3F] = 0xFF;
    bar0_ = 0;
    return true;
}

// Returning true with handled left false passes the access back to the caller; only the two ranges
// below are answered here.
bool CS3Virge::PciReadConfig(i32 offset, i8 size, void* out, u8* header, bool* handled) {
    *handled = false;
    if (offset >= kBar0 && offset < kBar0 + 4) {
        *handled = true;
        // A read may not run past the register: offset 12h with 4 bytes ends at 16h and fails.
        if (!out || size <= 0 || offset + size > kBar0 + 4) return false;
        u8 bytes[4];
        common::PutLe(bytes, bar0_, 4);
        std::memcpy(out, bytes + (offset - kBar0), static_cast<size_t>(size));
        return true;
    }
    if (offset >= kRomBar && offset < kRomBar + 4) {
        *handled = true;
        if (!header || !out || size <= 0 || offset + size > kRomBar + 4) return false;
        std::memcpy(out, header + offset, static_cast<size_t>(size));
        return true;
    }
    return true;
}

bool CS3Virge::PciWriteConfig(i32 offset, i8 size, const void* value, u8* header, bool* handled) {
    *handled = false;
    if (offset >= kBar0 && offset < kBar0 + 4) {
        *handled = true;
        if (!header || !value) return false;
        // The bytes are merged into a copy, so a refused access leaves bar0_ unchanged.
        u32 reg = bar0_;
        if (!CPciFunction::MergeRegisterBytes(&reg, kBar0, offset, size, value)) return false;
        EnsureEngine();
        u32 decoded = engine_->windowBase, old = 0;
        const bool moved = CPciFunction::UpdateBarRegister(&reg, &decoded, static_cast<i32>(CS3Engine::kWindowBytes >> 10),
                                                           &old, false, 0);
        bar0_ = reg;
        if (moved) {
            PlaceWindow(decoded);
            // The window registers take over the top six bits and keep their low ten. A base of
            // E0000000h turns 0123h into E123h, so a later RemapLinearWindow finds the same 64 MB
            // block.
            if (decoded != kNoBase)
                registers_.windowAddress =
                    static_cast<u16>((registers_.windowAddress & 0x03FF) | ((bar0_ >> 16) & 0xFC00));
        }
        // The header gets the register as decoded, not the raw bytes the guest wrote.
        common::PutLe(header + kBar0, bar0_, 4);
        return true;
    }
    if (offset >= kRomBar && offset < kRomBar + 4) {
        *handled = true;
        return WriteRomRegister(offset, size, value, header);
    }
    return true;
}

// Works on a header that already contains the written bytes and restores the bits a guest may not
// change.
int CS3Virge::PciMaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) {
    if (!header) return 0;
    switch (offset) {
        case 0x04:
            // Only bits 2 and 5 can be changed; bits 0 and 1 are forced on, so writing 0 leaves
            // 0003h.
            common::PutLe(header + 4, (common::GetLe(header + 4, 2) & 0x0027) | 0x0003, 2);
            break;
        case 0x06: {
            const u32 old = oldValue ? static_cast<u32>(*oldValue) : 0;
            const u32 written = static_cast<u32>(common::GetLe(header + 6, 2));
            // Bits 12 and 13 are cleared by writing ones: old 3200h with 1000h written becomes
            // 2200h. Without an old value both end up clear.
            common::PutLe(header + 6, 0x0200 | (old & 0x3000 & ~written), 2);
            break;
        }
        case 0x0C:
        case 0x0F: header[offset] = 0; break;
        // The low three bits of the latency timer stay 0, so it moves in steps of 8.
        case 0x0D: header[offset] &= 0xF8; break;
        case 0x14:
        case 0x18:
        case 0x1C:
        case 0x20:
        case 0x24:
        // These base registers are not implemented and must read 0, which tells the guest there is
        // nothing to map. At most four bytes are cleared, so the next field is untouched.
        case 0x28: common::PutLe(header + offset, 0, size > 4 ? 4 : static_cast<int>(size)); break;
        case 0x3C:
        case 0x3D: header[offset] = 0; break;
        case 0x3E: header[offset] = 0x04; break;
        case 0x3F: header[offset] = 0xFF; break;
        default: break;
    }
    return 0;
}

}  // namespace emu
