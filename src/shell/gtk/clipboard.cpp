#include "src/shell/gtk/clipboard.hpp"

#include "src/shell/gtk/clipboard_image.hpp"

namespace vistelo::shell::gtk {

// One clipboard request, waited for in a nested loop as GTK's own waits do, except that the
// next owner change ends it unanswered: an owner that lost the clipboard before it saw our
// request may never answer (GTK's owners drop such a request), and GTK would wait 30 s.
struct Clipboard::Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkSelectionData* answer = nullptr;
    bool done = false;
    ~Wait() { g_main_loop_unref(loop); }
    void finish(GtkSelectionData* data) {
        if (done) return;
        done = true;
        answer = data != nullptr ? gtk_selection_data_copy(data) : nullptr;
        g_main_loop_quit(loop);
    }
};

Clipboard::Clipboard() {
    g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                     G_CALLBACK(on_owner_change), this);
}

Clipboard::~Clipboard() {
    g_signal_handlers_disconnect_by_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), this);
}

void Clipboard::on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Clipboard*>(data);
    self->end_waits();
    self->changes_.fetch_add(1);
    std::lock_guard lock(self->mu_);
    if (self->on_change_) self->on_change_();
}

void Clipboard::set_change_callback(std::function<void()> on_change) {
    std::lock_guard lock(mu_);
    on_change_ = std::move(on_change);
}

void Clipboard::end_waits() {
    for (auto& wait : waits_) wait->finish(nullptr);
    waits_.clear();
}

// The answer (free it with gtk_selection_data_free), or null when the owner refused, did not
// answer or gave the clipboard up meanwhile.
GtkSelectionData* Clipboard::wait_for(GdkAtom target) {
    auto wait = std::make_shared<Wait>();
    waits_.push_back(wait);
    gtk_clipboard_request_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), target,
        [](GtkClipboard*, GtkSelectionData* data, gpointer box) {
            auto* held = static_cast<std::shared_ptr<Wait>*>(box);
            (*held)->finish(data);
            delete held;
        },
        new std::shared_ptr<Wait>(wait));
    if (!wait->done) g_main_loop_run(wait->loop);
    std::erase(waits_, wait);
    GtkSelectionData* answer = wait->answer;
    wait->answer = nullptr;
    return answer;
}

bool Clipboard::has_image() {
    GtkSelectionData* targets = wait_for(gdk_atom_intern_static_string("TARGETS"));
    if (targets == nullptr) return false;
    const bool image = gtk_selection_data_targets_include_image(targets, FALSE) == TRUE;
    gtk_selection_data_free(targets);
    return image;
}

std::optional<ClipboardImage> Clipboard::read_image() {
    // The types GTK's own image read asks for, in its order; the first that decodes whole.
    const std::uint64_t change = changes_.load();
    for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/bmp"}) {
        GtkSelectionData* data = wait_for(gdk_atom_intern_static_string(type));
        std::optional<ClipboardImage> image;
        if (data != nullptr) {
            const gint length = gtk_selection_data_get_length(data);
            if (length > 0) {
                image = decode_clipboard_image(
                    {gtk_selection_data_get_data(data), static_cast<std::size_t>(length)});
            }
            gtk_selection_data_free(data);
        }
        if (image || changes_.load() != change) return image;
    }
    return std::nullopt;
}

void Clipboard::write_text(std::string_view text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
}

}  // namespace vistelo::shell::gtk
