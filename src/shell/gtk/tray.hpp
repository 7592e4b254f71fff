#pragma once
// The tray icon and its menu (Ayatana app indicator). Main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

class Tray {
public:
    static std::expected<std::unique_ptr<Tray>, std::string> create(const std::string& id,
                                                                    const std::string& tooltip);
    ~Tray();
    void set_menu(const TrayMenu& menu, std::function<void(const std::string&)> on_activate);

private:
    Tray() = default;
    std::expected<void, std::string> make_indicator();
    void drop_indicator();
    void attach_menu();
    void await_registration();
    void remake();

    std::string id_;
    std::string title_;
    std::string icon_folder_;
    TrayMenu menu_;
    std::function<void(const std::string&)> on_activate_;
    void* indicator_ = nullptr;
    unsigned watch_ = 0;    // the panel's watcher name on the session bus
    unsigned waiting_ = 0;  // timer: the indicator has not registered with that watcher yet
    bool registered_ = false;
    int remakes_ = 0;
};

}  // namespace vistelo::shell::gtk
