/*
 * Turns extended CRTC and sequencer accesses into register state, owner calls and a cursor image.
 * A CRTC write passes the key check, is masked, lands in both the raw array crtc_ and the image
 * array image_, and only then triggers the owner calls that depend on it; some indexes stop at the
 * raw array. The bank, pixel-depth, start-address and offset helpers take their register bits from
 * image_, so it must be up to date before they run. The cursor works from its own copy of the
 * pattern: RefreshCursorPattern fetches changed bytes from video memory, and RebuildCursorImage
 * redraws the 64 x 64 pixels from that copy.
 */
#include "video/s3_registers.h"

#include <cstring>

namespace emu {

namespace {

// Bits an image keeps; -1: raw byte only.
int ImageMask(u32 index, i32 model) {
    // Models above 24 keep other bits in several registers. For CR31 the mask 4Fh drops bits 4-5,
    // so on those models a write never feeds them to the start address.
    const bool late = model > 24;
    switch (index) {
        case 0x21: return 0x02;
        case 0x23: return 0xFF;
        case 0x26: return model > 18 ? 0xFF : -1;
        case 0x31: return late ? 0x4F : 0x7D;
        case 0x32: return 0x50;
        case 0x33: return 0x7A;
        case 0x34: return 0x17;
        case 0x35: return late ? 0x30 : 0x3F;
        case 0x37: return 0x1F;
        case 0x38: case 0x39: case 0x3B: case 0x3C: case 0x3D: return 0xFF;
        case 0x3A: return late ? 0xBB : 0xBF;
        case 0x3F: return 0x3F;
        case 0x41: return 0xFF;
        case 0x42: return late ? 0x21 : 0x20;
        case 0x43: return late ? 0x80 : 0x84;
        case 0x45: return late ? 0x15 : 0x11;
        case 0x4E: case 0x4F: return 0x3F;
        case 0x50: return 0xF1;
        case 0x51: return 0x3F;
        case 0x52: return 0xFF;
        case 0x53: return late ? 0xFE : 0x7E;
        case 0x54: return late ? -1 : 0x03;
        case 0x55: return 0x94;
        case 0x56: return 0x06;
        case 0x58: return 0x9B;
        case 0x5B: case 0x5C: return 0xFF;
        case 0x5D: return late ? 0xFF : 0x7F;
        case 0x5E: return 0x57;
        case 0x5F: case 0x60: return 0xFF;
        case 0x61: return late ? -1 : 0x60;
        case 0x65: return 0xFF;
        case 0x66: return 0xFB;
        case 0x67: return 0xFD;
        case 0x68: return 0xFF;
        case 0x69: return late ? 0xFF : 0x0F;
        case 0x6A: return late ? 0xFF : 0x3F;
        case 0x6B: case 0x6C: case 0x6D: case 0x6E: return 0xFF;
        case 0x6F: return model > 20 ? 0xFE : 0x9E;
        case 0x70: return 0xBF;
        case 0x80: return 0xF7;
        case 0x85: return 0x1F;
        case 0x86: case 0x90: case 0x91: case 0xA1: return 0xFF;
        // Registers that WriteCrtc composes itself, such as CR36, CR40 and CR46-CR49, also end
        // here with -1. They still get an image, but ReadCrtc returns their raw byte.
        default: return (index >= 0x71 && index <= 0x7E) ? 0xFF : -1;
    }
}

// Indexed by the pixel's AND bit times 2 plus its XOR bit, so the order of the four values
// matters.
constexpr u32 kCursorValues[4] = {0x00000000, 0x00FFFFFF, 0xFF000000, 0x80000000};

}  // namespace

void CS3Registers::Reset() {
    std::memset(crtc_, 0, sizeof crtc_);
    std::memset(image_, 0, sizeof image_);
    std::memset(seq_, 0, sizeof seq_);
    std::memset(pattern, 0, sizeof pattern);
    std::memset(foreground, 0, sizeof foreground);
    std::memset(background, 0, sizeof background);
    foregroundPos = backgroundPos = 0;
    cursorX = cursorY = patternAddress = 0;
    cursorMode = 0;
    cursorShown = 0;
    patternByteAddress = 0;
    sr1b_ = 0;
    // Both arrays get the same start value, and no owner call is made. CR38, CR39 and SR08 stay 0
    // from the clearing above, so the protected registers are locked after a reset.
    const auto set = [this](u32 i, u8 v) { crtc_[i] = image_[i] = v; };
    set(0x36, model_ == 23 ? 0x26 : 0x02);
    set(0x40, model_ >= 25 ? 0x00 : 0x30);
    set(0x53, 0x08);
    set(0x59, 0x70);
    set(0x5A, 0x00);
    set(0x65, 0x04);
    // Must agree with CR59 = 70h and CR5A = 00h set above, because the write path updates
    // windowAddress one byte at a time.
    windowAddress = 0x7000;
}

bool CS3Registers::Unlocked(u32 index) const {
    // The two key registers stay open; otherwise CR38, which lies in the range tested next, could
    // never be unlocked after a reset.
    if (index == 0x38 || index == 0x39) return true;
    if (index >= 0x2D && index <= 0x3F && (crtc_[0x38] & 0xCC) != 0x48) return false;
    if (index >= 0x40 && (crtc_[0x39] & 0xE0) != 0xA0) return false;
    // The second, stricter key in CR39. A0h opens 40h and up but not CR21, CR23 or CR68; A5h opens
    // those as well.
    if ((crtc_[0x39] & 0xE5) != 0xA5) {
        if (index == 0x21 || index == 0x23 || index == 0x68) return false;
        if (index == 0x26 && model_ > 18) return false;
    }
    return true;
}

u32 CS3Registers::BankOffset() const {
    if (!(image_[0x31] & 1)) return 0;
    // A non-zero CR6A replaces the older split bank number. Otherwise CR51 bits 2-3 become bank
    // bits 4-5 above the low four bits of CR35: CR51 = 04h and CR35 = 03h give bank 13h, offset
    // 130000h.
    const u32 bank = image_[0x6A] ? image_[0x6A] : (((image_[0x51] >> 2) & 3) << 4 | (image_[0x35] & 0x0F));
    return bank << 16;
}

u32 CS3Registers::BitsPerPixel(u32 advancedControl, u32 streamControl) const {
    static constexpr u32 kStream[8] = {8, 0, 0, 15, 0, 16, 24, 32};
    static constexpr u32 kEnhanced[16] = {8, 8, 0, 15, 0, 16, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    // With both CR67 bits 2 and 3 set, the depth comes from bits 24-26 of the stream control and
    // the colour mode of CR67 is ignored: 06000000h gives 24 bits.
    if ((image_[0x67] & 0x0C) == 0x0C) return kStream[(streamControl >> 24) & 7];
    // Enhanced functions (CR66 bit 0, 850Ch bit 0) or the enhanced modes of 8
    // bits and more (CR3A bit 4): the colour mode of CR67.
    if ((image_[0x66] & 1) || (advancedControl & 1) || (image_[0x3A] & 0x10)) return kEnhanced[image_[0x67] >> 4];
    return 0;
}

void CS3Registers::StartAddressExtension() {
    const u8 cr69 = image_[0x69];
    // Seven bits decide but only four are passed on, so 10h in CR69 selects this branch and sends
    // 0. With all seven clear, CR51 bits 0-1 supply bits 2-3 and CR31 bits 4-5 supply bits 0-1:
    // CR51 = 01h and CR31 = 20h give 6.
    if (cr69 & 0x7F)
        owner_->SetStartAddressHigh(cr69 & 0x0F);
    else
        owner_->SetStartAddressHigh(static_cast<u32>(image_[0x51] & 3) << 2 | ((image_[0x31] >> 4) & 3));
}

void CS3Registers::OffsetExtension() {
    const u8 cr51 = image_[0x51];
    // The first argument tells which offset bits are meant, the second their values. CR51 bits 4-5
    // cover bits 8-9, so 20h sends 200h; when both are clear, CR43 bit 2 supplies bit 8 alone.
    if (cr51 & 0x30)
        owner_->SetOffsetHigh(0x300, static_cast<u32>((cr51 >> 4) & 3) << 8);
    else
        owner_->SetOffsetHigh(0x100, static_cast<u32>((image_[0x43] >> 2) & 1) << 8);
}

void CS3Registers::PatternMoved() {
    const u32 address = static_cast<u32>(patternAddress) * 1024;
    // CR4C and CR4D each come here, so a write that leaves the address as it was costs no redraw.
    // The redraw uses the bytes already held in pattern; RefreshCursorPattern is what reads the
    // new address.
    if (address == patternByteAddress) return;
    patternByteAddress = address;
    if (cursorShown) RebuildCursorImage();
}

bool CS3Registers::WriteCrtc(u32 index, u8 value) {
    index &= 0xFF;
    if (index <= 0x18) return owner_->WriteStandardCrtc(index, value);
    if (index < kCrtcFirst || index > kCrtcLast) return true;
    // Writes to locked or out-of-range registers are dropped but still return true.
    if (!Unlocked(index)) return true;
    const u8 old = image_[index];
    const int mask = ImageMask(index, model_);
    u8 stored = mask < 0 ? value : static_cast<u8>(value & mask);
    switch (index) {
        case 0x24: crtc_[index] = value; return true;
        case 0x26:
            // On this model CR26 is an alias of CR24, and ReadCrtc computes the value for both.
            if (model_ == 18) {
                crtc_[0x24] = value;
                return true;
            }
            break;
        case 0x2D: case 0x2E: case 0x2F: case 0x30: crtc_[index] = value; return true;
        // The low two bits cannot be changed by a write: after a reset to 02h, writing FFh stores
        // FEh.
        case 0x36: stored = static_cast<u8>((value & 0xFC) | (old & 0x03)); break;
        // Bits 0 and 4 are writable and bit 5 is forced on, so 00h stores 20h and FFh stores 31h.
        case 0x40: stored = static_cast<u8>((value & 0x11) | 0x20); break;
        // The position is 11 bits, split over two registers: CR46 = 02h and CR47 = 80h make 280h,
        // or 640. Each half leaves the other as it is.
        case 0x46: cursorX = static_cast<u16>((cursorX & 0xFF) | (value & 7) << 8); stored = value & 7; break;
        case 0x47: cursorX = static_cast<u16>((cursorX & 0x700) | value); stored = value; break;
        case 0x48: cursorY = static_cast<u16>((cursorY & 0xFF) | (value & 7) << 8); stored = value & 7; break;
        case 0x49: cursorY = static_cast<u16>((cursorY & 0x700) | value); stored = value; break;
        case 0x4A:
        case 0x4B: {
            u8* stack = index == 0x4A ? foreground : background;
            i32& pos = index == 0x4A ? foregroundPos : backgroundPos;
            // The position is a public field and a loaded state may set it to 3, which would index
            // past the three-byte stack, so it is brought back to 0 before use.
            if (pos < 0 || pos > 2) pos = 0;
            stack[pos] = value;
            pos = pos == 2 ? 0 : pos + 1;
            crtc_[index] = value;
            return true;
        }
        case 0x4C: patternAddress = static_cast<u16>((patternAddress & 0xFF) | (value & 0x0F) << 8); stored = value & 0x0F; break;
        case 0x4D: patternAddress = static_cast<u16>((patternAddress & 0xF00) | value); stored = value; break;
        case 0x59: windowAddress = static_cast<u16>((windowAddress & 0xFF) | value << 8); stored = value; break;
        case 0x5A: windowAddress = static_cast<u16>((windowAddress & 0xFF00) | value); stored = value; break;
        case 0x81: case 0x82: case 0x83: case 0x84:
            // These four registers go to bytes 2Ch-2Fh of the PCI header, the subsystem IDs.
            // Without a header only the raw byte is kept.
            if (u8* h = owner_->PciHeader()) h[0x2C + index - 0x81] = value;
            crtc_[index] = value;
            return true;
        default:
            if (mask < 0) {
                crtc_[index] = value;
                return true;
            }
            break;
    }
    // Store before the effects below: the owner calls back into BankOffset and BitsPerPixel style
    // helpers are meaningful only with the new image in place.
    crtc_[index] = stored;
    image_[index] = stored;
    const u8 changed = static_cast<u8>(old ^ stored);
    const bool banked = (image_[0x31] & 1) != 0;
    switch (index) {
        case 0x31:
            if (changed & 1) owner_->UpdateBankOffset();
            StartAddressExtension();
            break;
        case 0x35:
            // CR35 feeds the bank only while banking is on and CR6A is 0, so other changes need no
            // update.
            if (model_ <= 24 && (changed & 0x0F) && banked && image_[0x6A] == 0) owner_->UpdateBankOffset();
            break;
        case 0x3A:
            if (changed & 0x10) owner_->UpdatePixelFormat();
            break;
        case 0x42:
            if (changed & 0x20) owner_->ComputeDisplayMode();
            break;
        case 0x43: OffsetExtension(); break;
        // The cursor shows when CR45 bit 0 and CR3A bit 4 are both set at the moment of this
        // write.
        case 0x45: SetCursorShown(cursorMode, (stored & 1) && (image_[0x3A] & 0x10)); break;
        // CR46, CR47 and CR49 only change the fields; writing CR48 is what hands the position to
        // the owner, so it has to come last.
        case 0x48: owner_->SetCursorOverlay(cursorX, cursorY, cursorShown != 0); break;
        case 0x4C: case 0x4D: PatternMoved(); break;
        case 0x51:
            if ((changed & 0x0C) && banked && image_[0x6A] == 0) owner_->UpdateBankOffset();
            StartAddressExtension();
            OffsetExtension();
            break;
        case 0x53:
            if (changed & 0x10) owner_->SwitchRegisterWindow((stored & 0x10) != 0);
            if (changed & 0x08) owner_->RemapLinearWindow();
            break;
        case 0x58:
            if (changed & 0x13) owner_->RemapLinearWindow();
            break;
        case 0x59: case 0x5A:
            // The window address matters here only while CR58 bit 4 is set; setting that bit later
            // remaps through the CR58 case.
            if (changed && (image_[0x58] & 0x10)) owner_->RemapLinearWindow();
            break;
        case 0x5D:
            if (changed) owner_->SetHorizontalExtension(stored);
            break;
        case 0x5E:
            if (changed) owner_->SetVerticalExtension(stored);
            break;
        case 0x66:
            if (changed & 1) owner_->UpdatePixelFormat();
            break;
        case 0x67:
            if (changed & 0xFC) owner_->UpdatePixelFormat();
            break;
        case 0x69: StartAddressExtension(); break;
        case 0x6A:
            if (changed && banked) owner_->UpdateBankOffset();
            break;
        default: break;
    }
    return true;
}

u8 CS3Registers::ReadCrtc(u32 index, bool peek) {
    index &= 0xFF;
    if (index <= 0x18) return owner_->ReadStandardCrtc(index, peek);
    if (index < kCrtcFirst || index > kCrtcLast) return 0xFF;
    if (!Unlocked(index) && !(index == 0x26 && model_ == 18)) return 0xFF;
    const u8* header = owner_->PciHeader();
    switch (index) {
        case 0x24:
        case 0x26:
            if (index == 0x26 && model_ != 18) break;
            // Built from the attribute controller's state at each read: index 14h with the source
            // bit on and an index expected next gives B4h.
            crtc_[0x24] = static_cast<u8>((owner_->AttributeIndex() & 0x1F) | (owner_->AttributeSource() ? 0x20 : 0) |
                                          (owner_->AttributeExpectsIndex() ? 0x80 : 0));
            return crtc_[0x24];
        case 0x2D: return header ? header[3] : 0xFF;
        case 0x2E: return header ? header[2] : 0xFF;
        case 0x2F: return header ? header[8] : 0xFF;
        case 0x30: return 0xE1;
        case 0x45:
            // A real read restarts the foreground colour stack at slot 0, while a peek leaves it
            // alone. The background position is not touched.
            if (!peek) foregroundPos = 0;
            break;
        case 0x81: case 0x82: case 0x83: case 0x84: return header ? header[0x2C + index - 0x81] : 0xFF;
        default: break;
    }
    return ImageMask(index, model_) < 0 || index == 0x4A || index == 0x4B ? crtc_[index] : image_[index];
}

bool CS3Registers::WriteSequencer(u32 index, u8 value) {
    index &= 0xFF;
    if (index <= 0x04) return owner_->WriteStandardSequencer(index, value);
    if (index < kSeqFirst || index > kSeqLast) return true;
    // SR08 holds the key for the other extended indexes: its low nibble must be 6. SR08 itself
    // stays writable, or the lock could not be opened.
    if (index != 0x08 && (seq_[0x08] & 0x0F) != 0x06) return true;
    seq_[index] = value;
    if (index == 0x1B && model_ > 21) {
        sr1b_ = value;
        owner_->SetDac8Bit((value & 0x10) != 0);
    }
    return true;
}

u8 CS3Registers::ReadSequencer(u32 index, bool peek) {
    index &= 0xFF;
    if (index <= 0x04) return owner_->ReadStandardSequencer(index, peek);
    if (index < kSeqFirst || index > kSeqLast) return 0xFF;
    if (index != 0x08 && (seq_[0x08] & 0x0F) != 0x06) return 0xFF;
    if (index == 0x1B && model_ > 21) return sr1b_;
    return seq_[index];
}

void CS3Registers::SetCursorShown(i32 mode, bool shown) {
    const bool modeChanged = mode != cursorMode;
    cursorMode = mode;
    if (shown != (cursorShown != 0)) {
        // Set the flag before the redraw, because RebuildCursorImage returns at once while it is
        // 0.
        cursorShown = shown ? 1 : 0;
        if (shown) RebuildCursorImage();
        owner_->SetCursorOverlay(0, 0, shown);
    } else if (modeChanged && shown) {
        RebuildCursorImage();
    }
}

void CS3Registers::RebuildCursorImage() {
    if (!cursorShown) return;
    for (int row = 0; row < 64; ++row) {
        for (int group = 0; group < 4; ++group) {
            // A row takes 16 bytes, four groups of a 16-bit AND word followed by a 16-bit XOR
            // word, so 64 rows use the 1024 pattern bytes.
            const u8* g = pattern + row * 16 + group * 4;
            const u16 andWord = static_cast<u16>(g[0] | g[1] << 8);
            const u16 xorWord = static_cast<u16>(g[2] | g[3] << 8);
            for (int k = 0; k < 16; ++k) {
                // Words are assembled low byte first, but pixels run from the top bit of each
                // byte: pixel 0 is bit 7, pixel 7 is bit 0, pixel 8 is bit 15.
                const int bit = k < 8 ? 7 - k : 15 - (k - 8);
                const int code = ((andWord >> bit) & 1) << 1 | ((xorWord >> bit) & 1);
                owner_->SetCursorImagePixel(group * 16 + k, row, kCursorValues[code]);
            }
        }
    }
}

void CS3Registers::RefreshCursorPattern() {
    if (!cursorShown) return;
    const u8* memory = owner_->VideoMemory();
    // Widened to 64 bits so that adding the pattern size cannot wrap before the bounds test.
    const u64 address = patternByteAddress;
    if (!memory || address + kPatternBytes >= owner_->VideoMemoryBytes()) return;
    bool differed = false;
    for (u32 i = 0; i < kPatternBytes; i += 8) {
        // Copying only the 8-byte pieces that differ also tells whether anything changed, so an
        // unchanged pattern causes no redraw.
        if (std::memcmp(pattern + i, memory + address + i, 8) != 0) {
            std::memcpy(pattern + i, memory + address + i, 8);
            differed = true;
        }
    }
    if (differed) RebuildCursorImage();
}

}  // namespace emu
