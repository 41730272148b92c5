/*
 * Turns a TraySpec into a GtkStatusIcon showing the embedded window icon, plus a popup menu with
 * one plain item per spec entry. Button presses and releases on the icon become TrayIconEvents
 * passed to the spec's on_icon. Activating a menu item, or calling choose directly, passes the
 * item id to on_menu. Both callbacks are wrapped so that exceptions are logged and do not spread.
 * The menu pops up on a right-button release. GTK callbacks get a raw GtkTray pointer; the
 * destructor disconnects the icon's handlers and destroys the menu, so neither can call back into
 * a dead object.
 */
#include "shell/gtk/gtk_tray.h"

#include "log/logging.h"
#include "shell/embedded_ui.h"

// GtkStatusIcon is deprecated in GTK 3 but still the only tray that reports
// which button went up; it stays available for the whole GTK 3 series.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace bfp::shell {

namespace {

// GDK numbers the buttons 1 left, 2 middle, 3 right; any other number, such as a side button, maps
// to None.
TrayIconEvent::Button button_of(guint button) {
    switch (button) {
        case 1:
            return TrayIconEvent::Button::Left;
        case 2:
            return TrayIconEvent::Button::Middle;
        case 3:
            return TrayIconEvent::Button::Right;
        default:
            return TrayIconEvent::Button::None;
    }
}

}  // namespace

GtkTray::GtkTray(TraySpec spec) : spec_(std::move(spec)) {}

ShellResult<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec spec) {
    auto image = default_window_icon();
    // The image must be exactly square RGBA at 4 bytes per pixel; for example, a side of 32 needs
    // 32*32*4 = 4096 bytes.
    if (image.size() != WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4) {
        return make_err(ShellError{"the tray icon image is missing"});
    }
    // From here on, any error return destroys `tray`, and its destructor releases whatever was
    // already built.
    auto tray = std::make_unique<GtkTray>(std::move(spec));

    tray->menu_ = gtk_menu_new();
    // Sinking the floating reference makes the tray own the parentless menu; the destructor both
    // destroys and unrefs it.
    g_object_ref_sink(tray->menu_);
    for (const TrayMenuItem& item : tray->spec_.menu) {
        // Plain labels: no mnemonic, no accelerator.
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        if (!entry)
            return make_err(ShellError{"cannot create the menu item \"" + item.id + "\""});
        // The id is copied onto the widget and freed with it. The handler reads the id back from
        // the widget, so the lambda needs no captures.
        g_object_set_data_full(G_OBJECT(entry), "bfp-item-id", g_strdup(item.id.c_str()), g_free);
        // Unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
        // can cast.
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(menu_item), "bfp-item-id"));
                             static_cast<GtkTray*>(self)->choose(id ? id : "");
                         }),
                         tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), entry);
        gtk_widget_show(entry);
    }

    // g_bytes_new_static wraps the image data without copying it; the row stride of side*4 means
    // rows are packed with no padding.
    GBytes* bytes = g_bytes_new_static(image.data(), image.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, WINDOW_ICON_SIZE,
                                  WINDOW_ICON_SIZE, WINDOW_ICON_SIZE * 4);
    // The pixbuf holds its own reference to the bytes, and the status icon holds its own reference
    // to the pixbuf, so both local references are dropped.
    g_bytes_unref(bytes);
    tray->icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!tray->icon_)
        return make_err(ShellError{"cannot create the tray icon"});
    // The id names the icon, and the tooltip text serves as both its title and its tooltip.
    gtk_status_icon_set_name(tray->icon_, tray->spec_.id.c_str());
    gtk_status_icon_set_title(tray->icon_, tray->spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(tray->icon_, tray->spec_.tooltip.c_str());
    // Both handlers receive the raw tray pointer; the destructor removes them by that same data
    // pointer.
    g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_button_press), tray.get());
    g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(on_button_release),
                     tray.get());
    gtk_status_icon_set_visible(tray->icon_, TRUE);
    return tray;
}

GtkTray::~GtkTray() {
    if (icon_) {
        // The icon is hidden before unref, so it leaves the tray at once even if something else
        // still holds a reference.
        gtk_status_icon_set_visible(icon_, FALSE);
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void GtkTray::choose(const std::string& item_id) {
    // Exceptions are caught here so they never unwind through GTK's C signal frames.
    try {
        if (spec_.on_menu)
            spec_.on_menu(item_id);
    } catch (...) {
        log::get(log::APP)->error("the tray menu handler failed");
    }
}

void GtkTray::icon_event(const TrayIconEvent& event) {
    try {
        if (spec_.on_icon)
            spec_.on_icon(event);
    } catch (...) {
        log::get(log::APP)->error("the tray icon handler failed");
    }
}

gboolean GtkTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    TrayIconEvent e;
    // GDK sends a plain press before GDK_2BUTTON_PRESS, so a double click gives on_icon a Click
    // press, a release, another Click press, then a DoubleClick press and a final release.
    e.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                              : TrayIconEvent::Kind::Click;
    e.button = button_of(event->button);
    e.released = false;
    static_cast<GtkTray*>(self)->icon_event(e);
    // Returning TRUE stops the icon's other handlers for this press.
    return TRUE;
}

gboolean GtkTray::on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.button = button_of(event->button);
    e.released = true;
    tray->icon_event(e);
    // The menu opens only on right-button release, and only after on_icon has seen that release.
    if (event->button == 3) {
        // gtk_status_icon_position_menu with the icon as data places the menu beside the icon; the
        // button and time tie the popup to this click.
        gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                       event->button, event->time);
    }
    return TRUE;
}

}  // namespace bfp::shell

G_GNUC_END_IGNORE_DEPRECATIONS
