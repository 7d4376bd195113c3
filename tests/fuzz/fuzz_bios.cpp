/*
 * Puts a floppy controller, an ATA channel and the BIOS on the guest machine, runs single service
 * calls on it as short guest programs, and turns its state into bytes and back. Media go into the
 * drive slots first, then the controllers take the slots, and the BIOS gets its drives from the
 * controllers, so that order must stay. StartBios comes before the other helpers, because they
 * need a built and started machine.
 */
#include "tests/fuzz/fuzz_bios.h"

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/drive_manager.h"

namespace fuzz {

namespace {

bool NoVideo(void*) { return true; }

}  // namespace

CBiosMachine::CBiosMachine(std::string floppy, std::string disk)
    : CGuestMachine(kRamSize), floppy_(std::move(floppy)), disk_(std::move(disk)) {}

bool CBiosMachine::BuildDevices() {
    using emu::DriveKind;
    if (!CGuestMachine::BuildDevices()) return false;
    emu::CDriveManager* drives = GetDriveManager();
    if (!drives || !drives->SetFloppyCount(2) || !drives->SetHardDiskCount(1)) return false;
    // An empty path counts as success and leaves the slot empty, so a machine without a medium
    // still builds.
    auto insert = [](emu::CDriveSlot* slot, const std::string& path) {
        if (path.empty()) return true;
        common::CPathString wide;
        wide.AssignUtf8(path.c_str());
        return slot->Insert(wide);
    };
    emu::CDriveSlot* floppy0 = drives->GetSlot(DriveKind::kFloppy, 0);
    emu::CDriveSlot* floppy1 = drives->GetSlot(DriveKind::kFloppy, 1);
    emu::CDriveSlot* disk0 = drives->GetSlot(DriveKind::kHardDisk, 0);
    if (!insert(floppy0, floppy_) || !insert(disk0, disk_)) return false;
    auto* group = new emu::CDevice;
    if (!AddChild(group, "SWCORE")) return false;
    bios = new emu::CBuiltinBios;
    if (!group->AddChild(bios)) return false;
    fdc = new emu::CFloppyController765;
    hdc = new emu::CAtaController;
    if (!AddChild(fdc, "FDC") || !AddChild(hdc, "HDC_0")) return false;
    // These are the usual PC resources: IRQ 6 for the floppy controller, IRQ 14 and ports 1F0h and
    // 3F6h for the first ATA channel. The second floppy drive is attached too, but its slot never
    // gets a medium here.
    if (!fdc->SetIrqResource(6, true, true) || !fdc->RegisterPorts(0x3F2, 0x3F4, 0x3F5) ||
        !fdc->AddDrive(floppy0, nullptr, nullptr) || !fdc->AddDrive(floppy1, nullptr, nullptr) ||
        !hdc->SetCommandPorts(0x1F0) || !hdc->SetControlPorts(0x3F6) || !hdc->SetIrqResource(14, true, true) ||
        !hdc->AddDrive(disk0, "HDD0", nullptr))
        return false;
    bios->AttachMachine(fdc, this, nullptr, 2, nullptr);
    bios->SetVideoService(NoVideo, this);
    for (int i = 0; i < 2; ++i)
        if (!bios->AddFloppyDrive(fdc->GetDrive(i))) return false;
    if (!bios->AddHardDisk(hdc->GetDrive(0))) return false;
    // No EMS driver: its 8 MB pool, saved whole, would make every state too
    // large to fuzz.
    return bios->InstallVectors() && bios->SetInterruptHook(0x67, false);
}

// ES is loaded through AX, since x86 has no move of an immediate into a segment register, so the
// real AX must follow it. Words go low byte first: AX = 0201h becomes B8 01 02. CLI before HLT
// keeps a maskable interrupt from waking the processor, so the halt marks the end of the call.
bool CBiosMachine::RunCall(const Call& c) {
    // MOV AX,es; MOV ES,AX; MOV AX,ax; MOV BX,bx; MOV CX,cx; MOV DX,dx;
    // F1 vector; CLI; HLT.
    const std::vector<u8> code = {0xB8, static_cast<u8>(c.es), static_cast<u8>(c.es >> 8), 0x8E, 0xC0,
                                  0xB8, static_cast<u8>(c.ax), static_cast<u8>(c.ax >> 8), 0xBB,
                                  static_cast<u8>(c.bx), static_cast<u8>(c.bx >> 8), 0xB9,
                                  static_cast<u8>(c.cx), static_cast<u8>(c.cx >> 8), 0xBA,
                                  static_cast<u8>(c.dx), static_cast<u8>(c.dx >> 8), 0xF1,
                                  c.vector, 0xFA, 0xF4};
    if (!Enter(guest::Mode::Real, kCode, kStack)) return false;
    Load(kCode, code);
    return RunUntilHalt(10000, 2000000) == Stop::Halted;
}

std::unique_ptr<CBiosMachine> StartBios(const std::string& floppy, const std::string& disk) {
    auto machine = std::make_unique<CBiosMachine>(floppy, disk);
    int info = 0;
    Check(machine->BuildDevices(), "the BIOS machine builds");
    // The model is set between building and starting, so the machine already starts as this
    // processor.
    machine->cpu->SetModelCode(0x7730);
    Check(machine->Start(&info), "the BIOS machine starts");
    machine->SetSyncFrequency(8000, nullptr, false);
    machine->console.Clear();
    return machine;
}

// An empty result means that the stream could not be made or the tree did not save.
Bytes SaveBios(CBiosMachine& machine) {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    const bool ok = machine.SaveTree(&archive);
    machine.console.Clear();
    return ok ? Contents(stream) : Bytes();
}

bool LoadBios(CBiosMachine& machine, const Bytes& state) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    const bool loaded = machine.LoadTree(&archive, nullptr);
    machine.console.Clear();
    return loaded;
}

}  // namespace fuzz
