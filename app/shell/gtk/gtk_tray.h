#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// The tray icon as a GtkStatusIcon (the XEmbed system tray): unlike an
// indicator, whose host opens the menu on any click, it reports each button
// press and release, so a left-button release can show the window while the
// menu stays on the right button. Destroying the object removes the icon.
class GtkTray {
  public:
    static ShellResult<std::unique_ptr<GtkTray>> create(TraySpec spec);
    explicit GtkTray(TraySpec spec);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    const TraySpec& spec() const { return spec_; }
    // What a choice in the menu and a mouse action on the icon do.
    void choose(const std::string& item_id);
    void icon_event(const TrayIconEvent& event);

  private:
    static gboolean on_button_press(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);

    TraySpec spec_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace bfp::shell
