/*
 * At rest write_, read_ and the low two bits of ready_ hold three different indices, so neither
 * side touches a buffer the other is using. Exchanges only permute them.
 */
#include "app/window/triple_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace emu {

bool CTripleBuffer::Resize(int width, int height) {
    for (auto& b : buffers_) b.reset();
    width_ = height_ = 0;
    pixels_ = 0;
    write_ = 0;
    read_ = 1;
    ready_.store(2, std::memory_order_relaxed);
    if (width <= 0 || height <= 0) return true;
    const u64 count = static_cast<u64>(width) * static_cast<u64>(height);
    for (auto& b : buffers_) {
        b.reset(new (std::nothrow) u32[count]);
        if (!b) {
            for (auto& c : buffers_) c.reset();
            return false;
        }
        std::fill(b.get(), b.get() + count, 0xFF000000u);
    }
    width_ = width;
    height_ = height;
    pixels_ = count;
    return true;
}

void CTripleBuffer::Publish(const u32* frame) {
    if (!pixels_ || !frame) return;
    std::memcpy(buffers_[write_].get(), frame, pixels_ * sizeof(u32));
    // From the initial 0, 1, 2 the first Publish stores 0 | 4 and takes 2 for writing. The release
    // half makes the copied pixels visible to the consumer.
    const u32 old = ready_.exchange(static_cast<u32>(write_) | kFresh, std::memory_order_acq_rel);
    write_ = static_cast<int>(old & 3);
}

const u32* CTripleBuffer::Acquire() {
    if (!pixels_) return nullptr;
    if (ready_.load(std::memory_order_relaxed) & kFresh) {
        // Storing the bare index clears the fresh bit, so the same frame is not swapped in twice.
        const u32 old = ready_.exchange(static_cast<u32>(read_), std::memory_order_acq_rel);
        read_ = static_cast<int>(old & 3);
    }
    return buffers_[read_].get();
}

}  // namespace emu
