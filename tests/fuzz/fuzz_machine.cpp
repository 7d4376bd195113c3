/*
 * Builds a small machine from one plain device and a selector with two more, and writes its state,
 * settings and configuration to memory or loads a state back. The devices share one class and
 * differ in setting key and id. StartMachine builds before it starts, and the other helpers take
 * the machine it returns. The temporary host folders are separate from the machine: they are made
 * at the first request for one of their paths and removed when the process exits normally.
 */
#include "tests/fuzz/fuzz_machine.h"

#include <stdlib.h>

#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/memory_map.h"
#include "framework/resources.h"

namespace fuzz {

namespace {

// The pointer must have been a CDevice pointer when it became void, because a cast back from void
// has to name that same type before going down to the derived class.
CFuzzDevice* Of(void* context) { return static_cast<CFuzzDevice*>(static_cast<emu::CDevice*>(context)); }

}  // namespace

// ---- CFuzzDevice -----------------------------------------------------------

bool CFuzzDevice::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) registry->BindInt32(key_, &setting);
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

bool CFuzzDevice::Start(int* value) {
    // A device without a bus clock still starts, just without its tick event.
    if (busClock && !RegisterTimedEvent(&CFuzzDevice::OnTick, "Tick")) return false;
    // Here value is the caller's parameter, which hides the counter member of the same name.
    return CDevice::Start(value);
}

bool CFuzzDevice::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && archive->WriteU32(value, common::CNarrowString("VAL"));
}

// Reads in the order SaveState writes: the base part, then VAL. The local variable keeps the
// counter unchanged when either read fails.
bool CFuzzDevice::LoadState(common::CStateArchive* archive, void* context) {
    u32 read = 0;
    if (!CDevice::LoadState(archive, context) || !archive->ReadU32(read, common::CNarrowString("VAL"))) return false;
    value = read;
    return true;
}

// Unlike the page and port handlers, this one gets its context as a CEmuObject pointer, so it
// casts back through that type.
bool CFuzzDevice::OnTick(void* context, emu::CBusClock::CArmedEvent*) {
    ++static_cast<CFuzzDevice*>(static_cast<emu::CEmuObject*>(context))->value;
    return true;
}

// Answers single-byte reads with the device's id, whatever the address, and refuses wider ones.
bool CFuzzDevice::ReadPage(void* context, u32, u32, i8 size, void* buffer, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Of(context)->id;
    return true;
}

bool CFuzzDevice::ReadPort(void* context, u32, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Of(context)->id;
    return true;
}

// ---- CFuzzMachine ----------------------------------------------------------

CFuzzMachine::CFuzzMachine() { SetName("FUZZPC"); }

// Stopping here, while the members of this class still exist, keeps a running machine from
// reaching the base destructor.
CFuzzMachine::~CFuzzMachine() {
    if (started) Stop();
}

bool CFuzzMachine::BuildDevices() {
    if (!CComputer::CreateHubs()) return false;
    a = new CFuzzDevice("Rate", 0xA1);
    selector = new emu::CDeviceSelector;
    vga = new CFuzzDevice("VgaMode", 0xC3);
    ega = new CFuzzDevice("EgaMode", 0xD4);
    if (!AddChild(a, "DEVA") || !AddChild(selector, "VIDEO") || !selector->AddChild(vga, "VGA") ||
        !selector->AddChild(ega, "EGA"))
        return false;
    // The shift by 10 gives the base in units of 1 KB. Both fields are bound by address below, so
    // they are filled in first.
    a->windowBase = kWindowAddress >> 10;
    a->windowSize = 1;
    return a->resources->AddIoWindow("PORTS", false, false, 0x300, 4, CFuzzDevice::ReadPort, nullptr) &&
           a->resources->BindMemoryWindow("MEMORY", false, nullptr, &a->windowBase, &a->windowSize,
                                          CFuzzDevice::ReadPage, nullptr);
}

// RAM gets its size before the base class starts the machine; without a memory map the start
// fails.
bool CFuzzMachine::Start(int* info) {
    return GetMemoryMap() && GetMemoryMap()->SetRamSize(kRamSize, 0) && CComputer::Start(info);
}

// ---- host folders ----------------------------------------------------------

namespace {

struct Folders {
    Folders() {
        // mkdtemp replaces the six X characters in this string, so the root is taken from it
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zan_fuzz_XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        root = pattern;
        program = root / "prog";
        settings = root / "appdata" / "ZANVorluEmu" / "settings";
        std::filesystem::create_directories(program / "settings");
        std::filesystem::create_directories(settings);
        common::CPathString appData;
        appData.AssignUtf8((root / "appdata").c_str());
        // Installed under /opt, the program keeps its data in the data folder.
        common::InitHostFoldersFrom(common::CPathString("/opt/zanat/zanat"), appData);
        common::CWideString folder;
        folder.AssignUtf8(program.c_str());
        Check(common::SetProgramFolder(folder, common::CWideString(), false), "the program folder can be set");
    }
    ~Folders() {
        // With an error code the removal does not throw on a file system error, which would end
        // the process if it left a destructor.
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }

    std::filesystem::path root, program, settings;
};

const Folders& TheFolders() {
    static const Folders folders;
    return folders;
}

}  // namespace

const std::filesystem::path& ProgramFolder() { return TheFolders().program; }
const std::filesystem::path& DataSettingsFolder() { return TheFolders().settings; }

// ---- helpers ---------------------------------------------------------------

std::unique_ptr<CFuzzMachine> StartMachine() {
    auto machine = std::make_unique<CFuzzMachine>();
    int info = 0;
    Check(machine->BuildDevices() && machine->Start(&info), "the machine starts");
    machine->SetSyncFrequency(8000, nullptr, false);
    return machine;
}

// Puts the event on the clock without registering its name with the device, so a state saved now
// holds an event that a freshly started machine has not declared.
void ArmUndeclaredEvent(CFuzzMachine& machine) {
    machine.GetBusClock()->AddEvent(500, &CFuzzDevice::OnTick, machine.a, "Untold", 9, false);
}

// Gives the machine the declaration that ArmUndeclaredEvent leaves out, under the same name and
// callback.
void DeclareUntoldEvent(CFuzzMachine& machine) {
    Check(machine.a->RegisterTimedEvent(&CFuzzDevice::OnTick, "Untold"), "the event can be declared");
}

Bytes SaveTree(CFuzzMachine& machine) {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    return machine.SaveTree(&archive) ? Contents(stream) : Bytes();
}

bool LoadTree(CFuzzMachine& machine, const Bytes& state) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    return machine.LoadTree(&archive, nullptr);
}

Bytes SettingsFile(CFuzzMachine& machine) {
    common::CSettingsRegistry top;
    auto* section = new common::CSettingsRegistry;
    if (!machine.RegisterSettingsTree(section, false) ||
        !top.AddSubsection(common::CNarrowString(machine.GetTypeId3()), section)) {
        // Until AddSubsection succeeds the section belongs to this function and is deleted here;
        // after that it belongs to the top registry.
        delete section;
        return {};
    }
    common::CMemoryStream stream;
    if (!stream.Create(0, -1) || !top.Save(&stream, emu::CComputer::kSettingsHeader, nullptr)) return {};
    return Contents(stream);
}

Bytes Configuration(CFuzzMachine& machine) {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    return machine.WriteConfiguration(&archive) ? Contents(stream) : Bytes();
}

void CheckInvariants(CFuzzMachine& machine) {
    // The index selects a child, so it must lie from 0 to the child count less one; with the two
    // children built here, that is 0 or 1.
    const i32 index = machine.selector->selectedIndex;
    Check(index >= 0 && index < machine.selector->GetChildCount(), "the selector's index names a child");
    // The window is tested just while the machine runs and DEVA is enabled. ReadPage supplies the
    // id, so a match shows that the read reached this device.
    if (machine.started && machine.a->IsEnabled(true))
        Check(emu::MemoryMapReadByte(CFuzzMachine::kWindowAddress, true) == machine.a->id,
              "the memory window of DEVA answers");
}

}  // namespace fuzz
