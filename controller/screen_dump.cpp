/*
 * Takes the screen of video adapter 0 out as text or as a PNG file. The text path reads character
 * codes straight from video memory, using the geometry in the CRTC registers, and joins the rows
 * into one file. The PNG path first has the adapter draw the frame again into the machine's
 * surface, then encodes the surface's pixels. Both paths build their output in memory before the
 * file is written, and report failure through Fail.
 */
#include "controller/screen_dump.h"

#include <algorithm>
#include <vector>

#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "host/png_writer.h"
#include "video/video_adapter.h"
#include "video/vga_crtc.h"

namespace emu {

namespace {

// Null for a null machine, and also when adapter 0 is absent or of another class, since
// dynamic_cast then gives null.
CVgaVideoAdapter* Adapter(CComputer* machine) {
    return machine ? dynamic_cast<CVgaVideoAdapter*>(machine->GetVideoAdapter(0)) : nullptr;
}

bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Bytes outside printable ASCII show as a space (0, 20h, FFh) or '?'.
char Printable(u8 c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    return (c == 0 || c == 0xFF) ? ' ' : '?';
}

}  // namespace

std::vector<std::string> ScreenTextRows(CVgaVideoAdapter* adapter) {
    std::vector<std::string> rows;
    CVgaCore* card = adapter ? adapter->CurrentCard() : nullptr;
    const u8* memory = adapter ? adapter->VideoMemory() : nullptr;
    if (!card || !memory || !adapter->TotalBytes()) return rows;
    const auto& c = adapter->Crtc()->Get();
    // HDEN = 79 with HDEN_S = 0 gives 80 columns; HDEN_S = 1 would double that to 160.
    const u32 columns = static_cast<u32>((static_cast<u64>(c.HDEN) + 1) << c.HDEN_S);
    const u32 height = (c.CHHE & 0x1F) + 1;
    // Scan lines divided by the lines of one character row: VDED = 399 and a height of 16 give 25
    // rows, or 12 with DBLN set, as a partial row is dropped.
    const u32 count = (c.VDED + 1) / (height * (c.DBLN ? 2 : 1));
    // Works as a wrap-around mask only while TotalBytes is a power of two.
    const u32 mask = adapter->TotalBytes() - 1;
    const u32 start = card->GetDisplayStart(), pitch = card->GetLinePitch(), step = card->GetPixelStep();
    // The limits of 256 rows and 512 columns bound the loops whatever the registers hold.
    for (u32 r = 0; r < count && r < 256; ++r) {
        std::string line;
        for (u32 x = 0; x < columns && x < 512; ++x) {
            // Plane 0 holds the character code.
            const u64 address = static_cast<u64>(start) + static_cast<u64>(r) * pitch + static_cast<u64>(x) * step;
            // Clearing the low two address bits selects byte 0 of a four-byte group, which is
            // where plane 0 lies.
            line.push_back(Printable(memory[address & mask & ~3u]));
        }
        // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
        // erased. The empty row is still pushed, which keeps row numbers in step with the screen.
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

bool DumpScreenText(CComputer* machine, const char* path, std::string* error) {
    CVgaVideoAdapter* adapter = Adapter(machine);
    if (!adapter || !adapter->started) return Fail(error, "the machine has no video adapter");
    // ScreenTextRows does not test the mode itself, so it has to be ruled out here.
    if (!adapter->IsTextMode()) return Fail(error, "the screen is in a graphics mode");
    std::string text;
    for (const std::string& row : ScreenTextRows(adapter)) text += row + "\n";
    if (!host::WriteFileAtomically(path, std::vector<u8>(text.begin(), text.end())))
        return Fail(error, "the file cannot be written");
    return true;
}

bool DumpScreenPng(CComputer* machine, const char* path, std::string* error) {
    CScreenSurface* surface = machine ? machine->GetScreen() : nullptr;
    // A run that stops mid-frame leaves lines of the last frame undrawn:
    // the whole picture is drawn from video memory as it stands.
    CVgaVideoAdapter* adapter = Adapter(machine);
    if (adapter && adapter->started && surface) {
        surface->ForceRemark(surface->GetHeight());
        adapter->RenderVisibleLines(0);
    }
    if (!surface || !surface->GetPixels() || surface->GetWidth() <= 0 || surface->GetHeight() <= 0)
        return Fail(error, "the machine has no screen picture");
    const std::vector<u8> png =
        host::EncodePng(surface->GetPixels(), surface->GetWidth(), surface->GetHeight(), surface->GetWidth());
    if (!host::WriteFileAtomically(path, png)) return Fail(error, "the file cannot be written");
    return true;
}

}  // namespace emu
