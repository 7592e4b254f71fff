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
    void* indicator_ = nullptr;
    void* menu_ = nullptr;
    std::function<void(const std::string&)> on_activate_;
};

}  // namespace vistelo::shell::gtk
