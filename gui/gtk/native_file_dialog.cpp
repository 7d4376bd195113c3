/*
 * Runs GTK's file and folder choosers for an owner window and turns the choice into a stored path.
 * Both entry points follow one course: check the owner, build the chooser, point it at the stored
 * path, run it, then convert the name GTK returns. Placing the window and calling the dialog
 * responder happen in map handlers, which is why the run owner is set before the chooser runs and
 * cleared after it. The result is 1 for an accepted name and 2 otherwise, with nameRefused marking
 * a choice whose name could not be converted.
 */
#include "gui/gtk/native_file_dialog.h"

#include <memory>

#include "gui/file_filters.h"

namespace gui::Windows {

namespace {

using common::CWideString;

// The data must have been stored as a CWindow pointer, since a void pointer has to be cast back to
// the type it came from.
void ChooserMapped(GtkWidget* widget, gpointer data) { CallDialogResponder(widget, static_cast<CWindow*>(data)); }

// The chooser stops taking its file view's default size: the view asks
// for it again as it loads the folder, which may come after the map.
void KeepChooserSize(GtkWidget* chooser) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(chooser))));
    for (GList* c = children; c; c = c->next) {
        auto* view = static_cast<GtkWidget*>(c->data);
        if (!GTK_IS_FILE_CHOOSER_WIDGET(view)) continue;
        // The lookup gives 0 when the widget type has no such signal, and then nothing is blocked.
        const guint changed = g_signal_lookup("default-size-changed", G_OBJECT_TYPE(view));
        // Matching on both the signal and the chooser as handler data blocks only the chooser's
        // own handler and leaves others connected to the view working.
        if (changed != 0)
            g_signal_handlers_block_matched(view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                            changed, 0, nullptr, nullptr, chooser);
    }
    // Only the list is freed; the widgets still belong to the container.
    g_list_free(children);
}

// Once shown, at the size GTK gave it (or the stored one), over the owner.
void ChooserPlaced(GtkWidget* widget, gpointer data) {
    // A dynamic cast is needed to come down from CWindow, because CNativeDialog inherits
    // virtually. A dialog that is not a CNativeFileDialog counts as unsized and keeps the size GTK
    // gave it.
    auto* d = dynamic_cast<CNativeDialog*>(static_cast<CWindow*>(data));
    auto* file = dynamic_cast<CNativeFileDialog*>(d);
    const bool sized = file && file->IsSized();
    if (sized) KeepChooserSize(widget);
    if (d) d->PlaceOverOwner(GTK_WINDOW(widget), sized);
}

gboolean MatchesAny(const GtkFileFilterInfo* info, gpointer data) {
    // A file without a display name cannot be tested, so the filter hides it; an empty extension
    // list hides everything too.
    if (!info->display_name) return FALSE;
    CWideString name;
    name.AssignUtf8(info->display_name);
    for (const CWideString& e : *static_cast<std::vector<CWideString>*>(data)) {
        if (MatchesExtension(name, e)) return TRUE;
    }
    return FALSE;
}

// GTK calls this when the filter goes away, which ends the life of the list handed to it.
void FreeExtensions(gpointer data) { delete static_cast<std::vector<CWideString>*>(data); }

// The path in the file system's encoding; empty when it has none.
std::string HostPath(const CWideString& path) {
    const std::string utf8 = path.ToUtf8();
    gchar* name = g_filename_from_utf8(utf8.c_str(), -1, nullptr, nullptr, nullptr);
    // A failed conversion gives null, which becomes an empty string that callers take as no
    // starting path.
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// A name the chooser gave back as UTF-8; false when it is not valid text.
bool ChosenPath(const gchar* name, CWideString* out) {
    gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
    // On failure the output is left as it was.
    if (!utf8) return false;
    out->AssignUtf8(utf8);
    g_free(utf8);
    return true;
}

void TellNotUtf8(GtkWidget* parent, CWindow* dialog) {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                            "The chosen name is not valid UTF-8 text and cannot be used.");
    // Only the responder is hooked up here, without ChooserPlaced, so this box is not moved or
    // resized as a chooser would be.
    g_signal_connect(box, "map", G_CALLBACK(ChooserMapped), dialog);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// Runs a chooser made for the owner; the chosen name in the host's encoding,
// null when cancelled. The caller frees it.
gchar* RunChooser(GtkWidget* chooser, CWindow* dialog) {
    // Handlers run in the order they were connected, so the chooser is already placed when the
    // responder is called.
    g_signal_connect(chooser, "map", G_CALLBACK(ChooserPlaced), dialog);
    g_signal_connect(chooser, "map", G_CALLBACK(ChooserMapped), dialog);
    const gint answer = gtk_dialog_run(GTK_DIALOG(chooser));
    // Cancel, Escape and the close box all end in null, as only the accept button returns
    // GTK_RESPONSE_ACCEPT.
    return answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
}

GtkWidget* NewChooser(CNativeWindow* owner, GtkFileChooserAction action, const char* accept) {
    GtkWidget* top = gtk_widget_get_toplevel(owner->GetWidget());
    // When the owner's top widget is not a window, the chooser is made without a parent.
    GtkWidget* chooser = gtk_file_chooser_dialog_new(nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, action,
                                                     "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT,
                                                     nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    return chooser;
}

}  // namespace

bool CNativeFileDialog::ShowFileDialog(CWindow* owner) {
    result_ = 0;
    // Mode 0 opens and mode 1 saves; other values are refused before anything is built.
    if (!owner || (mode != 0 && mode != 1)) return false;
    CNativeWindow* native = UsableOwner(owner);
    if (!native) return false;
    CNativeWindow::EndCapture();
    GtkWidget* chooser = NewChooser(native, mode == 0 ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE,
                                    mode == 0 ? "_Open" : "_Save");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // GTK itself asks before an existing file is chosen for saving, so an accepted name has
    // already been confirmed.
    if (mode == 1) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);

    bool first = true;
    for (const CFileFilter& f : BuildFileFilters(mode, extensions_, descriptions_)) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.label.ToUtf8().c_str());
        // The list lives on the heap because the filter uses it long after this loop step;
        // FreeExtensions deletes it with the filter.
        auto* exts = new std::vector<CWideString>(PatternExtensions(f.patterns));
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, MatchesAny, exts, FreeExtensions);
        gtk_file_chooser_add_filter(fc, filter);
        // The first filter is selected explicitly, so the chooser opens with it active.
        if (first) gtk_file_chooser_set_filter(fc, filter);
        first = false;
    }

    // The stored path: an existing file is preselected in its folder, else
    // the path is the folder to start in.
    const std::string host = HostPath(path_);
    const size_t nameLength = FileNamePart(path_).GetLength();
    if (!host.empty()) {
        // The directory test matters because opening for reading may succeed on a folder too, and
        // a folder must become the starting place, not a selected file.
        if (FileOpensForReading(path_) && !g_file_test(host.c_str(), G_FILE_TEST_IS_DIR) && nameLength >= 1 &&
            nameLength <= 1020) {
            gtk_file_chooser_set_filename(fc, host.c_str());
        } else if (g_file_test(host.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, host.c_str());
        } else {
            // For a path such as /a/new.txt that does not exist yet, the chooser starts in /a,
            // provided that folder exists.
            gchar* dir = g_path_get_dirname(host.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
            g_free(dir);
        }
    }

    // Must come before the run: PlaceOverOwner gives up without a run owner, and it is called as
    // the chooser is mapped.
    runOwner_ = native;
    runInstance_ = native->GetInstance();
    StoreState(x_, y_, width_, height_, true);
    gchar* chosen = RunChooser(chooser, this);
    CWideString path;
    // Cancelled is assumed until a name has been converted, so a refused name also ends with 2,
    // and path_ then keeps its old value.
    result_ = 2;
    nameRefused = false;
    if (chosen) {
        if (ChosenPath(chosen, &path)) {
            path_ = path;
            result_ = 1;
        } else {
            nameRefused = true;
            // The chooser is still alive here and serves as parent of the error box, so it is
            // destroyed only at the end.
            TellNotUtf8(chooser, this);
        }
        g_free(chosen);
    }
    StoreState(x_, y_, width_, height_, false);
    runOwner_ = nullptr;
    runInstance_ = nullptr;
    gtk_widget_destroy(chooser);
    // True means the chooser ran, even if it was cancelled; result_ tells the outcome.
    return true;
}

bool CNativeFolderDialog::BrowseForFolder(CWindow* owner) {
    result_ = 0;
    if (!owner) return false;
    CNativeWindow* native = UsableOwner(owner);
    if (!native) return false;
    CNativeWindow::EndCapture();
    GtkWidget* chooser = NewChooser(native, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select");
    if (!browseTitle_.IsEmpty()) gtk_window_set_title(GTK_WINDOW(chooser), browseTitle_.ToUtf8().c_str());
    const std::string host = HostPath(path_);
    // Only an existing folder is used as the start; for anything else GTK picks the place.
    if (!host.empty() && g_file_test(host.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), host.c_str());

    runOwner_ = native;
    runInstance_ = native->GetInstance();
    StoreState(x_, y_, width_, height_, true);
    gchar* chosen = RunChooser(chooser, this);
    result_ = 2;
    nameRefused = false;
    if (chosen) {
        CWideString path;
        if (ChosenPath(chosen, &path)) {
            // The chosen folder is stored with a separator at its end, unlike the file path, which
            // is stored as it came.
            path_ = WithTrailingSeparator(path);
            result_ = 1;
        } else {
            nameRefused = true;
            TellNotUtf8(chooser, this);
        }
        g_free(chosen);
    }
    StoreState(x_, y_, width_, height_, false);
    runOwner_ = nullptr;
    runInstance_ = nullptr;
    gtk_widget_destroy(chooser);
    return true;
}

}  // namespace gui::Windows
