/*
 * Turns the state of the VGA register blocks into rows of pixels, one display line at a time.
 * BeginFrame sets the row height and countdown; RenderLine, called for the lines in order, updates
 * the status bits, restarts the address at the frame's top and at the split, and moves it on when
 * the row countdown runs out. DrawLine picks a whole-line routine or a per-cell expander by mode
 * and adds the cursors last. LineAddress and RowCountdown carry over from line to line, so a start
 * in mid-frame needs SeekLine to bring them to the right values.
 */
#include "video/vga_renderer.h"

#include <algorithm>

#include "framework/screen_surface.h"
#include "video/cursor_overlay.h"
#include "video/vga_attribute.h"
#include "video/vga_core.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace emu {

namespace {

// A CRTC field scaled by its shift; shifts beyond the field's width give 0.
i64 Scaled(u32 value, u8 shift) { return shift < 32 ? static_cast<i64>(static_cast<u64>(value) << shift) : 0; }

// The low bits of an end register shifted and cut again, the rest kept.
u32 ShiftedEnd(u32 value, u8 shift) {
    const u32 low = shift < 32 ? ((value & 31u) << shift) & 31u : 0;
    return (value & ~31u) | low;
}

}  // namespace

void CVgaRenderer::Attach(CVgaCoreOwner* owner, VgaDisplayMode* mode, CCursorOverlay* cursor) {
    owner_ = owner;
    mode_ = mode;
    cursor_ = cursor;
}

void CVgaRenderer::SetVideoMemory(const u8* memory, u32 size) {
    memory_ = size ? memory : nullptr;
    // SMSK wraps addresses correctly only for a power-of-two size. Size 0 also drops the pointer,
    // which makes RenderLine skip drawing.
    SMSK = size ? size - 1 : 0;
}

u8 CVgaRenderer::Byte(u32 address) const { return memory_[address & SMSK]; }

u32 CVgaRenderer::Word(u32 address) const {
    return Byte(address) | Byte(address + 1) << 8 | Byte(address + 2) << 16 | static_cast<u32>(Byte(address + 3)) << 24;
}

u32 CVgaRenderer::Palette(u32 index) const { return palette_[index & 0xFF]; }

bool CVgaRenderer::BeginFrame() {
    const auto& c = owner_->Crtc()->Get();
    i32 r = (c.CHHE + 1) & 0xFF;
    if (r > 2 && owner_->CurrentCard()->IsGraphicsMode()) r = 1;
    const bool changed = r != RowHeight;
    RowHeight = r;
    const bool text = !(owner_->Graphics()->Get().GR6 & 1);
    // Double scanning doubles the countdown in text modes or at row height 1: a text row of height
    // 16 lasts 32 lines, while a graphics row of height 2 stays at 2.
    RowCountdown = (c.DBLN && (text || r == 1)) ? 2 * r : r;
    return changed;
}

// The row address and countdown RenderLine reaches at the start of line,
// from the frame's first line, without drawing or touching the status.
void CVgaRenderer::SeekLine(i32 line) {
    const auto& c = owner_->Crtc()->Get();
    CVgaCore* card = owner_->CurrentCard();
    if (!card || line <= 0) return;
    const bool interlaced = mode_->interlaced == 1;
    const bool text = !(owner_->Graphics()->Get().GR6 & 1);
    const i32 reload = (c.DBLN && (text || RowHeight == 1)) ? 2 * RowHeight : RowHeight;
    const i64 split = interlaced ? 2 * static_cast<i64>(c.LCID) : static_cast<i64>(c.LCID);
    const u32 pitch = card->GetLinePitch();
    const bool cgaRows = owner_->GetPixelMode() < 8 && !(c.CR17 & 1);
    LineAddress = card->GetDisplayStart();
    for (i32 y = 0; y < line; ++y) {
        if (y == split) {
            LineAddress = 0;
            RowCountdown = reload;
        }
        if (--RowCountdown != 0) continue;
        RowCountdown = reload;
        if (!(cgaRows && (y & RowHeight) == 0)) LineAddress += pitch;
    }
}

bool CVgaRenderer::GetTextCursorCell(u32* address, u32* column, u32* row) {
    CVgaCore* card = owner_ ? owner_->CurrentCard() : nullptr;
    if (!card || card->IsGraphicsMode()) return false;
    const auto& c = owner_->Crtc()->Get();
    const u32 h = (c.CHHE + 1u) & 0xFF;
    // Height 0, from CHHE 255, fails the CRST test here, before h is used as a divisor.
    if (!c.CREN || c.CRST > c.CEND || c.CRST >= h) return false;
    const u64 rows = (static_cast<u64>(c.VDED) + 1) / (c.DBLN ? 2 * h : h);
    const u64 columns = static_cast<u64>(Scaled(c.HDEN + 1, c.HDEN_S));
    if (columns == 0) return false;
    // CRPS counts cells from the display start, which is added just for the address. With 80
    // columns and CDLY 0, position 170 is row 2, column 10.
    const u64 y = c.CRPS / columns;
    if (y >= rows) return false;
    *row = static_cast<u32>(y);
    *column = static_cast<u32>(((c.CRPS + c.CDLY) & 0xFFFF) - columns * y);
    *address = (c.CRPS + c.CDLY + card->GetDisplayStart()) & 0xFFFF;
    return true;
}

bool CVgaRenderer::RenderLine(i32 line, i32, i32 width, u32* row, u32 skip, i32) {
    // A skipped line leaves address, countdown and status as they were.
    if (skip) return true;
    if (RedrawLines > 0) --RedrawLines;
    const auto& c = owner_->Crtc()->Get();
    i64 svbl = c.SVBL, svrt = c.SVRT, vded = c.VDED;
    if (svrt >= static_cast<i64>(c.VTLN) + 2) return false;
    const bool interlaced = mode_->interlaced == 1;
    if (interlaced) {
        svbl *= 2;
        svrt *= 2;
        // vded is the last visible line counted from 0, so 239 becomes 479 and not 478.
        vded = 2 * vded + 1;
    }
    u8& status = owner_->Registers().inputStatus1;
    status &= static_cast<u8>(~0x09);
    if (line >= svbl && line != 0) status |= 0x01;
    if (line >= svrt && line != 0) status |= 0x08;
    const bool drawn = line < svbl && line < svrt && line <= vded && width != 0 && row;

    // Horizontal windows in character clocks.
    const i64 b0 = Scaled(c.HBLS, c.HBLS_S);
    // Only the low six bits of the end are compared, so blanking runs to the first clock at or
    // after b0 that matches them: b0 = 80 with end 2 gives 80 + 50 = 130. Retrace below does the
    // same with five bits.
    i64 d = static_cast<i64>(ShiftedEnd(c.EHBL, c.EHBL_S) & 63) - (b0 & 63);
    const i64 b1 = b0 + (d < 0 ? d + 64 : d);
    const i64 r0 = Scaled(c.HRTS, c.HRTS_S);
    d = static_cast<i64>(ShiftedEnd(c.HRTE, c.HRTE_S) & 31) - (r0 & 31);
    const i64 r1 = r0 + (d < 0 ? d + 32 : d);

    CVgaCore* card = owner_->CurrentCard();
    const auto& a = owner_->Attribute()->Get();
    const bool text = !(owner_->Graphics()->Get().GR6 & 1);
    const i32 reload = (c.DBLN && (text || RowHeight == 1)) ? 2 * RowHeight : RowHeight;
    if (line == 0) {
        LineAddress = card->GetDisplayStart();
        VLGRI = BLGRI = -1;
        HPEL = a.AR13 & 15;
    }
    // The split is applied before drawing, so the matching line itself already shows address 0.
    // AR10 bit 5 keeps panning out of the part below.
    if (static_cast<i64>(line) == (interlaced ? 2 * static_cast<i64>(c.LCID) : static_cast<i64>(c.LCID))) {
        LineAddress = 0;
        RowCountdown = reload;
        if (a.AR10 & 0x20) HPEL = 0;
    }

    const i32 h = static_cast<i32>(Scaled(c.HRTS, c.HRTS_S)) + c.HRDL;
    // The accumulator sums how far the retrace position has moved from line to line; previousShift
    // is its value before this line's move. Going from 84 to 86 adds 2.
    const i32 previousShift = mode_->retraceAccumulator;
    mode_->retraceAccumulator += h - mode_->lastRetrace;
    mode_->lastRetrace = h;
    const u32 lineStart = LineAddress;
    const u32 step = card->GetPixelStep();

    if (drawn && memory_) {
        const i32 limit = surface_ ? std::min(surface_->GetWidth(), width) : width;
        // Large shifts can give clocks beyond 32 bits; the cap keeps them from turning negative in
        // the cast.
        auto clamp = [](i64 v) { return static_cast<i32>(std::min<i64>(v, 1 << 30)); };
        if (limit > 0) DrawLine(line, row, limit, step, previousShift, clamp(b0), clamp(b1), clamp(r0), clamp(r1));
    }

    // Drawing moves the address along the line; it goes back so that the next scan line of the
    // same row starts at the same place.
    LineAddress = lineStart;
    if (--RowCountdown != 0) return true;
    RowCountdown = reload;
    const bool cgaBank = owner_->GetPixelMode() < 8 && !(c.CR17 & 1) && (line & RowHeight) == 0;
    if (!cgaBank) LineAddress += card->GetLinePitch();
    return true;
}

void CVgaRenderer::DrawLine(i32 line, u32* row, i32 limit, u32 step, i32 previousShift, i32 b0, i32 b1, i32 r0,
                            i32 r1) {
    const auto& c = owner_->Crtc()->Get();
    const auto& a = owner_->Attribute()->Get();
    CVgaCore* card = owner_->CurrentCard();
    palette_ = owner_->GetDac()->VisiblePalette();
    rowWidth_ = limit;
    const i32 cw = mode_->charWidth > 0 ? mode_->charWidth : 8;
    i64 n = std::min(Scaled(c.HDEN + 1, c.HDEN_S), Scaled(c.HTCH, c.HTCH_S) + 5);
    n = std::clamp<i64>(n, 0, 1 << 20);
    // Retrace covers both its ends, while blanking leaves out b0 itself. Cells inside produce no
    // pixels but still move the address, so what follows closes up to the left.
    auto inWindow = [&](i64 i) { return (r0 <= i && i <= r1) || (b0 < i && i <= b1); };
    u32* cursor = row;

    if (!a.SCEN || (owner_->Sequencer()->Get().SR1 & 0x20)) {
        // Past the row's end only the address would move, and it is put
        // back at the end of the line.
        for (i64 i = 0; i < n && cursor < row + limit; ++i, LineAddress += step) {
            if (inWindow(i)) continue;
            for (i32 k = 0; k < cw && cursor < row + limit; ++k) *cursor++ = 0;
        }
    } else {
        // True when no cell falls in a window. The text, packed 8-bit and RGB whole-line routines
        // are chosen only then, and only if the address step matches the cell width.
        const bool clear = b0 >= n && b1 >= n && r0 >= n && r1 >= n;
        const u8 bpp = owner_->GetPixelMode();
        const u8 gr5 = owner_->Graphics()->Get().GR5;
        const u32 shiftMode = (gr5 >> 5) & 3;
        const bool cr17 = c.CR17 & 1;
        const bool textMode = !card->IsGraphicsMode();
        const i32 cells = static_cast<i32>(n);
        const u32 ucw = static_cast<u32>(cw);
        CellExpander cell = &CVgaRenderer::SkipCell;
        bool whole = false;
        if (textMode) {
            if (clear && step == ucw) {
                RenderTextLine(&cursor, step, line, cells);
                whole = true;
            } else {
                cell = &CVgaRenderer::RenderTextCell;
            }
        } else if (bpp == 0 && !(gr5 & 0x40) && !cr17 && shiftMode == 0) {
            cell = &CVgaRenderer::RenderCga2Cell;
        } else if (bpp == 0 && !(gr5 & 0x40) && !cr17 && shiftMode == 1) {
            cell = &CVgaRenderer::RenderCga4Cell;
        } else if (bpp == 0 && !(gr5 & 0x40) && cr17 && shiftMode == 0) {
            if (cw == 8 && step == 4) {
                if (HPEL == 0)
                    RenderPlanarLine(&cursor, cells);
                else
                    RenderPlanarLinePanned(&cursor, cells);
                whole = true;
            } else {
                cell = &CVgaRenderer::RenderPlanarCell;
            }
        } else if (bpp == 0 && !(gr5 & 0x40)) {
            cell = &CVgaRenderer::SkipCell;
        } else if (bpp == 0) {
            if (previousShift == 0 && mode_->retraceAccumulator == 0 && HPEL == 0 && !(c.CR14 & 0x20) && cw == 8 &&
                step == 4) {
                RenderVga256Line(&cursor, cells);
                whole = true;
            } else {
                cell = &CVgaRenderer::RenderVga256Cell;
            }
        } else if (bpp == 4) {
            cell = &CVgaRenderer::RenderPacked4Cell;
        } else if (bpp == 8) {
            if (clear && step == ucw) {
                RenderPacked8Line(&cursor, step, cells);
                LineAddress += step * static_cast<u32>(cells);
                whole = true;
            } else {
                cell = &CVgaRenderer::RenderPacked8Cell;
            }
        } else if (bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32) {
            const u32 bytes = bpp == 24 ? 3 : bpp == 32 ? 4 : 2;
            if (clear && step == bytes * ucw) {
                if (bpp == 15) RenderRgb15Line(&cursor, cw, cells);
                if (bpp == 16) RenderRgb16Line(&cursor, cw, cells);
                if (bpp == 24) RenderRgb24Line(&cursor, cw, cells);
                if (bpp == 32) RenderRgb32Line(&cursor, cw, cells);
                LineAddress += step * static_cast<u32>(cells);
                whole = true;
            } else {
                cell = bpp == 15 ? &CVgaRenderer::RenderRgb15Cell
                       : bpp == 16 ? &CVgaRenderer::RenderRgb16Cell
                       : bpp == 24 ? &CVgaRenderer::RenderRgb24Cell
                                   : &CVgaRenderer::RenderRgb32Cell;
            }
        }
        if (!whole) {
            // Expanders of fixed 8-pixel cells take 8 whatever the width.
            const i32 widest = std::max(cw, 8);
            i64 count = n;
            // Only cells that fit whole are drawn: 80 cells of 9 pixels in a row of 640 become 71,
            // which keeps fixed 8-pixel expanders inside the row too.
            if (count * widest > limit) count = limit / widest;
            for (i64 i = 0; i < count; ++i, LineAddress += step) {
                if (!clear && inWindow(i)) continue;
                (this->*cell)(&cursor, cw, line, static_cast<u32>(i), previousShift);
            }
        }
        if (textMode) DrawTextCursor(row, limit, line);
    }

    // Composed last so that it lies over the picture, also when the screen is switched off.
    if (cursor_ && cursor_->shownEnabled) cursor_->ComposeLine(row, std::min(mode_->visibleWidth, limit), line);
}

void CVgaRenderer::DrawTextCursor(u32* row, i32 limit, i32 line) {
    u32 address = 0, column = 0, y = 0;
    if (BLNK || !GetTextCursorCell(&address, &column, &y)) return;
    const auto& c = owner_->Crtc()->Get();
    // Scan lines of the row scan counter: two display lines each when the
    // rows are double-scanned.
    const i64 scan = c.DBLN ? 2 : 1;
    const i64 rowTop = static_cast<i64>(y) * RowHeight * scan;
    const i64 top = rowTop + static_cast<i64>(c.CRST) * scan;
    const i64 bottom = rowTop + std::min<i64>(c.CEND, RowHeight - 1) * scan + scan - 1;
    if (line < top || line > bottom) return;
    // The cursor colour comes from the cell's attribute; word mode doubles.
    const u32 cell = (c.CR17 & 0x40) ? address : address * 2;
    // A planar offset spans four bytes, hence the factor 4; the attribute is in plane 1, and its
    // low nibble is the foreground colour.
    const u32 colour = Palette((Word(cell * 4) >> 8) & 0x0F);
    const i32 cw = mode_->charWidth > 0 ? mode_->charWidth : 8;
    const i64 first = static_cast<i64>(column) * cw;
    for (i64 x = first; x < first + cw && x < limit; ++x) row[x] = colour;
}

}  // namespace emu
