/*
 * Drives the native file and folder choosers through modal runs and checks their filters,
 * preselection, resulting paths, refusals and placement. The responder is called for a dialog and
 * works later from that dialog's own loop: it records what the chooser shows, then cancels or
 * accepts a path. Tests hand over the path and read the findings through one shared Chooser
 * record, which is replaced before a further run. The files live in a temporary folder that the
 * fixture creates and removes, and the placement test swaps in a responder of its own.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "desktop.h"
#include "foundation/language_text.h"
#include "gui/file_filters.h"
#include "gui/gtk/native_file_dialog.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeFolderDialog;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativeOpenFileDialog;

namespace {

// Registered as language 0 in SetUp. The second text comes back in the tests as the name of the
// combined filter that an open dialog lists first.
const common::SLanguageText kEnglish[] = {{10000, u"All Files"}, {10001, u"All Supported Files"}};

// What a chooser showed, and how the responder answers it.
struct Chooser {
    std::string choose;   // a file or folder to select and accept; empty cancels
    int calls = 0;
    std::vector<std::string> filterNames;
    std::vector<std::vector<bool>> matches;  // per filter, per probe name
    int selectedFilter = -1;
    std::string preselected;   // the file selected when shown
    std::string folder;        // the current folder when shown
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool sawError = false;     // the "not UTF-8" message box
    bool confirmsOverwrite = false;
};

// The first three differ in letter case, "img" has no dot, and "e.img.txt" has the extension in
// the middle, so the last two must fail an *.img filter. The order is that of the columns in the
// expected match tables.
const char* const kProbes[] = {"A.IMG", "b.Ima", "c.iso", "d.txt", "img", "e.img.txt"};

// Takes over a GLib string and frees it; null becomes an empty string, which the waits below read
// as "nothing yet".
std::string Owned(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

void Respond(void* widget, CWindow*, void* context) {
    auto* r = static_cast<Chooser*>(context);
    ++r->calls;
    auto* w = static_cast<GtkWidget*>(widget);
    // The same responder also gets the message box that reports a refused name. It is counted in
    // calls but leaves the chooser's findings alone.
    if (GTK_IS_MESSAGE_DIALOG(w)) {
        r->sawError = true;
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
        return;
    }
    GtkFileChooser* fc = GTK_FILE_CHOOSER(w);
    r->action = gtk_file_chooser_get_action(fc);
    r->confirmsOverwrite = gtk_file_chooser_get_do_overwrite_confirmation(fc);
    GSList* filters = gtk_file_chooser_list_filters(fc);
    GtkFileFilter* current = gtk_file_chooser_get_filter(fc);
    int index = 0;
    for (GSList* l = filters; l; l = l->next, ++index) {
        GtkFileFilter* f = GTK_FILE_FILTER(l->data);
        if (f == current) r->selectedFilter = index;
        r->filterNames.push_back(gtk_file_filter_get_name(f));
        std::vector<bool> row;
        for (const char* probe : kProbes) {
            GtkFileFilterInfo info{};
            // GTK passes over a filter rule whose needed fields are not flagged here, so both
            // names are supplied and flagged.
            info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
            info.display_name = probe;
            info.filename = probe;
            row.push_back(gtk_file_filter_filter(f, &info));
        }
        r->matches.push_back(row);
    }
    // The list belongs to the caller but the filters in it do not, so only the list is freed.
    g_slist_free(filters);
    // The chooser loads folders in the background: wait for the selection.
    RunUntil([&] { return !Owned(gtk_file_chooser_get_current_folder(fc)).empty(); }, 2000);
    // The outcome is ignored on purpose: a chooser with nothing selected is a valid case, which
    // takes the full second and leaves preselected empty.
    RunUntil([&] { return !Owned(gtk_file_chooser_get_filename(fc)).empty(); }, 1000);
    r->preselected = Owned(gtk_file_chooser_get_filename(fc));
    r->folder = Owned(gtk_file_chooser_get_current_folder(fc));
    if (r->choose.empty()) {
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        return;
    }
    // File mode serves the folder chooser too: the folder is selected by its path and read back as
    // the chosen name, instead of being entered as the current folder.
    AcceptInChooser(w, r->choose, false);
}

// Responds from an idle callback of the dialog's own loop.
void RespondLater(void* widget, CWindow* dialog, void* context) {
    gui::test::RespondFromIdle(Respond, widget, dialog, context);
}

class DesktopFileDialogs : public Desktop {
protected:
    void SetUp() override {
        // The chooser stores its own settings: in memory, not the user's.
        g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        // Comes after the variable is set, because GIO picks its settings backend once, on first
        // use. The FALSE keeps a value that the environment already has.
        Desktop::SetUp();
        if (IsSkipped()) return;
        common::CLanguageTable::RegisterLanguage(0, new common::CLanguageTextArray(kEnglish, std::size(kEnglish)));
        gchar* dir = g_dir_make_tmp("zan-files-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        folder = Owned(dir);
        owner = new CNativeMainFrame(100, 100, 800, 600, 1);
        ASSERT_TRUE(ShowAndMap(*owner));
        SetDialogResponder(RespondLater, &chooser);
    }
    void TearDown() override {
        SetDialogResponder(nullptr, nullptr);
        if (owner && owner->IsCreated()) owner->Destroy();
        delete owner;
        // The files go first, since g_rmdir removes only an empty directory. A test that makes a
        // subfolder has to remove it itself.
        for (const std::string& f : made) g_remove(f.c_str());
        if (!folder.empty()) g_rmdir(folder.c_str());
        common::CLanguageTable::RemoveLanguages();
    }
    // Creates a one-byte file in the temporary folder and notes its path for removal in TearDown.
    std::string Make(const std::string& name) {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(g_file_set_contents(path.c_str(), "x", 1, nullptr));
        made.push_back(path);
        return path;
    }
    static common::CWideString Wide(const std::string& utf8) {
        common::CWideString s;
        s.AssignUtf8(utf8.c_str());
        return s;
    }

    // SetUp registers its address, so a test resets it by assigning Chooser{}, which also empties
    // choose and thereby means cancel.
    Chooser chooser;
    CNativeMainFrame* owner = nullptr;
    std::string folder;
    std::vector<std::string> made;
};

}  // namespace

TEST_F(DesktopFileDialogs, FiltersAreMergedNamedAndMatchedWithoutCase) {
    CNativeOpenFileDialog dialog;
    // The two neighbours with the same description are to become one entry holding both patterns.
    // The "*" filter must stay out of the combined entry, or d.txt would match in the first row.
    dialog.AddFilter(u"img", u"Disk images");
    dialog.AddFilter(u"ima", u"Disk images");
    dialog.AddFilter(u"iso", u"CD images");
    dialog.AddFilter(u"*", u"All Files");
    EXPECT_TRUE(dialog.DoModal(owner));
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    const std::vector<std::string> names = {"All Supported Files", "Disk images (*.img,*.ima)", "CD images (*.iso)",
                                            "All Files (*.*)"};
    EXPECT_EQ(chooser.filterNames, names);
    EXPECT_EQ(chooser.selectedFilter, 0);
    // Probes: A.IMG, b.Ima, c.iso, d.txt, img, e.img.txt.
    const std::vector<std::vector<bool>> matches = {
        {true, true, true, false, false, false},
        {true, true, false, false, false, false},
        {false, false, true, false, false, false},
        {true, true, true, true, true, true},
    };
    EXPECT_EQ(chooser.matches, matches);
    // No path was given to choose, so the responder cancelled, which is result 2.
    EXPECT_EQ(dialog.GetResult(), 2);
}

TEST_F(DesktopFileDialogs, SaveModeHasNoAllSupportedEntryAndConfirmsOverwrites) {
    CNativeOpenFileDialog dialog;
    dialog.mode = 1;
    dialog.AddFilter(u"img", u"Disk images");
    dialog.AddFilter(u"iso", u"CD images");
    dialog.AddFilter(u"ima", u"Disk images");
    EXPECT_TRUE(dialog.DoModal(owner));
    EXPECT_EQ(chooser.action, GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(chooser.confirmsOverwrite);
    // Equal descriptions apart stay apart.
    const std::vector<std::string> names = {"Disk images (*.img)", "CD images (*.iso)", "Disk images (*.ima)"};
    EXPECT_EQ(chooser.filterNames, names);
    EXPECT_EQ(chooser.selectedFilter, 0);
    // Without merging, A.IMG matches only the first entry and b.Ima only the third, although both
    // entries have the same description.
    const std::vector<std::vector<bool>> matches = {
        {true, false, false, false, false, false},
        {false, false, true, false, false, false},
        {false, true, false, false, false, false},
    };
    EXPECT_EQ(chooser.matches, matches);
    EXPECT_EQ(dialog.GetResult(), 2);
}

TEST_F(DesktopFileDialogs, StoredFileIsPreselectedOnlyWhenItExists) {
    // The chooser's cursor rests on the first row by itself: the stored file
    // is not the first by name.
    Make("aaa.img");
    // The upper-case extension also requires the stored file to pass the *.img filter regardless
    // of case.
    const std::string there = Make("disk.IMG");
    struct Case {
        std::string path;
        bool preselected;
    } const cases[] = {{there, true}, {folder + "/missing.img", false}, {folder, false}};
    for (const Case& c : cases) {
        chooser = Chooser{};
        CNativeOpenFileDialog dialog;
        dialog.AddFilter(u"img", u"Disk images");
        dialog.SetPath(Wide(c.path));
        EXPECT_TRUE(dialog.DoModal(owner));
        // Compares whether this very file is selected, so in the other two cases a cursor resting
        // on aaa.img does not count as a preselection.
        EXPECT_EQ(chooser.preselected == there, c.preselected) << c.path;
        // A missing file still opens its folder, and a stored folder is opened itself, not its
        // parent.
        EXPECT_EQ(chooser.folder, folder) << c.path;
        // Cancelled: result 2, the path as it was.
        EXPECT_EQ(dialog.GetResult(), 2);
        EXPECT_EQ(dialog.GetPath()->ToUtf8(), c.path);
    }
}

TEST_F(DesktopFileDialogs, ChosenFileAndFolder) {
    const std::string file = Make("floppy.ima");
    CNativeOpenFileDialog dialog(640, 480);
    dialog.AddFilter(u"ima", u"Disk images");
    chooser.choose = file;
    // The suggested none.ima does not exist; the result has to be the file accepted in the
    // chooser.
    EXPECT_TRUE(dialog.ShowInFolder(owner, Wide(folder + "/"), u"none.ima"));
    EXPECT_EQ(dialog.GetResult(), 1);
    EXPECT_EQ(dialog.GetPath()->ToUtf8(), file);

    const std::string sub = folder + "/media";
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    chooser = Chooser{};
    chooser.choose = sub;
    CNativeFolderDialog browse;
    EXPECT_TRUE(browse.ShowWithPath(owner, Wide(folder)));
    EXPECT_EQ(chooser.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(chooser.folder, folder);
    EXPECT_EQ(browse.GetResult(), 1);
    // An accepted folder comes back with a slash at its end. After the cancel further down, the
    // path is the one passed in, without a slash, and not the folder from this run.
    EXPECT_EQ(browse.GetPath()->ToUtf8(), sub + "/");

    chooser = Chooser{};
    EXPECT_TRUE(browse.ShowWithPath(owner, Wide(folder)));
    EXPECT_EQ(browse.GetResult(), 2);
    EXPECT_EQ(browse.GetPath()->ToUtf8(), folder);
    // The subfolder is not listed in made, and while it exists TearDown could not remove the
    // folder around it.
    g_rmdir(sub.c_str());
}

TEST_F(DesktopFileDialogs, NameThatIsNotUtf8EndsAsCancelled) {
    // The bytes 0xFF and 0xFE never occur in UTF-8, yet a Linux file name may hold them.
    const std::string odd = Make("bad\xff\xfe.img");
    CNativeOpenFileDialog dialog;
    dialog.AddFilter(u"img", u"Disk images");
    dialog.SetPath(Wide(folder));
    chooser.choose = odd;
    EXPECT_TRUE(dialog.DoModal(owner));
    EXPECT_TRUE(chooser.sawError);
    // One call for the chooser and one for the message box.
    EXPECT_EQ(chooser.calls, 2);
    EXPECT_EQ(dialog.GetResult(), 2);
    EXPECT_EQ(dialog.GetPath()->ToUtf8(), folder);
    EXPECT_TRUE(dialog.nameRefused);
    // A cancel afterwards is no refusal.
    chooser = Chooser{};
    EXPECT_TRUE(dialog.DoModal(owner));
    EXPECT_EQ(dialog.GetResult(), 2);
    EXPECT_FALSE(dialog.nameRefused);
}

TEST_F(DesktopFileDialogs, RefusedWithoutOwnerOrWithBadMode) {
    CNativeOpenFileDialog dialog;
    EXPECT_FALSE(dialog.DoModal(nullptr));
    // 0 means that no run took place, unlike the 2 of a cancelled one.
    EXPECT_EQ(dialog.GetResult(), 0);
    dialog.mode = 2;
    EXPECT_FALSE(dialog.DoModal(owner));
    EXPECT_EQ(dialog.GetResult(), 0);
    CNativeFolderDialog browse;
    EXPECT_FALSE(browse.RunModal(owner, nullptr, true));
    // Each refusal comes before a dialog is handed to the responder.
    EXPECT_EQ(chooser.calls, 0);
}

namespace {

struct Placement {
    int x = -1, y = -1, w = -1, h = -1;     // the chooser window, read back
    int bx = -1, by = -1, bw = -1, bh = -1;  // the dialog's recorded bounds
};

// Reads the chooser's place once the server has moved it, then cancels.
void ReadPlacement(void* widget, CWindow* dialog, void* context) {
    struct Job {
        GtkWidget* w;
        CWindow* d;
        Placement* p;
    };
    // A timer gives the window time to be moved, which an idle callback would not. The Placement
    // is a local of the test and outlives the timer, because the cancel below is what lets the
    // modal call return.
    g_timeout_add(300, [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        gtk_window_get_position(GTK_WINDOW(job->w), &job->p->x, &job->p->y);
        gtk_window_get_size(GTK_WINDOW(job->w), &job->p->w, &job->p->h);
        job->d->GetBounds(&job->p->bx, &job->p->by, &job->p->bw, &job->p->bh);
        gtk_dialog_response(GTK_DIALOG(job->w), GTK_RESPONSE_CANCEL);
        delete job;
        return G_SOURCE_REMOVE;
    }, new Job{static_cast<GtkWidget*>(widget), dialog, static_cast<Placement*>(context)});
}

}  // namespace

// The owner is 800 x 600 at (100, 100): a 640 x 480 chooser (above GTK's
// minimum size) opens at (180, 160); one of GTK's own size is centred the
// same way at that size.
TEST_F(DesktopFileDialogs, ChoosersAreCentredOverTheOwner) {
    struct Case {
        const char* name;
        int kind;  // 0 sized file, 1 file at GTK's size, 2 folder
    } const cases[] = {{"sized file chooser", 0}, {"file chooser", 1}, {"folder chooser", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placement p;
        // Replaces the fixture's responder, and does so in each round because p is a new variable
        // every time.
        SetDialogResponder(ReadPlacement, &p);
        if (c.kind == 0) {
            CNativeOpenFileDialog d(640, 480);
            EXPECT_TRUE(d.ShowFileDialog(owner));
        } else if (c.kind == 1) {
            CNativeOpenFileDialog d;
            EXPECT_TRUE(d.ShowFileDialog(owner));
        } else {
            CNativeFolderDialog d;
            EXPECT_TRUE(d.BrowseForFolder(owner));
        }
        if (c.kind == 0) {
            EXPECT_EQ(p.w, 640);
            EXPECT_EQ(p.h, 480);
            EXPECT_EQ(p.x, 180);
            EXPECT_EQ(p.y, 160);
        }
        // Stops here if nothing was read and the -1 defaults are still in place.
        ASSERT_GT(p.w, 0);
        // Uses the size read back, so it holds for whatever size GTK chose. The division rounds
        // down: a width of 641 would give 100 + 159 / 2 = 179.
        EXPECT_EQ(p.x, 100 + (800 - p.w) / 2);
        EXPECT_EQ(p.y, 100 + (600 - p.h) / 2);
        // The dialog's own record of its bounds has to agree with the real window, not just with
        // the size asked for.
        EXPECT_EQ(p.bx, p.x);
        EXPECT_EQ(p.by, p.y);
        EXPECT_EQ(p.bw, p.w);
        EXPECT_EQ(p.bh, p.h);
    }
}
