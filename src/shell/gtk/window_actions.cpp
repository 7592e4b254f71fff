// What the page asks of a window as a whole: show, hide, focus, close, drag, maximize and
// full screen, and the attention hint.
#include <gtk/gtk.h>

#include "src/shell/gtk/gtk_shell_impl.hpp"

namespace vistelo::shell::gtk {

std::expected<void, std::string> GtkShell::window_action(std::string_view label, WindowAction action) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        return impl_->act(*w, action);
    });
}

std::expected<void, std::string> GtkShell::request_user_attention(std::string_view label) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
        return {};
    });
}

std::expected<void, std::string> GtkShell::Impl::act(Window& w, WindowAction action) {
    GtkWindow* win = GTK_WINDOW(w.window);
    switch (action) {
        case WindowAction::show:
            release_held(w);
            gtk_widget_show(w.window);
            break;
        case WindowAction::hide:
            release_held(w);
            gtk_widget_hide(w.window);
            break;
        case WindowAction::unminimize: gtk_window_deiconify(win); break;
        case WindowAction::focus:
            release_held(w);
            gtk_window_deiconify(win);
            gtk_window_present(win);
            break;
        case WindowAction::close:
        case WindowAction::destroy: {
            // The request may come from this window's own page: answer it first, then let the
            // window go from the main loop. A close of the main window may hide it instead; a
            // close asked for here is never held for the page.
            const bool close = action == WindowAction::close;
            defer([this, label = w.label, close] {
                Window* target = find(label);
                if (target == nullptr) return;
                if (close && close_hides(*target)) return;
                gtk_widget_destroy(target->window);
            });
            break;
        }
        case WindowAction::start_dragging: {
            if (w.press_time != GDK_CURRENT_TIME) {
                gtk_window_begin_move_drag(win, w.press_button, w.press_x, w.press_y, w.press_time);
                break;
            }
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            int x = 0, y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
            break;
        }
        case WindowAction::toggle_maximize:
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win); else gtk_window_maximize(win);
            break;
        case WindowAction::enter_fullscreen: gtk_window_fullscreen(win); break;
        case WindowAction::leave_fullscreen: gtk_window_unfullscreen(win); break;
    }
    return {};
}

}  // namespace vistelo::shell::gtk
