/*
 * Turns guest video memory into 32-bit output pixels, one method per memory layout. The cell
 * methods draw one character cell at LineAddress and advance only the output cursor; the line
 * methods draw a row at once, cut to rowWidth_. Text, planar and 256-colour line methods also move
 * LineAddress past the row, while the packed and RGB ones leave it to the caller. Those last ones
 * first ask SpanDirty and draw nothing for an unchanged row. Rows that end within SMSK are read
 * straight from memory_, others through Byte or Word.
 */
#include "video/pixel_expand.h"

#include <algorithm>
#include <cstring>

#include "video/vga_attribute.h"
#include "video/vga_core.h"
#include "video/vga_crtc.h"
#include "video/vga_renderer.h"
#include "video/vga_sequencer.h"

namespace emu {

namespace {

// Maps a plane's byte to eight pixels, one per byte of a u64 with the leftmost lowest. The top bit
// of b is the leftmost pixel, and plane p supplies bit p: t[1][80h] is 02h, and t[1][01h] has 02h
// in its highest byte.
struct Tables {
    PlaneTables t{};
    Tables() {
        for (int p = 0; p < 4; ++p)
            for (int b = 0; b < 256; ++b)
                for (int i = 0; i < 8; ++i)
                    if ((b >> (7 - i)) & 1) t[p][b] |= static_cast<u64>(1u << p) << (8 * i);
    }
};

const Tables kTables;
const PlaneTables& kPlanes = kTables.t;

// The planes set different bits, so OR joins them without clashes. Word 80008001h has 01h in plane
// 0 and 80h in planes 1 and 3: the first pixel is 0Ah, the last 01h.
u64 ExpandPlanes(u32 word) {
    return kPlanes[0][word & 0xFF] | kPlanes[1][(word >> 8) & 0xFF] | kPlanes[2][(word >> 16) & 0xFF] |
           kPlanes[3][word >> 24];
}

// Each plane byte shifted left by pan pixels, the next address's byte
// filling in; the count taken modulo 32, so 9-15 leave nothing.
u32 PanPlanes(u32 word, u32 next, u32 pan) {
    // Pan 3 shifts the 16-bit pair by 5, leaving the low five bits of the current byte and the top
    // three of the next: FFh followed by 00h gives F8h. Pan 0 shifts by 8 and returns the word
    // itself.
    const u32 shift = (8 - pan) & 31;
    u32 out = 0;
    for (int p = 0; p < 4; ++p) {
        const u32 pair = ((word >> (8 * p)) & 0xFF) << 8 | ((next >> (8 * p)) & 0xFF);
        out |= ((pair >> shift) & 0xFF) << (8 * p);
    }
    return out;
}

u32 LoadWord(const u8* p) {
    // Copied with memcpy because p may have any alignment.
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

const PlaneTables& PlaneExpansion() { return kPlanes; }

// ---- text

void CVgaRenderer::RenderTextCell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    const auto& a = owner_->Attribute()->Get();
    const auto& s = owner_->Sequencer()->Get();
    // Each address holds four plane bytes; the character code is in plane 0 and its attribute in
    // plane 1.
    const u32 word = Word(LineAddress);
    const u32 code = word & 0xFF, attribute = (word >> 8) & 0xFF;
    u32 fore = attribute & 15, back = attribute >> 4;
    // With blinking on, attribute bit 7 stops being a background bit, which leaves eight
    // background colours. In the phase where BLNK is false the glyph takes the background colour
    // and vanishes.
    if (a.AR10 & 0x08) {
        back &= 7;
        if ((attribute & 0x80) && !BLNK) fore = back;
    }
    // The row scan counter: a double-scanned row shows each glyph row on two
    // lines.
    const i64 scan = owner_->Crtc()->Get().DBLN ? 2 : 1;
    // RowCountdown runs down from scan * RowHeight. For 16 rows double-scanned, 32 and 31 give
    // glyph row 0 and 30 gives row 1.
    const i64 glyphRow = (scan * RowHeight - RowCountdown) / scan;
    // A glyph takes 32 bytes whatever its height, and attribute bit 3 picks one of two font maps.
    // The times 4 plus 2 in the next line reaches plane 2: code 41h, row 5 is 2,085 past the map's
    // offset.
    const i64 address = static_cast<i64>(kFontMapOffset[((fore & 8) ? s.CMA2 : s.CMA1) & 7]) + 32 * code + glyphRow;
    const u32 glyph = address < 0 ? 0 : Byte(static_cast<u32>(address) * 4 + 2);
    const u32 set = Palette(fore), clear = Palette(back);
    u32* out = *cursor;
    for (int i = 0; i < 8; ++i) out[i] = ((glyph >> (7 - i)) & 1) ? set : clear;
    // The ninth column repeats the eighth for codes C0h-DFh, so that line-drawing characters join
    // up; for other codes it is background.
    if (cellWidth == 9) out[8] = (code >= 0xC0 && code <= 0xDF && (a.AR10 & 0x04)) ? out[7] : clear;
    *cursor = out + cellWidth;
}

void CVgaRenderer::RenderTextLine(u32** cursor, u32 step, i32 line, i32 cells) {
    u32* out = *cursor;
    const u32 start = LineAddress;
    i32 left = rowWidth_;
    // LineAddress itself steps along because RenderTextCell reads its character from there.
    for (i32 i = 0; i < cells && left > 0; ++i, LineAddress += step) {
        if (left >= 8) {
            RenderTextCell(&out, 8, line, static_cast<u32>(i), 0);
            left -= 8;
        } else {
            // A cell cut by the row's end is drawn aside and copied in part, as RenderTextCell
            // always writes eight pixels and would run past the row.
            u32 cell[9];
            u32* p = cell;
            RenderTextCell(&p, 8, line, static_cast<u32>(i), 0);
            std::copy(cell, cell + left, out);
            out += left;
            left = 0;
        }
    }
    // The address counter covers every cell, drawn or not.
    LineAddress = start + step * static_cast<u32>(cells);
    *cursor = out;
}

// ---- CGA-compatible graphics

void CVgaRenderer::RenderCga2Cell(u32** cursor, i32, i32 line, u32, i32) {
    // RowHeight serves as a bit mask on the line number: with RowHeight 1, odd lines are read
    // 8000h bytes further on.
    const u32 bank = (line & RowHeight) ? 0x8000 : 0;
    const u32 byte = Word(LineAddress + bank) & 0xFF;
    u32* out = *cursor;
    for (int i = 0; i < 8; ++i) out[i] = Palette((byte >> (7 - i)) & 1);
    *cursor = out + 8;
}

void CVgaRenderer::RenderCga4Cell(u32** cursor, i32, i32 line, u32, i32) {
    const u32 bank = (line & RowHeight) ? 0x8000 : 0;
    const u32 word = Word(LineAddress + bank);
    u32* out = *cursor;
    for (int i = 0; i < 8; ++i) {
        // The first byte holds pixels 0-3 and the second pixels 4-7, two bits each from the top:
        // 1Bh gives colours 0, 1, 2, 3.
        const u32 byte = (i < 4 ? word : word >> 8) & 0xFF;
        out[i] = Palette((byte >> (6 - 2 * (i & 3))) & 3);
    }
    *cursor = out + 8;
}

// ---- 16-colour planar

void CVgaRenderer::RenderPlanarCell(u32** cursor, i32, i32, u32, i32) {
    u32 word = Word(LineAddress);
    // Panning pulls in the left pixels of the next cell, whose plane bytes lie 4 bytes on.
    if (HPEL) word = PanPlanes(word, Word(LineAddress + 4), HPEL);
    const u64 pixels = ExpandPlanes(word);
    u32* out = *cursor;
    for (int i = 0; i < 8; ++i) out[i] = Palette((pixels >> (8 * i)) & 0xFF);
    *cursor = out + 8;
}

void CVgaRenderer::RenderPlanarLine(u32** cursor, i32 cells) {
    u32* out = *cursor;
    const i32 count = std::min(cells * 8, rowWidth_);
    const bool direct = static_cast<u64>(LineAddress) + 4ull * cells <= SMSK;
    for (i32 x = 0; x < count; x += 8) {
        // Eight pixels take 4 bytes, so x = 16 starts 8 bytes in.
        const u32 address = LineAddress + static_cast<u32>(x / 2);
        const u64 pixels = ExpandPlanes(direct ? LoadWord(memory_ + address) : Word(address));
        const i32 n = std::min(8, count - x);
        for (i32 i = 0; i < n; ++i) out[x + i] = palette_[(pixels >> (8 * i)) & 0xFF];
    }
    // Advances by all cells even if rowWidth_ cut the row: 80 cells cut to 636 pixels still move
    // it by 320, and the last cell draws 4 pixels.
    LineAddress += 4 * static_cast<u32>(cells);
    *cursor = out + count;
}

void CVgaRenderer::RenderPlanarLinePanned(u32** cursor, i32 cells) {
    u32* out = *cursor;
    const i32 count = std::min(cells * 8, rowWidth_);
    // The extra 4 bytes are for the word after the last cell, which panning reads as well.
    const bool direct = static_cast<u64>(LineAddress) + 4ull * cells + 4 <= SMSK;
    for (i32 x = 0; x < count; x += 8) {
        const u32 address = LineAddress + static_cast<u32>(x / 2);
        const u32 word = direct ? LoadWord(memory_ + address) : Word(address);
        const u32 next = direct ? LoadWord(memory_ + address + 4) : Word(address + 4);
        const u64 pixels = ExpandPlanes(PanPlanes(word, next, HPEL));
        const i32 n = std::min(8, count - x);
        for (i32 i = 0; i < n; ++i) out[x + i] = palette_[(pixels >> (8 * i)) & 0xFF];
    }
    LineAddress += 4 * static_cast<u32>(cells);
    *cursor = out + count;
}

// ---- VGA 256 colours

void CVgaRenderer::RenderVga256Cell(u32** cursor, i32 cellWidth, i32, u32, i32 previousShift) {
    const bool countBy4 = owner_->Crtc()->Get().CR14 & 0x20;
    // shift displaces the source, by bytes when counting by 4 and by 4-byte groups otherwise.
    // previousShift only helps to choose the path below.
    const i32 shift = mode_->retraceAccumulator;
    u32* out = *cursor;
    if (previousShift == 0 && shift == 0 && HPEL == 0) {
        if (countBy4) {
            for (int i = 0; i < 8; ++i) out[i] = Palette(Byte(LineAddress + i));
        } else {
            // Without count-by-4 a cell is four bytes, each drawn two pixels wide.
            for (int i = 0; i < 4; ++i) out[2 * i] = out[2 * i + 1] = Palette(Byte(LineAddress + i));
        }
        *cursor = out + 8;
        return;
    }
    if (countBy4) {
        // HPEL counts half-size steps here, so 2 moves the picture by one byte.
        const u32 base = (HPEL >> 1) + LineAddress + static_cast<u32>(shift);
        for (i32 i = 0; i < cellWidth; ++i) out[i] = Palette(Byte(base + static_cast<u32>(i)));
        *cursor = out + cellWidth;
        return;
    }
    const u32 base = (HPEL >> 1) + LineAddress + 4 * static_cast<u32>(shift);
    for (int i = 0; i < 4; ++i) out[2 * i] = out[2 * i + 1] = Palette(Byte(base + i));
    *cursor = out + 8;
}

void CVgaRenderer::RenderVga256Line(u32** cursor, i32 cells) {
    u32* out = *cursor;
    const i32 count = std::min(cells * 8, rowWidth_);
    const bool direct = static_cast<u64>(LineAddress) + 4ull * cells <= SMSK;
    for (i32 x = 0; x < count; x += 8) {
        const u32 address = LineAddress + static_cast<u32>(x / 2);
        const u32 word = direct ? LoadWord(memory_ + address) : Word(address);
        const i32 n = std::min(8, count - x);
        // i >> 1 shows each byte twice: word 44332211h draws entries 11h, 11h, 22h, 22h and so on.
        for (i32 i = 0; i < n; ++i) out[x + i] = palette_[(word >> (8 * (i >> 1))) & 0xFF];
    }
    LineAddress += 4 * static_cast<u32>(cells);
    *cursor = out + count;
}

// ---- extended modes

void CVgaRenderer::RenderPacked4Cell(u32** cursor, i32, i32, u32, i32) {
    // Decoded as in RenderPlanarCell, but HPEL is not applied.
    const u64 pixels = ExpandPlanes(Word(LineAddress));
    u32* out = *cursor;
    for (int i = 0; i < 8; ++i) out[i] = Palette((pixels >> (8 * i)) & 0xFF);
    *cursor = out + 8;
}

void CVgaRenderer::RenderPacked8Cell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    u32* out = *cursor;
    for (i32 i = 0; i < cellWidth; ++i) out[i] = Palette(Byte(LineAddress + static_cast<u32>(i)));
    *cursor = out + cellWidth;
}

void CVgaRenderer::RenderRgb15Cell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    u32* out = *cursor;
    for (i32 i = 0; i < cellWidth; ++i) {
        const u32 a = LineAddress + 2 * static_cast<u32>(i);
        // The low byte comes first in memory; reading through Byte lets a pixel lie at any
        // address.
        out[i] = Rgb15ToPixel(Byte(a) | Byte(a + 1) << 8);
    }
    *cursor = out + cellWidth;
}

void CVgaRenderer::RenderRgb16Cell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    u32* out = *cursor;
    for (i32 i = 0; i < cellWidth; ++i) {
        const u32 a = LineAddress + 2 * static_cast<u32>(i);
        out[i] = Rgb16ToPixel(Byte(a) | Byte(a + 1) << 8);
    }
    *cursor = out + cellWidth;
}

void CVgaRenderer::RenderRgb24Cell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    u32* out = *cursor;
    for (i32 i = 0; i < cellWidth; ++i) {
        // Three bytes a pixel: the eighth pixel of a cell starts at offset 21. The bytes are
        // passed on in memory order.
        const u32 a = LineAddress + 3 * static_cast<u32>(i);
        out[i] = Rgb24ToPixel(Byte(a), Byte(a + 1), Byte(a + 2));
    }
    *cursor = out + cellWidth;
}

void CVgaRenderer::RenderRgb32Cell(u32** cursor, i32 cellWidth, i32, u32, i32) {
    u32* out = *cursor;
    for (i32 i = 0; i < cellWidth; ++i) out[i] = Rgb32ToPixel(Word(LineAddress + 4 * static_cast<u32>(i)));
    *cursor = out + cellWidth;
}

// Leaves the old output pixels in place but moves the cursor, so the cells after it keep their
// columns.
void CVgaRenderer::SkipCell(u32** cursor, i32 cellWidth, i32, u32, i32) { *cursor += cellWidth; }

// Tells whether any 1 KB page under the row has changed, and uses up the change marks on the way.
// Without page counters every row counts as changed.
bool CVgaRenderer::SpanDirty(u32 start, u32 bytes, int decay) {
    if (!dirtyPages_ || dirtyPageCount_ == 0) return true;
    u64 first = start >> 10;
    // The page of the last byte, not of the one after: 640 bytes from 1008 end at 1647, so pages 0
    // and 1 are looked at.
    u64 last = (static_cast<u64>(start) + (bytes ? bytes - 1 : 0)) >> 10;
    // Rows beyond the counters are judged by the last page, which keeps the indexes in range.
    if (last >= dirtyPageCount_) {
        last = dirtyPageCount_ - 1;
        first = std::min(first, last);
    }
    bool dirty = false;
    u8* counter = dirtyPages_;
    if (counter[first]) {
        // An edge page may hold bytes of the neighbouring rows too, so its counter is shifted down
        // instead of cleared, and they still find it set. From FFh, a decay of 4 lasts two calls
        // and a decay of 2 four.
        counter[first] = static_cast<u8>(counter[first] >> decay);
        dirty = true;
    }
    // Inner pages belong wholly to this row and are cleared at once. The loop does not stop at the
    // first hit, or the later pages would stay marked.
    for (u64 p = first + 1; p < last; ++p) {
        if (counter[p]) {
            counter[p] = 0;
            dirty = true;
        }
    }
    if (first != last) {
        // With decay 2, a row over several pages shifts its first page by 4 in all: FFh becomes
        // 3Fh above and 0Fh here.
        if (decay == 2) counter[first] = static_cast<u8>(counter[first] >> 2);
        if (counter[last]) {
            counter[last] = static_cast<u8>(counter[last] >> decay);
            dirty = true;
        }
    }
    // RedrawLines forces drawing only after the counters have been updated.
    return dirty || RedrawLines > 0;
}

void CVgaRenderer::RenderPacked8Line(u32** cursor, u32 step, i32 cells) {
    const i32 count = static_cast<i32>(std::min<i64>(static_cast<i64>(cells) * step, rowWidth_));
    // A clean row returns with *cursor unmoved, by which the caller can tell that the output still
    // holds the old pixels.
    if (count <= 0 || !SpanDirty(LineAddress, static_cast<u32>(count), 2)) return;
    u32* out = *cursor;
    if (static_cast<u64>(LineAddress) + count - 1 <= SMSK) {
        const u8* p = memory_ + LineAddress;
        i32 i = 0;
        // Four pixels per load when the width allows it; for other widths the byte loop below
        // draws the whole row.
        if ((count & 3) == 0) {
            for (; i < count; i += 4) {
                const u32 w = LoadWord(p + i);
                out[i] = palette_[w & 0xFF];
                out[i + 1] = palette_[(w >> 8) & 0xFF];
                out[i + 2] = palette_[(w >> 16) & 0xFF];
                out[i + 3] = palette_[w >> 24];
            }
        }
        for (; i < count; ++i) out[i] = palette_[p[i]];
    } else {
        for (i32 i = 0; i < count; ++i) out[i] = Palette(Byte(LineAddress + static_cast<u32>(i)));
    }
    *cursor = out + count;
}

void CVgaRenderer::RenderRgb15Line(u32** cursor, i32 cellWidth, i32 cells) {
    const i32 count = static_cast<i32>(std::min<i64>(static_cast<i64>(cells) * cellWidth, rowWidth_));
    // The span is counted in bytes: 640 pixels are 1,280 bytes and touch at least two pages.
    if (count <= 0 || !SpanDirty(LineAddress, 2u * static_cast<u32>(count), 4)) return;
    u32* out = *cursor;
    if (static_cast<u64>(LineAddress) + 2ull * count - 1 <= SMSK) {
        const u8* p = memory_ + LineAddress;
        for (i32 i = 0; i < count; ++i) out[i] = Rgb15ToPixel(p[2 * i] | p[2 * i + 1] << 8);
    } else {
        for (i32 i = 0; i < count; ++i) {
            const u32 a = LineAddress + 2 * static_cast<u32>(i);
            out[i] = Rgb15ToPixel(Byte(a) | Byte(a + 1) << 8);
        }
    }
    *cursor = out + count;
}

void CVgaRenderer::RenderRgb16Line(u32** cursor, i32 cellWidth, i32 cells) {
    const i32 count = static_cast<i32>(std::min<i64>(static_cast<i64>(cells) * cellWidth, rowWidth_));
    if (count <= 0 || !SpanDirty(LineAddress, 2u * static_cast<u32>(count), 4)) return;
    u32* out = *cursor;
    // Tests the row's last byte, so a row that ends exactly on SMSK is still read directly.
    if (static_cast<u64>(LineAddress) + 2ull * count - 1 <= SMSK) {
        const u8* p = memory_ + LineAddress;
        for (i32 i = 0; i < count; ++i) out[i] = Rgb16ToPixel(p[2 * i] | p[2 * i + 1] << 8);
    } else {
        for (i32 i = 0; i < count; ++i) {
            const u32 a = LineAddress + 2 * static_cast<u32>(i);
            out[i] = Rgb16ToPixel(Byte(a) | Byte(a + 1) << 8);
        }
    }
    *cursor = out + count;
}

void CVgaRenderer::RenderRgb24Line(u32** cursor, i32 cellWidth, i32 cells) {
    const i32 count = static_cast<i32>(std::min<i64>(static_cast<i64>(cells) * cellWidth, rowWidth_));
    if (count <= 0 || !SpanDirty(LineAddress, 3u * static_cast<u32>(count), 4)) return;
    u32* out = *cursor;
    // 800 pixels take 2,400 bytes, so the last byte tested is LineAddress + 2,399.
    if (static_cast<u64>(LineAddress) + 3ull * count - 1 <= SMSK) {
        const u8* p = memory_ + LineAddress;
        for (i32 i = 0; i < count; ++i) out[i] = Rgb24ToPixel(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    } else {
        for (i32 i = 0; i < count; ++i) {
            const u32 a = LineAddress + 3 * static_cast<u32>(i);
            out[i] = Rgb24ToPixel(Byte(a), Byte(a + 1), Byte(a + 2));
        }
    }
    *cursor = out + count;
}

void CVgaRenderer::RenderRgb32Line(u32** cursor, i32 cellWidth, i32 cells) {
    const i32 count = static_cast<i32>(std::min<i64>(static_cast<i64>(cells) * cellWidth, rowWidth_));
    // 1,024 pixels from address 0 cover pages 0 to 3: SpanDirty clears 1 and 2 and only decays 0
    // and 3.
    if (count <= 0 || !SpanDirty(LineAddress, 4u * static_cast<u32>(count), 4)) return;
    u32* out = *cursor;
    if (static_cast<u64>(LineAddress) + 4ull * count - 1 <= SMSK) {
        const u8* p = memory_ + LineAddress;
        for (i32 i = 0; i < count; ++i) out[i] = Rgb32ToPixel(LoadWord(p + 4 * i));
    } else {
        for (i32 i = 0; i < count; ++i) out[i] = Rgb32ToPixel(Word(LineAddress + 4 * static_cast<u32>(i)));
    }
    *cursor = out + count;
}

}  // namespace emu
