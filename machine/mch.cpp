/*
 * Serves the configuration registers of the 845 and i865 host bridges, and the registers and
 * memory window of the i865's overflow device, from tables of offset, width, reset value and write
 * rule. A bridge access goes through the layers in turn: the i865's own table, the AGP block, the
 * 845 table, then CPciDevice. Register values sit in flat byte blocks, or in plain members for the
 * overflow device, and those are also what is saved. The memory map is derived from them, so a
 * register write, header reset or load is followed by the step that brings SMRAM, shadow pages or
 * the window in line. Start places the shadow pages, and Stop takes back whatever is still mapped.
 */
#include "machine/mch.h"

#include <cstring>
#include <vector>

#include "cpu/core/cpu_device.h"
#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/stream.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/memory_map.h"
#include "machine/hub_common.h"

namespace emu {

namespace {

// Page numbers count 1 KB pages: A0000h >> 10 is page 640, and 128 pages reach to BFFFFh.
constexpr u32 kVideoFirstPage = 0xA0000 >> 10;
constexpr u32 kVideoPageCount = 128;

// ---- register tables -----------------------------------------------------------

enum class Rule : u8 {
    kMask,    // merged value AND mask
    kKeep,    // mask bits take the write, the others keep their value
    kForce,   // AND mask, then the reset bits set
    kClear,   // bits written as 1 clear
    kHidden,  // reads the reset value, writes dropped
};

// One register: offset is its place in configuration space or in a window, slot its first byte in
// the backing block. The two are independent, but slot + width must fit the block: E4h at slot 68
// with 4 bytes ends exactly at the 72 bytes of regs845. Width is at most 8, since values pass
// through a u64.
struct Reg {
    u16 offset;
    u8 width;
    u8 slot;
    u64 reset;
    u64 mask;
    Rule rule;
};

// kNotMine means no register was found, kRefused a register hit by a bad access, kDone an access
// that was served, including a write that is dropped.
enum class Served : u8 { kNotMine, kRefused, kDone };

// Taking the array by reference makes a plain pointer fail to compile instead of giving a wrong
// count.
template <size_t N>
constexpr int CountOf(const Reg (&)[N]) {
    return static_cast<int>(N);
}

// Any byte inside a register finds it: offset 93h returns the entry at 90h, which is 7 bytes wide.
// The callers work out the distance from the start themselves.
const Reg* FindReg(const Reg* table, int count, i32 offset) {
    for (int i = 0; i < count; ++i)
        if (offset >= table[i].offset && offset < table[i].offset + table[i].width) return &table[i];
    return nullptr;
}

bool IsAccessSize(i8 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Builds the whole register in little-endian order and copies out the bytes asked for, so partial
// reads need no shifting.
Served ReadReg(const Reg* reg, const u8* block, i32 offset, i8 size, void* out) {
    if (!reg) return Served::kNotMine;
    const int within = offset - reg->offset;
    // An access may not run past its register. Two bytes at 96h give within = 6 and 6 + 2 > 7, so
    // the read is refused rather than continued into 97h.
    if (!out || !IsAccessSize(size) || within + size > reg->width) return Served::kRefused;
    u8 value[8] = {};
    if (reg->rule == Rule::kHidden) CPciFunction::PutLe(value, reg->reset, reg->width);
    else std::memcpy(value, block + reg->slot, reg->width);
    std::memcpy(out, value + within, static_cast<size_t>(size));
    return Served::kDone;
}

// Merges the written bytes into the stored register, applies the rule to the full width and stores
// the result. A byte write therefore runs the untouched bytes through the mask as well. A refused
// access leaves the block as it was.
Served WriteReg(const Reg* reg, u8* block, i32 offset, i8 size, const void* value) {
    if (!reg) return Served::kNotMine;
    const int within = offset - reg->offset;
    if (!value || !IsAccessSize(size) || within + size > reg->width) return Served::kRefused;
    if (reg->rule == Rule::kHidden) return Served::kDone;
    u8* stored = block + reg->slot;
    u8 merged[8] = {};
    std::memcpy(merged, stored, reg->width);
    std::memcpy(merged + within, value, static_cast<size_t>(size));
    const u64 written = CPciFunction::GetLe(merged, reg->width);
    const u64 previous = CPciFunction::GetLe(stored, reg->width);
    u64 next = written & reg->mask;
    switch (reg->rule) {
    // With a mask of 0, as at 86h, 8Ch and E4h, this makes the register read-only: the write
    // succeeds and the old value stays.
    case Rule::kKeep: next = (written & reg->mask) | (previous & ~reg->mask); break;
    // For 9Eh (mask BFh, reset 38h) a write of 00h stores 38h and a write of FFh stores BFh.
    case Rule::kForce: next = (written & reg->mask) | reg->reset; break;
    case Rule::kClear: {
        // Bytes outside the access must count as 0 here, so the merged value can't be used. With
        // 0303h in C8h, writing 01h to C9h carries 0100h and leaves 0203h; the merged 0103h would
        // also have cleared bit 0 of the low byte.
        u8 carried[8] = {};
        std::memcpy(carried + within, value, static_cast<size_t>(size));
        next = previous & ~CPciFunction::GetLe(carried, reg->width);
        break;
    }
    default: break;
    }
    CPciFunction::PutLe(stored, next, reg->width);
    return Served::kDone;
}

// Clears the whole block first, so the spare bytes between slots also have a fixed value. Anything
// that overrides a reset value must run after this.
void ResetRegs(const Reg* table, int count, u8* block, size_t size) {
    std::memset(block, 0, size);
    for (int i = 0; i < count; ++i)
        if (table[i].rule != Rule::kHidden) CPciFunction::PutLe(block + table[i].slot, table[i].reset, table[i].width);
}

// Fills in the fields the hubs share. The class bytes 06h, 00h, 00h identify a PCI host bridge,
// and 34h is the pointer to the capability list.
void WriteHubIdentity(u8* header, u16 deviceId, u8 revision, u16 status, u8 capabilities) {
    CPciFunction::PutLe(header + 0x00, 0x8086, 2);
    CPciFunction::PutLe(header + 0x02, deviceId, 2);
    CPciFunction::PutLe(header + 0x04, 0x0006, 2);
    CPciFunction::PutLe(header + 0x06, status, 2);
    header[0x08] = revision;
    header[0x09] = 0x00;
    header[0x0A] = 0x00;
    header[0x0B] = 0x06;
    header[0x34] = capabilities;
}

// Gaps between window registers read as 0, but just for single bytes; a wider read that starts in
// a gap fails.
bool ReadWindowReg(const Reg* table, int count, const u8* block, u32 offset, i8 size, void* out) {
    const Reg* reg = FindReg(table, count, static_cast<i32>(offset));
    if (!reg) {
        if (size != 1 || !out) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    return ReadReg(reg, block, static_cast<i32>(offset), size, out) == Served::kDone;
}

}  // namespace

// ---- SMRAM switch and windows --------------------------------------------------

void CSmramSwitch::Apply(CDevice* owner, bool open) {
    // Repeated calls with the same state do nothing, which keeps suspending and resuming the CPU's
    // hooks in pairs even though ApplySmram runs after each write to 9Dh, each reset and each
    // load.
    if (open == open_ || !owner) return;
    CMemoryMap* map = owner->memoryMap;
    if (open) {
        // The CPU is remembered so that closing resumes the same one that was suspended.
        cpu_ = owner->computer ? dynamic_cast<CCpuDevice*>(owner->computer->GetMainCpu()) : nullptr;
        if (cpu_) cpu_->SuspendMemoryHooks();
        if (map) {
            // The mode must be read before the access is set to 0. The first page stands for all
            // 128, and 3 (read and write) is used when it has no entry.
            const MemoryPageEntry* entry = map->GetPageEntry(kVideoFirstPage);
            mode_ = entry ? entry->flags & (kPageReadable | kPageWritable) : 3;
            map->SetPageAccess(0, kVideoFirstPage, kVideoPageCount);
        }
    } else {
        if (cpu_) cpu_->ResumeMemoryHooks();
        cpu_ = nullptr;
        if (map) map->SetPageAccess(mode_, kVideoFirstPage, kVideoPageCount);
    }
    open_ = open;
}

// Turns a saved pair into a window without touching the memory map, so a load can reject bad data
// first. *out is set to "not placed" at the start and stays so on failure.
bool CHubWindow::FromSaved(u32 savedBase, u32 savedEnd, u64 size, CHubWindow* out) {
    out->base = kNoBase;
    out->end = kNoEnd;
    if (size == 0) return false;
    // A window ending at 4 GB saves its end as 0.
    const u64 end = savedEnd == 0 && savedBase != 0 ? 0x100000000ull : savedEnd;
    // An unplaced window was saved as FFFFFFFFh and 0000000Fh, which ends up here: a valid result
    // with nothing placed. The pair 0, 0 does too.
    if (end <= savedBase) return true;
    // For a 4 KB window, base FFFFF000h with end 0 passes, as the end was widened to 100000000h.
    // Base FFFFF800h fails the alignment test.
    if (savedBase % size != 0 || end != static_cast<u64>(savedBase) + size) return false;
    out->base = savedBase;
    out->end = end;
    return true;
}

// Records the range before mapping it, so base and end are set even without a map; the result
// tells whether the handlers went in. A window already placed must be removed first, because its
// old range is overwritten here.
bool CHubWindow::Place(CMemoryMap* map, u32 newBase, u64 size, void* context, MemoryReadHandler read,
                       MemoryWriteHandler write) {
    base = newBase;
    end = static_cast<u64>(newBase) + size;
    return map && map->SetPageHandlers(newBase >> 10, static_cast<u32>(size >> 10), context, read, write);
}

// May be called on an unplaced window, where it just resets the fields. Context and handlers must
// be the ones given to Place, since removal is checked against the owner.
void CHubWindow::Remove(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write) {
    if (IsPlaced() && map) {
        const u32 count = static_cast<u32>((end - base) >> 10);
        map->ClearPageReadHandler(base >> 10, count, context, read);
        map->ClearPageWriteHandler(base >> 10, count, context, write);
    }
    base = kNoBase;
    end = kNoEnd;
}

// ---- 845 -------------------------------------------------------------------------

namespace {

// These two slots are named because ShadowField and ApplySmram read the bytes directly; the table
// uses the same constants so they can't drift apart.
constexpr int kPamSlot845 = 40;
constexpr int kSmramSlot845 = 49;

// The slots are also the layout of the saved "PCIR" block, so moving one changes the state format.
// Slots the table leaves out are spare bytes.
const Reg k845Regs[] = {
    {0x51, 1, 0, 0x00, 0x02, Rule::kMask},
    {0x60, 8, 8, 0x00, ~0ull, Rule::kMask},
    {0x70, 4, 16, 0x00, 0xFFFFFFFF, Rule::kMask},
    {0x78, 4, 20, 0x10, 0x00070635, Rule::kMask},
    {0x7C, 4, 24, 0x00, 0xFF3007F0, Rule::kMask},
    {0x86, 1, 28, 0x00, 0x00, Rule::kKeep},
    {0x8C, 4, 32, 0x00, 0x00, Rule::kKeep},
    {0x90, 7, kPamSlot845, 0x00, 0x00FFFFFFFFFFFFFFull, Rule::kMask},
    {0x97, 1, 48, 0x00, 0x80, Rule::kMask},
    // SMRAM: AND 78h, bit 1 forced, then the switch.
    {0x9D, 1, kSmramSlot845, 0x02, 0x78, Rule::kForce},
    {0x9E, 1, 50, 0x38, 0xBF, Rule::kForce},
    {0xC4, 2, 52, 0x0100, 0xFFF0, Rule::kMask},
    // The mask of C6h-C7h depends on the memory type.
    {0xC6, 2, 54, 0x0000, 0xFFFF, Rule::kMask},
    {0xC8, 2, 56, 0x0000, 0xFFFF, Rule::kClear},
    {0xCA, 2, 58, 0x0000, 0x027F, Rule::kMask},
    {0xCC, 2, 60, 0x0000, 0x0003, Rule::kMask},
    {0xCE, 2, 62, 0x0000, 0x0003, Rule::kMask},
    {0xDE, 2, 64, 0x0000, 0xFFFF, Rule::kMask},
    {0xE4, 4, 68, 0x0104A009, 0x00, Rule::kKeep},
};

// These entries are looked up before the 845 table, so this one-byte 60h takes the place of the
// 845's eight-byte register there.
const Reg kI865Regs[] = {
    {0x53, 1, 0, 0x00, 0x01, Rule::kMask},
    {0x60, 1, 1, 0x00, 0x10, Rule::kMask},
};

}  // namespace

namespace {

// Saved after the device part; the AGP block's section follows. The
// registers are set up with the configuration header.
using N845 = North845State;
const fields::Field k845Fields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(N845, "PCIR", Block, regs845),
    ZAN_FIELD(N845, "RAMS", U8, portB3, 0),
};

// Saved after the 845's part.
using NI865 = NorthI865State;
const fields::Field kI865Fields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(NI865, "PCIR", Block, regsI865),
};

}  // namespace

CNorthBridge845::CNorthBridge845() {
    SetName("NBM845I");
    fields::Reset(k845Fields, static_cast<N845*>(this));
}
CNorthBridge845::~CNorthBridge845() = default;

bool CNorthBridge845::Has845Register(u16) const { return true; }

u8 CNorthBridge845::ShadowField(u32 address) const { return PamNibble(regs845 + kPamSlot845, address); }

// A null header changes nothing and still succeeds. Otherwise registers and header are reset
// together.
bool CNorthBridge845::InitHeader(u8* header, u8*) {
    if (!header) return true;
    ResetRegs(k845Regs, CountOf(k845Regs), regs845, sizeof(regs845));
    // The DDR board starts with other values in 7Ch (slot 24) and E4h (slot 68). They have to
    // follow ResetRegs, which would overwrite them.
    if (memoryType == 1) {
        PutLe(regs845 + 24, 0x00000001, 4);
        PutLe(regs845 + 68, 0xA104A009, 4);
    }
    WriteHubIdentity(header, 0x1A30, 0x04, 0x0090, 0xE4);
    // The reset leaves 02h in 9Dh, with bit 6 clear, so an SMRAM window that was open is closed
    // here.
    ApplySmram();
    RefreshShadowReads();
    return true;
}

bool CNorthBridge845::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (header) ApplyHubHeaderRules(offset, oldValue, header, 0x0100, 0x0006, true);
    return false;
}

bool CNorthBridge845::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                 bool peek) {
    bool result = false;
    // The AGP block returns whether the offset is its own, and the outcome of the access comes
    // back separately in result.
    if (agp.Read(offset, size, out, &result)) return result;
    const Reg* reg = FindReg(k845Regs, CountOf(k845Regs), offset);
    // The question is asked with the register's start, not the accessed byte: an access to 72h is
    // tested as 70h. A hidden register falls through to CPciDevice.
    if (reg && Has845Register(reg->offset)) return ReadReg(reg, regs845, offset, size, out) == Served::kDone;
    return CPciDevice::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridge845::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                  u8 reserved2) {
    bool result = false;
    if (agp.Write(offset, size, value, memoryType, &result)) return result;
    const Reg* reg = FindReg(k845Regs, CountOf(k845Regs), offset);
    if (!reg || !Has845Register(reg->offset))
        return CPciDevice::WriteConfig(offset, size, value, header, reserved1, reserved2);
    // A refused write returns before any of the follow-up steps below.
    if (WriteReg(reg, regs845, offset, size, value) != Served::kDone) return false;
    if (reg->offset == 0xC6) {
        // The table lets all 16 bits through, and this second mask narrows them by memory type.
        // Writing FFFFh leaves EC37h on the i865, EC3Fh on the DDR board and 0C36h otherwise.
        const u16 mask = memoryType == 2 ? 0xEC37 : memoryType == 1 ? 0xEC3F : 0x0C36;
        PutLe(regs845 + 54, GetLe(regs845 + 54, 2) & mask, 2);
    }
    if (reg->offset == 0x9D) ApplySmram();
    // Runs after each 845 table write, not just those to 90h-96h; this costs little because
    // unchanged fields aren't mapped again.
    RefreshShadowReads();
    return true;
}

// Bit 6 of 9Dh opens SMRAM: writing 40h stores 42h and opens it, writing 00h stores 02h and closes
// it.
void CNorthBridge845::ApplySmram() { smram_.Apply(this, (regs845[kSmramSlot845] & 0x40) != 0); }

bool CShadowHub::ReadShadowPage(void* context, u32 addressLow, u32, i8 size, void* buffer, bool peek) {
    // The context was registered as a CPciDevice pointer, so the void pointer must go back to
    // exactly that type before the downcast. ShadowField is virtual, which lets one pair of
    // handlers serve each kind of hub.
    auto* hub = static_cast<const CShadowHub*>(static_cast<CPciDevice*>(context));
    return hub && ShadowRead(hub->videoRom_, hub->ShadowField(addressLow), addressLow, size, buffer, peek);
}

bool CShadowHub::WriteShadowPage(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    auto* hub = static_cast<const CShadowHub*>(static_cast<CPciDevice*>(context));
    return hub && ShadowWrite(hub->ShadowField(addressLow), addressLow, size, buffer);
}

bool CShadowHub::InstallShadow() {
    const bool placed = shadow_.Place(memoryMap, static_cast<CPciDevice*>(this), ReadShadowPage, WriteShadowPage);
    // Forced because freshly placed pages need their direct reads set up even if the attribute
    // fields are the same as last time.
    RefreshShadowReads(true);
    return placed;
}

void CShadowHub::RefreshShadowReads(bool force) {
    // Header setup and loads may come before Start, when no pages are placed; InstallShadow
    // catches up later.
    if (!shadow_.IsPlaced()) return;
    u8 fields[kShadowBlockCount];
    // One address stands for its whole block, and & 3 keeps just the read and write enables of the
    // nibble.
    for (u32 i = 0; i < kShadowBlockCount; ++i) fields[i] = ShadowField(0xC0000 + i * kShadowBlockSize) & 3;
    shadow_.Map(fields, force);
}

void CShadowHub::RemoveShadow() { shadow_.Remove(); }

bool CNorthBridge845::Start(int* value) {
    // The ROM is checked first, so without one the base device isn't started at all.
    if (!videoRom_ || !CPciDevice::Start(value)) return false;
    agp.Reset();
    return InstallShadow();
}

void CNorthBridge845::Stop() {
    // Stopping with SMRAM open would otherwise leave the CPU's hooks suspended and the video
    // window without access.
    smram_.Apply(this, false);
    RemoveShadow();
    CPciDevice::Stop();
}

bool CNorthBridge845::SaveState(common::CStateArchive* archive) {
    return CPciDevice::SaveState(archive) && fields::Save(archive, k845Fields, static_cast<N845*>(this), nullptr) &&
           agp.Save(archive);
}

bool CNorthBridge845::LoadState(common::CStateArchive* archive, void* context) {
    // Values are read into copies and taken over once all sections have been read, so a failure
    // leaves regs845 and the AGP bytes alone. The device part is loaded directly and isn't covered
    // by this.
    N845 loaded = *this;
    u8 block[CAgpRegisterBlock::kSize];
    if (!CPciDevice::LoadState(archive, context) || fields::LoadValues(archive, k845Fields, &loaded) != nullptr ||
        !CAgpRegisterBlock::ReadSection(archive, block))
        return false;
    static_cast<N845&>(*this) = loaded;
    std::memcpy(agp.bytes, block, sizeof(block));
    // Both calls work from regs845, so they have to follow the assignment above.
    ApplySmram();
    RefreshShadowReads();
    return true;
}

// ---- i865 ------------------------------------------------------------------------

CNorthBridgeI865::CNorthBridgeI865() {
    SetName("NBM865I");
    // Type 2 selects the i865 mask for C6h, is passed to the AGP block on writes, and skips the
    // DDR start values.
    memoryType = 2;
    agp = CAgpRegisterBlock(4);
    fields::Reset(kI865Fields, static_cast<NI865*>(this));
}

CNorthBridgeI865::~CNorthBridgeI865() = default;

// Takes register starts, not byte offsets. An access to 61h misses the i865's one-byte 60h, finds
// the 845's entry for 60h, is turned away here and ends in CPciDevice.
bool CNorthBridgeI865::Has845Register(u16 offset) const {
    switch (offset) {
    case 0x60:
    case 0x70:
    case 0x78:
    case 0x7C:
    case 0x86:
    case 0x8C:
    case 0xCC:
    case 0xCE:
        return false;
    default:
        return true;
    }
}

bool CNorthBridgeI865::InitHeader(u8* header, u8* fixHeader) {
    // The 845 part has to run first, as it resets regs845 and writes its own identity; the lines
    // below then replace C4h (slot 52), E4h (slot 68), the device id and the revision.
    const bool result = CNorthBridge845::InitHeader(header, fixHeader);
    if (!header) return result;
    ResetRegs(kI865Regs, CountOf(kI865Regs), regsI865, sizeof(regsI865));
    PutLe(regs845 + 52, 0x0400, 2);
    PutLe(regs845 + 68, 0x0106A009, 4);
    PutLe(header + kDeviceId, 0x2570, 2);
    header[kRevision] = 0x02;
    return result;
}

bool CNorthBridgeI865::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                  bool peek) {
    if (const Reg* reg = FindReg(kI865Regs, CountOf(kI865Regs), offset))
        return ReadReg(reg, regsI865, offset, size, out) == Served::kDone;
    return CNorthBridge845::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridgeI865::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                   u8 reserved2) {
    if (const Reg* reg = FindReg(kI865Regs, CountOf(kI865Regs), offset))
        return WriteReg(reg, regsI865, offset, size, value) == Served::kDone;
    return CNorthBridge845::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CNorthBridgeI865::SaveState(common::CStateArchive* archive) {
    return CNorthBridge845::SaveState(archive) &&
           fields::Save(archive, kI865Fields, static_cast<NI865*>(this), nullptr);
}

bool CNorthBridgeI865::LoadState(common::CStateArchive* archive, void* context) {
    // The 845 part applies itself; a later failure leaves it loaded, as
    // the machine's load restores its snapshot then.
    NI865 loaded = *this;
    // The sections are read in the order SaveState writes them: the 845's part, then the i865's.
    if (!CNorthBridge845::LoadState(archive, context) || fields::LoadValues(archive, kI865Fields, &loaded) != nullptr)
        return false;
    static_cast<NI865&>(*this) = loaded;
    return true;
}

// ---- overflow device -------------------------------------------------------------

namespace {

// The slots describe a temporary 20-byte block that WindowRead and WindowWrite pack from the
// members; both must use the same positions (0, 8, 12, 16).
const Reg kOverflowWindowRegs[] = {
    {0x00, 8, 0, 0, ~0ull, Rule::kMask},
    {0x10, 4, 8, 0, 0xFFFFFFFF, Rule::kMask},
    {0x60, 4, 12, 0, 0x000007EF, Rule::kMask},
    // Bits 0-1 keep their value (WindowWrite).
    {0x68, 4, 16, 0x00010001, 0x20600770, Rule::kMask},
};

using O = I865OverflowState;

// Both registers share one 8-byte "PCIR" entry, bar0 at byte 0 and reg40 at byte 4.
constexpr fields::Part kOverflowRegisters[] = {ZAN_PART(O, bar0, 0), ZAN_PART(O, reg40, 4)};

// Saved after the device part, in this order; the window follows.
const fields::Field kOverflowFields[] = {
    ZAN_VERSION(),
    ZAN_PACKED("PCIR", 8, true, kOverflowRegisters),
    ZAN_FIELD(O, "RMB", U64, windowReg00, 0),
    ZAN_FIELD(O, "RAB", U32, windowReg10, 0),
    ZAN_FIELD(O, "RXA", U32, windowReg60, 0),
    ZAN_FIELD(O, "RXB", U32, windowReg68, 0x00010001),
};

// The window as saved after the table: its base and the end's saved form
// (0 for a window ending at 4 GB).
struct SavedWindow {
    u32 base;
    u32 end;
};
const fields::Field kOverflowWindowFields[] = {
    ZAN_FIELD(SavedWindow, "MNMX", U32, base, 0),
    ZAN_FIELD(SavedWindow, "MXMX", U32, end, 0),
};

}  // namespace

CI865OverflowDevice::CI865OverflowDevice() {
    SetName("NOF865I");
    // The window registers have no initialisers in their struct; the defaults in the field table
    // supply their first values.
    fields::Reset(kOverflowFields, static_cast<I865OverflowState*>(this));
}
CI865OverflowDevice::~CI865OverflowDevice() = default;

bool CI865OverflowDevice::InitHeader(u8* header, u8*) {
    if (!header) return true;
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, 0x2576, 2);
    PutLe(header + kCommand, 0x0000, 2);
    PutLe(header + kStatus, 0x0080, 2);
    header[kRevision] = 0x02;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x80;
    header[kBaseClass] = 0x08;
    bar0 = 0;
    reg40 = 0;
    return true;
}

bool CI865OverflowDevice::MaskHeaderWrite(u32, u32, u64*, u8* header) {
    if (!header) return false;
    // Command keeps bits 0 and 1, the I/O and memory enables, while status is set back to its
    // constant, whatever was written.
    PutLe(header + kCommand, GetLe(header + kCommand, 2) & 0x0003, 2);
    PutLe(header + kStatus, 0x0080, 2);
    ClearHubHeaderTail(header);
    return false;
}

bool CI865OverflowDevice::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                     bool peek) {
    // BAR0 and 40h-43h are held in members, so they are answered here and don't come from the
    // header. An access must stay within its four bytes: 4 bytes at 12h give 2 + 4 > 4 and fail.
    if ((offset >= 0x10 && offset < 0x14) || (offset >= 0x40 && offset < 0x44)) {
        const i32 base = offset < 0x14 ? 0x10 : 0x40;
        if (!out || (size != 1 && size != 2 && size != 4) || offset - base + size > 4) return false;
        u8 bytes[4];
        PutLe(bytes, base == 0x10 ? bar0 : reg40, 4);
        std::memcpy(out, bytes + (offset - base), static_cast<size_t>(size));
        return true;
    }
    return CPciDevice::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CI865OverflowDevice::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                      u8 reserved2) {
    if (offset >= 0x40 && offset < 0x44) return value && MergeRegisterBytes(&reg40, 0x40, offset, size, value);
    if (offset >= 0x10 && offset < 0x14) {
        // Merging into a copy keeps bar0 and the window unchanged when the access is refused.
        u32 merged = bar0;
        if (!value || !MergeRegisterBytes(&merged, 0x10, offset, size, value)) return false;
        // The low four bits of a memory BAR describe its type; as 0 they mean a 32-bit,
        // non-prefetchable window.
        bar0 = merged & ~0xFu;
        MoveWindow();
        return true;
    }
    return CPciDevice::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// Works on copies of the register and base, and changes nothing if UpdateBarRegister returns
// false. The size is passed in KB, here 4.
void CI865OverflowDevice::MoveWindow() {
    u32 reg = bar0;
    u32 decoded = window.base;
    u32 old = 0;
    // The register keeps what was written, masked to the window size.
    if (!UpdateBarRegister(&reg, &decoded, static_cast<i32>(kWindowSize >> 10), &old, false, 0)) return;
    bar0 = reg;
    // The old window must go before Place overwrites the base and end that Remove relies on. A
    // decoded base of kNoBase leaves the device without a window.
    window.Remove(memoryMap, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
    if (decoded != CHubWindow::kNoBase)
        window.Place(memoryMap, decoded, kWindowSize, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
}

bool CI865OverflowDevice::WindowRead(u32 offset, i8 size, void* out) const {
    u8 block[20];
    PutLe(block, windowReg00, 8);
    PutLe(block + 8, windowReg10, 4);
    PutLe(block + 12, windowReg60, 4);
    PutLe(block + 16, windowReg68, 4);
    return ReadWindowReg(kOverflowWindowRegs, CountOf(kOverflowWindowRegs), block, offset, size, out);
}

bool CI865OverflowDevice::WindowWrite(u32 offset, i8 size, const void* value) {
    const Reg* reg = FindReg(kOverflowWindowRegs, CountOf(kOverflowWindowRegs), static_cast<i32>(offset));
    // Matches the reads: a single byte written to a gap is accepted and dropped, a wider write
    // fails.
    if (!reg) return size == 1;
    u8 block[20];
    PutLe(block, windowReg00, 8);
    PutLe(block + 8, windowReg10, 4);
    PutLe(block + 12, windowReg60, 4);
    PutLe(block + 16, windowReg68, 4);
    if (WriteReg(reg, block, static_cast<i32>(offset), size, value) != Served::kDone) return false;
    // The mask has cleared bits 0-1, so they are put back from the member, which still holds the
    // old value at this point. From the reset value 00010001h, writing FFFFFFFFh gives 20600770h |
    // 1 = 20600771h.
    if (reg->offset == 0x68) PutLe(block + 16, GetLe(block + 16, 4) | (windowReg68 & 3), 4);
    // All four members are copied back; those the write didn't touch return with the value they
    // were packed with.
    windowReg00 = GetLe(block, 8);
    windowReg10 = static_cast<u32>(GetLe(block + 8, 4));
    windowReg60 = static_cast<u32>(GetLe(block + 12, 4));
    windowReg68 = static_cast<u32>(GetLe(block + 16, 4));
    return true;
}

bool CI865OverflowDevice::ReadWindow(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    auto* device = static_cast<CI865OverflowDevice*>(static_cast<CPciDevice*>(context));
    // The handler gets a physical address and subtracts the current base to get the register
    // offset. Peeks need no special case, as WindowRead changes nothing.
    return device && device->WindowRead((addressLow - device->window.base) & 0xFFFF, size, buffer);
}

bool CI865OverflowDevice::WriteWindow(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    auto* device = static_cast<CI865OverflowDevice*>(static_cast<CPciDevice*>(context));
    return device && device->WindowWrite((addressLow - device->window.base) & 0xFFFF, size, buffer);
}

bool CI865OverflowDevice::Start(int* value) {
    if (!CPciDevice::Start(value)) return false;
    // Comes after the base start, so a failed start leaves registers and window as they were.
    fields::Reset(kOverflowFields, static_cast<I865OverflowState*>(this));
    window.Remove(memoryMap, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
    return true;
}

void CI865OverflowDevice::Stop() {
    window.Remove(memoryMap, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
    CPciDevice::Stop();
}

bool CI865OverflowDevice::SaveState(common::CStateArchive* archive) {
    // The end is reduced to 32 bits: a window at FFFFF000h is saved with end 0, which FromSaved
    // widens again.
    const SavedWindow saved{window.base, window.SavedEnd()};
    return CPciDevice::SaveState(archive) &&
           fields::Save(archive, kOverflowFields, static_cast<I865OverflowState*>(this), nullptr) &&
           fields::Save(archive, kOverflowWindowFields, &saved, nullptr);
}

bool CI865OverflowDevice::LoadState(common::CStateArchive* archive, void* context) {
    I865OverflowState loaded = *this;
    SavedWindow saved{};
    if (!CPciDevice::LoadState(archive, context) ||
        !fields::Load(archive, kOverflowFields, &loaded, nullptr, nullptr, this) ||
        fields::LoadValues(archive, kOverflowWindowFields, &saved) != nullptr)
        return false;
    CHubWindow placed;
    // The pair is checked while the old registers and window are still in place, so a bad one is
    // rejected without disturbing them.
    if (!CHubWindow::FromSaved(saved.base, saved.end, kWindowSize, &placed)) return false;
    static_cast<I865OverflowState&>(*this) = loaded;
    window.Remove(memoryMap, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
    if (!placed.IsPlaced()) return true;
    // The window comes back from the saved pair, not from bar0, and the load fails if the handlers
    // can't be placed.
    return window.Place(memoryMap, placed.base, kWindowSize, static_cast<CPciDevice*>(this), ReadWindow, WriteWindow);
}

}  // namespace emu
