// Dialogs run modally over an owner and end with a result: 0 not run or
// failed, 1 OK, Yes or chosen, 2 cancelled, 3 No, others the caller's own.
// The generic bases hold the run rules, codes, texts, filters and paths;
// the native dialogs show them.
#pragma once

#include <vector>

#include "foundation/strings.h"
#include "gui/window_base.h"

namespace gui {

using DialogCallback = void (*)(CWindow* dialog);

class CDialog : public virtual CFrame {
public:
    virtual bool RunModal(CWindow* owner, DialogCallback callback, bool enable) = 0;
    virtual bool EndDialog(int result) = 0;
    virtual int GetResult() = 0;
    virtual int GetPlacement() = 0;
    virtual bool DoModal(CWindow* owner) = 0;
};

class CDialogBase : public virtual CDialog, public virtual CFrameBase {
public:
    // RunModal: false unless owner, callback and enable are all given; else
    // DoModal, and the callback when it ran.
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override;
    bool EndDialog(int result) override {
        result_ = result;
        return true;
    }
    int GetResult() override { return result_; }
    int GetPlacement() override { return placement_; }
    bool DoModal(CWindow*) override { return false; }
    bool IsDialog() override { return true; }

protected:
    i32 placement_ = 1;
    i32 result_ = 0;
};

// The position that centres a dialog of (width, height) over its owner's
// bounds; halves truncate toward zero.
void CentreOver(int ownerX, int ownerY, int ownerWidth, int ownerHeight, int width, int height, int* x, int* y);

class CMessageBoxBase : public virtual CDialogBase {
public:
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return RunMessageBox(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return ShowMessageBox(owner); }
    bool RunWithText(CWindow* owner, DialogCallback callback, const common::CWideString& text,
                     const common::CWideString& caption);
    common::CWideString* GetText() { return &text_; }
    void SetText(const common::CWideString& text) { text_ = text; }
    int GetStyle() const { return style_; }
    void SetStyle(int style) { style_ = style; }
    bool ShowWithText(CWindow* owner, const common::CWideString& text, const common::CWideString& caption);
    bool RunMessageBox(CWindow* owner, DialogCallback callback, bool enable);
    virtual bool ShowMessageBox(CWindow*) { return false; }

protected:
    common::CWideString text_;
    i32 style_ = 0;
};

// Kinds of the message box's picture: 1 question, 2 information (both with
// Yes and No), 3 an error told (one Close button, answered OK), 0 none.
int MessageBoxKind(int style);
// The result of an answer: 1 OK and Yes, 2 cancel and the close box, 3 No.
enum class BoxAnswer { kOk, kYes, kCancel, kNo, kClosed, kOther };
int MessageBoxResult(BoxAnswer answer);

class CFileDialogBase : public virtual CDialogBase {
public:
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return RunFileDialog(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return ShowFileDialog(owner); }
    bool RunWithPath(CWindow* owner, DialogCallback callback, const common::CWideString& path);
    // An empty extension is ignored; an empty description is the extension.
    void AddFilter(const common::CWideString& extension, const common::CWideString& description);
    common::CPathString* GetPath() { return &path_; }
    void SetPath(const common::CWideString& path) { path_ = path; }
    // folder + file when that file opens for reading, else folder; then the dialog.
    bool ShowInFolder(CWindow* owner, const common::CWideString& folder, const common::CWideString& file);
    bool RunFileDialog(CWindow* owner, DialogCallback callback, bool enable);
    virtual bool ShowFileDialog(CWindow*) { return false; }

    const std::vector<common::CWideString>& Extensions() const { return extensions_; }
    const std::vector<common::CWideString>& Descriptions() const { return descriptions_; }

    // 0 open, 1 save; any other value makes the dialog fail.
    i32 mode = 0;
    // Set when the chosen name was not UTF-8 text (the dialog ended as
    // cancelled).
    bool nameRefused = false;

protected:
    std::vector<common::CWideString> extensions_;
    std::vector<common::CWideString> descriptions_;
    common::CPathString path_;
};

class CFolderDialogBase : public virtual CDialogBase {
public:
    bool RunModal(CWindow* owner, DialogCallback callback, bool enable) override {
        return RunFolderDialog(owner, callback, enable);
    }
    bool DoModal(CWindow* owner) override { return BrowseForFolder(owner); }
    bool RunWithPath(CWindow* owner, DialogCallback callback, const common::CWideString& path);
    common::CPathString* GetPath() { return &path_; }
    void SetPath(const common::CWideString& path) { path_ = path; }
    void SetBrowseTitle(const common::CWideString& title) { browseTitle_ = title; }
    bool ShowWithPath(CWindow* owner, const common::CWideString& path);
    bool RunFolderDialog(CWindow* owner, DialogCallback callback, bool enable);
    virtual bool BrowseForFolder(CWindow*) { return false; }

    // As the file dialog's.
    bool nameRefused = false;

protected:
    common::CPathString path_;
    common::CWideString browseTitle_;
};

// True when the file opens for reading.
bool FileOpensForReading(const common::CWideString& path);

}  // namespace gui

namespace gui {

// Tests answer each real dialog once it is shown: widget is the native
// dialog (a GtkWidget*). Empty in the program.
using DialogResponder = void (*)(void* widget, CWindow* dialog, void* context);
void SetDialogResponder(DialogResponder responder, void* context);
void CallDialogResponder(void* widget, CWindow* dialog);

}  // namespace gui
