#include "controller/emulation_controller.h"
#include "shell.h"
#include "app/texts/ui_text_tables.h"

using namespace emu;
using namespace emu::test;

TEST(MainWindowSizes, DefaultSizeFollowsTheScreen) {
    struct Case {
        bool known;
        int sw, sh, w, h;
    } const cases[] = {
        {true, 1920, 1080, 970, 728}, {true, 999, 779, 800, 600},  {true, 1000, 780, 970, 728},
        {true, 1000, 779, 970, 600},  {true, 999, 780, 800, 728},  {false, 1920, 1080, 800, 600},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        CMainWindow::DefaultSize(c.known, c.sw, c.sh, &w, &h);
        EXPECT_EQ(w, c.w) << c.sw << " x " << c.sh;
        EXPECT_EQ(h, c.h) << c.sw << " x " << c.sh;
    }
}

TEST(MainWindowSizes, TitleCarriesTheStatusAndTheCaptureHint) {
    common::CLanguageTable registry;
    RegisterUiTextTables();
    common::CLanguageTable::SetCurrentLanguage(0);
    const common::CNarrowString base("ZAN/AT x64 Emulator");
    struct Case {
        const char16_t* status;
        bool captured;
        const char* title;
    } const cases[] = {
        {u"", false, "ZAN/AT x64 Emulator"},
        {u"", true, "ZAN/AT x64 Emulator"},
        {u"X", false, "ZAN/AT x64 Emulator - X"},
        {u"X", true, "ZAN/AT x64 Emulator - X   [press middle button or \"Win\" key to release mouse]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(CMainWindow::ComposeTitle(base, common::CWideString(c.status), c.captured)), c.title);
}

class ShellWindow : public Shell {};

TEST_F(ShellWindow, SizedFromTheScreenWithLimitsAndTitle) {
    struct Case {
        int sw, sh, w, h;
    } const cases[] = {{1920, 1080, 970, 728}, {999, 779, 800, 600}};
    for (const Case& c : cases) {
        g_screenWidth = c.sw, g_screenHeight = c.sh;
        ASSERT_TRUE(Open());
        int w, h;
        gtk_window_get_size(GTK_WINDOW(window->GetWidget()), &w, &h);
        EXPECT_EQ(w, c.w) << c.sw;
        EXPECT_EQ(h, c.h) << c.sw;
        int minW, minH, maxW, maxH;
        window->GetSizeLimits(&minW, &minH, &maxW, &maxH);
        EXPECT_EQ(minW, 520);
        EXPECT_EQ(minH, 390);
        EXPECT_EQ(maxW, 0);
        EXPECT_EQ(maxH, 2048);
        const std::string title = gtk_window_get_title(GTK_WINDOW(window->GetWidget()));
        EXPECT_EQ(title.rfind("ZAN/AT x64 Emulator", 0), 0u) << title;
        // With a controller the status follows the name; no capture, no hint.
        if (window->GetController()) {
            EXPECT_EQ(title.find("ZAN/AT x64 Emulator - "), 0u) << title;
        }
        EXPECT_EQ(title.find("[press"), std::string::npos) << title;
        Close();
    }
    g_screenWidth = 1920, g_screenHeight = 1080;
    // Limits hold against a resize.
    ASSERT_TRUE(Open());
    gtk_window_resize(GTK_WINDOW(window->GetWidget()), 100, 100);
    gui::test::Settle(200);
    int w, h;
    gtk_window_get_size(GTK_WINDOW(window->GetWidget()), &w, &h);
    EXPECT_GE(w, 520);
    EXPECT_GE(h, 390);
}

TEST_F(ShellWindow, ToolbarAndStatusAreaScaleWithTheResolution) {
    struct Case {
        int dpi, statusWidth;
    } const cases[] = {{96, 460}, {120, 575}, {144, 690}};
    for (const Case& c : cases) {
        gui::ResetResolution();
        gui::Windows::SetScreenResolutionOverride(c.dpi);
        ASSERT_TRUE(Open());
        gui::test::Settle();
        EXPECT_EQ(Allocation(window->m_statusArea).width, c.statusWidth) << c.dpi;
        if (c.dpi == 96) {
            EXPECT_EQ(Allocation(window->m_toolbar).height, 39);
            // The toolbar spans the client width at the top; the display
            // area takes the rest below it.
            const GtkAllocation bar = Allocation(window->m_toolbar);
            const GtkAllocation display = Allocation(window->m_displayArea);
            EXPECT_EQ(bar.y, 0);
            EXPECT_EQ(display.y, bar.y + bar.height);
            EXPECT_EQ(display.width, bar.width);
            // Start, separator, Pause, separator, Stop, separator, status area.
            gui::CContainer* toolbar = window->m_toolbar;
            ASSERT_EQ(toolbar->GetChildCount(), 7);
            EXPECT_EQ(toolbar->GetChild(0), window->m_startButton);
            EXPECT_EQ(toolbar->GetChild(2), window->m_pauseButton);
            EXPECT_EQ(toolbar->GetChild(4), window->m_stopButton);
            EXPECT_EQ(toolbar->GetChild(6), window->m_statusArea);
            int lastRight = -1;
            for (int i = 0; i < 7; ++i) {
                auto* native = dynamic_cast<gui::Windows::CNativeWindow*>(toolbar->GetChild(i));
                ASSERT_NE(native, nullptr);
                const GtkAllocation a = Allocation(native);
                EXPECT_GE(a.x, lastRight) << "control " << i;
                EXPECT_GT(a.width, 0) << "control " << i;
                lastRight = a.x + a.width;
            }
        }
        Close();
    }
}

TEST_F(ShellWindow, ClosingSavesTheOptionsAndAutoStartActsAtTheNextStart) {
    ASSERT_TRUE(Open());
    ASSERT_NE(window->GetController(), nullptr) << "the default machine could not be made";
    EXPECT_FALSE(window->GetController()->IsMachineRunning()) << "the window starts stopped";
    // Settings > Auto-start emulation.
    gui::CMenuEntry* autoStart = menu->m_settingsMenu->GetChild(1);
    ASSERT_EQ(autoStart->textId, 25);
    EXPECT_FALSE(autoStart->checked);
    EXPECT_TRUE(menu->m_settingsMenu->ClickItem(1));
    EXPECT_TRUE(autoStart->checked);
    EXPECT_FALSE(window->GetController()->IsMachineRunning()) << "takes effect at the next start";
    Close();
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
    EXPECT_FALSE(ReadOptionsFile().empty());
    ASSERT_TRUE(Open());
    EXPECT_TRUE(window->GetCatalog().guiAutoStartEmulation);
    ASSERT_NE(window->GetController(), nullptr);
    EXPECT_TRUE(window->GetController()->IsMachineRunning());
    EXPECT_FALSE(menu->m_startItem->enabled);
    EXPECT_TRUE(menu->m_stopItem->enabled);
    Close();
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
}

TEST(ShellApplication, WaitForUiIdleAnswersAtOnceBeforeAnApplicationExists) {
    ASSERT_EQ(GetApplication(), nullptr);
    // Without limit: it would never return if it waited.
    EXPECT_TRUE(WaitForUiIdle(-1));
    WaitForUiIdleCallback(0xFFFFFFFFu);
}

TEST_F(ShellWindow, TheApplicationIsPublishedOnceTheWindowExists) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(GetApplication(), app_.get());
    // The loop is not running: the idle wait does not block.
    EXPECT_TRUE(WaitForUiIdle(5));
    // The menu bar is attached to the window, the controller to the display.
    EXPECT_EQ(menu->GetOwnerWindow(), static_cast<gui::CWindow*>(window));
    ASSERT_NE(window->GetController(), nullptr);
    EXPECT_EQ(window->GetController()->GetWindowHandle(), window->m_displayArea->GetHandle());
    EXPECT_NE(window->m_displayArea->GetHandle(), 0u);
    EXPECT_EQ(window->m_currentModel, 0);
    // Gone with the application: the next window's machine, started before
    // its own application is published, waits on none.
    Close();
    EXPECT_EQ(GetApplication(), nullptr);
    EXPECT_TRUE(WaitForUiIdle(5));
}
