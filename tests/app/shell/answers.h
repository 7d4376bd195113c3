// Answers the shell's message boxes and dialogs as they are shown: Yes or No
// to a box (recording its message type and text), a callback for a plain
// dialog; counts what was shown.
#pragma once

#include <functional>
#include <string>

#include "desktop.h"
#include "gui/dialog.h"
#include "gui/gtk/native_dialog.h"
#include "shell.h"

namespace emu::test {

struct Answers {
    bool yes = true;
    int boxes = 0, dialogs = 0;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::string text, title;
    // Looks at a plain dialog once shown; its result is then 1.
    std::function<void(gui::Windows::CNativeDialog*)> onDialog;

    static Answers Saying(bool yes) {
        Answers a;
        a.yes = yes;
        return a;
    }

    void Install() { gui::SetDialogResponder(Respond, this); }
    static void Remove() { gui::SetDialogResponder(nullptr, nullptr); }

    static void Respond(void* widget, gui::CWindow* dialog, void* context) {
        struct Job {
            Answers* a;
            GtkWidget* w;
            gui::CWindow* d;
        };
        // From the nested loop, once the dialog has been drawn.
        g_timeout_add(50, [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            Answers* a = job->a;
            if (GTK_IS_MESSAGE_DIALOG(job->w)) {
                ++a->boxes;
                gchar* text = nullptr;
                g_object_get(job->w, "message-type", &a->type, "text", &text, nullptr);
                a->text = text ? text : "";
                g_free(text);
                a->title = gtk_window_get_title(GTK_WINDOW(job->w)) ?: "";
                gtk_dialog_response(GTK_DIALOG(job->w), a->yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
            } else if (auto* d = dynamic_cast<gui::Windows::CNativeDialog*>(job->d)) {
                ++a->dialogs;
                if (a->onDialog) a->onDialog(d);
                d->EndDialog(1);
            }
            delete job;
            return G_SOURCE_REMOVE;
        }, new Job{static_cast<Answers*>(context), static_cast<GtkWidget*>(widget), dialog});
    }
};

// The shell in English with its boxes and dialogs answered.
class AnsweredShell : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        common::CLanguageTable::SetCurrentLanguage(0);
        answers.Install();
    }
    void TearDown() override {
        Answers::Remove();
        Shell::TearDown();
    }
    Answers answers;
};

}  // namespace emu::test
