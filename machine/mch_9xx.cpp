// The 9xx memory controller hub: shadow decoding through 90h-96h, SMRAM at
// 9Dh, and the four register windows its base registers place while their
// device-enable bits are set.
#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/stream.h"
#include "foundation/strings.h"
#include "framework/memory_map.h"
#include "machine/hub_common.h"
#include "machine/mch.h"

namespace emu {

namespace {

// Saved after the device part. The register block is set up with the
// configuration header; each window's switch, base and saved end are
// copied in by the save and checked by the load.
using S3State = NorthSeries3State;
// The window's letter is pasted onto a fixed stem, so ZAN_SAVED_WINDOW(0, "X") gives ENMX, MLMX
// and MHMX for savedEnabled[0], savedBase[0] and savedEnd[0].
#define ZAN_SAVED_WINDOW(w, x) \
    ZAN_FIELD_KEPT(S3State, "ENM" x, Bool, savedEnabled[w]), ZAN_FIELD_KEPT(S3State, "MLM" x, U32, savedBase[w]), \
        ZAN_FIELD_KEPT(S3State, "MHM" x, U32, savedEnd[w])
// The constructor and Start reset from this table, and the save and load walk it too. Q's entries
// are written out because SZMQ stands between its switch and its base, which the macro can't
// express.
const fields::Field kSeries3Fields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(S3State, "PCIR", Block, block),
    ZAN_FIELD(S3State, "RAMS", U8, portB3, 0),
    ZAN_SECTION_BEGIN("XEA"),
    ZAN_FIELD(S3State, "REL", U32, windowY[0], 0x04010002),
    ZAN_FIELD(S3State, "BRA", U32, windowY[1], 0x00000001),
    ZAN_SECTION_END("XEA"),
    ZAN_SECTION_BEGIN("MBR"),
    ZAN_FIELD(S3State, "RA0", U8, windowZ[0], 0),
    ZAN_FIELD(S3State, "RA1", U8, windowZ[1], 0),
    ZAN_FIELD(S3State, "RA2", U8, windowZ[2], 0),
    ZAN_FIELD(S3State, "RA3", U8, windowZ[3], 0),
    ZAN_SECTION_END("MBR"),
    ZAN_SAVED_WINDOW(0, "X"),
    ZAN_SAVED_WINDOW(1, "Y"),
    ZAN_SAVED_WINDOW(2, "Z"),
    ZAN_FIELD_KEPT(S3State, "ENMQ", Bool, savedEnabled[3]),
    ZAN_FIELD(S3State, "SZMQ", U32, sizeQ, 0x40),
    ZAN_FIELD_KEPT(S3State, "MLMQ", U32, savedBase[3]),
    ZAN_FIELD_KEPT(S3State, "MHMQ", U32, savedEnd[3]),
};
#undef ZAN_SAVED_WINDOW

// Register block places.
constexpr int kEnableSlot = 0x04;
// Seven bytes, 08h-0Eh, hold 90h-96h. ShadowField hands this address to PamNibble, so the bytes
// must stay together and in order.
constexpr int kPamSlot = 0x08;
// Holds the byte of 9Dh; ApplySmram tests its bit 6.
constexpr int kSmramSlot = 0x11;
// Base register and block place, enable bit, kept low bits, by window.
struct WindowInfo {
    // WriteConfig compares this with the written register's offset to find which window to update.
    u8 reg;
    // Must equal the slot of the same register in kRegs: WriteConfig stores through that row and
    // BaseRegister reads through this one.
    u8 slot;
    // Bit number in the enable register at 54h. The mask there, B80023DEh, lets bits 27, 28, 29
    // and 31 through, so the four switches can be written.
    u8 enableBit;
    u32 kept;
};
// Indexed by window number, so the rows must keep the order of kX, kY, kZ and kQ.
constexpr WindowInfo kWindows[CNorthBridgeSeries3::kWindowCount] = {
    {0x40, 0x40, 27, 0x1},  // X
    {0x4C, 0x60, 29, 0x1},  // Y
    {0x44, 0x48, 28, 0x1},  // Z
    {0x48, 0x50, 31, 0x7},  // Q
};

// Tells WriteConfig how to fold a write into the stored value and what to do afterwards. kMask
// drops bits outside the mask, kKeep leaves them as they were, kForce sets the reset bits again
// and kClear clears the bits written as one. kWindow, kEnable and kSmram also act on the machine
// once the value is stored.
enum class Kind : u8 { kMask, kKeep, kForce, kClear, kWindow, kEnable, kSmram };

// One configuration register and its place in the block. Width can't exceed 8, since values are
// merged in an 8-byte buffer and handled as u64.
struct Reg {
    u8 offset;
    u8 width;
    u8 slot;
    // Besides the starting value, these are bits that kForce, kSmram and kEnable put back on each
    // write.
    u64 reset;
    // Bits a write may change. With kKeep a mask of 0 makes the register read-only; kClear doesn't
    // consult it.
    u64 mask;
    Kind kind;
};

// 9Dh comes before 9Ch so that a byte at 9Dh reaches SMRAM; only a word
// at 9Ch reaches 9Ch's high byte.
const Reg kRegs[] = {
    {0x40, 4, 0x40, 0x00000000, 0xFFFFF001, Kind::kWindow},
    {0x44, 4, 0x48, 0x00000000, 0xFFFFC001, Kind::kWindow},
    {0x48, 4, 0x50, 0xE0000000, 0xFC000007, Kind::kWindow},
    {0x4C, 4, 0x60, 0x00000000, 0xFFFFF001, Kind::kWindow},
    {0x54, 4, kEnableSlot, 0x00000001, 0xB80023DE, Kind::kEnable},
    {0x90, 7, kPamSlot, 0x00, 0x00FFFFFFFFFFFFFFull, Kind::kMask},
    {0x97, 1, 0x10, 0x00, 0x81, Kind::kMask},
    {0x9D, 1, kSmramSlot, 0x02, 0x78, Kind::kSmram},
    {0x9C, 2, 0x68, 0x0008, 0xFFF8, Kind::kMask},
    {0x9E, 1, 0x12, 0x38, 0xBF, Kind::kForce},
    {0xC8, 2, 0x14, 0x0000, 0xFFFF, Kind::kClear},
    {0xCA, 2, 0x16, 0x0000, 0x1B83, Kind::kMask},
    {0xDC, 4, 0x18, 0x00000000, 0xFFFFFFFF, Kind::kMask},
    {0xE0, 8, 0x20, 0x0000000001090009ull, 0x00, Kind::kKeep},
    {0xE8, 4, 0x28, 0x00000000, 0x00, Kind::kKeep},
};

// Returns the first row that covers the offset, or null, which sends the access on to CPciDevice.
// A word at 9Dh skips the SMRAM row and lands in 9Ch's with one byte already passed; the callers
// then refuse it, because 1 + 2 is more than the width of 2.
const Reg* Find(i32 offset, i8 size) {
    for (const Reg& r : kRegs) {
        if (offset < r.offset || offset >= r.offset + r.width) continue;
        // A byte at 9Dh is SMRAM; a word at 9Ch is 9Ch itself.
        if (r.offset == 0x9D && size != 1) continue;
        return &r;
    }
    return nullptr;
}

// Also keeps zero and negative sizes away from the memcpy calls, where a negative one would become
// a huge size_t.
bool IsAccessSize(i8 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// The context was stored as a CPciDevice pointer, so it has to come back through that type before
// the step down to the hub. Null stays null, which lets the handlers test the result.
CNorthBridgeSeries3* Hub(void* context) { return static_cast<CNorthBridgeSeries3*>(static_cast<CPciDevice*>(context)); }

// The window's offset of an access; false when it leaves the window.
bool WindowOffset(const CHubWindow& w, u32 address, i8 size, u32* offset) {
    // The sum is made in 64 bits so that it can't wrap: two bytes at FFFFFFFFh end at 100000001h
    // and are refused. The end is one past the last byte, so an access may finish exactly on it.
    if (!w.IsPlaced() || address < w.base || static_cast<u64>(address) + static_cast<u64>(size) > w.end) return false;
    *offset = address - w.base;
    return true;
}

}  // namespace

CNorthBridgeSeries3::CNorthBridgeSeries3() {
    SetName("NBG9XS34");
    fields::Reset(kSeries3Fields, static_cast<S3State*>(this));
}
CNorthBridgeSeries3::~CNorthBridgeSeries3() = default;

// Size in bytes. Q's depends on sizeQ, so sizeQ must be set before that window is updated or
// placed.
u64 CNorthBridgeSeries3::WindowSize(int w) const {
    switch (w) {
    case kZ: return 0x4000;
    case kQ: return static_cast<u64>(sizeQ) << 10;
    default: return 0x1000;
    }
}

// The register as stored, low bits included; the decoded address in use is the window's own base.
u32 CNorthBridgeSeries3::BaseRegister(int w) const {
    return static_cast<u32>(GetLe(block + kWindows[w].slot, 4));
}

u8 CNorthBridgeSeries3::ShadowField(u32 address) const { return PamNibble(block + kPamSlot, address); }

// With no header nothing is reset and the call still succeeds.
bool CNorthBridgeSeries3::InitHeader(u8* header, u8*) {
    if (!header) return true;
    // Clearing comes first, so places that no row of kRegs fills start at zero.
    std::memset(block, 0, sizeof(block));
    for (const Reg& r : kRegs) PutLe(block + r.slot, r.reset, r.width);
    // No row of kRegs covers these three places, so register writes leave them as set here.
    PutLe(block + 0x00, 0x0030, 2);
    PutLe(block + 0x34, 0x03FF, 2);
    PutLe(block + 0x38, 0x0001, 2);
    static constexpr u16 kIds[7] = {0x2580, 0x2770, 0x277C, 0x2980, 0x2990, 0x29C0, 0x29C0};
    PutLe(header + kVendorId, 0x8086, 2);
    // A model outside 0-6 gets 2580h, the same as model 0; models 5 and 6 share 29C0h.
    PutLe(header + kDeviceId, model >= 0 && model <= 6 ? kIds[model] : 0x2580, 2);
    PutLe(header + kCommand, 0x0006, 2);
    PutLe(header + kStatus, 0x0090, 2);
    header[kRevision] = 0x00;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x00;
    header[kBaseClass] = 0x06;
    // PCI's capabilities pointer. It leads to E0h, a read-only row of kRegs, and bit 4 of the
    // status value 0090h announces the list.
    header[0x34] = 0xE0;
    // The block has just gone back to its reset values, so what is derived from it must follow.
    // 9Dh starts at 02h with bit 6 clear, which switches SMRAM off.
    ApplySmram();
    RefreshShadowReads();
    return true;
}

// False comes back on both paths; any effect on the write comes through ApplyHubHeaderRules.
bool CNorthBridgeSeries3::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (!header) return false;
    ApplyHubHeaderRules(offset, oldValue, header, 0x0100, 0x0006, true);
    return false;
}

// Registers in kRegs are answered from the block and don't touch the header; other offsets go to
// CPciDevice.
bool CNorthBridgeSeries3::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                     bool peek) {
    const Reg* reg = Find(offset, size);
    if (!reg) return CPciDevice::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const int within = offset - reg->offset;
    // An access must fit inside one register. Four bytes at 90h pass, but four at 94h start 4
    // bytes in and would need 8 of the 7.
    if (!out || !IsAccessSize(size) || within + size > reg->width) return false;
    std::memcpy(out, block + reg->slot + within, static_cast<size_t>(size));
    return true;
}

// The new bytes are merged with the stored ones, the register's kind decides which bits survive,
// and the result is stored before any window, SMRAM or shadow change is made from it.
bool CNorthBridgeSeries3::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                      u8 reserved2) {
    const Reg* reg = Find(offset, size);
    if (!reg) return CPciDevice::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const int within = offset - reg->offset;
    if (!value || !IsAccessSize(size) || within + size > reg->width) return false;
    u8* stored = block + reg->slot;
    const u64 previous = GetLe(stored, reg->width);
    // Bytes outside a partial write come from the stored value, so a byte written at 41h leaves
    // the other three of 40h-43h as they were.
    u8 merged[8] = {};
    std::memcpy(merged, stored, reg->width);
    std::memcpy(merged + within, value, static_cast<size_t>(size));
    const u64 written = GetLe(merged, reg->width);
    u64 next = written & reg->mask;
    switch (reg->kind) {
    case Kind::kKeep: next = (written & reg->mask) | (previous & ~reg->mask); break;
    case Kind::kForce:
    case Kind::kSmram:
    // The reset bits can't be cleared. At 9Dh, writing 00h stores 02h and writing FFh stores 7Ah.
    case Kind::kEnable: next = (written & reg->mask) | reg->reset; break;
    case Kind::kClear: {
        // Starts from zeros, not from the stored bytes, or ones already set in the unwritten byte
        // would clear themselves. With 0301h stored at C8h, a byte 01h there carries 0001h and
        // leaves 0300h.
        u8 carried[8] = {};
        std::memcpy(carried + within, value, static_cast<size_t>(size));
        next = previous & ~GetLe(carried, reg->width);
        break;
    }
    default: break;
    }
    // Must come before the second switch: ApplySmram, CheckEnables and UpdateWindow all read the
    // block.
    PutLe(stored, next, reg->width);
    switch (reg->kind) {
    case Kind::kSmram: ApplySmram(); break;
    case Kind::kEnable: CheckEnables(); break;
    case Kind::kWindow:
        for (int w = 0; w < kWindowCount; ++w) {
            if (kWindows[w].reg != reg->offset) continue;
            // Set first, because UpdateWindow takes Q's size from it.
            if (w == kQ) sizeQ = 0x100;
            UpdateWindow(w);
        }
        break;
    default: break;
    }
    // Runs after a write to any row of kRegs, not just 90h-96h.
    RefreshShadowReads();
    return true;
}

// ---- windows ---------------------------------------------------------------------

bool CNorthBridgeSeries3::PlaceWindow(int w, u32 base) {
    // Hub undoes this cast, and RemoveWindow passes the same pointer. X and Q share the zero
    // handlers; Y and Z have their own.
    void* context = static_cast<CPciDevice*>(this);
    switch (w) {
    case kY: return windows[w].Place(memoryMap, base, WindowSize(w), context, ReadWindowY, WriteWindowY);
    case kZ: return windows[w].Place(memoryMap, base, WindowSize(w), context, ReadWindowZ, WriteWindowZ);
    default: return windows[w].Place(memoryMap, base, WindowSize(w), context, ReadZeroWindow, WriteZeroWindow);
    }
}

// Each case must name the same handlers as PlaceWindow does for that window. Callers don't test
// first whether the window is placed.
void CNorthBridgeSeries3::RemoveWindow(int w) {
    void* context = static_cast<CPciDevice*>(this);
    switch (w) {
    case kY: windows[w].Remove(memoryMap, context, ReadWindowY, WriteWindowY); break;
    case kZ: windows[w].Remove(memoryMap, context, ReadWindowZ, WriteWindowZ); break;
    default: windows[w].Remove(memoryMap, context, ReadZeroWindow, WriteZeroWindow); break;
    }
}

// Brings one window in line with its enable bit and base register. Switched off, it leaves the map
// but its register keeps its value, so switching it on again decodes the same base.
void CNorthBridgeSeries3::UpdateWindow(int w) {
    CHubWindow& window = windows[w];
    window.enabled = (GetLe(block + kEnableSlot, 4) >> kWindows[w].enableBit) & 1;
    if (!window.enabled) {
        RemoveWindow(w);
        return;
    }
    // A local copy: whatever the update does to it isn't written back to the block.
    u32 reg = BaseRegister(w);
    u32 decoded = window.base;
    u32 old = 0;
    // The size goes in units of 1024 bytes, 4 for X and Y and 16 for Z. On false the window stays
    // where it is.
    if (!UpdateBarRegister(&reg, &decoded, static_cast<i32>(WindowSize(w) >> 10), &old, false, kWindows[w].kept))
        return;
    // The old range goes before the new one is placed, since the same window object holds both.
    // With kNoBase the window ends up enabled but not placed.
    RemoveWindow(w);
    if (decoded != CHubWindow::kNoBase) PlaceWindow(w, decoded);
}

// Compares the stored bits with the switches last applied and updates just the windows that
// differ, so rewriting 54h with the same enable bits doesn't move any.
void CNorthBridgeSeries3::CheckEnables() {
    const u32 enable = static_cast<u32>(GetLe(block + kEnableSlot, 4));
    for (int w : {kX, kY, kZ}) {
        if (((enable >> kWindows[w].enableBit) & 1) != static_cast<u32>(windows[w].enabled)) UpdateWindow(w);
    }
    sizeQ = 0x100;
    if (((enable >> kWindows[kQ].enableBit) & 1) != static_cast<u32>(windows[kQ].enabled)) UpdateWindow(kQ);
}

// Serves X and Q, which hold no data here: byte reads give zero and wider ones are refused.
bool CNorthBridgeSeries3::ReadZeroWindow(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    if (!context || size != 1 || !buffer) return false;
    (void)addressLow;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

// Byte writes are accepted and dropped.
bool CNorthBridgeSeries3::WriteZeroWindow(void* context, u32, u32, i8 size, const void*) {
    return context && size == 1;
}

// Two 32-bit registers at the start, then bytes that read zero up to the window's end.
bool CNorthBridgeSeries3::ReadWindowY(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    CNorthBridgeSeries3* hub = Hub(context);
    u32 offset = 0;
    if (!hub || !buffer || !WindowOffset(hub->windows[kY], addressLow, size, &offset)) return false;
    if (offset < 8) {
        const u32 base = offset & ~3u;
        // An access may not cross from one register into the next. Two bytes at 06h are the upper
        // half of the second; two at 03h are refused, as 3 + 2 is more than 4.
        if (offset - base + static_cast<u32>(size) > 4 || size == 8) return false;
        u8 bytes[4];
        // Laid out low byte first, so a partial read picks the right bytes whatever the host's
        // order.
        PutLe(bytes, hub->windowY[base / 4], 4);
        std::memcpy(buffer, bytes + (offset - base), static_cast<size_t>(size));
        return true;
    }
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

bool CNorthBridgeSeries3::WriteWindowY(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    CNorthBridgeSeries3* hub = Hub(context);
    u32 offset = 0;
    if (!hub || !buffer || !WindowOffset(hub->windows[kY], addressLow, size, &offset)) return false;
    // Past the registers, byte writes succeed without effect and wider ones fail, matching the
    // reads.
    if (offset >= 8) return size == 1;
    u32 value = hub->windowY[offset / 4];
    // Merging with the old value lets a byte written at 05h leave bit 0 alone, while FFh at 04h
    // stores 1.
    if (!MergeRegisterBytes(&value, static_cast<i32>(offset & ~3u), static_cast<i32>(offset), size, buffer))
        return false;
    // 00h-03h is read-only; of 04h-07h only bit 0 takes writes.
    if (offset >= 4) hub->windowY[1] = value & 1;
    return true;
}

// Only bytes 100h-103h are backed by storage; the rest of the window reads zero.
bool CNorthBridgeSeries3::ReadWindowZ(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    CNorthBridgeSeries3* hub = Hub(context);
    u32 offset = 0;
    if (!hub || !buffer || size != 1 || !WindowOffset(hub->windows[kZ], addressLow, size, &offset)) return false;
    *static_cast<u8*>(buffer) = offset >= 0x100 && offset < 0x104 ? hub->windowZ[offset - 0x100] : 0;
    return true;
}

// Writes outside 100h-103h are accepted and dropped.
bool CNorthBridgeSeries3::WriteWindowZ(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    CNorthBridgeSeries3* hub = Hub(context);
    u32 offset = 0;
    if (!hub || !buffer || size != 1 || !WindowOffset(hub->windows[kZ], addressLow, size, &offset)) return false;
    if (offset >= 0x100 && offset < 0x104) hub->windowZ[offset - 0x100] = *static_cast<const u8*>(buffer);
    return true;
}

// ---- shadow, SMRAM, port B3h -----------------------------------------------------

void CNorthBridgeSeries3::ApplySmram() { smram_.Apply(this, (block[kSmramSlot] & 0x40) != 0); }

// Gives back the last byte written to B3h, or 0 after a reset.
bool CNorthBridgeSeries3::ReadScratchPort(void* context, u32, u32 size, void* buffer, bool) {
    CNorthBridgeSeries3* hub = Hub(context);
    if (!hub || size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = hub->portB3;
    return true;
}

bool CNorthBridgeSeries3::WriteScratchPort(void* context, u32, u32 size, const void* buffer) {
    CNorthBridgeSeries3* hub = Hub(context);
    if (!hub || size != 1 || !buffer) return false;
    hub->portB3 = *static_cast<const u8*>(buffer);
    return true;
}

bool CNorthBridgeSeries3::Start(int* value) {
    // The video ROM has to be set before Start; without it the device part isn't started either.
    if (!videoRom_ || !CPciDevice::Start(value)) return false;
    // Windows left by an earlier run go first. With the switch cleared, the next write to 54h that
    // enables a window counts as a change.
    for (int w = 0; w < kWindowCount; ++w) {
        RemoveWindow(w);
        windows[w].enabled = false;
    }
    fields::Reset(kSeries3Fields, static_cast<S3State*>(this));
    if (!InstallShadow() || !portSpace) return false;
    void* context = static_cast<CPciDevice*>(this);
    // Set before the handlers are, so if the second call fails, Stop still clears both.
    portPlaced_ = true;
    return portSpace->SetReadHandler(0xB3, context, ReadScratchPort) &&
           portSpace->SetWriteHandler(0xB3, context, WriteScratchPort);
}

// Whatever was hooked in with this object as context is taken out before the device part stops.
void CNorthBridgeSeries3::Stop() {
    void* context = static_cast<CPciDevice*>(this);
    smram_.Apply(this, false);
    for (int w = 0; w < kWindowCount; ++w) RemoveWindow(w);
    RemoveShadow();
    if (portPlaced_ && portSpace) {
        portSpace->ClearReadHandler(0xB3, context, ReadScratchPort);
        portSpace->ClearWriteHandler(0xB3, context, WriteScratchPort);
    }
    portPlaced_ = false;
    CPciDevice::Stop();
}

// ---- state -----------------------------------------------------------------------

bool CNorthBridgeSeries3::SaveState(common::CStateArchive* archive) {
    // The live windows aren't in the field table, so their state is copied into fields that are.
    for (int w = 0; w < kWindowCount; ++w) {
        savedEnabled[w] = windows[w].enabled ? 1 : 0;
        savedBase[w] = windows[w].base;
        savedEnd[w] = windows[w].SavedEnd();
    }
    // LoadState reads the two parts in this same order.
    return CPciDevice::SaveState(archive) &&
           fields::Save(archive, kSeries3Fields, static_cast<S3State*>(this), nullptr);
}

bool CNorthBridgeSeries3::LoadState(common::CStateArchive* archive, void* context) {
    // Values are read into a copy, so a failed check leaves this class's own registers and windows
    // as they were.
    S3State read = *this;
    // 40h is the reset value of sizeQ and 100h the one register writes set; no other is accepted.
    if (!CPciDevice::LoadState(archive, context) || fields::LoadValues(archive, kSeries3Fields, &read) != nullptr ||
        (read.sizeQ != 0x40 && read.sizeQ != 0x100))
        return false;
    CHubWindow loaded[kWindowCount];
    for (int w = 0; w < kWindowCount; ++w) {
        // WindowSize would use the live sizeQ, which hasn't been replaced yet, so Q's size is
        // worked out from the loaded one.
        const u64 size = w == kQ ? static_cast<u64>(read.sizeQ) << 10 : WindowSize(w);
        if (!CHubWindow::FromSaved(read.savedBase[w], read.savedEnd[w], size, &loaded[w])) return false;
        // A placed window must be switched on.
        const bool enabled = read.savedEnabled[w] != 0;
        // The reverse is accepted: UpdateWindow leaves a window enabled but unplaced when its
        // register decodes to no base.
        if (loaded[w].IsPlaced() && !enabled) return false;
        loaded[w].enabled = enabled;
    }
    // All read and checked: the windows placed before go, the loaded ones come.
    for (int w = 0; w < kWindowCount; ++w) RemoveWindow(w);
    // Must precede PlaceWindow, which takes Q's size from sizeQ.
    static_cast<S3State&>(*this) = read;
    bool ok = true;
    for (int w = 0; w < kWindowCount; ++w) {
        windows[w].enabled = loaded[w].enabled;
        // PlaceWindow stands left of the &&, so the remaining windows are still tried after one
        // fails.
        if (loaded[w].IsPlaced()) ok = PlaceWindow(w, loaded[w].base) && ok;
    }
    // SMRAM and the shadow reads are derived from the block, so they are rebuilt from the loaded
    // bytes.
    ApplySmram();
    RefreshShadowReads();
    return ok;
}

}  // namespace emu
