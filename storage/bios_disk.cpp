// INT 13h and its floppy alias INT 40h: the floppy drives and hard disks
// the machine gave the built-in BIOS, one sector at a time through the disk
// drive base, moved to and from guest memory through the CPU's checked
// accessors. Hard disks also take the extensions (41h-44h, 47h, 48h) that
// address sectors by LBA through a packet at DS:SI.
#include <vector>

#include "cpu/core/segments.h"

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
    case 0x41:
        if (floppy || BX() != 0x55AA) {
            Fail();
        } else {
            // Version 2.1, the extended disk access subset (42h-44h, 47h, 48h).
            Succeed();
            SetAH(0x21);
            SetWord(kRegRbx, 0xAA55);
            SetWord(kRegRcx, 0x0001);
        }
        break;
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x47:
        if (floppy) Fail();
        else ExtendedTransfer(drive, function);
        break;
    case 0x48:
        if (floppy) Fail();
        else Parameters(drive);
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

// One sector between the drive's selected sector and segment:offset. The
// buffer is one sector long.
bool CBuiltinBios::MoveSector(CDiskDrive* drive, Move move, X86SegmentRegister* segment, u16 offset,
                              std::vector<u8>& buffer) {
    const i32 size = static_cast<i32>(buffer.size());
    u64 physical = 0;
    if (move != Move::Verify) Charge(static_cast<u64>(size) * kCyclesPerByteMoved);
    if (move == Move::Write) {
        if (!X86ProbeSegmentRead(segment, offset, &physical)) return false;
        for (i32 i = 0; i < size; ++i)
            if (!MemReadByteChecked(segment, offset + static_cast<u32>(i), &buffer[i])) return false;
        return drive->WriteBytes(buffer.data(), size, 0) == size;
    }
    if (move == Move::Read) {
        if (!X86ProbeSegmentWrite(segment, offset, &physical)) return false;
        if (drive->ReadBytes(buffer.data(), size, 0) != size) return false;
        for (i32 i = 0; i < size; ++i)
            if (!MemWriteByteChecked(segment, offset + static_cast<u32>(i), buffer[i])) return false;
    }
    return true;
}

void CBuiltinBios::CountTransfer(bool floppy) {
    if (floppy) bootCountdown = 0;
    else if (bootCountdown > 0) --bootCountdown;
}

// Read, write and verify of AL sectors from CH/CL/DH at ES:BX; BX stays as
// it was. A transfer whose buffer would run past ES:FFFF moves nothing and
// answers AH 09h.
bool CBuiltinBios::Transfer(CDiskDrive* drive, bool floppy, u8 function) {
    CountTransfer(floppy);
    Fail();
    const bool longForm = function == 0x0A || function == 0x0B;
    const u32 count = AL();
    if ((longForm && floppy) || count == 0) return true;
    const u64 sectorSize = drive->sectorSize;
    if (sectorSize == 0 || sectorSize > CDiskDrive::kMaxSectorSize) return true;
    const u16 bx = BX();
    if (bx + count * sectorSize > 0x10000) {
        SetAH(0x09);
        SetAL(0);
        return true;
    }
    u64 cylinder = floppy ? CH() : CH() | static_cast<u64>(CL() & 0xC0) << 2;
    u64 sector = CL() & 0x3F;
    u64 head = DH();
    SetAL(0);
    std::vector<u8> buffer(sectorSize);
    const Move move = function == 0x03 || function == 0x0B   ? Move::Write
                      : function == 0x02 || function == 0x0A ? Move::Read
                                                             : Move::Verify;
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
        if (!MoveSector(drive, move, &X86SegEs, static_cast<u16>(bx + done * sectorSize), buffer)) return true;
        ++sector;
        SetAL(static_cast<u8>(AL() + 1));
    }
    Succeed();
    return true;
}

// The packet at DS:SI: its size (10h at least), the block count (up to
// 127), the buffer as offset:segment and the first LBA. The count becomes
// the blocks done. Seek (47h) checks the LBA only.
bool CBuiltinBios::ExtendedTransfer(CDiskDrive* drive, u8 function) {
    Fail();
    const u32 packet = At(X86SegDs, Word(kRegRsi));
    const u64 sectorSize = drive->sectorSize;
    const u64 total = drive->cylinders * drive->heads * drive->sectorsPerTrack;
    if (ReadByte(packet) < 0x10 || sectorSize == 0 || sectorSize > CDiskDrive::kMaxSectorSize) return true;
    const u64 lba = ReadDword(packet + 8) | static_cast<u64>(ReadDword(packet + 12)) << 32;
    if (function == 0x47) {
        if (lba < total) Succeed();
        return true;
    }
    CountTransfer(false);
    const u32 count = ReadWord(packet + 2);
    const u32 address = ReadDword(packet + 4);
    const u16 offset = static_cast<u16>(address);
    WriteWord(packet + 2, 0);
    if (count > 0x7F) return true;
    if (offset + count * sectorSize > 0x10000) {
        SetAH(0x09);
        return true;
    }
    X86SegmentRegister segment;
    X86SegmentRegisterCopy(segment, X86SegEs);
    LoadRealSegment(segment, static_cast<u16>(address >> 16));
    std::vector<u8> buffer(sectorSize);
    const Move move = function == 0x43 ? Move::Write : function == 0x42 ? Move::Read : Move::Verify;
    const u64 track = drive->sectorsPerTrack;
    for (u32 done = 0; done < count; ++done) {
        const u64 at = lba + done;
        if (at >= total) return true;
        if (!drive->SelectSector(at / track / drive->heads, at / track % drive->heads, at % track)) return true;
        if (!MoveSector(drive, move, &segment, static_cast<u16>(offset + done * sectorSize), buffer)) return true;
        WriteWord(packet + 2, static_cast<u16>(done + 1));
    }
    Succeed();
    return true;
}

// The drive parameter table at DS:SI, whose first word gives its room: 1Ah
// bytes (flags with the geometry valid, cylinders, heads, sectors per
// track, total sectors, sector size), 1Eh with no parameter table pointer
// (FFFF:FFFF) where it fits.
bool CBuiltinBios::Parameters(CDiskDrive* drive) {
    const u32 table = At(X86SegDs, Word(kRegRsi));
    const u16 room = ReadWord(table);
    if (room < 0x1A) {
        Fail();
        return true;
    }
    const u64 total = drive->cylinders * drive->heads * drive->sectorsPerTrack;
    WriteWord(table, room >= 0x1E ? 0x1E : 0x1A);
    WriteWord(table + 2, 0x0002);
    WriteDword(table + 4, static_cast<u32>(drive->cylinders));
    WriteDword(table + 8, static_cast<u32>(drive->heads));
    WriteDword(table + 12, static_cast<u32>(drive->sectorsPerTrack));
    WriteDword(table + 16, static_cast<u32>(total));
    WriteDword(table + 20, static_cast<u32>(total >> 32));
    WriteWord(table + 24, static_cast<u16>(drive->sectorSize));
    if (room >= 0x1E) WriteDword(table + 26, 0xFFFFFFFF);
    Succeed();
    return true;
}

}  // namespace emu
