/*
 * Models the PCI configuration registers and the I/O and memory windows of an AC'97 audio function
 * and its modem function, with ids and register sets chosen by chipsetGeneration. A configuration
 * write updates a BAR member and, when the decoded base differs from the recorded one, places or
 * removes the window. Accesses to the audio bus-master windows are turned into offsets and served
 * from the busMaster bytes; the other windows read as zero and drop writes. The recorded bases are
 * part of the saved state, and LoadState places the windows again from them.
 */
#include "machine/ac97.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "machine/ich_windows.h"

namespace emu {

namespace {

using A = Ac97AudioState;
using M = Ac97ModemState;

// The audio function's "PCIR": its registers at fixed places of 28 bytes.
constexpr fields::Part kAudioRegisters[] = {
    ZAN_PART(A, nambar, 0),  ZAN_PART(A, nabmbar, 4),     ZAN_PART(A, config40, 8),
    ZAN_PART(A, mmbar, 12),  ZAN_PART(A, mbbar, 16),      ZAN_PART(A, config41, 20),
    ZAN_PART(A, capability, 22), ZAN_PART(A, pmc, 24),    ZAN_PART(A, pmcsr, 26),
};

// Saved after the device base, in this order. The registers come from the
// header's set-up, the bus-master file from Start.
const fields::Field kAudioFields[] = {
    ZAN_VERSION(),
    ZAN_PACKED("PCIR", CAc97Audio::kRegisterBytes, true, kAudioRegisters),
    ZAN_SECTION_BEGIN("REX"),
    ZAN_FIELD_KEPT(A, "RAD", Block, busMaster),
    ZAN_FIELD(A, "BPADX", U16, busMasterIoBase, CAc97Audio::kNoWindow),
    ZAN_FIELD(A, "MNMD", U32, busMasterMemStart, CAc97Audio::kNoMemoryStart),
    ZAN_FIELD(A, "MXMD", U32, busMasterMemEnd, CAc97Audio::kNoMemoryEnd),
    ZAN_SECTION_END("REX"),
    ZAN_FIELD(A, "BPAMX", U16, mixerIoBase, CAc97Audio::kNoWindow),
    ZAN_FIELD(A, "MNMX", U32, mixerMemStart, CAc97Audio::kNoMemoryStart),
    ZAN_FIELD(A, "MXMX", U32, mixerMemEnd, CAc97Audio::kNoMemoryEnd),
};

// The modem function's "PCIR": its registers at fixed places of 16 bytes.
constexpr fields::Part kModemRegisters[] = {
    ZAN_PART(M, mmbar, 0), ZAN_PART(M, mbar, 4),   ZAN_PART(M, capability, 8),
    ZAN_PART(M, pmc, 10),  ZAN_PART(M, pmcsr, 12), ZAN_PART(M, spare, 14),
};

// The modem has no memory windows, so two I/O bases are all it records. The mixer base comes
// before the bus-master base here, the reverse of the audio table; the order is that of the saved
// state.
const fields::Field kModemFields[] = {
    ZAN_VERSION(),
    ZAN_PACKED("PCIR", CAc97Modem::kRegisterBytes, true, kModemRegisters),
    ZAN_FIELD(M, "BPAMX", U16, mixerIoBase, CAc97Modem::kNoWindow),
    ZAN_FIELD(M, "BPADX", U16, busMasterIoBase, CAc97Modem::kNoWindow),
};

// Windows are placed and removed by device and name. Both functions use the first two names, each
// with its own device pointer.
constexpr const char* kMixerIo = "MIXER";
constexpr const char* kBusMasterIo = "BUSMASTER";
constexpr const char* kMixerMemory = "MIXERMEM";
constexpr const char* kBusMasterMemory = "BUSMASTERMEM";

constexpr u16 kCommandIoSpace = 0x0001;
// Memory windows are counted in pages of this size, so a start address becomes a page number by
// dividing by 0x400.
constexpr u32 kPageBytes = 0x400;

// Only single bytes are served, as zero. A wider access returns false and leaves the buffer alone.
bool IdleMemoryRead(void*, u32, u32, i8 size, void* buffer, bool) {
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

// Accepts a single byte and drops it; wider writes are refused.
bool IdleMemoryWrite(void*, u32, u32, i8 size, const void*) { return size == 1; }

// Identity by generation: audio id, audio revision (0: not written), modem id.
struct Identity {
    u16 audio;
    u8 revision;
    u16 modem;
};

// The match is exact, while the rest of the code compares with >=. A generation of 45 would get
// the default ids but the register set of generation 40.
Identity IdentityOf(i32 generation) {
    switch (generation) {
    case 0: return {0x2425, 2, 0x2426};
    case 10: return {0x2415, 2, 0x2416};
    case 20: return {0x2445, 1, 0x2446};
    case 30: return {0x2485, 1, 0x2486};
    case 40: return {0x24C5, 1, 0x24C6};
    case 50: return {0x24D5, 1, 0x24D6};
    case 60: return {0x266E, 1, 0x266D};
    case 70: return {0x27DE, 2, 0x2423};
    default: return {0x2423, 0, 0x2423};
    }
}

// A memory window's u32 end as loaded: 0 after a start on its page ends at
// 4 GB.
u64 LoadedEnd(u32 start, u32 end) {
    // PlaceMemoryPage computes the end in 32 bits, so a page at 0xFFFFFC00 is recorded with end 0.
    // Reading that back as 4 GB keeps the start below the end.
    if (end == 0 && start != CAc97Audio::kNoMemoryStart && (start & (kPageBytes - 1)) == 0) return 1ull << 32;
    return end;
}

// Loaded memory window pair: not placed (start not below end) or exactly one
// aligned page.
bool CheckMemoryPair(u32 start, u32 end) {
    // A start of 0xE0000000 passes with end 0xE0000400 and fails with 0xE0000800, which would be
    // two pages. A pair whose start is not below its end passes as not placed.
    const u64 end64 = LoadedEnd(start, end);
    if (start >= end64) return true;
    return (start & (kPageBytes - 1)) == 0 && end64 == static_cast<u64>(start) + kPageBytes;
}

// Header register rules shared by both functions (status, cache line,
// latency, BIST, unused BARs, ROM, capabilities pointer, pin, grant, latency).
bool MaskCommonHeader(u32 offset, u64* oldValue, u8* header, i32 generation, bool audio) {
    // The header already holds the written bytes when this runs, and *oldValue holds what was
    // there before. Each case puts the permitted value back into the header. True means the offset
    // was dealt with; false is handed on by the callers as their own result.
    switch (offset) {
    case 0x06: {
        const u16 written = static_cast<u16>(CPciFunction::GetLe(header + 0x06, 2));
        const u16 old = static_cast<u16>(*oldValue);
        u16 status = generation >= 40 ? 0x0290 : 0x0280;
        // Bit 13 is cleared by writing a one and otherwise keeps its old state. Below generation
        // 40, an old status of 0x2280 stays 0x2280 after a write of 0 and becomes 0x0280 after a
        // write of 0x2000.
        if (!(written & 0x2000)) status |= old & 0x2000;
        if (generation >= 50) status |= old & 0x0008;
        CPciFunction::PutLe(header + 0x06, status, 2);
        return true;
    }
    case 0x0C:
    case 0x0D:
    case 0x0F:
        header[offset] = 0;
        return true;
    case 0x18:
    case 0x1C:
        // From generation 40 the audio function keeps these two BARs in mmbar and mbbar, which its
        // WriteConfig and ReadConfig serve, so the header bytes are left as they are.
        if (!audio || generation < 40) CPciFunction::PutLe(header + offset, 0, 4);
        return true;
    case 0x20:
    case 0x24:
    case 0x28:
    case 0x30:
        CPciFunction::PutLe(header + offset, 0, 4);
        return true;
    case 0x34:
        // The pointer leads to offset 50h, where ReadConfig answers with the capability member
        // from generation 40 on.
        header[0x34] = generation >= 40 ? 0x50 : 0x00;
        return true;
    case 0x3D:
        header[0x3D] = 2;
        return true;
    case 0x3E:
    case 0x3F:
        header[offset] = 0;
        return true;
    default:
        return false;
    }
}

// An I/O window of count ports (a power of two) at base, *placed recording
// it; kNoWindow or a base off the count boundary takes the window away.
void PlaceIoWindow(CDevice* device, const char* name, u16 base, u32 count, u16* placed, PortReadHandler read,
                   PortWriteHandler write) {
    // Because count is a power of two, count - 1 masks the offset bits: with 64 ports 0xE440 is
    // accepted, while 0xE420 leaves 0x20 and removes the window. The record is set to kNoWindow
    // too, so it agrees with what is placed.
    if (base == CAc97Audio::kNoWindow || (base & (count - 1)) != 0) {
        ich_windows::Remove(device, name);
        *placed = CAc97Audio::kNoWindow;
        return;
    }
    *placed = base;
    // The base is recorded first, since the bus-master port handlers subtract it to find the
    // register.
    ich_windows::PlaceIo(device, name, base, count, read, write);
}

// A one-page memory window at start, *first and *end recording it;
// kNoMemoryStart takes the window away.
void PlaceMemoryPage(CDevice* device, const char* name, ich_windows::MemoryWindow* window, u32 start, u32* first,
                     u32* end, MemoryReadHandler read, MemoryWriteHandler write) {
    // Unlike PlaceIoWindow this does not test the alignment of start. The recorded end is start +
    // 0x400 in 32 bits and becomes 0 for the topmost page, which LoadedEnd allows for.
    if (start == CAc97Audio::kNoMemoryStart) {
        ich_windows::Remove(device, name);
        *first = CAc97Audio::kNoMemoryStart;
        *end = CAc97Audio::kNoMemoryEnd;
        return;
    }
    *first = start;
    *end = start + kPageBytes;
    ich_windows::PlaceMemory(device, name, window, start / kPageBytes, 1, read, write);
}

// Reads size bytes of a width-byte register from sub on.
bool ReadRegister(u32 value, int width, i32 sub, i8 size, void* out) {
    // An access that runs over the register's end is refused as a whole instead of being split:
    // four bytes from sub 2 of a four-byte BAR fail. Callers have already made sure that sub is
    // not negative.
    if (!out || size < 1 || sub + size > width) return false;
    CPciFunction::CopyRegisterBytes(out, size, &value, sub);
    return true;
}

}  // namespace

// The port form of IdleMemoryRead: one byte, always zero. It stands behind the audio mixer ports
// and both port windows of the modem.
bool Ac97IdleRead(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

// Takes a single byte without storing it; any other size is refused.
bool Ac97IdleWrite(void*, u32, u32 size, const void*) { return size == 1; }

// ---- audio --------------------------------------------------------------------------

CAc97Audio::CAc97Audio() {
    SetName("AC0A01I");
    fields::Reset(kAudioFields, static_cast<Ac97AudioState*>(this));
}
CAc97Audio::~CAc97Audio() = default;

bool CAc97Audio::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
}
void CAc97Audio::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) { CPciHeaderType0::OnResourceChange(a, b, c, d, e); }
void CAc97Audio::OnCommandChange(u32 a, u32 b) { CPciHeaderType0::OnCommandChange(a, b); }

u16 CAc97Audio::GetDeviceId() const { return IdentityOf(chipsetGeneration).audio; }

// Sets the registers kept as members together with the header bytes. A null header returns true at
// once and leaves the members unchanged too.
bool CAc97Audio::InitHeader(u8* header, u8*) {
    if (!header) return true;
    const i32 g = chipsetGeneration;
    // Bit 0 marks a BAR as I/O space. The address part is zero, which WriteConfig and
    // MaskHeaderWrite treat as no base, so no window belongs to this value.
    nambar = 1;
    nabmbar = 1;
    mmbar = 0;
    mbbar = 0;
    config40 = g >= 40 ? 9 : g >= 30 ? 1 : 0;
    config41 = 0;
    capability = g >= 40 ? 0x0001 : 0;
    pmc = g >= 40 ? 0xC9C2 : 0;
    pmcsr = 0;
    const Identity id = IdentityOf(g);
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, id.audio, 2);
    // Revision 0 in the identity table means that the header's byte stays as it is.
    if (id.revision) header[kRevision] = id.revision;
    PutLe(header + kStatus, g >= 40 ? 0x0290 : 0x0280, 2);
    header[kSubClass] = 0x01;
    header[kBaseClass] = 0x04;
    header[kHeaderType] = 0x00;
    header[0x3D] = 2;
    header[0x34] = g >= 40 ? 0x50 : 0x00;
    return true;
}

// Before generation 40 the I/O windows follow their BARs whatever the command register says. From
// 40 on its I/O bit decides, and a missing header counts as disabled.
bool CAc97Audio::IoSpaceEnabled(const u8* header) const {
    if (chipsetGeneration < 40) return true;
    return header && (GetLe(header + kCommand, 2) & kCommandIoSpace) != 0;
}

// Registers held as members must be answered here, since writes to them do not reach the header.
// Those of later generations are tested only from that generation on; for older ones the same
// offsets fall through to the common header.
bool CAc97Audio::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) {
    const i32 g = chipsetGeneration;
    if (offset >= 0x10 && offset < 0x14) return ReadRegister(nambar, 4, offset - 0x10, size, out);
    if (offset >= 0x14 && offset < 0x18) return ReadRegister(nabmbar, 4, offset - 0x14, size, out);
    // Only a single byte is accepted, so a two-byte read at 40h fails instead of running on into
    // config41.
    if (g >= 30 && offset == 0x40) return size == 1 && ReadRegister(config40, 1, 0, size, out);
    if (g >= 40) {
        if (offset >= 0x18 && offset < 0x1C) return ReadRegister(mmbar, 4, offset - 0x18, size, out);
        if (offset >= 0x1C && offset < 0x20) return ReadRegister(mbbar, 4, offset - 0x1C, size, out);
        if (offset == 0x41) return size == 1 && ReadRegister(config41, 1, 0, size, out);
        if (offset >= 0x50 && offset < 0x52) return ReadRegister(capability, 2, offset - 0x50, size, out);
        if (offset >= 0x52 && offset < 0x54) return ReadRegister(pmc, 2, offset - 0x52, size, out);
        if (offset >= 0x54 && offset < 0x56) return ReadRegister(pmcsr, 2, offset - 0x54, size, out);
    }
    return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

// Each BAR write goes in three steps: merge the written bytes into the member, force the fixed
// bits, then compare the decoded base with the recorded one and move the window if they differ.
// Partial writes work because the merge keeps the bytes that were not written.
bool CAc97Audio::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) {
    const i32 g = chipsetGeneration;
    auto merge = [&](auto* reg, int width, i32 first) {
        return CDevice::WriteRegisterBytes(value, size, reg, static_cast<i8>(width), static_cast<i8>(offset - first));
    };
    // Has to be checked before merge: it rejects a null value, an empty size and a write that runs
    // past the register's end.
    auto fits = [&](int width, i32 first) { return value && size >= 1 && offset - first + size <= width; };
    if (offset >= 0x10 && offset < 0x14) {
        if (!fits(4, 0x10)) return false;
        const u32 old = nambar;
        merge(&nambar, 4, 0x10);
        // From generation 40, config41 bit 0 must be set before the I/O BARs can change. Until
        // then a write succeeds but the old value is put back.
        if (g >= 40 && !(config41 & 1)) {
            nambar = old;
            return true;
        }
        // The low eight bits are fixed, so the window spans 256 ports. Writing 0xFFFFFFFF reads
        // back as 0xFFFFFF01, from which a guest works out that size.
        nambar = (nambar & ~0xFFu) | 0x01;
        const u16 base = static_cast<u16>(nambar & 0xFF00);
        // With I/O space off the BAR keeps its new value but no window is placed; MaskHeaderWrite
        // places it from the BAR once the bit is turned on.
        if (base != mixerIoBase) PlaceMixerIo(IoSpaceEnabled(header) && base != 0 ? base : kNoWindow);
        return true;
    }
    if (offset >= 0x14 && offset < 0x18) {
        if (!fits(4, 0x14)) return false;
        const u32 old = nabmbar;
        merge(&nabmbar, 4, 0x14);
        if (g >= 40 && !(config41 & 1)) {
            nabmbar = old;
            return true;
        }
        // Bits 6 and 7 remain part of the address, which gives 64 ports. Writing 0xE47F stores
        // 0xE441, and the decoded base is 0xE440.
        nabmbar = (nabmbar & ~0xFFu) | (nabmbar & 0xC1) | 0x01;
        const u16 base = static_cast<u16>(nabmbar & 0xFFC0);
        if (base != busMasterIoBase) PlaceBusMasterIo(IoSpaceEnabled(header) && base != 0 ? base : kNoWindow);
        return true;
    }
    if (g >= 30 && offset == 0x40) {
        if (size != 1 || !value) return false;
        // Two bits can be written at generation 30 and four from generation 40.
        config40 = static_cast<u8>(*static_cast<const u8*>(value) & (g >= 40 ? 0x0F : 0x03));
        return true;
    }
    if (g >= 40) {
        if (offset >= 0x18 && offset < 0x20) {
            const bool mixer = offset < 0x1C;
            const i32 first = mixer ? 0x18 : 0x1C;
            if (!fits(4, first)) return false;
            u32& reg = mixer ? mmbar : mbbar;
            merge(&reg, 4, first);
            // Clears bits 0 and 3 to 8 of the mixer BAR, and bits 0 and 3 to 7 of the bus-master
            // BAR. Bits 1 and 2 pass through to UpdateBarRegister.
            reg &= mixer ? ~0x1F9u : ~0xF9u;
            u32& start = mixer ? mixerMemStart : busMasterMemStart;
            // UpdateBarRegister receives the recorded start in decoded and may replace it. The
            // window is placed again only when the call returns true.
            u32 decoded = start;
            u32 oldStart = 0;
            if (UpdateBarRegister(&reg, &decoded, 1, &oldStart, false, 0)) {
                if (mixer) PlaceMixerMemory(decoded);
                else PlaceBusMasterMemory(decoded);
            }
            return true;
        }
        if (offset == 0x41) {
            if (size != 1 || !value) return false;
            config41 = static_cast<u8>(*static_cast<const u8*>(value) & 0x01);
            return true;
        }
        // Both registers are read-only: a write that fits is reported as done but changes nothing.
        if (offset >= 0x50 && offset < 0x54) return fits(2, offset < 0x52 ? 0x50 : 0x52);
        if (offset >= 0x54 && offset < 0x56) {
            if (!fits(2, 0x54)) return false;
            merge(&pmcsr, 2, 0x54);
            // Of the merged value only bits 0, 1, 8 and 15 are kept.
            pmcsr &= 0x8103;
            return true;
        }
    }
    return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// Handles the command register itself and leaves the other offsets to MaskCommonHeader. The new
// bytes are already in the header, so the previous command has to come from *oldValue.
bool CAc97Audio::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    const i32 g = chipsetGeneration;
    if (offset == 0x04) {
        const u16 old = static_cast<u16>(*oldValue);
        // The memory-space bit, 0x0002, can be set only from generation 40, where the memory BARs
        // exist. A write of 0xFFFF leaves 0x0005 at generation 30, 0x0007 at 40 and 0x0407 at 50.
        const u16 keep = g >= 50 ? 0x0407 : g >= 40 ? 0x0007 : 0x0005;
        u16 command = static_cast<u16>(GetLe(header + kCommand, 2) & keep);
        if (g >= 40) {
            if (!(config41 & 1)) {
                // While config41 bit 0 is clear the I/O bit keeps its old state, just as the I/O
                // BARs keep their values.
                command = static_cast<u16>((command & ~kCommandIoSpace) | (old & kCommandIoSpace));
            } else if ((command ^ old) & kCommandIoSpace) {
                // Only a real change of the I/O bit moves windows: turning it on places them at
                // the bases now in the BARs, turning it off removes them. Older generations need
                // no such step, because their windows ignore this bit.
                const bool on = (command & kCommandIoSpace) != 0;
                const u16 mixer = static_cast<u16>(nambar & 0xFF00);
                const u16 master = static_cast<u16>(nabmbar & 0xFFC0);
                PlaceMixerIo(on && mixer != 0 ? mixer : kNoWindow);
                PlaceBusMasterIo(on && master != 0 ? master : kNoWindow);
            }
        }
        PutLe(header + kCommand, command, 2);
        return true;
    }
    return MaskCommonHeader(offset, oldValue, header, g, true);
}

// ---- windows

void CAc97Audio::PlaceMixerIo(u16 base) {
    // The 256 ports match the 0xFF00 mask used on the BAR; a change to one needs the other changed
    // as well.
    PlaceIoWindow(this, kMixerIo, base, 256, &mixerIoBase, Ac97IdleRead, Ac97IdleWrite);
}

void CAc97Audio::PlaceBusMasterIo(u16 base) {
    PlaceIoWindow(this, kBusMasterIo, base, 64, &busMasterIoBase, BusMasterPortRead, BusMasterPortWrite);
}

void CAc97Audio::PlaceMixerMemory(u32 start) {
    PlaceMemoryPage(this, kMixerMemory, &mixerWindow_, start, &mixerMemStart, &mixerMemEnd, IdleMemoryRead, IdleMemoryWrite);
}

void CAc97Audio::PlaceBusMasterMemory(u32 start) {
    PlaceMemoryPage(this, kBusMasterMemory, &busMasterWindow_, start, &busMasterMemStart, &busMasterMemEnd, BusMasterMemoryRead, BusMasterMemoryWrite);
}

// True takes the windows away with ich_windows::Remove, as LoadState does; false uses Detach, as
// Start and Stop do. Either way all records end up as not placed.
void CAc97Audio::WithdrawWindows(bool placeOthers) {
    for (const char* name : {kMixerIo, kBusMasterIo, kMixerMemory, kBusMasterMemory}) {
        if (placeOthers) ich_windows::Remove(this, name);
        else ich_windows::Detach(this, name);
    }
    // WriteConfig skips a base equal to the recorded one. A stale record here would make a later
    // write of the same address place no window.
    mixerIoBase = kNoWindow;
    busMasterIoBase = kNoWindow;
    mixerMemStart = busMasterMemStart = kNoMemoryStart;
    mixerMemEnd = busMasterMemEnd = kNoMemoryEnd;
}

bool CAc97Audio::BusMasterPortRead(void* context, u32 port, u32 size, void* buffer, bool) {
    // The context is the CDevice pointer given when the window was placed. The class has more than
    // one base, so the cast must go through CDevice; a direct cast from void* could yield a wrong
    // address.
    auto* self = static_cast<CAc97Audio*>(static_cast<CDevice*>(context));
    return self->ReadBusMasterRegister((port - self->busMasterIoBase) & 0xFF, size, buffer);
}

bool CAc97Audio::BusMasterPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CAc97Audio*>(static_cast<CDevice*>(context));
    return self->WriteBusMasterRegister((port - self->busMasterIoBase) & 0xFF, size, buffer);
}

bool CAc97Audio::BusMasterMemoryRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    auto* self = static_cast<CAc97Audio*>(static_cast<CDevice*>(context));
    // The size is signed here, so it is tested before the conversion to u32 would turn a negative
    // value into a huge one.
    return size > 0 && self->ReadBusMasterRegister((addressLow - self->busMasterMemStart) & 0xFFFF,
                                                   static_cast<u32>(size), buffer);
}

bool CAc97Audio::BusMasterMemoryWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    auto* self = static_cast<CAc97Audio*>(static_cast<CDevice*>(context));
    return size > 0 && self->WriteBusMasterRegister((addressLow - self->busMasterMemStart) & 0xFFFF,
                                                    static_cast<u32>(size), buffer);
}

// ---- bus-master register file
//
// Window offsets 00h-2Bh: three engines of 16 offsets (BDBAR 0, CIV 4, LVI 5,
// SR 6, PICB 8, PIV Ah, CR Bh), each 12 bytes of the file; then GLOB_CNT
// 2Ch, GLOB_STA 30h, CAS 34h at file offsets 36, 40, 44.

namespace {

// Tells how a write changes a register. Reads take no notice of it.
enum class BmRule : u8 { kBdbar, kReadOnly, kLow5, kStatus, kGlobalControl, kStored, kCas };

// Window and file offsets differ because an engine takes 16 offsets in the window but only 12
// bytes in the file.
struct BmRegister {
    u32 first;   // window offset
    u32 width;
    u32 image;   // file offset
    BmRule rule;
};

// Finds the register that covers an offset, also from its middle. Offset 0x18 is engine 1, within
// 8, so the result is first 0x18, width 2 and image 12 + 8 = 20. Offset 0x32 gives first 0x30 and
// image 40.
bool FindBusMasterRegister(u32 offset, BmRegister* out) {
    if (offset < 0x2C) {
        const u32 engine = offset >> 4;
        const u32 within = offset & 0xF;
        const u32 image = engine * 12;
        static constexpr struct {
            u32 first, width;
            BmRule rule;
        } kEngine[] = {{0x0, 4, BmRule::kBdbar}, {0x4, 1, BmRule::kReadOnly}, {0x5, 1, BmRule::kLow5},
                       {0x6, 2, BmRule::kStatus}, {0x8, 2, BmRule::kReadOnly}, {0xA, 1, BmRule::kReadOnly},
                       {0xB, 1, BmRule::kLow5}};
        for (const auto& r : kEngine) {
            if (within >= r.first && within < r.first + r.width) {
                *out = {engine * 16 + r.first, r.width, image + r.first, r.rule};
                return true;
            }
        }
        // Reached for the last four offsets of the first two engines, such as 0x0C, which belong
        // to no register.
        return false;
    }
    if (offset < 0x30) *out = {0x2C, 4, 36, BmRule::kGlobalControl};
    else if (offset < 0x34) *out = {0x30, 4, 40, BmRule::kStored};
    else if (offset == 0x34) *out = {0x34, 1, 44, BmRule::kCas};
    else return false;
    return true;
}

}  // namespace

bool CAc97Audio::ReadBusMasterRegister(u32 offset, u32 size, void* out) {
    if (!out || size < 1) return false;
    BmRegister reg{};
    if (!FindBusMasterRegister(offset, &reg)) {
        // A byte from an offset without a register reads as zero; a wider read there fails.
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - reg.first;
    // An access must stay inside one register: two bytes at offset 4 fail, because the register
    // there is one byte wide and the next one is separate.
    if (sub + size > reg.width) return false;
    std::memcpy(out, busMaster + reg.image + sub, size);
    return true;
}

bool CAc97Audio::WriteBusMasterRegister(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    BmRegister reg{};
    // A single byte written where no register stands is accepted and dropped.
    if (!FindBusMasterRegister(offset, &reg)) return size == 1;
    const u32 sub = offset - reg.first;
    if (sub + size > reg.width) return false;
    u8* image = busMaster + reg.image;
    const u32 old = static_cast<u32>(GetLe(image, static_cast<int>(reg.width)));
    u8 bytes[4] = {};
    PutLe(bytes, old, static_cast<int>(reg.width));
    // merged is the old register with the written bytes laid over it, which makes partial writes
    // work for the rules that store a value.
    std::memcpy(bytes + sub, value, size);
    const u32 merged = static_cast<u32>(GetLe(bytes, static_cast<int>(reg.width)));
    // Here the bytes that were not written are zero. The status rule needs this: with merged, a
    // write to the upper byte alone would carry the old low bits along and clear them.
    u8 only[4] = {};
    std::memcpy(only + sub, value, size);
    const u32 written = static_cast<u32>(GetLe(only, static_cast<int>(reg.width)));
    u32 next = old;
    switch (reg.rule) {
    // The low three bits are dropped, so 0x12345677 is stored as 0x12345670.
    case BmRule::kBdbar: next = merged & ~0x7u; break;
    case BmRule::kReadOnly: break;
    case BmRule::kLow5: next = merged & 0x1F; break;
    // Ones written to bits 2 to 4 clear them, and bits 0 and 1 cannot be changed. An old value of
    // 0x0C with 0x08 written becomes 0x04.
    case BmRule::kStatus: next = old & 0x1F & ~(written & 0x1C); break;
    // Bits 24 to 29 are not stored and so read back as zero.
    case BmRule::kGlobalControl: next = merged & ~0x3F000000u; break;
    case BmRule::kStored: next = merged; break;
    case BmRule::kCas: next = merged & 0x01; break;
    }
    PutLe(image, next, static_cast<int>(reg.width));
    return true;
}

// ---- start and state

bool CAc97Audio::Start(int* value) {
    // The windows go before the base class starts, so they are gone even when that start fails.
    // Only after it succeeds are the fields and the register file set to their initial values.
    WithdrawWindows(false);
    if (!CDevice::Start(value)) return false;
    fields::Reset(kAudioFields, static_cast<Ac97AudioState*>(this));
    std::memset(busMaster, 0, sizeof busMaster);
    // Each engine's status register begins with bit 0 set, at file offsets 6, 18 and 30. Guest
    // writes cannot clear that bit, since the status rule clears only bits 2 to 4.
    for (int engine = 0; engine < 3; ++engine) PutLe(busMaster + engine * 12 + 6, 0x0001, 2);
    const u32 globalStatus = chipsetGeneration >= 40 ? 0x00700000u : chipsetGeneration >= 20 ? 0x00300000u : 0;
    // File offset 40 is GLOB_STA, at window offset 30h.
    PutLe(busMaster + 40, globalStatus, 4);
    return true;
}

void CAc97Audio::Stop() {
    WithdrawWindows(false);
    CDevice::Stop();
}

// The base device's part is written first and LoadState reads it first; the two must keep the same
// order.
bool CAc97Audio::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) &&
           fields::Save(archive, kAudioFields, static_cast<Ac97AudioState*>(this), nullptr);
}

bool CAc97Audio::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // The fields are read into a copy, so a failed read or a bad window pair leaves this
    // function's registers and windows as they were. The base device's part has been loaded by
    // then.
    Ac97AudioState loaded = *this;
    if (!fields::Load(archive, kAudioFields, &loaded, nullptr, nullptr, this)) return false;
    if (!CheckMemoryPair(loaded.busMasterMemStart, loaded.busMasterMemEnd) ||
        !CheckMemoryPair(loaded.mixerMemStart, loaded.mixerMemEnd)) {
        PrintError("[ERROR] Device \"%s\" state: the audio function's registers do not read", name_.c_str());
        return false;
    }
    // This must come before the assignment, because it resets the recorded bases and would
    // otherwise wipe out the loaded ones.
    WithdrawWindows(true);
    static_cast<Ac97AudioState&>(*this) = loaded;
    // Windows are placed from the recorded bases, not from the BARs, and the I/O bit is not asked
    // again. A base of zero or one off the 64-port boundary, such as 0xE420, ends up as kNoWindow.
    PlaceBusMasterIo(busMasterIoBase != 0 && busMasterIoBase % 64 == 0 ? busMasterIoBase : kNoWindow);
    PlaceMixerIo(mixerIoBase != 0 && mixerIoBase % 256 == 0 ? mixerIoBase : kNoWindow);
    // The test goes through LoadedEnd, so that a page ending at 4 GB, recorded with end 0, still
    // counts as placed.
    PlaceBusMasterMemory(busMasterMemStart < LoadedEnd(busMasterMemStart, busMasterMemEnd) ? busMasterMemStart
                                                                                           : kNoMemoryStart);
    PlaceMixerMemory(mixerMemStart < LoadedEnd(mixerMemStart, mixerMemEnd) ? mixerMemStart : kNoMemoryStart);
    return true;
}

// ---- modem ----------------------------------------------------------------------------

CAc97Modem::CAc97Modem() {
    SetName("AC0M01I");
    fields::Reset(kModemFields, static_cast<Ac97ModemState*>(this));
}
CAc97Modem::~CAc97Modem() = default;

bool CAc97Modem::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
}
void CAc97Modem::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) { CPciHeaderType0::OnResourceChange(a, b, c, d, e); }
void CAc97Modem::OnCommandChange(u32 a, u32 b) { CPciHeaderType0::OnCommandChange(a, b); }

u16 CAc97Modem::GetDeviceId() const { return IdentityOf(chipsetGeneration).modem; }

// As in the audio function, a null header returns true before any register is set.
bool CAc97Modem::InitHeader(u8* header, u8*) {
    if (!header) return true;
    const i32 g = chipsetGeneration;
    // Both BARs are I/O space here. mmbar holds the mixer's port base, whereas the audio
    // function's member of that name is a memory BAR.
    mmbar = 1;
    mbar = 1;
    capability = g >= 40 ? 0x0001 : 0;
    pmc = g >= 40 ? 0xC9C2 : 0;
    pmcsr = 0;
    spare[0] = spare[1] = 0;
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, GetDeviceId(), 2);
    PutLe(header + kStatus, g >= 40 ? 0x0290 : 0x0280, 2);
    header[kSubClass] = 0x03;
    header[kBaseClass] = 0x07;
    header[kHeaderType] = 0x00;
    header[0x3D] = 2;
    header[0x34] = g >= 40 ? 0x50 : 0x00;
    return true;
}

bool CAc97Modem::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) {
    if (offset >= 0x10 && offset < 0x14) return ReadRegister(mmbar, 4, offset - 0x10, size, out);
    if (offset >= 0x14 && offset < 0x18) return ReadRegister(mbar, 4, offset - 0x14, size, out);
    if (chipsetGeneration >= 40) {
        if (offset >= 0x50 && offset < 0x52) return ReadRegister(capability, 2, offset - 0x50, size, out);
        if (offset >= 0x52 && offset < 0x54) return ReadRegister(pmc, 2, offset - 0x52, size, out);
        if (offset >= 0x54 && offset < 0x56) return ReadRegister(pmcsr, 2, offset - 0x54, size, out);
    }
    return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CAc97Modem::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) {
    auto fits = [&](int width, i32 first) { return value && size >= 1 && offset - first + size <= width; };
    // The modem asks the command register's I/O bit at every generation, unlike the audio
    // function, which ignores it before 40.
    const bool ioSpace = header && (GetLe(header + kCommand, 2) & kCommandIoSpace) != 0;
    if (offset >= 0x10 && offset < 0x18) {
        const bool mixer = offset < 0x14;
        const i32 first = mixer ? 0x10 : 0x14;
        if (!fits(4, first)) return false;
        u32& reg = mixer ? mmbar : mbar;
        CDevice::WriteRegisterBytes(value, size, &reg, 4, static_cast<i8>(offset - first));
        if (mixer) {
            // As in the audio mixer BAR, the low byte is fixed at 0x01, leaving a window of 256
            // ports.
            reg = (reg & ~0xFFu) | 0x01;
            const u16 base = static_cast<u16>(reg & 0xFF00);
            if (base != mixerIoBase) PlaceMixerIo(ioSpace && base != 0 ? base : kNoWindow);
        } else {
            // Bit 7 remains part of the address, which gives 128 ports. Writing 0xE4FF stores
            // 0xE481, and the decoded base is 0xE480.
            reg = (reg & ~0xFFu) | (reg & 0x81) | 0x01;
            const u16 base = static_cast<u16>(reg & 0xFF80);
            if (base != busMasterIoBase) PlaceBusMasterIo(ioSpace && base != 0 ? base : kNoWindow);
        }
        return true;
    }
    if (chipsetGeneration >= 40) {
        // Writes to capability and pmc are checked for fit and then dropped.
        if (offset >= 0x50 && offset < 0x54) return fits(2, offset < 0x52 ? 0x50 : 0x52);
        if (offset >= 0x54 && offset < 0x56) {
            if (!fits(2, 0x54)) return false;
            CDevice::WriteRegisterBytes(value, size, &pmcsr, 2, static_cast<i8>(offset - 0x54));
            pmcsr &= 0x8103;
            return true;
        }
    }
    return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CAc97Modem::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (offset == 0x04) {
        // The memory-space bit is never kept, as the modem has no memory windows.
        const u16 keep = chipsetGeneration >= 50 ? 0x0405 : 0x0005;
        PutLe(header + kCommand, GetLe(header + kCommand, 2) & keep, 2);
        return true;
    }
    return MaskCommonHeader(offset, oldValue, header, chipsetGeneration, false);
}

void CAc97Modem::PlaceMixerIo(u16 base) {
    PlaceIoWindow(this, kMixerIo, base, 256, &mixerIoBase, Ac97IdleRead, Ac97IdleWrite);
}

void CAc97Modem::PlaceBusMasterIo(u16 base) {
    // The modem's bus-master ports have no register file behind them: bytes read as zero and
    // writes vanish.
    PlaceIoWindow(this, kBusMasterIo, base, 128, &busMasterIoBase, Ac97IdleRead, Ac97IdleWrite);
}

// Works as the audio function's does, for the two port windows; clearing the records lets
// WriteConfig place the same base again.
void CAc97Modem::WithdrawWindows(bool placeOthers) {
    for (const char* name : {kMixerIo, kBusMasterIo}) {
        if (placeOthers) ich_windows::Remove(this, name);
        else ich_windows::Detach(this, name);
    }
    mixerIoBase = kNoWindow;
    busMasterIoBase = kNoWindow;
}

bool CAc97Modem::Start(int* value) {
    WithdrawWindows(false);
    if (!CDevice::Start(value)) return false;
    fields::Reset(kModemFields, static_cast<Ac97ModemState*>(this));
    return true;
}

void CAc97Modem::Stop() {
    WithdrawWindows(false);
    CDevice::Stop();
}

bool CAc97Modem::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) &&
           fields::Save(archive, kModemFields, static_cast<Ac97ModemState*>(this), nullptr);
}

bool CAc97Modem::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Again read into a copy, so that a failed read leaves the modem's registers and windows
    // alone. No memory pairs need checking.
    Ac97ModemState loaded = *this;
    if (!fields::Load(archive, kModemFields, &loaded, nullptr, nullptr, this)) return false;
    // Comes before the assignment for the same reason as in the audio function: it resets the
    // recorded bases.
    WithdrawWindows(true);
    static_cast<Ac97ModemState&>(*this) = loaded;
    // The divisors 256 and 128 match the port counts in the two Place methods; a base that does
    // not fit is recorded as kNoWindow.
    PlaceMixerIo(mixerIoBase != 0 && mixerIoBase % 256 == 0 ? mixerIoBase : kNoWindow);
    PlaceBusMasterIo(busMasterIoBase != 0 && busMasterIoBase % 128 == 0 ? busMasterIoBase : kNoWindow);
    return true;
}

}  // namespace emu
