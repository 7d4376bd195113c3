// The built-in BIOS on a small machine with the real x86 processor: 16 MB
// of RAM, the BIOS in "SWCORE", and a disk controller with two floppy slots
// and two hard-disk slots whose media the test chooses before the build.
// Guest code runs in real mode from kCode until it halts with IF clear.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu/interp/guest_machine.h"
#include "framework/drive_manager.h"
#include "storage/builtin_bios.h"
#include "storage/disk_drive.h"
#include "storage_files.h"

namespace bios_test {

using Bytes = std::vector<u8>;
inline constexpr u32 kCode = 0x1000;
inline constexpr u32 kStack = 0x7000;

// Geometry by image size: 1.44 MB and 360 KB floppies, a 10,653,696-byte
// disk of 306 x 4 x 17, one of 3 x 16 x 63 and a small disk of 2 x 2 x 4
// sectors.
class CGeometryController : public emu::CDiskController {
public:
    bool GetGeometry(i32 index, bool, u64& c, u64& h, u64& s, u64& size) override {
        emu::CDiskDrive* drive = DriveAsking(index);
        const u64 bytes = drive ? drive->imageSize : 0;
        struct Row {
            u64 bytes, c, h, s;
        };
        const Row rows[] = {{1474560, 80, 2, 18}, {368640, 40, 2, 9}, {10653696, 306, 4, 17}, {1548288, 3, 16, 63},
                           {8192, 2, 2, 4}};
        for (const Row& r : rows) {
            if (r.bytes != bytes) continue;
            c = r.c;
            h = r.h;
            s = r.s;
            size = 512;
            return true;
        }
        return false;
    }
};

// The media: empty paths leave a slot empty.
struct Media {
    std::string floppy0 = {}, floppy1 = {}, disk0 = {}, disk1 = {};
};

class CBiosMachine : public guest::CGuestMachine {
public:
    explicit CBiosMachine(Media media, u64 ramBytes = 16ull << 20)
        : CGuestMachine(ramBytes), media_(std::move(media)) {}

    bool BuildDevices() override {
        if (!CGuestMachine::BuildDevices()) return false;
        emu::CDriveManager* drives = GetDriveManager();
        if (!drives || !drives->SetFloppyCount(2) || !drives->SetHardDiskCount(2)) return false;
        auto* group = new emu::CDevice;
        if (!AddChild(group, "SWCORE")) return false;
        bios = new emu::CBuiltinBios;
        if (!group->AddChild(bios)) return false;
        floppies = new CGeometryController;
        disks = new CGeometryController;
        if (!AddChild(floppies, "FDC") || !AddChild(disks, "HDC")) return false;
        const std::string* paths[4] = {&media_.floppy0, &media_.floppy1, &media_.disk0, &media_.disk1};
        for (int i = 0; i < 4; ++i) {
            emu::CDriveSlot* slot = drives->GetSlot(i < 2 ? emu::DriveKind::kFloppy : emu::DriveKind::kHardDisk, i % 2);
            if (!slot) return false;
            if (!paths[i]->empty()) {
                if (!slot->Insert(storage_files::TempFolder::Wide(*paths[i]))) return false;
                slot->latched = true;
            }
            if (!(i < 2 ? floppies : disks)->AddDrive(slot, nullptr, nullptr)) return false;
        }
        // Any device serves as the board: INT 15h and INT 70h need one.
        bios->AttachMachine(floppies, this, nullptr, 2, nullptr);
        bios->SetVideoService(Teletype, this);
        for (int i = 0; i < 2; ++i) {
            if (!bios->AddFloppyDrive(floppies->GetDrive(i)) || !bios->AddHardDisk(disks->GetDrive(i))) return false;
        }
        return bios->InstallVectors();
    }

    // Loads code at kCode in real mode with the given registers.
    void Enter(const Bytes& code) {
        CGuestMachine::Enter(guest::Mode::Real, kCode, kStack);
        Load(kCode, code);
    }
    Stop Run(u64 limit = 20000000) { return RunUntilHalt(10000, limit); }
    // Runs code that ends in CLI; HLT; false when it did not halt.
    bool RunCode(const Bytes& code) {
        Enter(code);
        return Run() == Stop::Halted;
    }
    // The characters the INT 10h teletype service was given.
    std::string screen;
    static bool Teletype(void* context) {
        auto* m = static_cast<CBiosMachine*>(context);
        if (((X86Gpr[kRegRax] >> 8) & 0xFF) == 0x0E) m->screen += static_cast<char>(X86Gpr[kRegRax] & 0xFF);
        return true;
    }

    emu::CBuiltinBios* bios = nullptr;
    CGeometryController* floppies = nullptr;
    CGeometryController* disks = nullptr;

private:
    Media media_;
};

// A started machine; a 686 model so that INT 15h is served.
inline std::unique_ptr<CBiosMachine> StartBiosMachine(Media media = {}, void (*beforeStart)(CBiosMachine&) = nullptr,
                                                      u64 ramBytes = 16ull << 20) {
    auto m = std::make_unique<CBiosMachine>(std::move(media), ramBytes);
    int info = 0;
    if (!m->BuildDevices()) return nullptr;
    m->cpu->SetModelCode(0x7730);
    if (beforeStart) beforeStart(*m);
    if (!m->Start(&info)) return nullptr;
    return m;
}

}  // namespace bios_test
