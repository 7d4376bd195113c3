// The keyboard and mouse hubs, and the drive manager's callback and settings
// file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "foundation/paths.h"
#include "framework/drive_manager.h"
#include "framework/input_hubs.h"

namespace {

using KeyLog = std::vector<std::pair<u8, bool>>;

void LogKey(void* context, u8 code, bool down) { static_cast<KeyLog*>(context)->push_back({code, down}); }

TEST(KeyboardHub, PassesOneEventPerStroke) {
    struct Step {
        u8 code;
        bool down;
        bool heard;  // passed to the listener
        int held;
        bool isDown;  // the key's flag afterwards
    };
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
    EXPECT_TRUE(hub.AddListener(&first, LogKey));
    EXPECT_TRUE(hub.AddListener(&second, LogKey));
    EXPECT_EQ(hub.GetListenerCount(), 2);
    hub.OnKeyEvent(5, true);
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
    hub.OnMouseEvent(nullptr);
    EXPECT_EQ(seen, std::vector<const emu::CMouseEvent*>{&event});
    hub.Stop();
    EXPECT_EQ(hub.GetListenerCount(), 0);
}

TEST(DriveManager, CallsBackAndKeepsItsSettingsFile) {
    emu::CDriveManager drives;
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
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    common::CPathString path;
    path.AssignUtf8((folder / "test.drv").c_str());
    EXPECT_FALSE(drives.LoadDriveSettings(path));
    EXPECT_FALSE(drives.SaveDriveSettings(common::CPathString()));
    ASSERT_TRUE(drives.SaveDriveSettings(path));
    EXPECT_TRUE(drives.LoadDriveSettings(path));
    std::filesystem::resize_file(folder / "test.drv", 3);
    EXPECT_FALSE(drives.LoadDriveSettings(path));
    std::filesystem::remove_all(folder);
}

}  // namespace
