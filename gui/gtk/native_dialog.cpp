/*
 * Runs plain modal dialogs and message boxes over an owner window. DoModal checks the owner,
 * builds and shows the window, then blocks in a nested main loop until EndDialog stores a result
 * and quits that loop; the window is destroyed only after the loop returns. The modal_ flag is
 * what ties the two together, since EndDialog and Destroy stop a run only while it is set. Message
 * boxes skip that loop and let gtk_dialog_run block instead, but they fill runOwner_ and
 * runInstance_ for the same span, so code called during a run can reach the owner.
 */
#include "gui/gtk/native_dialog.h"

#include "foundation/language_text.h"

namespace gui::Windows {

namespace {

// A message box's buttons, by UI language (English, Russian, Belarusian):
// the host's own words, which GTK would take from the host locale instead.
struct BoxButtons {
    const char* yes;
    const char* no;
    const char* close;
};
const BoxButtons& ButtonsOfLanguage(int language) {
    static constexpr BoxButtons kButtons[] = {
        {"Yes", "No", "Close"},
        {"\u0414\u0430", "\u041d\u0435\u0442", "\u0417\u0430\u043a\u0440\u044b\u0442\u044c"},  // Да, Нет, Закрыть
        {"\u0422\u0430\u043a", "\u041d\u0435", "\u0417\u0430\u043a\u0440\u044b\u0446\u044c"},  // Так, Не, Закрыць
    };
    // An index outside 0 to 2 falls back to the first row, so language 3 or -1 gives the English
    // words.
    return kButtons[language >= 0 && language < 3 ? language : 0];
}

gboolean DialogDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The close box cancels; the window stays until the run ends.
    static_cast<CNativeDialog*>(data)->EndDialog(2);
    // TRUE stops GTK's default handling, which would destroy the window while DoModal is still
    // using it.
    return TRUE;
}

void DialogMapped(GtkWidget* widget, gpointer data) {
    // The signal data must have been passed as a CNativeDialog pointer. The void pointer is cast
    // back to that same type before going up to CWindow, because the base may lie at another
    // address.
    CallDialogResponder(widget, static_cast<CWindow*>(static_cast<CNativeDialog*>(data)));
}

}  // namespace

CNativeDialog::~CNativeDialog() {
    // The loop is made by the first run and kept for later ones, so a dialog that never ran has
    // none to release.
    if (loop_) g_main_loop_unref(loop_);
}

CNativeWindow* CNativeDialog::UsableOwner(CWindow* owner) {
    // The cast also yields null for a null owner, so callers get one answer for every unusable
    // case.
    auto* native = dynamic_cast<CNativeWindow*>(owner);
    if (!native || !native->IsCreated() || !native->GetInstance() || !native->GetWidget()) return nullptr;
    return native;
}

void CNativeDialog::PlaceOverOwner(GtkWindow* window, bool resize) {
    // runOwner_ is set only around a run, so outside one this does nothing.
    if (GetPlacement() != 1 || !runOwner_ || !runOwner_->IsCreated()) return;
    int ox, oy, ow, oh;
    runOwner_->GetBounds(&ox, &oy, &ow, &oh);
    if (!dynamic_cast<CFrame*>(runOwner_)) {
        // The owner's position taken as a point of its own client area.
        GdkWindow* gw = runOwner_->GetWidget() ? gtk_widget_get_window(runOwner_->GetWidget()) : nullptr;
        int sx = 0, sy = 0;
        if (gw) {
            // With bounds at (10, 20) and the GDK window's origin at (300, 200) on screen, the
            // owner counts as lying at (310, 220).
            gdk_window_get_origin(gw, &sx, &sy);
            ox += sx, oy += sy;
        }
    }
    int w = width_, h = height_, x = 0, y = 0;
    // Either the stored size is imposed on the window, or the window's own size replaces w and h,
    // so the centring below works with the size in force.
    if (resize) gtk_window_resize(window, w, h);
    else gtk_window_get_size(window, &w, &h);
    CentreOver(ox, oy, ow, oh, w, h, &x, &y);
    gtk_window_move(window, x, y);
    StoreState(x, y, w, h, true);
}

bool CNativeDialog::DoModal(CWindow* owner) {
    result_ = 0;
    if (modal_ || !owner) return false;
    CNativeWindow* native = UsableOwner(owner);
    if (!native) return false;
    // A grabbed pointer could not reach the dialog.
    CNativeWindow::EndCapture();
    runOwner_ = native;
    runInstance_ = native->GetInstance();
    if (!widget_ && !BuildWindow()) {
        runOwner_ = nullptr;
        runInstance_ = nullptr;
        return false;
    }
    GtkWindow* window = GTK_WINDOW(widget_);
    gtk_window_set_modal(window, TRUE);
    GtkWidget* top = gtk_widget_get_toplevel(native->GetWidget());
    if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(window, GTK_WINDOW(top));
    if (GetPlacement() == 1) {
        int ox, oy, ow, oh, x, y;
        native->GetBounds(&ox, &oy, &ow, &oh);
        CentreOver(ox, oy, ow, oh, width_, height_, &x, &y);
        Move(x, y);
    }
    gtk_window_set_default_size(window, width_, height_);
    gtk_window_move(window, x_, y_);
    g_signal_connect(widget_, "delete-event", G_CALLBACK(DialogDelete), this);
    g_signal_connect(widget_, "map", G_CALLBACK(DialogMapped), this);
    if (!CNativeFrame::Create()) {
        // modal_ is still 0 here, so Destroy goes straight to the frame's teardown and does not
        // try to end a run.
        Destroy();
        return false;
    }
    StoreState(x_, y_, width_, height_, true);
    // Set before the window is shown, so that an EndDialog called from the map handler counts.
    modal_ = 1;
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    gtk_widget_show(widget_);
    // If the dialog was ended while being shown, the loop must not start: a quit sent before the
    // run is forgotten, and the loop would then wait for another one.
    if (modal_) g_main_loop_run(loop_);
    modal_ = 0;
    StoreState(x_, y_, width_, height_, false);
    CNativeFrame::Destroy();
    runOwner_ = nullptr;
    runInstance_ = nullptr;
    return true;
}

bool CNativeDialog::EndDialog(int result) {
    result_ = result;
    if (modal_) {
        // Cleared at once, so a second EndDialog changes the result but does not quit the loop
        // again.
        modal_ = 0;
        if (loop_) g_main_loop_quit(loop_);
    }
    return true;
}

void CNativeDialog::Destroy() {
    // Destroying a running dialog cancels it; the run destroys the window.
    if (modal_ && widget_) {
        EndDialog(2);
        return;
    }
    CNativeFrame::Destroy();
}

bool CNativeDialog::OnKey(int key, bool down) {
    // The base handler goes first, so a key it takes, Enter for instance, does not close the
    // dialog.
    if (CWindowBase::OnKey(key, down)) return true;
    if (!down) return false;
    if (key == 0x1B) return EndDialog(2);
    if (key == 0x0D) return EndDialog(1);
    return false;
}

bool CNativeMessageBox::ShowMessageBox(CWindow* owner) {
    result_ = 0;
    if (!owner) return false;
    CNativeWindow* native = UsableOwner(owner);
    if (!native) return false;
    CNativeWindow::EndCapture();
    const int kind = MessageBoxKind(style_);
    const GtkMessageType type = kind == 1   ? GTK_MESSAGE_QUESTION
                                : kind == 2 ? GTK_MESSAGE_INFO
                                : kind == 3 ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_OTHER;
    GtkWidget* top = gtk_widget_get_toplevel(native->GetWidget());
    // The text goes through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL, type,
                                            GTK_BUTTONS_NONE, "%s", text_.ToUtf8().c_str());
    // The buttons speak the UI's language, not the host locale's.
    const BoxButtons& words = ButtonsOfLanguage(common::CLanguageTable::GetCurrentLanguage());
    if (kind == 3) {
        gtk_dialog_add_button(GTK_DIALOG(box), words.close, GTK_RESPONSE_CLOSE);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(box), words.no, GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(box), words.yes, GTK_RESPONSE_YES);
    }
    if (!title_.IsEmpty()) gtk_window_set_title(GTK_WINDOW(box), title_.ToUtf8().c_str());
    runOwner_ = native;
    runInstance_ = native->GetInstance();
    StoreState(x_, y_, width_, height_, true);
    g_signal_connect(box, "map", G_CALLBACK(DialogMapped), static_cast<CNativeDialog*>(this));
    const gint answer = gtk_dialog_run(GTK_DIALOG(box));
    StoreState(x_, y_, width_, height_, false);
    runOwner_ = nullptr;
    runInstance_ = nullptr;
    gtk_widget_destroy(box);
    switch (answer) {
    case GTK_RESPONSE_YES: result_ = MessageBoxResult(BoxAnswer::kYes); break;
    case GTK_RESPONSE_NO: result_ = MessageBoxResult(BoxAnswer::kNo); break;
    // Close is the only button of kind 3 and is reported as kOk, while the window's close box has
    // its own answer below.
    case GTK_RESPONSE_CLOSE: result_ = MessageBoxResult(BoxAnswer::kOk); break;
    case GTK_RESPONSE_DELETE_EVENT: result_ = MessageBoxResult(BoxAnswer::kClosed); break;
    default: result_ = MessageBoxResult(BoxAnswer::kOther); break;
    }
    return true;
}

}  // namespace gui::Windows
