// INT 13h and its floppy alias INT 40h: the floppy drives and hard disks
// the machine gave the built-in BIOS, one sector at a time through the disk
// drive base, moved to and from ES:BX through the CPU's checked accessors.
#include <vector>

#include "cpu/access/access.h"
#include "framework/computer_interface.h"
#include "framework/drive_manager.h"
#include "framework/port_space.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"
#include "storage/disk_drive.h"

namespace emu {

using namespace bios;

bool CBuiltinBios::PreFloppy(CBuiltinBios* bios, u32) {
    if (!bios->floppyRedirect) return false;
    if (bios->computer) bios->computer->SetSuspended(true);
    const bool handled = bios->DiskService(0x40);
    if (bios->computer) bios->computer->SetSuspended(false);
    return handled;
}

bool CBuiltinBios::IsReady(CDiskDrive* drive) const {
    return drive && drive->IsPresent() && drive->geometrySupported && drive->IsEnabled() && drive->driveSlot &&
           drive->driveSlot->latched;
}

// false ends the request with *handled as the answer.
bool CBuiltinBios::SelectDrive(bool floppy, CDiskDrive** out, bool* handled) {
    const u8 dl = DL();
    CDiskDrive* drive = nullptr;
    if (floppy) {
        if (dl >= floppyCount_) {
            Fail();
            *handled = false;
            return false;
        }
        drive = floppyDrives_[dl];
    } else {
        if (diskMode == 2 || !vectors_[0x13].hookEnabled) {
            *handled = false;
            return false;
        }
        if (dl - 0x7F > hardDiskCount_) {
            Fail();
            *handled = false;
            return false;
        }
        drive = hardDisks_[dl - 0x80];
    }
    *handled = true;
    if (!drive) {
        Fail();
        return false;
    }
    if (!IsReady(drive) && AH() > 0x01) {
        Fail();
        return false;
    }
    if (floppy) {
        const u32 table = VectorTarget(0x1E);
        if (table > 0x200) WriteByte(table + 4, static_cast<u8>(drive->sectorsPerTrack - 1));
    } else if (portSpace) {
        // The ATA drive select: bit 4 is DL bit 0.
        portSpace->WriteByte(0x1F6, static_cast<u8>(0xA0 | ((dl * 16) & 0xFF)));
    }
    if (drive->driveSlot) drive->driveSlot->blinkRequest = true;
    *out = drive;
    return true;
}

bool CBuiltinBios::DiskService(u32) {
    const bool floppy = DL() < 0x80;
    CDiskDrive* drive = nullptr;
    bool handled = false;
    if (!SelectDrive(floppy, &drive, &handled)) return handled;

    const u8 function = AH();
    switch (function) {
    case 0x00: SetCarry(false); break;
    case 0x01:
    case 0x05: Succeed(); break;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x0A:
    case 0x0B: Transfer(drive, floppy, function); break;
    case 0x08: {
        Succeed();
        u8 type = 0;
        if (floppy) {
            const u64 bytes = drive->imageSize;
            type = bytes > 1500000 ? 0x06
                   : bytes > 1300000 ? 0x04
                   : bytes > 1000000 ? 0x02
                   : bytes > 500000  ? 0x03
                   : bytes > 300000  ? 0x01
                                     : 0x00;
        }
        SetLow(kRegRbx, type);
        const u64 lastCylinder = drive->cylinders - 1;
        SetHigh(kRegRcx, static_cast<u8>(lastCylinder));
        SetLow(kRegRcx, static_cast<u8>((drive->sectorsPerTrack & 0x3F) | ((lastCylinder & 0x300) >> 2)));
        SetHigh(kRegRdx, static_cast<u8>(drive->heads - 1));
        SetLow(kRegRdx, 0x02);
        if (floppy) {
            SetWord(kRegRdi, ReadWord(0x78));
            LoadRealSegment(X86SegEs, ReadWord(0x7A));
        }
        break;
    }
    case 0x09:
    case 0x0D:
    case 0x11:
    case 0x14:
        if (floppy) Fail();
        else Succeed();
        break;
    case 0x0C: {
        const u64 cylinder = CH() | static_cast<u64>(CL() & 0xC0) << 2;
        const u64 sector = CL() & 0x3F;
        if (!floppy && cylinder < drive->cylinders && sector != 0 && sector <= drive->sectorsPerTrack &&
            DH() < drive->heads)
            Succeed();
        else
            Fail();
        break;
    }
    case 0x10:
        if (floppy) Fail();
        else if (IsReady(drive)) Succeed();
        else Fail(0xAA);
        break;
    case 0x15:
        SetCarry(false);
        if (floppy) {
            SetAH(0x01);
        } else {
            SetAH(0x03);
            const u32 sectors = static_cast<u32>(drive->cylinders * drive->heads * drive->sectorsPerTrack);
            SetWord(kRegRcx, static_cast<u16>(sectors >> 16));
            SetWord(kRegRdx, static_cast<u16>(sectors));
        }
        break;
    default: Fail(); break;
    }
    return true;
}

// Read, write and verify of AL sectors from CH/CL/DH at ES:BX. A transfer
// whose buffer would run past ES:FFFF moves nothing and answers AH 09h.
bool CBuiltinBios::Transfer(CDiskDrive* drive, bool floppy, u8 function) {
    if (floppy) bootCountdown = 0;
    else if (bootCountdown > 0) --bootCountdown;
    Fail();
    const bool longForm = function == 0x0A || function == 0x0B;
    const u32 count = AL();
    if ((longForm && floppy) || count == 0) return true;
    const u64 sectorSize = drive->sectorSize;
    if (sectorSize == 0 || sectorSize > CDiskDrive::kMaxSectorSize) return true;
    if (BX() + count * sectorSize > 0x10000) {
        SetAH(0x09);
        SetAL(0);
        return true;
    }
    u64 cylinder = floppy ? CH() : CH() | static_cast<u64>(CL() & 0xC0) << 2;
    u64 sector = CL() & 0x3F;
    u64 head = DH();
    SetAL(0);
    std::vector<u8> buffer(sectorSize);
    const i32 size = static_cast<i32>(sectorSize);
    const bool write = function == 0x03 || function == 0x0B;
    const bool read = function == 0x02 || function == 0x0A;
    for (u32 done = 0; done < count; ++done) {
        if (sector > drive->sectorsPerTrack) {
            if (floppy) return true;
            sector = 1;
            if (++head >= drive->heads) {
                head = 0;
                ++cylinder;
            }
        }
        if (!drive->SelectSector(cylinder, head, sector - 1)) return true;
        const u16 bx = BX();
        u64 physical = 0;
        if (write) {
            if (!X86ProbeSegmentRead(&X86SegEs, bx, &physical)) return true;
            for (i32 i = 0; i < size; ++i)
                if (!MemReadByteChecked(&X86SegEs, bx + static_cast<u32>(i), &buffer[i])) return true;
            if (drive->WriteBytes(buffer.data(), size, 0) != size) return true;
        } else if (read) {
            if (!X86ProbeSegmentWrite(&X86SegEs, bx, &physical)) return true;
            if (drive->ReadBytes(buffer.data(), size, 0) != size) return true;
            for (i32 i = 0; i < size; ++i)
                if (!MemWriteByteChecked(&X86SegEs, bx + static_cast<u32>(i), buffer[i])) return true;
        }
        SetWord(kRegRbx, static_cast<u16>(bx + sectorSize));
        ++sector;
        SetAL(static_cast<u8>(AL() + 1));
    }
    Succeed();
    return true;
}

}  // namespace emu
