/*
 * Emulates variants of a video DAC on top of CRamdac, which handles the port accesses not taken
 * here. One family has a command register reached by reading port 2 four times or through port 6,
 * and its WriteCommand turns the byte into a pixel depth for SetMode. The other has an indexed
 * register file and a 64x64 two-plane cursor, whose pixels pass from cursorRam through colourTable
 * to the overlay. Start must run before ports are used, since it sets up counters, registers and
 * tables. Each SaveState writes its fields in the order LoadState reads them, after the base class
 * part.
 */
#include "video/ramdac.h"

#include <cstring>

#include "foundation/state_archive.h"
#include "video/cursor_overlay.h"
#include "video/vga_block_owner.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }

// Both values stand in colourTable where no cursor colour applies. Their top byte is not 0, while
// Start and the port 5 writes leave that byte of a cursor colour at 0, so such a colour cannot
// equal a marker.
constexpr u32 kTransparent = 0xFF000000;
constexpr u32 kInvert = 0x80000000;

// Stores the lowest byte first whatever the host's byte order: 0x00112233 becomes 33 22 11 00.
void ColoursToBytes(const u32* colours, u8* out) {
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<u8>(colours[i] >> (8 * b));
}

// Inverse of ColoursToBytes. The top byte is widened to u32 before its shift, because 0x80 << 24
// does not fit a signed int.
void BytesToColours(const u8* in, u32* colours) {
    for (int i = 0; i < 4; ++i)
        colours[i] = in[i * 4] | in[i * 4 + 1] << 8 | in[i * 4 + 2] << 16 | static_cast<u32>(in[i * 4 + 3]) << 24;
}

}  // namespace

// ---- hidden command register

bool CRamdacCommand::Start(int* value) {
    if (!CRamdac::Start(value)) return false;
    accessCount = 0;
    command = 0;
    return true;
}

bool CRamdacCommand::SaveState(common::CStateArchive* archive) {
    // Port reads stop counting at 4, so the narrowing to u8 loses nothing.
    const u8 version = 0, count = static_cast<u8>(accessCount);
    return CRamdac::SaveState(archive) && archive->WriteU8(version, N("VER")) && archive->WriteU8(count, N("ACNT")) &&
           archive->WriteU8(command, N("ACTR")) && SaveExtra(archive);
}

bool CRamdacCommand::LoadState(common::CStateArchive* archive, void* context) {
    if (!CRamdac::LoadState(archive, context)) return false;
    // The version starts at a value the check rejects. Members are assigned only after the last
    // read has succeeded, so a failure here leaves accessCount and command as they were.
    u8 version = 1, count = 0, value = 0;
    if (!archive->ReadU8(version, N("VER")) || version != 0 || !archive->ReadU8(count, N("ACNT")) ||
        !archive->ReadU8(value, N("ACTR")) || !LoadExtra(archive))
        return false;
    accessCount = count;
    command = value;
    return true;
}

// Only the low four bits choose the case, but the base class receives the whole register select.
// Writes to ports 0, 1 and 3 reset the count, so the four reads of port 2 must come without such
// an access between them.
bool CRamdacCommand::WritePort(i32 registerSelect, u8 value, bool* changed) {
    switch (registerSelect & 0x0F) {
        case 2:
            // With fewer than four counted reads this is an ordinary base class write, and it also
            // breaks off the sequence. Whether the count survives a command write is left to each
            // WriteCommand.
            if (accessCount > 3) {
                WriteCommand(value);
                return true;
            }
            CRamdac::WritePort(registerSelect, value, changed);
            accessCount = 0;
            return true;
        case 6:
            // Port 6 needs no preceding reads and leaves the count alone; models without it fall
            // through to the base class.
            if (!directPort_) break;
            WriteCommand(value);
            return true;
        case 0:
        case 1:
        case 3:
            CRamdac::WritePort(registerSelect, value, changed);
            accessCount = 0;
            return true;
        default: break;
    }
    return CRamdac::WritePort(registerSelect, value, changed);
}

// Reads one to four of port 2 return the base class value and raise the count to 4; the fifth
// returns the command. A peek returns the same data without moving the count, and value may be
// null.
bool CRamdacCommand::ReadPort(i32 registerSelect, u8* value, bool peek) {
    switch (registerSelect & 0x0F) {
        case 2:
            if (accessCount > 3) {
                if (value) *value = CommandValue();
                // Where this flag is set, one command read closes the sequence and the sixth read
                // is an ordinary one again; otherwise the command stays readable until something
                // else resets the count.
                if (readEndsCount_ && !peek) accessCount = 0;
                return true;
            }
            CRamdac::ReadPort(registerSelect, value, peek);
            if (!peek) ++accessCount;
            return true;
        case 6:
            if (!directPort_) break;
            if (value) *value = CommandValue();
            return true;
        case 0:
        case 1:
        case 3:
            CRamdac::ReadPort(registerSelect, value, peek);
            if (!peek) accessCount = 0;
            return true;
        default: break;
    }
    return CRamdac::ReadPort(registerSelect, value, peek);
}

CRamdacHiColor::CRamdacHiColor() : CRamdacCommand(true, false) { SetName("DSIII1"); }

void CRamdacHiColor::WriteCommand(u8 value) {
    // 0xFF has to be tested first, since its bit 6 would otherwise select 16. Bit 6 also wins over
    // bit 7: 0xC0 gives 16, 0x80 gives 15 and 0x20 gives 0.
    const u8 mode = value == 0xFF ? 0 : (value & 0x40) ? 16 : (value & 0x80) ? 15 : 0;
    // Only the top three bits are kept, and accessCount is not reset, so a second write to port 2
    // lands here as well.
    command = value & 0xE0;
    SetMode(mode, false);
}

// Bit 0 is computed, not stored: it reads 1 when bit 5 is set and bit 7 clear. Command 0x20 reads
// as 0x21, while 0xA0 reads as 0xA0.
u8 CRamdacHiColor::CommandValue() const {
    const bool low = (command & 0x20) && !(command & 0x80);
    return static_cast<u8>((command & ~1u) | (low ? 1 : 0));
}

CRamdacTrueColor::CRamdacTrueColor() : CRamdacCommand(true, false) { SetName("DTTTTK1"); }

void CRamdacTrueColor::WriteCommand(u8 value) {
    // Below 100b bit 1 asks for 8 bits, else 6; both are the palette path.
    static constexpr u8 kModes[4] = {15, 15, 24, 16};
    // The top three bits decide: 0xC0 >> 5 is 6, entry 2, hence 24; 0xE0 gives 16; 0x02 stays
    // below 4 and gives 8.
    const u8 mode = (value >> 5) < 4 ? ((value & 2) ? 8 : 6) : kModes[(value >> 5) - 4];
    SetMode(mode, false);
    // Ends the sequence, so another command through port 2 needs four new reads.
    accessCount = 0;
    command = value;
}

CRamdacExtendedColor::CRamdacExtendedColor() : CRamdacCommand(false, true) { SetName("DCCC1"); }

bool CRamdacExtendedColor::Start(int* value) {
    if (!CRamdacCommand::Start(value)) return false;
    clockExtension = false;
    return true;
}

bool CRamdacExtendedColor::SaveExtra(common::CStateArchive* archive) {
    return archive->WriteBool(clockExtension, N("CLEX"));
}

// This is the last read of LoadState, so once it succeeds nothing later can reject the state.
bool CRamdacExtendedColor::LoadExtra(common::CStateArchive* archive) {
    bool value = false;
    if (!archive->ReadBool(value, N("CLEX"))) return false;
    clockExtension = value;
    return true;
}

// Top bits 10 select 15 whatever the rest holds; top bits 11 let the low nibble choose, so 0xC1
// gives 16 and 0xC5 gives 24. All other values, such as 0xC2 or 0x05, count as unset and take the
// fallback below.
void CRamdacExtendedColor::WriteCommand(u8 value) {
    command = value;
    const u8 top = value & 0xC0;
    bool set = false;
    if (top == 0x80) {
        SetMode(15, false);
        set = true;
    } else if (top == 0xC0) {
        switch (value & 0x0F) {
            case 0: SetMode(15, false), set = true; break;
            case 1: SetMode(16, false), set = true; break;
            case 5: SetMode(24, false), set = true; break;
            default: break;
        }
    }
    if (!set) {
        // The fallback depends on clockExtension at the time of the write; a later change of the
        // flag has no effect here until the next command.
        if (clockExtension)
            SetMode(8, true);
        else
            SetMode(0, false);
    }
    accessCount = 0;
}

// ---- indexed registers and cursor

CRamdacIndexed::CRamdacIndexed(u32 indexedCount) : indexedCount_(indexedCount) {
    for (u32& c : cursorColour) c = kTransparent;
    for (auto& row : colourTable)
        for (u32& c : row) c = kTransparent;
}

bool CRamdacIndexed::Start(int* value) {
    if (!CRamdac::Start(value)) return false;
    // The registers and the key get their defaults before ResetIndexed, because that hook
    // overwrites some of them with the model's own values.
    std::memset(indexed, 0, sizeof indexed);
    pixelModeKey = 0xFF;
    ResetIndexed();
    directColour = false;
    cursorX = cursorY = cursorWriteAddress = cursorReadAddress = 0;
    std::memset(cursorRam, 0, sizeof cursorRam);
    std::memset(cursorColour, 0, sizeof cursorColour);
    std::memset(direct, 0, sizeof direct);
    colourWritePhase = colourReadPhase = 0;
    cursorMode = 0;
    if (overlay_) overlay_->SetCursorOverlay(0, 0, false);
    // Rows are cursor modes and columns the two-bit pixel values. Row 0 is wholly transparent, so
    // mode 0 draws nothing visible; the colour entries of the other rows are filled in when their
    // mode is selected.
    for (u32& c : colourTable[0]) c = kTransparent;
    colourTable[1][0] = kTransparent;
    colourTable[2][1] = colourTable[2][2] = kTransparent;
    colourTable[3][0] = kTransparent;
    colourTable[2][3] = kInvert;
    UpdateCursorPalette();
    RebuildCursorImage();
    return true;
}

// Copies cursor colours into the row of the current mode only; other rows catch up when
// SetCursorMode selects them. Colour 0 is not used by any mode. The result tells the caller
// whether the image has to be redrawn.
bool CRamdacIndexed::UpdateCursorPalette() {
    u32* row = colourTable[cursorMode & 3];
    bool changed = false;
    auto take = [&](int entry, int colour) {
        if (row[entry] != cursorColour[colour]) {
            row[entry] = cursorColour[colour];
            changed = true;
        }
    };
    switch (cursorMode) {
        case 1: take(1, 1), take(2, 2), take(3, 3); break;
        case 2: take(0, 1), take(1, 2); break;
        case 3: take(2, 1), take(3, 2); break;
        default: break;
    }
    return changed;
}

// Redraws the eight pixels that one byte position covers. Plane 0 is the first 512 bytes and plane
// 1 the second, and the mask lets an address in either name the same pixels: 0x20B becomes 11,
// which is row 1, x 24 to 31.
void CRamdacIndexed::DrawCursorByte(u32 offset) {
    if (!overlay_) return;
    offset &= 0x1FF;
    const u8 p0 = cursorRam[offset], p1 = cursorRam[512 + offset];
    const int row = static_cast<int>(offset / 8), x0 = static_cast<int>(offset % 8) * 8;
    for (int b = 0; b < 8; ++b) {
        // Plane 0 supplies bit 0 and plane 1 bit 1 of the column. Bit 7 of a byte is its leftmost
        // pixel, hence 7 - b.
        const u32 v = ((p0 >> b) & 1) | ((p1 >> b) & 1) << 1;
        overlay_->SetCursorImagePixel(x0 + 7 - b, row, colourTable[cursorMode & 3][v]);
    }
}

void CRamdacIndexed::RebuildCursorImage() {
    for (u32 i = 0; i < 512; ++i) DrawCursorByte(i);
}

// The mode must be stored first, since it picks the row that the palette update fills and the
// redraw reads. Returns false with nothing redrawn if the mode stays the same.
bool CRamdacIndexed::SetCursorMode(u32 mode) {
    if (mode == cursorMode) return false;
    cursorMode = mode & 3;
    UpdateCursorPalette();
    RebuildCursorImage();
    return true;
}

// The position registers hold the coordinates plus 64, low byte first: 80 puts the image at 16,
// and 0 gives -64, wholly outside the left or top edge. The conversion to i32 precedes the
// subtraction so that the result can be negative.
void CRamdacIndexed::PlaceOverlay(u32 positionMask, bool enabled) {
    if (!overlay_) return;
    const i32 x = static_cast<i32>((direct[13] << 8 | direct[12]) & positionMask) - 64;
    const i32 y = static_cast<i32>((direct[15] << 8 | direct[14]) & positionMask) - 64;
    overlay_->SetCursorOverlay(x, y, enabled);
}

void CRamdacIndexed::NoteChanged() {
    if (owner_) owner_->SetChanged(true);
}

// The register block is as long as the model's indexedCount_, and SaveKey chooses the width of the
// key, so the layout differs between models.
bool CRamdacIndexed::SaveState(common::CStateArchive* archive) {
    const u8 version = 0, colIw = static_cast<u8>(colourWritePhase), colIr = static_cast<u8>(colourReadPhase);
    const u8 mode = static_cast<u8>(cursorMode);
    u8 colours[16], table[4][16];
    ColoursToBytes(cursorColour, colours);
    for (int r = 0; r < 4; ++r) ColoursToBytes(colourTable[r], table[r]);
    return CRamdac::SaveState(archive) && archive->WriteU8(version, N("VER")) &&
           archive->WriteBlock(indexed, indexedCount_, N("IREG")) && archive->WriteBlock(direct, 16, N("REGS")) &&
           archive->WriteBlock(colours, 16, N("COLR")) && archive->WriteU8(colIw, N("COLIW")) &&
           archive->WriteU8(colIr, N("COLIR")) && SaveKey(archive) && archive->WriteBool(directColour, N("LFB")) &&
           archive->WriteBlock(cursorRam, kCursorRamBytes, N("CRAM")) &&
           archive->WriteU16(cursorWriteAddress, N("WADR")) && archive->WriteU16(cursorReadAddress, N("RADR")) &&
           archive->WriteU16(cursorX, N("CURX")) && archive->WriteU16(cursorY, N("CURY")) &&
           archive->WriteU8(mode, N("CMOD")) && archive->WriteBlock(table[0], 16, N("PAL0")) &&
           archive->WriteBlock(table[1], 16, N("PAL1")) && archive->WriteBlock(table[2], 16, N("PAL2")) &&
           archive->WriteBlock(table[3], 16, N("PAL3"));
}

bool CRamdacIndexed::LoadState(common::CStateArchive* archive, void* context) {
    if (!CRamdac::LoadState(archive, context)) return false;
    u8 version = 1, colIw = 0, colIr = 0, mode = 0;
    // Everything is read into locals first, so a rejected state leaves this class's own members
    // alone. The register buffer must be as large as the largest indexedCount_ a model passes,
    // here 144.
    u8 regs[144] = {}, dir[16], colours[16], ram[kCursorRamBytes], table[4][16];
    u16 key = 0, wadr = 0, radr = 0, x = 0, y = 0;
    bool lfb = false;
    const bool read =
        archive->ReadU8(version, N("VER")) && version == 0 && archive->ReadBlock(regs, indexedCount_, N("IREG")) &&
        archive->ReadBlock(dir, 16, N("REGS")) && archive->ReadBlock(colours, 16, N("COLR")) &&
        archive->ReadU8(colIw, N("COLIW")) && colIw <= 2 && archive->ReadU8(colIr, N("COLIR")) && colIr <= 2 &&
        LoadKey(archive, &key) && archive->ReadBool(lfb, N("LFB")) &&
        archive->ReadBlock(ram, kCursorRamBytes, N("CRAM")) && archive->ReadU16(wadr, N("WADR")) &&
        archive->ReadU16(radr, N("RADR")) && archive->ReadU16(x, N("CURX")) && archive->ReadU16(y, N("CURY")) &&
        archive->ReadU8(mode, N("CMOD")) && mode <= 3 && archive->ReadBlock(table[0], 16, N("PAL0")) &&
        archive->ReadBlock(table[1], 16, N("PAL1")) && archive->ReadBlock(table[2], 16, N("PAL2")) &&
        archive->ReadBlock(table[3], 16, N("PAL3"));
    // The next data write indexes the 1 KB cursor RAM.
    if (!read || wadr > 0x3FF) return false;
    std::memcpy(indexed, regs, indexedCount_);
    std::memcpy(direct, dir, 16);
    BytesToColours(colours, cursorColour);
    colourWritePhase = colIw;
    colourReadPhase = colIr;
    pixelModeKey = key;
    directColour = lfb;
    std::memcpy(cursorRam, ram, kCursorRamBytes);
    cursorWriteAddress = wadr;
    cursorReadAddress = radr;
    cursorX = x;
    cursorY = y;
    cursorMode = mode;
    for (int r = 0; r < 4; ++r) BytesToColours(table[r], colourTable[r]);
    return true;
}

// ---- indexed model with the whole cursor on its ports

CRamdacIndexedCursor::CRamdacIndexedCursor() : CRamdacIndexed(64) { SetName("DTTTT1"); }

// The key must agree with registers 0x18 and 0x19 (0x80 and 0x98); otherwise rewriting the same
// values would be reported as a change.
void CRamdacIndexedCursor::ResetIndexed() {
    indexed[0x0F] = 0x06;
    indexed[0x18] = 0x80;
    indexed[0x19] = 0x98;
    indexed[0x1A] = 0x07;
    indexed[0x39] = 0x18;
    pixelModeKey = 0x8098;
}

bool CRamdacIndexedCursor::SaveKey(common::CStateArchive* archive) { return archive->WriteU16(pixelModeKey, N("SMOD")); }

bool CRamdacIndexedCursor::LoadKey(common::CStateArchive* archive, u16* key) { return archive->ReadU16(*key, N("SMOD")); }

// The overlay is touched only when the mode really changes; mode 0 switches it off.
void CRamdacIndexedCursor::CursorModeStep(u32 mode) {
    if (SetCursorMode(mode)) PlaceOverlay(0xFFFF, mode != 0);
}

void CRamdacIndexedCursor::PixelModeStep() {
    // Register 0x18 is the high byte: 0x05 there and 0x53 in 0x19 make 0x0553, which selects 16.
    // The two are written separately, so an intermediate pair is evaluated too; a pair outside the
    // ranges gives mode 0 and leaves directColour as it was.
    const u16 key = static_cast<u16>(indexed[0x18] << 8 | indexed[0x19]);
    auto in = [key](u16 first, u16 last) { return key >= first && key <= last; };
    u8 mode = 0;
    if (in(0x0452, 0x0454)) mode = 15, directColour = true;
    else if (in(0x0552, 0x0554) || in(0x4552, 0x4554)) mode = 16, directColour = true;
    else if (in(0x565B, 0x565C) || in(0x5E5B, 0x5E5C)) mode = 24, directColour = true;
    else if (in(0x065B, 0x065C) || in(0x465B, 0x465C)) mode = 32, directColour = true;
    else if (in(0x804B, 0x804C)) mode = 8, directColour = false;
    else if (key == 0x8098) mode = 0, directColour = false;
    SetMode(mode, true);
    // SetMode runs on every write, but the owner is told only when the pair differs from the last
    // one.
    if (key != pixelModeKey) {
        pixelModeKey = key;
        NoteChanged();
    }
}

// Indexes outside the listed ones are ignored. Register 0x06 carries the cursor mode in bits 0-1
// and, in bits 2-3, the upper cursor address bits used by ports 0 and 3.
void CRamdacIndexedCursor::WriteIndexed(u8 index, u8 value) {
    if (index == 0x06) {
        indexed[0x06] = value;
        direct[6] = value & 3;
        CursorModeStep(value & 3u);
    } else if (index == 0x18 || index == 0x19) {
        indexed[index] = value;
        PixelModeStep();
    } else if (index == 0x0F || index == 0x1A || (index >= 0x1C && index <= 0x1E) || (index >= 0x2A && index <= 0x3C)) {
        indexed[index] = value;
    }
}

bool CRamdacIndexedCursor::WritePort(i32 registerSelect, u8 value, bool* changed) {
    // This select has to be caught before masking, which would turn it into port 15, a cursor
    // position byte.
    if (registerSelect == 0xFF) {
        indexed[0x1E] = 0;
        return true;
    }
    const u32 rs = static_cast<u32>(registerSelect) & 15;
    // Stored before the switch, because PlaceOverlay and the colour index read their values from
    // here.
    direct[rs] = value;
    switch (rs) {
        case 0:
            // Bits 2-3 of register 0x06 become address bits 8-9: with 0x08 there, writing 0x20
            // gives 0x220, in plane 1. The register must therefore be set before the address.
            cursorWriteAddress = static_cast<u16>(((indexed[0x06] << 6) & 0x300) | value);
            CRamdac::WritePort(registerSelect, value, changed);
            break;
        case 3:
            cursorReadAddress = static_cast<u16>(((indexed[0x06] << 6) & 0x300) | value);
            CRamdac::WritePort(registerSelect, value, changed);
            break;
        case 4: colourWritePhase = 0; break;
        case 5: {
            u32& colour = cursorColour[direct[4] & 3];
            // Three writes fill bits 16-23, 8-15 and 0-7 in turn: 0x11, 0x22, 0x33 make 0x112233.
            // The top byte is kept.
            const int shift = colourWritePhase == 0 ? 16 : colourWritePhase == 1 ? 8 : 0;
            colour = (colour & ~(0xFFu << shift)) | static_cast<u32>(value) << shift;
            if (colourWritePhase < 2) {
                ++colourWritePhase;
                break;
            }
            colourWritePhase = 0;
            // The colour number advances after the third byte and wraps within its two bits, so 3
            // is followed by 0, while the upper six bits stay. The image is redrawn only now, not
            // for a partly written colour.
            direct[4] = static_cast<u8>((direct[4] & ~3u) | ((direct[4] + 1) & 3));
            if (UpdateCursorPalette()) RebuildCursorImage();
            break;
        }
        case 7: colourReadPhase = 0; break;
        case 9:
            // Port 9 is a second way to set the cursor mode; the merge preserves the address bits
            // in register 0x06.
            indexed[0x06] = static_cast<u8>((indexed[0x06] & 0xFC) | (value & 3));
            CursorModeStep(value & 3u);
            break;
        case 10: WriteIndexed(f_.writeIndex, value); break;
        case 11: {
            // The address wraps from 0x3FF to 0, so the RAM is never indexed beyond its 1024
            // bytes. Its low byte is copied to the write index, which keeps the two in step as
            // after a port 0 write.
            const u16 a = cursorWriteAddress & 0x3FF;
            cursorRam[a] = value;
            DrawCursorByte(a);
            cursorWriteAddress = static_cast<u16>((a + 1) & 0x3FF);
            f_.writeIndex = static_cast<u8>(cursorWriteAddress);
            break;
        }
        case 12:
        case 13:
        case 14:
        // Each of the four bytes moves the overlay at once, so a two-byte coordinate briefly
        // combines a new half with an old one.
        case 15: PlaceOverlay(0xFFFF, true); break;
        default: CRamdac::WritePort(registerSelect, value, changed); break;
    }
    return true;
}

bool CRamdacIndexedCursor::ReadPort(i32 registerSelect, u8* value, bool peek) {
    const u32 rs = static_cast<u32>(registerSelect) & 15;
    u8 v = 0;
    if (rs == 5) {
        // Reads use the index in direct[7] and a phase of their own, so they do not disturb a
        // colour being written through ports 4 and 5.
        const u32 colour = cursorColour[direct[7] & 3];
        const int shift = colourReadPhase == 0 ? 16 : colourReadPhase == 1 ? 8 : 0;
        v = static_cast<u8>(colour >> shift);
        if (colourReadPhase < 2) {
            ++colourReadPhase;
        } else {
            colourReadPhase = 0;
            direct[7] = static_cast<u8>((direct[7] & ~3u) | ((direct[7] + 1) & 3));
        }
    } else if (rs == 10) {
        const u8 index = f_.writeIndex;
        if (index == 0x01) {
            v = 0x21;
        } else if (index == 0x2D || index == 0x2E) {
            // The value is taken before bit 6 flips, so successive reads alternate in that bit:
            // 0x00, 0x40, 0x00.
            v = indexed[index];
            indexed[index] ^= 0x40;
        } else if (index == 0x06 || index == 0x0F || (index >= 0x18 && index <= 0x1A) ||
                   (index >= 0x1C && index <= 0x1E) || (index >= 0x2A && index <= 0x2C) ||
                   (index >= 0x2F && index <= 0x3C)) {
            v = indexed[index];
        }
    } else {
        return CRamdac::ReadPort(registerSelect, value, peek);
    }
    if (value) *value = v;
    return true;
}

// ---- indexed model with clock registers

CRamdacIndexedPll::CRamdacIndexedPll() : CRamdacIndexed(144) { SetName("DMMMM1"); }

bool CRamdacIndexedPll::SaveKey(common::CStateArchive* archive) {
    // One byte is enough: the key is a three-bit number or the initial 0xFF.
    const u8 key = static_cast<u8>(pixelModeKey);
    return archive->WriteU8(key, N("SMOD"));
}

bool CRamdacIndexedPll::LoadKey(common::CStateArchive* archive, u16* key) {
    u8 v = 0;
    if (!archive->ReadU8(v, N("SMOD"))) return false;
    *key = v;
    return true;
}

// Also decides what ReadPort returns, so an index missing here reads as 0. Index 0x19 is absent
// because both port methods handle it themselves. The highest entry, 0x86, lies within the 144
// registers.
bool CRamdacIndexedPll::Writable(u32 i) {
    auto in = [i](u32 a, u32 b) { return i >= a && i <= b; };
    return i == 0x01 || in(0x04, 0x06) || in(0x08, 0x0A) || in(0x0C, 0x0E) || in(0x10, 0x12) || i == 0x18 ||
           i == 0x1A || i == 0x1D || i == 0x1E || in(0x2A, 0x2F) || i == 0x38 || i == 0x3A || in(0x3C, 0x3E) ||
           i == 0x40 || i == 0x42 || in(0x44, 0x46) || in(0x48, 0x4A) || in(0x4C, 0x4F) || in(0x51, 0x57) ||
           in(0x60, 0x86);
}

void CRamdacIndexedPll::PixelModeStep(u8 value) {
    static constexpr u8 kModes[8] = {0, 15, 16, 24, 32, 0, 0, 32};
    // Only the low three bits count: 0x0B gives 3, hence 24. A following 0x13 also gives 3 and
    // does not notify the owner again.
    const u8 m = value & 7;
    directColour = kModes[m] != 0;
    SetMode(kModes[m], true);
    if (m != pixelModeKey) {
        pixelModeKey = m;
        NoteChanged();
    }
}

bool CRamdacIndexedPll::WritePort(i32 registerSelect, u8 value, bool* changed) {
    // Unlike the other indexed model, this one hands the select to the base class; masked, it
    // would move the cursor.
    if (registerSelect == 0xFF) return CRamdac::WritePort(registerSelect, value, changed);
    const u32 rs = static_cast<u32>(registerSelect) & 15;
    direct[rs] = value;
    switch (rs) {
        case 0:
            cursorWriteAddress = static_cast<u16>(((indexed[0x06] << 6) & 0x300) | value);
            return CRamdac::WritePort(registerSelect, value, changed);
        case 3:
            cursorReadAddress = static_cast<u16>(((indexed[0x06] << 6) & 0x300) | value);
            return CRamdac::WritePort(registerSelect, value, changed);
        case 10: {
            const u8 index = f_.writeIndex;
            if (index == 0x19) {
                // The whole byte is stored for reading back, though only three bits choose the
                // mode.
                indexed[0x19] = value;
                PixelModeStep(value);
            } else if (index < indexedCount_ && Writable(index)) {
                indexed[index] = value;
            }
            return true;
        }
        case 12:
        case 13:
        case 14:
        // Positions have 12 bits here: 0x1050 is taken as 0x050, or 80, and places the image at
        // 16.
        case 15: PlaceOverlay(0xFFF, true); return true;
        default: return CRamdac::WritePort(registerSelect, value, changed);
    }
}

bool CRamdacIndexedPll::ReadPort(i32 registerSelect, u8* value, bool peek) {
    if ((static_cast<u32>(registerSelect) & 15) != 10) return CRamdac::ReadPort(registerSelect, value, peek);
    const u8 index = f_.writeIndex;
    u8 v = 0;
    // These two return bit 6 alone and then flip it, so reads alternate between 0x00 and 0x40
    // while the other bits stay hidden.
    if (index == 0x2F || index == 0x4F) {
        v = indexed[index] & 0x40;
        indexed[index] ^= 0x40;
    } else if (index == 0x19 || (index < indexedCount_ && Writable(index))) {
        v = indexed[index];
    }
    if (value) *value = v;
    return true;
}

}  // namespace emu
