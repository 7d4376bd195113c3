// Finished frames crossing from the thread that renders to the thread that
// draws: three whole-frame buffers and one atomic word holding the ready
// buffer's index and a fresh bit. The producer fills its write buffer and
// swaps it with the ready one; the consumer swaps its read buffer with the
// ready one only when that is fresh. Neither waits; Resize needs both sides
// shut out by the caller.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/types.h"

namespace emu {

class CTripleBuffer {
public:
    // Three buffers of width x height pixels, each 0xFF000000; false (and
    // no buffers) when they cannot be had.
    bool Resize(int width, int height);
    void Clear() { Resize(0, 0); }

    // Producer: copies a whole frame into the write buffer and makes it the
    // ready one.
    void Publish(const u32* frame);
    // Consumer: the newest whole frame, taking the ready buffer when it is
    // fresh; the last one taken otherwise. Null without buffers.
    const u32* Acquire();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    // Buffer i's pixels (tests).
    const u32* Buffer(int i) const { return buffers_[i].get(); }

private:
    static constexpr u32 kFresh = 4;

    std::unique_ptr<u32[]> buffers_[3];
    int width_ = 0, height_ = 0;
    u64 pixels_ = 0;
    int write_ = 0;
    int read_ = 1;
    std::atomic<u32> ready_{2};
};

}  // namespace emu
