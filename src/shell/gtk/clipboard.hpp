#pragma once
// The system clipboard: its owner changes counted and told, its picture and text read and
// written. Main thread only, except the change count and the change callback.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

class Clipboard {
public:
    // Watches the owner changes from now on; gtk_init must have run.
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    bool has_image();
    std::optional<ClipboardImage> read_image();
    void write_text(std::string_view text);
    std::uint64_t change_count() const { return changes_.load(); }
    // Called on the main thread after every owner change.
    void set_change_callback(std::function<void()> on_change);

private:
    struct Wait;
    GtkSelectionData* wait_for(GdkAtom target);
    void end_waits();
    static void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data);

    std::atomic<std::uint64_t> changes_{0};
    std::mutex mu_;
    std::function<void()> on_change_;  // guarded by mu_
    std::vector<std::shared_ptr<Wait>> waits_;
};

}  // namespace vistelo::shell::gtk
