#include "machine/piix_ide.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/resources.h"

namespace emu {

namespace {

const char* const kBlockName = "PORTS";
constexpr i32 kBar4 = 0x20;

// Bus-master command: start (mirrored into status bit 0) and direction.
constexpr u8 kStart = 0x01;
constexpr u8 kCommandBits = 0x09;
// Bus-master status: bit 0 active, bits 1-2 error and interrupt (cleared by
// a written 1), bits 5-6 drive DMA capable (written), bit 7 simplex.
constexpr u8 kActive = 0x01;
constexpr u8 kClearable = 0x06;
constexpr u8 kCapable = 0x60;

// A timing register: its configuration offset and width, its place in the
// timing bytes, the first generation that has it and the bits it keeps.
struct TimingRegister {
    u8 offset;
    u8 width;
    u8 image;
    i32 firstGeneration;
    u16 keep;
};
// IDETIM bit 14 (the slave timing enable) is writable from the PIIX3 on;
// bits 10-11 read 0 everywhere.
constexpr TimingRegister kTimingRegisters[] = {
    {0x40, 2, 0, INT32_MIN, 0xF3FF}, {0x42, 2, 2, INT32_MIN, 0xF3FF}, {0x44, 1, 4, 1, 0xFF},
    {0x48, 1, 5, 2, 0x0F},           {0x4A, 2, 6, 2, 0x3333},
};

const TimingRegister* FindTimingRegister(i32 offset, i32 generation) {
    for (const TimingRegister& reg : kTimingRegisters) {
        if (offset >= reg.offset && offset < reg.offset + reg.width)
            return generation >= reg.firstGeneration ? &reg : nullptr;
    }
    return nullptr;
}

bool IsBlockBase(u32 base) { return base != 0 && base < 0x10000 && (base & 0x0F) == 0; }

using R = PiixIdeState;

// Saved after the device base, in this order. The bus-master command and
// status are bytes saved as words.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "PCIR", Block, timingRegisters),
    ZAN_FIELD(R, "BMC0", U16, busMasterCommand[0], 0),
    ZAN_FIELD(R, "BMS0", U16, busMasterStatus[0], 0),
    ZAN_FIELD(R, "BMA0", U32, descriptorTable[0], 0),
    ZAN_FIELD(R, "BMC1", U16, busMasterCommand[1], 0),
    ZAN_FIELD(R, "BMS1", U16, busMasterStatus[1], 0),
    ZAN_FIELD(R, "BMA1", U32, descriptorTable[1], 0),
    ZAN_FIELD(R, "BPDMA", U16, busMasterBase, CPiixIde::kNoBlock),
};

}  // namespace

CPiixIde::CPiixIde() {
    SetName("ID_B71I");
    fields::Reset(kFields, static_cast<PiixIdeState*>(this));
}

CPiixIde::~CPiixIde() = default;

bool CPiixIde::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CPiixIde::OnResourceChange(u32, u32, u32, u8, u32) {}
void CPiixIde::OnCommandChange(u32, u32) {}

u16 CPiixIde::GetDeviceId() const {
    switch (generation) {
    case 1:
        return 0x7010;
    case 2:
    case 3:
        return 0x7111;
    default:
        return 0x1230;
    }
}

bool CPiixIde::InitHeader(u8* header, u8* fixHeader) {
    if (header) {
        std::memset(timingRegisters, 0, sizeof timingRegisters);
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = 0x80;
        header[kSubClass] = 0x01;
        header[kBaseClass] = 0x01;
        header[kBar4] |= 0x01;
    }
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        std::memset(fixHeader + 0x10, 0, 0x10);
        PutLe(fixHeader + 0x24, 0, 4);
        PutLe(fixHeader + 0x30, 0, 4);
        fixHeader[0x3C] = 0;
        const u32 bar = static_cast<u32>(GetLe(fixHeader + kBar4, 4)) & ~0x0Fu;
        if (bar != busMasterBase && bar < 0x10000 && bar != 0) PlaceBlock(static_cast<u16>(bar));
        PutLe(fixHeader + kBar4, bar | 0x01, 4);
    }
    return true;
}

bool CPiixIde::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) {
    const TimingRegister* reg = FindTimingRegister(offset, generation);
    if (!reg) return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const i32 sub = offset - reg->offset;
    if (!out || size < 1 || sub + size > reg->width) return false;
    const u64 value = GetLe(timingRegisters + reg->image, reg->width);
    CopyRegisterBytes(out, size, &value, sub);
    return true;
}

bool CPiixIde::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) {
    const TimingRegister* reg = FindTimingRegister(offset, generation);
    if (!reg) return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const i32 sub = offset - reg->offset;
    if (!value || size < 1 || sub + size > reg->width) return false;
    u16 merged = static_cast<u16>(GetLe(timingRegisters + reg->image, reg->width));
    CDevice::WriteRegisterBytes(value, size, &merged, static_cast<i8>(reg->width), static_cast<i8>(sub));
    u16 keep = reg->keep;
    if (reg->width == 2 && reg->offset < 0x44 && generation <= 0) keep &= 0xBFFF;
    PutLe(timingRegisters + reg->image, merged & keep, reg->width);
    return true;
}

// ---- the bus-master block -----------------------------------------------------------

void CPiixIde::WithdrawBlock() {
    if (resources) resources->Withdraw(kBlockName);
}

void CPiixIde::PlaceBlock(u16 base) {
    busMasterBase = base;
    if (!resources) return;
    if (!IsBlockBase(base)) {
        // The others are placed again over whatever the block covered.
        resources->Remove(kBlockName);
        busMasterBase = kNoBlock;
        return;
    }
    // Adding places every I/O window again, so whatever the old block
    // covered is decoded by its own device once more.
    WithdrawBlock();
    resources->AddIoWindow(kBlockName, false, true, base, kBlockPorts, OnBusMasterRead, OnBusMasterWrite);
}

bool CPiixIde::OnBusMasterRead(void* context, u32 port, u32 size, void* buffer, bool) {
    auto* self = static_cast<CPiixIde*>(static_cast<CDevice*>(context));
    return self->ReadBusMaster((port - self->busMasterBase) & 0x0F, size, buffer);
}

bool CPiixIde::OnBusMasterWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CPiixIde*>(static_cast<CDevice*>(context));
    return self->WriteBusMaster((port - self->busMasterBase) & 0x0F, size, buffer);
}

bool CPiixIde::ReadBusMaster(u32 offset, u32 size, void* out) {
    if (!out || offset >= kBlockPorts) return false;
    const u32 channel = offset >> 3;
    const u32 reg = offset & 7;
    if (reg >= 4) {
        if (size < 1 || (reg - 4) + size > 4) return false;
        CopyRegisterBytes(out, static_cast<i32>(size), &descriptorTable[channel], static_cast<i32>(reg - 4));
        return true;
    }
    if (size != 1) return false;
    if (reg == 0) *static_cast<u8*>(out) = busMasterCommand[channel];
    if (reg == 2) *static_cast<u8*>(out) = busMasterStatus[channel];
    return true;
}

bool CPiixIde::WriteBusMaster(u32 offset, u32 size, const void* value) {
    if (!value || offset >= kBlockPorts) return false;
    const u32 channel = offset >> 3;
    const u32 reg = offset & 7;
    if (reg >= 4) {
        u32 pointer = descriptorTable[channel];
        if (!CDevice::WriteRegisterBytes(value, static_cast<i8>(size), &pointer, 4, static_cast<i8>(reg - 4)))
            return false;
        descriptorTable[channel] = pointer & ~0x3u;
        return true;
    }
    if (size != 1) return false;
    const u8 written = *static_cast<const u8*>(value);
    if (reg == 0) {
        const u8 command = written & kCommandBits;
        if ((command ^ busMasterCommand[channel]) & kStart)
            busMasterStatus[channel] = static_cast<u8>((busMasterStatus[channel] & ~kActive) | (command & kStart));
        busMasterCommand[channel] = command;
    } else if (reg == 2) {
        const u8 old = busMasterStatus[channel];
        busMasterStatus[channel] =
            static_cast<u8>((old & ~(kCapable | (written & kClearable))) | (written & kCapable));
    }
    return true;
}

// ---- start, stop, state -------------------------------------------------------------

bool CPiixIde::Start(int* value) {
    WithdrawBlock();
    if (!CDevice::Start(value)) return false;
    fields::Reset(kFields, static_cast<PiixIdeState*>(this));
    return true;
}

void CPiixIde::Stop() {
    WithdrawBlock();
    CDevice::Stop();
}

bool CPiixIde::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<PiixIdeState*>(this), nullptr);
}

bool CPiixIde::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // A high byte of a bus-master register comes from a damaged file.
    if (!fields::LoadRecord(archive, kFields, static_cast<PiixIdeState*>(this), this)) return false;
    // The block placed before the load goes; a base BAR4 could not decode
    // places nothing, and the load takes it as FFFFh (no block), as a guest
    // write of it does.
    PlaceBlock(busMasterBase);
    return true;
}

}  // namespace emu
