// Help > About: a small modal dialog with the program's title, author,
// version with the build, and origin. A running emulation is paused while
// it is open.
#include <cstdio>
#include <string>

#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "foundation/host_services.h"
#include "foundation/language_text.h"
#include "framework/screen_surface.h"
#include "gui/gtk/native_button.h"
#include "gui/gtk/native_dialog.h"
#include "gui/gtk/native_group_box.h"
#include "gui/gtk/native_label.h"

namespace emu {

namespace {

constexpr const char* kAuthor = " the ZAN/AT developers";
constexpr const char* kYears = " 2025-2026";
constexpr u32 kTitleColour = 0xFF800000;
constexpr u32 kLineColour = 0xFF000080;

// The caller gives up the control either way: a refused one is deleted here, so its pointer must
// not be used after false.
bool Add(gui::CContainer* container, gui::CControl* control) {
    if (container->AddChild(control)) return true;
    delete control;
    return false;
}

void SetFont(gui::Windows::CNativeLabel* label, int face, int points, bool bold, u32 colour) {
    gui::CFont* font = label->GetFont();
    font->SetFace(face);
    font->SetSize(points);
    font->SetBoldItalic(bold, false);
    const gui::CColorSpec spec = gui::Color(colour);
    font->SetColorSpec(&spec);
}

common::CWideString Line(int textId, const char* tail) {
    common::CWideString text = common::GetLanguageText(textId);
    text.Append(tail);
    return text;
}

}  // namespace

// Longer titles get smaller type so that they fit the header box. A title of 23 characters gets 16
// points, or 14 on a display above 130 dpi.
int AboutTitlePoints(int length, int dpi) {
    const int points = length >= 26 ? 14 : length >= 24 ? 15 : length >= 22 ? 16 : length >= 18 ? 17 : 19;
    return dpi > 130 ? points - 2 : points;
}

// The update pass is answered without touching the entry, so the item stays as it is; kinds other
// than update and command are declined.
bool OnAboutItem(gui::CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    if (kind == gui::kMenuUpdate) return true;
    if (kind != gui::kMenuCommand) return false;
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    using namespace gui::Windows;
    const int dpi = gui::ShellDpiX();

    CNativeDialog dialog(392, 236);
    dialog.SetTitle(common::GetLanguageText(4));
    const i32 margins[4] = {3, 3, 3, 3};
    dialog.SetInsets(margins);

    auto* header = new CNativeGroupBox(2, 3, 307, 52, gui::kDockTop, 0, true);
    if (Add(&dialog, header)) {
        const common::CWideString title(w->GetBaseTitle().GetNarrowText());
        auto* label = new CNativeLabel(0, 0, 0, 0, title, gui::kDockFill, true);
        SetFont(label, 1, AboutTitlePoints(title.GetLength(), dpi), true, kTitleColour);
        Add(header, label);
    }
    auto* text = new CNativeGroupBox(0, 10, 0, 92, gui::kDockTop, 3, true);
    if (Add(&dialog, text)) {
        common::CNarrowString build;
        common::GetBuildInfo(build);
        common::CWideString version = Line(2, (std::string(" ") + common::kProgramVersion).c_str());
        // Without build information the version line ends after the version number, with no empty
        // parentheses.
        if (!build.IsEmpty()) {
            char tail[128];
            // The buffer holds build texts of up to 124 characters with the parentheses; snprintf
            // cuts a longer one instead of overrunning.
            std::snprintf(tail, sizeof(tail), " (%s)", build.GetNarrowText());
            version.Append(tail);
        }
        const common::CWideString lines[3] = {Line(1, kAuthor), version, Line(3, kYears)};
        for (const common::CWideString& line : lines) {
            auto* label = new CNativeLabel(0, 0, 0, 28, line, gui::kDockTop, true);
            SetFont(label, 4, dpi > 130 ? 7 : 9, false, kLineColour);
            Add(text, label);
        }
    }
    const int okRect[4] = {0, 0, 100, 34};
    Add(&dialog, new CNativeButton(okRect, common::CWideString("OK"), 1, gui::kDockBottom, true, gui::kPixels));

    CEmulationController* c = w->GetController();
    // Remembers that the pause is this handler's own. A machine the user had already paused gives
    // false here and so stays paused after the dialog closes.
    const bool pausedHere = c && c->IsMachineRunning() && !c->IsPaused();
    if (pausedHere) c->PauseEmulation(false);
    dialog.DoModal(w);
    // The state is asked again because the modal loop handles events: the machine may have stopped
    // or been resumed meanwhile, and then there is nothing to undo.
    if (pausedHere && c->IsMachineRunning() && c->IsPaused()) c->ResumeEmulation();
    // The display shows the last frame again; no surface while no thread runs.
    if (CScreenSurface* screen = c ? c->GetActiveScreen() : nullptr) screen->Present(false);
    return true;
}

}  // namespace emu
