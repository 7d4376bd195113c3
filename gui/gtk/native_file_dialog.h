// File and folder dialogs on GTK: GtkFileChooserDialogs run modally over
// the owner, answerable by the dialog responder.
#pragma once

#include "gui/gtk/native_dialog.h"

namespace gui::Windows {

class CNativeFileDialog : public virtual CFileDialogBase, public virtual CNativeDialog {
public:
    CNativeFileDialog() = default;
    CNativeFileDialog(int width, int height) : CNativeDialog(width, height), sized_(true) {}
    // Given its size in pixels at construction.
    bool IsSized() const { return sized_; }

    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return CFileDialogBase::RunModal(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return ShowFileDialog(owner); }
    // Result 1 with the chosen file in the path, or 2 with the path unchanged.
    bool ShowFileDialog(CWindow* owner) override;

private:
    bool sized_ = false;
};

class CNativeOpenFileDialog : public CNativeFileDialog {
public:
    CNativeOpenFileDialog() = default;
    CNativeOpenFileDialog(int width, int height) : CNativeDialog(width, height), CNativeFileDialog(width, height) {}
};

class CNativeFolderDialog : public virtual CFolderDialogBase, public virtual CNativeDialog {
public:
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return CFolderDialogBase::RunModal(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return BrowseForFolder(owner); }
    // Result 1 with the chosen folder ending in "/", or 2 with the path unchanged.
    bool BrowseForFolder(CWindow* owner) override;
};

}  // namespace gui::Windows
