/*
 * Builds the 256-byte SPD image of a memory module and serves it from an emulated EEPROM, one byte
 * per SMBus transfer. ProgramSpdModules splits the RAM size over two EEPROMs. For each one a
 * temporary CSpdImage lays down a template, patches the bytes that depend on size and clock, and
 * adds the checksum; SetData then copies the result into the slave. Sizes travel through int
 * pointers that are rounded in place, so the split works with the size actually described.
 */
#include "machine/spd.h"

#include <algorithm>
#include <cstring>

#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

struct TemplateRun {
    u8 offset;
    u8 count;
    u8 bytes[16];
};

constexpr TemplateRun kSdramTemplate[] = {
    {0, 16, {0x80, 0x08, 0x04, 0x0C, 0x09, 0x02, 0x40, 0x00, 0x01, 0xA0, 0x60, 0x00, 0x80, 0x08, 0x00, 0x01}},
    {16, 16, {0x8F, 0x04, 0x06, 0x01, 0x01, 0x00, 0x0E, 0xA0, 0x60, 0x00, 0x00, 0x14, 0x14, 0x14, 0x32, 0x10}},
    {32, 4, {0x20, 0x10, 0x20, 0x10}},
    {62, 1, {0x12}},
    {126, 2, {0x64, 0xFF}},
};

constexpr TemplateRun kDdrTemplate[] = {
    {0, 16, {0x80, 0x08, 0x07, 0x0D, 0x0A, 0x02, 0x40, 0x00, 0x04, 0x60, 0x70, 0x00, 0x82, 0x08, 0x00, 0x01}},
    {16, 16, {0x0E, 0x04, 0x0C, 0x01, 0x02, 0x20, 0x00, 0x75, 0x70, 0x00, 0x00, 0x48, 0x30, 0x48, 0x2A, 0x40}},
    {32, 4, {0x75, 0x75, 0x45, 0x45}},
};

// SDRAM timing bytes 9, 10, 28, 30, 32, 33, 34, 35.
constexpr u8 kTimingOffsets[8] = {9, 10, 28, 30, 32, 33, 34, 35};
// Entry i belongs to byte kTimingOffsets[i], so 75h here goes to byte 9 and 54h to byte 10. The
// two tables and the offsets must keep the same order.
constexpr u8 kPc133Timings[8] = {0x75, 0x54, 0x0F, 0x2D, 0x15, 0x08, 0x15, 0x08};
constexpr u8 kPc100Timings[8] = {0xA0, 0x60, 0x14, 0x32, 0x20, 0x10, 0x20, 0x10};

template <size_t N>
void CopyTemplate(u8* bytes, const TemplateRun (&runs)[N]) {
    // The runs cover only part of the image; the gaps, such as bytes 36-61, must read 0 and count
    // as 0 in the checksum.
    std::memset(bytes, 0, CSpdImage::kSize);
    for (const TemplateRun& run : runs) std::memcpy(bytes + run.offset, run.bytes, run.count);
}

// Saved after the slave base's fields.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(SpdEepromState, "DAT", Block, data),
};

}  // namespace

// ---- the image ------------------------------------------------------------------------

void CSpdImage::Clear() { std::memset(bytes_, 0, sizeof bytes_); }

// Doubles from 1 while the next power still fits: 768 stops at 512 because 1024 is too large. The
// cap at 8192 also keeps size * 2 far from overflow.
int CSpdImage::ModuleSize(int sizeMb) {
    if (sizeMb <= 0) return 1;
    if (sizeMb > 8191) return 8192;
    int size = 1;
    while (size * 2 <= sizeMb) size *= 2;
    return size;
}

// Byte 63 is left out of the sum, so the result can be stored there and computed again without
// changing.
u8 CSpdImage::Checksum(const u8* bytes) {
    u32 sum = 0;
    for (int i = 0; i < kChecksum; ++i) sum += bytes[i];
    return static_cast<u8>(sum);
}

void CSpdImage::WriteModuleSize(int* sizeMb) {
    const int size = ModuleSize(*sizeMb);
    *sizeMb = size;
    // Byte 5: module banks; byte 31: the bank density (4 MB units up to
    // 512 MB per bank, 80h = 512 MB with more banks above 1 GB).
    u8 banks = 0x02;
    u8 density = 0x01;
    if (size >= 2048) {
        // 2048 gives 04h, 4096 gives 08h and 8192 gives 10h. The density formula below could not
        // serve here: 2048 / 8 is 256, which no longer fits a byte.
        banks = static_cast<u8>(0x04 * (size / 2048));
        density = 0x80;
    } else if (size >= 16) {
        // 256 MB gives 20h and 1024 MB gives 80h. Sizes of 8 MB and less keep the 01h set above,
        // since 4 / 8 would give 0.
        density = static_cast<u8>(size / 8);
    }
    bytes_[5] = banks;
    bytes_[31] = density;
}

// The order matters: the template clears the whole image, so it comes first, and the checksum must
// come after the last patched byte. The pointer returned is into this object and lives no longer
// than it.
const u8* CSpdImage::BuildSdram(int* sizeMb, int clockMhz) {
    CopyTemplate(bytes_, kSdramTemplate);
    WriteModuleSize(sizeMb);
    const int size = *sizeMb;
    // Row and column address bits grow with the rounded size: 64 MB gives 0Ch and 08h, 128 MB 0Ch
    // and 09h, 256 MB and more 0Dh and 0Ah.
    bytes_[3] = size <= 128 ? 0x0C : 0x0D;
    bytes_[4] = size <= 64 ? 0x08 : (size <= 128 ? 0x09 : 0x0A);
    const u8* timings = clockMhz == 133 ? kPc133Timings : kPc100Timings;
    for (int i = 0; i < 8; ++i) bytes_[kTimingOffsets[i]] = timings[i];
    bytes_[kChecksum] = Checksum(bytes_);
    return bytes_;
}

const u8* CSpdImage::BuildDdr(int* sizeMb) {
    CopyTemplate(bytes_, kDdrTemplate);
    WriteModuleSize(sizeMb);
    bytes_[kChecksum] = Checksum(bytes_);
    return bytes_;
}

// ---- the EEPROM -----------------------------------------------------------------------

CSpdEeprom::CSpdEeprom() { SetName("SMMEMSPDBS"); }

CSpdEeprom::~CSpdEeprom() = default;

void CSpdEeprom::SetData(const u8* source, int length) {
    if (!source || length < 0) return;
    // A source shorter than the table leaves the bytes behind it as they were, apart from the
    // checksum.
    std::memcpy(data, source, static_cast<size_t>(std::min(length, CSpdImage::kSize)));
    data[CSpdImage::kChecksum] = CSpdImage::Checksum(data);
}

bool CSpdEeprom::ReadData(i8 count, u8* out, u8, u32* status) {
    // A refused transfer still returns true; the refusal is told through *status alone, and out is
    // not written.
    if (count != 1) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    // The mask keeps the index inside the 256-byte table.
    out[0] = data[command & 0xFF];
    return true;
}

bool CSpdEeprom::WriteData(i8 count, const u8* bytes, u32* status) {
    if (count != 1) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    data[command & 0xFF] = bytes[0];
    return true;
}

bool CSpdEeprom::SaveState(common::CStateArchive* archive) {
    return SaveSlave(archive, kFields, static_cast<SpdEepromState*>(this));
}

bool CSpdEeprom::LoadState(common::CStateArchive* archive, void* context) {
    return LoadSlave(archive, context, kFields, static_cast<SpdEepromState*>(this));
}

CSpdEepromAlt::CSpdEepromAlt() { SetName("SMMEMazzazSPDBS"); }

CSpdEepromAlt::~CSpdEepromAlt() = default;

bool CSpdEepromAlt::Start(int* value) {
    // The image is written only after the base has started, so it replaces whatever the table
    // held. The checksum comes to 08h + 0Fh + 03h = 1Ah.
    if (!CSmbusDevice::Start(value)) return false;
    std::memset(data, 0, sizeof data);
    data[0] = 0x08;
    data[1] = 0x0F;
    data[2] = 0x03;
    data[CSpdImage::kChecksum] = CSpdImage::Checksum(data);
    return true;
}

bool CSpdEepromAlt::WriteData(i8 count, const u8*, u32* status) {
    *status = count == 1 ? kSmbusDone : kSmbusUnsupported;
    return true;
}

// ---- a board's modules ---------------------------------------------------------------

namespace {

void FillModule(CSpdEeprom* spd, int* sizeMb, SpdMemory memory) {
    CSpdImage image;
    const u8* bytes = memory == SpdMemory::kDdr ? image.BuildDdr(sizeMb)
                                                : image.BuildSdram(sizeMb, memory == SpdMemory::kSdram133 ? 133 : 100);
    // SetData copies the bytes, so the local image may go away on return.
    spd->SetData(bytes, CSpdImage::kSize);
}

}  // namespace

void ProgramSpdModules(CSpdEeprom* spd0, CSpdEeprom* spd1, u64 ramBytes, SpdMemory memory, int* firstMb,
                       int* secondMb) {
    const u64 totalMb = ramBytes >> 20;
    // 768 MB becomes 512 for the first module and leaves 256 for the second; 1000 MB also gives
    // 512 and 256, and the last 232 MB are described nowhere.
    int first = static_cast<int>(std::min<u64>(totalMb, 0x7FFFFFFF));
    if (spd0) FillModule(spd0, &first, memory);
    else first = CSpdImage::ModuleSize(first);
    // Signed, because with less than 1 MB of RAM the first size is still 1 and the rest is -1,
    // which disables the second module.
    const i64 rest = static_cast<i64>(totalMb) - first;
    int second = 0;
    if (spd1) {
        spd1->SetEnabled(rest > 0);
        if (rest > 0) {
            second = static_cast<int>(std::min<i64>(rest, 0x7FFFFFFF));
            FillModule(spd1, &second, memory);
        }
    }
    if (firstMb) *firstMb = first;
    if (secondMb) *secondMb = second;
}

}  // namespace emu
