// The keyboard and mouse hubs, and the drive manager's callback and settings
// file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/drive_manager.h"
#include "framework/input_hubs.h"
#include "framework/state_bytes.h"

namespace {

using KeyLog = std::vector<std::pair<u8, bool>>;

// The context is the KeyLog itself, so each listener registered with its own log records
// separately.
void LogKey(void* context, u8 code, bool down) { static_cast<KeyLog*>(context)->push_back({code, down}); }

TEST(KeyboardHub, PassesOneEventPerStroke) {
    struct Step {
        u8 code;
        bool down;
        bool heard;  // passed to the listener
        int held;
        bool isDown;  // the key's flag afterwards
    };
    // A listener hears only changes: the repeated press of 30 and its second release are silent,
    // as is the release of 40, which was never pressed. Code 255 is ignored altogether, with no
    // flag and no count, while code 0 is an ordinary key. The hub is kept across the steps, so the
    // held counts build on each other.
    const Step steps[] = {
        {30, true, true, 1, true},    {30, true, false, 1, true},   {31, true, true, 2, true},
        {255, true, false, 2, false}, {40, false, false, 2, false}, {30, false, true, 1, false},
        {30, false, false, 1, false}, {0, true, true, 2, true},
    };
    emu::CKeyboardHub hub;
    EXPECT_STREQ(hub.GetName().c_str(), "_KEYB");
    KeyLog log;
    ASSERT_TRUE(hub.AddListener(&log, LogKey));
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.code));
        log.clear();
        hub.OnKeyEvent(s.code, s.down);
        EXPECT_EQ(log.size(), s.heard ? 1u : 0u);
        EXPECT_EQ(hub.GetHeldCount(), s.held);
        EXPECT_EQ(hub.IsKeyDown(s.code), s.isDown);
    }
    log.clear();
    // Keys 0 and 31 are still held here. Their releases come in ascending code order, not in the
    // order of pressing, and a second call finds nothing to release.
    hub.ReleaseAllKeys();
    EXPECT_EQ(log, (KeyLog{{0, false}, {31, false}}));
    EXPECT_EQ(hub.GetHeldCount(), 0);
    hub.ReleaseAllKeys();
    EXPECT_EQ(log.size(), 2u);
}

TEST(KeyboardHub, ListenersAndStart) {
    emu::CKeyboardHub hub;
    KeyLog first, second;
    EXPECT_TRUE(hub.AddListener(&first, LogKey));
    // Registering the same context and function again succeeds without a second entry, so the
    // count below is 2 for three calls.
    EXPECT_TRUE(hub.AddListener(&first, LogKey));
    EXPECT_TRUE(hub.AddListener(&second, LogKey));
    EXPECT_EQ(hub.GetListenerCount(), 2);
    hub.OnKeyEvent(5, true);
    // The first log keeps only key 5, while the second also hears key 6.
    hub.RemoveListener(&first, LogKey);
    hub.OnKeyEvent(6, true);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 2u);
    // A run starts with no key held and no listener left from the last.
    int value = 0;
    ASSERT_TRUE(hub.Start(&value));
    EXPECT_EQ(hub.GetHeldCount(), 0);
    EXPECT_FALSE(hub.IsKeyDown(5));
    EXPECT_EQ(hub.GetListenerCount(), 0);
}

TEST(MouseHub, PassesEveryEventToEveryListener) {
    emu::CMouseHub hub;
    EXPECT_STREQ(hub.GetName().c_str(), "_MOUSE");
    // Stores the pointers and not the events, so the comparison below proves that the listener
    // gets the caller's own object.
    std::vector<const emu::CMouseEvent*> seen;
    auto listener = [](void* context, const emu::CMouseEvent* event) {
        static_cast<std::vector<const emu::CMouseEvent*>*>(context)->push_back(event);
    };
    ASSERT_TRUE(hub.AddListener(&seen, listener));
    ASSERT_TRUE(hub.AddListener(&seen, listener));
    emu::CMouseEvent event;
    event.buttons = 2;
    event.dx = 1.5;
    hub.OnMouseEvent(&event);
    // A null event is not passed on, so the list still holds one entry. That single entry also
    // shows that the double registration counts once.
    hub.OnMouseEvent(nullptr);
    EXPECT_EQ(seen, std::vector<const emu::CMouseEvent*>{&event});
    hub.Stop();
    EXPECT_EQ(hub.GetListenerCount(), 0);
}

using state_bytes::Bytes;

Bytes Save(emu::CEmuObject& object) {
    common::CMemoryStream stream;
    EXPECT_TRUE(stream.Create(0));
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(object.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool Load(emu::CEmuObject& object, const Bytes& bytes) {
    common::CMemoryStream stream;
    EXPECT_TRUE(stream.Create(0));
    // An empty vector may have a null data pointer, so nothing is written for it and the load
    // meets an empty stream.
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    // Writing leaves the position at the end; without the rewind the archive would find nothing to
    // read.
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return object.LoadState(&archive, nullptr);
}

// Builds the expected bytes independently of the archive, low byte first: 0x40000000 becomes 00 00
// 00 40.
Bytes U32Field(const char* name, u32 v) {
    return state_bytes::Field(name, 0x03, {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)});
}

// Keys 3, 40 and 254 held: bit 3 of "L0", bit 8 of "L1", bit 30 of "L7".
Bytes KeysSection(u8 version, u32 l0, u32 l1) {
    using namespace state_bytes;
    // A key's word is its code divided by 32 and its bit the remainder: 40 = 32 + 8, 254 = 7 * 32
    // + 30. "L7" is fixed, so each section built here has key 254 held.
    return Join({Begin("_KEYS"), U8Field("VER", version), U32Field("L0", l0), U32Field("L1", l1),
                 U32Field("L2", 0), U32Field("L3", 0), U32Field("L4", 0), U32Field("L5", 0), U32Field("L6", 0),
                 U32Field("L7", 0x40000000u), End("_KEYS")});
}

TEST(KeyboardHub, StateHoldsTheHeldKeys) {
    emu::CKeyboardHub hub;
    hub.OnKeyEvent(3, true);
    hub.OnKeyEvent(40, true);
    // Code 255 would be bit 31 of "L7"; the expected section shows that it is not kept. Key 9,
    // pressed and released, leaves no bit either.
    hub.OnKeyEvent(255, true);
    hub.OnKeyEvent(254, true);
    hub.OnKeyEvent(9, true);
    hub.OnKeyEvent(9, false);
    const Bytes golden = KeysSection(0, 0x00000008, 0x00000100);
    EXPECT_EQ(Save(hub), golden);

    emu::CKeyboardHub loaded;
    KeyLog log;
    ASSERT_TRUE(loaded.AddListener(&log, LogKey));
    // The section has no field for the number of held keys, so the count of 3 checked below has to
    // come from the bits. Loading is silent: the listener, registered beforehand, hears nothing.
    ASSERT_TRUE(Load(loaded, golden));
    EXPECT_TRUE(loaded.IsKeyDown(3));
    EXPECT_TRUE(loaded.IsKeyDown(40));
    EXPECT_TRUE(loaded.IsKeyDown(254));
    EXPECT_TRUE(loaded.IsEitherKeyDown(1, 40));
    EXPECT_TRUE(loaded.IsAnyOfThreeKeysDown(1, 2, 3));
    EXPECT_FALSE(loaded.IsAnyOfThreeKeysDown(1, 2, 4));
    EXPECT_EQ(loaded.GetHeldCount(), 3);
    EXPECT_TRUE(log.empty());
    // A release reaches the listeners as for a key pressed in this run.
    loaded.OnKeyEvent(40, false);
    EXPECT_EQ(log, (KeyLog{{40, false}}));
    EXPECT_EQ(loaded.GetHeldCount(), 2);
}

TEST(KeyboardHub, MalformedStateIsRefusedWhole) {
    using namespace state_bytes;
    Bytes shortSection = KeysSection(0, 1, 0);
    // Without "L7" and the end marker.
    shortSection.resize(shortSection.size() - End("_KEYS").size() - U32Field("L7", 0).size());
    Bytes noEnd = KeysSection(0, 1, 0);
    noEnd.resize(noEnd.size() - End("_KEYS").size());
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"version 1", KeysSection(1, 1, 0)},
        {"word missing", shortSection},
        {"no end marker", noEnd},
        {"mouse section", Join({Begin("_MOUS"), U8Field("VER", 0), End("_MOUS")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        common::CConsole console;
        emu::CKeyboardHub hub;
        hub.SetConsole(&console);
        hub.OnKeyEvent(7, true);
        // Key 7 gives "L0" the value 0x80, while the bad key sections carry 1. A hub that stored
        // words before it had checked the whole section would therefore save something different
        // afterwards.
        const Bytes before = Save(hub);
        EXPECT_FALSE(Load(hub, c.bytes));
        EXPECT_EQ(console.GetLineCount(), 1);
        EXPECT_EQ(Save(hub), before);
        EXPECT_EQ(hub.GetHeldCount(), 1);
    }
}

// The mouse section carries nothing but a version, and a version other than 0 is refused with one
// console line.
TEST(MouseHub, StateIsItsVersion) {
    using namespace state_bytes;
    emu::CMouseHub hub;
    const Bytes golden = Join({Begin("_MOUS"), U8Field("VER", 0), End("_MOUS")});
    EXPECT_EQ(Save(hub), golden);
    EXPECT_TRUE(Load(hub, golden));
    common::CConsole console;
    hub.SetConsole(&console);
    EXPECT_FALSE(Load(hub, Join({Begin("_MOUS"), U8Field("VER", 1), End("_MOUS")})));
    EXPECT_EQ(console.GetLineCount(), 1);
}

TEST(DriveManager, CallsBackAndKeepsItsSettingsFile) {
    emu::CDriveManager drives;
    // No callback is set yet, so this event must pass without effect.
    drives.OnDriveEvent(nullptr, true);
    struct Heard {
        int calls = 0;
        bool flag = false;
    } heard;
    drives.SetDriveEventCallback(
        [](void* context, emu::CDriveSlot*, bool flag) {
            auto* h = static_cast<Heard*>(context);
            ++h->calls;
            h->flag = flag;
            return true;
        },
        &heard);
    drives.OnDriveEvent(nullptr, true);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_TRUE(heard.flag);

    char pattern[] = "/tmp/zan_drives_XXXXXX";
    // mkdtemp writes the final name into the array it is given, so the pattern must be writable
    // and the paths can be built only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    common::CPathString path;
    path.AssignUtf8((folder / "test.drv").c_str());
    // The file does not exist yet, so loading fails; saving to an empty path fails as well.
    EXPECT_FALSE(drives.LoadDriveSettings(path));
    EXPECT_FALSE(drives.SaveDriveSettings(common::CPathString()));
    ASSERT_TRUE(drives.SaveDriveSettings(path));
    EXPECT_TRUE(drives.LoadDriveSettings(path));
    // Three bytes are too few for a settings file, so the load that succeeded just before must now
    // fail.
    std::filesystem::resize_file(folder / "test.drv", 3);
    EXPECT_FALSE(drives.LoadDriveSettings(path));
    std::filesystem::remove_all(folder);
}

}  // namespace
