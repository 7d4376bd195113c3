/*
 * Reads a drive slot's image by byte position or by whole blocks, and turns block addresses into
 * disc time. Block reads go through the byte read, so its range check and activity mark serve
 * both.
 */
#include "storage/cd_image.h"

#include <limits>

#include "framework/drive_manager.h"

namespace emu {

CCdImage::CCdImage(CDriveSlot* slot, u64 size) {
    if (!slot || !slot->stream.IsOpen()) return;
    slot_ = slot;
    size_ = size;
}

u64 CCdImage::Read(u64 position, u8* out, u64 length) const {
    if (!slot_ || length == 0) return 0;
    constexpr u64 kMax = static_cast<u64>(std::numeric_limits<i64>::max());
    // The stream takes signed 64-bit values; testing by subtraction keeps position plus length
    // from overflowing.
    if (position > kMax || length > kMax - position) return 0;
    const i64 got = slot_->stream.ReadAt(out, static_cast<i64>(position), static_cast<i64>(length));
    if (got <= 0) return 0;
    slot_->readActivity = true;
    return static_cast<u64>(got);
}

bool CCdImage::ReadBlocks(u64 block, u32 count, u8* out) const {
    if (block > BlockCount() || count > BlockCount() - block) return false;
    const u64 length = static_cast<u64>(count) * kBlockSize;
    return Read(block * kBlockSize, out, length) == length;
}

CCdImage::Msf CCdImage::ToMsf(u32 address) {
    // A minute is 60 x 75 = 4500 frames: address 4350 becomes frame 4500, which is 1:00:00.
    const u64 frames = static_cast<u64>(address) + kLeadIn;
    Msf msf;
    msf.minute = static_cast<u8>(frames / 4500);
    msf.second = static_cast<u8>((frames / 75) % 60);
    msf.frame = static_cast<u8>(frames % 75);
    return msf;
}

}  // namespace emu
