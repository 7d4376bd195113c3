// The VGA scan-out: steps the CRT controller's display address counter,
// character-row countdown, line-compare split, vertical blank and retrace
// status bits and latched pel panning line by line, and expands each drawn
// line of video memory into a 32-bit screen row through the expander that
// the register state calls for, then lays the hardware cursor over it.
// One renderer per adapter holds the one set of scan-out variables; the
// adapter sets the row height and countdown once per frame (BeginFrame) and
// forwards its RenderLine here. It reads registers and video memory only.
#pragma once

#include "foundation/types.h"

namespace emu {

class CCursorOverlay;
class CScreenSurface;
class CVgaCoreOwner;
struct VgaDisplayMode;

class CVgaRenderer {
public:
    // Per-character expander: writes one character clock at *cursor and
    // advances it past the pixels written.
    using CellExpander = void (CVgaRenderer::*)(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);

    // owner: registers, current card, DAC and pixel mode; mode: the display-
    // mode record (character width, visible width, interlace, retrace
    // accumulator and last retrace position); cursor may be null.
    void Attach(CVgaCoreOwner* owner, VgaDisplayMode* mode, CCursorOverlay* cursor);
    // Rows are never written beyond the surface's width; without a surface
    // the width RenderLine is given is the limit.
    void SetSurface(CScreenSurface* surface) { surface_ = surface; }
    // size a power of two; SMSK = size - 1. Null memory draws nothing.
    void SetVideoMemory(const u8* memory, u32 size);
    // The dirty-page table of a card's linear frame buffer: one counter per
    // 1 KB page of video memory; null while no such table exists.
    void SetDirtyPages(u8* counters, u32 pageCount) {
        dirtyPages_ = counters;
        dirtyPageCount_ = counters ? pageCount : 0;
    }

    // Once per frame, before line 0: RowHeight from the maximum scan line
    // (1 in graphics modes above 2) and RowCountdown with the double-scan
    // rule. True when RowHeight changed (the caller redraws everything).
    bool BeginFrame();

    // Steps line (0 = first of the frame) and, with a row and width != 0,
    // draws it. skip returns at once. False only for an invalid vertical
    // timing (retrace start at or beyond total + 2).
    bool RenderLine(i32 line, i32 x, i32 width, u32* row, u32 skip, i32 tick);

    // The visible text cursor: the memory word's address (a CRTC address
    // plus the display start, 16 bits), its column and character row.
    // Sets the row address and countdown for a frame resumed at line
    // (a loaded machine): what drawing lines 0..line-1 would leave.
    void SeekLine(i32 line);
    bool GetTextCursorCell(u32* address, u32* column, u32* row);

    // Scan-out variables (saved by the adapter under their tags).
    u32 LineAddress = 0;   // display address counter, bytes
    i32 RowCountdown = 1;  // scan lines left in the character row
    i32 RowHeight = 1;     // scan lines per character row
    u8 HPEL = 0;           // "HPEL": pel panning latched at line 0
    bool BLNK = false;     // "BLNK": blink phase
    i32 VLGRI = -1;        // "VLGRI"
    i32 BLGRI = -1;        // "BLGRI"
    u32 SMSK = 0;          // "SMSK": video memory bytes - 1
    i32 RedrawLines = 0;   // lines drawn whatever the dirty pages say
    u64 VMEMDR = 0;        // "VMEMDR": display read base, from memory start

    // ---- expanders (pixel_expand.cpp)
    void RenderTextCell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderCga2Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderCga4Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderPlanarCell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderVga256Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderPacked4Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderPacked8Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderRgb15Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderRgb16Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderRgb24Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void RenderRgb32Cell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);
    void SkipCell(u32** cursor, i32 cellWidth, i32 line, u32 index, i32 previousShift);

    void RenderTextLine(u32** cursor, u32 step, i32 line, i32 cells);
    void RenderPlanarLine(u32** cursor, i32 cells);
    void RenderPlanarLinePanned(u32** cursor, i32 cells);
    void RenderVga256Line(u32** cursor, i32 cells);
    void RenderPacked8Line(u32** cursor, u32 step, i32 cells);
    void RenderRgb15Line(u32** cursor, i32 cellWidth, i32 cells);
    void RenderRgb16Line(u32** cursor, i32 cellWidth, i32 cells);
    void RenderRgb24Line(u32** cursor, i32 cellWidth, i32 cells);
    void RenderRgb32Line(u32** cursor, i32 cellWidth, i32 cells);

private:
    // Draws the line into row, at most limit pixels; b0..r1 the blank and
    // retrace windows in character clocks.
    void DrawLine(i32 line, u32* row, i32 limit, u32 step, i32 previousShift, i32 b0, i32 b1, i32 r0, i32 r1);
    void DrawTextCursor(u32* row, i32 limit, i32 line);
    // Whole-line rule of the extended modes: false when the span's pages are
    // clean and nothing asks for a redraw.
    bool SpanDirty(u32 start, u32 bytes, int decay);
    u32 Word(u32 address) const;
    u8 Byte(u32 address) const;
    u32 Palette(u32 index) const;

    CVgaCoreOwner* owner_ = nullptr;
    VgaDisplayMode* mode_ = nullptr;
    CCursorOverlay* cursor_ = nullptr;
    CScreenSurface* surface_ = nullptr;
    const u8* memory_ = nullptr;
    u8* dirtyPages_ = nullptr;
    u32 dirtyPageCount_ = 0;
    const u32* palette_ = nullptr;  // the DAC's visible palette while drawing
    i32 rowWidth_ = 0;              // pixels the current row may take
};

}  // namespace emu
