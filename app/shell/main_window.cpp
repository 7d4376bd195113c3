/*
 * Builds the main window and keeps its title, status line, toolbar and menu in step with the
 * controller of the emulated machine. OnCreate loads the options, lays out the bars and the
 * display area, then makes the controller and the menu; Create hands that controller the window's
 * handles and may start the machine. Toolbar clicks go through the matching menu entries, and
 * UpdateToolbar copies the states of those entries back to the buttons. Closing is put off while a
 * machine change or a modal run is in progress, and Destroy gives the controller back to the
 * catalogue before the window goes.
 */
#include "app/shell/main_window.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

#include "app/pictures/builtin_pictures.h"
#include "app/shell/application.h"
#include "app/shell/input.h"
#include "app/shell/main_menu.h"
#include "app/shell/status_refresh.h"
#include "app/window/output_kinds.h"
#include "controller/emulation_controller.h"
#include "controller/machine_runner.h"
#include "controller/outputs/sound_kinds.h"
#include "foundation/host_services.h"
#include "foundation/language_text.h"
#include "foundation/menu.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"
#include "gui/handle_table.h"
#include "host/host_thread.h"

namespace emu {

namespace {

// Hands the catalogue the sound and screen outputs this shell offers, so the catalogue itself
// needs no knowledge of the window code.
COutputKinds MakeShellOutputKinds() {
    COutputKinds kinds;
    kinds.sound = MakeShellSoundKinds();
    kinds.screen = MakeWindowScreenKinds();
    return kinds;
}

// Null for a null button, and also when the button's frame is not a CMainWindow, because the cast
// is checked at run time.
CMainWindow* WindowOfButton(gui::CButton* button) {
    return button ? dynamic_cast<CMainWindow*>(button->GetMainFrame()) : nullptr;
}

// A toolbar button fires its menu item as a choice of the item would.
bool ClickMenuItem(gui::CMenuEntry* item) {
    // The entry is addressed by its position in its parent menu. A null entry or one without a
    // parent gives false and nothing is fired.
    return item && item->parent ? item->parent->ClickItem(item->position) : false;
}

// Goes from the button to its window, its menu and the Start entry, and gives false if one of them
// is missing. The command itself lives in the entry's handler, so menu and toolbar cannot drift
// apart.
bool OnStartButton(gui::CButton* button) {
    CMainWindow* w = WindowOfButton(button);
    CMainMenu* menu = w ? w->GetMainMenu() : nullptr;
    return menu && ClickMenuItem(menu->m_startItem);
}

bool OnPauseButton(gui::CButton* button) {
    CMainWindow* w = WindowOfButton(button);
    CMainMenu* menu = w ? w->GetMainMenu() : nullptr;
    return menu && ClickMenuItem(menu->m_pauseItem);
}

bool OnStopButton(gui::CButton* button) {
    CMainWindow* w = WindowOfButton(button);
    CMainMenu* menu = w ? w->GetMainMenu() : nullptr;
    return menu && ClickMenuItem(menu->m_stopItem);
}

// The sound output takes its owner as a pointer while the toolkit's handles are integers. The
// result is only a handle in pointer form and must not be dereferenced.
void* HandleAsOwner(gui::WindowHandle handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }

}  // namespace

// The catalogue is made in the initializer list, so its title suffix can already be read in the
// body. The result is the base title, to which ComposeTitle adds the status.
CMainWindow::CMainWindow(int x, int y, int width, int height, int flags)
    : CNativeMainFrame(x, y, width, height, flags), m_catalog(MakeShellOutputKinds()) {
    m_title.Assign("ZAN", -1);
    m_title.Append(m_catalog.m_titleSuffix.GetNarrowText());
    m_title.Append(" Emulator");
}

CMainWindow::~CMainWindow() = default;

// Null until a menu bar is set, or when the bar is of another type; callers have to check.
CMainMenu* CMainWindow::GetMainMenu() { return dynamic_cast<CMainMenu*>(GetMenu()); }

// Width and height are chosen independently: a 1280 x 720 screen gives 970 x 600, since only its
// width reaches the limit.
void CMainWindow::DefaultSize(bool known, int screenWidth, int screenHeight, int* width, int* height) {
    if (!known) {
        *width = 800, *height = 600;
        return;
    }
    *width = screenWidth >= 1000 ? 970 : 800;
    *height = screenHeight >= 780 ? 728 : 600;
}

// At 120 dpi this gives 460 * 120 / 96 = 575; at 108 dpi the exact value 517.5 becomes 518.
int CMainWindow::StatusAreaWidth(int dpi) {
    const double v = kStatusAreaWidth * static_cast<double>(dpi) / 96.0;
    return static_cast<int>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

// The capture text is added only behind a status, so with an empty status the title is the bare
// base even while the display holds the capture.
common::CWideString CMainWindow::ComposeTitle(const common::CNarrowString& base, const common::CWideString& status,
                                              bool captured) {
    common::CWideString text(base.GetNarrowText());
    if (!status.IsEmpty()) {
        text.Append(" - ");
        text.AppendWide(status);
        if (captured) text.AppendWide(common::GetLanguageText(95));
    }
    return text;
}

// A refused control is deleted here, so after false the caller must drop its pointer. That is why
// the builders set their member fields only after this has succeeded.
bool CMainWindow::AddControl(gui::CContainer* container, gui::CControl* control) {
    if (container->AddChild(control)) return true;
    delete control;
    return false;
}

bool CMainWindow::BuildToolbar() {
    using namespace gui::Windows;
    // In tenths of a millimetre: 72 is a height of 7.2 mm. The button rectangle below is in whole
    // millimetres.
    const int toolbarRect[4] = {0, 0, 0, 72};
    auto* toolbar = new CNativeGroupBox(toolbarRect, gui::kDockTop, 3, m_catalog.guiShowToolbar,
                                        gui::kTenthMillimetres);
    if (!AddControl(this, toolbar)) return false;
    m_toolbar = toolbar;

    const int buttonRect[4] = {8, 0, 16, 0};
    struct ButtonRow {
        int textId;
        gui::ButtonClickHandler handler;
        std::unique_ptr<common::CBitmap> (*picture)();
        bool enabled;
        CNativeButton** field;
    } const buttons[3] = {
        {7, OnStartButton, LoadStartButtonPicture, true, &m_startButton},
        {9, OnPauseButton, LoadPauseButtonPicture, false, &m_pauseButton},
        {8, OnStopButton, LoadStopButtonPicture, false, &m_stopButton},
    };
    // The row order is the order in which the buttons are docked. Index 1, which gets another
    // align mode together with its separator, is Pause; moving a row means adapting that test.
    for (int i = 0; i < 3; ++i) {
        const ButtonRow& row = buttons[i];
        auto* button = new CNativeButton(buttonRect, common::GetLanguageText(row.textId), 0, gui::kDockLeftContent,
                                         true, gui::kMillimetres);
        if (!AddControl(toolbar, button)) return false;
        *row.field = button;
        button->GetClickHandler().handler = row.handler;
        *button->GetUserPointer2() = this;
        // Pause and Stop start disabled and stay so until UpdateToolbar takes over the state of
        // their menu entries.
        if (!row.enabled) button->SetEnabled(false);
        button->SetFlat(true);
        button->SetFocusable(false);
        // The release passes the picture's ownership to the button.
        button->SetBitmap(row.picture().release());
        button->SetEraseBackground(true);
        if (i == 1) button->SetAlignMode(4);
        // A separator after each button.
        auto* separator = new CNativeGroupBox(0, 0, 2, 0, gui::kDockLeft, 3, true);
        if (!AddControl(toolbar, separator)) return false;
        separator->SetEdges(true, false, false, false);
        if (i == 1) separator->SetAlignMode(4);
    }
    for (CNativeButton* b : {m_startButton, m_pauseButton, m_stopButton}) {
        gui::CFont* font = b->GetFont();
        font->SetSize(10);
        font->SetFace(1);
        font->SetBoldItalic(false, false);
    }
    // The width is scaled only if the screen's resolution could be read; otherwise the 96 dpi
    // width of 460 is used as it is.
    const int width = gui::GetResolution().screenRead ? StatusAreaWidth(gui::ShellDpiX()) : kStatusAreaWidth;
    auto* status = new CNativeGroupBox(0, 0, width, 0, gui::kDockLeftContent, 0, true);
    if (!AddControl(toolbar, status)) return false;
    status->SetEraseBackground(true);
    m_statusArea = status;
    return true;
}

bool CMainWindow::BuildStatusLine() {
    using namespace gui::Windows;
    // One line of the toolkit's text (5 mm), a rule above it.
    const int lineRect[4] = {0, 0, 0, 50};
    auto* line = new CNativeGroupBox(lineRect, gui::kDockBottom, 0, true, gui::kTenthMillimetres);
    if (!AddControl(this, line)) return false;
    line->SetEdges(false, true, false, false);
    line->SetEraseBackground(true);
    m_statusLine = line;
    // Left-aligned, a spacer's width from the edge.
    auto* spacer = new CNativeGroupBox(0, 0, 6, 0, gui::kDockLeft, 0, true);
    if (!AddControl(line, spacer)) return false;
    auto* text = new CNativeLabel(0, 0, 0, 0, common::CWideString(), gui::kDockFill, true);
    if (!AddControl(line, text)) return false;
    text->SetStyle(1);
    m_statusText = text;
    return true;
}

// Unchanged text returns early, so repeated refreshes cause no redraw. BuildStatusLine sets
// m_statusText last, so testing it covers m_statusLine too.
void CMainWindow::SetStatusLine(const common::CWideString& text) {
    if (!m_statusText || text.CompareWide(m_statusText->GetText()) == 0) return;
    m_statusText->SetText(text);
    m_statusLine->Redraw(0, 0, -1, -1);
}

// The deadline is in pacing counter ticks: at 1,000,000 ticks a second it lies 10,000,000 ahead. A
// second notice replaces the first and starts the time afresh; UpdateTitle brings the status back
// once the deadline has passed.
void CMainWindow::ShowNotice(const common::CWideString& text) {
    m_notice = text;
    m_noticeUntil = static_cast<i64>(host::PacingCounter()) +
                    static_cast<i64>(host::PacingFrequency()) * kNoticeSeconds;
    SetStatusLine(text);
}

bool CMainWindow::OnCreate() {
    // The options come first because the placement mode and the toolbar's visibility below are
    // read from them.
    m_catalog.LoadOptions();
    SetPlacementMode(m_catalog.guiMaximizeOnStartup ? 3 : 2);
    int sw = 0, sh = 0;
    const bool known = common::GetScreenSize(&sw, &sh);
    int width, height;
    DefaultSize(known, sw, sh, &width, &height);
    if (!SetBounds(0, 0, width, height, gui::kPixels)) return false;
    SetSizeLimits(kMinWidth, kMinHeight, 0, kMaxHeight);
    SetTitle(common::CWideString(m_title.GetNarrowText()));
    m_firstPaintPending = true;
    if (!BuildToolbar()) return false;
    if (!BuildStatusLine()) return false;

    auto* display = new gui::Windows::CNativePictureBox(0, 0, 0, 0, gui::kDockFill, true);
    if (!AddChild(display)) {
        delete display;
        m_displayArea = nullptr;
        return false;
    }
    m_displayArea = display;
    display->paintHandler = OnDisplayPaint;
    display->GetDoubleBuffering() = false;
    InstallInputHandlers(this);

    // A controller that is already there is kept. If none can be made, the window still opens, and
    // the other methods cope with the null pointer.
    if (!m_controller) {
        m_controller = m_catalog.CreateController(-1);
        if (m_controller) {
            m_controller->SetWaitUiIdle(WaitForUiIdleCallback);
            m_currentModel = m_controller->m_modelIndex.load();
            // What did not read before the window had a console (the
            // options) goes to it, and what the console has from the
            // machine's files goes to stderr too: each where a user looks.
            PrintEarlyErrors(m_controller->GetConsole(), std::cerr);
            if (!m_catalog.GetOptionsProblem().empty())
                m_controller->PrintErrorLine(common::CNarrowString(m_catalog.GetOptionsProblem().c_str()),
                                             common::kConsoleErrorColour);
            // A medium that does not go in is told on stderr; the window
            // opens with the others.
            if (!m_startMedia.empty()) InsertRunnerMedia(*m_controller, m_startMedia, std::cerr);
        }
    }
    // Built after the controller, so that the menu can take its device entries from it.
    // ApplyLanguage follows because it refreshes the finished menu bar and the buttons.
    CMainMenu* menu = GetMainMenu();
    if (!menu || !menu->Build()) return false;
    ApplyLanguage();
    AddTimer(1, OnStatusTimer, nullptr);
    return true;
}

bool CMainWindow::Create() {
    if (!CNativeMainFrame::Create()) return false;
    InstallInputHandlers(this);
    if (m_controller) {
        if (gui::CMenuBar* bar = GetMenu()) bar->SetWindowHandle(GetHandle());
        // Wiring comes before the automatic start, so the machine's outputs have their window when
        // emulation begins.
        WireController();
        if (!m_controller->IsMachineRunning() && m_catalog.guiAutoStartEmulation)
            m_controller->StartEmulation(false, false);
    }
    UpdateStatus(true);
    UpdateToolbar();
    UpdateTitle();
    m_machineChangeInProgress = false;
    return true;
}

// Does nothing without a controller. The display handle is 0 while there is no display area, and
// only a sounding host output is given an owner window. A controller that replaces another needs
// this call again.
void CMainWindow::WireController() {
    if (!m_controller) return;
    m_controller->SetWaitUiIdle(WaitForUiIdleCallback);
    m_controller->SetWindowHandle(m_displayArea ? m_displayArea->GetHandle() : 0);
    CSoundOutput* sound = m_controller->GetSound();
    if (sound && !sound->IsSilent())
        if (auto* host = dynamic_cast<CHostSoundOutput*>(sound)) host->ownerWindow = HandleAsOwner(GetHandle());
}

namespace {

// The retry of a close that waited for a modal run.
gboolean RetryClose(gpointer data) {
    // The timer carries the window's handle rather than its pointer, so a window that has gone
    // meanwhile is found missing by the lookup instead of being used.
    const auto handle = static_cast<gui::WindowHandle>(reinterpret_cast<uintptr_t>(data));
    auto* w = dynamic_cast<CMainWindow*>(gui::LookupWindow(handle));
    if (!w) return G_SOURCE_REMOVE;
    if (gtk_grab_get_current()) return G_SOURCE_CONTINUE;
    // Cleared before the close: this source ends with the return below, and Destroy must not try
    // to remove it again. The window may be gone after RequestClose, so nothing of it is touched
    // afterwards.
    w->m_closeSource = 0;
    w->RequestClose();
    return G_SOURCE_REMOVE;
}

}  // namespace

void CMainWindow::RequestClose() {
    // While a state loads the request is only noted in the flag, and the window stays open until
    // the load has ended.
    if (m_machineChangeInProgress) {
        m_closeAfterLoad = true;
        return;
    }
    // A modal run (a dialog, an open menu) holds a grab, and GTK drops a
    // close of the window meanwhile: the close waits for the run's end.
    if (!gtk_grab_get_current()) {
        Close();
        return;
    }
    // One timer serves repeated requests; it looks every 50 ms whether the grab has gone.
    if (!m_closeSource)
        m_closeSource = g_timeout_add(kCloseRetryMs, RetryClose,
                                      reinterpret_cast<gpointer>(static_cast<uintptr_t>(GetHandle())));
}

// The retry timer goes first so that it cannot fire during the teardown. The controller is removed
// through the catalogue that owns it, while the window whose handles its outputs were given still
// exists.
void CMainWindow::Destroy() {
    if (m_closeSource) {
        g_source_remove(m_closeSource);
        m_closeSource = 0;
    }
    m_fullScreen = false;
    if (m_controller) {
        m_catalog.RemoveController(m_controller);
        m_controller = nullptr;
    }
    m_catalog.SaveOptions();
    CNativeMainFrame::Destroy();
}

// The bars change only if the base class made the switch and skip is not set. On leaving full
// screen the toolbar returns only if its option is on, the status line in either case.
bool CMainWindow::SetFullScreen(bool full, bool skip) {
    const bool r = CNativeMainFrame::SetFullScreen(full, skip);
    if (r && !skip && m_toolbar) m_toolbar->Show(full ? false : m_catalog.guiShowToolbar);
    if (r && !skip && m_statusLine) m_statusLine->Show(!full);
    return r;
}

// The controller is not asked for its status during a machine change. A running notice holds back
// only the status line; the title is still updated.
void CMainWindow::UpdateTitle() {
    if (m_machineChangeInProgress) return;
    common::CWideString status;
    if (m_controller) m_controller->FormatStatusText(status);
    const bool captured = m_displayArea && m_displayArea->IsCaptured();
    const common::CWideString text = ComposeTitle(m_title, status, captured);
    if (text.CompareWide(GetTitle()) != 0) SetTitle(text);
    if (!m_notice.IsEmpty() && static_cast<i64>(host::PacingCounter()) - m_noticeUntil < 0) return;
    m_notice.Clear();
    SetStatusLine(status);
}

void CMainWindow::UpdateToolbar() {
    CMainMenu* menu = GetMainMenu();
    if (!menu || !m_startButton) return;
    if (menu->m_startItem) m_startButton->SetEnabled(menu->m_startItem->enabled != 0);
    if (menu->m_pauseItem) {
        m_pauseButton->SetEnabled(menu->m_pauseItem->enabled != 0);
        // The pressed look follows the entry's check mark, so the button shows a pause that was
        // chosen from the menu as well.
        m_pauseButton->SetPressed(menu->m_pauseItem->checked != 0);
    }
    if (menu->m_stopItem) m_stopButton->SetEnabled(menu->m_stopItem->enabled != 0);
}

namespace {

// The items of the controller's device tree take their texts in the
// current language: the entries mirrored from them later (a state load
// rebuilds the machine's menus) and the texts they hand back after a
// command are then in it too.
void RetextTree(common::CMenuItemBase* node) {
    // A null node ends the loop at once. An item with a negative text id keeps its text, but its
    // children are still visited.
    for (int i = 0; node && i < node->GetChildCount(); ++i) {
        common::CMenuItemBase* item = node->GetChild(i);
        if (!item) continue;
        if (item->GetTextId() >= 0) item->SetTextById(item->GetTextId());
        RetextTree(item);
    }
}

}  // namespace

// The device tree is retexted before the menu bar is refreshed. The text ids 7, 9 and 8 must match
// the button table in BuildToolbar; buttons not yet made are skipped.
void CMainWindow::ApplyLanguage() {
    if (m_controller)
        for (int kind : CEmulationController::kMenuKinds) RetextTree(m_controller->GetDeviceMenuByKind(kind));
    if (gui::CMenuBar* bar = GetMenu()) bar->Refresh();
    // The drive icons' tool tips name the drives in the language too.
    RefreshDriveIcons();
    for (auto [button, id] : {std::pair{m_startButton, 7}, std::pair{m_pauseButton, 9}, std::pair{m_stopButton, 8}}) {
        if (!button) continue;
        button->SetText(common::GetLanguageText(id));
        button->Redraw();
    }
}

void CMainWindow::RedrawDisplay() {
    if (m_displayArea) m_displayArea->Redraw(0, 0, -1, -1);
}

}  // namespace emu
