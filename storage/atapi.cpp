/*
 * Each call decodes one command packet by its first byte and builds a complete answer: bytes to
 * send back, or a checked range of the image for the caller to stream. Execute picks the case; the
 * builders append to a byte vector through the Put helpers and end in Success, which cuts the data
 * to the host's allotted length, or in Failure. Nothing is kept between calls: the sense is passed
 * in and the medium is only queried.
 */
#include "storage/atapi.h"

#include <algorithm>
#include <cstring>

namespace emu::atapi {

namespace {

enum Opcode : u8 {
    kTestUnitReady = 0x00,
    kRezeroUnit = 0x01,
    kRequestSense = 0x03,
    kInquiry = 0x12,
    kModeSense6 = 0x1A,
    kStartStopUnit = 0x1B,
    kPreventAllowRemoval = 0x1E,
    kReadCapacity = 0x25,
    kRead10 = 0x28,
    kSeek10 = 0x2B,
    kReadSubChannel = 0x42,
    kReadToc = 0x43,
    kGetConfiguration = 0x46,
    kGetEventStatus = 0x4A,
    kModeSense10 = 0x5A,
    kRead12 = 0xA8,
    kReadCd = 0xBE,
};

u32 Be16(const u8* p) { return static_cast<u32>(p[0] << 8 | p[1]); }
// The bytes are widened to unsigned before shifting; as a plain int, a top byte of 80h or more
// would reach the sign bit.
u32 Be32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}
void PutBe16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v));
}
void PutBe32(std::vector<u8>& out, u32 v) {
    PutBe16(out, v >> 16);
    PutBe16(out, v);
}
void Put(std::vector<u8>& out, std::initializer_list<u8> bytes) { out.insert(out.end(), bytes); }
void PutText(std::vector<u8>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The cut comes after the response is built, so length fields inside it still describe the full
// response: an INQUIRY allotted 5 bytes gets the first 5, with 1Fh in the last. A short response
// is not padded, and the default allocation cuts nothing.
Reply Success(std::vector<u8> data = {}, u32 allocation = 0xFFFFFFFF) {
    Reply reply;
    reply.ok = true;
    if (data.size() > allocation) data.resize(allocation);
    reply.data = std::move(data);
    return reply;
}

Reply Failure() { return Reply{}; }

std::vector<u8> SenseData(Sense sense) {
    std::vector<u8> out(18, 0);
    out[0] = sense.key ? 0x70 : 0x00;
    out[2] = sense.key;
    out[12] = sense.code;
    return out;
}

std::vector<u8> InquiryData() {
    std::vector<u8> out;
    // CD/DVD device, removable, ATAPI version 2, response format 1.
    Put(out, {0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00});
    // The texts are fixed fields of 8, 16 and 4 characters, padded here because PutText adds
    // neither padding nor terminator. With the 8 header bytes they make 36, and 1Fh in byte 4
    // counts the 31 after it.
    PutText(out, "Vorlu   ");
    PutText(out, "ZAN/AT CD-DRIVE ");
    PutText(out, "1.00");
    return out;
}

Reply ModeSense(const u8* p, bool tenByte) {
    // The top two bits choose current, changeable, default or saved values; dropping them gives
    // the same bytes for all four.
    const u8 page = p[2] & 0x3F;
    const u32 allocation = tenByte ? Be16(p + 7) : p[4];
    struct Page {
        u8 code;
        std::vector<u8> bytes;
    };
    // The second byte of a page counts the bytes after it, such as 12h for the last 18 of page
    // 2Ah's 20, and must follow any change of length.
    const Page pages[] = {
        {0x01, {0x01, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {0x0D, {0x0D, 0x06, 0x00, 0x01, 0x00, 0x3C, 0x00, 0x4B}},
        {0x0E, {0x0E, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        {0x2A, {0x2A, 0x12, 0x3B, 0x00, 0x30, 0x00, 0x00, 0x00, 0x16, 0x0D,
                0x00, 0x02, 0x00, 0x00, 0x16, 0x0D, 0x00, 0x00, 0x00, 0x00}},
        {0x00, {0x00, 0x05, 'V', 'o', 'r', 'l', 'u'}},
    };
    std::vector<u8> out;
    // Each page behind a header of the ten-byte form, for both commands.
    auto block = [&out](const Page& pg) {
        // The length word leaves out its own two bytes: the 8-byte page 01h gives 8 + 8 - 2 = 14.
        PutBe16(out, static_cast<u32>(8 + pg.bytes.size() - 2));
        Put(out, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00});
        out.insert(out.end(), pg.bytes.begin(), pg.bytes.end());
    };
    if (page == 0x3F) {
        for (const Page& pg : pages) block(pg);
    } else {
        const Page* found = nullptr;
        for (const Page& pg : pages)
            if (pg.code == page) found = &pg;
        if (!found) return Failure();
        block(*found);
    }
    return Success(std::move(out), allocation);
}

Reply Read(const u8* p, u8 opcode, const CCdImage& medium) {
    // 64-bit values keep the products with the block size below from wrapping for high addresses.
    const u64 address = Be32(p + 2);
    const u64 length = opcode == kRead12 ? Be32(p + 6) : Be16(p + 7);
    // A READ of zero blocks succeeds before the medium is looked at, even with no disc; read stays
    // false, so nothing is streamed.
    if (length == 0) return Success();
    if (!medium.HasMedium()) return Failure();
    Reply reply;
    reply.position = address * CCdImage::kBlockSize;
    reply.length = length * CCdImage::kBlockSize;
    if (!medium.Contains(reply.position, reply.length)) return Failure();
    reply.ok = true;
    reply.read = true;
    return reply;
}

// One address of the table of contents: LBA, or 00h M S F.
void PutAddress(std::vector<u8>& out, u32 address, bool msf) {
    // Both forms take four bytes, which the fixed length words in ReadToc rely on.
    if (!msf) {
        PutBe32(out, address);
        return;
    }
    const CCdImage::Msf m = CCdImage::ToMsf(address);
    Put(out, {0x00, m.minute, m.second, m.frame});
}

Reply ReadToc(const u8* p, const CCdImage& medium) {
    const bool msf = (p[1] & 0x02) != 0;
    const u8 track = p[6];
    const u32 allocation = Be16(p + 7);
    // 40h in byte 9 selects format 1, 80h format 2 and C0h the default case.
    const u8 format = p[9] >> 6;
    if (track > 99 && track != 0xAA) return Failure();
    // One data track over the whole image; block counts past 2^32 wrap.
    const u32 blocks = static_cast<u32>(medium.BlockCount());
    std::vector<u8> out;
    auto descriptor = [&](u8 number, u32 address) {
        Put(out, {0x00, 0x14, number, 0x00});
        PutAddress(out, address, msf);
    };
    switch (format) {
    case 0:
        // The length counts what follows it: two track-number bytes plus 8 per descriptor, so 18
        // for two descriptors and 10 for the lead-out alone.
        PutBe16(out, track == 0xAA ? 10 : 18);
        Put(out, {0x01, 0x01});
        if (track == 0) {
            descriptor(1, 0);
        } else if (track != 0xAA) {
            // Track 65 takes the exact end because the division rounds down: with 1000 blocks, 64
            // * 15 would give 960.
            descriptor(track, track == 65 ? blocks : (track - 1u) * (blocks / 64));
        }
        descriptor(0xAA, blocks);
        break;
    case 1:
        PutBe16(out, 10);
        Put(out, {0x01, 0x01});
        out.resize(out.size() + 8, 0);
        break;
    case 2:
        // Four entries of 11 bytes plus the two session bytes make 46.
        PutBe16(out, 46);
        Put(out, {0x01, 0x01});
        for (u8 point : {u8{0xA0}, u8{0xA1}, u8{0xA2}, u8{0x01}}) {
            Put(out, {0x01, 0x14, 0x00, point, 0x00, 0x00, 0x00});
            if (point == 0xA2)
                PutAddress(out, blocks, msf);
            else
                Put(out, {0x00, 0x00, 0x00, 0x00});
        }
        break;
    default:
        PutBe16(out, 2);
        Put(out, {0x01, 0x01});
        break;
    }
    return Success(std::move(out), allocation);
}

}  // namespace

Reply Execute(const u8* p, const CCdImage& medium, Sense sense) {
    const u8 opcode = p[0];
    switch (opcode) {
    case kTestUnitReady:
    case kRezeroUnit:
    case kStartStopUnit:
    case kPreventAllowRemoval:
    case kSeek10:
        return Success();
    case kRequestSense:
        return Success(SenseData(sense));
    case kInquiry:
        return Success(InquiryData(), p[4]);
    case kModeSense6:
        return ModeSense(p, false);
    case kModeSense10:
        return ModeSense(p, true);
    case kReadCapacity: {
        std::vector<u8> out;
        // The reply holds the last block's address, not the count: 1000 blocks report 999.
        PutBe32(out, static_cast<u32>(medium.BlockCount() - 1));
        PutBe32(out, CCdImage::kBlockSize);
        return Success(std::move(out));
    }
    case kRead10:
    case kRead12:
    case kReadCd:
        return Read(p, opcode, medium);
    case kReadSubChannel:
        // No audio status to report.
        return Success({0x00, 0x15, 0x00, 0x00}, Be16(p + 7));
    case kReadToc:
        return ReadToc(p, medium);
    case kGetConfiguration:
        // Only feature 0000h is described, so a list starting at a later feature is refused.
        if (Be16(p + 2) != 0) return Failure();
        // Current profile 0010h (DVD-ROM), feature 0000h (profile list).
        return Success({0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x00}, Be16(p + 7));
    case kGetEventStatus:
        // Media class, no change, media present.
        return Success({0x00, 0x06, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00});
    default:
        return Failure();
    }
}

}  // namespace emu::atapi
