// Serial-presence-detect EEPROMs of the memory modules and the builder of
// their contents. A board fills its EEPROMs at Start from the emulated RAM
// size: an SDRAM image (PC100 or PC133 timings) or a DDR image per module,
// the first module as large a power of two as fits, the second for the
// rest. The EEPROM is an SMBus slave read and written a byte at a time at
// the host's command offset; it has no write protection.
#pragma once

#include "foundation/types.h"
#include "machine/smbus.h"

namespace emu {

// The 256 bytes of one module's SPD contents under construction.
class CSpdImage {
public:
    static constexpr int kSize = 256;
    static constexpr int kChecksum = 63;

    CSpdImage() { Clear(); }

    void Clear();
    // *sizeMb is rounded down to a module size (a power of two, 1-8192 MB;
    // 0 or less gives 1) and rewritten; clock 133 gives the PC133 timings,
    // every other value PC100. Answers the bytes.
    const u8* BuildSdram(int* sizeMb, int clockMhz);
    // The same for a DDR module (its timings do not depend on the size).
    const u8* BuildDdr(int* sizeMb);

    const u8* Bytes() const { return bytes_; }
    u8 operator[](int offset) const { return bytes_[offset & 0xFF]; }

    // The module size a size in MB is described as.
    static int ModuleSize(int sizeMb);
    // Sum of bytes 0-62 modulo 256.
    static u8 Checksum(const u8* bytes);

private:
    // Bytes 5 and 31 for *sizeMb after rounding it.
    void WriteModuleSize(int* sizeMb);

    u8 bytes_[kSize];
};

// The EEPROM's saved contents, filled by the board (spd.cpp); the EEPROM is
// its own record.
struct SpdEepromState {
    u8 data[CSpdImage::kSize] = {};
};

class CSpdEeprom : public CSmbusDevice, public SpdEepromState {
public:
    CSpdEeprom();
    ~CSpdEeprom() override;

    // Copies min(length, 256) bytes to the start of the contents (nothing
    // for a negative length or null source), then byte 63 := the checksum
    // of bytes 0-62, whatever the length.
    void SetData(const u8* source, int length);

    // One byte at the command offset; any other count answers status 4.
    bool ReadData(i8 count, u8* out, u8 peek, u32* status) override;
    bool WriteData(i8 count, const u8* data, u32* status) override;
    // The slave base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
};

// The second SPD model, which no board builds: a fixed image from Start
// (byte 0 08h, bytes 1 and 2 0Fh and 03h, byte 63 the checksum, the rest
// 0), read a byte at the command offset; one-byte writes are accepted and
// dropped. Its state is the first model's.
class CSpdEepromAlt : public CSpdEeprom {
public:
    CSpdEepromAlt();
    ~CSpdEepromAlt() override;

    bool Start(int* value) override;
    bool WriteData(i8 count, const u8* data, u32* status) override;
};

// What a board's modules are built of.
enum class SpdMemory : u8 { kSdram100, kSdram133, kDdr };

// The SPD programming of a board's Start: the RAM in MB over two modules.
// The first describes the largest module size not above the RAM; the second
// (enabled only when RAM is left) the rest, rounded down the same way.
// Memory beyond the two is described by none. spd1 may be null. The sizes
// described go to *firstMb and *secondMb (0 for a disabled second) when
// given.
void ProgramSpdModules(CSpdEeprom* spd0, CSpdEeprom* spd1, u64 ramBytes, SpdMemory memory,
                       int* firstMb = nullptr, int* secondMb = nullptr);

}  // namespace emu
