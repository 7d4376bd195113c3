// Writes the inputs of the fuzz targets into <folder>/<target>/seeds, made
// with the project's own writers (every one must load), and into
// <folder>/<target>/regressions the inputs that once showed faults.
// Usage: fuzz_seeds <folder>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/bitmap.h"
#include "foundation/bmp.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "tests/fuzz/controller_rig.h"
#include "tests/fuzz/fuzz_cpu.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/bios_disk_input.h"
#include "tests/fuzz/disk_image_input.h"
#include "tests/fuzz/fuzz_bios.h"
#include "tests/fuzz/folder_disk_input.h"
#include "tests/fuzz/fuzz_pc_at.h"
#include "tests/fuzz/fuzz_storage.h"
#include "tests/fuzz/guest_input.h"
#include "tests/fuzz/settings_tree.h"
#include "tests/fuzz/state_mutation_input.h"
#include "tests/fuzz/video_rig.h"

namespace fuzz {

void Fail(const char* rule) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", rule);
    std::exit(1);
}

namespace {

namespace fs = std::filesystem;

fs::path g_folder;

void Write(const char* target, const char* kind, const std::string& name, const Bytes& bytes) {
    Check(!bytes.empty(), "every input has bytes");
    const fs::path folder = g_folder / target / kind;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Seed(const char* target, const std::string& name, const Bytes& bytes) { Write(target, "seeds", name, bytes); }
void Regression(const char* target, const std::string& name, const Bytes& bytes) {
    Write(target, "regressions", name, bytes);
}

Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes.push_back(static_cast<u8>(std::stoi(std::string(p, 2), nullptr, 16)));
    return bytes;
}

Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The u64 field "MSZ" of a state set to size.
Bytes WithRamSize(Bytes state, u64 size) {
    const char* name = "MSZ";
    auto at = std::search(state.begin(), state.end(), name, name + 3);
    Check(at != state.end(), "a state holds the RAM size");
    // After the name: the type byte, then the value.
    const size_t value = static_cast<size_t>(at - state.begin()) + 4;
    for (int i = 0; i < 8; ++i) state[value + i] = static_cast<u8>(size >> (8 * i));
    return state;
}

// ---- BMP ---------------------------------------------------------------------

template <typename Kind>
void BmpSeed(const std::string& name, int width, int height) {
    Kind bitmap;
    Check(bitmap.Create(width, height), "a picture can be made");
    for (int i = 0; i < bitmap.GetPaletteSize(false); ++i) {
        const u32 argb = 0xFF000000u | static_cast<u32>(i * 0x010203);
        bitmap.SetPaletteEntry(i, &argb);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.SetPixel(y, x, static_cast<u32>(x * 37 + y * 11));
    common::CMemoryStream stream;
    Check(stream.Create(0, -1) && common::SaveBmpToStream(stream, bitmap), "a picture saves");
    Seed("bmp", name, Contents(stream));
}

void BmpInputs() {
    BmpSeed<common::CBitmap1>("1bit.bmp", 13, 3);
    BmpSeed<common::CBitmap2>("2bit.bmp", 7, 2);
    BmpSeed<common::CBitmap4>("4bit.bmp", 5, 4);
    BmpSeed<common::CBitmap8>("8bit.bmp", 6, 5);
    BmpSeed<common::CGreyBitmap8>("grey.bmp", 3, 3);
    BmpSeed<common::CBitmap16>("16bit.bmp", 5, 2);
    BmpSeed<common::CBitmap24>("24bit.bmp", 3, 4);
    BmpSeed<common::CBitmap32>("32bit.bmp", 2, 2);
}

// ---- settings registry ---------------------------------------------------------

void SettingsInputs() {
    for (bool changed : {false, true}) {
        SettingsTree tree;
        if (changed) {
            tree.path.Assign("");
            tree.speed = 5;
            tree.level = 0;
            tree.title.AssignW(u"\u00e9");
        }
        common::CMemoryStream stream;
        Check(stream.Create(0, -1) && tree.root.Save(&stream, "ZANINI", nullptr), "a settings section saves");
        Seed("settings", changed ? "changed.ini" : "sample.ini", Contents(stream));
    }
    common::CSettingsRegistry empty;
    common::CMemoryStream stream;
    Check(stream.Create(0, -1) && empty.Save(&stream, "ZANINI", nullptr), "an empty section saves");
    Seed("settings", "empty.ini", Contents(stream));
}

// ---- machine settings and states -------------------------------------------------

// A machine whose settings and state differ from a fresh one's.
void Change(CFuzzMachine& machine) {
    machine.a->setting = 9;
    machine.ega->setting = 44;
    machine.stretchScreen = 0;
    machine.selector->selectedIndex = 1;
    machine.a->value = 0x11223344;
    machine.GetBusClock()->AddEvent(1000, &CFuzzDevice::OnTick, machine.a, "Tick", 3, false);
    for (int i = 0; i < 9; ++i) machine.TickBusClock();
    emu::MemoryMapWriteDword(0x1234, 0xCAFEF00D);
}

void MachineInputs() {
    Bytes fresh;
    for (bool changed : {false, true}) {
        std::unique_ptr<CFuzzMachine> machine = StartMachine();
        if (changed) Change(*machine);
        const std::string name = changed ? "changed" : "fresh";
        const Bytes tree = SaveTree(*machine);
        Check(!tree.empty(), "the machine saves");
        Seed("machine_settings", name + ".ini", SettingsFile(*machine));
        Seed("machine_settings", name + ".state", Join(Configuration(*machine), tree));
        Seed("machine_state", name + ".state", tree);
        Seed("state_archive", name + ".state", tree);
        if (!changed) fresh = tree;
        // A tree cut short after the configuration it carries: the settings
        // go back with the failed load.
        if (changed)
            Regression("machine_settings", "configuration-then-cut.state",
                       Join(Configuration(*machine), Bytes(tree.begin(), tree.end() - 3)));
    }
    // An out-of-range "SelectedIndex" after the subsection "DEVA", and before
    // a record that fails the load: it takes the fallback either way.
    Regression("machine_settings", "index-after-subsection.ini",
               FromHex("5a414e494e49000000008081890800746573745f6366670000000080818504004445564100000000ff01818c0d"
                       "0053656c6563746564496e6465780734fbffffffffff"));
    Regression("machine_settings", "index-before-failing-record.ini",
               FromHex("5a414e494e49000000008081890800746573745f6366670000000001818c0d0053656c6563746564496e6465"
                       "7807340700000002"));
    // Another RAM size keeps the memory window of DEVA; 4 GB of it costs
    // the host only what is touched.
    Regression("machine_state", "ram-128k.state", WithRamSize(fresh, 128 << 10));
    Regression("machine_state", "ram-4g.state", WithRamSize(fresh, 1ull << 32));
}

// ---- state archive -----------------------------------------------------------

void ArchiveInputs() {
    common::CMemoryStream stream;
    Check(stream.Create(0, -1), "a stream can be made");
    common::CStateArchive a(&stream);
    const common::CNarrowString name("FLD");
    const u8 block[5] = {1, 2, 3, 4, 5};
    const bool ok = a.BeginSection("_ALL") && a.WriteU8(0x81, name) && a.WriteU16(0x8281, name) &&
                    a.WriteU32(0x84838281u, name) && a.WriteU64(0x8887868584838281ull, name) &&
                    a.WriteI8(-2, name) && a.WriteBool(true, name) && a.WriteI16(-3, name) && a.WriteI32(-4, name) &&
                    a.WriteI64(-5, name) && a.WriteString(common::CNarrowString("text"), name) &&
                    a.WriteString(common::CWideString(u"w\u0416"), name) && a.WriteBlock(block, sizeof block, name) &&
                    a.WriteMarker(common::CWideString(u"wide"), common::kMarkerBegin) &&
                    a.WriteMarker(common::CWideString(u"wide"), common::kMarkerEnd) && a.EndSection("_ALL") &&
                    common::StreamWriteString(stream, common::CNarrowString("bare")) &&
                    common::StreamWriteString(stream, common::CWideString(u"bare\u0416"));
    Check(ok, "every kind of field can be written");
    Seed("state_archive", "every-field.bin", Contents(stream));
}

// ---- firmware ------------------------------------------------------------------

Bytes FirmwareInput(u32 min, u32 max, size_t length) {
    Bytes bytes;
    for (u32 v : {min, max})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<u8>(i * 7 + 1));
    return bytes;
}

void FirmwareInputs() {
    Seed("firmware", "no-limits", FirmwareInput(0, 0, 40));
    Seed("firmware", "within", FirmwareInput(16, 32, 20));
    Seed("firmware", "exactly-max", FirmwareInput(0, 64, 64));
    // Limits are unsigned: 2 GB and more stay limits.
    Seed("firmware", "max-2g", FirmwareInput(0, 0x80000000u, 16));
    Regression("firmware", "min-4g", FirmwareInput(0xFFFFFFFFu, 0, 16));
}

// ---- PC/AT machine states -------------------------------------------------------

void PcAtInputs() {
    std::unique_ptr<emu::CPcAtComputer> machine = StartPcAt();
    const Bytes state = SavePcAt(*machine);
    machine->Stop();
    Check(!state.empty(), "the PC/AT machine saves");
    Seed("pc_at_state", "board0.state", state);
}

// ---- video adapter states ----------------------------------------------------

// Each card just started and after a mode and engine work: the card byte,
// then the saved tree after the video memory section.
void VideoInputs() {
    static const char* const kNames[kVideoCards] = {"vbe", "virge-dx", "virge"};
    for (int card = 0; card < kVideoCards; ++card) {
        for (bool exercised : {false, true}) {
            std::unique_ptr<VideoRig> rig = StartVideo(card);
            if (exercised) ExerciseVideo(*rig, card);
            const Bytes state = SaveVideo(*rig);
            Check(!state.empty(), "the video adapter saves");
            Bytes input = {static_cast<u8>(card)};
            const Bytes tail = VideoTail(*rig, state);
            input.insert(input.end(), tail.begin(), tail.end());
            StopVideo(*rig);
            Seed("video_state", std::string(kNames[card]) + (exercised ? "-busy" : "-fresh") + ".state", input);
        }
    }
}

// ---- controller states -------------------------------------------------------

// The state of a run paused at its start. Last: the rig moves the host folders.
void ControllerInputs() {
    {
        ControllerRig rig;
        Seed("controller_state", "paused.state", rig.first);
    }
    // The runner's form of the same machine: its state, and the machine
    // tree alone that it wrote before.
    RunRig run;
    Seed("run_state", "unpaced.state", run.first);
    common::CMemoryStream tree;
    tree.Create(0, -1);
    common::CStateArchive archive(&tree);
    Check(run.controller->GetMachine()->SaveTree(&archive), "the tree saves");
    Seed("run_state", "tree.state", Contents(tree));
}

// ---- storage: disk image and folder scripts, storage states -----------------

using S = PortScript;

void DiskImageInputs() {
    Bytes head(1024);
    for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<u8>(i * 5 + 3);
    Bytes script;
    S::Ticks(script, 40);  // out of the start reset
    S::AtaCommand(script, 0x1F0, 0xEC, 0, 0);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x1F0);
    Seed("disk_image", "identify", DiskImageInput::Make(0, 13, 0, head, script));
    script.clear();
    S::Ticks(script, 40);
    S::AtaCommand(script, 0x1F0, 0x20, 1, 2);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x1F0);
    S::RoundTrip(script);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x1F0);
    Seed("disk_image", "read-sectors", DiskImageInput::Make(5, 0, 0, head, script));
    script.clear();
    S::Ticks(script, 40);
    S::AtaCommand(script, 0x1F0, 0xC6, 0, 16);
    S::Ticks(script, 8);
    S::AtaCommand(script, 0x1F0, 0xC5, 7, 3);
    S::Ticks(script, 8);
    for (int i = 0; i < 3; ++i) S::WriteSector(script, static_cast<u16>(0xA55A + i));
    S::Ticks(script, 8);
    S::AtaCommand(script, 0x1F0, 0xC4, 7, 3);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x1F0);
    S::RoundTrip(script);
    Seed("disk_image", "multiple", DiskImageInput::Make(1, 14, 0, head, script));
    script.clear();
    S::Out8(script, 0x3F6, 0x04);
    S::Ticks(script, 8);
    S::Out8(script, 0x3F6, 0x00);
    S::Ticks(script, 40);
    S::In8(script, 0x1F7);
    S::Out8(script, 0x3F2, 0x08);
    S::Out8(script, 0x3F2, 0x1C);
    S::In8(script, 0x3F4);
    S::Out8(script, 0x3F5, 0x03);
    S::Out8(script, 0x3F2, 0x00);
    S::RoundTrip(script);
    S::Ticks(script, 64);
    Seed("disk_image", "resets", DiskImageInput::Make(3, 16, 3, head, script));
    Seed("disk_image", "small-disk", DiskImageInput::Make(4, 17, 4, Bytes(), script));
    // CD packets: INQUIRY, READ CAPACITY, READ (10) of 8 blocks at limit 0
    // with a save in the middle, READ TOC; and a read of the last block of
    // a 5 GiB image.
    script.clear();
    S::Ticks(script, 40);
    S::Packet(script, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, 36);
    S::ReadBlock(script, 0x170);
    S::Packet(script, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    S::ReadBlock(script, 0x170);
    S::Packet(script, {0x28, 0, 0, 0, 0, 2, 0, 0, 8, 0, 0, 0}, 0);
    S::ReadBlock(script, 0x170);
    S::RoundTrip(script);
    for (int i = 0; i < 8; ++i) {
        S::Ticks(script, 4);
        S::ReadBlock(script, 0x170);
    }
    S::Packet(script, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0, 0, 0}, 804);
    S::ReadBlock(script, 0x170);
    Seed("disk_image", "cd-packets", DiskImageInput::Make(7, 7, 1, head, script));
    script.clear();
    S::Ticks(script, 40);
    // Block 2,621,439: the last of 5 GiB.
    S::Packet(script, {0x28, 0, 0x00, 0x27, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0}, 2048);
    S::RoundTrip(script);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x170);
    Seed("disk_image", "cd-5g-last-block", DiskImageInput::Make(7, 7, 5, head, script));
    // Floppy images shorter than their format once gave states that did
    // not load.
    Bytes roundTrip;
    S::RoundTrip(roundTrip);
    Regression("disk_image", "floppy-719872", DiskImageInput::Make(0, 8, 4, Bytes(), roundTrip));
    Regression("disk_image", "floppy-726964", DiskImageInput::Make(0, 9, 4, Bytes(), roundTrip));
}

void FolderDiskInputs() {
    // Read the boot sector, the FAT, the root directory; write clusters
    // past the files and read them back, with saves between.
    Bytes script;
    S::Ticks(script, 40);
    S::AtaCommand(script, 0x1F0, 0x20, 0, 1);
    S::Ticks(script, 8);
    S::ReadBlock(script, 0x1F0);
    S::AtaCommand(script, 0x1F0, 0x20, 63, 4);
    for (int i = 0; i < 4; ++i) {
        S::Ticks(script, 4);
        S::ReadBlock(script, 0x1F0);
    }
    S::AtaCommand(script, 0x1F0, 0x30, 2000, 2);
    S::Ticks(script, 4);
    S::WriteSector(script, 0x1234);
    S::Ticks(script, 4);
    S::WriteSector(script, 0x5678);
    S::Ticks(script, 4);
    S::RoundTrip(script);
    S::AtaCommand(script, 0x1F0, 0x20, 2000, 2);
    S::Ticks(script, 4);
    S::ReadBlock(script, 0x1F0);
    S::Ticks(script, 4);
    S::ReadBlock(script, 0x1F0);

    Bytes tree;
    FolderInput::Folder(tree, "nested");
    FolderInput::Folder(tree, "deeper");
    FolderInput::File(tree, "big.bin", 70000);
    FolderInput::Leave(tree);
    FolderInput::File(tree, "empty.txt", 0);
    FolderInput::Leave(tree);
    FolderInput::File(tree, "readme.txt", 300);
    FolderInput::File(tree, ".hidden", 10);
    FolderInput::File(tree, "long name with spaces.text", 5);
    FolderInput::End(tree);
    Seed("folder_disk", "nested", Join(tree, script));

    // 600 files in one subfolder, and 600 in the root (more than its 512
    // entries).
    for (bool inRoot : {false, true}) {
        Bytes many;
        if (!inRoot) FolderInput::Folder(many, "many");
        for (int i = 0; i < 600; ++i) FolderInput::File(many, "f" + std::to_string(i) + ".dat", static_cast<u32>(i % 7));
        FolderInput::End(many);
        Seed("folder_disk", inRoot ? "600-in-root" : "600-in-subfolder", Join(many, script));
    }
    Bytes empty;
    FolderInput::End(empty);
    Seed("folder_disk", "empty-folder", Join(empty, script));
}

void StorageStateInputs() {
    struct State {
        const char* name;
        void (*prepare)(CStorageMachine& m);
    } states[] = {
        {"fresh.state", [](CStorageMachine&) {}},
        {"fdc-reset-pending.state",
         [](CStorageMachine& m) {
             u8 status = 0;
             m.GetPortSpace()->WriteByte(0x3F2, 0x08);
             m.GetPortSpace()->ReadByte(0x3F4, false, &status);
             Ticks(m, 100);
         }},
        {"fdc-mid-seek.state",
         [](CStorageMachine& m) {
             m.GetPortSpace()->WriteByte(0x3F2, 0x1D);
             m.fdc->commandBytes[1] = 1;
             m.fdc->commandBytes[2] = 60;
             m.fdc->SeekCommand(false);
             Ticks(m, 40);
         }},
        {"fdc-queue.state",
         [](CStorageMachine& m) {
             m.fdc->pendingInterrupts = 2;
             m.fdc->PostStatus(0, 0x20);
             m.fdc->PostStatus(1, 0x60);
             for (u32 i = 0; i < 1100; ++i)
                 if (!m.fdc->PushResult(i)) m.fdc->PopResult(nullptr, false);
         }},
        {"ata-mid-read.state",
         [](CStorageMachine& m) {
             Bytes script;
             S::Ticks(script, 40);
             S::AtaCommand(script, 0x1F0, 0x20, 5, 3);
             S::Ticks(script, 16);
             S::Out16(script, 0x1F0, 0);  // a word written mid-read is ignored
             PortScript run;
             run.Parse(script.data(), script.size());
             run.Run(m);
             u8 status = 0;
             for (int i = 0; i < 100; ++i) m.GetPortSpace()->ReadWord(0x1F0, false, &status);
         }},
        {"cd-mid-read.state",
         [](CStorageMachine& m) {
             Bytes script;
             S::Ticks(script, 40);
             S::Packet(script, {0x28, 0, 0, 0, 0, 10, 0, 0, 4, 0, 0, 0}, 2048);
             S::ReadBlock(script, 0x170);
             PortScript run;
             run.Parse(script.data(), script.size());
             run.Run(m);
         }},
    };
    for (const State& s : states) {
        std::unique_ptr<CStorageMachine> machine = StartStorage(StandardMedia());
        s.prepare(*machine);
        const Bytes state = SaveStorage(*machine);
        machine->Stop();
        Check(!state.empty(), "the storage machine saves");
        Seed("storage_state", s.name, state);
    }
}

using Call = CBiosMachine::Call;

void BiosInputs() {
    Bytes head(4096);
    for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<u8>(i * 9 + 5);
    // Floppy: parameters, reset, a read, a read over the track end, a write,
    // a buffer past ES:FFFF; the same by INT 40h; the hard disk: parameters
    // and a read over a head.
    const std::vector<Call> calls = {
        {0x13, 0x0800, 0, 0, 0x0000, 0},          {0x13, 0x0000, 0, 0, 0x0000, 0},
        {0x13, 0x0202, 0, 0x0001, 0x0000, 0x2000}, {0x13, 0x0204, 0, 0x0011, 0x0000, 0x2000},
        {0x13, 0x0301, 0, 0x0001, 0x0100, 0x2000}, {0x13, 0x0202, 0xFF00, 0x0001, 0x0000, 0x2000},
        {0x40, 0x0800, 0, 0, 0x0000, 0},          {0x40, 0x0201, 0x0200, 0x0102, 0x0100, 0x3000},
        {0x13, 0x0800, 0, 0, 0x0080, 0},          {0x13, 0x0203, 0, 0x0011, 0x0380, 0x4000},
        {0x13, 0x0A01, 0, 0x0001, 0x0080, 0x4000}, {0x13, 0x1500, 0, 0, 0x0080, 0},
        {0x13, 0x0201, 0, 0x0001, 0x0081, 0x4000}, {0x13, 0x0201, 0, 0x0001, 0x0001, 0x4000},
    };
    Seed("bios_disk", "services", BiosDiskInput::Make(13, 0, head, calls));
    Seed("bios_disk", "refused-media", BiosDiskInput::Make(16, 4, head, calls));
    Seed("bios_disk", "small-floppy", BiosDiskInput::Make(0, 5, head, calls));
    // Extended transfers of the hard disk through a packet at DS:SI, 0:0
    // here (the interrupt table): each one writes the packet's count.
    Regression("bios_disk", "extended-packet-count",
               BiosDiskInput::Make(13, 0, head,
                                   {{0x40, 0x433A, 0x004C, 0x0011, 0x0380, 0x4000},
                                    {0x13, 0x4200, 0, 0, 0x0080, 0},
                                    {0x13, 0x4400, 0, 0, 0x0080, 0}}));

    const Media& media = StandardMedia();
    struct State {
        const char* name;
        std::vector<Call> calls;
    } states[] = {
        {"fresh.state", {}},
        {"after-reads.state", {{0x13, 0x0202, 0, 0x0001, 0x0000, 0x2000}, {0x13, 0x0201, 0, 0x0001, 0x0080, 0x3000}}},
    };
    for (const State& s : states) {
        std::unique_ptr<CBiosMachine> machine = StartBios(media.floppy0, media.disk0);
        for (const Call& c : s.calls) Check(machine->RunCall(c), "a BIOS call returns");
        const Bytes state = SaveBios(*machine);
        machine->Shutdown();
        Check(!state.empty(), "the BIOS machine saves");
        Seed("bios_state", s.name, state);
    }
}

void StorageInputs() {
    DiskImageInputs();
    FolderDiskInputs();
    StorageStateInputs();
    BiosInputs();
}

// ---- CPU state sections --------------------------------------------------------

// ---- whole-machine guest ------------------------------------------------------

// Programs of the guest targets, assembled by nasm; real mode from
// F000:0000 with interrupts off, or a boot sector at 0000:7C00.
struct GuestProgram {
    const char* name;
    const char* hex;
};
const GuestProgram kGuestPorts[] = {
    // XOR DX,DX; l: IN AL,DX; OUT DX,AL; INC DX; JMP l
    {"ports-read-write", "31d2ecee42ebfb"},
    // the same with the OUT first
    {"ports-write-read", "31d2eeec42ebfb"},
    // every configuration dword of bus 0 through CF8h/CFCh, written back
    {"pci-config",
     "66bb000000806689d8baf80c66efb2fc66ed66ef6683c3046681fb0000018072e5f4"},
};
// Flat 32-bit protected mode, dword stores read back over the VGA window,
// the I/O APIC, the local APIC and the top of memory, then ports 3C0h-3DFh.
const char kGuestProtected[] =
    "fa2e660f011678000f20c00c010f22c066ea18000f00080066b810008ed88ec08ed0bc00800000be7e000f008b3e8b4e"
    "04e31589f8355a5a5a5a89078b0783c704e2f083c608ebe466bac00388d0eeec66426681fae00372f3f4909090909090"
    "0000000000000000ffff0000009bcf00ffff00000093cf00170060000f0000000a00000400000000c0fe400000000000"
    "e0fe000400000000f0ff000100000000000000000000";
// A V86 task at 0000:7C00: F1 90h there, a far call to F1 10h at F000h,
// INT 3 back to its monitor, which marks E9h.
const char kGuestV86[] =
    "fa2e660f0116e8000f20c00c010f22c066ea18000f00080066b810008ed88ec08ed0bc00900000beb6000f00bf007c00"
    "00b908000000f3a4bf00100000b900010000b8a5000800abb800ee0f00abe2f20f011dee000f00bf0020000031c0b91a"
    "000000f3abc7050420000000900000c705082000001000000066c70566200000680066b818000f00d86a006a006a006a"
    "006a00680070000068023002006a0068007c0000cfb049e6e9813c24017c00007501cff4ebfdf1909abe0000f0ccf110"
    "cb909090909090900000000000000000ffff0000009bcf00ffff00000093cf0067000020008900001f00c8000f00ff07"
    "00100000";
// A boot sector calling INT 10h, 13h, 16h, 1Ah and 15h E820h, the trap
// calls F1 11h, 12h and 1Ah, then reading ports 0-FFh.
const char kGuestBoot[] =
    "31c08ed88ec0b8410ecd10b80102bb0080b9020031d2cd13b408cd13b401cd1630e4cd1ab820e86631db66b914000000"
    "66ba50414d53bf0090cd15f111f112f11a31d2ec4281fa000172f8f4";

// A boot sector looping on a full-screen text scroll, a track read of 18
// sectors and a teletype character through the built-in BIOS.
const char kGuestServiceStorm[] =
    "31c08ed88ed0bc007cfbb80106b70731c9ba4f18cd10b800108ec031dbb81202b9010031d2cd13b8410e31dbcd10ebda";

void GuestSeed(const std::string& name, const Bytes& bytes) {
    Seed("guest", name, bytes);
    Seed("guest_translated", name, bytes);
}
void GuestRegression(const std::string& name, const Bytes& bytes) {
    Regression("guest", name, bytes);
    Regression("guest_translated", name, bytes);
}

void GuestInputs() {
    constexpr u8 kBuiltin = kGuestMachineCount - 1;
    constexpr u8 kVideoKinds = sizeof kGuestVideoKinds / sizeof kGuestVideoKinds[0];
    GuestSeed("halt", GuestInputBytes(0, 0, 0, 0, FromHex("faf4")));
    // Every board with a firmware file, the video cards and memory sizes
    // taken in turn.
    for (u8 m = 0; m < kBuiltin; ++m) {
        const std::string board = std::string("-bios") + kGuestMachines[m].bios;
        const u8 video = static_cast<u8>(m % kVideoKinds), memory = static_cast<u8>(m % 4);
        for (const GuestProgram& p : kGuestPorts)
            GuestSeed(p.name + board, GuestInputBytes(m, video, 3, memory, FromHex(p.hex)));
        const u8 other = static_cast<u8>(video + 1);
        GuestSeed("protected" + board, GuestInputBytes(m, other, 1, memory, FromHex(kGuestProtected)));
    }
    for (u8 m : {u8{0}, u8{8}, u8{9}})
        GuestSeed(std::string("v86-bios") + kGuestMachines[m].bios, GuestInputBytes(m, 0, 1, 2, FromHex(kGuestV86)));
    for (u8 video = 0; video < kVideoKinds; ++video)
        GuestSeed("boot-video" + std::to_string(kGuestVideoKinds[video]),
                  GuestInputBytes(kBuiltin, video, 2, video, FromHex(kGuestBoot)));
    // A mode set and a horizontal total the frame timing takes up later:
    // the state once armed another render event at its load.
    for (u8 video = 0; video < kVideoKinds; ++video)
        GuestRegression("modeset-video" + std::to_string(kGuestVideoKinds[video]),
                        GuestInputBytes(kBuiltin, video, 1, 0, Bytes(kMutatedBoot, kMutatedBoot + sizeof kMutatedBoot)));
    // The BIOS services once did that work for a few cycles a call, so
    // that the loop took host seconds for a fraction of its cycles.
    for (u8 video = 0; video < kVideoKinds; ++video)
        GuestRegression("service-storm-video" + std::to_string(kGuestVideoKinds[video]),
                        GuestInputBytes(kBuiltin, video, 3, 0, FromHex(kGuestServiceStorm)));
    // The ICH5 board's reset control port, with and without a reset: the
    // state after the start again once held another PCI Command value.
    for (const char* value : {"00", "04", "06", "0e"})
        GuestRegression(std::string("cf9-") + value + "-bios108",
                        GuestInputBytes(9, 0, 2, 3, FromHex((std::string("b0") + value + "baf90ceeebfe").c_str())));
}

// ---- mutated boot states --------------------------------------------------------

// Each card's boot state as it is, and with one mutation of each kind: the
// first field's value flipped and set, the state cut in the tenth field, a
// field's value spliced over the next one.
void StateMutationInputs() {
    constexpr u8 kVideoKinds = sizeof kGuestVideoKinds / sizeof kGuestVideoKinds[0];
    for (u8 video = 0; video < kVideoKinds; ++video) {
        const std::string card = "-video" + std::to_string(kGuestVideoKinds[video]);
        Seed("state_mutation", "as-saved" + card, MutationInput(video, {}));
        Seed("state_mutation", "flip" + card, MutationInput(video, {{kFlip, 0, 0}}));
        Seed("state_mutation", "set" + card, MutationInput(video, {{kSet, 3, 0xFF}}));
        Seed("state_mutation", "cut" + card, MutationInput(video, {{kCut, 10, 3}}));
        Seed("state_mutation", "splice" + card, MutationInput(video, {{kSplice, 21, 20}}));
    }
}

// ---- disassembler -----------------------------------------------------------

// Mode, model, register bytes, distance from the hole, then the bytes.
void DisasmInputs() {
    const struct {
        const char* name;
        const char* hex;
    } kSeeds[] = {
        {"real-les", "0004000102030405060700C41E3412"},
        {"real-rep-movsb", "000400010203040506070AF3A4"},
        {"flat-group5", "0104000102030405060700FF24"},
        {"flat-sib", "01040001020304050607008B84C8780000"},
        {"long-two-rex", "0204000102030405060700" "4149B81122334455667788"},
        {"long-fs-cs", "0204000102030405060700642E8B00"},
        {"compat-loop", "0304000102030405060700E2F0"},
        {"prefix-page", "0005000102030405060701" "26262626262626262626262626262690"},
        {"device-stack", "0104808080808080808000" "1F"},
        {"old-model", "0000000102030405060700C1E004"},
        {"flat-addpd", "0104000102030405060700660F58C1"},
        {"flat-movups-load", "01040001020304050607000F1000"},
        {"long-wrfsbase", "0204000102030405060700F3490FAED7"},
        {"flat-xsaveopt", "01040001020304050607000FAE7508"},
        {"real-pextrw-memory", "00040001020304050607000FC5042407"},
        {"long-pshufd-rip", "0204000102030405060700660F70050000000011"},
        {"flat-popcnt", "0104000102030405060700F30FB8C1"},
    };
    for (const auto& s : kSeeds) Seed("disasm", s.name, FromHex(s.hex));
}

void CpuInputs() {
    ResetCpu(0x7730);
    Seed("cpu_state", "reset.state", SaveCpu());
    CraftCpu();
    Seed("cpu_state", "crafted.state", SaveCpu());
    // Another model, whose identity the load brings along.
    ResetCpu(0x7221);
    Seed("cpu_state", "reset-7221.state", SaveCpu());
}

}  // namespace

}  // namespace fuzz

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    fuzz::g_folder = argv[1];
    std::error_code error;
    for (const char* kind : {"seeds", "regressions"})
        for (const auto& target : std::filesystem::directory_iterator(fuzz::g_folder, error))
            std::filesystem::remove_all(target.path() / kind, error);
    fuzz::BmpInputs();
    fuzz::SettingsInputs();
    fuzz::MachineInputs();
    fuzz::ArchiveInputs();
    fuzz::FirmwareInputs();
    // Before the processor of the CPU inputs, which keeps the code cache.
    fuzz::StorageInputs();
    fuzz::PcAtInputs();
    fuzz::CpuInputs();
    fuzz::VideoInputs();
    fuzz::ControllerInputs();
    fuzz::DisasmInputs();
    fuzz::GuestInputs();
    fuzz::StateMutationInputs();
    return 0;
}
