// The shell in-process under the X server: temporary HOME and XDG folders,
// an optional prepared options file, the application made as the program
// makes it, and its main window shown.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/shell/application.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "desktop.h"
#include "foundation/host_services.h"
#include "foundation/language_text.h"
#include "foundation/paths.h"

namespace emu::test {

inline std::string Utf8(const common::CWideString& text) {
    gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.GetWideText()), -1, nullptr, nullptr,
                               nullptr);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// The first label of a GTK menu item.
inline std::string ItemLabel(gui::CMenuEntry* entry) {
    auto* item = static_cast<GtkWidget*>(entry->nativeItem);
    if (!item) return "";
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(item));
    if (GTK_IS_LABEL(box)) return gtk_label_get_text(GTK_LABEL(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    std::string text = children ? gtk_label_get_text(GTK_LABEL(children->data)) : "";
    g_list_free(children);
    return text;
}

// The screen size the window is sized from.
inline int g_screenWidth = 1920, g_screenHeight = 1080;
inline bool g_screenKnown = true;
inline bool ScreenSizeOverride(int* w, int* h) {
    if (!g_screenKnown) return false;
    *w = g_screenWidth;
    *h = g_screenHeight;
    return true;
}

class Shell : public gui::test::Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped()) return;
        char pattern[] = "/tmp/zan-shell-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home_ + "/" + sub);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
        common::SetScreenSizeProvider(ScreenSizeOverride);
        // The program keeps its options beside itself: here, in the folder.
        common::CWideString folder((home_ + "/program").c_str());
        ASSERT_TRUE(common::SetProgramFolder(folder, common::CWideString(), true));
    }

    void TearDown() override {
        Close();
        gui::Windows::SetScreenResolutionOverride(0);
        gui::ResetResolution();
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    // The application and its window as the program makes them; false when
    // the window is not created.
    // prepared: a window made beforehand (a test's own catalogue).
    bool Open(CMainWindow* prepared = nullptr) {
        // The pointer where an earlier test left it could rest on a button
        // of the new window, whose tool tip would then cover the display.
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
        if (GdkDevice* pointer = monitor ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            gdk_device_warp(pointer, gdk_display_get_default_screen(display), area.x + area.width - 1,
                            area.y + area.height - 1);
            gdk_display_sync(display);
        }
        app_ = std::make_unique<CApplication>(prepared);
        int exitCode = 5;
        if (!app_->Init(&exitCode, gui::test::Instance(), 0, nullptr)) return false;
        EXPECT_EQ(exitCode, 0);
        window = dynamic_cast<CMainWindow*>(app_->GetMainWindow());
        if (!window) return false;
        menu = window->GetMainMenu();
        window->Show(true);
        GtkWidget* w = window->GetWidget();
        return gui::test::RunUntil([w] { return gtk_widget_get_mapped(w); }) && menu != nullptr;
    }

    // Closes the window as the program does: the controller goes, the options
    // are saved.
    void Close() {
        if (window && window->IsCreated()) window->Destroy();
        window = nullptr;
        menu = nullptr;
        app_.reset();
    }

    // The text of the options file (named after the program) written under
    // the temporary HOME, empty when there is none.
    std::string ReadOptionsFile() {
        std::string found;
        int count = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_))
            if (e.is_regular_file() && e.path().filename() == std::string(program_invocation_short_name) + ".ini")
                found = e.path(), ++count;
        if (count != 1) {
            ADD_FAILURE() << count << " options files";
            return "";
        }
        std::ifstream in(found);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string home_;
    std::unique_ptr<CApplication> app_;
    CMainWindow* window = nullptr;
    CMainMenu* menu = nullptr;
};

inline GtkAllocation Allocation(gui::Windows::CNativeWindow* w) {
    GtkAllocation a{};
    gtk_widget_get_allocation(w->GetWidget(), &a);
    return a;
}

// Sizes the window through its bounds until its display area is width x
// height and stays so for half a second. A new size reaches the area some
// time after the bounds take it: the bounds are set again only when the
// area has not followed within a second.
inline bool SizeDisplayArea(CMainWindow* window, int width, int height) {
    int held = 0, waiting = 0;
    return gui::test::RunUntil(
        [&] {
            const GtkAllocation a = Allocation(window->m_displayArea);
            gui::test::Settle(50);
            if (a.width == width && a.height == height) return ++held == 10;
            held = 0;
            if (waiting-- > 0) return false;
            int x, y, w, h;
            window->GetBounds(&x, &y, &w, &h);
            window->SetBounds(x, y, w + width - a.width, h + height - a.height, gui::kPixels);
            waiting = 20;
            return false;
        },
        30000);
}

}  // namespace emu::test
