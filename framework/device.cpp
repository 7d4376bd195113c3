#include "framework/device.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/console.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"

namespace emu {

namespace {

const common::CNarrowString kSelectedIndexKey("SelectedIndex");

// What the section loader and the done handler of LoadSettings need.
struct SettingsLoad {
    CDevice* device;
    bool reportChanges;
};

bool LoadChildSection(void* context, common::CStream* stream, const common::CNarrowString* name, bool* changed) {
    auto* load = static_cast<SettingsLoad*>(context);
    CEmuObject* child = name ? load->device->FindChild(name->c_str()) : nullptr;
    if (!child || !child->IsDevice()) return false;
    return static_cast<CDevice*>(child)->LoadSettings(stream, load->reportChanges, changed);
}

bool SettingsSectionDone(void* context, const common::CNarrowString* name) {
    if (name) return true;
    auto* load = static_cast<SettingsLoad*>(context);
    return load->device->ValidateSettings(load->reportChanges);
}

bool LoadSectionNamedLike(void* context, common::CStream* stream, const common::CNarrowString* name,
                          bool* changed, bool reportChanges) {
    auto* device = static_cast<CDevice*>(context);
    if (!device || !name || name->CompareString(device->GetName()) != 0) return false;
    return device->LoadSettings(stream, reportChanges, changed);
}

}  // namespace

// ---- CDevice ---------------------------------------------------------------

CDevice::CDevice() : resources(new CResourceSet(this)) {}

CDevice::~CDevice() {
    delete resources;
    resources = nullptr;
}

bool CDevice::Start(int* value) {
    started = 1;
    return CEmuObjectGroup::Start(value);
}

void CDevice::Stop() {
    CEmuObjectGroup::Stop();
    if (resources) resources->UnmapAll();
    started = 0;
}

bool CDevice::SaveState(common::CStateArchive* archive) {
    return archive && resources && resources->SaveState(archive) && WriteVersionSection(archive, "_DEV");
}

bool CDevice::LoadState(common::CStateArchive* archive, void* context) {
    common::CNarrowString owner;
    owner.Format("Device \"%s\"", name_.c_str());
    if (!archive) {
        PrintError("[ERROR] %s state: no archive to read from", owner.c_str());
        return false;
    }
    // The resource set names its own problem.
    if (!resources || !resources->LoadState(archive, context)) return false;
    return ReadVersionSection(archive, "_DEV", owner.c_str());
}

bool CDevice::Reset(u16 flags) {
    for (size_t i = 0; i < children_.size(); ++i) {
        CEmuObject* child = children_[i];
        if (!child || !child->IsDevice() || !child->IsEnabled()) continue;
        if (!static_cast<CDevice*>(child)->Reset(flags)) return false;
    }
    return true;
}

bool CDevice::ListRegisters(common::CStringListBase*, bool, int) { return false; }

u32 CDevice::ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                            bool* stateError) {
    for (size_t i = 0; i < children_.size(); ++i) {
        CEmuObject* child = children_[i];
        if (!child || !child->IsDevice() || !child->IsEnabled(true)) continue;
        if (const u32 result = static_cast<CDevice*>(child)->ExecuteCommand(command, tokens, quiet, stateError))
            return result;
    }
    return 0;
}

bool CDevice::SetIrqResource(int irq, bool fixed, bool flag) {
    if (!resources || !resources->Remove("IRQ")) return false;
    if (irq < 0) return true;
    irqEnabled = fixed ? 1 : 0;
    irqNumber = irq;
    // The set takes irqEnabled as the fixed flag, then keeps the placement
    // state in it.
    return resources->BindIrqNumber("IRQ", flag, &irqEnabled, reinterpret_cast<u64*>(&irqNumber));
}

bool CDevice::SetIrqLevel(bool level, bool resultWithoutIrq, bool onlyIfNotPending) {
    if (!irqEnabled || !interruptBus) return resultWithoutIrq;
    const u32 line = static_cast<u32>(irqNumber);
    if (onlyIfNotPending && interruptBus->IsInterruptPending(line)) return true;
    return interruptBus->SetInterruptLine(line, level);
}

bool CDevice::RegisterTimedEvent(CBusClockInterface::EventCallback callback, const char* name) {
    return busClock && busClock->RegisterEvent(name, callback, this);
}

bool CDevice::WriteRegisterBytes(const void* value, i8 size, void* image, i8 imageSize, i8 offset) {
    // A negative offset would write in front of the image.
    if (offset < 0 || static_cast<int>(offset) + size > imageSize) return false;
    if (size <= 0) return true;
    u8* target = static_cast<u8*>(image) + offset;
    switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
        std::memcpy(target, value, static_cast<size_t>(size));
        break;
    default: {
        const u8* source = static_cast<const u8*>(value);
        for (int i = 0; i < size; ++i) target[i] = source[i];
        break;
    }
    }
    return true;
}

namespace {

void Report(CDevice* device, const u32* colour, const char* format, va_list args) {
    common::CNarrowString text;
    text.AppendFormatV(format, args);
    if (text.IsEmpty()) return;
    common::CConsole* console = device->computer ? device->computer->GetConsole() : device->GetConsole();
    if (console) console->PrintColored(text, colour, true);
}

}  // namespace

void CDevice::ReportMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report(this, &common::kConsoleNoticeColour, format, args);
    va_end(args);
}

void CDevice::ReportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report(this, &common::kConsoleErrorColour, format, args);
    va_end(args);
}

bool CDevice::LoadSettings(common::CStream* stream, bool reportChanges, bool* changed) {
    common::CSettingsRegistry registry;
    if (!RegisterSettings(&registry, reportChanges)) return false;
    SettingsLoad load{this, reportChanges};
    registry.SetContext(&load);
    registry.SetSectionLoader(LoadChildSection);
    registry.SetSectionDoneHandler(SettingsSectionDone);
    return reportChanges ? registry.Load(stream, changed, nullptr, nullptr) : registry.Load(stream);
}

bool CDevice::RegisterSettingsTree(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (!registry) return false;
    RegisterSettings(registry, onlyEnabled);
    for (size_t i = 0; i < children_.size(); ++i) {
        CEmuObject* child = children_[i];
        if (!child || !child->IsDevice()) continue;
        auto section = std::make_unique<common::CSettingsRegistry>();
        // A clash further down loses settings just as one here would.
        if (!static_cast<CDevice*>(child)->RegisterSettingsTree(section.get(), onlyEnabled)) return false;
        if (section->GetEntryCount() == 0 && section->GetSubsectionCount() == 0) continue;
        if (!registry->AddSubsection(child->GetName(), section.get())) return false;
        section.release();
    }
    return true;
}

bool CDevice::LoadOwnSection(void* context, common::CStream* stream, const common::CNarrowString* name,
                             bool* changed) {
    return LoadSectionNamedLike(context, stream, name, changed, false);
}

bool CDevice::LoadOwnSectionReporting(void* context, common::CStream* stream, const common::CNarrowString* name,
                                      bool* changed) {
    return LoadSectionNamedLike(context, stream, name, changed, true);
}

void CDevice::SetComputer(CComputerInterface* computerIn, CBusClock* busClockIn, CMemoryMap* memoryMapIn,
                          CPortSpace* portSpaceIn, CInterruptBus* interruptBusIn, CScreenSurface* screenIn,
                          CKeyboardHub* keyboardHubIn, CDriveManager* driveManagerIn, CMouseHub* mouseHubIn) {
    computer = computerIn;
    busClock = busClockIn;
    memoryMap = memoryMapIn;
    portSpace = portSpaceIn;
    interruptBus = interruptBusIn;
    screen = screenIn;
    keyboardHub = keyboardHubIn;
    driveManager = driveManagerIn;
    mouseHub = mouseHubIn;
    if (resources) resources->SetComputer(computerIn);
}

// ---- CDeviceSelector -------------------------------------------------------

CDeviceSelector::CDeviceSelector() { SetName("_DEVSEL"); }

CDeviceSelector::~CDeviceSelector() = default;

bool CDeviceSelector::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    // A key bound earlier keeps its binding.
    if (registry) registry->BindInt32(kSelectedIndexKey, &selectedIndex);
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CDeviceSelector::ValidateSettings(bool onlyEnabled) {
    bool ok = true;
    if (selectedIndex < 0 || selectedIndex >= GetChildCount()) {
        selectedIndex = 0;
        ok = false;
    }
    return CEmuObjectGroup::ValidateSettings(onlyEnabled) && ok;
}

bool CDeviceSelector::Start(int* value) {
    // An index that names no child would start the selector with none.
    if (selectedIndex < 0 || selectedIndex >= GetChildCount() || !ApplySelection()) return false;
    return CDevice::Start(value);
}

bool CDeviceSelector::ListRegisters(common::CStringListBase* list, bool full, int reserved) {
    bool any = false;
    for (size_t i = 0; i < children_.size(); ++i) {
        CEmuObject* child = children_[i];
        if (!child || !child->IsEnabled() || !child->IsDevice()) continue;
        if (static_cast<CDevice*>(child)->ListRegisters(list, full, reserved)) any = true;
    }
    return any;
}

void CDeviceSelector::SetChildLabel(int index, const common::CStringBase& text) {
    if (index < 0 || index >= GetChildCount()) return;
    while (labels.GetCount() <= index) labels.Add(common::CWideString());
    labels.GetAt(index)->AssignString(text);
}

bool CDeviceSelector::ApplySelection() {
    bool matched = false;
    for (int i = 0; i < GetChildCount(); ++i) {
        CEmuObject* child = children_[static_cast<size_t>(i)];
        if (!child) continue;
        child->SetEnabled(i == selectedIndex);
        if (i == selectedIndex) matched = true;
    }
    return matched;
}

}  // namespace emu
