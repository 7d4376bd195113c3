/*
 * Answers INT 10h by decoding AH and the other x86 registers, then working on the adapter and the
 * BIOS data area. VideoService handles the functions below 10h and passes mode sets and higher
 * functions to VgaVideoService for a VGA context, which hands the low ones back. Mode sets program
 * the ports and then record the geometry in the data area; the cursor, text, pixel and scroll
 * helpers read it from there on each call, so they depend on a mode set having filled it in.
 * Teletype output combines these helpers. Port and window accesses go through counting wrappers
 * that add to accesses_.
 */
#include "storage/bios_video.h"

#include <algorithm>
#include <utility>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "cpu/paging/paging.h"
#include "framework/port_space.h"
#include "storage/bios_font.h"
#include "storage/bios_video_modes.h"
#include "video/video_device.h"

namespace emu {

namespace {

// BIOS data area fields (linear).
constexpr u32 kBdaMode = 0x449;
constexpr u32 kBdaColumns = 0x44A;
constexpr u32 kBdaPageSize = 0x44C;
constexpr u32 kBdaPageStart = 0x44E;
// Eight words, one per page, with the column in the low byte and the row in the high byte. They
// end at 45Fh, just before the cursor shape bytes, so a page number must be below 8 before it
// indexes them.
constexpr u32 kBdaCursors = 0x450;
constexpr u32 kBdaCursorStart = 0x460;
constexpr u32 kBdaCursorEnd = 0x461;
constexpr u32 kBdaActivePage = 0x462;
constexpr u32 kBdaCrtcPort = 0x463;
constexpr u32 kBdaModeControl = 0x465;
// Holds the last value sent to port 3D9h. AH 0Bh changes only some of its bits and takes the
// others from here.
constexpr u32 kBdaColourSelect = 0x466;
constexpr u32 kBdaLastRow = 0x484;
constexpr u32 kBdaDisplayCode = 0x48A;
// INT 1Dh (CRT controller parameters) and INT 1Fh (upper glyphs) vectors.
constexpr u32 kVectorCrtcParameters = 0x74;
// Vector 1Fh times 4. Like the vector above, it holds the offset in its first word and the segment
// in its second.
constexpr u32 kVectorUpperGlyphs = 0x7C;
// Glyphs of characters 00h-7Fh at F000:FA6Eh.
constexpr u32 kLowerGlyphs = 0xFFA6E;

constexpr u32 kTextBase = 0xB8000;
constexpr u32 kPlanarBase = 0xA0000;
constexpr i32 kRows = 25;
// 25 text rows of 8 pixel rows give 200 rows, numbered 0 to 199.
constexpr i32 kLastPixelRow = 199;

// Adapter ports.
constexpr u32 kAttributePort = 0x3C0;
constexpr u32 kMiscPort = 0x3C2;
constexpr u32 kSequencerIndex = 0x3C4;
constexpr u32 kDacReadIndex = 0x3C7;
constexpr u32 kDacWriteIndex = 0x3C8;
constexpr u32 kDacData = 0x3C9;
constexpr u32 kGraphicsIndex = 0x3CE;
constexpr u32 kCrtcIndex = 0x3D4;
constexpr u32 kModeControlPort = 0x3D8;
constexpr u32 kColourSelectPort = 0x3D9;
constexpr u32 kInputStatusPort = 0x3DA;
constexpr u32 kLightPenPort = 0x3DB;

// ---- registers of the x86 processor

u8 Low(int r) { return static_cast<u8>(X86Gpr[r]); }
u8 High(int r) { return static_cast<u8>(X86Gpr[r] >> 8); }
u16 Word(int r) { return static_cast<u16>(X86Gpr[r]); }
// The setters replace only their own bits and keep the rest of the 64-bit register, as a 16-bit
// BIOS call is expected to do.
void SetLow(int r, u8 v) { X86Gpr[r] = (X86Gpr[r] & ~0xFFull) | v; }
void SetHigh(int r, u8 v) { X86Gpr[r] = (X86Gpr[r] & ~0xFF00ull) | (static_cast<u64>(v) << 8); }
void SetWord(int r, u16 v) { X86Gpr[r] = (X86Gpr[r] & ~0xFFFFull) | v; }

// ---- guest memory; a failed read counts as 0, a failed write is dropped

u8 ReadByte(u32 linear) {
    u8 v = 0;
    return MemSystemReadByte(linear, &v, false) ? v : 0;
}
u16 ReadWord(u32 linear) {
    u16 v = 0;
    return MemSystemReadWord(linear, &v, false) ? v : 0;
}
void WriteByte(u32 linear, u8 v) { MemSystemWriteByte(linear, v, false); }
void WriteWord(u32 linear, u16 v) { MemSystemWriteWord(linear, v, false); }

// Modes 00h-03h take the text path; every higher number takes the graphics path.
bool IsTextMode() { return ReadByte(kBdaMode) < 4; }

// Rounds up to a multiple of 1024: 4000 becomes 4096, while 4096 stays as it is.
u32 RoundedPageSize(u32 size) { return (size + 1023) & ~1023u; }

// Normalises, tests and clamps a text rectangle against columns x 25 rows.
bool ClipRect(CBiosVideo::Rect& r, i32 columns) {
    // Corners may come in either order. After the swaps a rectangle wholly off the screen is
    // refused, and the rest is cut to fit: with 80 columns, columns 90 to 5 become 5 to 79.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (r.right < 0 || r.bottom < 0 || r.left >= columns || r.top >= kRows) return false;
    r.left = std::max(r.left, 0);
    r.right = std::min(r.right, columns - 1);
    r.top = std::max(r.top, 0);
    r.bottom = std::min(r.bottom, kRows - 1);
    return true;
}

// ---- adapter registers

struct Io {
    // May be null: writes are then dropped and reads give FFh, but both still count as accesses.
    CPortBusInterface* ports;
    // The service's count of adapter accesses.
    u64* accesses;
    void Out(u32 port, u8 value) const {
        ++*accesses;
        if (ports) ports->WriteByte(port, value);
    }
    u8 In(u32 port) const {
        ++*accesses;
        u8 status = 0;
        return ports ? ports->ReadByte(port, false, &status) : 0xFF;
    }
    void Indexed(u32 indexPort, u8 index, u8 value) const {
        Out(indexPort, index);
        Out(indexPort + 1, value);
    }
    // A CRT controller register through the index port the data area names.
    void Crtc(u8 index, u8 value) const { Indexed(ReadWord(kBdaCrtcPort), index, value); }
    // Video memory through the guest's address space.
    void Store(u32 linear, u8 value) const {
        ++*accesses;
        WriteByte(linear, value);
    }
    void StoreWord(u32 linear, u16 value) const {
        // A word store counts as one access, not two.
        ++*accesses;
        WriteWord(linear, value);
    }
};

}  // namespace

// ---- entry

u8 CBiosVideo::Window(u64 address, u8 noLatch) {
    ++accesses_;
    return context_.adapter->ReadWindow(address, noLatch);
}

void CBiosVideo::SetWindow(u64 address, u8 value) {
    ++accesses_;
    context_.adapter->WriteWindow(address, value);
}

bool CBiosVideo::VideoService() {
    if (!context_.adapter) return false;
    const u8 ah = High(kRegRax);
    const bool vga = context_.videoKind == kVgaKind;
    // A CGA context reports functions above 0Fh as handled and leaves the registers untouched.
    if (ah > 0x0F) return vga ? VgaVideoService() : true;
    if (ah == 0x00) return vga ? VgaVideoService() : SetCgaMode(Low(kRegRax));

    const Io io{context_.ports, &accesses_};
    const u8 al = Low(kRegRax), bl = Low(kRegRbx), bh = High(kRegRbx);
    const u8 cl = Low(kRegRcx), ch = High(kRegRcx), dl = Low(kRegRdx), dh = High(kRegRdx);
    switch (ah) {
        case 0x01:
            // Only the five scan-line bits are kept, and the data area and the CRT controller get
            // the same value, so AH 03h later returns the shape that was programmed.
            WriteByte(kBdaCursorStart, ch & 0x1F);
            WriteByte(kBdaCursorEnd, cl & 0x1F);
            io.Crtc(0x0A, ch & 0x1F);
            io.Crtc(0x0B, cl & 0x1F);
            return true;
        case 0x02:
            return SetCursor(bh, dh, dl);
        case 0x03:
            // Page 8 would index past the eight cursor words into the cursor shape bytes at 460h.
            if (bh >= 8) return false;
            SetWord(kRegRdx, ReadWord(kBdaCursors + 2 * bh));
            SetLow(kRegRcx, ReadByte(kBdaCursorEnd));
            SetHigh(kRegRcx, ReadByte(kBdaCursorStart));
            return true;
        case 0x04:
            // AH 0 tells the caller that the light pen has not been triggered.
            SetHigh(kRegRax, 0);
            return true;
        case 0x05: {
            const i64 limit = context_.videoKind == kVgaKind ? 0x40000 : 0x4000;
            const i64 pageSize = ReadWord(kBdaPageSize);
            // The whole page must fit in video memory. With 4096-byte pages and the CGA limit of
            // 16384, page 3 starts at 12288 and is accepted, while page 4 is refused. The test is
            // done in 64 bits before the offset is narrowed to a word.
            if (al >= 8 || al * pageSize > limit - pageSize) return false;
            const u16 offset = static_cast<u16>(al * pageSize);
            WriteByte(kBdaActivePage, al);
            WriteWord(kBdaPageStart, offset);
            io.Crtc(0x0C, static_cast<u8>(offset >> 8));
            io.Crtc(0x0D, static_cast<u8>(offset));
            // The newly active page has its own stored cursor. SetCursor moves the hardware cursor
            // only for the active page, so this must come after the active page byte is written.
            const u16 cursor = ReadWord(kBdaCursors + 2 * al);
            return SetCursor(al, cursor >> 8, cursor & 0xFF);
        }
        case 0x06:
        case 0x07: {
            const i32 page = ReadByte(kBdaActivePage);
            // CL and CH give the left column and top row, DL and DH the right column and bottom
            // row.
            const Rect rect{cl, ch, dl, dh};
            // The scroll helpers take a negative count as up. AL 0 stays 0 for both functions,
            // which the helpers read as 25 rows, so the rectangle is simply blanked.
            const i32 lines = ah == 0x06 ? -static_cast<i32>(al) : al;
            if (IsTextMode()) return ScrollText(page, rect, lines, 0x00, bh);
            return ScrollGraphics(page, rect, lines, bh);
        }
        case 0x08: {
            if (bh >= 8 || !IsTextMode()) return false;
            const u16 cursor = ReadWord(kBdaCursors + 2 * bh);
            u8 character = 0, attribute = 0;
            ReadTextCell(bh, cursor >> 8, cursor & 0xFF, &character, &attribute);
            SetLow(kRegRax, character);
            SetHigh(kRegRax, attribute);
            return true;
        }
        case 0x09:
        case 0x0A: {
            if (bh >= 8) return false;
            const u16 cursor = ReadWord(kBdaCursors + 2 * bh);
            const i32 count = Word(kRegRcx);
            // AH 0Ah passes -1 so that the cells keep their attributes. In graphics modes both
            // functions use BL as the colour. Neither one moves the cursor.
            if (IsTextMode()) return WriteTextCells(bh, cursor >> 8, cursor & 0xFF, al, ah == 0x09 ? bl : -1, count);
            return DrawGraphicsChar(cursor >> 8, cursor & 0xFF, al, bl, count);
        }
        case 0x0B: {
            // BH 0 replaces bits 0-4 and BH 1 replaces bit 5. With 30h stored, BH 1 and BL 0 give
            // 10h. The new value goes to the data area as well as the port, so the next call
            // starts from it.
            const u8 current = ReadByte(kBdaColourSelect);
            u8 value;
            if (bh == 0)
                value = (bl & 0x1F) | (current & 0xE0);
            else if (bh == 1)
                value = static_cast<u8>(((bl & 1) << 5) | (current & 0xDF));
            else
                return false;
            WriteByte(kBdaColourSelect, value);
            io.Out(kColourSelectPort, value);
            return true;
        }
        case 0x0C:
            if (ReadByte(kBdaActivePage) >= 8) return false;
            return WritePixel(Word(kRegRcx), Word(kRegRdx), al);
        case 0x0D: {
            u8 value = 0;
            if (ReadByte(kBdaActivePage) >= 8 || !ReadPixel(Word(kRegRcx), Word(kRegRdx), &value)) return false;
            SetLow(kRegRax, value);
            return true;
        }
        case 0x0E:
            // A BH above 7 is not a page number, so the active page is used instead.
            return TeletypeOn(bh <= 7 ? bh : ReadByte(kBdaActivePage), al, bl);
        case 0x0F:
            SetLow(kRegRax, ReadByte(kBdaMode));
            // AH receives only the low byte of the column count.
            SetHigh(kRegRax, static_cast<u8>(ReadWord(kBdaColumns)));
            SetHigh(kRegRbx, ReadByte(kBdaActivePage));
            return true;
    }
    return false;
}

bool CBiosVideo::VgaVideoService() {
    const u8 ah = High(kRegRax);
    if (ah == 0x00) return SetVgaMode(Low(kRegRax));
    // This cannot loop: VideoService sends back only AH 00h, handled on the line above, and
    // functions above 0Fh, which do not reach this call.
    if (ah <= 0x0F) return VideoService();

    const Io io{context_.ports, &accesses_};
    const u8 al = Low(kRegRax), bl = Low(kRegRbx), bh = High(kRegRbx);
    const u16 dx = Word(kRegRdx), cx = Word(kRegRcx);
    // ES-relative buffers use 16-bit offsets with the CPU's own checks.
    auto readEs = [dx](u32 i, u8* out) { return MemReadByteChecked(&X86SegEs, (dx + i) & 0xFFFF, out); };
    auto writeEs = [dx](u32 i, u8 v) { MemWriteByteCheckedB(&X86SegEs, (dx + i) & 0xFFFF, v); };

    switch (ah) {
        case 0x10:
            switch (al) {
                case 0x00:
                    // Reading the input status port resets the attribute controller's flip-flop,
                    // so the next write to 3C0h is taken as an index and the one after it as data.
                    // The closing 20h gives the palette back to the display, which stays blank
                    // without it.
                    io.In(kInputStatusPort);
                    io.Out(kAttributePort, bl);
                    io.Out(kAttributePort, bh);
                    io.Out(kAttributePort, 0x20);
                    return true;
                case 0x02:
                    for (u32 i = 0; i < 16; ++i) {
                        u8 v = 0;
                        // A byte that cannot be read from ES:DX leaves its palette register
                        // unchanged, and the loop goes on with the next one.
                        if (!readEs(i, &v)) continue;
                        io.In(kInputStatusPort);
                        io.Out(kAttributePort, static_cast<u8>(i));
                        io.Out(kAttributePort, v);
                    }
                    io.Out(kAttributePort, 0x20);
                    return true;
                case 0x10:
                    io.Out(kDacWriteIndex, bl);
                    // The DAC takes red, green and blue in that order, here from DH, CH and CL.
                    io.Out(kDacData, High(kRegRdx));
                    io.Out(kDacData, High(kRegRcx));
                    io.Out(kDacData, Low(kRegRcx));
                    return true;
                case 0x12: {
                    // CL 0 stands for 256 entries. A range that runs past entry 255 changes
                    // nothing yet still counts as handled: BL F0h with CL 10h just fits, but CL
                    // 11h does not.
                    const u32 count = Low(kRegRcx) ? Low(kRegRcx) : 256;
                    if (bl + count > 256) return true;
                    for (u32 n = 0; n < count; ++n) {
                        // Setting the index again for each entry restarts the red, green, blue
                        // sequence, so a byte skipped by a failed read cannot shift the colours of
                        // later entries.
                        io.Out(kDacWriteIndex, static_cast<u8>(bl + n));
                        for (u32 k = 0; k < 3; ++k) {
                            u8 v = 0;
                            if (readEs(3 * n + k, &v)) io.Out(kDacData, v);
                        }
                    }
                    return true;
                }
                case 0x13:
                    return true;
                case 0x15:
                    io.Out(kDacReadIndex, bl);
                    SetHigh(kRegRdx, io.In(kDacData));
                    SetHigh(kRegRcx, io.In(kDacData));
                    SetLow(kRegRcx, io.In(kDacData));
                    return true;
                case 0x17: {
                    // The last entry is inclusive and capped at 255: BL 10h with CX 4 reads
                    // entries 10h to 13h. The sum is cut to 16 bits before the cap, so BL 0 with
                    // CX 0 wraps to FFFFh and reads all 256.
                    u32 last = static_cast<u16>(bl + cx - 1);
                    if (last > 0xFF) last = 0xFF;
                    for (u32 e = bl, n = 0; e <= last; ++e, ++n) {
                        io.Out(kDacReadIndex, static_cast<u8>(e));
                        for (u32 k = 0; k < 3; ++k) writeEs(3 * n + k, io.In(kDacData));
                    }
                    return true;
                }
            }
            return false;
        case 0x11:
            if (al == 0x00) {
                SetWord(kRegRdx, 0x0018);
                SetWord(kRegRcx, 0x0001);
            } else if (al == 0x30) {
                SetWord(kRegRcx, 0x0002);
                SetLow(kRegRdx, ReadByte(kBdaLastRow));
                // ES loaded the real-mode way; the caches follow.
                X86SegEs.Selector = 0xC000;
                // A real-mode segment base is the selector times 16. It must be set along with the
                // selector, because address translation works from the base.
                X86SegEs.Base = 0xC0000;
                X86SegEs.PageCacheKind = X86DerivePageCacheKind(X86SegEs);
                PageFlushTlb(false);
                X86InvalidateLinearPageCaches(false);
                X86RefreshSegmentAccessors();
                SetWord(kRegRbp, 0x1000);
            }
            return true;
        case 0x12:
            if (bl == 0x10) {
                SetHigh(kRegRbx, 0x00);
                SetLow(kRegRbx, 0x03);
                SetWord(kRegRcx, 0x0010);
            }
            return true;
        case 0x1A:
            if (al == 0x00) {
                // AL 1Ah is how a caller learns that this function exists; BL then carries the
                // display code from the data area.
                SetLow(kRegRax, 0x1A);
                SetHigh(kRegRbx, 0x00);
                SetLow(kRegRbx, ReadByte(kBdaDisplayCode));
            }
            return true;
        case 0x4F:
            return false;
    }
    // Functions above 0Fh without a case of their own count as handled and leave the registers
    // unchanged.
    return true;
}

// ---- mode sets

bool CBiosVideo::SetMode(u8 mode) { return context_.videoKind == kVgaKind ? SetVgaMode(mode) : SetCgaMode(mode); }

namespace {

// The data-area fields both mode sets write.
void WriteModeFields(u8 mode, u16 columns, u16 pageSize, u8 modeControl, u8 colourSelect) {
    WriteByte(kBdaModeControl, modeControl);
    WriteByte(kBdaColourSelect, colourSelect);
    WriteByte(kBdaMode, mode);
    WriteWord(kBdaColumns, columns);
    WriteWord(kBdaPageSize, pageSize);
    WriteWord(kBdaCrtcPort, kCrtcIndex);
    WriteWord(kBdaPageStart, 0);
    WriteByte(kBdaActivePage, 0);
    WriteWord(kBdaCursors, 0);
    WriteByte(kBdaCursorStart, 0x06);
    WriteByte(kBdaCursorEnd, 0x07);
}

// The text modes' glyphs in plane 2: character c's rows at c * 32, the rows
// past the font's eight blank. Written with plane 2 alone mapped at A0000h
// (sequencer 02h and 04h, graphics 04h-06h), then the mode's values again.
void LoadTextFont(const Io& io, const bios_video::VgaRegisters& r) {
    io.Indexed(kSequencerIndex, 0x02, 0x04);
    io.Indexed(kSequencerIndex, 0x04, 0x07);
    io.Indexed(kGraphicsIndex, 0x04, 0x02);
    io.Indexed(kGraphicsIndex, 0x05, 0x00);
    io.Indexed(kGraphicsIndex, 0x06, 0x04);
    for (u32 c = 0; c < 256; ++c) {
        // Character 41h begins at A0000h + 41h * 32 = A0820h and takes its eight rows from font
        // bytes 208h to 20Fh.
        for (u32 row = 0; row < 32; ++row) io.Store(0xA0000 + 32 * c + row, row < 8 ? kBiosFont8[8 * c + row] : 0);
    }
    for (u8 i : {0x02, 0x04}) io.Indexed(kSequencerIndex, i, r.sequencer[i]);
    for (u8 i : {0x04, 0x05, 0x06}) io.Indexed(kGraphicsIndex, i, r.graphics[i]);
}

}  // namespace

bool CBiosVideo::SetCgaMode(u8 al) {
    // Bit 7 of AL is a request to keep video memory, not part of the mode number. It is masked off
    // before the table lookup and tested again before the clear.
    const u8 mode = al & 0x7F;
    if (mode > bios_video::kLastCgaMode) return false;
    const bios_video::CgaMode& m = bios_video::kCgaModes[mode];
    const Io io{context_.ports, &accesses_};

    const u32 table =
        ReadWord(kVectorCrtcParameters + 2) * 16u + ReadWord(kVectorCrtcParameters) + 16u * m.parameterClass;
    // The parameters are read through the INT 1Dh vector, so a guest that points the vector at its
    // own table gets its own values. Each parameter class takes 16 bytes, one for each CRT
    // controller register.
    for (u8 r = 0; r < 16; ++r) io.Indexed(kCrtcIndex, r, ReadByte(table + r));
    // A page size of 0 marks a mode that is refused here, after the CRT controller has been loaded
    // but before the data area changes.
    if (m.pageSize == 0) return false;

    const u16 pageSize = static_cast<u16>(RoundedPageSize(m.pageSize));
    io.Out(kColourSelectPort, m.colourSelect);
    io.Out(kModeControlPort, m.modeControl);
    io.Out(kLightPenPort, 0x00);
    WriteModeFields(mode, m.columns, pageSize, m.modeControl, m.colourSelect);

    // SetMode can arrive here without the adapter check that VideoService makes, so it is repeated
    // before the window is used. The loop writes pageSize bytes as pairs: 4096 bytes are 2048
    // cells of character 0 and the clearing attribute.
    if (!(al & 0x80) && context_.adapter) {
        for (u32 i = 0; i < pageSize / 2u; ++i) {
            SetWindow(kTextBase + 2 * i, 0x00);
            SetWindow(kTextBase + 2 * i + 1, m.clearAttribute);
        }
    }
    return true;
}

bool CBiosVideo::SetVgaMode(u8 al) {
    const u8 mode = al & 0x7F;
    if (mode > bios_video::kLastVgaMode) return false;
    const bios_video::VgaRegisters& r = bios_video::kVgaRegisters[mode];
    const bios_video::VgaMode& m = bios_video::kVgaModes[mode];
    const Io io{context_.ports, &accesses_};

    io.Out(kMiscPort, r.misc);
    io.Indexed(kCrtcIndex, 0x11, 0x00);  // clears the write protection of 00h-07h
    // Register 11h is itself in this table, so the protection bit takes the mode's own value only
    // after 00h-07h have been loaded.
    for (u8 i = 0; i < sizeof r.crtc; ++i) io.Indexed(kCrtcIndex, i, r.crtc[i]);
    for (u8 i = 0; i < sizeof r.sequencer; ++i) io.Indexed(kSequencerIndex, i, r.sequencer[i]);
    for (u8 i = 0; i < sizeof r.graphics; ++i) io.Indexed(kGraphicsIndex, i, r.graphics[i]);
    for (u8 i = 0; i < sizeof r.attribute; ++i) {
        io.In(kInputStatusPort);  // resets the attribute flip-flop to the index
        io.Out(kAttributePort, i);
        io.Out(kAttributePort, r.attribute[i]);
    }
    io.Out(kAttributePort, 0x20);  // palette access off: the display runs again
    // A mode without a palette is refused here. Its adapter registers have been written by now,
    // but the data area still describes the previous mode.
    if (m.palette == bios_video::Palette::None) return false;
    // Graphics register 06h bit 0 clear: a text mode.
    if (!(r.graphics[6] & 1)) LoadTextFont(io, r);

    // The index is set once, because the DAC moves to the next entry after every three data
    // writes.
    io.Out(kDacWriteIndex, 0x00);
    auto send = [&io](const auto& palette) {
        for (const Rgb& c : palette) {
            // The palettes hold 8-bit components and the DAC takes 6-bit ones: 255 becomes 63 and
            // 170 becomes 42.
            io.Out(kDacData, c.red >> 2);
            io.Out(kDacData, c.green >> 2);
            io.Out(kDacData, c.blue >> 2);
        }
    };
    if (m.palette == bios_video::Palette::Cga)
        send(CgaPalette());
    else if (m.palette == bios_video::Palette::Ega)
        send(EgaPalette());
    else
        send(ColourPalette256());

    const u16 pageSize = static_cast<u16>(RoundedPageSize(m.pageSize));
    if (mode <= 0x0C) {
        io.Out(kColourSelectPort, m.colourSelect);
        io.Out(kModeControlPort, m.modeControl);
        io.Out(kLightPenPort, 0x00);
    }
    WriteModeFields(mode, m.columns, pageSize, m.modeControl, m.colourSelect);
    // Stored as the number of the last row, so 25 rows give 24. AH 11h with AL 30h returns this
    // byte in DL.
    WriteByte(kBdaLastRow, static_cast<u8>(m.rows - 1));

    if (!(al & 0x80)) {
        // Graphics register 06h bits 2-3 select the memory map.
        static constexpr u32 kAreaBase[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
        static constexpr u32 kAreaSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
        const u32 area = (r.graphics[6] >> 2) & 3;
        // The attribute is the high byte and character 0 the low byte, matching the order of a
        // text cell in memory: attribute 07h gives 0700h.
        const u16 word = static_cast<u16>(m.clearAttribute << 8);
        // Clears the whole area the mode maps, not just one page. The stores go through guest
        // memory, so they need the registers loaded above but no adapter pointer. Map 3 is 32 KB
        // at B8000h, which takes 16384 word stores.
        for (u32 offset = 0; offset < kAreaSize[area]; offset += 2) io.StoreWord(kAreaBase[area] + offset, word);
    }
    return true;
}

// ---- teletype and text

bool CBiosVideo::Teletype(u8 character) {
    if (!context_.adapter) return false;
    return TeletypeOn(0, character, Low(kRegRbx));
}

void CBiosVideo::PrintText(const char* text, bool newline) {
    // The whole registers are saved, since each character goes through VideoService as a real INT
    // 10h call would. BL is not set here, so in graphics modes the text takes the colour the
    // caller left in it.
    const u64 savedAx = X86Gpr[kRegRax], savedBx = X86Gpr[kRegRbx];
    auto put = [this](u8 c) {
        SetHigh(kRegRax, 0x0E);
        SetHigh(kRegRbx, 0x00);
        SetLow(kRegRax, c);
        VideoService();
    };
    if (text)
        for (const char* p = text; *p; ++p) put(static_cast<u8>(*p));
    if (newline) {
        put(0x0D);
        put(0x0A);
    }
    X86Gpr[kRegRax] = savedAx;
    X86Gpr[kRegRbx] = savedBx;
}

bool CBiosVideo::TeletypeOn(u8 page, u8 character, u8 colour) {
    const u16 cursor = ReadWord(kBdaCursors + 2 * page);
    // The cursor is worked out in local variables and stored only at the end, so a failed draw or
    // scroll leaves the old position in place.
    i32 column = cursor & 0xFF, row = cursor >> 8;
    const i32 columns = ReadWord(kBdaColumns);
    const bool text = IsTextMode();
    switch (character) {
        case 0x07:
            break;
        case 0x08:
            // Backspace stops at column 0 and does not go back to the previous row; the character
            // it passes over is not erased.
            if (column > 0) --column;
            break;
        case 0x0A:
            ++row;
            break;
        case 0x0D:
            column = 0;
            break;
        default: {
            const bool ok = text ? WriteTextCells(page, row, column, character, -1, 1)
                                 : DrawGraphicsChar(row, column, character, colour, 1);
            if (!ok) return false;
            // Wraps as soon as the last column is filled: with 80 columns, a character at column
            // 79 leaves the cursor at column 0 of the next row.
            if (++column == columns) {
                column = 0;
                ++row;
            }
        }
    }
    // Moving below row 24 scrolls the full screen up one row and keeps the cursor on the last one.
    // In text modes the attribute -1 blanks only the characters of the freed row, so its
    // attributes remain.
    if (row > kRows - 1) {
        const Rect rect{0, 0, columns - 1, kRows - 1};
        const bool ok = text ? ScrollText(page, rect, -1, 0x00, -1) : ScrollGraphics(page, rect, -1, 0);
        if (!ok) return false;
        row = kRows - 1;
    }
    return SetCursor(page, row, column);
}

bool CBiosVideo::SetCursor(i32 page, i32 row, i32 column) {
    if (page < 0 || page >= 8) return false;
    // The position is remembered for every page, but only the active page moves the hardware
    // cursor below, so writing to a hidden page does not disturb the display.
    WriteWord(kBdaCursors + 2 * page, static_cast<u16>(row * 256 + column));
    if (page == ReadByte(kBdaActivePage)) {
        // The CRT controller counts character cells, not bytes: page 0, row 2, column 5 with 80
        // columns gives 165, sent as 00h and A5h.
        const u32 position = static_cast<u32>((page * kRows + row) * ReadWord(kBdaColumns) + column);
        const Io io{context_.ports, &accesses_};
        io.Crtc(0x0E, static_cast<u8>(position >> 8));
        io.Crtc(0x0F, static_cast<u8>(position));
    }
    return true;
}

namespace {

u32 TextCellAddress(i32 page, i32 row, i32 column) {
    // Each cell is a character byte followed by its attribute. With 4096-byte pages and 80
    // columns, page 1, row 2, column 5 lies at B8000h + 1000h + 165 * 2 = B914Ah.
    return static_cast<u32>(kTextBase + ReadWord(kBdaPageSize) * page + (ReadWord(kBdaColumns) * row + column) * 2);
}

}  // namespace

bool CBiosVideo::ReadTextCell(i32 page, i32 row, i32 column, u8* character, u8* attribute) {
    const u32 address = TextCellAddress(page, row, column);
    *character = context_.adapter ? Window(address, 0) : 0xFF;
    *attribute = context_.adapter ? Window(address + 1, 0) : 0xFF;
    return true;
}

bool CBiosVideo::WriteTextCells(i32 page, i32 row, i32 column, u8 character, i32 attribute, i32 count) {
    if (!context_.adapter) return true;
    u32 address = TextCellAddress(page, row, column);
    // The cells are filled straight through memory, so a count that passes the end of a row goes
    // on at the start of the next. A count of 0 writes nothing.
    for (i32 i = 0; i < count; ++i, address += 2) {
        SetWindow(address, character);
        // Bit 7 of the attribute is cleared before it is stored, which also applies to cells that
        // ScrollText copies.
        if (attribute >= 0) SetWindow(address + 1, static_cast<u8>(attribute & 0x7F));
    }
    return true;
}

bool CBiosVideo::ScrollText(i32 page, Rect rect, i32 lines, u8 character, i32 attribute) {
    if (page < 0 || page >= 8) return false;
    // The rectangle is passed by value, so clipping it does not change the caller's copy.
    if (!ClipRect(rect, ReadWord(kBdaColumns))) return false;
    auto copyRow = [&](i32 from, i32 to) {
        for (i32 x = rect.left; x <= rect.right; ++x) {
            u8 c = 0, a = 0;
            ReadTextCell(page, from, x, &c, &a);
            WriteTextCells(page, to, x, c, a, 1);
        }
    };
    auto fillRow = [&](i32 y) { WriteTextCells(page, y, rect.left, character, attribute, rect.right - rect.left + 1); };
    if (lines < 0) {
        const i32 n = -lines;
        // Scrolling up must run from the top. Each row is copied to its target before it is
        // blanked, and the target has already been dealt with, so nothing is lost: for one line,
        // row 1 goes to row 0, row 1 is blanked, then row 2 goes to row 1.
        for (i32 y = rect.top; y <= rect.bottom; ++y) {
            if (y - n >= rect.top) copyRow(y, y - n);
            fillRow(y);
        }
    } else {
        // No target 25 rows down lies inside the rectangle, so a count of 0 copies nothing and
        // blanks every row. Scrolling down runs from the bottom for the same reason that scrolling
        // up runs from the top.
        const i32 n = lines ? lines : kRows;
        for (i32 y = rect.bottom; y >= rect.top; --y) {
            if (y + n <= rect.bottom) copyRow(y, y + n);
            fillRow(y);
        }
    }
    return true;
}

// ---- pixels

bool CBiosVideo::WritePixel(i32 x, i32 y, u8 colour) {
    const u8 mode = ReadByte(kBdaMode);
    const u32 base = ReadWord(kBdaPageStart);
    const i32 columns = ReadWord(kBdaColumns);
    // The width comes from the column count at 8 pixels a column, so 40 columns allow x from 0 to
    // 319.
    if (mode < 4 || x < 0 || y < 0 || x >= columns * 8 || y > kLastPixelRow || !context_.adapter) return false;
    const u32 ux = static_cast<u32>(x), uy = static_cast<u32>(y);
    // The CGA graphics modes keep even pixel rows in the first 8 KB and odd rows 2000h higher,
    // hence the halved row number in the addresses below.
    const u32 odd = (uy & 1) ? 0x2000 : 0;
    switch (mode) {
        case 0x04:
        case 0x05: {
            // Four pixels share a byte, leftmost in the top bits, and 40 columns make 80 bytes a
            // row. For x 5, y 3 on a page at 0 the address is B8000h + 2000h + 80 + 1 = BA051h and
            // the shift is 4.
            const u32 address = kTextBase + base + odd + columns * 2 * (uy >> 1) + (ux >> 2);
            const u32 shift = (3 - (ux & 3)) * 2;
            u8 byte = Window(address, 0);
            // Bit 7 of the colour asks for XOR with the pixel already there, so drawing the same
            // value twice restores it.
            if (colour & 0x80)
                byte ^= static_cast<u8>((colour & 3) << shift);
            else
                byte = static_cast<u8>((byte & ~(3u << shift)) | ((colour & 3u) << shift));
            SetWindow(address, byte);
            return true;
        }
        case 0x06: {
            const u32 address = kTextBase + base + odd + columns * (uy >> 1) + (ux >> 3);
            const u32 shift = 7 - (ux & 7);
            u8 byte = Window(address, 0);
            if (colour & 0x80)
                byte ^= static_cast<u8>((colour & 1) << shift);
            else
                byte = static_cast<u8>((byte & ~(1u << shift)) | ((colour & 1u) << shift));
            SetWindow(address, byte);
            return true;
        }
        case 0x0D:
        case 0x0E:
        case 0x10:
        case 0x12: {
            const u32 address = kPlanarBase + base + columns * uy + (ux >> 3);
            const Io io{context_.ports, &accesses_};
            io.Indexed(kGraphicsIndex, 0x05, 0x02);  // write mode 2
            io.Indexed(kGraphicsIndex, 0x03, 0x00);  // no rotation, replace
            // The mask limits the write to one pixel: x 10 gives 20h. The other seven come from
            // the latches, so the read below must come before the write. In write mode 2 the low
            // four colour bits go to the four planes.
            io.Indexed(kGraphicsIndex, 0x08, static_cast<u8>(0x80 >> (ux & 7)));
            Window(address, 0);  // loads the latches
            SetWindow(address, colour);
            return true;
        }
        case 0x13:
            // One byte per pixel: 40 columns give 320 bytes a row, so x 5, y 2 lies 645 bytes into
            // the page.
            SetWindow(kPlanarBase + base + columns * 8 * uy + ux, colour);
            return true;
    }
    return false;
}

bool CBiosVideo::ReadPixel(i32 x, i32 y, u8* value) {
    const u8 mode = ReadByte(kBdaMode);
    const u32 base = ReadWord(kBdaPageStart);
    const i32 columns = ReadWord(kBdaColumns);
    if (mode < 4 || x < 0 || y < 0 || x >= columns * 8 || y > kLastPixelRow || !context_.adapter) return false;
    const u32 ux = static_cast<u32>(x), uy = static_cast<u32>(y);
    const u32 odd = (uy & 1) ? 0x2000 : 0;
    switch (mode) {
        case 0x04:
        case 0x05: {
            // Uses the same address and shift as WritePixel, and the two must stay in step,
            // because ScrollGraphics moves pixels by reading with one and writing with the other.
            const u8 byte = Window(kTextBase + base + odd + columns * 2 * (uy >> 1) + (ux >> 2), 0);
            *value = (byte >> ((3 - (ux & 3)) * 2)) & 3;
            return true;
        }
        case 0x06: {
            const u8 byte = Window(kTextBase + base + odd + columns * (uy >> 1) + (ux >> 3), 0);
            *value = (byte >> (7 - (ux & 7))) & 1;
            return true;
        }
        case 0x13:
            *value = Window(kPlanarBase + base + columns * 8 * uy + ux, 0);
            return true;
    }
    return false;
}

bool CBiosVideo::DrawGraphicsChar(i32 row, i32 column, u8 character, u8 colour, i32 count) {
    u32 glyph;
    if (character < 0x80) {
        // Each glyph is 8 bytes, one per pixel row: character 41h starts at FFA6Eh + 208h =
        // FFC76h. Characters from 80h up are found through the INT 1Fh vector, so the guest can
        // supply its own.
        glyph = kLowerGlyphs + 8u * character;
    } else {
        const u32 vector = ReadWord(kVectorUpperGlyphs + 2) * 16u + ReadWord(kVectorUpperGlyphs);
        glyph = vector + 8u * (character - 0x80u);
    }
    u8 foreground = colour, background = 0;
    // Bit 7 of the colour draws the character inverted: 0 on a background of the low seven bits.
    // Both colours passed on are thus below 80h, so the XOR path of WritePixel is not used for
    // characters.
    if (colour & 0x80) {
        foreground = 0;
        background = colour & 0x7F;
    }
    const i32 columns = ReadWord(kBdaColumns);
    for (i32 n = 0; n < count; ++n) {
        // A repeat count wraps to the next row here, and drawing stops without an error once it
        // would pass row 24.
        if (column >= columns) {
            column = 0;
            ++row;
        }
        if (row > kRows - 1) return true;
        for (i32 r = 0; r < 8; ++r) {
            // Bit 7 of a glyph byte is the leftmost pixel.
            const u8 bits = ReadByte(glyph + r);
            for (i32 b = 7; b >= 0; --b)
                WritePixel(column * 8 + (7 - b), row * 8 + r, (bits >> b) & 1 ? foreground : background);
        }
        ++column;
    }
    return true;
}

bool CBiosVideo::ScrollGraphics(i32 page, Rect rect, i32 lines, i32 fill) {
    if (page < 0 || page >= 8) return false;
    if (!ClipRect(rect, ReadWord(kBdaColumns))) return false;
    const u8 colour = static_cast<u8>(fill < 0 ? 0 : fill);
    const i32 n = lines ? lines : kRows;
    const i32 left = rect.left * 8, right = rect.right * 8 + 7;
    // Text cells become inclusive pixel bounds: rows 0 to 24 give 0 to 199.
    const i32 top = rect.top * 8, bottom = rect.bottom * 8 + 7;
    // Signed like the line count, so one line up is -8 and a pixel row y always lands on y +
    // distance.
    const i32 distance = n * 8;
    auto copyRow = [&](i32 y) {
        for (i32 x = left; x <= right; ++x) {
            u8 v = 0;
            if (ReadPixel(x, y, &v)) WritePixel(x, y + distance, v);
        }
    };
    auto fillRow = [&](i32 y) {
        for (i32 x = left; x <= right; ++x) WritePixel(x, y, colour);
    };
    // Follows the same order as ScrollText but one pixel row at a time: each row is copied before
    // it is blanked, starting from the edge the picture moves towards.
    if (n < 0) {
        for (i32 y = top; y <= bottom; ++y) {
            if (y + distance >= top) copyRow(y);
            fillRow(y);
        }
    } else {
        for (i32 y = bottom; y >= top; --y) {
            if (y + distance <= bottom) copyRow(y);
            fillRow(y);
        }
    }
    return true;
}

}  // namespace emu
