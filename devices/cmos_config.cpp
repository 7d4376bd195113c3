// The configuration half of the CMOS bytes: equipment, memory sizes, floppy
// and hard-disk types and parameters, boot device, disk translation and the
// checksum over 10h-2Dh; and the option bits some guest systems need clear.
#include "devices/rtc_cmos.h"
#include "framework/memory_map.h"

namespace emu {

namespace {

// Floppy drive type by image size in KB.
int FloppyTypeOfKb(u64 kb) {
    switch (kb) {
    case 180:
    case 360:
        return 1;
    case 600:
    case 1200:
        return 2;
    case 720:
        return 3;
    case 1440:
        return 4;
    case 2880:
        return 5;
    default:
        return 0;
    }
}

}  // namespace

CDriveGeometryQuery::Geometry CRtcCmos::DriveOf(CDriveGeometryQuery* controller, int index) {
    CDriveGeometryQuery::Geometry drive;
    if (controller) controller->QueryDriveGeometry(index, &drive);
    return drive;
}

void CRtcCmos::ComputeChecksum() {
    u16 sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<u16>(sum + s_.ram[i]);
    SetChecksum(sum);
}

void CRtcCmos::UpdateChecksum(bool force) {
    if (!fileName_.IsEmpty() && !force) return;
    ComputeChecksum();
}

bool CRtcCmos::SetDefaultConfigBytes() {
    u8* ram = s_.ram;
    ram[0x0E] = 0;
    const int floppies = floppyController_ ? floppyController_->GetDriveCount() : 0;
    ram[0x14] = static_cast<u8>(0x26 | (floppies != 0 ? 0x01 : 0) | (floppies == 2 ? 0x40 : 0));
    ram[0x15] = 0x80;
    ram[0x16] = 0x02;
    const u64 mb = g_memoryTables.ramSize >> 20;
    u64 ext = mb == 0 ? 0 : (mb - 1) * 1024;
    if (ext > 0xFFFF) ext = 0xFFFF;
    ram[0x17] = ram[0x30] = static_cast<u8>(ext);
    ram[0x18] = ram[0x31] = static_cast<u8>(ext >> 8);
    ram[0x33] = 0;
    const u64 high = mb > 16 ? (mb - 16) * 16 : 0;
    ram[0x34] = static_cast<u8>(high);
    ram[0x35] = static_cast<u8>(high >> 8);
    ram[0x2E] = ram[0x2F] = 0;
    return true;
}

int CRtcCmos::GetFloppyType(int drive) {
    const CDriveGeometryQuery::Geometry d = DriveOf(floppyController_, drive);
    if (!d.usable) return 0;
    return FloppyTypeOfKb(d.imageSize / 1024);
}

bool CRtcCmos::PrepareBoot() {
    u8* ram = s_.ram;
    const CDriveGeometryQuery::Geometry floppy = DriveOf(floppyController_, 0);
    const CDriveGeometryQuery::Geometry cd = DriveOf(cdController_, 0);
    if (!fileName_.IsEmpty()) {
        if (!chipset_) return true;
        int a = -1;
        int b = -1;
        if (chipsetPreferences_ && chipsetPreferences_(chipset_, ram, &a, &b)) ComputeChecksum();
        if (a + b > 1) a = b = -1;
        if (!floppy.usable) a = 0;
        if (cd.usable) {
            if (b > 0) {
                s_.cdBoot = true;
            } else if (b == 0) {
                if (a != 0) s_.floppyBoot = true;
            } else if (a != 0) {
                s_.floppyBoot = true;
            } else {
                s_.cdBoot = true;
            }
        } else if (a != 0) {
            s_.floppyBoot = true;
        }
        return true;
    }

    ram[0x10] = static_cast<u8>(GetFloppyType(0) * 16 + GetFloppyType(1));
    const CDriveGeometryQuery::Geometry hd[2] = {DriveOf(diskController_, 0), DriveOf(diskController_, 1)};
    // Type byte, control byte, cylinders, heads, sectors of each hard disk.
    const int typeAt[2] = {0x19, 0x1A};
    const int controlAt[2] = {0x20, 0x29};
    const int cylAt[2] = {0x1B, 0x24};
    const int headsAt[2] = {0x1D, 0x26};
    const int sectorsAt[2] = {0x23, 0x2C};
    for (int i = 0; i < 2; ++i) {
        ram[typeAt[i]] = 0x2F;
        ram[controlAt[i]] = 0;
        const u8 nibble = i == 0 ? 0xF0 : 0x0F;
        if (hd[i].usable) {
            ram[0x12] |= nibble;
            ram[cylAt[i]] = static_cast<u8>(hd[i].cylinders);
            ram[cylAt[i] + 1] = static_cast<u8>(hd[i].cylinders >> 8);
            ram[headsAt[i]] = static_cast<u8>(hd[i].heads);
            ram[controlAt[i]] = hd[i].heads > 7 ? 0x08 : 0x00;
            ram[sectorsAt[i]] = static_cast<u8>(hd[i].sectorsPerTrack);
        } else {
            ram[0x12] &= static_cast<u8>(~nibble);
        }
    }

    enum { kNone, kFloppy, kHard, kCd } choice = kNone;
    const bool floppyOk = floppy.usable;
    const bool hardOk = hd[0].usable;
    const bool cdOk = cd.usable;
    if (bootDevice == 1 && floppyOk) {
        choice = kFloppy;
    } else if (bootDevice == 2 && hardOk) {
        choice = kHard;
    } else if (bootDevice == 3 && cdOk) {
        choice = kCd;
    } else if (floppyOk) {
        choice = kFloppy;
    } else if (cdOk) {
        choice = kCd;
    } else if (hardOk) {
        choice = kHard;
    }
    switch (choice) {
    case kFloppy:
        ram[0x3D] = ram[0x3E] = 0x01;
        s_.floppyBoot = true;
        ram[0x39] = 0;
        break;
    case kCd:
        ram[0x3D] = ram[0x3E] = 0x03;
        s_.cdBoot = true;
        break;
    case kHard:
        ram[0x3D] = ram[0x3E] = 0x02;
        ram[0x39] = 0;
        break;
    case kNone:
        ram[0x3D] = ram[0x3E] = 0x00;
        break;
    }

    // Translation for disks above 504 MB: 2 (LBA) up to 20000h cylinders x
    // heads, 1 (large) beyond.
    auto translation = [](const CDriveGeometryQuery::Geometry& d) -> int {
        if (!d.usable || d.imageSize <= 0x1F800000ull) return -1;
        return d.cylinders * d.heads <= 0x20000ull ? 2 : 1;
    };
    if (const int t = translation(hd[0]); t >= 0) ram[0x39] = static_cast<u8>(t);
    if (const int t = translation(hd[1]); t >= 0) ram[0x39] |= static_cast<u8>(t * 4);
    if (const int t = translation(DriveOf(cdController_, 1)); t >= 0) ram[0x39] |= static_cast<u8>(t * 64);
    ram[0x39] |= 0x10;
    ram[0x3A] = 0x55;
    ComputeChecksum();
    return true;
}

void CRtcCmos::SetGuestOsKind(int kind) {
    guestKind_ = kind;
    // Clears a bit and keeps the checksum over 10h-2Dh in step.
    auto clear = [this](int index, u8 bit) {
        if ((s_.ram[index] & bit) == 0) return;
        s_.ram[index] &= static_cast<u8>(~bit);
        SetChecksum(static_cast<u16>(GetChecksum() - bit));
    };
    switch (kind) {
    case 0x15:
    case 0x17:
        clear(0x13, 0x01);
        clear(0x11, 0x80);
        break;
    case 0x18:
        clear(0x20, 0x40);
        clear(0x11, 0x20);
        break;
    case 0x24:
        clear(0x11, 0x10);
        clear(0x11, 0x01);
        break;
    default:
        break;
    }
}

}  // namespace emu
