/*
 * Answers guest accesses to the card's memory window and turns register writes into drawing on the
 * canvas. WriteWindow and ReadWindow split an address into video memory or a register offset;
 * WriteRegister stores the value and, on a trigger register, calls ExecuteEngineCommand, which
 * waits out the previous command and picks a copy, fill, line or host transfer. The drawing
 * routines start with Setup, which loads the canvas parameters from the registers, so a command's
 * registers have to be written before its trigger. A host transfer runs in two phases that share
 * host and ring: the trigger sizes it, then PushHostData resumes it from the saved position as
 * data arrives.
 */
#include "video/s3_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video/canvas.h"
#include "video/raster_ops.h"

namespace emu {

// The position of an offset here is its index in streams, so the order matters: WriteRegister
// relies on 0x8180 being entry 0 when it looks for a format change.
const u32 CS3Engine::kStreamOffsets[kStreamCount] = {
    0x8180, 0x8184, 0x8190, 0x8194, 0x8198, 0x81A0, 0x81C0, 0x81C4, 0x81C8, 0x81CC, 0x81D0,
    0x81D4, 0x81D8, 0x81DC, 0x81E0, 0x81E4, 0x81E8, 0x81EC, 0x81F0, 0x81F4, 0x81F8, 0x81FC};
const u32 CS3Engine::kMemoryPortOffsets[kMemoryPortCount] = {0x8200, 0x8204, 0x8208, 0x820C, 0x8220, 0x8224};
const u32 CS3Engine::kDmaOffsets[kDmaCount] = {0x8580, 0x8584, 0x8588, 0x8590, 0x8594, 0x8598, 0x859C};

namespace {

// Indexed by bits 2-4 of a command word. The -1 entries make Setup refuse the command, so nothing
// is drawn for them.
constexpr i32 kBytesPerPixel[8] = {1, 2, 3, -1, -1, -1, -1, -1};

// Flipping bit 11 and subtracting 0x800 carries the sign up without a branch: 0xFFF becomes 0x7FF
// - 0x800 = -1, and 0x7FF becomes 0xFFF - 0x800 = 2047.
i32 SignExtend12(u32 v) { return static_cast<i32>((v & 0xFFF) ^ 0x800) - 0x800; }

int Find(const u32* offsets, int count, u32 r) {
    for (int i = 0; i < count; ++i)
        if (offsets[i] == r) return i;
    return -1;
}

// A read of word w at register offset r.
void ReturnWord(u32 w, u32 r, i8 size, u8* data) {
    // Moves the addressed byte lane to the bottom for short reads: with w = 0x11223344, a byte
    // read at lane 2 gives 0x22. A four-byte read returns the whole word whatever the lane, and
    // sizes other than 1, 2 and 4 leave data untouched.
    const u32 shifted = w >> (8 * (r & 3));
    switch (size) {
        case 4: std::memcpy(data, &w, 4); break;
        case 2: {
            const u16 v = static_cast<u16>(shifted);
            std::memcpy(data, &v, 2);
            break;
        }
        case 1: data[0] = static_cast<u8>(shifted); break;
        default: break;
    }
}

u32 Command(u32 cmd) { return (cmd >> 27) & 0x0F; }
constexpr u32 kNoOperation = 0x0F;

}  // namespace

CS3Engine::CS3Engine(CS3EngineOwner* owner, CCanvas* canvas, u8* memory, u32 memoryBytes)
    : ring(kRingBytes, 0), owner_(owner), canvas_(canvas), memory_(memory), memoryBytes_(memoryBytes) {}

// The window placement, lineBytes and the bytes in the ring are kept. The ring needs no clearing,
// because a fresh HostTransfer has nothing buffered.
void CS3Engine::Reset() {
    std::memset(colorPattern, 0, sizeof colorPattern);
    std::fill(std::begin(streams), std::end(streams), 0u);
    std::fill(std::begin(dma), std::end(dma), 0u);
    std::fill(std::begin(triangle), std::end(triangle), 0u);
    memoryPort[0] = 0x00010400;
    memoryPort[1] = 0;
    memoryPort[2] = 0x00000808;
    memoryPort[3] = 0x08080810;
    memoryPort[4] = memoryPort[5] = 0;
    for (Common& c : common) c = Common{};
    monoPattern[0] = monoPattern[1] = 0xFFFFFFFF;
    patternBack = patternFore = sourceBack = sourceFore = 0;
    command = rectSize = sourceXYRaw = destXYRaw = 0;
    // Only the low 24 bits hold coordinates; the top byte is kept here just as a write to 0xA508
    // keeps it.
    sourceXY &= 0xFF000000;
    destX = destY = 0;
    lineColor = lineCommand = lineEndsRaw = 0;
    lineEnd0 = lineEnd1 = lineStep = lineStart = 0;
    lineYStart = lineYCount = 0;
    status = control = advancedControl = 0;
    trigger = 0;
    // With -1 Setup refuses a blit until a write to 0xA500 has chosen a pixel size.
    bltBytes = -1;
    host = HostTransfer{};
    busyUntil_ = 0;
}

void CS3Engine::PlaceWindow(u32 base) {
    windowBase = base;
    // For kNoBase the end of 15 lies below the base, so no address passes both bounds checks.
    // Otherwise the sum is made in 64 bits, so a base near 4 GB does not wrap.
    windowEnd = base == kNoBase ? 15 : static_cast<u64>(base) + kWindowBytes;
}

// ---- windows

// Frame-buffer bytes at offset: video memory repeats, and an access across
// its end goes on at its start.
void CS3Engine::WriteRepeating(u64 offset, i8 size, const u8* data) {
    // The mask stands in for a modulo, which holds only while memoryBytes_ is a power of two.
    const u64 at = offset & (memoryBytes_ - 1);
    if (at + static_cast<u64>(size) <= memoryBytes_) {
        std::memcpy(memory_ + at, data, static_cast<size_t>(size));
        return;
    }
    for (i8 i = 0; i < size; ++i) memory_[(at + static_cast<u64>(i)) & (memoryBytes_ - 1)] = data[i];
}

void CS3Engine::ReadRepeating(u64 offset, i8 size, u8* data) const {
    const u64 at = offset & (memoryBytes_ - 1);
    if (at + static_cast<u64>(size) <= memoryBytes_) {
        std::memcpy(data, memory_ + at, static_cast<size_t>(size));
        return;
    }
    for (i8 i = 0; i < size; ++i) data[i] = memory_[(at + static_cast<u64>(i)) & (memoryBytes_ - 1)];
}

bool CS3Engine::WriteWindow(u64 address, i8 size, const u8* data) {
    // The whole access has to fit in the window. The upper bound is compared as signed, so that
    // taking size from a small windowEnd cannot wrap to a huge limit.
    if (address < windowBase || static_cast<i64>(address) > static_cast<i64>(windowEnd) - size) return false;
    const u64 offset = address - windowBase;
    // Offsets 0x1000000 to 0x100FFFF are the register block. Below it is video memory, and an
    // access that would run from memory into the registers is refused, as is one above the block.
    if ((offset >> 16) != 0x100) {
        if (static_cast<i64>(offset) > static_cast<i64>(kRegisterBlock) - size || !memory_) return false;
        if (size == 1 || size == 2 || size == 4 || size == 8) WriteRepeating(offset, size, data);
        owner_->MarkChanged();
        return true;
    }
    return WriteRegister(static_cast<u32>(offset & 0xFFFF), size, data);
}

bool CS3Engine::ReadWindow(u64 address, i8 size, u8* data, bool peek) {
    if (address < windowBase || static_cast<i64>(address) > static_cast<i64>(windowEnd) - size) return false;
    const u64 offset = address - windowBase;
    if ((offset >> 16) != 0x100) {
        if (static_cast<i64>(offset) > static_cast<i64>(kRegisterBlock) - size || !memory_) return false;
        if (size == 1 || size == 2 || size == 4 || size == 8) ReadRepeating(offset, size, data);
        return true;
    }
    return ReadRegister(static_cast<u32>(offset & 0xFFFF), size, data, peek);
}

bool CS3Engine::WriteLegacyWindow(u64 address, i8 size, const u8* data) {
    const u32 base = windowBase;
    const u64 end = windowEnd;
    windowBase = 0;
    windowEnd = kRegisterBlock + 0x10000;
    // The swapped bounds place the window at 0, so register offset 0x8504 becomes address
    // 0x1008504, whose upper part is 0x100, and WriteWindow takes its register path. An access
    // running past offset 0xFFFF fails the bounds check.
    const bool ok = WriteWindow((address & 0xFFFF) + kRegisterBlock, size, data);
    windowBase = base;
    windowEnd = end;
    return ok;
}

bool CS3Engine::ReadLegacyWindow(u64 address, i8 size, u8* data, bool peek) {
    const u32 base = windowBase;
    const u64 end = windowEnd;
    windowBase = 0;
    windowEnd = kRegisterBlock + 0x10000;
    const bool ok = ReadWindow((address & 0xFFFF) + kRegisterBlock, size, data, peek);
    windowBase = base;
    windowEnd = end;
    return ok;
}

// ---- register block

bool CS3Engine::WriteRegister(u32 r, i8 size, const u8* data) {
    // The ranges are tested in rising order, with the access size taken off the upper end. An
    // access that straddles an end falls to a later test: four bytes at 0x81FE miss the streams
    // range (limit 0x81FC) and reach the memory-port range, where no offset matches and they are
    // ignored. Reordering the tests would change which range answers.
    const i32 s = size;
    const i32 ri = static_cast<i32>(r);
    // Short writes give a word of their own bytes and zeros.
    u32 value = 0;
    std::memcpy(&value, data, static_cast<size_t>(std::clamp(s, 0, 4)));

    if (ri <= 0x8000 - s) {
        // The offset plays no part in host data: a four-byte write anywhere below 0x8000 adds the
        // next word to the transfer. Other sizes, and words that come when no transfer expects
        // them, are accepted and dropped.
        if (s == 4 && host.expected > 3) PushHostData(value);
        return true;
    }
    if (ri <= 0x8180 - s) return true;
    if (ri <= 0x8200 - s) {
        const int i = Find(kStreamOffsets, kStreamCount, r & ~3u);
        if (i < 0 || s == 8) return true;
        const u32 old = streams[i];
        u32 w = old;
        if (s == 4) {
            w = value;
        } else if (s == 1 || s == 2) {
            const u32 at = r & 3;
            // Merges a short write into the stored word by byte lane and cuts it off at the word's
            // end. A byte at 0x8182 replaces bits 16-23; two bytes at 0x8183 store only the first,
            // in bits 24-31.
            const u32 bytes = std::min<u32>(static_cast<u32>(s), 4 - at);
            for (u32 b = 0; b < bytes; ++b) {
                w &= ~(0xFFu << (8 * (at + b)));
                w |= static_cast<u32>(data[b]) << (8 * (at + b));
            }
        }
        streams[i] = w;
        // A change in bits 24-26 of the first stream register is reported after the store, so the
        // owner already finds the new value in streams.
        if (i == 0 && ((old ^ w) & 0x07000000)) owner_->UpdatePixelFormat();
        return true;
    }
    if (ri <= 0x83B0 - s) {
        // Unlike the streams, these need the exact offset, and a short write replaces the whole
        // register, with zeros in its upper bytes.
        const int i = Find(kMemoryPortOffsets, kMemoryPortCount, r);
        if (i >= 0) memoryPort[i] = value;
        return true;
    }
    if (ri <= 0x83E0 - s) {
        // A wide write becomes consecutive byte ports: two bytes at 0x83C4 go to ports 0x3C4 and
        // 0x3C5 in that order. The first port the owner refuses ends the run, but the access still
        // counts as answered.
        for (i32 i = 0; i < s; ++i)
            if (!owner_->WriteVgaPort(r - 0x8000 + static_cast<u32>(i), data[i])) break;
        return true;
    }
    if (r == 0x8504) {
        control = value;
        return true;
    }
    if (r == 0x850C) {
        const u32 old = advancedControl;
        advancedControl = value;
        // Both hooks run only when their bit flips, so rewriting the same value does not rebuild
        // the format or remap the window. The new value is stored first for the hooks to read.
        if ((old ^ value) & 1) owner_->UpdatePixelFormat();
        if ((old ^ value) & 0x10) owner_->RemapLinearWindow();
        return true;
    }
    if (ri <= 0x857F) return true;
    if (ri <= 0x8600 - s) {
        const int i = Find(kDmaOffsets, kDmaCount, r);
        if (i >= 0) dma[i] = value;
        return true;
    }
    if (ri <= 0xA0FF) return true;
    if (ri <= 0xA200 - s) {
        // The range test keeps r - 0xA100 + s within the 256 bytes of colorPattern.
        if (s == 1 || s == 2 || s == 4) std::memcpy(colorPattern + (r - 0xA100), data, static_cast<size_t>(s));
        return true;
    }
    if (ri <= 0xA3FF) return true;
    if (ri <= 0xA600 - s) {
        if (r >= 0xA4D4 && r <= 0xA4E4 && !(r & 3)) {
            const u32 k = (r - 0xA4D4) / 4;
            // The five registers are reached by index from sourceBase, so the order of the members
            // in Common must match the register order: 0xA4E0 gives k = 3, clipTopBottom. A write
            // through one set's offsets goes to all three sets.
            for (Common& c : common) (&c.sourceBase)[k] = value;
            return true;
        }
        switch (r) {
            case 0xA4E8: monoPattern[0] = value; break;
            case 0xA4EC: monoPattern[1] = value; break;
            case 0xA4F0: patternBack = value; break;
            // The pattern foreground and the line colour are one value reached through two
            // offsets; 0xA8F4 sets both as well.
            case 0xA4F4: patternFore = lineColor = value; break;
            case 0xA4F8: sourceBack = value; break;
            case 0xA4FC: sourceFore = value; break;
            case 0xA500:
                command = value;
                bltBytes = kBytesPerPixel[(value >> 2) & 7];
                // With bit 0 clear the command starts at once. With it set, the start is left to a
                // write of 0xA50C, and since the bit stays set, each further destination write
                // runs the same command again.
                if (!(value & 1) && Command(value) != kNoOperation) ExecuteEngineCommand(0xA500, 0);
                break;
            case 0xA504: rectSize = value; break;
            case 0xA508:
                sourceXYRaw = value;
                // Packs x into bits 12-23 and y into bits 0-11: a value of 0x00140005 (x 20, y 5)
                // is stored as 0x014005 in the low 24 bits.
                sourceXY = (sourceXY & 0xFF000000) | (value & 0xFFF) | ((value >> 16) & 0xFFF) << 12;
                break;
            case 0xA50C:
                destXYRaw = value;
                destY = SignExtend12(value);
                destX = SignExtend12(value >> 16);
                // The destination has to be decoded before this call, because the drawing happens
                // inside it.
                if (command & 1) ExecuteEngineCommand(0xA50C, 0);
                break;
            default: break;
        }
        return true;
    }
    if (ri <= 0xA7FF) return true;
    if (ri <= 0xAA00 - s) {
        if (r >= 0xA8D4 && r <= 0xA8E4 && !(r & 3)) {
            const u32 k = (r - 0xA8D4) / 4;
            for (Common& c : common) (&c.sourceBase)[k] = value;
            return true;
        }
        switch (r) {
            case 0xA8F4: lineColor = patternFore = value; break;
            case 0xA900:
                lineCommand = value;
                lineBytes = kBytesPerPixel[(value >> 2) & 7];
                // Works as for 0xA500, except that with bit 0 set it is the row count at 0xA97C
                // that starts the line, so the ends, step and start must be written before it.
                if (!(value & 1) && Command(value) != kNoOperation) ExecuteEngineCommand(0xA900, 0);
                break;
            case 0xA96C:
                lineEndsRaw = value;
                lineEnd0 = SignExtend12(value >> 16);
                lineEnd1 = SignExtend12(value);
                break;
            // Step and start are signed fixed-point columns with 20 fraction bits: 0x180000 is 1.5
            // columns a row.
            case 0xA970: lineStep = static_cast<i32>(value); break;
            case 0xA974: lineStart = static_cast<i32>(value); break;
            case 0xA978: lineYStart = value; break;
            case 0xA97C:
                lineYCount = value;
                if (lineCommand & 1) ExecuteEngineCommand(0xA97C, 0);
                break;
            default: break;
        }
        return true;
    }
    if (ri <= 0xABFF) return true;
    if (ri <= 0xAE00 - s) {
        if (r >= 0xACD4 && r <= 0xACE4 && !(r & 3)) {
            const u32 k = (r - 0xACD4) / 4;
            for (Common& c : common) (&c.sourceBase)[k] = value;
        } else if (r == 0xACE8) {
            monoPattern[0] = value;
        } else if (r == 0xACEC) {
            monoPattern[1] = value;
        }
        return true;
    }
    if (ri <= 0xB3FF) return true;
    if (ri <= 0xB600 - s) {
        if (r >= 0xB4D4 && r <= 0xB57C && !(r & 3)) {
            // The last offset gives (0xB57C - 0xB4D4) / 4 = 42, the final entry of the 43. The
            // command is read back after the store, so a write to 0xB57C finds the one stored
            // earlier.
            triangle[(r - 0xB4D4) / 4] = value;
            const u32 cmd = triangle[(0xB500 - 0xB4D4) / 4];
            if (r == 0xB500 && !(value & 1) && Command(value) != kNoOperation) ExecuteEngineCommand(0xB500, 0);
            if (r == 0xB57C && (cmd & 1)) ExecuteEngineCommand(0xB57C, 0);
        }
        return true;
    }
    if (ri <= 0xFEFF) return true;
    if (ri <= 0xFF60 - s) return owner_->WriteLocalBus(static_cast<u8>(r & 0xFF), size, data);
    return true;
}

// Uses the same ranges as WriteRegister, but looks registers up by the aligned offset and lets
// ReturnWord pick the bytes. Inside a register range an unknown offset reads as 0; in the gaps
// between ranges the access is answered and data stays as the caller filled it.
bool CS3Engine::ReadRegister(u32 r, i8 size, u8* data, bool peek) {
    const i32 s = size;
    const i32 ri = static_cast<i32>(r);
    const u32 a = r & ~3u;
    if (ri <= 0x8000 - s || ri <= 0x8180 - s) return true;
    if (ri <= 0x8200 - s) {
        const int i = Find(kStreamOffsets, kStreamCount, a);
        ReturnWord(i < 0 ? 0 : streams[i], r, size, data);
        return true;
    }
    if (ri <= 0x83B0 - s) {
        const int i = Find(kMemoryPortOffsets, kMemoryPortCount, a);
        ReturnWord(i < 0 ? 0 : memoryPort[i], r, size, data);
        return true;
    }
    if (ri <= 0x83E0 - s) {
        for (i32 i = 0; i < s; ++i)
            if (!owner_->ReadVgaPort(r - 0x8000 + static_cast<u32>(i), data + i, peek)) break;
        return true;
    }
    if (a == 0x8504) {
        // Bits 8-12 the free command slots (all 16), bit 13 the engine idle.
        status = (status & ~0x3F00u) | 0x1000 | (Busy() ? 0 : 0x2000);
        ReturnWord(status, r, size, data);
        return true;
    }
    if (a == 0x850C) {
        // Bits 6-9 read as 8 (0x200 >> 6) whatever was written, and the stored register takes that
        // value too.
        advancedControl = (advancedControl & ~0x3C0u) | 0x200;
        ReturnWord(advancedControl, r, size, data);
        return true;
    }
    if (ri <= 0x857F) return true;
    if (ri <= 0x8600 - s) {
        const int i = Find(kDmaOffsets, kDmaCount, a);
        ReturnWord(i < 0 ? 0 : dma[i], r, size, data);
        return true;
    }
    if (ri <= 0xA0FF) return true;
    if (ri <= 0xA200 - s) {
        if (s == 1 || s == 2 || s == 4) std::memcpy(data, colorPattern + (r - 0xA100), static_cast<size_t>(s));
        return true;
    }
    if (ri <= 0xA3FF) return true;
    if (ri <= 0xA600 - s) {
        u32 w = 0;
        if (a >= 0xA4D4 && a <= 0xA4E4) {
            // Reads come from the set's own copy. The sets agree because a write to any of the
            // three offset groups stores to all of them.
            w = (&common[0].sourceBase)[(a - 0xA4D4) / 4];
        } else {
            switch (a) {
                case 0xA4E8: w = monoPattern[0]; break;
                case 0xA4EC: w = monoPattern[1]; break;
                case 0xA4F0: w = patternBack; break;
                case 0xA4F4: w = patternFore; break;
                case 0xA4F8: w = sourceBack; break;
                case 0xA4FC: w = sourceFore; break;
                case 0xA500: w = command; break;
                case 0xA504: w = rectSize; break;
                case 0xA508: w = sourceXYRaw; break;
                case 0xA50C: w = destXYRaw; break;
                default: break;
            }
        }
        ReturnWord(w, r, size, data);
        return true;
    }
    if (ri <= 0xA7FF) return true;
    if (ri <= 0xAA00 - s) {
        u32 w = 0;
        if (a >= 0xA8D4 && a <= 0xA8E4) {
            w = (&common[1].sourceBase)[(a - 0xA8D4) / 4];
        } else {
            switch (a) {
                case 0xA8F4: w = lineColor; break;
                case 0xA900: w = lineCommand; break;
                case 0xA96C: w = lineEndsRaw; break;
                case 0xA970: w = static_cast<u32>(lineStep); break;
                case 0xA974: w = static_cast<u32>(lineStart); break;
                case 0xA978: w = lineYStart; break;
                case 0xA97C: w = lineYCount; break;
                default: break;
            }
        }
        ReturnWord(w, r, size, data);
        return true;
    }
    if (ri <= 0xABFF) return true;
    if (ri <= 0xAE00 - s) {
        u32 w = 0;
        if (a >= 0xACD4 && a <= 0xACE4) w = (&common[2].sourceBase)[(a - 0xACD4) / 4];
        if (a == 0xACE8) w = monoPattern[0];
        if (a == 0xACEC) w = monoPattern[1];
        ReturnWord(w, r, size, data);
        return true;
    }
    if (ri <= 0xB3FF) return true;
    if (ri <= 0xB600 - s) {
        ReturnWord(a >= 0xB4D4 && a <= 0xB57C ? triangle[(a - 0xB4D4) / 4] : 0, r, size, data);
        return true;
    }
    if (ri <= 0xFEFF) return true;
    if (ri <= 0xFF60 - s) return owner_->ReadLocalBus(static_cast<u8>(r & 0xFF), size, data, peek);
    return true;
}

// ---- engine

// The time-base ticks pixels keep the engine busy.
u64 CS3Engine::CommandTicks(u64 pixels) const {
    // Rounds up, so with a running clock even one pixel costs a tick: 60 pixels at 1,000,000 ticks
    // a second are 1.2 ticks and give 2. A rate of 0 gives 0.
    return (pixels * owner_->EngineTickRate() + kPixelsPerSecond - 1) / kPixelsPerSecond;
}

// A deadline further away than two of the largest commands is left from a
// clock that went back (a restarted processor) and is dropped.
bool CS3Engine::Busy() {
    // Zero stands for no deadline, which spares reading the clock while the engine is idle.
    if (busyUntil_ == 0) return false;
    const u64 now = owner_->EngineTicks();
    // 2048 by 2048 pixels take about 84 ms at the engine's rate, so a deadline more than about 168
    // ms ahead is dropped.
    if (now < busyUntil_ && busyUntil_ - now <= 2 * CommandTicks(u64{2048} * 2048)) return true;
    busyUntil_ = 0;
    return false;
}

// A new command starts when the last one's time has passed.
void CS3Engine::WaitIdle() {
    if (!Busy()) return;
    owner_->HoldWriter(busyUntil_ - owner_->EngineTicks());
}

void CS3Engine::Occupy(u64 pixels) {
    const u64 ticks = CommandTicks(pixels);
    if (ticks == 0) return;
    // Counts from the later of the old deadline and now, so time still owed is not lost: with a
    // deadline of 500, 100 more ticks end at 600 when it is 480 now, and at 800 when it is 700.
    busyUntil_ = std::max(busyUntil_, owner_->EngineTicks()) + ticks;
}

void CS3Engine::ExecuteEngineCommand(u16 newTrigger, u8 phase) {
    // A nonzero trigger starts a new command and abandons a host transfer still under way. Zero,
    // as PushHostData passes it, goes on with the stored trigger and must leave the host state and
    // the clock alone.
    if (newTrigger != 0) {
        WaitIdle();
        trigger = newTrigger;
        host.expected = 0;
        host.buffered = 0;
    }
    switch (trigger) {
        case 0xA500:
        case 0xA50C: {
            // Operation 0 copies, from the host when bit 7 is set and otherwise from video memory;
            // 2 fills. Other operations draw nothing here.
            const u32 c = Command(command);
            if (c == 0 && (command & 0x80))
                BitBltFromHost(phase);
            else if (c == 0)
                BitBltFromScreen();
            else if (c == 2)
                FillRectangle();
            break;
        }
        case 0xA900:
        case 0xA97C:
            if (Command(lineCommand) == 3) LineDraw();
            break;
        default: break;
    }
}

bool CS3Engine::DependsOnPattern(u32 cmd) {
    // The two halves of the raster operation are its results with the pattern bit clear and set,
    // so equal halves mean the pattern has no effect: 0xCC (copy source) does not depend on it,
    // 0xF0 (copy pattern) does.
    const u32 rop = (cmd >> 17) & 0xFF;
    return (rop & 0x0F) != (rop >> 4);
}

bool CS3Engine::Setup(int set, i32 bytes, u32 cmd, bool screenSource) {
    // False means there is nothing to draw, and the callers return before touching the canvas. The
    // height test applies to set 0 only, since lines do not use rectSize.
    if (set == 0 && (rectSize & 0x7FF) == 0) return false;
    if (bytes <= 0) return false;
    // The format is selected again only when the pixel size changes. Callers must fetch
    // CurrentFormat after Setup, not before, or they could draw with the format of the previous
    // size.
    if (canvas_->BytesPerPixel != bytes) {
        canvas_->BytesPerPixel = bytes;
        canvas_->SelectFormat();
    }
    CanvasParameters& p = canvas_->params;
    const Common& c = common[set];
    if (cmd & 2) {
        const i32 right = static_cast<i32>(c.clipLeftRight & 0x7FF), left = static_cast<i32>((c.clipLeftRight >> 16) & 0x7FF);
        const i32 bottom = static_cast<i32>(c.clipTopBottom & 0x7FF), top = static_cast<i32>((c.clipTopBottom >> 16) & 0x7FF);
        // The limits are sorted, so a clip rectangle given with its edges swapped still works.
        p.ClipLeft = std::min(left, right);
        p.ClipRight = std::max(left, right);
        p.ClipTop = std::min(top, bottom);
        p.ClipBottom = std::max(top, bottom);
    } else {
        // Without clipping the limits lie far beyond what 12-bit coordinates plus an 11-bit size
        // can reach.
        p.ClipLeft = p.ClipTop = -1000000;
        p.ClipRight = p.ClipBottom = 1000000;
    }
    p.Rop = static_cast<i32>((cmd >> 17) & 0xFF);
    const i32 destStride = static_cast<i32>((c.strides >> 16) & 0xFFF);
    const i32 destBase = static_cast<i32>(c.destBase & 0x3FFFFF);
    if (screenSource) {
        p.SourceStride = static_cast<i32>(c.strides & 0xFFF);
        p.SourceBase = static_cast<i32>(c.sourceBase & 0x3FFFFF);
    } else {
        p.SourceStride = destStride;
        p.SourceBase = destBase;
    }
    p.DestStride = destStride;
    p.DestBase = destBase;
    // The parameters persist in the canvas between commands, so the pattern pointers are cleared
    // here; otherwise a command without a pattern would use the last one's.
    p.MonoPattern = nullptr;
    p.ColorPattern = nullptr;
    p.PatternForeColor = p.PatternBackColor = nullptr;
    p.PatternWidth = p.PatternHeight = 8;
    p.PatternOriginX = p.PatternOriginY = 0;
    p.PatternStride = 1;
    return true;
}

void CS3Engine::SetMonoPattern(u32 cmd, bool dependsOnPattern) {
    CanvasParameters& p = canvas_->params;
    // A solid pattern that the raster operation ignores is left out. One with any zero bit is set
    // even when the operation ignores it.
    if (!dependsOnPattern && monoPattern[0] == 0xFFFFFFFF && monoPattern[1] == 0xFFFFFFFF) return;
    for (int b = 0; b < 4; ++b) {
        // Rows run from the low byte up: 0x04030201 gives 1, 2, 3, 4 as the first four rows. The
        // canvas keeps pointers, so the rows and colours are copied into members that outlive this
        // call.
        monoBytes_[b] = static_cast<u8>(monoPattern[0] >> (8 * b));
        monoBytes_[4 + b] = static_cast<u8>(monoPattern[1] >> (8 * b));
    }
    patternFore_ = patternFore;
    patternBack_ = patternBack;
    p.MonoPattern = monoBytes_;
    p.PatternStride = 1;
    p.PatternForeColor = &patternFore_;
    // Bit 9 makes the pattern transparent, which the canvas is told by a null background colour.
    p.PatternBackColor = (cmd & 0x200) ? nullptr : &patternBack_;
}

void CS3Engine::SetSolidPattern(bool dependsOnPattern, u32* fore) {
    // When the raster operation ignores the pattern, the null pointers left by Setup stay. The
    // colour behind fore must last through the drawing, so callers pass a member and not a local.
    if (!dependsOnPattern) return;
    CanvasParameters& p = canvas_->params;
    p.MonoPattern = solid_;
    p.PatternStride = 1;
    p.PatternForeColor = fore;
}

void CS3Engine::WidenRows(i32 a, i32 b) {
    canvas_->ChangedRowMin = std::min({canvas_->ChangedRowMin, a, b});
    canvas_->ChangedRowMax = std::max({canvas_->ChangedRowMax, a, b});
}

void CS3Engine::BitBltFromScreen() {
    if (!Setup(0, bltBytes, command, true)) return;
    const bool dependsOnPattern = DependsOnPattern(command);
    if (command & 0x100) {
        SetMonoPattern(command, dependsOnPattern);
    } else if (dependsOnPattern) {
        canvas_->params.ColorPattern = colorPattern;
        // Eight pixels a row; even at three bytes a pixel, 8 rows of 24 bytes take 192 of the 256
        // in colorPattern.
        canvas_->params.PatternStride = 8 * bltBytes;
    }
    CPixelFormat* f = canvas_->CurrentFormat;
    f->CurrentColor = patternFore;
    // The width is stored less one but the height is not: 0x001F0010 is 32 columns by 16 rows.
    const i32 width = static_cast<i32>((rectSize >> 16) & 0x7FF) + 1;
    const i32 height = static_cast<i32>(rectSize & 0x7FF);
    const i32 sx = static_cast<i32>((sourceXY >> 12) & 0xFFF), sy = static_cast<i32>(sourceXY & 0xFFF);
    // The set bits mean rightward and downward. The source and destination points are the corner
    // where the copy starts, so an upward copy of 10 rows from row 100 covers rows 100 to 91, and
    // WidenRows gets its range to match.
    const i32 xs = (command & (1u << 25)) ? 1 : -1, ys = (command & (1u << 26)) ? 1 : -1;
    CRasterOps ops(f);
    if (ops.BlitRop(width, height, sx, sy, xs, ys, destX, destY, xs, ys))
        WidenRows(destY, ys > 0 ? destY + height - 1 : destY - height + 1);
    // Time is charged for the full rectangle, even when BlitRop reports failure and no rows are
    // marked.
    Occupy(static_cast<u64>(width) * static_cast<u64>(height));
}

void CS3Engine::FillRectangle() {
    if (!Setup(0, bltBytes, command, false)) return;
    patternFore_ = patternFore;
    SetSolidPattern(DependsOnPattern(command), &patternFore_);
    CPixelFormat* f = canvas_->CurrentFormat;
    f->CurrentColor = patternFore;
    const i32 height = static_cast<i32>(rectSize & 0x7FF);
    // The stored width is already one less, so this is the last column, inclusive. The direction
    // bits are not looked at: a fill runs right and down from the destination.
    const i32 right = destX + static_cast<i32>((rectSize >> 16) & 0x7FF);
    CRasterOps ops(f);
    if (ops.FillRectWithMode(destX, destY, right, destY + height - 1)) WidenRows(destY, destY + height - 1);
    Occupy(static_cast<u64>(right - destX + 1) * static_cast<u64>(height));
}

void CS3Engine::LineDraw() {
    if (!Setup(1, lineBytes, lineCommand, false)) return;
    patternFore_ = lineColor;
    SetSolidPattern(DependsOnPattern(lineCommand), &patternFore_);
    CPixelFormat* f = canvas_->CurrentFormat;
    f->CurrentColor = lineColor;
    const i64 d = lineStep;
    const i32 n = static_cast<i32>(lineYCount & 0x7FF);
    const i32 y0 = static_cast<i32>(lineYStart & 0x7FF);
    const i32 lo = std::min(lineEnd0, lineEnd1), hi = std::max(lineEnd0, lineEnd1);
    i64 x = lineStart;
    x += d < 0 ? d / 2 : -(d / 2);
    CRasterOps ops(f);
    i32 endY = y0;
    // A single row is drawn straight between the two ends, without the start and step.
    if (n == 1) {
        ops.DrawLineWithMode(lineEnd0, y0, lineEnd1, y0, 1);
        Occupy(static_cast<u64>(hi - lo + 1));
    } else {
        const i32 startX = static_cast<i32>(x >> 20);
        i32 endX = startX;
        // Row k covers the columns from a to b; the end is the last column
        // of them inside lo..hi, taken row by row without walking them.
        for (i32 k = 0; k < n; ++k) {
            // Rows go upward from the start row, so endY is never below y0 on the screen.
            const i32 y = y0 - k;
            const i64 a = x >> 20;
            x += d;
            const i64 b = x >> 20;
            // With x at 10.0, a step of 4.0 and hi = 16, row 0 covers columns 10 to 14 and row 1
            // covers 14 to 18, cut to 16. Row 2 starts at 18, outside the limits, so the end stays
            // at column 16 of row 1.
            const i64 last = b >= a ? std::min<i64>(b, hi) : std::max<i64>(b, lo);
            if (std::max(a, b) >= lo && std::min(a, b) <= hi) {
                endX = static_cast<i32>(last);
                endY = y;
            }
        }
        // The rows above only locate the end point; the line itself is drawn in one call from
        // start to end.
        ops.DrawLineWithMode(startX, y0, endX, endY, 1);
        Occupy(static_cast<u64>(n) + static_cast<u64>(std::abs(endX - startX)));
    }
    WidenRows(y0, endY);
}

// ---- host data

void CS3Engine::PushHostData(u32 value) {
    if (host.byteSwap) value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
    // writePos moves in steps of 4 and the ring size is a multiple of 4, so a word does not run
    // past the ring's end.
    std::memcpy(ring.data() + host.writePos, &value, 4);
    host.writePos = (host.writePos + 4) & (kRingBytes - 1);
    host.buffered += 4;
    host.expected -= 4;
    // Words are gathered and drawn in one run, when the ring is full or the last expected word has
    // come, not one at a time.
    if (host.buffered >= kRingBytes || host.expected == 0) {
        ExecuteEngineCommand(0, 1);
        // A transfer that goes on keeps the part of a pixel left over.
        if (host.expected == 0) host.buffered = 0;
        host.byteSwap = 0;
    }
}

bool CS3Engine::Take(int bytes, u32* value) {
    // Too few bytes leave both the ring and value untouched, so a split pixel can be taken whole
    // in a later run.
    if (host.buffered < static_cast<u32>(bytes)) return false;
    // The oldest byte lies buffered bytes behind writePos. The mask handles the wrap: writePos 4
    // with 8 buffered starts at 0xFFFFC.
    u32 at = (host.writePos - host.buffered) & (kRingBytes - 1);
    u32 v = 0;
    for (int b = 0; b < bytes; ++b) {
        v |= static_cast<u32>(ring[at]) << (8 * b);
        at = (at + 1) & (kRingBytes - 1);
    }
    host.buffered -= static_cast<u32>(bytes);
    *value = v;
    return true;
}

void CS3Engine::DropHost(u32 bytes) {
    const u32 n = std::min(bytes, host.buffered);
    host.buffered -= n;
    // What has not arrived yet is remembered: dropping 3 bytes with 1 buffered leaves 2 to drop
    // when more data comes.
    host.pendingDrop = bytes - n;
}

// Phase 0 only works out how much data the host will send; phase 1 draws what is buffered. Phase 1
// reads the rectangle, destination and command again, so they must not change during a transfer.
void CS3Engine::BitBltFromHost(u8 phase) {
    if (!Setup(0, bltBytes, command, false)) return;
    if (command & 0x100) SetMonoPattern(command, DependsOnPattern(command));
    const bool mono = (command & 0x40) != 0;
    const i32 w = static_cast<i32>((rectSize >> 16) & 0x7FF) + 1;
    const i32 h = static_cast<i32>(rectSize & 0x7FF);
    const i32 lastX = destX + w - 1, lastY = destY + h - 1;
    const u32 skip = (command >> 12) & 3;
    const u32 align = (command >> 10) & 3;
    const u32 uw = static_cast<u32>(w);
    if (phase == 0) {
        // Leaves expected at the 0 set by ExecuteEngineCommand, so host words written after this
        // are ignored.
        if (align == 3) return;
        u32 row = 0;
        if (mono) {
            // Rounds a row up to whole bytes, words or dwords: 20 pixels take 3, 4 or 4 bytes.
            row = align == 0 ? (uw + 7) / 8 : align == 1 ? 2 * ((uw + 15) / 16) : 4 * ((uw + 31) / 32);
        } else {
            const u32 raw = uw * static_cast<u32>(bltBytes);
            // Three pixels of 3 bytes are 9 raw bytes, 10 with word alignment and 12 with dword
            // alignment. Two-byte pixels are word aligned already.
            row = align == 0 ? raw : align == 2 ? (raw + 3) & ~3u : bltBytes == 2 ? raw : (raw + 1) & ~1u;
        }
        const u32 total = row * static_cast<u32>(h) + skip;
        // The host writes whole dwords, so the total is rounded up: 4 rows of 10 bytes and a skip
        // of 1 make 41, so 44 are expected.
        host.expected = (total + 3) & ~3u;
        host.total = host.expected;
        host.buffered = 0;
        host.currentX = destX;
        host.currentY = destY;
        host.pendingDrop = skip;
        if (!mono) {
            host.rowBytes = row;
            host.roundBytes = host.expected - total;
        }
        return;
    }
    u32 padding = 0;
    if (mono)
        padding = align == 1 ? ((0u - uw) & 15) >> 3 : align == 2 ? ((0u - uw) & 31) >> 3 : 0;
    else
        padding = host.rowBytes - uw * static_cast<u32>(bltBytes);
    CPixelFormat* f = canvas_->CurrentFormat;
    CRasterOps ops(f);
    // Holds the current mono byte for this run only and is not saved, so a run must not stop in
    // the middle of a byte.
    u32 bits = 0;
    for (i32 y = host.currentY; y <= lastY; ++y) {
        for (i32 x = (y == host.currentY ? host.currentX : destX); x <= lastX; ++x) {
            // The skip or the row padding has to go before the next pixel. If the ring runs out
            // first, the rest stays in pendingDrop and the checks below stop the run.
            if (host.pendingDrop) DropHost(host.pendingDrop);
            u32 pixel = 0;
            bool draw = true;
            if (mono) {
                const i32 bit = (x - destX) & 7;
                // A run stops only where a fresh byte is due.
                if (bit == 0) {
                    if (host.pendingDrop || !TakeHostByte(&bits)) {
                        host.currentX = x;
                        host.currentY = y;
                        return;
                    }
                }
                // The leftmost pixel is the top bit: 0xA0 gives one, zero, one, zero. With command
                // bit 9 set, zero bits leave the destination as it is.
                const bool one = (bits >> (7 - bit)) & 1;
                if (one)
                    pixel = sourceFore;
                else if (command & 0x200)
                    draw = false;
                else
                    pixel = sourceBack;
            } else if (host.pendingDrop || !Take(bltBytes, &pixel)) {
                host.currentX = x;
                host.currentY = y;
                return;
            }
            if (draw) {
                f->CurrentColor = pixel;
                ops.PutPatternPixel(x, y);
            }
            host.currentX = x + 1;
            host.currentY = y;
        }
        // Padding is only noted here and dropped before the next row's first pixel, since its
        // bytes may not have arrived yet.
        host.pendingDrop += padding;
        host.currentX = destX;
        host.currentY = y + 1;
    }
    // The rectangle is complete, so trailing padding is discarded, and with expected at 0 further
    // host words are ignored.
    host.expected = 0;
    host.buffered = 0;
    host.pendingDrop = 0;
    WidenRows(destY, lastY);
}

}  // namespace emu
