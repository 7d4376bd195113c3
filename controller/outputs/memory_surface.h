// Screen outputs without a window: the memory surface keeps its pixels in
// host memory (for headless runs and picture dumps); the no-rendering
// surface never takes a size, so that an adapter renders nothing.
#pragma once

#include <memory>

#include "framework/screen_surface.h"

namespace emu {

class CMemoryScreenSurface : public CScreenSurface {
public:
    // Largest picture an adapter may ask for.
    static constexpr int kMaxWidth = 2048;
    static constexpr int kMaxHeight = 2047;

    CMemoryScreenSurface() = default;
    ~CMemoryScreenSurface() override;

    // false, keeping the old size, outside 1..kMaxWidth x 1..kMaxHeight,
    // and once the surface is closing.
    bool SetSize(int width, int height, bool fitsWindow) override;
    void Reset() override;
    const char* GetName() override { return "Memory"; }

    // Pixel (x, y); 0 outside the picture.
    u32 GetPixel(int x, int y) const;

private:
    std::unique_ptr<u32[]> store_;
};

class CNoRenderingSurface : public CScreenSurface {
public:
    bool SetSize(int, int, bool) override { return false; }
    const char* GetName() override { return "No Rendering"; }
};

}  // namespace emu
