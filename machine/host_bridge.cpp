/*
 * Emulates the configuration space of a PCI host bridge together with the memory effects of its
 * registers. Accesses are looked up in a register table first, and whatever the table does not
 * cover goes to the generic PCI device. Writes to the PAM registers decide whether C0000h-FFFFFh
 * reads RAM or ROM and whether writes reach RAM, while SMRAM control opens and closes the video
 * window. The register block is the source of truth: the page mapping and the SMRAM state are
 * derived from it, so it must be updated before they are refreshed. Reset, start, stop and state
 * loading each bring those derived states back in line.
 */
#include "machine/host_bridge.h"

#include <array>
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

// Every class level saves the same fields over its own byte block, in
// level order after the device part: "VER", then the block as "PCIR"
// (its registers reset from the level's table, not from here).
std::array<fields::Field, 2> LevelFields(const CNorthBridge430Fx::Level& level) {
    fields::Field registers{"PCIR", fields::Kind::Block, 0, static_cast<u32>(level.size)};
    registers.kept = true;
    return {ZAN_VERSION(), registers};
}

constexpr u16 kIntelVendor = 0x8086;

}  // namespace

// 50h PCI control, 52h cache control, 57h DRAM control, 58h DRAM timing,
// 59h-5Fh PAM0-PAM6, 60h-64h DRAM row boundaries 0-4, 68h DRAM row type,
// 72h SMRAM control.
const CNorthBridge430Fx::ChipRegister CNorthBridge430Fx::kRegisters[kRegisterCount] = {
    {0x50, 1, 0, 0x00, 0xEF, Rule::kMask},
    {0x52, 1, 1, 0x02, 0xFB, Rule::kMask},
    {0x57, 1, 2, 0x01, 0xCF, Rule::kMask},
    {0x58, 1, 3, 0x00, 0x7F, Rule::kMask},
    {0x59, 1, 4, 0x00, 0xFF, Rule::kPam},
    {0x5A, 1, 5, 0x00, 0xFF, Rule::kPam},
    {0x5B, 1, 6, 0x00, 0xFF, Rule::kPam},
    {0x5C, 1, 7, 0x00, 0xFF, Rule::kPam},
    {0x5D, 1, 8, 0x00, 0xFF, Rule::kPam},
    {0x5E, 1, 9, 0x00, 0xFF, Rule::kPam},
    {0x5F, 1, 10, 0x00, 0xFF, Rule::kPam},
    {0x60, 1, 11, 0x02, 0x3F, Rule::kMask},
    {0x61, 1, 12, 0x02, 0x3F, Rule::kMask},
    {0x62, 1, 13, 0x02, 0x3F, Rule::kMask},
    {0x63, 1, 14, 0x02, 0x3F, Rule::kMask},
    {0x64, 1, 15, 0x02, 0x3F, Rule::kMask},
    {0x68, 1, 16, 0x00, 0x1F, Rule::kMask},
    {0x72, 1, 17, 0x02, 0x7F, Rule::kSmram},
};

namespace {

// These are slots in the register block and must agree with the third column of the table above:
// slot 4 holds 59h, slots 5 to 10 hold 5Ah-5Fh and slot 17 holds 72h.
constexpr int kPamSlot = 4;
constexpr int kPamCount = 7;
constexpr int kSmramSlot = 17;

const CNorthBridge430Fx::HeaderRules k430FxHeader = {0x0002, 0x0004, 0x0200, 0x3000};

}  // namespace

CNorthBridge430Fx::CNorthBridge430Fx() {
    SetName("NBFX37I");
    model = kModel430Fx;
}

CNorthBridge430Fx::~CNorthBridge430Fx() = default;

// ---- register levels -----------------------------------------------------------

const CNorthBridge430Fx::ChipRegister* CNorthBridge430Fx::FindRegister(const Level& level, i32 offset) {
    for (int i = 0; i < level.count; ++i) {
        const ChipRegister& reg = level.table[i];
        // Matches any byte inside a register, so an access may begin in the middle of a wide one.
        if (offset >= reg.offset && offset < reg.offset + reg.width) return &reg;
    }
    return nullptr;
}

CNorthBridge430Fx::Served CNorthBridge430Fx::ReadLevel(const Level& level, i32 offset, i8 size, void* out) {
    const ChipRegister* reg = FindRegister(level, offset);
    if (!reg) return Served::kNotMine;
    const int within = offset - reg->offset;
    // An access must stay within one register. A two-byte read at 59h is refused, although 5Ah is
    // in the table too, because 59h is one byte wide.
    if (within + size > reg->width) return Served::kRefused;
    u8 value[8] = {};
    // A hidden register answers its fixed reset value, and its slot in the block is not used.
    if (reg->rule == Rule::kHidden) {
        PutLe(value, reg->reset, reg->width);
    } else {
        std::memcpy(value, level.block + reg->slot, reg->width);
    }
    CopyRegisterBytes(out, size, value, within);
    return Served::kDone;
}

CNorthBridge430Fx::Served CNorthBridge430Fx::WriteLevel(const Level& level, i32 offset, i8 size,
                                                        const void* value) {
    const ChipRegister* reg = FindRegister(level, offset);
    if (!reg) return Served::kNotMine;
    const int within = offset - reg->offset;
    if (within + size > reg->width) return Served::kRefused;
    // The write counts as done but changes nothing, so the guest sees no failure.
    if (reg->rule == Rule::kDrop || reg->rule == Rule::kHidden) return Served::kDone;
    u8* stored = level.block + reg->slot;
    u8 merged[8] = {};
    // Starts from the stored bytes and lays the written ones over them, so a partial write leaves
    // the rest alone. One byte written at offset 2 of a four-byte register changes only bits
    // 16-23.
    std::memcpy(merged, stored, reg->width);
    std::memcpy(merged + within, value, static_cast<size_t>(size));
    const u64 written = GetLe(merged, reg->width);
    const u64 previous = GetLe(stored, reg->width);
    const u64 mask = WriteMaskFor(*reg);
    switch (reg->rule) {
    // Bits outside the mask keep their old value.
    case Rule::kKeep:
        PutLe(stored, (written & mask) | (previous & ~mask), reg->width);
        break;
    // The reset value is ORed in, so its bits stay set whatever the guest writes, even inside the
    // mask.
    case Rule::kForce:
        PutLe(stored, (written & mask) | reg->reset, reg->width);
        break;
    case Rule::kClear: {
        // Only the bytes the access carried can clear bits.
        u8 carried[8] = {};
        // Using the merged value here would clear bits in bytes the guest did not write. With 0Fh
        // stored, writing 05h leaves 0Ah.
        std::memcpy(carried + within, value, static_cast<size_t>(size));
        PutLe(stored, previous & ~GetLe(carried, reg->width), reg->width);
        break;
    }
    case Rule::kPam: {
        const u8 previous = stored[0];
        // Stored before the refresh below, which reads the PAM fields back from the register
        // block. The whole byte is kept; the mask is not applied.
        stored[0] = static_cast<u8>(written);
        // Code that ran from ROM or shadow RAM may now read differently.
        if (previous != stored[0]) InvalidateCode();
        RefreshShadowReads();
        break;
    }
    case Rule::kSmram: {
        // The 440BX's base-segment bits always read 010b.
        const u8 next = model == kModel440Bx ? static_cast<u8>((written & 0x78) | 0x02)
                                             : static_cast<u8>(written & 0x7F);
        stored[0] = next;
        ApplySmram((next & kSmramOpen) != 0);
        break;
    }
    // Plain masked registers: bits outside the mask are stored as 0.
    default:
        PutLe(stored, written & mask, reg->width);
        break;
    }
    return Served::kDone;
}

// The return value says whether the access was dealt with here, and *result whether it succeeded.
// A null buffer or a size other than 1, 2 or 4 counts as dealt with and failed, so the caller does
// not pass it on to the generic PCI code.
bool CNorthBridge430Fx::ReadOwn(const Level& level, i32 offset, i8 size, void* out, bool* result) {
    if (!out || (size != 1 && size != 2 && size != 4)) {
        *result = false;
        return true;
    }
    const Served served = ReadLevel(level, offset, size, out);
    *result = served == Served::kDone;
    return served != Served::kNotMine;
}

// Same contract as ReadOwn: false means only that no register of this level covers the offset.
bool CNorthBridge430Fx::WriteOwn(const Level& level, i32 offset, i8 size, const void* value, bool* result) {
    if (!value || (size != 1 && size != 2 && size != 4)) {
        *result = false;
        return true;
    }
    const Served served = WriteLevel(level, offset, size, value);
    *result = served == Served::kDone;
    return served != Served::kNotMine;
}

void CNorthBridge430Fx::ResetLevel(const Level& level) {
    // Clears the whole block first, so bytes that belong to no register also start at 0 and saved
    // states do not carry leftovers.
    std::memset(level.block, 0, static_cast<size_t>(level.size));
    for (int i = 0; i < level.count; ++i) {
        const ChipRegister& reg = level.table[i];
        // These rules never read their value from a slot that a write has filled, so there is no
        // reset value to store.
        if (reg.rule == Rule::kDrop || reg.rule == Rule::kHidden) continue;
        PutLe(level.block + reg.slot, reg.reset, reg.width);
    }
}

u64 CNorthBridge430Fx::WriteMaskFor(const ChipRegister& reg) const {
    // The model-dependent masks apply only to registers of this class's own table. A register at
    // the same offset in another level's table keeps the mask given there.
    if (!IsInTable(reg, kRegisters, kRegisterCount)) return reg.mask;
    switch (reg.offset) {
    case 0x52:
        return model == kModel430Hx ? 0xFF : 0xFB;
    case 0x58:
        // Writing FFh to 58h stores 7Fh on the 430FX, 7Bh on the 430TX and FFh on the other
        // models.
        return model == kModel430Fx ? 0x7F : model == kModel430Tx ? 0x7B : 0xFF;
    case 0x68:
        return model == kModel430Fx ? 0x1F : 0xFF;
    default:
        return reg.mask;
    }
}

CNorthBridge430Fx::Level CNorthBridge430Fx::OwnLevel() {
    // The level points at the live register block, not a copy, so changes made through it take
    // effect on this bridge.
    return {kRegisters, kRegisterCount, regs430Fx, static_cast<int>(sizeof(regs430Fx))};
}

// SaveState and LoadState walk the levels in the order given here, which makes that order part of
// the saved format.
int CNorthBridge430Fx::GetLevels(Level* out, int max) {
    if (max < 1) return 0;
    out[0] = OwnLevel();
    return 1;
}

// ---- configuration space -------------------------------------------------------

bool CNorthBridge430Fx::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                   bool peek) {
    bool result = false;
    // Own registers come first. Only an offset outside the table reaches the generic PCI code; a
    // refused access ends here with false.
    if (ReadOwn(OwnLevel(), offset, size, out, &result)) return result;
    return CPciDevice::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridge430Fx::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                    u8 reserved2) {
    bool result = false;
    if (WriteOwn(OwnLevel(), offset, size, value, &result)) return result;
    return CPciDevice::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// Repairs the header after a write has already landed in it: the header holds the new bytes and
// oldValue what was there before. Registers the chip lacks are forced back to 0 each time.
void CNorthBridge430Fx::ApplyHeaderRules(const HeaderRules& rules, u32 offset, const u64* oldValue, u8* header) {
    if (!header) return;
    const u16 command = static_cast<u16>(GetLe(header + kCommand, 2));
    PutLe(header + kCommand, (command & rules.commandKeep) | rules.commandForce, 2);
    // Status: the clearable bits are write-one-to-clear, and nothing sets
    // them; a write elsewhere leaves them as they are.
    const u16 status = static_cast<u16>(GetLe(header + kStatus, 2));
    const u16 previous = offset == static_cast<u32>(kStatus) && oldValue ? static_cast<u16>(*oldValue) : status;
    // Written ones clear bits: with 3000h before and 1000h written, 2000h is left, and then only
    // the bits in statusClear survive. If the old value is missing, the written one stands in for
    // it and the result is 0.
    const u16 cleared = offset == static_cast<u32>(kStatus) ? static_cast<u16>(previous & ~status) : previous;
    PutLe(header + kStatus, rules.statusBase | (cleared & rules.statusClear), 2);
    // Cache line size and self test read 0; the latency timer keeps its
    // high five bits.
    header[0x0C] = 0;
    header[0x0D] &= 0xF8;
    header[0x0F] = 0;
    // No base address registers, CardBus pointer, subsystem ids, expansion
    // ROM or interrupt line.
    std::memset(header + 0x10, 0, 0x34 - 0x10);
    header[0x3C] = 0;
}

bool CNorthBridge430Fx::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    ApplyHeaderRules(k430FxHeader, offset, oldValue, header);
    return false;
}

void CNorthBridge430Fx::WriteIdentity(u8* header, u16 deviceId, u8 revision, u16 status) {
    PutLe(header + kVendorId, kIntelVendor, 2);
    PutLe(header + kDeviceId, deviceId, 2);
    // Memory decoding and bus mastering are on from reset. The class bytes below, 06h and 00h, are
    // the PCI code of a host bridge.
    PutLe(header + kCommand, 0x0006, 2);
    PutLe(header + kStatus, status, 2);
    header[kRevision] = revision;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x00;
    header[kBaseClass] = 0x06;
}

bool CNorthBridge430Fx::InitHeader(u8* header, u8*) {
    if (!header) return true;
    // The registers are reset first, because RefreshShadowReads below works from the PAM values in
    // the block.
    ResetLevel(OwnLevel());
    WriteIdentity(header, 0x122D, 0x03, 0x0200);
    // The reset value of SMRAM control is closed.
    ApplySmram(false);
    RefreshShadowReads();
    return true;
}

// ---- SMRAM and shadow memory ---------------------------------------------------

void CNorthBridge430Fx::InvalidateCode() {
    // Works without a computer or a CPU attached, in which case there is no code to discard.
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (cpu) cpu->InvalidateAllCode();
}

void CNorthBridge430Fx::ApplySmram(bool open) {
    // Repeated calls must do nothing. Opening twice would record the already blocked window as its
    // normal mode, and closing could then never bring the old access back.
    if (open == smramApplied_) return;
    if (open) {
        // The CPU is remembered so that closing resumes the same one whose hooks were suspended,
        // even if the main CPU has changed since.
        suspendedCpu_ = computer ? dynamic_cast<CCpuDevice*>(computer->GetMainCpu()) : nullptr;
        if (suspendedCpu_) suspendedCpu_->SuspendMemoryHooks();
        if (memoryMap) {
            const MemoryPageEntry* entry = memoryMap->GetPageEntry(kVideoFirstPage);
            // Records the window's access for the way back, or readable and writable if the page
            // has no entry. Access 0 then takes both rights away while SMRAM is open.
            videoWindowMode_ = entry ? entry->flags & (kPageReadable | kPageWritable) : 3;
            memoryMap->SetPageAccess(0, kVideoFirstPage, kVideoPageCount);
        }
    } else {
        if (suspendedCpu_) suspendedCpu_->ResumeMemoryHooks();
        suspendedCpu_ = nullptr;
        // Back to the mode the window had before SMRAM opened.
        if (memoryMap) memoryMap->SetPageAccess(videoWindowMode_, kVideoFirstPage, kVideoPageCount);
    }
    smramApplied_ = open;
}

// Returns the PAM nibble for an address; this file uses bit 0 for reads from RAM and bit 1 for
// writes to RAM. Addresses outside C0000h-FFFFFh give 0, meaning neither.
u8 CNorthBridge430Fx::PamField(u32 address) const {
    const u32 page = (address >> 12) & 0xFF;
    if (address < 0xC0000 || address > 0xFFFFF) return 0;
    // The F segment is one 64 KB block, ruled by the high nibble of 59h alone.
    if (page >= 0xF0) return regs430Fx[kPamSlot] >> 4;
    const u32 segment = (address >> 16) & 0xF;
    const u32 quarter = (address >> 14) & 3;
    // Each register covers two 16 KB quarters, the lower one in its low nibble. For D4000h the
    // segment is Dh and the quarter 1, so the slot is 4 + 1 + 2 + 0 = 7, register 5Ch, and the
    // high nibble applies.
    const u8 pam = regs430Fx[kPamSlot + 1 + 2 * (segment - 0xC) + (quarter >> 1)];
    return (quarter & 1) ? pam >> 4 : pam & 0xF;
}

bool CNorthBridge430Fx::ReadShadowPage(void* context, u32 addressLow, u32, i8 size, void* buffer, bool peek) {
    if (!context || size != 1 || addressLow < 0xC0000 || addressLow > 0xFFFFF) return false;
    const auto* bridge = static_cast<const CNorthBridge430Fx*>(context);
    u8* out = static_cast<u8*>(buffer);
    const MemoryMapTables& tables = g_memoryTables;
    // Read-enabled addresses come from RAM, or read FFh where there is no RAM behind them.
    if (bridge->PamField(addressLow) & 1) {
        *out = tables.ramBase && addressLow < tables.ramSize ? tables.ramBase[addressLow] : 0xFF;
    } else if (addressLow < 0xD0000) {
        *out = 0xFF;
        common::CStream* rom = bridge->videoRom_;
        const i64 offset = addressLow - 0xC0000;
        // The FFh stored above stays as the answer when there is no video ROM or the address lies
        // past its end.
        if (rom && offset < rom->GetSize()) rom->ReadAt(out, offset, 1);
    } else {
        // The firmware image below 4 GB: F0000h reads FFFF0000h.
        *out = MemoryMapReadByte(addressLow - 0x100000u, peek);
    }
    return true;
}

bool CNorthBridge430Fx::WriteShadowPage(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    if (!context || size != 1 || addressLow < 0xC0000 || addressLow > 0xFFFFF) return false;
    const auto* bridge = static_cast<const CNorthBridge430Fx*>(context);
    const MemoryMapTables& tables = g_memoryTables;
    // A write that PAM does not let through is dropped but still reported as handled, as on
    // write-protected memory.
    if ((bridge->PamField(addressLow) & 2) && tables.ramBase && addressLow < tables.ramSize)
        tables.ramBase[addressLow] = *static_cast<const u8*>(buffer);
    return true;
}

// ---- start, stop and state -----------------------------------------------------

bool CNorthBridge430Fx::InstallShadow() {
    // Without a memory map there is nothing to place the pages in, and Start fails.
    if (!memoryMap) return false;
    const bool placed = shadow_.Place(memoryMap, this, ReadShadowPage, WriteShadowPage);
    RefreshShadowReads(true);
    return placed;
}

// Only the pages that still hold the bridge's own handlers.
void CNorthBridge430Fx::RemoveShadow() { shadow_.Remove(); }

void CNorthBridge430Fx::RefreshShadowReads(bool force) {
    // Registers can change before the pages are placed, during reset for instance. Nothing is
    // mapped then, and InstallShadow catches up later.
    if (!shadow_.IsPlaced()) return;
    u8 fields[kShadowBlockCount];
    // One entry per block, cut down to the read and write bits. The address at the start of a
    // block stands for all of it.
    for (u32 i = 0; i < kShadowBlockCount; ++i) fields[i] = PamField(0xC0000 + i * kShadowBlockSize) & 3;
    shadow_.Map(fields, force);
}

bool CNorthBridge430Fx::Start(int* value) {
    // A board without a video card does not start.
    if (!videoRom_) return false;
    // The shadow pages are placed only after the device itself has started, so a failed start
    // leaves none behind.
    if (!CPciDevice::Start(value)) return false;
    return InstallShadow();
}

void CNorthBridge430Fx::Stop() {
    // SMRAM is closed first, so the CPU's hooks are resumed and the video window gets its access
    // back before the bridge goes away.
    ApplySmram(false);
    RemoveShadow();
    CPciDevice::Stop();
}

bool CNorthBridge430Fx::SaveState(common::CStateArchive* archive) {
    if (!CPciDevice::SaveState(archive)) return false;
    Level levels[kMaxLevels];
    const int count = GetLevels(levels, kMaxLevels);
    for (int i = 0; i < count; ++i) {
        // Each level writes its fields and then its extra data; LoadState must read them in the
        // same sequence.
        if (!fields::Save(archive, LevelFields(levels[i]), levels[i].block, nullptr) || !SaveLevelExtra(archive, i))
            return false;
    }
    return true;
}

bool CNorthBridge430Fx::LoadState(common::CStateArchive* archive, void* context) {
    if (!CPciDevice::LoadState(archive, context)) return false;
    Level levels[kMaxLevels];
    const int count = GetLevels(levels, kMaxLevels);
    // Levels are read into temporary buffers, so a broken archive makes the load fail before any
    // register block has been overwritten.
    std::vector<std::vector<u8>> loaded(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        loaded[i].resize(static_cast<size_t>(levels[i].size));
        if (fields::LoadValues(archive, LevelFields(levels[i]), loaded[i].data()) != nullptr ||
            !ReadLevelExtra(archive, i))
            return false;
    }
    u8 pam[kPamCount];
    // The PAM bytes are kept from before the copy, to tell below whether the memory under
    // translated code has changed.
    std::memcpy(pam, regs430Fx + kPamSlot, sizeof(pam));
    for (int i = 0; i < count; ++i) std::memcpy(levels[i].block, loaded[i].data(), loaded[i].size());
    // Runs once every block is in place, so the extras are applied on top of the complete register
    // contents.
    ApplyLevelExtras();
    if (std::memcmp(pam, regs430Fx + kPamSlot, sizeof(pam)) != 0) InvalidateCode();
    // Opens or closes the window to match the loaded register; nothing happens if it is already in
    // that state.
    ApplySmram((regs430Fx[kSmramSlot] & kSmramOpen) != 0);
    // A running bridge places its shadow pages again.
    return !started || InstallShadow();
}

}  // namespace emu
