/*
 * Emulates a PCI VGA card whose extra registers switch it between the legacy VGA core and linear
 * modes. A guest picks a register through the index port and reads or writes it through the data
 * port; a write to the enable register runs SetVbeMode, which programs the CRT controller,
 * attribute controller and DAC and has the adapter recompute its display mode. While vbe_.enable
 * has its low bit set, the geometry and address methods answer from vbe_, otherwise they defer to
 * CVgaCore. PCI configuration writes move the frame buffer window, whose handlers reach the same
 * video memory. Start must succeed before the ports respond, and Stop undoes the placements.
 */
#include "video/vbe_card.h"

#include <algorithm>
#include <cstring>

#include "foundation/little_endian.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"
#include "framework/port_space.h"
#include "video/vga_attribute.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/video_adapter.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }
// The void pointer must have started out as a CDevice pointer. Casting it straight to CBgaVga
// would skip the address adjustment that the second cast makes when the CDevice part does not sit
// at the start of the object.
CBgaVga* Self(void* context) { return static_cast<CBgaVga*>(static_cast<CDevice*>(context)); }

constexpr u32 kWindowBase = 0xA0000;
// The memory map counts in 1 KB pages, so the 16 MB window is 0x1000000 >> 10 = 16384 pages.
constexpr u32 kWindowPages = CBgaVga::kWindowBytes >> 10;
// The upper twelve bits of the identification are fixed and the low nibble holds vbe_.id, so id 5
// reads as 0xB0C5.
constexpr u32 kIdBase = 0xB0C0;
constexpr u32 kAllOnes = 0xFFFFFFFF;

// Header offsets the card serves itself.
constexpr i32 kBar0 = 0x10;
constexpr i32 kRomBar = 0x30;

}  // namespace

// The card keeps a plain pointer to the adapter and does not delete it, so the adapter must
// outlive the card.
CBgaVga::CBgaVga(CVgaVideoAdapter* adapter) : CVgaCore(adapter), adapter_(adapter) {
    SetName("VBSVGASTD");
}

CBgaVga::~CBgaVga() = default;

// ---- start and stop

bool CBgaVga::Start(int* order) {
    if (!CVgaCore::Start(order)) return false;
    adapter_->ClearPlainVga();
    // Any other model code has no image of this card.
    if (cardKind != 2) return false;
    if (!LoadFileToBuffer(&bios, 0, 0x10000, "VGA BIOS", "vgabios-bga.bin")) return false;
    // Rounds the image up to whole kilobytes, so 40000 bytes become 40960. A size that is already
    // a multiple of 1024 is left alone.
    const i64 size = bios.GetSize();
    if (size % 1024 != 0 && !bios.SetSize((size + 1023) / 1024 * 1024)) return false;
    lfbBase_ = kNoBase;
    lfbEnd_ = 15;
    mappedLfb_ = mappedRom_ = kNoBase;
    mappedRomKb_ = 0;
    if (!portSpace) return false;
    // Set before the first handler is placed, so that a Stop after a failure halfway through still
    // gets past the check in RemovePorts.
    portsPlaced_ = true;
    if (!portSpace->SetWriteHandler(kIndexPort, this, &PortWrite) ||
        !portSpace->SetWriteHandler(kDataPort, this, &PortWrite) ||
        !portSpace->SetReadHandler(kIndexPort, this, &PortRead) ||
        !portSpace->SetReadHandler(kDataPort, this, &PortRead))
        return false;
    // A restart begins with every register at zero except the identification, which reports the
    // highest value a guest may select.
    vbe_ = Registers{};
    vbe_.id = 5;
    return true;
}

// Takes back exactly what Start and the guest placed: the ports, the
// window, the ROM pages and the CPU's window.
void CBgaVga::Stop() {
    UnmapFramebuffer();
    UnmapRom();
    // First above last describes an empty range, which is how this file says that the CPU has no
    // video window.
    SetCpuWindow(~0ull, 0);
    RemovePorts();
    lfbBase_ = kNoBase;
    lfbEnd_ = 15;
    CVgaCore::Stop();
}

// The flag makes a second call harmless, and a Start that failed before reaching the ports leaves
// nothing to clear.
void CBgaVga::RemovePorts() {
    if (!portsPlaced_ || !portSpace) return;
    for (u32 port : {kIndexPort, kDataPort}) {
        portSpace->ClearWriteHandler(port, this, &PortWrite);
        portSpace->ClearReadHandler(port, this, &PortRead);
    }
    portsPlaced_ = false;
}

// ---- ports 1CEh and 1CFh

bool CBgaVga::PortWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 2 || !context || !buffer) return false;
    CBgaVga* self = Self(context);
    u16 value = 0;
    std::memcpy(&value, buffer, 2);
    if ((port & 1) == 0) {
        self->vbe_.index = static_cast<u8>(value);
        return true;
    }
    self->adapter_->SetChanged(true);
    return self->WriteVbeRegister(2, &value);
}

bool CBgaVga::PortRead(void* context, u32 port, u32 size, void* buffer, bool) {
    if (size != 2 || !context || !buffer) return false;
    CBgaVga* self = Self(context);
    if ((port & 1) == 0) {
        static_cast<u8*>(buffer)[0] = self->vbe_.index;
        return true;
    }
    // Completes a postponed leave before the register is read. A guest that has just switched off
    // a large mode therefore reads the enable register as off, not as the value still driving the
    // screen.
    self->OnLegacyTimingWrite();
    const u16 value = self->ReadVbeRegister();
    std::memcpy(buffer, &value, 2);
    return true;
}

u16 CBgaVga::ReadVbeRegister() {
    // With the capabilities bit set, registers 1 to 3 report the largest mode instead of the
    // current one. The stored values are untouched and show again once the bit is cleared.
    const bool caps = (vbe_.enable & kCapabilities) != 0;
    switch (vbe_.index) {
        case 0: return static_cast<u16>(kIdBase | vbe_.id);
        case 1: return caps ? kMaxX : vbe_.xres;
        case 2: return caps ? kMaxY : vbe_.yres;
        case 3: return caps ? kMaxDepth : vbe_.depth;
        case 4: return vbe_.enable;
        case 5: return vbe_.bank;
        case 6: return vbe_.virtualWidth;
        case 7: return vbe_.virtualHeight;
        case 8: return vbe_.xOffset;
        case 9: return vbe_.yOffset;
        // Video memory in 64 KB units minus one.
        case 10: return static_cast<u16>(kMemoryKb / 64 - 1);
        default: return 0;
    }
}

// The offset is the start of the bank minus the window base, so that guest address plus offset
// gives a position in video memory. With bank 3 it is 0x30000 - 0xA0000 = -0x70000, which takes
// 0xA1234 to 0x31234. Unbanked, the same address gives 0x1234. Reads and writes share one bank,
// hence the equal offsets.
void CBgaVga::SetWindowOffsets(bool banked) {
    const i32 offset = banked ? static_cast<i32>(vbe_.bankOffset) - static_cast<i32>(kWindowBase)
                              : -static_cast<i32>(kWindowBase);
    adapter_->MemoryPath().readWindowOffset = offset;
    adapter_->MemoryPath().writeWindowOffset = offset;
}

// Does nothing when the adapter has no DAC or the DAC has no current model.
void CBgaVga::SetDac8Bit(bool on) {
    if (CVgaDac* dac = adapter_->GetDac())
        if (CRamdac* model = dac->CurrentModel()) model->SetDac8Bit(on);
}

// Stores one register and carries out its side effects. Unknown indexes are ignored but still
// count as handled, so the result is true for every 16-bit write with a value.
bool CBgaVga::WriteVbeRegister(i8 size, const u16* valuePointer) {
    if (size != 2 || !valuePointer) return false;
    const u16 value = *valuePointer;
    const u8 index = vbe_.index;
    // Any other register write first completes a postponed leave. The enable register is left out
    // because its own case below compares the old and new states itself.
    if (index != 4) OnLegacyTimingWrite();
    switch (index) {
        case 0:
            // Guests probe for a version by writing an identification and reading it back. 0xB0C4
            // is accepted and sets id 4; 0xB0C6 is ignored, so the old id reads back.
            if ((value & 0xFFF0) == kIdBase && (value & 0x0F) <= 5) vbe_.id = static_cast<u8>(value & 0x0F);
            break;
        case 1:
            // Resolution and depth are frozen while a mode is on, because the timing and line
            // pitch in use were derived from them. The raw value is kept here and bounded later by
            // SetVbeMode.
            if (!VbeOn()) vbe_.xres = value;
            break;
        case 2:
            if (!VbeOn()) vbe_.yres = value;
            break;
        case 3:
            if (!VbeOn()) vbe_.depth = static_cast<u8>(value);
            break;
        case 4: {
            const u16 old = vbe_.enable;
            if ((value & kEnabled) && !(vbe_.lastEnable & kEnabled)) SetVbeMode(false, false);
            vbe_.lastEnable = static_cast<u8>(value);
            // Mode work is done when the enabled bit flips. A write that changes other bits, such
            // as the DAC width, goes straight to the common lines below.
            if ((old ^ value) & kEnabled) {
                if (old & kEnabled) {
                    // A large graphics mode stays on screen until the next
                    // data-port access or horizontal-total write.
                    if (vbe_.virtualWidth > 719 && vbe_.virtualHeight > 479 && vbe_.depth > 7 && IsGraphicsMode()) {
                        // Uses the old value because that mode is still displayed and needs its
                        // DAC width. The early return leaves vbe_.enable on while lastEnable is
                        // already off, and that mismatch is what OnLegacyTimingWrite recognises as
                        // a pending leave. 1024 x 768 at 8 bits waits this way; 640 x 480 does
                        // not, since 640 is not above 719.
                        SetDac8Bit((old & (kDac8Bit | kEnabled)) == (kDac8Bit | kEnabled));
                        return true;
                    }
                    // Off before the mode is worked out again, so that the
                    // picture is the legacy one from the start.
                    vbe_.enable = value;
                    SetVbeMode(false, !(value & kNoClear));
                } else {
                    // Stored first because SetVbeMode ends by recomputing the display mode, and
                    // the geometry methods choose their answers by this bit. Value 0x01 clears the
                    // visible memory, 0x81 keeps it.
                    vbe_.enable = value;
                    SetVbeMode(true, !(value & kNoClear));
                }
            }
            vbe_.enable = value;
            SetDac8Bit((value & (kDac8Bit | kEnabled)) == (kDac8Bit | kEnabled));
            SetWindowOffsets((value & kEnabled) != 0);
            break;
        }
        case 5:
            if (value == vbe_.bank) break;
            vbe_.bank = value;
            // Eight bits of bank number reach all 256 banks of 64 KB, exactly the 16 MB of memory.
            // Bank 0x0103 reads back in full but selects offset 0x30000.
            vbe_.bankOffset = static_cast<u64>(value & 0xFF) << 16;
            SetWindowOffsets(VbeOn());
            break;
        // SetVbeMode resets the virtual size and the offsets when a mode is enabled, so a guest
        // that wants a larger virtual screen or panning must write these registers afterwards.
        case 6: vbe_.virtualWidth = value; break;
        case 7: vbe_.virtualHeight = value; break;
        case 8: vbe_.xOffset = value; break;
        case 9: vbe_.yOffset = value; break;
        default: break;
    }
    return true;
}

// Finishes a leave that WriteVbeRegister postponed: the live bit is still on while the last
// written value has it off. In any other state it returns at once, so callers may invoke it
// freely. The enable value is replaced before SetVbeMode so that the display mode is worked out as
// legacy, and memory is not cleared.
void CBgaVga::OnLegacyTimingWrite() {
    if (!VbeOn() || (vbe_.lastEnable & kEnabled)) return;
    vbe_.enable = vbe_.lastEnable;
    SetVbeMode(false, false);
    SetDac8Bit(false);
    SetWindowOffsets(false);
}

// Maps an unsupported depth to 8 without altering the register, so a guest that wrote 12 gets an
// 8-bit mode but still reads 12 back.
u8 CBgaVga::EffectiveDepth() const {
    switch (vbe_.depth) {
        case 4:
        case 8:
        case 15:
        case 16:
        case 24:
        case 32: return vbe_.depth;
        default: return 8;
    }
}

// Programs the timing for a VBE mode or puts the legacy values back. Both branches must touch the
// same lock masks and CM bits, or a lock would outlive the mode. Without a CRT controller nothing
// changes, not even the registers.
void CBgaVga::SetVbeMode(bool enable, bool clearMemory) {
    CVgaCrtc* crtc = adapter_->Crtc();
    if (!crtc) return;
    CVgaCrtc::Fields& c = crtc->Edit();
    if (enable) {
        // The resolution sizes the host surface and the timing: bounded to
        // what the card reports.
        vbe_.xres = std::clamp<u16>(vbe_.xres, 8, kMaxX);
        vbe_.yres = std::clamp<u16>(vbe_.yres, 1, kMaxY);
        const u8 depth = EffectiveDepth();
        // Each enable starts with a virtual screen equal to the visible one, no panning and bank
        // 0, whatever the guest had stored before.
        vbe_.virtualWidth = vbe_.xres;
        vbe_.virtualHeight = vbe_.yres;
        vbe_.xOffset = vbe_.yOffset = 0;
        vbe_.bank = 0;
        vbe_.bankOffset = 0;
        SetWindowOffsets(false);
        // Horizontal timing counts in units of eight pixels. For 1024 x 768, x is 128 and y is
        // 768, which gives HDEN 127, HTCH 155, VDED 767 and VTLN 830.
        const u32 x = vbe_.xres / 8u;
        const u32 y = vbe_.yres;
        c.VTLN = y + 62;
        c.SVBL = y;
        c.EVBL = y + 63;
        c.VDED = y - 1;
        c.SVRT = y + 16;
        c.EVRT = 15;
        c.CM11 |= 0x0F;
        c.LCID = y + 128;
        c.HTCH = x + 27;
        c.HTCH_S = 0;
        c.HBLS = x;
        c.HBLS_S = 0;
        c.EHBL = 31;
        c.EHBL_S = 0;
        c.CM3 |= 0x1F;
        c.HDEN = x - 1;
        c.HDEN_S = 0;
        c.HRTS = x + 8;
        c.HRTS_S = 0;
        c.HRTE = 15;
        c.HRTE_S = 0;
        c.CM5 |= 0x1F;
        // All-ones masks accompany the values set above; the other branch returns them to zero.
        c.VTLN_M = c.SVBL_M = c.EVBL_M = c.VDED_M = c.SVRT_M = c.LCID_M = kAllOnes;
        c.HTCH_M = c.HBLS_M = c.HDEN_M = c.HRTS_M = kAllOnes;
        c.CM7 = 0xFF;
        c.CM9 |= 0x60;
        // With the bypass on, attribute entries 0 to 15 point at the DAC entries of the same
        // number and ignore the palette registers.
        if (vbe_.depth == 8 && adapter_->Attribute()) adapter_->Attribute()->SetPaletteBypass(true);
        if (clearMemory && adapter_->VideoMemory()) {
            // A 15-bit pixel occupies 16 bits in memory, so 800 x 600 at depth 15 clears 800 * 600
            // * 16 / 8 = 960000 bytes. The size is capped at the adapter's memory so that the
            // clear cannot run past it.
            const u64 bits = depth == 15 ? 16 : depth;
            const u64 bytes = std::min<u64>(static_cast<u64>(vbe_.xres) * vbe_.yres * bits / 8,
                                            static_cast<u64>(adapter_->VideoMemorySize()));
            std::memset(adapter_->VideoMemory(), 0, static_cast<size_t>(bytes));
        }
        if (adapter_->GetDac()) adapter_->GetDac()->SetPixelMode(depth, true);
    } else {
        c.VTLN_M = c.SVBL_M = c.EVBL_M = c.VDED_M = c.SVRT_M = c.LCID_M = 0;
        c.HTCH_M = c.HBLS_M = c.HDEN_M = c.HRTS_M = 0;
        c.VTLN = 253;
        c.SVBL = 255;
        c.EVBL = 255;
        c.VDED = 255;
        c.SVRT = 255;
        c.LCID = 2047;
        c.HTCH = 67;
        c.HBLS = 40;
        c.HDEN = 39;
        c.HRTS = 48;
        // Removes just the bits that the enabling branch sets and keeps the rest of each CM field.
        c.CM11 &= static_cast<u8>(~0x0F);
        c.CM3 &= static_cast<u8>(~0x1F);
        c.CM5 &= static_cast<u8>(~0x1F);
        c.CM7 = 0;
        c.CM9 &= static_cast<u8>(~0x60);
        if (adapter_->Attribute()) adapter_->Attribute()->SetPaletteBypass(false);
        if (adapter_->GetDac()) adapter_->GetDac()->SetPixelMode(0, true);
    }
    adapter_->ComputeDisplayMode();
}

// ---- memory mapping and geometry

bool CBgaVga::MapWriteAddress(u64* address) {
    // The bank can be written while VBE is off, so its offset is added only when a mode is on;
    // legacy addressing stays unshifted.
    if (VbeOn()) *address += vbe_.bankOffset;
    return true;
}

bool CBgaVga::MapReadAddress(u64* address) { return MapWriteAddress(address); }

bool CBgaVga::IsGraphicsMode() {
    return VbeOn() || CVgaCore::IsGraphicsMode();
}

u32 CBgaVga::GetPixelStep() {
    if (!VbeOn()) return CVgaCore::GetPixelStep();
    switch (vbe_.depth) {
        case 4: return 4;
        case 15:
        case 16: return 16;
        case 24: return 24;
        case 32: return 32;
        default: return 8;
    }
}

// Bytes per line follow the virtual width, not the visible one. At 1024 pixels this is 512 for
// depth 4, 2048 for 15 or 16, 3072 for 24 and 4096 for 32.
u32 CBgaVga::GetLinePitch() {
    if (!VbeOn()) return CVgaCore::GetLinePitch();
    const u32 w = vbe_.virtualWidth;
    switch (vbe_.depth) {
        case 4: return w >> 1;
        case 15:
        case 16: return w * 2;
        case 24: return w * 3;
        case 32: return w * 4;
        default: return w;
    }
}

// Byte position of the first visible pixel, built with the same pitch rules as GetLinePitch; the
// two must change together. At depth 24, width 1024, xOffset 10 and yOffset 2 it is 2 * 1024 * 3 +
// 10 * 3 = 6174. Depth 4 packs two pixels per byte, so an odd xOffset rounds down.
u32 CBgaVga::GetDisplayStart() {
    if (!VbeOn()) return CVgaCore::GetDisplayStart();
    const u32 w = vbe_.virtualWidth, x = vbe_.xOffset, y = vbe_.yOffset;
    switch (vbe_.depth) {
        case 4: return y * (w >> 1) + (x >> 1);
        case 15:
        case 16: return y * w * 2 + x * 2;
        case 24: return y * w * 3 + x * 3;
        case 32: return y * w * 4 + x * 4;
        default: return y * w + x;
    }
}

// ---- linear frame buffer

bool CBgaVga::FramebufferRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    CBgaVga* self = Self(context);
    u8* memory = self->adapter_->VideoMemory();
    if (!memory || (size != 1 && size != 2 && size != 4 && size != 8)) return false;
    const u32 offset = addressLow & (kWindowBytes - 1);
    // The buffer has 1024 spare bytes past its end for the widest access.
    std::memcpy(buffer, memory + offset, static_cast<size_t>(size));
    return true;
}

bool CBgaVga::FramebufferWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    CBgaVga* self = Self(context);
    u8* memory = self->adapter_->VideoMemory();
    if (!memory || (size != 1 && size != 2 && size != 4 && size != 8)) return false;
    const u32 offset = addressLow & (kWindowBytes - 1);
    std::memcpy(memory + offset, buffer, static_cast<size_t>(size));
    // As the CPU's own path marks them: the page and the one after it.
    if (u8* map = self->adapter_->DirtyPageMap()) {
        // The dirty map has one byte per kilobyte: a write at offset 0x12345 marks entries 72 and
        // 73. The second mark covers a write that crosses into the next kilobyte.
        const u32 page = offset >> 10;
        if (page + 1 < self->adapter_->DirtyPageMapSize()) map[page] = map[page + 1] = 0xFF;
    }
    self->adapter_->SetChanged(true);
    return true;
}

void CBgaVga::SetCpuWindow(u64 first, u64 last) {
    CCpuInterface* cpu = adapter_->computer ? adapter_->computer->GetMainCpu() : nullptr;
    if (cpu) cpu->SetVideoWindow(first, last);
}

// Works from mappedLfb_, not lfbBase_, because lfbBase_ may hold an address at which no handlers
// were placed.
void CBgaVga::UnmapFramebuffer() {
    if (mappedLfb_ == kNoBase) return;
    if (memoryMap) {
        memoryMap->ClearPageReadHandler(mappedLfb_ >> 10, kWindowPages, this, &FramebufferRead);
        memoryMap->ClearPageWriteHandler(mappedLfb_ >> 10, kWindowPages, this, &FramebufferWrite);
    }
    mappedLfb_ = kNoBase;
}

bool CBgaVga::PlaceFramebuffer(u32 base) {
    // The direct window is withdrawn first and filled in again after the page handlers are in
    // place, so a failed placement leaves no window pointing at memory.
    adapter_->ClearLinearWindow();
    if (mappedLfb_ != kNoBase) {
        SetCpuWindow(~0ull, 0);
        UnmapFramebuffer();
    }
    lfbBase_ = base;
    if (base == kNoBase) {
        lfbEnd_ = 15;
        SetCpuWindow(~0ull, 0);
        return true;
    }
    if (!memoryMap || !memoryMap->SetPageHandlers(base >> 10, kWindowPages, this, &FramebufferRead, &FramebufferWrite))
        return false;
    // Recorded after the handlers were accepted, so that UnmapFramebuffer does not clear pages the
    // card never obtained.
    mappedLfb_ = base;
    const u64 last = static_cast<u64>(base) + kWindowBytes - 1;
    VgaLinearWindow& w = adapter_->LinearWindow();
    w.first = base;
    w.last = last;
    w.pointer = adapter_->VideoMemory();
    w.changed = true;
    // The end is exclusive, while the linear and CPU windows take the last address itself. Base
    // 0xE0000000 gives last 0xE0FFFFFF and end 0xE1000000. The 64-bit type is needed for base
    // 0xFF000000, whose end is 0x100000000.
    lfbEnd_ = last + 1;
    SetCpuWindow(base, last);
    return true;
}

// ---- expansion ROM

// ---- PCI configuration

bool CBgaVga::PciInitHeader(u8* header) {
    if (!header) return true;
    // Values are stored little-endian as PCI requires. Command 0x0003 starts with I/O and memory
    // decoding on, and class 03h with subclass 00h marks a VGA-compatible display controller.
    common::PutLe(header + 0x00, 0x1234, 2);
    common::PutLe(header + 0x02, 0x1111, 2);
    common::PutLe(header + 0x04, 0x0003, 2);
    common::PutLe(header + 0x06, 0x0200, 2);
    header[0x08] = 0x01;
    header[0x0A] = 0x00;
    header[0x0B] = 0x03;
    return true;
}

// Answers for base register 0 and the ROM register; other offsets return true with handled left
// false, which leaves them to the caller. An access must stay inside its register: 2 bytes at 0x12
// are served, 4 bytes at 0x12 fail.
bool CBgaVga::PciReadConfig(i32 offset, i8 size, void* out, u8* header, bool* handled) {
    *handled = false;
    i32 base = -1;
    if (offset >= kBar0 && offset < kBar0 + 4) base = kBar0;
    if (offset >= kRomBar && offset < kRomBar + 4) base = kRomBar;
    if (base < 0) return true;
    *handled = true;
    if (!header || !out || offset + size > base + 4 || size <= 0) return false;
    std::memcpy(out, header + offset, static_cast<size_t>(size));
    return true;
}

bool CBgaVga::PciWriteConfig(i32 offset, i8 size, const void* value, u8* header, bool* handled) {
    *handled = false;
    if (offset >= kBar0 && offset < kBar0 + 4) {
        *handled = true;
        if (!header || !value) return false;
        u32 reg = common::GetLe32(header + kBar0);
        // Guests may write one or two bytes of the register, so the new bytes are merged into the
        // stored value before the base is decoded.
        if (!CPciFunction::MergeRegisterBytes(&reg, kBar0, offset, size, value)) return false;
        u32 decoded = lfbBase_, old = 0;
        const bool moved = CPciFunction::UpdateBarRegister(&reg, &decoded, kMemoryKb, &old, false, 0);
        // Bit 3 is set again on every write because it is a fixed property, the PCI prefetchable
        // flag, which a guest cannot clear.
        common::PutLe(header + kBar0, reg | 0x08, 4);
        if (moved) PlaceFramebuffer(decoded);
        return true;
    }
    if (offset >= kRomBar && offset < kRomBar + 4) {
        *handled = true;
        return WriteRomRegister(offset, size, value, header);
    }
    return true;
}

// Restores the header bits a guest may not change. The command register keeps its two decode bits
// and the status is fixed at 0x0200. Base registers 1 to 5 are forced to zero, so a guest that
// writes all ones to size them reads 0 and finds them absent.
int CBgaVga::PciMaskHeaderWrite(u32 offset, u32 size, u64*, u8* header) {
    if (!header) return 0;
    switch (offset) {
        case 0x04: common::PutLe(header + 4, common::GetLe(header + 4, 2) & 0x0003, 2); break;
        case 0x06: common::PutLe(header + 6, 0x0200, 2); break;
        case 0x0C:
        case 0x0D:
        case 0x0F: header[offset] = 0; break;
        case 0x14:
        case 0x18:
        case 0x1C:
        case 0x20:
        case 0x24:
        case 0x28: common::PutLe(header + offset, 0, size > 4 ? 4 : static_cast<int>(size)); break;
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F: header[offset] = 0; break;
        default: break;
    }
    return 0;
}

// ---- state

void CBgaVga::EncodeRegisters(const Registers& r, u8* out) {
    // Byte 7 has no field, so clearing the block first keeps the saved bytes predictable. The last
    // field starts at byte 21 and takes 8, which gives the 29 of kRegisterBytes.
    std::memset(out, 0, kRegisterBytes);
    out[0] = r.index;
    out[1] = r.id;
    common::PutLe(out + 2, r.xres, 2);
    common::PutLe(out + 4, r.yres, 2);
    out[6] = r.depth;
    common::PutLe(out + 8, r.enable, 2);
    common::PutLe(out + 10, r.bank, 2);
    common::PutLe(out + 12, r.virtualWidth, 2);
    common::PutLe(out + 14, r.virtualHeight, 2);
    common::PutLe(out + 16, r.xOffset, 2);
    common::PutLe(out + 18, r.yOffset, 2);
    out[20] = r.lastEnable;
    common::PutLe(out + 21, r.bankOffset, 8);
}

// Must mirror the offsets in EncodeRegisters. It checks nothing; LoadState validates the result.
CBgaVga::Registers CBgaVga::DecodeRegisters(const u8* in) {
    Registers r;
    r.index = in[0];
    r.id = in[1];
    r.xres = static_cast<u16>(common::GetLe(in + 2, 2));
    r.yres = static_cast<u16>(common::GetLe(in + 4, 2));
    r.depth = in[6];
    r.enable = static_cast<u16>(common::GetLe(in + 8, 2));
    r.bank = static_cast<u16>(common::GetLe(in + 10, 2));
    r.virtualWidth = static_cast<u16>(common::GetLe(in + 12, 2));
    r.virtualHeight = static_cast<u16>(common::GetLe(in + 14, 2));
    r.xOffset = static_cast<u16>(common::GetLe(in + 16, 2));
    r.yOffset = static_cast<u16>(common::GetLe(in + 18, 2));
    r.lastEnable = in[20];
    r.bankOffset = common::GetLe(in + 21, 8);
    return r;
}

bool CBgaVga::SaveState(common::CStateArchive* archive) {
    if (!CVgaCore::SaveState(archive)) return false;
    const u8 version = 1;
    u8 block[kRegisterBytes];
    EncodeRegisters(vbe_, block);
    // A window that ends exactly at 4 GB saves its end as 0.
    const u32 end = static_cast<u32>(lfbEnd_);
    return archive->WriteU8(version, N("VER")) && archive->WriteBlock(block, kRegisterBytes, N("ABG")) &&
           archive->WriteMarker(N("PCIR"), 0xF0) && archive->WriteMarker(N("PCIR"), 0xFF) &&
           archive->WriteU32(lfbBase_, N("MIB")) && archive->WriteU32(end, N("MAB"));
}

bool CBgaVga::LoadState(common::CStateArchive* archive, void* context) {
    if (!CVgaCore::LoadState(archive, context)) return false;
    u8 version = 0;
    u8 block[kRegisterBytes] = {};
    u32 base = 0, end = 0;
    // Reads in exactly the order SaveState writes, and accepts no version but 1.
    if (!archive->ReadU8(version, N("VER")) || version != 1 || !archive->ReadBlock(block, kRegisterBytes, N("ABG")) ||
        !archive->ReadMarker(N("PCIR"), 0xF0, nullptr) || !archive->ReadMarker(N("PCIR"), 0xFF, nullptr) ||
        !archive->ReadU32(base, N("MIB")) || !archive->ReadU32(end, N("MAB")))
        return false;
    Registers loaded = DecodeRegisters(block);
    // The identification nibble, bank and resolution are checked as a
    // guest write would check them.
    if (loaded.id > 5 || loaded.bankOffset != static_cast<u64>(loaded.bank & 0xFF) << 16) return false;
    // (base, 0) with the base on a 16 MB boundary ends at 4 GB.
    u64 end64 = end;
    if (end == 0 && base != kNoBase && (base & (kWindowBytes - 1)) == 0) end64 = static_cast<u64>(base) + kWindowBytes;
    const bool mapped = base != kNoBase && end64 > base;
    if (mapped && end64 != static_cast<u64>(base) + kWindowBytes) return false;
    // Out-of-range resolutions are legal while VBE is off, since the registers store whatever the
    // guest writes, so they are bounded here only for a live mode.
    if (loaded.enable & kEnabled) {
        loaded.xres = std::clamp<u16>(loaded.xres, 8, kMaxX);
        loaded.yres = std::clamp<u16>(loaded.yres, 1, kMaxY);
    }
    // What the running card placed goes first; the load places again.
    vbe_ = loaded;
    if (!PlaceFramebuffer(mapped ? base : kNoBase)) return false;
    if (!mapped) {
        // PlaceFramebuffer has just reset both values. Putting the saved pair back lets a later
        // save write the same numbers.
        lfbBase_ = base;
        lfbEnd_ = end;
    }
    // The loaded ROM base is mapped again.
    const u32 rom = romBase;
    return PlaceRom(rom);
}

}  // namespace emu
