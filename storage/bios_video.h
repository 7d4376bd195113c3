// The video BIOS of the built-in BIOS: INT 10h by AH, in a CGA flavour
// (functions 00h-0Fh) or a VGA flavour (the same, a VGA mode set and a few
// functions above 0Fh). It drives the adapter through its ports, video
// memory through the adapter's window operations and the BIOS data area
// through the x86 processor's system accessors. It keeps no state of its
// own: everything it remembers lies in the BIOS data area.
//
// The registers it reads and writes are those of the machine's x86
// processor (the one CPU state block); guest memory is reached through its
// implicit supervisor accessors, and ES-relative buffers through its
// checked accessors.
#pragma once

#include <array>
#include <utility>

#include "foundation/types.h"

namespace emu {

class CPortBusInterface;
class CVideoDevice;

// What the service works with; the built-in BIOS fills it when it is
// attached to the machine.
struct CBiosVideoContext {
    // The machine's port space (adapter registers).
    CPortBusInterface* ports = nullptr;
    // The adapter whose window the service writes; null: INT 10h unhandled.
    CVideoDevice* adapter = nullptr;
    // 0 = CGA BIOS, 2 = VGA BIOS.
    u32 videoKind = 2;
};

class CBiosVideo {
public:
    static constexpr u32 kCgaKind = 0;
    static constexpr u32 kVgaKind = 2;

    // An 8-bit DAC colour.
    struct Rgb {
        u8 red, green, blue;
        bool operator==(const Rgb&) const = default;
    };
    // A text rectangle: left column, top row, right column, bottom row.
    struct Rect {
        i32 left, top, right, bottom;
    };

    CBiosVideo() = default;
    explicit CBiosVideo(const CBiosVideoContext& context) : context_(context) {}

    void SetContext(const CBiosVideoContext& context) { context_ = context; }
    const CBiosVideoContext& Context() const { return context_; }

    // INT 10h on the CPU's registers, by AH; true = handled.
    bool VideoService();
    bool Service() { return VideoService(); }
    // The same for callers that hold a plain function and a context.
    static bool ServiceEntry(void* video) { return static_cast<CBiosVideo*>(video)->VideoService(); }
    // The VGA mode set (AH 00h) and the functions above 0Fh.
    bool VgaVideoService();

    // The mode set of the context's kind for AL = mode (bit 7 set keeps
    // video memory); registers other than the adapter's are left alone.
    bool SetMode(u8 mode);
    bool SetCgaMode(u8 mode);
    bool SetVgaMode(u8 mode);
    // One teletype character on page 0 with colour BL, as AH 0Eh with
    // BH 00h; AX and BX are kept.
    bool Teletype(u8 character);
    // Each character of text (null: none) through AH 0Eh with BH 00h, then
    // 0Dh 0Ah with newline; AX and BX are kept.
    void PrintText(const char* text, bool newline);

    // The operations behind the functions; all read the BIOS data area
    // afresh.
    bool SetCursor(i32 page, i32 row, i32 column);
    bool ReadTextCell(i32 page, i32 row, i32 column, u8* character, u8* attribute);
    // An attribute below 0 writes characters only.
    bool WriteTextCells(i32 page, i32 row, i32 column, u8 character, i32 attribute, i32 count);
    // lines < 0 scrolls up by -lines, otherwise down (0 meaning 25).
    bool ScrollText(i32 page, Rect rect, i32 lines, u8 character, i32 attribute);
    // Both work on the active page whatever page the caller names.
    bool ReadPixel(i32 x, i32 y, u8* value);
    bool WritePixel(i32 x, i32 y, u8 colour);
    bool DrawGraphicsChar(i32 row, i32 column, u8 character, u8 colour, i32 count);
    bool ScrollGraphics(i32 page, Rect rect, i32 lines, i32 fill);

    // The DAC palettes the VGA mode set loads.
    static const std::array<Rgb, 64>& EgaPalette();
    static const std::array<Rgb, 64>& CgaPalette();
    static const std::array<Rgb, 256>& ColourPalette256();

    // The adapter accesses (window bytes, register ports and the mode set's
    // stores to video memory) made since the last call: the measure of the
    // services' work, which the built-in BIOS charges to the guest.
    u64 TakeAccesses() { return std::exchange(accesses_, 0); }

private:
    bool TeletypeOn(u8 page, u8 character, u8 colour);
    // The adapter's window, counted.
    u8 Window(u64 address, u8 noLatch);
    void SetWindow(u64 address, u8 value);

    CBiosVideoContext context_;
    u64 accesses_ = 0;
};

}  // namespace emu
