// The keyboard controller base (numpad mouse, settings, menu, "_KEYBD") and
// the 8042's saved state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/i8042.h"
#include "devices/kbc_base.h"
#include "devices/kbc_command_processor.h"
#include "devices/ps2_keyboard.h"
#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/variant.h"
#include "framework/input_hubs.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CKbc8042;
namespace sb = state_bytes;

// A controller that records what reaches it.
class CRecordingController : public emu::CKeyboardControllerBase {
public:
    void OnHostKey(u8 code, bool down) override { keys.push_back({code, down}); }
    std::vector<std::pair<u8, bool>> keys;
};

struct MouseLog {
    std::vector<emu::CMouseEvent> events;
    static void Listen(void* context, const emu::CMouseEvent* event) {
        static_cast<MouseLog*>(context)->events.push_back(*event);
    }
};

struct NumpadFixture {
    explicit NumpadFixture(int mode, bool available = true) {
        kbc = f.Add(new CRecordingController, "KBC");
        kbc->SetNumpadMouseAvailable(available);
        kbc->numpadMode = mode;
        EXPECT_TRUE(f.Start(4000));
        f.machine.GetMouseHub()->AddListener(&mouse, &MouseLog::Listen);
        // Into phase with the 50 Hz event: one period holds one firing.
        Ticks(1);
    }
    void Ticks(int n) { f.advanceBusTicks(static_cast<u64>(n) * 80); }
    void Key(u8 code, bool down) { f.machine.GetKeyboardHub()->OnKeyEvent(code, down); }

    CDeviceFixture f;
    CRecordingController* kbc = nullptr;
    MouseLog mouse;
};

TEST(KeyboardControllerBase, NumpadAsKeys) {
    NumpadFixture n(0);
    n.Key(97, true);
    n.Key(97, false);
    EXPECT_EQ(n.kbc->keys, (std::vector<std::pair<u8, bool>>{{97, true}, {97, false}}));
    EXPECT_TRUE(n.mouse.events.empty());
}

TEST(KeyboardControllerBase, NumpadAsMouse) {
    NumpadFixture n(1);
    n.Key(97, true);
    ASSERT_EQ(n.mouse.events.size(), 1u);
    EXPECT_EQ(n.mouse.events[0].dx, -10.0);
    EXPECT_EQ(n.mouse.events[0].dy, 10.0);
    EXPECT_EQ(n.mouse.events[0].ix, -10);
    EXPECT_EQ(n.mouse.events[0].iy, 10);
    EXPECT_TRUE(n.kbc->keys.empty());
    n.Key(97, false);
    EXPECT_EQ(n.kbc->keys, (std::vector<std::pair<u8, bool>>{{97, false}}));
    // Buttons: keypad 5 left, keypad Enter right; no motion, no keys.
    n.mouse.events.clear();
    n.kbc->keys.clear();
    n.Key(101, true);
    n.Key(108, true);
    n.Key(101, false);
    n.Key(108, false);
    std::vector<u32> buttons;
    for (const emu::CMouseEvent& e : n.mouse.events) {
        buttons.push_back(e.buttons);
        EXPECT_EQ(e.dx, 0.0);
        EXPECT_EQ(e.dy, 0.0);
    }
    EXPECT_EQ(buttons, (std::vector<u32>{1, 3, 2, 0}));
    EXPECT_TRUE(n.kbc->keys.empty());
    // Keypad + and other keys still go to the controller.
    n.Key(107, true);
    n.Key(65, true);
    EXPECT_EQ(n.kbc->keys, (std::vector<std::pair<u8, bool>>{{107, true}, {65, true}}));
}

TEST(KeyboardControllerBase, HeldDirectionKeyRepeats) {
    NumpadFixture n(1);
    n.Key(104, true);
    std::vector<size_t> countAfterTick;
    for (int t = 1; t <= 10; ++t) {
        n.Ticks(1);
        countAfterTick.push_back(n.mouse.events.size());
    }
    // At the press, after five ticks (100 ms), then every tick (20 ms).
    EXPECT_EQ(countAfterTick, (std::vector<size_t>{1, 1, 1, 1, 2, 3, 4, 5, 6, 7}));
    for (const emu::CMouseEvent& e : n.mouse.events) {
        EXPECT_EQ(e.dx, 0.0);
        EXPECT_EQ(e.dy, -10.0);
    }
    n.Key(104, false);
    n.Ticks(3);
    EXPECT_EQ(n.mouse.events.size(), 7u);
}

TEST(KeyboardControllerBase, RegistersNumpadMode) {
    CRecordingController kbc;
    common::CSettingsRegistry registry;
    ASSERT_TRUE(kbc.RegisterSettings(&registry, false));
    common::CVariantRef* entry = registry.GetEntry(common::CNarrowString("NumpadMode"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(registry.GetEntryCount(), 1);
}

TEST(KeyboardControllerBase, SettingsAndMenu) {
    struct Case {
        i32 mode;
        bool available;
        bool valid;
        i32 after;
    } const cases[] = {
        {0, false, true, 0}, {1, true, true, 1}, {1, false, false, 0}, {2, true, false, 0}, {-1, true, false, 0},
    };
    for (const Case& c : cases) {
        CRecordingController kbc;
        kbc.SetNumpadMouseAvailable(c.available);
        kbc.numpadMode = c.mode;
        EXPECT_EQ(kbc.ValidateSettings(false), c.valid) << c.mode;
        EXPECT_EQ(kbc.numpadMode, c.after) << c.mode;
    }
    CRecordingController kbc;
    common::CMenuItem none;
    kbc.BuildMenu(&none, 5);
    EXPECT_EQ(none.GetChildCount(), 0);
    kbc.SetNumpadMouseAvailable(true);
    common::CMenuItem menu;
    kbc.BuildMenu(&menu, 5);
    ASSERT_EQ(menu.GetChildCount(), 1);
    common::CMenuItemBase* usage = menu.GetChild(0);
    ASSERT_EQ(usage->GetChildCount(), 3);
    EXPECT_TRUE(usage->GetChild(0)->IsChecked());
    usage->GetChild(2)->Activate();
    EXPECT_EQ(kbc.numpadMode, 1);
    common::CMenuItem other;
    kbc.BuildMenu(&other, 4);
    EXPECT_EQ(other.GetChildCount(), 0);
}

Bytes KeybdSection(u8 version) {
    return sb::Join({sb::Begin("_KEYBD"), sb::U8Field("VER", version), sb::End("_KEYBD")});
}

TEST(KeyboardControllerBase, StateIsItsVersionSection) {
    NumpadFixture n(0);
    const Bytes golden = sb::Join({sb::DeviceBase(), KeybdSection(0)});
    EXPECT_EQ(n.f.SaveOwn(n.kbc), golden);
    EXPECT_TRUE(n.f.LoadOwn(n.kbc, golden));
    n.f.console.Clear();
    EXPECT_FALSE(n.f.LoadOwn(n.kbc, sb::Join({sb::DeviceBase(), KeybdSection(1)})));
    EXPECT_EQ(n.f.ConsoleLines().size(), 1u);
}

// ---- the 8042's state

Bytes LE(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
Bytes U32F(const char* tag, u32 v) { return sb::Field(tag, 0x03, LE(v, 4)); }
Bytes I32F(const char* tag, i32 v) { return sb::Field(tag, 0x43, LE(static_cast<u32>(v), 4)); }

struct KbcState {
    u8 status = 0x10;
    u8 skipTicks = 1;
    // "BFIN" holds its byte, "BFIW" the whole word; states saved before
    // the whole word was kept end at the mouse queue.
    u32 inputWord = 0;
    bool wholeWord = true;
    i32 delay = 1225;
    i32 statusReads = 0;
    Bytes output, keyboard, mouse;
};

Bytes Queue(const char* sizeTag, const char* dataTag, const Bytes& bytes) {
    Bytes out = U32F(sizeTag, static_cast<u32>(bytes.size()));
    if (!bytes.empty()) out = sb::Join({out, sb::BlockField(dataTag, bytes)});
    return out;
}

Bytes KbcOwn(const KbcState& s) {
    return sb::Join({sb::DeviceBase(), KeybdSection(0), sb::U8Field("VER", 0), sb::BoolField("ALTG", false),
                     sb::BoolField("MPS2", true), sb::BoolField("KATA", true), sb::BoolField("MATA", true),
                     sb::U8Field("CMDB", 0x63), sb::U8Field("INPB", 0xB0), sb::U8Field("OUPB", 0xCF),
                     sb::U8Field("LDAT", 0xFF), sb::U8Field("STAV", s.status), sb::U8Field("TOUT", 0),
                     sb::U8Field("LAKB", 0), sb::U8Field("NESK", s.skipTicks), sb::U8Field("RDDL", 0),
                     sb::BoolField("STMD", true), sb::BoolField("AMDR", false), sb::BoolField("HDRH", false),
                     I32F("ARDL", s.delay), I32F("ARRT", 245), I32F("EOSR", s.statusReads),
                     sb::U8Field("BFIN", static_cast<u8>(s.inputWord)), Queue("BOFS", "BOFD", s.output),
                     Queue("BKFS", "BKFD", s.keyboard), Queue("BMFS", "BMFD", s.mouse),
                     s.wholeWord ? U32F("BFIW", s.inputWord) : Bytes{}});
}

Bytes Head(const char* name) { return sb::Join({sb::Begin(name), sb::U8Field("_VER", 0), sb::BoolField("_ENBL", true)}); }

Bytes ProcessorOwn(u8 version = 0) {
    Bytes ram(128, 0);
    ram[0x2B] = 0x20;
    return sb::Join({sb::DeviceBase(), sb::U8Field("VER", version), sb::BoolField("ENKB", false),
                     sb::BlockField("IRAM", ram)});
}

Bytes KeyboardOwn(u8 version = 0) {
    return sb::Join({sb::DeviceBase(), sb::U8Field("VER", version), sb::BoolField("ENSC", true),
                     sb::U8Field("SCAS", 2), sb::U8Field("AREP", 0x2A)});
}

struct KbcStateFixture {
    KbcStateFixture() {
        kbc = f.Add(new CKbc8042, "Keyboard");
        EXPECT_TRUE(kbc->SetIrqs(1, 12));
        EXPECT_TRUE(kbc->SetPorts(0x64, 0x64, 0x60));
        kbc->SetMouseAttached(true);
        EXPECT_TRUE(f.Start(22050));
        f.advanceBusTicks(9);
    }
    CDeviceFixture f;
    CKbc8042* kbc = nullptr;
};

TEST(Kbc8042State, GoldenWithBothChildren) {
    KbcStateFixture k;
    const Bytes golden = sb::Join({Head("Keyboard"), KbcOwn(KbcState{}), Head("KBS"), ProcessorOwn(), sb::End("KBS"),
                                   Head("KBS"), KeyboardOwn(), sb::End("KBS"), sb::End("Keyboard")});
    EXPECT_EQ(k.f.Save(k.kbc), golden);
    // Queued bytes and a pending command go as they stand.
    k.kbc->OnHostKey(65, true);
    k.f.out8(0x64, 0xAD);
    KbcState s;
    s.status = 0x1A;
    s.skipTicks = 1;
    // The byte, pending (bit 31), from the command port (bit 24).
    s.inputWord = 0x810000AD;
    s.statusReads = 2;
    s.keyboard = {0x1E};
    EXPECT_EQ(k.f.SaveOwn(k.kbc), KbcOwn(s));
}

// A state saved before the whole input word was kept, and one whose whole
// word has nothing pending while its status says input full: neither leaves
// the input buffer full.
TEST(Kbc8042State, LoadTakesNothingPendingAndClearsIbf) {
    for (const bool wholeWord : {false, true}) {
        SCOPED_TRACE(wholeWord ? "whole word" : "older state");
        KbcState s;
        s.wholeWord = wholeWord;
        s.status = 0x1B;  // output full, input full, command write
        s.skipTicks = 1;
        s.inputWord = 0x20;
        s.output = {0x55, 0x66};
        s.delay = 612;
        KbcStateFixture k;
        ASSERT_TRUE(k.f.LoadOwn(k.kbc, KbcOwn(s)));
        EXPECT_EQ(k.kbc->GetState().status, 0x19);
        EXPECT_EQ(k.kbc->GetState().inputWord, 0x20u);
        EXPECT_EQ(k.kbc->GetState().typematicDelay, 612);
        EXPECT_EQ(k.kbc->GetTypematicCountdown(), -1);
        // The guest reads on and can write again; the loaded byte is not run.
        EXPECT_EQ(k.f.in8(0x60), 0x55);
        EXPECT_EQ(k.f.in8(0x60), 0x66);
        k.f.out8(0x60, 0xEE);
        std::vector<u8> got;
        for (int i = 0; i < 20; ++i) {
            k.f.advanceBusTicks(9);
            if (k.f.in8(0x64, true) & 1) got.push_back(k.f.in8(0x60));
        }
        EXPECT_EQ(got, (std::vector<u8>{0xEE}));
    }
}

TEST(Kbc8042State, MalformedStatesAreRefusedWhole) {
    const auto with = [](auto change) {
        KbcState s;
        change(s);
        return KbcOwn(s);
    };
    Bytes wrongType = KbcOwn(KbcState{});
    {
        // "ARDL" as an unsigned field.
        const Bytes good = I32F("ARDL", 1225);
        const Bytes bad = U32F("ARDL", 1225);
        const auto at = std::search(wrongType.begin(), wrongType.end(), good.begin(), good.end());
        std::copy(bad.begin(), bad.end(), at);
    }
    Bytes version = KbcOwn(KbcState{});
    version[sb::DeviceBase().size() + KeybdSection(0).size() + sb::U8Field("VER", 0).size() - 1] = 1;
    const struct {
        const char* what;
        Bytes bytes;
        const char* names;
    } cases[] = {
        {"version", version, "\"VER\""},
        {"base version", sb::Join({sb::DeviceBase(), KeybdSection(1)}), "\"VER\""},
        {"output queue over 1024", with([](KbcState& s) { s.output = Bytes(1025, 1); }), "\"BOFS\""},
        {"keyboard queue over 1024", with([](KbcState& s) { s.keyboard = Bytes(1025, 1); }), "\"BKFS\""},
        {"mouse queue over 1024", with([](KbcState& s) { s.mouse = Bytes(1025, 1); }), "\"BMFS\""},
        {"field of another type", wrongType, "\"ARDL\""},
        {"whole input word of another byte", [] {
             KbcState s;
             s.inputWord = 0x20;
             s.wholeWord = false;
             return sb::Join({KbcOwn(s), U32F("BFIW", 0x80000021)});
         }(),
         "\"BFIW\""},
        {"undefined input-word bit 25", with([](KbcState& s) { s.inputWord = 0x82000020; }), "\"BFIW\""},
        {"whole input word of another type", [] {
             KbcState s;
             s.wholeWord = false;
             return sb::Join({KbcOwn(s), sb::U8Field("BFIW", 0)});
         }(),
         "\"BFIW\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KbcStateFixture k;
        k.kbc->OnHostKey(66, true);
        const Bytes before = k.f.SaveOwn(k.kbc);
        k.f.console.Clear();
        EXPECT_FALSE(k.f.LoadOwn(k.kbc, c.bytes));
        const auto lines = k.f.ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
        EXPECT_EQ(k.f.SaveOwn(k.kbc), before);
    }
    KbcStateFixture k;
    EXPECT_TRUE(k.f.LoadOwn(k.kbc, with([](KbcState& s) { s.mouse = Bytes(1024, 1); })));
    EXPECT_EQ(k.kbc->GetMouseQueued(), 1024);
}

// A byte on its way in either direction survives save, load and save: the
// same bytes come back, and the loaded controller then gives the guest what
// the saved one gave. Each row sets the controller up through its ports,
// is saved, runs on, and is loaded into a fresh controller that runs the
// same way; the guest reads what port 60h offers within 40 ticks.
TEST(Kbc8042State, PendingBytesInBothDirectionsSurviveSaveLoadSave) {
    const struct Row {
        const char* what;
        std::function<void(KbcStateFixture&)> setUp;  // leaves the byte pending
        u8 status;                                  // status port at the save
        std::function<void(KbcStateFixture&)> after;  // the guest's next writes
        std::vector<u8> reads;
    } rows[] = {
        // ECHO (EEh) to the keyboard, not yet taken: input full.
        {"a data byte to the keyboard", [](KbcStateFixture& k) { k.f.out8(0x60, 0xEE); }, 0x12, nullptr, {0xEE}},
        // Read command byte (20h), not yet run: input full, command write.
        {"a command to the controller", [](KbcStateFixture& k) { k.f.out8(0x64, 0x20); }, 0x1A, nullptr, {0x63}},
        // Write command byte (60h) taken, its parameter awaited: the next
        // data byte is the command byte (45h), read back by 20h.
        {"a command awaiting its parameter",
         [](KbcStateFixture& k) {
             k.f.out8(0x64, 0x60);
             for (int i = 0; i < 10 && (k.f.in8(0x64, true) & 0x02); ++i) k.f.advanceBusTicks(9);
         },
         0x18,
         [](KbcStateFixture& k) {
             k.f.out8(0x60, 0x45);
             for (int i = 0; i < 10 && (k.f.in8(0x64, true) & 0x02); ++i) k.f.advanceBusTicks(9);
             k.f.out8(0x64, 0x20);
         },
         {0x45}},
        // A key's make code in the output buffer, not yet read: output full.
        {"a scan code to the host",
         [](KbcStateFixture& k) {
             k.kbc->OnHostKey(65, true);
             for (int i = 0; i < 10 && !(k.f.in8(0x64, true) & 0x01); ++i) k.f.advanceBusTicks(9);
         },
         0x11, nullptr, {0x1E}},
        // Both at once: the make code waits for the host while an ECHO waits
        // for the keyboard.
        {"a byte each way",
         [](KbcStateFixture& k) {
             k.kbc->OnHostKey(65, true);
             for (int i = 0; i < 10 && !(k.f.in8(0x64, true) & 0x01); ++i) k.f.advanceBusTicks(9);
             k.f.out8(0x60, 0xEE);
         },
         0x13, nullptr, {0x1E, 0xEE}},
    };
    const auto runOn = [](KbcStateFixture& k, const Row& row) {
        if (row.after) row.after(k);
        std::vector<u8> got;
        for (int i = 0; i < 40; ++i) {
            k.f.advanceBusTicks(9);
            if (k.f.in8(0x64, true) & 0x01) got.push_back(k.f.in8(0x60));
        }
        return got;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes saved;
        {
            KbcStateFixture k;
            row.setUp(k);
            EXPECT_EQ(k.f.in8(0x64, true), row.status);
            saved = k.f.Save(k.kbc);
            EXPECT_EQ(runOn(k, row), row.reads);
        }
        KbcStateFixture k;
        ASSERT_TRUE(k.f.Load(k.kbc, saved));
        EXPECT_EQ(k.f.in8(0x64, true), row.status);
        EXPECT_TRUE(k.f.Save(k.kbc) == saved);
        EXPECT_EQ(runOn(k, row), row.reads);
    }
}

TEST(Kbc8042State, ChildrenRefuseBadSections) {
    Bytes shortRam = ProcessorOwn();
    // The block says 128 bytes; only 127 follow, then the section ends.
    shortRam.pop_back();
    const struct {
        const char* what;
        bool processor;
        Bytes bytes;
    } cases[] = {
        {"processor version", true, ProcessorOwn(1)},
        {"processor RAM cut short", true, shortRam},
        {"keyboard version", false, KeyboardOwn(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KbcStateFixture k;
        emu::CDevice* child = c.processor ? static_cast<emu::CDevice*>(k.kbc->GetCommandProcessor())
                                          : static_cast<emu::CDevice*>(k.kbc->GetKeyboard());
        const Bytes before = k.f.SaveOwn(child);
        k.f.console.Clear();
        EXPECT_FALSE(k.f.LoadOwn(child, c.bytes));
        EXPECT_EQ(k.f.ConsoleLines().size(), 1u);
        EXPECT_EQ(k.f.SaveOwn(child), before);
    }
}

}  // namespace
