#include "tests/fuzz/fuzz_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/drive_manager.h"
#include "framework/memory_map.h"

namespace fuzz {

namespace {

common::CConsole g_console;

const std::filesystem::path& MediaFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "zan-fuzz-storage-media";
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

bool InsertInto(emu::CDriveManager* drives, emu::DriveKind kind, int position, const std::string& path) {
    if (path.empty()) return true;
    common::CPathString wide;
    wide.AssignUtf8(path.c_str());
    emu::CDriveSlot* slot = drives->GetSlot(kind, position);
    return slot && slot->Insert(wide);
}

std::string g_paths[3];

}  // namespace

CStorageMachine::CStorageMachine() { SetName("STORAGEPC"); }

CStorageMachine::~CStorageMachine() {
    if (started) Stop();
}

bool CStorageMachine::BuildDevices() {
    if (!CComputer::CreateHubs()) return false;
    emu::CDriveManager* drives = GetDriveManager();
    if (!drives || !drives->SetFloppyCount(2) || !drives->SetHardDiskCount(1)) return false;
    if (!InsertInto(drives, emu::DriveKind::kFloppy, 0, g_paths[0]) ||
        !InsertInto(drives, emu::DriveKind::kFloppy, 1, g_paths[1]) ||
        !InsertInto(drives, emu::DriveKind::kHardDisk, 0, g_paths[2]))
        return false;
    fdc = new emu::CFloppyController765;
    if (!AddChild(fdc, "FDC", "FDC")) return false;
    hdc = new emu::CAtaController;
    if (!AddChild(hdc, "HDC_0", "HDC_0")) return false;
    return fdc->SetIrqResource(6, true, true) && fdc->RegisterPorts(0x3F2, 0x3F4, 0x3F5) &&
           fdc->AddDrive(drives->GetSlot(emu::DriveKind::kFloppy, 0), nullptr, nullptr) &&
           fdc->AddDrive(drives->GetSlot(emu::DriveKind::kFloppy, 1), nullptr, nullptr) &&
           hdc->SetCommandPorts(0x1F0) && hdc->SetControlPorts(0x3F6) && hdc->SetIrqResource(14, true, true) &&
           hdc->AddDrive(drives->GetSlot(emu::DriveKind::kHardDisk, 0), "HDD0", nullptr);
}

bool CStorageMachine::Start(int* info) {
    return GetMemoryMap() && GetMemoryMap()->SetRamSize(kRamSize, 0) && CComputer::Start(info);
}

std::string WriteMedium(const char* name, u64 size, const Bytes& head) {
    const std::string path = (MediaFolder() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(fd >= 0, "a medium file can be made");
    const size_t n = head.size() < size ? head.size() : static_cast<size_t>(size);
    const bool ok = (n == 0 || ::write(fd, head.data(), n) == static_cast<ssize_t>(n)) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    Check(ok, "a medium file can be written");
    return path;
}

void WriteStandardMedia() {
    Bytes head(64 * 512);
    for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<u8>(i * 7 + (i >> 9) * 13 + 1);
    g_paths[0] = WriteMedium("a.img", 1474560, head);
    g_paths[1] = WriteMedium("b.img", 737280, head);
    g_paths[2] = WriteMedium("hd.img", 10653696, head);
}

std::unique_ptr<CStorageMachine> StartStorage(const std::string& floppy0, const std::string& floppy1,
                                              const std::string& disk) {
    g_paths[0] = floppy0;
    g_paths[1] = floppy1;
    g_paths[2] = disk;
    auto machine = std::make_unique<CStorageMachine>();
    machine->SetConsole(&g_console);
    int info = 0;
    Check(machine->BuildDevices() && machine->Start(&info), "the storage machine starts");
    machine->SetSyncFrequency(8000, nullptr, false);
    g_console.Clear();
    return machine;
}

std::unique_ptr<CStorageMachine> StartStandardStorage() {
    static bool written = false;
    if (!written) WriteStandardMedia();
    written = true;
    const std::filesystem::path& f = MediaFolder();
    return StartStorage((f / "a.img").string(), (f / "b.img").string(), (f / "hd.img").string());
}

Bytes SaveStorage(CStorageMachine& machine) {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    const bool ok = machine.SaveTree(&archive);
    g_console.Clear();
    return ok ? Contents(stream) : Bytes();
}

bool LoadStorage(CStorageMachine& machine, const Bytes& state, bool keepMessages) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    const bool loaded = machine.LoadTree(&archive, nullptr);
    if (!keepMessages || loaded) g_console.Clear();
    return loaded;
}

void PrintMessages() {
    for (int i = 0; i < g_console.GetLineCount(); ++i) {
        common::CNarrowString text;
        u32 colour = 0;
        if (g_console.GetLine(i, &text, &colour)) std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void Ticks(CStorageMachine& machine, int n) {
    for (int i = 0; i < n; ++i) machine.TickBusClock();
}

}  // namespace fuzz
