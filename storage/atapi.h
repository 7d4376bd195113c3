// The packet commands of the CD/DVD drive, apart from the drive's register
// engine: one 12-byte packet in, the response bytes (or, for a READ, the
// byte range to stream) out. Multi-byte fields of packets and responses are
// big-endian. Every failure reports ILLEGAL REQUEST / INVALID COMMAND
// OPERATION CODE, whatever its cause.
#pragma once

#include <vector>

#include "foundation/types.h"
#include "storage/cd_image.h"

namespace emu::atapi {

inline constexpr int kPacketBytes = 12;
// Interrupt reason in the sector-count register: CoD (bit 0), I/O (bit 1).
inline constexpr u8 kReasonPacket = 1;
inline constexpr u8 kReasonData = 2;
inline constexpr u8 kReasonDone = 3;
// Sense of every failure.
inline constexpr u8 kIllegalRequest = 0x05;
inline constexpr u8 kInvalidOpcode = 0x20;
// READ data blocks: a byte-count limit of 0 asks for 1 KB, and none is
// longer than 16 KB.
inline constexpr u32 kDefaultBlock = 1024;
inline constexpr u32 kMaxBlock = 16384;

struct Sense {
    u8 key = 0;   // sense key
    u8 code = 0;  // additional sense code
};

struct Reply {
    bool ok = false;
    // The response, already cut to the packet's allocation length.
    std::vector<u8> data;
    // A READ of length bytes from byte position of the image (length 0:
    // nothing to move).
    bool read = false;
    u64 position = 0;
    u64 length = 0;
};

// Runs packet (kPacketBytes bytes) against the medium; sense is the drive's
// current sense for REQUEST SENSE.
Reply Execute(const u8* packet, const CCdImage& medium, Sense sense);

// The READ block size for the host's byte-count limit.
inline u32 ReadBlockSize(u32 limit) {
    if (limit == 0) return kDefaultBlock;
    return limit > kMaxBlock ? kMaxBlock : limit;
}

}  // namespace emu::atapi
