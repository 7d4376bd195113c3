#include "machine/piix_ide.h"

#include <cstring>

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

const common::CNarrowString kVersionTag("VER");
const common::CNarrowString kTimingTag("PCIR");
const common::CNarrowString kCommandTags[2] = {common::CNarrowString("BMC0"), common::CNarrowString("BMC1")};
const common::CNarrowString kStatusTags[2] = {common::CNarrowString("BMS0"), common::CNarrowString("BMS1")};
const common::CNarrowString kTableTags[2] = {common::CNarrowString("BMA0"), common::CNarrowString("BMA1")};
const common::CNarrowString kBaseTag("BPDMA");

}  // namespace

CPiixIde::CPiixIde() { SetName("ID_B71I"); }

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
    for (int channel = 0; channel < 2; ++channel) {
        busMasterCommand[channel] = 0;
        busMasterStatus[channel] = 0;
        descriptorTable[channel] = 0;
    }
    busMasterBase = kNoBlock;
    return true;
}

void CPiixIde::Stop() {
    WithdrawBlock();
    CDevice::Stop();
}

bool CPiixIde::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    if (!CDevice::SaveState(archive) || !archive->WriteU8(version, kVersionTag) ||
        !archive->WriteBlock(timingRegisters, sizeof timingRegisters, kTimingTag))
        return false;
    for (int channel = 0; channel < 2; ++channel) {
        const u16 command = busMasterCommand[channel];
        const u16 status = busMasterStatus[channel];
        if (!archive->WriteU16(command, kCommandTags[channel]) || !archive->WriteU16(status, kStatusTags[channel]) ||
            !archive->WriteU32(descriptorTable[channel], kTableTags[channel]))
            return false;
    }
    return archive->WriteU16(busMasterBase, kBaseTag);
}

bool CPiixIde::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version = 0xFF;
    u8 timing[kTimingBytes];
    u16 command[2] = {}, status[2] = {}, base = 0;
    u32 table[2] = {};
    bool ok = archive->ReadU8(version, kVersionTag) && version == 0 &&
              archive->ReadBlock(timing, sizeof timing, kTimingTag);
    for (int channel = 0; ok && channel < 2; ++channel) {
        ok = archive->ReadU16(command[channel], kCommandTags[channel]) &&
             archive->ReadU16(status[channel], kStatusTags[channel]) &&
             archive->ReadU32(table[channel], kTableTags[channel]);
    }
    ok = ok && archive->ReadU16(base, kBaseTag);
    if (!ok) {
        PrintError("[ERROR] Device \"%s\" state: the IDE function's registers do not read", name_.c_str());
        return false;
    }
    // The bus-master registers are bytes saved as words: a high byte comes
    // from a damaged file.
    const char* bad = nullptr;
    for (int channel = 0; channel < 2 && !bad; ++channel) {
        if (command[channel] > 0xFF) bad = kCommandTags[channel].c_str();
        else if (status[channel] > 0xFF) bad = kStatusTags[channel].c_str();
    }
    if (bad) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is out of range", name_.c_str(), bad);
        return false;
    }
    std::memcpy(timingRegisters, timing, sizeof timing);
    for (int channel = 0; channel < 2; ++channel) {
        busMasterCommand[channel] = static_cast<u8>(command[channel]);
        busMasterStatus[channel] = static_cast<u8>(status[channel]);
        descriptorTable[channel] = table[channel];
    }
    // The block placed before the load goes; a base BAR4 could not decode
    // places nothing, and the load takes it as FFFFh (no block), as a guest
    // write of it does.
    PlaceBlock(base);
    return true;
}

}  // namespace emu
