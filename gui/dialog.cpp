/*
 * Runs dialogs over an owner and prepares the text, filters and paths they show. The Run methods
 * check their arguments, call a virtual show step that blocks or fails, and hand the dialog to the
 * callback only if that step returned true. The show steps in the base classes return false, so a
 * derived class has to override them before a callback can run. The responder at the end is one
 * pair of globals shared by all dialogs.
 */
#include "gui/dialog.h"

#include "host/host_file.h"

namespace gui {

bool CDialogBase::RunModal(CWindow* owner, DialogCallback callback, bool enable) {
    if (!owner || !callback || !enable) return false;
    if (!DoModal(owner)) return false;
    // Runs after DoModal has returned, so the callback can read the final result with GetResult.
    callback(this);
    return true;
}

// A 301 wide dialog over a 400 wide owner at 100 lands at 100 + 99 / 2 = 149. A 501 wide one gives
// -101 / 2 = -50 and lands at 50, overhanging both sides.
void CentreOver(int ownerX, int ownerY, int ownerWidth, int ownerHeight, int width, int height, int* x, int* y) {
    *x = ownerX + (ownerWidth - width) / 2;
    *y = ownerY + (ownerHeight - height) / 2;
}

bool CMessageBoxBase::RunWithText(CWindow* owner, DialogCallback callback, const common::CWideString& text,
                                  const common::CWideString& caption) {
    // Text and title are stored before the arguments are checked, so they change even when the run
    // is then refused.
    SetText(text);
    SetTitle(caption);
    return RunMessageBox(owner, callback, true);
}

bool CMessageBoxBase::ShowWithText(CWindow* owner, const common::CWideString& text,
                                   const common::CWideString& caption) {
    SetText(text);
    SetTitle(caption);
    return ShowMessageBox(owner);
}

bool CMessageBoxBase::RunMessageBox(CWindow* owner, DialogCallback callback, bool enable) {
    if (!owner || !callback || !enable) return false;
    if (!ShowMessageBox(owner)) return false;
    callback(this);
    return true;
}

int MessageBoxKind(int style) { return style == 1 || style == 2 || style == 3 ? style : 0; }

int MessageBoxResult(BoxAnswer answer) {
    switch (answer) {
    case BoxAnswer::kOk:
    case BoxAnswer::kYes: return 1;
    case BoxAnswer::kCancel:
    case BoxAnswer::kClosed: return 2;
    case BoxAnswer::kNo: return 3;
    // Any other answer gives 0, the same value as a dialog that did not run.
    default: return 0;
    }
}

bool CFileDialogBase::RunWithPath(CWindow* owner, DialogCallback callback, const common::CWideString& path) {
    SetPath(path);
    return RunFileDialog(owner, callback, true);
}

void CFileDialogBase::AddFilter(const common::CWideString& extension, const common::CWideString& description) {
    // Leaving before either push keeps the two lists the same length, so one index fits both.
    if (extension.IsEmpty()) return;
    extensions_.push_back(extension);
    descriptions_.push_back(description.IsEmpty() ? extension : description);
}

bool FileOpensForReading(const common::CWideString& path) {
    if (path.IsEmpty()) return false;
    std::FILE* f = host::FileOpen(path.ToUtf8().c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool CFileDialogBase::ShowInFolder(CWindow* owner, const common::CWideString& folder,
                                   const common::CWideString& file) {
    // The parts are joined as they are, so folder must bring its own trailing separator.
    const common::CWideString joined = folder + file;
    path_ = FileOpensForReading(joined) ? joined : folder;
    return ShowFileDialog(owner);
}

bool CFileDialogBase::RunFileDialog(CWindow* owner, DialogCallback callback, bool enable) {
    if (!owner || !callback || !enable) return false;
    if (!ShowFileDialog(owner)) return false;
    callback(this);
    return true;
}

bool CFolderDialogBase::RunWithPath(CWindow* owner, DialogCallback callback, const common::CWideString& path) {
    // The path is kept even if RunFolderDialog returns false.
    SetPath(path);
    return RunFolderDialog(owner, callback, true);
}

bool CFolderDialogBase::ShowWithPath(CWindow* owner, const common::CWideString& path) {
    SetPath(path);
    return BrowseForFolder(owner);
}

bool CFolderDialogBase::RunFolderDialog(CWindow* owner, DialogCallback callback, bool enable) {
    if (!owner || !callback || !enable) return false;
    if (!BrowseForFolder(owner)) return false;
    callback(this);
    return true;
}

}  // namespace gui

namespace gui {

namespace {
DialogResponder g_responder = nullptr;
void* g_responderContext = nullptr;
}  // namespace

void SetDialogResponder(DialogResponder responder, void* context) {
    // The context is kept as a bare pointer and must stay valid while the responder is set. A null
    // responder turns the calls off.
    g_responder = responder;
    g_responderContext = context;
}

void CallDialogResponder(void* widget, CWindow* dialog) {
    if (g_responder) g_responder(widget, dialog, g_responderContext);
}

}  // namespace gui
