// A GTK module for tests of the real program: loaded through GTK_MODULES
// into the process under test, it waits until a window's menu bar has a
// menu with items, then writes what GTK shows to $ZAN_GTK_PROBE_OUT (through
// a temporary file renamed into place): one line per menu item,
// "MENU > ITEM[ > SUBITEM]<TAB>sensitive<TAB>active", with the labels as GTK
// draws them (a tab between a caption and its second label; active "-" for
// an item that carries no check), then one line "tooltip<TAB>TEXT" per
// widget with a tool tip.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The labels under a widget, in order, joined by tabs.
void CollectLabels(GtkWidget* widget, std::string* out) {
    if (GTK_IS_LABEL(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text) {
            if (!out->empty()) out->push_back('\t');
            *out += text;
        }
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) CollectLabels(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

void ListMenu(GtkWidget* shell, const std::string& path, std::string* out, int depth) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* i = items; i; i = i->next) {
        GtkWidget* item = GTK_WIDGET(i->data);
        if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        std::string label;
        CollectLabels(item, &label);
        const std::string name = path.empty() ? label : path + " > " + label;
        const char* active = GTK_IS_CHECK_MENU_ITEM(item)
                                 ? (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "1" : "0")
                                 : "-";
        *out += name + "\t" + (gtk_widget_get_sensitive(item) ? "1" : "0") + "\t" + active + "\n";
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
        if (sub && depth < 3) ListMenu(sub, name, out, depth + 1);
    }
    g_list_free(items);
}

GtkWidget* FindMenuBar(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = FindMenuBar(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

void ListToolTips(GtkWidget* widget, std::string* out) {
    if (gchar* tip = gtk_widget_get_tooltip_text(widget)) {
        *out += std::string("tooltip\t") + tip + "\n";
        g_free(tip);
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) ListToolTips(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

gboolean Probe(gpointer) {
    const char* target = std::getenv("ZAN_GTK_PROBE_OUT");
    if (!target) return G_SOURCE_REMOVE;
    std::string text;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* bar = FindMenuBar(GTK_WIDGET(w->data));
        if (!bar) continue;
        std::string menus;
        ListMenu(bar, "", &menus, 0);
        // Wait for the submenus: the drives and devices come with the machine.
        if (menus.find(" > ") == std::string::npos) continue;
        text += menus;
        ListToolTips(GTK_WIDGET(w->data), &text);
    }
    g_list_free(windows);
    if (text.empty()) return G_SOURCE_CONTINUE;
    const std::string temporary = std::string(target) + ".tmp";
    if (std::FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(temporary.c_str(), target);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) { g_timeout_add(200, Probe, nullptr); }
