// Menus as GtkMenuBar, GtkMenu, GtkMenuItem and GtkCheckMenuItem. No
// mnemonics and no accelerators: the part of a caption after the tab is a
// right-aligned second label, display only. Every entry of a pop-up that
// can show a check mark is a check item: command entries (their handlers
// may set the checked state) and checkable sub-menus; the bar's own items
// and the plain sub-menus are not. Only entries added as check items show
// the box while unchecked: a plain command shows the column empty until
// its handler checks it, as a Win32 menu item does. State is pulled: the activate handler
// first writes the entry's own checked flag back (GTK toggles a check item
// before any handler runs), then clicks the entry's position; a sub-menu's
// item only gets its state back.
#include "gui/gtk/native.h"

namespace gui::Windows {

namespace {

// The style class of check items made for plain entries; their unchecked
// indicator is not drawn.
constexpr const char* kPlainClass = "zan-plain";
constexpr const char* kPlainCss =
    "menuitem.zan-plain check:not(:checked), menuitem.zan-plain radio:not(:checked) {"
    " -gtk-icon-source: none; background-image: none; background-color: transparent;"
    " border-color: transparent; box-shadow: none; }";

void InstallPlainStyle() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kPlainCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

gulong& ActivateSignal(GtkWidget* item) {
    static GQuark key = g_quark_from_static_string("zan-activate");
    auto* id = static_cast<gulong*>(g_object_get_qdata(G_OBJECT(item), key));
    if (!id) {
        id = new gulong(0);
        g_object_set_qdata_full(G_OBJECT(item), key, id, [](gpointer p) { delete static_cast<gulong*>(p); });
    }
    return *id;
}

void SetActiveQuietly(GtkWidget* item, bool active) {
    if (!GTK_IS_CHECK_MENU_ITEM(item)) return;
    const gulong id = ActivateSignal(item);
    if (id) g_signal_handler_block(item, id);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
    if (id) g_signal_handler_unblock(item, id);
}

void Activated(GtkMenuItem* item, gpointer data) {
    auto* entry = static_cast<CMenuEntry*>(data);
    SetActiveQuietly(GTK_WIDGET(item), entry->checked != 0);
    if (entry->parent) entry->parent->ClickItem(entry->position);
}

void SubMenuActivated(GtkMenuItem* item, gpointer data) {
    SetActiveQuietly(GTK_WIDGET(item), static_cast<CMenuEntry*>(data)->checked != 0);
}

void SetCaption(GtkWidget* item, const common::CWideString& caption) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(item));
    if (!box || !GTK_IS_BOX(box)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    const std::string text = caption.ToUtf8();
    const size_t tab = text.find('\t');
    if (children && children->data)
        gtk_label_set_text(GTK_LABEL(children->data), text.substr(0, tab).c_str());
    if (children && children->next && children->next->data) {
        GtkWidget* right = GTK_WIDGET(children->next->data);
        gtk_label_set_text(GTK_LABEL(right), tab == std::string::npos ? "" : text.substr(tab + 1).c_str());
        gtk_widget_set_visible(right, tab != std::string::npos);
    }
    g_list_free(children);
}

class GtkMenuBackend : public CMenuBackend {
public:
    MenuHandle CreateMenu(CMenuPopup*, bool bar) override {
        GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
        g_object_ref_sink(menu);
        return menu;
    }
    bool Append(MenuHandle menu, CMenuEntry* entry, MenuHandle popup) override {
        GtkWidget* item;
        if (entry->separator) {
            item = gtk_separator_menu_item_new();
        } else {
            const bool check = !GTK_IS_MENU_BAR(menu) && (!popup || entry->checkItem);
            item = check ? gtk_check_menu_item_new() : gtk_menu_item_new();
            if (GTK_IS_CHECK_MENU_ITEM(item) && entry->radio)
                gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
            if (check && !entry->checkItem)
                gtk_style_context_add_class(gtk_widget_get_style_context(item), kPlainClass);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
            GtkWidget* left = gtk_label_new("");
            GtkWidget* right = gtk_label_new("");
            gtk_label_set_xalign(GTK_LABEL(left), 0.0f);
            gtk_label_set_xalign(GTK_LABEL(right), 1.0f);
            gtk_box_pack_start(GTK_BOX(box), left, TRUE, TRUE, 0);
            gtk_box_pack_end(GTK_BOX(box), right, FALSE, FALSE, 0);
            gtk_container_add(GTK_CONTAINER(item), box);
            gtk_widget_show(box);
            gtk_widget_show(left);
            SetCaption(item, entry->caption);
            if (popup) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), GTK_WIDGET(popup));
                if (check) {
                    ActivateSignal(item) =
                        g_signal_connect(item, "activate", G_CALLBACK(SubMenuActivated), entry);
                }
            } else {
                ActivateSignal(item) = g_signal_connect(item, "activate", G_CALLBACK(Activated), entry);
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        // Held until the entry goes, whatever destroys the menu first.
        entry->nativeItem = g_object_ref(item);
        SetActiveQuietly(item, entry->checked != 0);
        return true;
    }
    void Delete(MenuHandle, CMenuEntry* entry) override {
        if (!entry->nativeItem) return;
        gtk_widget_destroy(GTK_WIDGET(entry->nativeItem));
        g_object_unref(entry->nativeItem);
        entry->nativeItem = nullptr;
    }
    void Update(MenuHandle, CMenuEntry* entry, bool text) override {
        auto* item = static_cast<GtkWidget*>(entry->nativeItem);
        if (!item) return;
        if (text) SetCaption(item, entry->caption);
        gtk_widget_set_sensitive(item, entry->enabled != 0);
        if (GTK_IS_CHECK_MENU_ITEM(item))
            gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), entry->radio != 0);
        SetActiveQuietly(item, entry->checked != 0);
    }
    void DrawMenuBar(WindowHandle) override {}
    void ReleaseMenu(MenuHandle menu) override { g_object_unref(menu); }
};

}  // namespace

void InstallMenuBackend() {
    static GtkMenuBackend backend;
    static bool styled = false;
    if (!styled) {
        InstallPlainStyle();
        styled = true;
    }
    SetMenuBackend(&backend);
}

}  // namespace gui::Windows
