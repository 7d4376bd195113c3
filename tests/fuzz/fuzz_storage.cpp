/*
 * Builds a machine of one floppy controller and two ATA channels, saves and loads its state, and
 * plays port scripts on it. StartStorage leaves the media paths in a shared variable, from which
 * BuildDevices fills the slots. PortScript::Parse turns three-byte records into steps and Run
 * plays them, with state round trips in between. The encoders write the same records, so their
 * opcode numbers and the port table must stay in step with Parse.
 */
#include "tests/fuzz/fuzz_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/drive_manager.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "host/host_system.h"
#include "storage/folder_disk.h"

namespace fuzz {

namespace {

common::CConsole g_console;
// BuildDevices takes no arguments, so the paths reach it through this variable.
Media g_media;

const std::filesystem::path& MediaFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "zan-fuzz-storage-media";
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

// An empty path succeeds and leaves the slot as it is; a missing slot fails even then.
bool InsertInto(emu::CDriveSlot* slot, const std::string& path) {
    if (!slot) return false;
    if (path.empty()) return true;
    common::CPathString wide;
    wide.AssignUtf8(path.c_str());
    return slot->Insert(wide);
}

// Ports a script step may name.
constexpr u32 kPorts[] = {0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6, 0x3F7, 0x170,
                          0x171, 0x172, 0x173, 0x174, 0x175, 0x176, 0x177, 0x376, 0x3F2, 0x3F4, 0x3F5};

// The inverse of the table lookup in Parse: 1F7h gives 7 and 177h gives 17. A port outside the
// table ends the run. Moving or adding entries changes which ports existing scripts name.
u8 PortIndex(u32 port) {
    for (size_t i = 0; i < std::size(kPorts); ++i)
        if (kPorts[i] == port) return static_cast<u8>(i);
    Fail("a script port is in the list");
}

void Put(Bytes& out, u8 op, u8 a, u8 b) {
    out.push_back(op);
    out.push_back(a);
    out.push_back(b);
}

}  // namespace

// ---- the machine

CStorageMachine::CStorageMachine() { SetName("STORAGEPC"); }

// Stopped here, while this class's part of the machine still exists.
CStorageMachine::~CStorageMachine() {
    if (started) Stop();
}

bool CStorageMachine::BuildDevices() {
    using emu::DriveKind;
    // The hubs come first, as the drive manager is asked for right after; the slots must exist and
    // hold their media before the controllers take them as drives.
    if (!CComputer::CreateHubs()) return false;
    emu::CDriveManager* drives = GetDriveManager();
    if (!drives || !drives->SetFloppyCount(2) || !drives->SetHardDiskCount(2) || !drives->SetCdCount(1))
        return false;
    // Attached before the media go in, so that a hard-disk path may name a host folder as well as
    // an image.
    for (int i = 0; i < 2; ++i)
        if (!drives->GetSlot(DriveKind::kHardDisk, i)->AttachVirtualDisk(std::make_unique<emu::CFolderDisk>()))
            return false;
    emu::CDriveSlot* floppy0 = drives->GetSlot(DriveKind::kFloppy, 0);
    emu::CDriveSlot* floppy1 = drives->GetSlot(DriveKind::kFloppy, 1);
    emu::CDriveSlot* disk0 = drives->GetSlot(DriveKind::kHardDisk, 0);
    emu::CDriveSlot* disk1 = drives->GetSlot(DriveKind::kHardDisk, 1);
    emu::CDriveSlot* cd = drives->GetSlot(DriveKind::kCd, 0);
    if (!InsertInto(floppy0, g_media.floppy0) || !InsertInto(floppy1, g_media.floppy1) ||
        !InsertInto(disk0, g_media.disk0) || !InsertInto(disk1, g_media.disk1) || !InsertInto(cd, g_media.cd))
        return false;
    fdc = new emu::CFloppyController765;
    if (!AddChild(fdc, "FDC", "FDC")) return false;
    hdc0 = new emu::CAtaController;
    if (!AddChild(hdc0, "HDC_0", "HDC_0")) return false;
    hdc1 = new emu::CAtaController;
    if (!AddChild(hdc1, "HDC_1", "HDC_1")) return false;
    hdc1->secondaryFlag = true;
    if (!fdc->SetIrqResource(6, true, true) || !fdc->RegisterPorts(0x3F2, 0x3F4, 0x3F5) ||
        !fdc->AddDrive(floppy0, nullptr, nullptr) || !fdc->AddDrive(floppy1, nullptr, nullptr) ||
        !hdc0->SetCommandPorts(0x1F0) || !hdc0->SetControlPorts(0x3F6) || !hdc0->SetIrqResource(14, true, true) ||
        !hdc0->AddDrive(disk0, "HDD0", nullptr) || !hdc1->SetCommandPorts(0x170) ||
        !hdc1->SetControlPorts(0x376) || !hdc1->SetIrqResource(15, true, true))
        return false;
    // The flag applies to the drive added next: it is raised for the CD and dropped again before
    // the hard disk joins the channel. The CD goes first to become drive 0, where CheckRoundTrip
    // and Packet expect it.
    hdc1->nextDriveIsPacket = true;
    const bool cdAdded = hdc1->AddDrive(cd, "CDD0", nullptr);
    hdc1->nextDriveIsPacket = false;
    return cdAdded && hdc1->AddDrive(disk1, "HDD1", nullptr);
}

// The RAM gets its size before the base class starts the machine; without a memory map the start
// fails.
bool CStorageMachine::Start(int* info) {
    return GetMemoryMap() && GetMemoryMap()->SetRamSize(kRamSize, 0) && CComputer::Start(info);
}

// ---- media

std::string WriteMedium(const char* name, u64 size, const Bytes& head) {
    const std::string path = (MediaFolder() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(fd >= 0, "a medium file can be made");
    // A head longer than the medium is cut, so the file never grows past size.
    const size_t n = head.size() < size ? head.size() : static_cast<size_t>(size);
    // A short write counts as a failure. The file was emptied on opening, so everything from the
    // head's end up to size reads as zeros.
    const bool ok = (n == 0 || ::write(fd, head.data(), n) == static_cast<ssize_t>(n)) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    Check(ok, "a medium file can be written");
    return path;
}

const Media& StandardMedia() {
    static const Media media = [] {
        Bytes head(64 * 512);
        // 512 * 7 is a multiple of 256, so without the sector term all sectors would be alike.
        // With it sector 0 starts with 1, sector 1 with 14, and the 64 sectors all differ.
        for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<u8>(i * 7 + (i >> 9) * 13 + 1);
        Media m;
        m.floppy0 = WriteMedium("a.img", 1474560, head);
        m.floppy1 = WriteMedium("b.img", 737280, head);
        // 306 * 4 * 17 = 20808 sectors of 512 bytes.
        m.disk0 = WriteMedium("hd.img", 10653696, head);
        m.cd = WriteMedium("cd.iso", 1000 * 2048, head);
        return m;
    }();
    return media;
}

// ---- machine helpers

std::unique_ptr<CStorageMachine> StartStorage(const Media& media) {
    // A host of 512 MB: folder disks take the smallest cluster pool.
    host::PinPhysicalMemory(512ull << 20, false);
    // Must be set before BuildDevices, which inserts these paths.
    g_media = media;
    auto machine = std::make_unique<CStorageMachine>();
    machine->SetConsole(&g_console);
    int info = 0;
    Check(machine->BuildDevices() && machine->Start(&info), "the storage machine starts");
    machine->SetSyncFrequency(8000, nullptr, false);
    g_console.Clear();
    return machine;
}

Bytes SaveStorage(CStorageMachine& machine) {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    const bool ok = machine.SaveTree(&archive);
    // Cleared whether or not the save worked, so that a load right after it starts with an empty
    // console.
    g_console.Clear();
    return ok ? Contents(stream) : Bytes();
}

bool LoadStorage(CStorageMachine& machine, const Bytes& state, bool keepMessages) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    const bool loaded = machine.LoadTree(&archive, nullptr);
    // Lines stay only when the load failed and the caller asked for them.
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

// The save is loaded into the same machine, so a script goes on from the loaded state.
void CheckRoundTrip(CStorageMachine& machine) {
    const Bytes saved = SaveStorage(machine);
    if (saved.empty()) {
        // Only a CD read beyond 4 GB, whose position the state holds in 32
        // bits, refuses to be saved.
        const emu::CAtaDrive* cd = machine.hdc1->GetAtaDrive(0);
        // Drive 0 of this channel is the CD. Either value past FFFFFFFFh explains the refusal, but
        // only while a packet command is active; any other refused save fails the check.
        Check(cd && cd->packetActive && (cd->packetPosition > 0xFFFFFFFFull || cd->packetRemaining > 0xFFFFFFFFull),
              "the storage machine saves");
        return;
    }
    // Messages are kept so that the load's own lines can be printed before the run ends.
    if (!LoadStorage(machine, saved, true)) {
        PrintMessages();
        Fail("a saved storage state loads");
    }
    Check(SaveStorage(machine) == saved, "a saved storage state loads back to the same state");
}

// ---- scripts

void PortScript::Parse(const u8* data, size_t size) {
    // Old steps go first, so one script object can parse again and again.
    steps.clear();
    // One or two bytes left at the end are ignored: 7 bytes give two steps. Records past kMaxSteps
    // are dropped.
    for (size_t at = 0; at + 3 <= size && steps.size() < kMaxSteps; at += 3) {
        const u8 op = data[at], a = data[at + 1], b = data[at + 2];
        // The remainder makes every byte a valid port: with 22 entries, 23 gives entry 1, port
        // 1F1h.
        const u32 port = kPorts[a % std::size(kPorts)];
        // Low byte first: a = 34h and b = 12h give 1234h.
        const u32 word = static_cast<u32>(a | b << 8);
        // Every opcode byte means something: 19 % 12 = 7 is a round trip.
        switch (op % 12) {
        case 0: steps.push_back({kOut8, port, b, 1}); break;
        case 1: steps.push_back({kIn8, port, 0, 1}); break;
        case 2: steps.push_back({kOut16, 0x1F0, word, 1}); break;
        case 3: steps.push_back({kIn16, 0x1F0, 0, 1}); break;
        // 1 to 64 clock steps: 0 gives 1, 63 gives 64, and 64 gives 1 again.
        case 4: steps.push_back({kTicks, 0, 0, static_cast<u32>(a % 64) + 1}); break;
        case 5: steps.push_back({kIn16, 0x1F0, 0, 256}); break;
        // The same word is written 256 times, which fills one 512-byte sector.
        case 6: steps.push_back({kOut16, 0x1F0, word, 256}); break;
        case 7: steps.push_back({kRoundTrip, 0, 0, 0}); break;
        case 8: steps.push_back({kOut16, 0x170, word, 1}); break;
        case 9: steps.push_back({kIn16, 0x170, 0, 1}); break;
        case 10: steps.push_back({kIn16, 0x170, 0, 1024}); break;
        // Only remainder 11 gets here: one 512-byte sector from the second channel. The encoders
        // below do not write it.
        default: steps.push_back({kIn16, 0x170, 0, 256}); break;
        }
    }
}

void PortScript::Run(CStorageMachine& machine, int maxRoundTrips) const {
    emu::CPortSpace* ports = machine.GetPortSpace();
    int roundTrips = 0;
    u8 status = 0;
    for (const Step& step : steps) {
        switch (step.op) {
        case kOut8: ports->WriteByte(step.port, static_cast<u8>(step.value)); break;
        case kIn8: ports->ReadByte(step.port, false, &status); break;
        case kOut16:
            // One step may stand for a whole block, so count repeats the access on the same port.
            for (u32 i = 0; i < step.count; ++i) ports->WriteWord(step.port, static_cast<u16>(step.value));
            break;
        case kIn16:
            for (u32 i = 0; i < step.count; ++i) ports->ReadWord(step.port, false, &status);
            break;
        // Qualified, as the encoder PortScript::Ticks hides the free function here.
        case kTicks: fuzz::Ticks(machine, static_cast<int>(step.count)); break;
        case kRoundTrip:
            // Round trips past the limit are skipped while the other steps go on; each one costs
            // two saves and a load of the whole machine.
            if (roundTrips++ < maxRoundTrips) CheckRoundTrip(machine);
            break;
        }
    }
}

void PortScript::Out8(Bytes& out, u32 port, u8 value) { Put(out, 0, PortIndex(port), value); }
void PortScript::In8(Bytes& out, u32 port) { Put(out, 1, PortIndex(port), 0); }
// The low byte goes into a and the high byte into b, as Parse joins them. Any port but 170h is
// taken as 1F0h.
void PortScript::Out16(Bytes& out, u32 dataPort, u16 value) {
    Put(out, dataPort == 0x170 ? 8 : 2, static_cast<u8>(value), static_cast<u8>(value >> 8));
}
// Stored less one, which Parse adds back: 2 is written as 1. Only 1 to 64 come back unchanged.
void PortScript::Ticks(Bytes& out, u8 n) { Put(out, 4, static_cast<u8>(n - 1), 0); }
void PortScript::ReadBlock(Bytes& out, u32 dataPort) { Put(out, dataPort == 0x170 ? 10 : 5, 0, 0); }
void PortScript::WriteSector(Bytes& out, u16 value) {
    Put(out, 6, static_cast<u8>(value), static_cast<u8>(value >> 8));
}
void PortScript::RoundTrip(Bytes& out) { Put(out, 7, 0, 0); }

// The base is 1F0h or 170h, so that each register is in the port table. LBA 1234567h goes out as
// E1h to base + 6, then 67h, 45h and 23h to base + 3, 4 and 5.
void PortScript::AtaCommand(Bytes& out, u32 base, u8 command, u32 lba, u8 count) {
    Out8(out, base + 6, static_cast<u8>(0xE0 | ((lba >> 24) & 0x0F)));
    Out8(out, base + 2, count);
    Out8(out, base + 3, static_cast<u8>(lba));
    Out8(out, base + 4, static_cast<u8>(lba >> 8));
    Out8(out, base + 5, static_cast<u8>(lba >> 16));
    // Last, as writing the command register starts the command with the values already in the
    // other registers.
    Out8(out, base + 7, command);
}

// A0h selects the master, the CD, and the zero at 171h asks for no DMA. A limit of 2048 puts 00h
// at 174h and 08h at 175h; both must be there before the PACKET command at 177h.
void PortScript::Packet(Bytes& out, const u8 (&packet)[12], u16 limit) {
    Out8(out, 0x176, 0xA0);
    Out8(out, 0x171, 0x00);
    Out8(out, 0x174, static_cast<u8>(limit));
    Out8(out, 0x175, static_cast<u8>(limit >> 8));
    Out8(out, 0x177, 0xA0);
    Ticks(out, 2);
    // The 12 bytes go out as six words, low byte first: 28h, 00h becomes 0028h. Clock steps before
    // and after leave the drive time to take the command and then to act on the packet.
    for (int i = 0; i < 12; i += 2) Out16(out, 0x170, static_cast<u16>(packet[i] | packet[i + 1] << 8));
    Ticks(out, 8);
}

}  // namespace fuzz
