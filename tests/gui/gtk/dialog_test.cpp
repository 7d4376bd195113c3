/*
 * Opens native dialogs and message boxes modally over a shown main frame and checks their results,
 * placement and buttons. A modal call blocks the test, so the answer has to come from inside it:
 * the registered responder queues an idle callback, and the dialog's nested loop runs that
 * callback, which sends a key, a close event, a response or a direct call. The callback notes what
 * it sees in the fixture's Responder record, which the test reads once the modal call has
 * returned. A test therefore sets up the record before it opens a dialog.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "desktop.h"
#include "gui/gtk/native_dialog.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeDialog;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativeMessageBox;

namespace {

enum class Answer { kEscape, kEnter, kCloseBox, kEnd5, kNested, kDestroy, kYes, kNo, kClose };

// Carries the order in and the findings out: the test sets answer, the callback fills in the rest.
// nestedResult starts as true so that only a refused nested run can turn it false.
struct Responder {
    Answer answer;
    int calls = 0;
    bool nestedResult = true;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::string buttons{};  // the box's answers: "Y" Yes, "N" No, "C" Close
    int x = -1, y = -1, w = -1, h = -1;
};

void SendKeyTo(GtkWidget* window, u16 keycode, guint keyval) {
    for (bool press : {true, false}) {
        GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own.
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        e->key.send_event = TRUE;
        e->key.hardware_keycode = keycode;
        e->key.keyval = keyval;
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
}

// Answers once the dialog is shown, from an idle callback of its nested loop.
void Respond(void* widget, CWindow* dialog, void* context) {
    auto* r = static_cast<Responder*>(context);
    ++r->calls;
    struct Job {
        Responder* r;
        GtkWidget* w;
        CWindow* d;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            Responder* r = job->r;
            GtkWidget* w = job->w;
            if (GTK_IS_MESSAGE_DIALOG(w)) {
                g_object_get(w, "message-type", &r->type, nullptr);
                r->buttons.clear();
                // Letters are added in this fixed order, so a Yes/No box gives "YN" however its
                // buttons are laid out.
                for (auto [response, letter] : {std::pair{GTK_RESPONSE_YES, 'Y'}, std::pair{GTK_RESPONSE_NO, 'N'},
                                                std::pair{GTK_RESPONSE_CLOSE, 'C'}})
                    if (gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response)) r->buttons += letter;
                gtk_dialog_response(GTK_DIALOG(w), r->answer == Answer::kYes    ? GTK_RESPONSE_YES
                                                   : r->answer == Answer::kClose ? GTK_RESPONSE_CLOSE
                                                                                 : GTK_RESPONSE_NO);
                delete job;
                return G_SOURCE_REMOVE;
            }
            auto* dialog = dynamic_cast<CNativeDialog*>(job->d);
            // Read before answering, because the answer may end or destroy the dialog.
            dialog->GetBounds(&r->x, &r->y, &r->w, &r->h);
            switch (r->answer) {
            case Answer::kEscape: SendKeyTo(w, 9, GDK_KEY_Escape); break;
            case Answer::kEnter: SendKeyTo(w, 36, GDK_KEY_Return); break;
            case Answer::kCloseBox: {
                // A delete event is what GTK receives when the window manager asks a window to
                // close; sending it directly needs no window manager.
                GdkEvent* e = gdk_event_new(GDK_DELETE);
                e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
                e->any.send_event = TRUE;
                gtk_main_do_event(e);
                gdk_event_free(e);
                break;
            }
            case Answer::kEnd5: dialog->EndDialog(5); break;
            case Answer::kNested:
                // The outer DoModal is still running here. The second run has to return false
                // without disturbing it, and EndDialog(1) then ends the outer run with result 1.
                r->nestedResult = dialog->DoModal(dialog->GetParent());
                dialog->EndDialog(1);
                break;
            case Answer::kDestroy: dialog->Destroy(); break;
            default: break;
            }
            delete job;
            return G_SOURCE_REMOVE;
        },
        new Job{r, static_cast<GtkWidget*>(widget), dialog});
}

class DesktopDialogs : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        // The skip in the base SetUp returns only from that function, so it has to be checked
        // again here.
        if (IsSkipped()) return;
        owner = new CNativeMainFrame(100, 100, 800, 600, 1);
        ASSERT_TRUE(ShowAndMap(*owner));
        // The address of the member is registered once; tests assign a new value to the member and
        // leave the registration alone.
        SetDialogResponder(Respond, &responder);
    }
    void TearDown() override {
        SetDialogResponder(nullptr, nullptr);
        if (owner && owner->IsCreated()) owner->Destroy();
        delete owner;
    }
    Responder responder{Answer::kEscape};
    CNativeMainFrame* owner = nullptr;
};

// Gives RunModal a callback that is not null, since a null one is refused.
void Noop(CWindow*) {}

}  // namespace

TEST_F(DesktopDialogs, PlainDialogResults) {
    struct Case {
        Answer answer;
        int result;
    } const cases[] = {{Answer::kEscape, 2}, {Answer::kEnter, 1}, {Answer::kCloseBox, 2},
                       {Answer::kEnd5, 5},   {Answer::kDestroy, 2}};
    for (const Case& c : cases) {
        // Also sets calls back to 0, so that each round expects exactly one.
        responder = Responder{c.answer};
        CNativeDialog dialog(300, 200);
        EXPECT_TRUE(dialog.DoModal(owner));
        EXPECT_EQ(dialog.GetResult(), c.result) << static_cast<int>(c.answer);
        EXPECT_EQ(responder.calls, 1);
        EXPECT_FALSE(dialog.IsModal());
        // Centred over the owner at its own size.
        EXPECT_EQ(responder.x, 100 + (800 - 300) / 2);
        // With the numbers put in, the 300 x 200 dialog sits at (350, 300).
        EXPECT_EQ(responder.y, 100 + (600 - 200) / 2);
        EXPECT_EQ(responder.w, 300);
        EXPECT_EQ(responder.h, 200);
    }
}

TEST_F(DesktopDialogs, NestedRunAndMissingCallbackRefused) {
    responder = Responder{Answer::kNested};
    CNativeDialog dialog(200, 100);
    EXPECT_TRUE(dialog.DoModal(owner));
    EXPECT_FALSE(responder.nestedResult);
    EXPECT_EQ(dialog.GetResult(), 1);
    EXPECT_FALSE(dialog.RunModal(owner, nullptr, true));
    EXPECT_FALSE(dialog.DoModal(nullptr));
    responder = Responder{Answer::kEnter};
    EXPECT_TRUE(dialog.RunModal(owner, Noop, true));  // a dialog runs again
    EXPECT_EQ(dialog.GetResult(), 1);
}

TEST_F(DesktopDialogs, MessageBoxStylesAndAnswers) {
    struct Case {
        int style;
        Answer answer;
        GtkMessageType type;
        const char* buttons;
        int result;
    } const cases[] = {{1, Answer::kYes, GTK_MESSAGE_QUESTION, "YN", 1},
                       {2, Answer::kNo, GTK_MESSAGE_INFO, "YN", 3},
                       {0, Answer::kYes, GTK_MESSAGE_OTHER, "YN", 1},
                       // An error told: one Close button, answered OK.
                       {3, Answer::kClose, GTK_MESSAGE_ERROR, "C", 1}};
    // Yes and the lone Close both end as 1, while No ends as 3.
    for (const Case& c : cases) {
        responder = Responder{c.answer};
        CNativeMessageBox box;
        box.SetStyle(c.style);
        EXPECT_TRUE(box.ShowWithText(owner, u"Save the state?", u"Question"));
        EXPECT_EQ(box.GetResult(), c.result);
        EXPECT_EQ(responder.type, c.type);
        EXPECT_EQ(responder.buttons, c.buttons);
    }
}
