/*
 * Turns debugger keys into command texts and paints register boxes over the console's text. OnKey
 * sends words such as STEP through the same command callback that typed lines use, so a key and
 * its typed command take one path. DrawOverlay asks the register callback for fresh lines on each
 * call, cuts them into groups at lines starting with "~" and stacks one box per group down the
 * right edge through DrawRegisterBox.
 */
#include "controller/debug_console.h"

#include <cstring>

#include "controller/console_font.h"

namespace emu {

namespace {

// Code page 437 single-line frame.
constexpr u8 kTopLeft = 0xDA;
constexpr u8 kTopRight = 0xBF;
constexpr u8 kBottomLeft = 0xC0;
constexpr u8 kBottomRight = 0xD9;
constexpr u8 kHorizontal = 0xC4;
constexpr u8 kVertical = 0xB3;

}  // namespace

CDebugConsole::CDebugConsole() : common::CConsole(kConsoleFont) {}

CDebugConsole::~CDebugConsole() = default;

// The context is handed back untouched on each call, so it has to stay valid until the callback is
// replaced or set to null.
void CDebugConsole::SetRegisterListCallback(RegisterListCallback callback, void* context) {
    registerCallback_ = callback;
    registerContext_ = context;
}

void CDebugConsole::SendCommand(const char* text) {
    CommandCallback callback = GetCommandCallback();
    if (callback) callback(GetCommandContext(), common::CNarrowString(text));
}

// With emulationMode set, key releases are left alone and just the F11 and F12 combinations
// matter. Otherwise the debugger keys are handled here and the rest goes to the line editor.
// Commands are sent on the press, not on the release.
bool CDebugConsole::OnKey(u8 key, bool down, bool wasDown, bool emulationMode) {
    const bool ctrl = IsCtrlHeld();
    const bool alt = IsAltHeld();
    const bool shift = IsShiftHeld();
    const bool hasCallback = GetCommandCallback() != nullptr;
    if (emulationMode) {
        if (!down) return false;
        if (key == dbgkey::kF12 && ctrl && hasCallback) {
            SendCommand("BREAK");
            // False although BREAK was sent, so the caller goes on handling the key.
            return false;
        }
        // Without Ctrl and Alt, F11 and F12 are the main window's.
        return (key == dbgkey::kF11 || key == dbgkey::kF12) && !ctrl && !alt;
    }
    switch (key) {
    case dbgkey::kF5:
        // The release answers true as well without sending anything, so neither half of the key
        // press reaches the base class.
        if (down && hasCallback) {
            if (ctrl) {
                SendCommand("GO");
                // GO stays in the console, so the console is marked changed to be drawn again.
                SignalChange();
            } else {
                SendCommand("START");
            }
        }
        return true;
    case dbgkey::kF7:
        if (down && hasCallback) SendCommand("STEP");
        return true;
    case dbgkey::kF8:
        if (down && hasCallback) SendCommand(shift ? "STEPOVEROVER" : "STEPOVER");
        return true;
    case dbgkey::kF11:
        if (!down) return true;
        // A plain F11 with a callback set answers false and is left to the caller; with Ctrl or
        // Alt it is swallowed.
        return ctrl || alt || !hasCallback;
    case dbgkey::kF12:
        if (!down) return true;
        if (hasCallback && ctrl) {
            SendCommand("BREAK");
            return true;
        }
        return ctrl || alt || !hasCallback;
    default: return common::CConsole::OnKey(key, down, wasDown, emulationMode);
    }
}

void CDebugConsole::DrawOverlay(common::CPixelSurface& surface, int rows, int columns,
                                const common::CConsoleColours&) {
    boxLines_.DeleteAll();
    common::CBitmap* picture = nullptr;
    if (registerCallback_) registerCallback_(registerContext_, &boxLines_, &picture);

    const int count = boxLines_.GetCount();
    int row = 0;
    int i = 0;
    while (i < count && row < rows) {
        const common::CStringBase* head = boxLines_.GetAt(i);
        const bool titled = head->GetLength() > 0 && head->GetCharAt(0) == '~';
        // Either way the scan ends at least one line past i: a title is skipped here, and an
        // untitled head does not start with "~" and so is passed by the loop. That keeps the outer
        // loop moving.
        const int first = titled ? i + 1 : i;
        int next = first;
        while (next < count) {
            const common::CStringBase* line = boxLines_.GetAt(next);
            if (line->GetLength() > 0 && line->GetCharAt(0) == '~') break;
            ++next;
        }
        // A group that draws nothing adds 0 rows, so the next box takes its place.
        row += DrawRegisterBox(boxLines_, titled ? *head : emptyTitle_, first, next - 1, surface, row, rows - row,
                               columns);
        i = next;
    }

    if (!picture) return;
    u32* const* table = surface.GetRowTable();
    if (!table) return;
    const int bits = picture->GetBitsPerPixel();
    // Clipped to the smaller of picture and surface, since the copy below has no bounds check of
    // its own. The picture goes in the top left corner and covers whatever was drawn there before.
    const int width = picture->GetWidth() < surface.GetWidth() ? picture->GetWidth() : surface.GetWidth();
    const int height = picture->GetHeight() < surface.GetHeight() ? picture->GetHeight() : surface.GetHeight();
    for (int y = 0; y < height; ++y) {
        u32* out = table[y];
        const u8* in = picture->GetRow(y);
        if (!out || !in) continue;
        if (bits == 32) {
            std::memcpy(out, in, static_cast<size_t>(width) * 4);
        } else if (bits == 24) {
            for (int x = 0; x < width; ++x) {
                const u8* p = in + x * 3;
                // The bytes lie in the order blue, green, red; the format has no alpha, so the
                // pixel is made opaque.
                out[x] = 0xFF000000u | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[1]) << 8 | p[0];
            }
        } else {
            return;
        }
    }
}

int CDebugConsole::DrawRegisterBox(common::CStringListBase& list, const common::CStringBase& title, int first,
                                   int last, common::CPixelSurface& surface, int topRow, int rowsAvailable,
                                   int columns) {
    const common::CConsoleColours box{kBoxBackground, kBoxText};
    const int titleLength = title.GetLength();
    // One or two leading "~" are dropped from the title. The empty title gives 0 - 1 = -1, which
    // the clamp below turns into 0.
    const int titleSkip = titleLength >= 2 && title.GetCharAt(0) == '~' && title.GetCharAt(1) == '~' ? 2 : 1;
    int titleWidth = titleLength - titleSkip;
    if (titleWidth < 0) titleWidth = 0;

    int width = titleWidth;
    for (int i = first; i <= last; ++i) {
        const common::CStringBase* line = list.GetAt(i);
        if (line && line->GetLength() > width) width = line->GetLength();
    }
    const int bodyCount = last - first + 1;
    if (width <= 0 || bodyCount <= 0) return 0;

    // The 4 extra columns are two for the frame and two for blanks beside the text. With 80
    // columns and a longest line of 20, the box is 24 wide, starts at column 56 and ends at 79.
    const int boxWidth = width + 4 < columns ? width + 4 : columns;
    const int x0 = columns - boxWidth;
    const int innerWidth = boxWidth - 4;
    // Body lines that do not fit are cut from the end: 10 lines with 8 rows left give a box of 8
    // rows showing the first 6.
    const int boxHeight = bodyCount + 2 < rowsAvailable ? bodyCount + 2 : rowsAvailable;
    const int innerHeight = boxHeight - 2;
    // Below 5 columns or 3 rows there is no room for text inside the frame, so nothing is drawn.
    if (innerWidth <= 0 || innerHeight <= 0) return 0;
    const int right = x0 + boxWidth - 1;
    const int bottom = topRow + boxHeight - 1;

    // Top edge with the title.
    DrawCell(surface, x0, topRow, kTopLeft, box);
    int x = x0 + 1;
    // The dash before the title is given up when the title is wider than the text area, which
    // happens when columns has clipped the box; the title then gains that cell.
    if (titleWidth > 0 && titleWidth <= innerWidth) DrawCell(surface, x++, topRow, kHorizontal, box);
    const char* titleText = title.GetNarrowText();
    for (int i = 0; i < titleWidth && x < right; ++i) {
        DrawCell(surface, x++, topRow, static_cast<u8>(titleText[titleSkip + i]), box);
    }
    while (x < right) DrawCell(surface, x++, topRow, kHorizontal, box);
    DrawCell(surface, right, topRow, kTopRight, box);

    for (int r = 0; r < innerHeight; ++r) {
        const int row = topRow + 1 + r;
        DrawCell(surface, x0, row, kVertical, box);
        DrawCell(surface, x0 + 1, row, ' ', box);
        DrawCell(surface, right - 1, row, ' ', box);
        DrawCell(surface, right, row, kVertical, box);
        const common::CStringBase* line = list.GetAt(first + r);
        const int length = line ? line->GetLength() : 0;
        if (length == 0) continue;  // the text under the box shows through
        const char* text = line->GetNarrowText();
        // Runs over the full inner width, so a short line is padded with blanks that cover the
        // console text beneath it.
        for (int c = 0; c < innerWidth; ++c) {
            DrawCell(surface, x0 + 2 + c, row, c < length ? static_cast<u8>(text[c]) : ' ', box);
        }
    }

    DrawCell(surface, x0, bottom, kBottomLeft, box);
    for (int c = x0 + 1; c < right; ++c) DrawCell(surface, c, bottom, kHorizontal, box);
    DrawCell(surface, right, bottom, kBottomRight, box);

    common::CRect leftCell;
    common::CRect rightCell;
    // Adds a black line along the lower edge of the bottom row, from the left side of the first
    // cell to the right side of the last. It is left out if either cell has no rectangle.
    if (GetCellRect(x0, bottom, &leftCell) && GetCellRect(right, bottom, &rightCell)) {
        DrawHLine(surface, leftCell.left, rightCell.right, leftCell.bottom, 0xFF000000);
    }
    return boxHeight;
}

}  // namespace emu
