// Frames per second of the scan-out renderer for 80 x 25 text (720 x 400)
// and 1024 x 768 at 32 bits per pixel, each with every line drawn again
// and with an unchanged picture (text: the surface holds every line, so
// lines are only stepped; 32 bits: no page written, so lines are skipped).
// Then the ViRGE 2D engine's host time per command for the largest commands
// a guest can queue that touch no pixel or one (outside the video memory,
// clipped, a line of the longest rows), beside commands over a 1024 x 768
// screen and their time per pixel touched; then the largest and the
// screen BitBLT written back to back on a clock of 100 M ticks a second,
// with the guest time each holds the writer and the host time a guest
// microsecond takes.
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "framework/screen_surface.h"
#include "video/canvas.h"
#include "video/cursor_overlay.h"
#include "video/s3_engine.h"
#include "video/vga_attribute.h"
#include "video/vga_core.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_renderer.h"
#include "video/vga_sequencer.h"

namespace {

class CBenchOwner : public emu::CVgaCoreOwner {
public:
    void SetChanged(bool on) override { changed = on; }
    bool IsChanged() const override { return changed; }
    void ComputeDisplayMode() override {}
    u8 GetPixelMode() const override { return pixelMode; }
    void StorePixelMode(u8 mode) override { pixelMode = mode; }
    emu::CVgaDac* GetDac() override { return &dac; }
    emu::CVgaCrtc* Crtc() override { return &crtc; }
    emu::CVgaAttributeController* Attribute() override { return &attr; }
    emu::CVgaSequencer* Sequencer() override { return &seq; }
    emu::CVgaGraphicsController* Graphics() override { return &gc; }
    emu::CVgaCore* CurrentCard() override { return &card; }
    emu::VgaGeneralRegisters& Registers() override { return regs; }

    bool changed = false;
    u8 pixelMode = 0;
    emu::VgaGeneralRegisters regs;
    emu::CVgaCrtc crtc{this};
    emu::CVgaAttributeController attr{this};
    emu::CVgaSequencer seq{this};
    emu::CVgaGraphicsController gc{this};
    emu::CVgaDac dac{this};
    emu::CVgaCore card{this};
};

class CBenchSurface : public emu::CScreenSurface {
public:
    CBenchSurface(int width, int height) : store(static_cast<size_t>(width) * height) {
        width_ = width;
        height_ = height;
        pixels_ = store.data();
    }
    std::vector<u32> store;
};

struct Rig {
    Rig(int width, int height, u32 memoryBytes) : surface(width, height), memory(memoryBytes + 1024) {
        for (emu::CDevice* d : std::initializer_list<emu::CDevice*>{&a.crtc, &a.attr, &a.seq, &a.gc, &a.dac, &a.card}) {
            d->SetComputer(nullptr, nullptr, nullptr, nullptr, nullptr, &surface, nullptr, nullptr, nullptr);
            int minimum = 0;
            d->Start(&minimum);
        }
        renderer.Attach(&a, &mode, &cursor);
        renderer.SetSurface(&surface);
        renderer.SetVideoMemory(memory.data(), memoryBytes);
    }
    void Out(u32 port, u8 v) { emu::CVgaCore::VgaPortWrite(&a, port, 1, &v); }
    void Seq(u8 i, u8 v) { Out(0x3C4, i), Out(0x3C5, v); }
    void Gc(u8 i, u8 v) { Out(0x3CE, i), Out(0x3CF, v); }
    void Timing(u32 cols, u32 lines) {
        auto& c = a.crtc.Edit();
        c.HDEN = cols - 1;
        c.HTCH = cols + 15;
        c.HBLS = cols + 1;
        c.EHBL = (cols + 10) & 63;
        c.HRTS = cols + 3;
        c.HRTE = (cols + 8) & 31;
        c.VDED = lines - 1;
        c.SVBL = lines;
        c.SVRT = lines + 10;
        c.VTLN = lines + 40;
        c.LCID = 0x3FF;
    }
    void Finish() {
        a.card.ComputeDisplayMode(&mode);
        for (u32 i = 0; i < 256; ++i) a.dac.VisiblePalette()[i] = 0xFF000000u | i * 0x010203u;
    }
    // Frames per second over frames frames; draw false steps lines only.
    double Run(int frames, bool draw, bool redraw) {
        using Clock = std::chrono::steady_clock;
        const i32 lines = static_cast<i32>(a.crtc.Get().VTLN) + 2;
        const auto start = Clock::now();
        for (int f = 0; f < frames; ++f) {
            if (redraw) renderer.RedrawLines = lines + 1;
            renderer.BeginFrame();
            for (i32 line = 0; line < lines; ++line) {
                const bool visible = line < surface.GetHeight();
                u32* row = visible ? surface.store.data() + static_cast<size_t>(line) * surface.GetWidth() : nullptr;
                if (draw && visible)
                    renderer.RenderLine(line, 0, surface.GetWidth(), row, 0, -1);
                else
                    renderer.RenderLine(line, 0, 0, nullptr, 0, -1);
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return seconds > 0 ? frames / seconds : 0;
    }
    CBenchSurface surface;
    std::vector<u8> memory;
    CBenchOwner a;
    emu::VgaDisplayMode mode;
    emu::CCursorOverlay cursor;
    emu::CVgaRenderer renderer;
};

void Report(const char* what, double fps) { std::printf("%-40s %10.1f frames/s\n", what, fps); }

// A processor clock that a held writer moves on; rate 0: none.
struct ClockOwner : emu::CS3EngineOwner {
    u64 EngineTicks() override { return now; }
    u64 EngineTickRate() override { return rate; }
    void HoldWriter(u64 ticks) override { now += ticks; }
    u64 now = 0, rate = 0;
};

// The engine over 4 MB of video memory, programmed through its registers.
struct EngineRig {
    static constexpr u32 kBytes = 4 << 20;
    EngineRig() : memory(kBytes, 0x5A), engine(&owner, &canvas, memory.data(), kBytes) {
        canvas.Init(memory.data(), static_cast<i32>(kBytes), 0);
        engine.Reset();
    }
    void W(u32 r, u32 v) { engine.WriteRegister(r, 4, reinterpret_cast<const u8*>(&v)); }
    // Microseconds per command over count runs of command().
    template <typename F>
    double Each(int count, F command) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) command();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    }

    ClockOwner owner;
    std::vector<u8> memory;
    emu::CCanvas canvas;
    emu::CS3Engine engine;
};

void EngineReport(const char* what, double us, double pixels) {
    if (pixels > 0)
        std::printf("%-52s %10.2f us/command %8.2f ns/pixel\n", what, us, us * 1000 / pixels);
    else
        std::printf("%-52s %10.2f us/command\n", what, us);
}

void BenchEngine() {
    // Command word: bit 1 clip, 2-4 bytes per pixel less one, 17-24 the
    // raster operation, 25 and 26 left to right and top to bottom, 27-30
    // the command (0 BitBLT, 2 fill, 3 line).
    constexpr u32 kClip = 1u << 1, kForward = 3u << 25, kCopy = 0xCCu << 17, kPattern = 0xF0u << 17;
    constexpr u32 kBlit = 0u << 27, kFill = 2u << 27, kLine = 3u << 27;
    const auto size = [](u32 w, u32 h) { return (w - 1) << 16 | h; };
    const auto xy = [](i32 x, i32 y) { return (static_cast<u32>(x) & 0xFFF) << 16 | (static_cast<u32>(y) & 0xFFF); };
    EngineRig r;
    r.W(0xA4E4, 4095u << 16 | 4095);  // both strides 4095 bytes
    r.W(0xA504, size(2048, 2047));
    r.W(0xA508, xy(0, 0));
    r.W(0xA50C, xy(0, -2048));  // rows -2048 to -2: before the video memory
    EngineReport("BitBLT 2048 x 2047 outside the video memory", r.Each(200, [&] {
        r.W(0xA500, kBlit | kCopy | kForward);
    }), 0);
    EngineReport("fill 2048 x 2047 outside the video memory", r.Each(200, [&] {
        r.W(0xA500, kFill | kPattern | kForward);
    }), 0);
    r.W(0xA4DC, 7u << 16 | 7);  // clip: column 7, row 7
    r.W(0xA4E0, 7u << 16 | 7);
    r.W(0xA50C, xy(0, 0));
    EngineReport("BitBLT 2048 x 2047 clipped to one pixel", r.Each(200, [&] {
        r.W(0xA500, kBlit | kCopy | kForward | kClip);
    }), 1);
    // 2047 rows of 2048 columns each (step 2^31 - 1 in 12.20 fixed point),
    // ends 0-0: a line of one pixel.
    r.W(0xA8E4, 4095u << 16 | 4095);
    r.W(0xA96C, 0);
    r.W(0xA970, 0x7FFFFFFF);
    r.W(0xA974, 0);
    r.W(0xA978, 2047);
    r.W(0xA97C, 2047);
    EngineReport("line of 2047 rows, 2048 columns a row", r.Each(200, [&] {
        r.W(0xA900, kLine | kPattern);
    }), 0);
    // Strides 0: every row of the rectangle is the same row of the memory,
    // 2048 pixels written 2047 times over.
    r.W(0xA4E4, 0);
    r.W(0xA508, xy(0, 0));
    r.W(0xA50C, xy(0, 0));
    EngineReport("BitBLT 2048 x 2047 over one row (strides 0)", r.Each(5, [&] {
        r.W(0xA500, kBlit | kCopy | kForward);
    }), 2048.0 * 2047);
    r.W(0xA4E4, 1024u << 16 | 1024);
    r.W(0xA504, size(1024, 768));
    r.W(0xA508, xy(0, 768));
    EngineReport("BitBLT 1024 x 768 inside", r.Each(20, [&] {
        r.W(0xA500, kBlit | kCopy | kForward);
    }), 1024.0 * 768);
    EngineReport("fill 1024 x 768 inside", r.Each(20, [&] {
        r.W(0xA500, kFill | kPattern | kForward);
    }), 1024.0 * 768);

    // Back to back on a clock: each command waits for the one before.
    r.owner.rate = 100000000;
    const auto guest = [&](const char* what, int count) {
        r.W(0xA500, kBlit | kCopy | kForward);  // the first waits for none
        const u64 start = r.owner.now;
        const double us = r.Each(count, [&] { r.W(0xA500, kBlit | kCopy | kForward); });
        const double guestUs = static_cast<double>(r.owner.now - start) / count / 100.0;
        std::printf("%-52s %10.2f us/command %8.0f guest us held %6.3f host us/guest us\n", what, us, guestUs,
                    us / guestUs);
    };
    guest("BitBLT 1024 x 768 inside, back to back", 20);
    r.W(0xA4E4, 0);
    r.W(0xA504, size(2048, 2047));
    r.W(0xA508, xy(0, 0));
    r.W(0xA50C, xy(0, 0));
    guest("BitBLT 2048 x 2047 one row, back to back", 5);
}

}  // namespace

int main() {
    {
        Rig r(720, 400, 256 * 1024);
        r.Seq(1, 0x01);
        r.Seq(1, 0x00);  // 9 dots
        r.Seq(4, 0x02);
        r.Gc(5, 0x10);
        r.Gc(6, 0x0E);
        auto& c = r.a.crtc.Edit();
        c.CHHE = 15;
        c.CR17 = 0xA3;
        c.LOFS = 40;
        c.CREN = true;
        c.CRST = 14;
        c.CEND = 15;
        r.Timing(80, 400);
        r.Finish();
        for (u32 cell = 0; cell < 2000; ++cell) {
            r.memory[cell * 8] = static_cast<u8>(cell * 7);
            r.memory[cell * 8 + 1] = static_cast<u8>(0x07 + (cell & 0x70));
        }
        for (u32 i = 0; i < 256 * 32; ++i) r.memory[i * 4 + 2] = static_cast<u8>(i * 13);
        Report("80 x 25 text, full redraw", r.Run(2000, true, true));
        Report("80 x 25 text, unchanged", r.Run(20000, false, false));
    }
    {
        Rig r(1024, 768, 4 * 1024 * 1024);
        r.Seq(1, 0x01);
        r.Seq(4, 0x06);
        r.Gc(5, 0x40);
        r.Gc(6, 0x05);
        auto& c = r.a.crtc.Edit();
        c.CHHE = 0;
        c.CR14 = 0x40;
        c.CR17 = 0xAB;  // 32 bytes a character clock
        c.LOFS = 128;   // 4096 bytes a line
        r.Timing(128, 768);
        r.a.pixelMode = 32;
        r.Finish();
        for (size_t i = 0; i < r.memory.size(); ++i) r.memory[i] = static_cast<u8>(i * 31);
        std::vector<u8> pages(4 * 1024 + 1, 0);
        r.renderer.SetDirtyPages(pages.data(), 4 * 1024);
        Report("1024 x 768 x 32, full redraw", r.Run(300, true, true));
        r.renderer.RedrawLines = 0;
        Report("1024 x 768 x 32, unchanged", r.Run(3000, true, false));
    }
    BenchEngine();
    return 0;
}
