// The i810 and i815 memory controller hubs.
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


// Selects how ReadReg and WriteReg treat a register. kMask stores the masked bits and zeroes the
// rest, while kKeep leaves the rest unchanged. kHidden has no storage of its own: reads give the
// reset value and writes are accepted but dropped. kShadow51 is kMask plus a lock on part of the
// byte.
enum class Rule : u8 { kMask, kKeep, kHidden, kShadow51 };

// block 0: the i810's register bytes, 1: the i815's.
struct Reg {
    u8 offset;
    u8 width;
    // Index into the blocks array the caller passes. The i810 passes null for the second entry, so
    // its table may use block 0 alone.
    u8 block;
    // First byte within that block. ShadowField and ApplySmram index some of these bytes directly,
    // so moving a slot means changing them too.
    u8 slot;
    u64 reset;
    // Bits a write can change; 0 together with kKeep makes the register read-only.
    u64 mask;
    Rule rule;
};

// Slot 1, for 51h, feeds ShadowField, and slot 5, for 70h, feeds ApplySmram.
const Reg kI810Regs[] = {
    {0x50, 1, 0, 0, 0x60, 0x4B, Rule::kMask},
    {0x51, 1, 0, 1, 0x00, 0xFF, Rule::kMask},
    {0x52, 1, 0, 2, 0xFF, 0xFF, Rule::kMask},
    {0x53, 1, 0, 3, 0x08, 0xF7, Rule::kMask},
    {0x58, 1, 0, 4, 0x00, 0x80, Rule::kMask},
    // SMRAM; the switch follows bits 3-2.
    {0x70, 1, 0, 5, 0x00, 0xFF, Rule::kMask},
    // 73h reads 00h after a write.
    {0x72, 2, 0, 6, 0x0000, 0x00F9, Rule::kMask},
    {0x80, 1, 0, 8, 0x00, 0x06, Rule::kMask},
    {0x92, 2, 0, 10, 0xFFFF, 0xFFFF, Rule::kMask},
};

// The i815's rules; 50h, 53h, 72h-73h and 80h keep their bytes in the
// i810 block.
const Reg kI815Regs[] = {
    {0x50, 1, 0, 0, 0x40, 0xDF, Rule::kMask},
    {0x51, 1, 1, 0, 0x00, 0x07, Rule::kShadow51},
    {0x53, 1, 0, 3, 0x00, 0xF7, Rule::kMask},
    {0x54, 1, 1, 1, 0x00, 0x0F, Rule::kMask},
    {0x59, 7, 1, 8, 0x00, 0x00FFFFFFFFFFFFFFull, Rule::kMask},
    {0x72, 2, 0, 6, 0x0000, 0xA8FB, Rule::kMask},
    {0x80, 1, 0, 8, 0xFF, 0x00, Rule::kHidden},
    {0x88, 4, 1, 16, 0xF104A009, 0x00, Rule::kKeep},
    {0x94, 2, 1, 20, 0xFFFF, 0xFFFF, Rule::kMask},
    {0xBE, 1, 1, 22, 0x00, 0x28, Rule::kMask},
    {0xCB, 1, 1, 23, 0x00, 0x3F, Rule::kMask},
};

// Looks at the offset alone; whether the whole access fits in the register is left to ReadReg and
// WriteReg. Null tells the caller to try the next table or its base class.
template <size_t N>
const Reg* Find(const Reg (&table)[N], i32 offset) {
    for (const Reg& r : table)
        if (offset >= r.offset && offset < r.offset + r.width) return &r;
    return nullptr;
}

// Rules out zero and negative sizes before they are cast to size_t for the copies.
bool IsAccessSize(i8 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// The whole register is fetched into a buffer and the requested part copied out, so a byte at 73h
// is the second byte of the register at 72h.
bool ReadReg(const Reg& reg, u8* const blocks[2], i32 offset, i8 size, void* out) {
    const int within = offset - reg.offset;
    // An access can't run on into the next register: two bytes at 51h fail, since that register is
    // one byte wide, even where 52h has a row too.
    if (!out || !IsAccessSize(size) || within + size > reg.width) return false;
    u8 value[8] = {};
    // On the i815, 80h reads FFh whatever byte the i810 block holds in that slot.
    if (reg.rule == Rule::kHidden) CPciFunction::PutLe(value, reg.reset, reg.width);
    else std::memcpy(value, blocks[reg.block] + reg.slot, reg.width);
    std::memcpy(out, value + within, static_cast<size_t>(size));
    return true;
}

// Merges the new bytes over the stored ones, applies the rule and stores the result. Acting on the
// new value is up to the caller.
bool WriteReg(const Reg& reg, u8* const blocks[2], i32 offset, i8 size, const void* value) {
    const int within = offset - reg.offset;
    if (!value || !IsAccessSize(size) || within + size > reg.width) return false;
    // Comes after the size check, so a badly sized write to a hidden register still fails.
    if (reg.rule == Rule::kHidden) return true;
    u8* stored = blocks[reg.block] + reg.slot;
    u8 merged[8] = {};
    std::memcpy(merged, stored, reg.width);
    std::memcpy(merged + within, value, static_cast<size_t>(size));
    const u64 written = CPciFunction::GetLe(merged, reg.width);
    const u64 previous = CPciFunction::GetLe(stored, reg.width);
    // On the i810, FFh written to 50h stores 4Bh. For the i815's 51h with 05h stored, writing 03h
    // gives 07h: bits 2 and 0 are held and only bit 1 follows the write.
    u64 next = written & reg.mask;
    if (reg.rule == Rule::kKeep) next = (written & reg.mask) | (previous & ~reg.mask);
    // Once bit 2 is set it stays, and bit 0 keeps its value.
    if (reg.rule == Rule::kShadow51 && (previous & 0x04)) next = (next & ~0x05ull) | 0x04 | (previous & 0x01);
    CPciFunction::PutLe(stored, next, reg.width);
    return true;
}

// Hidden rows are skipped, so the FFh for the i815's 80h isn't written over the i810's byte in the
// same slot.
template <size_t N>
void ResetRegs(const Reg (&table)[N], u8* const blocks[2]) {
    for (const Reg& r : table)
        if (r.rule != Rule::kHidden) CPciFunction::PutLe(blocks[r.block] + r.slot, r.reset, r.width);
}

// Goes back through CPciDevice, the type the context was stored as. An i815 hub works here too,
// since it is derived from the i810's class.
CNorthBridgeI810* Hub(void* context) { return static_cast<CNorthBridgeI810*>(static_cast<CPciDevice*>(context)); }

// Saved after the device part; the registers are set up with the
// configuration header, the scratch port at Start.
using N810 = NorthI810State;
// Used by the constructor, by Start for the reset, and by the save and load.
const fields::Field kI810Fields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(N810, "PCIR", Block, regsI810),
    ZAN_FIELD(N810, "RAMS", U8, portB3, 0),
};

// Saved after the i810's part; the AGP block's section follows.
using N815 = NorthI815State;
// Holds just the i815's own block; the bytes it shares with the i810 are saved in the i810's part.
const fields::Field kI815Fields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(N815, "PCIR", Block, regsI815),
};

}  // namespace

// ---- i810 ------------------------------------------------------------------------

CNorthBridgeI810::CNorthBridgeI810() {
    SetName("NBG810I");
    fields::Reset(kI810Fields, static_cast<N810*>(this));
}
CNorthBridgeI810::~CNorthBridgeI810() = default;

// Two bits of 51h cover each 64K from C0000h to FFFFFh. For D8000h the segment is Dh, the shift is
// 2 and bits 3-2 are the answer; F0000h uses bits 7-6.
u8 CNorthBridgeI810::ShadowField(u32 address) const {
    const u32 segment = (address >> 16) & 0xF;
    // Must come before the shift: for A0000h, segment minus Ch would wrap to a huge unsigned
    // count.
    if (address < 0xC0000 || address > 0xFFFFF) return 0;
    return (regsI810[1] >> (2 * (segment - 0xC))) & 3;
}

// With no header nothing is reset and the call still succeeds. The i815 runs this first and then
// puts its own values on top.
bool CNorthBridgeI810::InitHeader(u8* header, u8*) {
    if (!header) return true;
    std::memset(regsI810, 0, sizeof(regsI810));
    u8* blocks[2] = {regsI810, nullptr};
    ResetRegs(kI810Regs, blocks);
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, 0x7120, 2);
    PutLe(header + kCommand, 0x0006, 2);
    PutLe(header + kStatus, 0x0080, 2);
    header[kRevision] = 0x02;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x00;
    header[kBaseClass] = 0x06;
    // Both depend on the register bytes, so they follow the reset.
    ApplySmram();
    RefreshShadowReads();
    return true;
}

// False comes back either way; any change to the write is made by ApplyHubHeaderRules.
bool CNorthBridgeI810::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (!header) return false;
    ApplyHubHeaderRules(offset, oldValue, header, 0x0100, 0x0006, true);
    return false;
}

// The table is asked first; offsets it doesn't cover fall to CPciDevice.
bool CNorthBridgeI810::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                  bool peek) {
    u8* blocks[2] = {regsI810, nullptr};
    if (const Reg* reg = Find(kI810Regs, offset)) return ReadReg(*reg, blocks, offset, size, out);
    return CPciDevice::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridgeI810::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                   u8 reserved2) {
    u8* blocks[2] = {regsI810, nullptr};
    const Reg* reg = Find(kI810Regs, offset);
    if (!reg) return CPciDevice::WriteConfig(offset, size, value, header, reserved1, reserved2);
    // A refused write stops here, leaving SMRAM and the shadow reads untouched.
    if (!WriteReg(*reg, blocks, offset, size, value)) return false;
    if (reg->offset == 0x70) ApplySmram();
    RefreshShadowReads();
    return true;
}

// SMRAM is switched on just for the value 01 in bits 3-2, so 04h turns it on while 00h, 08h and
// 0Ch turn it off.
void CNorthBridgeI810::ApplySmram() { smram_.Apply(this, ((regsI810[5] >> 2) & 3) == 1); }

// One handler serves both ports: B3h gives back the stored byte and 34h reads zero. Only single
// bytes are answered.
bool CNorthBridgeI810::ReadScratchPort(void* context, u32 port, u32 size, void* buffer, bool) {
    CNorthBridgeI810* hub = Hub(context);
    if (!hub || size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = (port & 0xFFFF) == 0xB3 ? hub->portB3 : 0x00;
    return true;
}

// A byte written to 34h is accepted and dropped.
bool CNorthBridgeI810::WriteScratchPort(void* context, u32 port, u32 size, const void* buffer) {
    CNorthBridgeI810* hub = Hub(context);
    if (!hub || size != 1 || !buffer) return false;
    if ((port & 0xFFFF) == 0xB3) hub->portB3 = *static_cast<const u8*>(buffer);
    return true;
}

// The flag makes a second call harmless, which matters because both Start and Stop call this.
void CNorthBridgeI810::RemovePorts() {
    if (portsPlaced_ && portSpace) {
        void* context = static_cast<CPciDevice*>(this);
        for (u32 port : {0x34u, 0xB3u}) {
            portSpace->ClearReadHandler(port, context, ReadScratchPort);
            portSpace->ClearWriteHandler(port, context, WriteScratchPort);
        }
    }
    portsPlaced_ = false;
}

bool CNorthBridgeI810::Start(int* value) {
    // The video ROM must be set beforehand; without it the device part isn't started.
    if (!videoRom_ || !CPciDevice::Start(value)) return false;
    fields::Reset(kI810Fields, static_cast<N810*>(this));
    if (!InstallShadow() || !portSpace) return false;
    // Handlers left by an earlier Start are cleared before new ones are set. The flag is raised
    // before the loop, so if a call in it fails, the next RemovePorts still clears both ports.
    RemovePorts();
    portsPlaced_ = true;
    void* context = static_cast<CPciDevice*>(this);
    for (u32 port : {0x34u, 0xB3u}) {
        if (!portSpace->SetReadHandler(port, context, ReadScratchPort) ||
            !portSpace->SetWriteHandler(port, context, WriteScratchPort))
            return false;
    }
    return true;
}

// SMRAM, shadow and port handlers go before the device part stops.
void CNorthBridgeI810::Stop() {
    smram_.Apply(this, false);
    RemoveShadow();
    RemovePorts();
    CPciDevice::Stop();
}

// The device part is written first, and LoadState reads in the same order.
bool CNorthBridgeI810::SaveState(common::CStateArchive* archive) {
    return CPciDevice::SaveState(archive) && fields::Save(archive, kI810Fields, static_cast<N810*>(this), nullptr);
}

bool CNorthBridgeI810::LoadState(common::CStateArchive* archive, void* context) {
    // Read into a copy, so a failed load leaves the i810's registers and scratch byte as they
    // were.
    N810 loaded = *this;
    if (!CPciDevice::LoadState(archive, context) || fields::LoadValues(archive, kI810Fields, &loaded) != nullptr)
        return false;
    static_cast<N810&>(*this) = loaded;
    // SMRAM and the shadow reads are derived from the registers and have to be rebuilt from the
    // loaded bytes.
    ApplySmram();
    RefreshShadowReads();
    return true;
}

// ---- i815 ------------------------------------------------------------------------

CNorthBridgeI815::CNorthBridgeI815() {
    // The i810 constructor has already run, so this replaces the name it set.
    SetName("NBG815I");
    // Passed to the AGP block with each configuration write.
    hubModel = 1;
    fields::Reset(kI815Fields, static_cast<N815*>(this));
}

CNorthBridgeI815::~CNorthBridgeI815() = default;

// Bytes 8-14 of the i815's block hold 59h-5Fh. The i810's two-bit scheme on 51h isn't used here.
u8 CNorthBridgeI815::ShadowField(u32 address) const { return PamNibble(regsI815 + 8, address); }

// The i810's setup runs first and this overrides it. In the shared bytes 50h goes from 60h to 40h
// and 53h from 08h to 00h; registers without an i815 row, such as 52h and 70h, keep the i810's
// values.
bool CNorthBridgeI815::InitHeader(u8* header, u8* fixHeader) {
    const bool result = CNorthBridgeI810::InitHeader(header, fixHeader);
    if (!header) return result;
    std::memset(regsI815, 0, sizeof(regsI815));
    u8* blocks[2] = {regsI810, regsI815};
    ResetRegs(kI815Regs, blocks);
    PutLe(header + kDeviceId, 0x1130, 2);
    PutLe(header + kStatus, 0x0090, 2);
    header[kRevision] = 0x02;
    // PCI's capabilities pointer, leading to the read-only register at 88h. The status set above
    // has bit 4, which announces the list; the i810's 0080h doesn't.
    header[0x34] = 0x88;
    // The refresh in the i810's setup ran before the i815's registers had their reset values, so
    // it is repeated.
    RefreshShadowReads();
    return result;
}

// The AGP block is asked first, then the i815's table, then the i810's. An offset in both tables,
// such as 51h, therefore follows the i815's rule.
bool CNorthBridgeI815::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                  bool peek) {
    bool result = false;
    // The return value says whether the AGP block claims the offset; result says whether the
    // access succeeded.
    if (agp.Read(offset, size, out, &result)) return result;
    u8* blocks[2] = {regsI810, regsI815};
    if (const Reg* reg = Find(kI815Regs, offset)) return ReadReg(*reg, blocks, offset, size, out);
    return CNorthBridgeI810::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

// Same order as the reads. 70h has no i815 row, so it reaches the i810's method, which also
// switches SMRAM.
bool CNorthBridgeI815::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                   u8 reserved2) {
    bool result = false;
    if (agp.Write(offset, size, value, hubModel, &result)) return result;
    u8* blocks[2] = {regsI810, regsI815};
    if (const Reg* reg = Find(kI815Regs, offset)) {
        const bool written = WriteReg(*reg, blocks, offset, size, value);
        RefreshShadowReads();
        return written;
    }
    return CNorthBridgeI810::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// The i810's Start has to succeed before the AGP registers are reset.
bool CNorthBridgeI815::Start(int* value) {
    if (!CNorthBridgeI810::Start(value)) return false;
    agp.Reset();
    // Its own handlers on the same pages (ShadowField reads 59h-5Fh).
    return InstallShadow();
}

// Three parts in a fixed order, the i810's, this block and the AGP section, which LoadState must
// follow.
bool CNorthBridgeI815::SaveState(common::CStateArchive* archive) {
    return CNorthBridgeI810::SaveState(archive) &&
           fields::Save(archive, kI815Fields, static_cast<N815*>(this), nullptr) && agp.Save(archive);
}

bool CNorthBridgeI815::LoadState(common::CStateArchive* archive, void* context) {
    N815 loaded = *this;
    // The AGP section is read into a local buffer, so the live registers change only once both it
    // and the i815's fields have been read successfully.
    u8 block[CAgpRegisterBlock::kSize];
    if (!CNorthBridgeI810::LoadState(archive, context) ||
        fields::LoadValues(archive, kI815Fields, &loaded) != nullptr || !CAgpRegisterBlock::ReadSection(archive, block))
        return false;
    static_cast<N815&>(*this) = loaded;
    std::memcpy(agp.bytes, block, sizeof(block));
    // The i810's load refreshed the shadow reads while the old 59h-5Fh were still in place, so
    // they are refreshed again.
    RefreshShadowReads();
    return true;
}

}  // namespace emu
