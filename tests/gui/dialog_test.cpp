/*
 * Checks the conditions for running a modal dialog, the result codes, centring, and the path a
 * file dialog starts from. The fakes replace the calls that would open a native dialog with
 * counters, so the shared logic in the base classes runs without a display. The last test creates
 * and removes a folder of its own under the temporary directory.
 */
#include "gui/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

int g_callbacks = 0;
void Count(CWindow*) { ++g_callbacks; }

class FakeDialog : public FakeWindowOf<CDialogBase> {
public:
    FakeDialog() : FakeWindowOf<CDialogBase>("dialog") {}
    // Stands for a dialog that closes at once with result 1. The return value says whether it ran
    // at all, which RunModal needs to decide on the callback.
    bool DoModal(CWindow*) override {
        ++runs;
        result_ = 1;
        return ran;
    }
    bool ran = true;
    int runs = 0;
};

class FakeFileDialog : public FakeWindowOf<CFileDialogBase> {
public:
    FakeFileDialog() : FakeWindowOf<CFileDialogBase>("file") {}
    bool ShowFileDialog(CWindow*) override {
        ++shows;
        return true;
    }
    int shows = 0;
};

}  // namespace

// Owner, callback and enable must all be given or DoModal is not even called. The last case gets
// as far as DoModal, which reports failure, so runs is 1 and callbacks 0.
TEST(Dialogs, RunModalNeedsOwnerCallbackAndEnable) {
    FakeControl owner("owner");
    struct Case {
        bool owner, callback, enable, ran;
        bool result;
        int runs, callbacks;
    } const cases[] = {
        {true, true, true, true, true, 1, 1},   {false, true, true, true, false, 0, 0},
        {true, false, true, true, false, 0, 0}, {true, true, false, true, false, 0, 0},
        {true, true, true, false, false, 1, 0},  // did not run: no callback
    };
    for (const Case& c : cases) {
        FakeDialog d;
        d.ran = c.ran;
        g_callbacks = 0;
        EXPECT_EQ(d.RunModal(c.owner ? &owner : nullptr, c.callback ? Count : nullptr, c.enable), c.result);
        EXPECT_EQ(d.runs, c.runs);
        EXPECT_EQ(g_callbacks, c.callbacks);
    }
}

TEST(Dialogs, CodesAndCentring) {
    FakeDialog d;
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_EQ(d.GetPlacement(), 1);
    EXPECT_TRUE(d.EndDialog(5));
    EXPECT_EQ(d.GetResult(), 5);
    EXPECT_TRUE(d.IsDialog());
    int x, y;
    // x = 560 + (800 - 300) / 2 = 810 and y = 240 + (600 - 200) / 2 = 440.
    CentreOver(560, 240, 800, 600, 300, 200, &x, &y);
    EXPECT_EQ(x, 810);
    EXPECT_EQ(y, 440);
    CentreOver(0, 0, 100, 100, 101, 101, &x, &y);  // (100 - 101) / 2 = 0
    EXPECT_EQ(x, 0);
    struct Case {
        BoxAnswer answer;
        int result;
    } const answers[] = {{BoxAnswer::kYes, 1}, {BoxAnswer::kOk, 1}, {BoxAnswer::kNo, 3},
                         {BoxAnswer::kCancel, 2}, {BoxAnswer::kClosed, 2}, {BoxAnswer::kOther, 0}};
    for (const Case& c : answers) EXPECT_EQ(MessageBoxResult(c.answer), c.result);
    EXPECT_EQ(MessageBoxKind(1), 1);
    EXPECT_EQ(MessageBoxKind(2), 2);
    EXPECT_EQ(MessageBoxKind(3), 3);
    // Kinds outside 1 to 3 fall back to 0.
    EXPECT_EQ(MessageBoxKind(0), 0);
    EXPECT_EQ(MessageBoxKind(7), 0);
}

TEST(Dialogs, FiltersAndTheFileShownInItsFolder) {
    FakeFileDialog d;
    // A filter without an extension is dropped, so two of the three remain.
    d.AddFilter(u"", u"ignored");
    d.AddFilter(u"img", u"");
    d.AddFilter(u"iso", u"CD");
    ASSERT_EQ(d.Extensions().size(), 2u);
    EXPECT_EQ(d.Descriptions()[0].str(), u"img");  // the extension stands in
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zan_gui_dialog_test";
    std::filesystem::create_directories(dir);
    // The trailing slash matters: the expected path is folder and name joined with nothing
    // between.
    const std::string folder = dir.string() + "/";
    std::FILE* f = std::fopen((folder + "here.img").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(d.ShowInFolder(nullptr, common::CWideString(folder.c_str()), u"here.img"));
    EXPECT_EQ(d.GetPath()->ToUtf8(), folder + "here.img");
    // A missing file leaves only the folder as the path, but the dialog is still shown, which
    // makes the second of the two shows.
    d.ShowInFolder(nullptr, common::CWideString(folder.c_str()), u"missing.img");
    EXPECT_EQ(d.GetPath()->ToUtf8(), folder);
    EXPECT_EQ(d.shows, 2);
    std::filesystem::remove_all(dir);
}
