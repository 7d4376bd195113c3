// The file choosers' responder for the window tests: it records what the
// chooser offered and accepts the given file or folder (or cancels).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "controller/emulation_controller.h"
#include "gui/dialog.h"
#include "shell.h"

namespace emu::test {

// How the responder answers the next dialog, and what it saw.
struct Answer {
    std::string choose;  // a file or folder to accept; empty cancels
    int calls = 0;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;       // the chooser's
    std::string frameTitle;  // the dialog object's caption
    std::vector<std::string> filters;
    bool pausedMeanwhile = false;
    emu::CEmulationController* controller = nullptr;
    // The message boxes shown, each "type|title|text"; the responder closes
    // them.
    std::vector<std::string> boxes;
};

inline std::string Owned(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

inline void Respond(void* widget, gui::CWindow* dialog, void* context) {
    auto* a = static_cast<Answer*>(context);
    ++a->calls;
    auto* frame = dynamic_cast<gui::CFrame*>(dialog);
    a->frameTitle = frame ? Utf8(frame->GetTitle()) : "";
    auto* w = static_cast<GtkWidget*>(widget);
    if (GTK_IS_MESSAGE_DIALOG(w)) {
        GtkMessageType type = GTK_MESSAGE_OTHER;
        gchar* text = nullptr;
        g_object_get(w, "message-type", &type, "text", &text, nullptr);
        const char* title = gtk_window_get_title(GTK_WINDOW(w));
        a->boxes.push_back(std::string(type == GTK_MESSAGE_ERROR ? "error" : "other") + "|" + (title ? title : "") +
                           "|" + Owned(text));
    }
    if (!GTK_IS_FILE_CHOOSER(w)) {
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        return;
    }
    GtkFileChooser* fc = GTK_FILE_CHOOSER(w);
    a->action = gtk_file_chooser_get_action(fc);
    a->title = gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : "";
    a->filters.clear();
    GSList* filters = gtk_file_chooser_list_filters(fc);
    for (GSList* l = filters; l; l = l->next) a->filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(filters);
    a->pausedMeanwhile = a->controller && a->controller->IsPaused();
    gui::test::RunUntil([&] { return !Owned(gtk_file_chooser_get_current_folder(fc)).empty(); }, 2000);
    if (a->choose.empty()) {
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        return;
    }
    // Nothing selected in a folder chooser: it answers its current folder.
    gui::test::AcceptInChooser(w, a->choose, a->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

inline void RespondLater(void* widget, gui::CWindow* dialog, void* context) {
    gui::test::RespondFromIdle(Respond, widget, dialog, context);
}

}  // namespace emu::test
