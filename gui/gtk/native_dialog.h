// Dialogs on GTK: a plain dialog is a modal GtkWindow transient for its
// owner, of its stored size, run in a nested main loop; message boxes are
// GtkMessageDialogs with Yes and No.
#pragma once

#include "gui/dialog.h"
#include "gui/gtk/native.h"

namespace gui::Windows {

class CNativeDialog : public virtual CDialogBase, public virtual CNativeFrame {
public:
    CNativeDialog() = default;
    CNativeDialog(int width, int height) { SetBounds(0, 0, width, height, kPixels); }
    ~CNativeDialog() override;

    bool DoModal(CWindow* owner) override;
    bool EndDialog(int result) override;
    void Destroy() override;
    CWindow* GetParent() override { return runOwner_; }
    CFrame* GetFrame() override { return this; }
    CMainFrame* GetMainFrame() override { return runOwner_ ? runOwner_->GetMainFrame() : nullptr; }
    bool IsDialog() override { return true; }
    // The owner's instance while running, so controls inside can be made.
    void* GetInstance() override { return runInstance_; }
    // Escape ends with 2 and Enter with 1 unless the key handler takes them.
    bool OnKey(int key, bool down) override;
    bool IsModal() const { return modal_ != 0; }
    // Centres a shown system dialog window over the run owner (placement 1),
    // at the stored size when resize is set, else at the size it was given,
    // and records its bounds.
    void PlaceOverOwner(GtkWindow* window, bool resize);

protected:
    // The owner's checks: a created native window with an instance and a widget.
    static CNativeWindow* UsableOwner(CWindow* owner);

    u8 modal_ = 0;
    CNativeWindow* runOwner_ = nullptr;
    void* runInstance_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

class CNativeMessageBox : public virtual CMessageBoxBase, public virtual CNativeDialog {
public:
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return CMessageBoxBase::RunModal(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return ShowMessageBox(owner); }
    bool ShowMessageBox(CWindow* owner) override;
};

}  // namespace gui::Windows
