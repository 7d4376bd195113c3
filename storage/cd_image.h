// A CD/DVD image as the packet drive reads it: a flat array of 2048-byte
// blocks over a drive slot's image stream, block n at byte n x 2048. Byte
// positions are 64-bit, so images of 4 GiB and more read to their last
// block. Also the minute:second:frame form of a block address that the
// table of contents gives.
#pragma once

#include "foundation/types.h"

namespace emu {

class CDriveSlot;

class CCdImage {
public:
    static constexpr u32 kBlockSize = 2048;
    // Block 0 lies two seconds (150 frames of 1/75 s) after the disc start.
    static constexpr u32 kLeadIn = 150;

    struct Msf {
        u8 minute = 0;
        u8 second = 0;
        u8 frame = 0;
    };

    CCdImage() = default;
    // The slot's medium of size bytes; a null slot or a closed stream is no
    // medium.
    CCdImage(CDriveSlot* slot, u64 size);

    bool HasMedium() const { return slot_ != nullptr; }
    u64 Size() const { return size_; }
    u64 BlockCount() const { return size_ / kBlockSize; }
    // Whether length bytes from position lie inside the image.
    bool Contains(u64 position, u64 length) const {
        return position <= size_ && length <= size_ - position;
    }
    // Bytes read into out (fewer at the end of the stream, 0 without a
    // medium); a read that got any byte marks the slot's read activity.
    u64 Read(u64 position, u8* out, u64 length) const;
    // Whole blocks from block: false unless all of them were read.
    bool ReadBlocks(u64 block, u32 count, u8* out) const;

    // The address a frames after block 0 as M:S:F; minutes past 255 wrap.
    static Msf ToMsf(u32 address);

private:
    CDriveSlot* slot_ = nullptr;
    u64 size_ = 0;
};

}  // namespace emu
