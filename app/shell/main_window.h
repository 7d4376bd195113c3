// The program's main window: a toolbar (Start, Pause and Stop buttons and
// the drive status area) above the display area the screen outputs draw
// into. It owns the machine catalogue and holds the current controller.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/shell/status_refresh.h"
#include "controller/machine_catalog.h"
#include "foundation/strings.h"
#include "gui/gtk/native.h"
#include "gui/gtk/native_button.h"
#include "gui/gtk/native_group_box.h"
#include "gui/gtk/native_label.h"
#include "gui/gtk/native_picture_box.h"

namespace emu {

class CEmulationController;
class CMainMenu;

class CMainWindow : public gui::Windows::CNativeMainFrame {
public:
    // Sizes and limits of the window, in pixels.
    static constexpr int kMinWidth = 520, kMinHeight = 390, kMaxHeight = 2048;
    // The status area's width at 96 dpi.
    static constexpr int kStatusAreaWidth = 460;

    CMainWindow(int x, int y, int width, int height, int flags);
    ~CMainWindow() override;

    bool Create() override;
    void Destroy() override;
    bool OnCreate() override;
    // The host sets no priorities; losing the focus releases the keys held.
    void OnActivate(bool active) override;
    bool SetFullScreen(bool full, bool skip) override;

    // A close asked for from outside the window (SIGINT, SIGTERM): as Exit,
    // after a state load or a modal run (a dialog, an open menu) has ended.
    void RequestClose();
    // The title and the status line from the controller's status text.
    void UpdateTitle();
    // Shows text in the status line for kNoticeSeconds, then the status again.
    void ShowNotice(const common::CWideString& text);
    static constexpr int kNoticeSeconds = 10;
    void UpdateToolbar();
    void ApplyLanguage();
    void RedrawDisplay();
    // The status refresh: menu and toolbar states, drive icons and capture.
    void UpdateStatus(bool initial);
    // Every drive icon's picture and tool tip from its slot.
    void RefreshDriveIcons();
    // The drives' activity lamps; force redraws every picture.
    void UpdateDriveLamps(bool force);
    // Hands the current controller the display area, the sound output's
    // owner window and the UI idle wait.
    void WireController();
    // The machine's menus after a machine change or a state load: the
    // mirrored device entries from the controller's current tree.
    void RebuildMachineMenus();
    // Input: the capture given up, the arrow and the cursor back.
    void ReleaseCapture();

    CMainMenu* GetMainMenu();
    CMachineCatalog& GetCatalog() { return m_catalog; }
    CEmulationController* GetController() const { return m_controller; }
    // The text the title is made of.
    const common::CNarrowString& GetBaseTitle() const { return m_title; }

    // The window's size for a screen: 970 x 728 from 1000 x 780 up, else
    // 800 x 600 per side; 800 x 600 when the size cannot be read.
    static void DefaultSize(bool known, int screenWidth, int screenHeight, int* width, int* height);
    // 460 pixels at 96 dpi scaled to dpi, rounded half away from zero.
    static int StatusAreaWidth(int dpi);
    // The title for a status text and whether the display holds the capture.
    static common::CWideString ComposeTitle(const common::CNarrowString& base, const common::CWideString& status,
                                            bool captured);

    gui::Windows::CNativeGroupBox* m_toolbar = nullptr;
    gui::Windows::CNativeButton* m_startButton = nullptr;
    gui::Windows::CNativeButton* m_pauseButton = nullptr;
    gui::Windows::CNativeButton* m_stopButton = nullptr;
    gui::Windows::CNativeGroupBox* m_statusArea = nullptr;
    // The status line below the display: the machine's status text, or for
    // a while after an operation its outcome (ShowNotice).
    gui::Windows::CNativeGroupBox* m_statusLine = nullptr;
    gui::Windows::CNativeLabel* m_statusText = nullptr;
    bool m_machineChangeInProgress = false;
    // A close asked for while a state loads, done after the load.
    bool m_closeAfterLoad = false;
    // The timer of a close waiting for a modal run to end; 0 none.
    static constexpr unsigned kCloseRetryMs = 50;
    unsigned m_closeSource = 0;
    gui::Windows::CNativePictureBox* m_displayArea = nullptr;
    i32 m_currentModel = -1;
    bool m_firstPaintPending = false;
    bool m_mouseModeEngaged = false;
    bool m_ctrlHeld = false;
    bool m_fullScreen = false;
    CStatusSchedule m_statusSchedule;
    // Media of the command line (slot name, file), inserted once the
    // controller is made, as the Drives menu's chooser inserts them.
    std::vector<std::pair<std::string, std::string>> m_startMedia;

private:
    bool BuildToolbar();
    bool BuildStatusLine();
    void SetStatusLine(const common::CWideString& text);
    bool AddControl(gui::CContainer* container, gui::CControl* control);

    common::CNarrowString m_title;
    CMachineCatalog m_catalog;
    common::CWideString m_notice;
    i64 m_noticeUntil = 0;  // pacing counter

public:
    // Owned by the catalogue; null while there is none.
    CEmulationController* m_controller = nullptr;
};

}  // namespace emu
