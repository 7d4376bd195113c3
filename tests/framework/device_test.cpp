#include "framework/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/console.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"
#include "tests/framework/fakes.h"

namespace {

using common::CMemoryStream;
using common::CNarrowString;
using common::CSettingsRegistry;
using emu::CDevice;
using emu::CDeviceSelector;

// Logs the calls the device base forwards to it, by name.
class CProbe : public CDevice {
public:
    CProbe(std::vector<std::string>* log, bool resetOk = true, u32 commandAnswer = 0)
        : log_(log), resetOk_(resetOk), commandAnswer_(commandAnswer) {}

    bool Start(int* value) override {
        const bool parentStarted = parent_ && parent_->IsDevice() && static_cast<CDevice*>(parent_)->started;
        log_->push_back("start " + Name() + (parentStarted ? " (parent started)" : ""));
        return CDevice::Start(value);
    }
    void Stop() override {
        CDevice::Stop();
        log_->push_back("stop " + Name());
    }
    bool Reset(u16 flags) override {
        log_->push_back("reset " + Name());
        return CDevice::Reset(flags) && resetOk_;
    }
    u32 ExecuteCommand(const CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override {
        log_->push_back("command " + Name());
        return commandAnswer_ ? commandAnswer_ : CDevice::ExecuteCommand(command, tokens, quiet, stateError);
    }
    bool ListRegisters(common::CStringListBase*, bool, int) override {
        log_->push_back("list " + Name());
        return commandAnswer_ != 0;
    }

    std::string Name() const { return GetName().c_str(); }

private:
    std::vector<std::string>* log_;
    bool resetOk_;
    u32 commandAnswer_;
};

// A device with one 32-bit setting.
class CSettingsDevice : public CDevice {
public:
    CSettingsDevice(const char* key, i32 value) : key_(key), value(value) {}
    bool RegisterSettings(CSettingsRegistry* registry, bool onlyEnabled) override {
        if (registry) registry->BindInt32(key_, &value);
        return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
    }

private:
    CNarrowString key_;

public:
    i32 value;
};

// The machine's side for number resources, and its console.
class CFakeMachine : public fakes::CFakeMachine {
public:
    CFakeMachine() { console = &output; }

    bool OnResourceChanged(emu::CResourceWindow*) override {
        if (!device) return true;
        for (int i = 0; i < device->resources->GetCount(); ++i) {
            emu::CResourceWindow* resource = device->resources->GetAt(i);
            if (resource->GetKind() == emu::kResourceIrqNumber && !mapper.MapIrqNumber(resource)) return false;
        }
        return true;
    }
    bool ReleaseResource(emu::CResourceWindow* resource, void*) override {
        resource->SetPlaced(false, 0, 0);
        return true;
    }

    common::CConsole output;
    emu::CResourceMapper mapper;
    CDevice* device = nullptr;
};

std::vector<std::string> ConsoleLines(common::CConsole& console, std::vector<u32>* colours = nullptr) {
    std::vector<std::string> lines;
    for (int i = 0; i < console.GetLineCount(); ++i) {
        CNarrowString text;
        u32 colour = 0;
        console.GetLine(i, &text, &colour);
        lines.push_back(text.c_str());
        if (colours) colours->push_back(colour);
    }
    return lines;
}

// ---- Tree walks -----------------------------------------------------------

TEST(Device, ResetWalksEnabledDevicesAndStopsAtTheFirstFailure) {
    for (bool middleOk : {false, true}) {
        std::vector<std::string> log;
        CDevice root;
        root.AddChild(new CProbe(&log), "A");
        auto* disabled = new CProbe(&log);
        disabled->AddChild(new CProbe(&log), "B1");
        disabled->SetEnabled(false);
        root.AddChild(disabled, "B");
        auto* plain = new emu::CEmuObjectGroup;  // no device: its devices are not reached
        plain->AddChild(new CProbe(&log), "C1");
        root.AddChild(plain, "C");
        root.AddChild(new CProbe(&log, middleOk), "D");
        root.AddChild(new CProbe(&log), "E");
        EXPECT_EQ(root.Reset(emu::kResetAllResources), middleOk);
        const std::vector<std::string> expected =
            middleOk ? std::vector<std::string>{"reset A", "reset D", "reset E"}
                     : std::vector<std::string>{"reset A", "reset D"};
        EXPECT_EQ(log, expected);
    }
}

TEST(Device, StartMarksTheDeviceBeforeItsChildrenAndStopUnplaces) {
    std::vector<std::string> log;
    CFakeMachine machine;
    CProbe root(&log);
    root.SetName("ROOT");
    root.AddChild(new CProbe(&log), "A");
    root.SetComputer(&machine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    machine.device = &root;
    ASSERT_TRUE(root.SetIrqResource(3, false, false));
    int value = 0;
    ASSERT_TRUE(root.Start(&value));
    ASSERT_TRUE(machine.OnResourceChanged(nullptr));
    EXPECT_EQ(root.irqEnabled, 1);
    root.Stop();
    EXPECT_EQ(log, (std::vector<std::string>{"start ROOT", "start A (parent started)", "stop A", "stop ROOT"}));
    EXPECT_EQ(root.started, 0);
    EXPECT_EQ(root.irqEnabled, 0);
}

TEST(Device, ExecuteCommandAndListRegisters) {
    std::vector<std::string> log;
    CDevice root;
    auto* off = new CProbe(&log, true, 300);
    off->SetEnabled(false);
    root.AddChild(off, "OFF");
    root.AddChild(new CProbe(&log), "ZERO");
    root.AddChild(new CProbe(&log, true, 7), "SEVEN");
    root.AddChild(new CProbe(&log, true, 9), "NINE");
    EXPECT_EQ(root.ExecuteCommand(CNarrowString("HELP"), nullptr, false, nullptr), 7u);
    EXPECT_EQ(log, (std::vector<std::string>{"command ZERO", "command SEVEN"}));
    log.clear();
    root.SetEnabled(false);  // children are no longer enabled up to the root
    EXPECT_EQ(root.ExecuteCommand(CNarrowString("HELP"), nullptr, false, nullptr), 0u);
    EXPECT_FALSE(root.ListRegisters(nullptr, true, 0));
    EXPECT_TRUE(log.empty());

    CDeviceSelector selector;
    selector.AddChild(new CProbe(&log, true, 1), "X");
    auto* hidden = new CProbe(&log, true, 1);
    hidden->SetEnabled(false);
    selector.AddChild(hidden, "Y");
    selector.AddChild(new CProbe(&log), "Z");
    EXPECT_TRUE(selector.ListRegisters(nullptr, true, 0));
    EXPECT_EQ(log, (std::vector<std::string>{"list X", "list Z"}));
}

// ---- IRQ ------------------------------------------------------------------

struct LineSource {
    bool pending = false;
    std::vector<std::pair<u32, bool>> levels;

    static bool SetLine(void* context, u32 line, bool level) {
        static_cast<LineSource*>(context)->levels.push_back({line, level});
        return true;
    }
    static bool Pending(void* context, u32) { return static_cast<LineSource*>(context)->pending; }
};

TEST(Device, IrqResourceAndLevel) {
    CFakeMachine machine;
    emu::CInterruptBus bus;
    LineSource source;
    ASSERT_TRUE(bus.AddSource(&source, nullptr, LineSource::SetLine, LineSource::Pending));
    CDevice device;
    device.SetComputer(&machine, nullptr, nullptr, nullptr, &bus, nullptr, nullptr, nullptr, nullptr);
    machine.device = &device;

    // Without a placed IRQ nothing reaches the bus.
    EXPECT_FALSE(device.SetIrqLevel(true, false, true));
    EXPECT_TRUE(device.SetIrqLevel(true, true, false));
    ASSERT_TRUE(device.SetIrqResource(5, false, false));
    EXPECT_EQ(device.irqEnabled, 1);
    EXPECT_EQ(device.irqNumber, 5);
    EXPECT_TRUE(source.levels.empty());

    struct Case {
        bool level, onlyIfNotPending, pending;
        bool lineSet;
    } cases[] = {
        {true, true, true, false},  // already pending: the line is left alone
        {true, true, false, true},
        {true, false, true, true},
        {false, false, false, true},
    };
    for (const Case& c : cases) {
        source.levels.clear();
        source.pending = c.pending;
        EXPECT_TRUE(device.SetIrqLevel(c.level, false, c.onlyIfNotPending));
        const std::vector<std::pair<u32, bool>> expected =
            c.lineSet ? std::vector<std::pair<u32, bool>>{{5u, c.level}} : std::vector<std::pair<u32, bool>>{};
        EXPECT_EQ(source.levels, expected) << c.level << c.onlyIfNotPending << c.pending;
    }

    ASSERT_TRUE(device.SetIrqResource(-1, false, false));
    EXPECT_EQ(device.resources->Find("IRQ"), nullptr);
    EXPECT_EQ(device.irqEnabled, 0);
    source.levels.clear();
    EXPECT_FALSE(device.SetIrqLevel(true, false, false));
    EXPECT_TRUE(source.levels.empty());
}

// ---- Registers, events, messages -------------------------------------------

TEST(Device, WriteRegisterBytes) {
    const u8 value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        int offset, size, imageSize;
        bool ok;
        int written;  // bytes expected from offset on
    } cases[] = {
        {6, 4, 8, false, 0}, {4, 4, 8, true, 4}, {0, 3, 8, true, 3},  {5, 3, 8, true, 3},
        {0, 8, 8, true, 8},  {7, 1, 8, true, 1}, {2, 0, 8, true, 0},  {-1, 1, 8, false, 0},
        {-4, 4, 8, false, 0}, {100, 100, 8, false, 0}, {8, 1, 8, false, 0},
    };
    for (const Case& c : cases) {
        // The image sits inside guard bytes that must never change.
        u8 buffer[24];
        std::memset(buffer, 0xEE, sizeof buffer);
        u8* image = buffer + 8;
        EXPECT_EQ(CDevice::WriteRegisterBytes(value, static_cast<i8>(c.size), image, static_cast<i8>(c.imageSize),
                                              static_cast<i8>(c.offset)),
                  c.ok)
            << c.offset << "/" << c.size;
        for (int i = -8; i < 16; ++i) {
            const bool inside = i >= c.offset && i < c.offset + c.written;
            const u8 expected = inside ? value[i - c.offset] : 0xEE;
            EXPECT_EQ(image[i], expected) << c.offset << "/" << c.size << " byte " << i;
        }
    }
}

bool NoEvent(void*, emu::CBusClockInterface::CArmedEvent*) { return false; }

TEST(Device, RegisterTimedEventNeedsABusClock) {
    CDevice device;
    device.SetName("PITC");
    EXPECT_FALSE(device.RegisterTimedEvent(NoEvent, "Tick"));
    emu::CBusClock clock;
    device.SetComputer(nullptr, &clock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(device.RegisterTimedEvent(NoEvent, "Tick"));
    emu::CBusClock::CTimedEvent found;
    EXPECT_TRUE(clock.FindDeclaration("PITC", "Tick", &found, nullptr));
    EXPECT_EQ(found.owner, &device);
}

TEST(Device, ReportsGoToTheMachinesConsole) {
    CFakeMachine machine;
    common::CConsole own;
    CDevice device;
    device.SetConsole(&own);
    device.ReportMessage("before %d", 1);
    device.SetComputer(&machine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    device.ReportMessage("%s", "");
    device.ReportMessage("message %d", static_cast<i32>(-2));
    device.ReportError("error %s", "x");
    std::vector<u32> colours;
    EXPECT_EQ(ConsoleLines(machine.output, &colours), (std::vector<std::string>{"message -2", "error x"}));
    EXPECT_EQ(colours, (std::vector<u32>{common::kConsoleNoticeColour, common::kConsoleErrorColour}));
    EXPECT_EQ(ConsoleLines(own), (std::vector<std::string>{"before 1"}));
}

// ---- Selector -------------------------------------------------------------

TEST(DeviceSelector, ValidationAndStart) {
    struct Case {
        i32 index;
        bool valid;
        bool starts;
        const char* started;  // the child that starts, or null
    } cases[] = {
        {1, true, true, "B"}, {5, false, false, nullptr}, {3, false, false, nullptr}, {-1, false, false, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        CDeviceSelector selector;
        EXPECT_STREQ(selector.GetName().c_str(), "_DEVSEL");
        for (const char* name : {"A", "B", "C"}) selector.AddChild(new CProbe(&log), name);

        selector.selectedIndex = c.index;
        EXPECT_EQ(selector.ValidateSettings(false), c.valid) << c.index;
        EXPECT_EQ(selector.selectedIndex, c.valid ? c.index : 0);

        // Starting without validation.
        selector.selectedIndex = c.index;
        int value = 0;
        EXPECT_EQ(selector.Start(&value), c.starts) << c.index;
        EXPECT_EQ(selector.started, c.starts ? 1 : 0);
        const std::vector<std::string> expected =
            c.started ? std::vector<std::string>{std::string("start ") + c.started + " (parent started)"}
                      : std::vector<std::string>{};
        EXPECT_EQ(log, expected) << c.index;
        // A refused start leaves the children as they were: all enabled.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(selector.GetChild(i)->IsEnabled(), !c.starts || i == c.index) << i;
    }
}

TEST(DeviceSelector, Labels) {
    CDeviceSelector selector;
    for (const char* name : {"A", "B", "C"}) selector.AddChild(new CDevice, name);
    selector.SetChildLabel(3, CNarrowString("ignored"));
    selector.SetChildLabel(-1, CNarrowString("ignored"));
    EXPECT_EQ(selector.labels.GetCount(), 0);
    selector.SetChildLabel(2, common::CWideString(u"VGA \u00e9"));
    ASSERT_EQ(selector.labels.GetCount(), 3);
    EXPECT_TRUE(selector.labels.GetAt(0)->IsEmpty());
    EXPECT_EQ(selector.labels.GetAt(2)->CompareW(u"VGA \u00e9"), 0);
}

// ---- Settings -------------------------------------------------------------

// ROOT ("Speed") > CHIP ("Mode") > SUB ("Depth"), and a selector of two
// alternatives with settings of their own.
struct SettingsTree {
    SettingsTree() {
        root.SetName("ROOT");
        root.AddChild(chip, "CHIP");
        chip->AddChild(sub, "SUB");
        root.AddChild(selector, "VIDEO");
        selector->AddChild(alpha, "ALPHA");
        selector->AddChild(beta, "BETA");
        selector->selectedIndex = 1;
    }
    void Scramble() {
        root.value = chip->value = sub->value = alpha->value = beta->value = -1;
        selector->selectedIndex = 0;
    }
    std::vector<i32> Values() const {
        return {root.value, chip->value, sub->value, selector->selectedIndex, alpha->value, beta->value};
    }

    CSettingsDevice root{"Speed", 1};
    CSettingsDevice* chip = new CSettingsDevice("Mode", 2);
    CSettingsDevice* sub = new CSettingsDevice("Depth", 3);
    CDeviceSelector* selector = new CDeviceSelector;
    CSettingsDevice* alpha = new CSettingsDevice("Alpha", 4);
    CSettingsDevice* beta = new CSettingsDevice("Beta", 5);
};

TEST(DeviceSettings, RoundTripThroughAMemoryStream) {
    SettingsTree tree;
    CSettingsRegistry registry;
    ASSERT_TRUE(tree.root.RegisterSettingsTree(&registry, false));
    ASSERT_NE(registry.GetSubsection(CNarrowString("CHIP")), nullptr);
    ASSERT_NE(registry.GetSubsection(CNarrowString("CHIP"))->GetSubsection(CNarrowString("SUB")), nullptr);
    ASSERT_NE(registry.GetSubsection(CNarrowString("VIDEO")), nullptr);
    const common::CVariantRef* index =
        registry.GetSubsection(CNarrowString("VIDEO"))->GetEntry(CNarrowString("SelectedIndex"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetType(), common::kVariantS32);
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0));
    ASSERT_TRUE(registry.Save(&stream));
    const std::vector<i32> saved = tree.Values();

    tree.Scramble();
    ASSERT_TRUE(stream.Seek(0));
    EXPECT_TRUE(tree.root.LoadSettings(&stream, false, nullptr));
    EXPECT_EQ(tree.Values(), saved);

    // Reporting changes: only a differing stored value sets the flag.
    for (bool scramble : {false, true}) {
        if (scramble) tree.beta->value = 42;
        bool changed = false;
        ASSERT_TRUE(stream.Seek(0));
        EXPECT_TRUE(tree.root.LoadSettings(&stream, true, &changed));
        EXPECT_EQ(changed, scramble);
        EXPECT_EQ(tree.Values(), saved);
    }

    // The loaders for a section named like the device.
    ASSERT_TRUE(stream.Seek(0));
    const CNarrowString other("OTHER");
    EXPECT_FALSE(CDevice::LoadOwnSection(&tree.root, &stream, &other, nullptr));
    EXPECT_EQ(stream.GetPosition(), 0);
    tree.Scramble();
    const CNarrowString rootName("ROOT");
    bool changed = false;
    EXPECT_TRUE(CDevice::LoadOwnSectionReporting(&tree.root, &stream, &rootName, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(tree.Values(), saved);
}

TEST(DeviceSettings, UnknownSubsectionIsSkipped) {
    SettingsTree tree;
    CSettingsRegistry registry;
    i32 speed = 9, ghost = 100, mode = 5;
    registry.BindInt32(CNarrowString("Speed"), &speed);
    auto* ghostSection = new CSettingsRegistry;
    ghostSection->BindInt32(CNarrowString("Speed"), &ghost);
    ASSERT_TRUE(registry.AddSubsection(CNarrowString("GHOST"), ghostSection));
    auto* chipSection = new CSettingsRegistry;
    chipSection->BindInt32(CNarrowString("Mode"), &mode);
    ASSERT_TRUE(registry.AddSubsection(CNarrowString("CHIP"), chipSection));
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0));
    ASSERT_TRUE(registry.Save(&stream));
    ASSERT_TRUE(stream.Seek(0));
    EXPECT_TRUE(tree.root.LoadSettings(&stream, false, nullptr));
    EXPECT_EQ(tree.root.value, 9);
    EXPECT_EQ(tree.chip->value, 5);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(DeviceSettings, DuplicateChildNamesWithSettingsAreRefused) {
    struct Case {
        bool nested;
        bool withSettings;
        bool ok;
    } cases[] = {{false, true, false}, {false, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        CDevice root;
        CDevice* parent = &root;
        if (c.nested) {
            parent = new CDevice;
            root.AddChild(parent, "MID");
        }
        for (int i = 0; i < 2; ++i) {
            CDevice* child = c.withSettings ? new CSettingsDevice(i ? "B" : "A", i) : new CDevice;
            parent->AddChild(child, "SAME");
        }
        CSettingsRegistry registry;
        EXPECT_EQ(root.RegisterSettingsTree(&registry, false), c.ok) << c.nested << c.withSettings;
    }
    CDevice root;
    EXPECT_FALSE(root.RegisterSettingsTree(nullptr, false));
}

// ---- State ----------------------------------------------------------------

// A narrow string record: descriptor 0x81, check byte, 16-bit length, text.
void Record(std::vector<u8>* out, const char* text) {
    const u8 length = static_cast<u8>(std::strlen(text));
    out->insert(out->end(), {0x81, static_cast<u8>(0x81 ^ length), length, 0x00});
    out->insert(out->end(), text, text + length);
}

// A section holding the u8 field "VER".
std::vector<u8> VersionSection(const char* name, u8 version) {
    std::vector<u8> bytes;
    bytes.push_back(0xF0);
    Record(&bytes, name);
    bytes.push_back(0xF8);
    Record(&bytes, "VER");
    bytes.push_back(0x00);  // u8
    bytes.push_back(version);
    bytes.push_back(0xFF);
    Record(&bytes, name);
    return bytes;
}

std::vector<u8> Join(const std::vector<u8>& a, const std::vector<u8>& b) {
    std::vector<u8> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(DeviceState, SavesCfpThenDev) {
    CDevice device;
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0));
    common::CStateArchive archive(&stream);
    ASSERT_TRUE(device.SaveState(&archive));
    const std::vector<u8> expected = Join(VersionSection("_CFP", 0), VersionSection("_DEV", 0));
    ASSERT_EQ(stream.GetSize(), static_cast<i64>(expected.size()));
    EXPECT_EQ(std::vector<u8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()), expected);
}

TEST(DeviceState, LoadMismatchesFailWithAnErrorLine) {
    const std::vector<u8> good = Join(VersionSection("_CFP", 0), VersionSection("_DEV", 0));
    std::vector<u8> truncated = good;
    truncated.resize(good.size() - 3);
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* mentions;  // null: loads
    } cases[] = {
        {"good", good, nullptr},
        {"_CFP version 1", Join(VersionSection("_CFP", 1), VersionSection("_DEV", 0)), "\"_CFP\""},
        {"_DEV version 1", Join(VersionSection("_CFP", 0), VersionSection("_DEV", 1)), "\"_DEV\""},
        {"other section", Join(VersionSection("_CFP", 0), VersionSection("_DEX", 0)), "\"_DEV\""},
        {"no _CFP", VersionSection("_DEV", 0), "\"_CFP\""},
        {"truncated", truncated, "\"_DEV\""},
        {"empty", {}, "\"_CFP\""},
    };
    for (const Case& c : cases) {
        common::CConsole console;
        CDevice device;
        device.SetName("UART");
        device.SetConsole(&console);
        std::vector<u8> bytes = c.bytes;
        CMemoryStream stream;
        ASSERT_TRUE(stream.Create(0));
        if (!bytes.empty()) {
            ASSERT_EQ(stream.Write(bytes.data(), static_cast<i64>(bytes.size())), static_cast<i64>(bytes.size()));
        }
        ASSERT_TRUE(stream.Seek(0));
        common::CStateArchive archive(&stream);
        EXPECT_EQ(device.LoadState(&archive, nullptr), c.mentions == nullptr) << c.what;
        std::vector<u32> colours;
        const std::vector<std::string> lines = ConsoleLines(console, &colours);
        if (!c.mentions) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].rfind("[ERROR] Device \"UART\"", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
        EXPECT_EQ(colours[0], common::kConsoleErrorColour);
    }
}

}  // namespace
