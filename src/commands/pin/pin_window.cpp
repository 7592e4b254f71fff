#include "src/commands/pin/pin_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "common/time/unix_time.hpp"
#include "src/commands/external_input/clipboard_png.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/image/rendition.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/commands/pin/pin_ids.hpp"
#include "src/commands/pin/pin_session.hpp"
#include "src/commands/state/app_state.hpp"

namespace vistelo::pin {

std::expected<void, std::string> install_pin_resize_hook(shell::Shell& shell, const std::string& label,
                                                         std::optional<Size> content) {
    if (!content || content->width == 0 || content->height == 0) return {};
    const double ratio = double(content->width) / double(content->height);
    const AspectMinimum min = aspect_minimum(ratio);
    shell::AspectLock lock;
    lock.ratio = ratio;
    lock.min_width = min.width;
    lock.min_height = min.height;
    lock.correct = [ratio, min](const shell::Rect& proposed, const shell::Rect& current) {
        // Below the minimum the hints allow is no drag but a window manager's frame still
        // being built (1 x 1 at 0,0): "fixing" it once put a pin at -47,-35, 47 x 35 too big.
        if (proposed.width < min.width || proposed.height < min.height) return proposed;
        // Within a pixel is the window manager's own rounding of the ratio: correcting it
        // only starts a tug of a pixel at a time with it.
        const double w = proposed.width, h = proposed.height;
        if (std::abs(w - h * ratio) <= 1 || std::abs(h - w / ratio) <= 1) return proposed;
        auto edges = [](const shell::Rect& r) { return EdgeRect{r.x, r.y, r.x + r.width, r.y + r.height}; };
        auto fixed = constrain_window_rect(edges(proposed), edges(current), ratio, Insets{});
        if (!fixed) return proposed;
        return shell::Rect{fixed->left, fixed->top, fixed->right - fixed->left, fixed->bottom - fixed->top};
    };
    return shell.set_window_aspect(label, std::move(lock));
}

std::expected<void, std::string> apply_pin_opacity(shell::Shell& shell, const std::string& label, double opacity) {
    return shell.set_window_opacity(label, opacity_alpha(opacity) / 255.0);
}

namespace {

std::string source_title(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return !name.empty() && text::is_valid_utf8(name) ? name : path;
}

}  // namespace

PinOutcome create_pin_window(const PinEnv& env, const PinRequest& request, std::optional<Anchor> anchor,
                             std::optional<std::uint32_t> cascade_index, std::optional<double> scale_factor) {
    shell::Shell& shell = *env.shell;
    std::string path;
    if (request.image) {
        path = *request.image;
    } else if (request.clipboard) {
        auto image = shell.read_clipboard_image();
        if (!image) return NothingToPin{};
        auto written = external_input::write_clipboard_png(image->width, image->height, std::move(image->rgba));
        if (!written) return PinFailed{written.error()};
        path = *written;
    } else {
        return NothingToPin{};
    }
    if (!image::probe_image_file(path)) return PinFailed{"Unsupported image file: " + path};
    // The size as the page shows the picture, a turned photo upright, read from the headers
    // where they tell it: decoding a whole 1920 x 1080 copy on the main thread only to learn
    // its size held every auto-pin back.
    std::optional<Size> shown;
    if (auto head = image::shown_size(path)) shown = Size{head->width, head->height};
    if (!shown) {
        auto info = metadata::image_file_info(path);
        if (!info || info->width == 0 || info->height == 0) return PinFailed{"Failed to read image metadata for " + path};
        shown = Size{info->width, info->height};
    }
    const Size pixels = *shown;
    const std::uint32_t max_edge = state::read_app_state().pin_max_edge;
    const auto monitors = shell.monitors();
    const Size cap = pin_size_cap(primary_monitor(monitors));
    const Size logical = scale_factor && *scale_factor > 1
                             ? Size{std::max<std::uint32_t>(1, round_u32(pixels.width / *scale_factor)),
                                    std::max<std::uint32_t>(1, round_u32(pixels.height / *scale_factor))}
                             : pixels;
    const Size size = pin_window_size(logical, request.size, max_edge, cap);

    PinSession session;
    session.pin_id = new_pin_id();
    session.snapshot_path = path;
    session.source_title = source_title(path);
    session.initial_width = size.width;
    session.initial_height = size.height;
    session.captured_css_width = session.snapshot_pixel_width = pixels.width;
    session.captured_css_height = session.snapshot_pixel_height = pixels.height;
    session.initial_opacity = request.opacity;
    session.always_on_top = request.always_on_top;
    session.focus = request.focus;
    session.created_at = unix_time::now_ms();
    const auto file = pin_session_path(session.pin_id, true);
    if (!file) return PinFailed{file.error()};
    if (auto written = paths::write_file_atomic(*file, encode_pin_session(session)); !written) {
        return PinFailed{written.error()};
    }

    shell::WindowOptions o;
    o.label = std::string(kPinLabelPrefix) + session.pin_id;
    o.url = "/?view=pin&id=" + session.pin_id;
    o.title = "Vistelo Pin";
    o.width = static_cast<int>(std::min<std::uint32_t>(size.width, INT32_MAX));
    o.height = static_cast<int>(std::min<std::uint32_t>(size.height, INT32_MAX));
    o.min_width = o.min_height = 1;
    o.max_width = static_cast<int>(std::min<std::uint32_t>(cap.width, INT32_MAX));
    o.max_height = static_cast<int>(std::min<std::uint32_t>(cap.height, INT32_MAX));
    std::optional<IPoint> at;
    if (anchor) {
        at = pin_position_at_corner(size.width, size.height, anchor->x, anchor->y, anchor->area);
    } else {
        at = corner_pin_position(monitors, request.position, size.width, size.height, cascade_index);
    }
    if (at) {
        o.x = at->x;
        o.y = at->y;
    }
    o.decorations = false;
    o.resizable = true;
    o.skip_taskbar = true;
    o.visible = true;
    o.always_on_top = request.always_on_top;
    o.focus = request.focus;
    o.sticky = true;
    o.prepared_page = true;
    if (auto made = shell.create_window(o); !made) return PinFailed{made.error()};
    // A page loaded ahead starts on the session at once instead of asking for it first; a page
    // still loading has no listener yet and asks.
    shell.emit_to(o.label, "pin:session", pin_session_json(session));
    // The window manager applies an aspect hint to the window as it maps: locked to the
    // picture's ratio, a requested size of other proportions would not be the size shown.
    const Size locked = request.size ? size : pixels;
    if (auto hooked = install_pin_resize_hook(shell, o.label, locked); !hooked) return PinFailed{hooked.error()};
    const double opacity = std::isnan(request.opacity) ? request.opacity : std::clamp(request.opacity, 0.0, 1.0);
    if (auto applied = apply_pin_opacity(shell, o.label, opacity); !applied) return PinFailed{applied.error()};
    if (request.focus) (void)shell.focus_window(o.label);
    schedule_pin_controls_window(env, session.pin_id, PinControlsMode::full, request.always_on_top);
    return Pinned{session.pin_id};
}

std::future<PinOutcome> post_pin_order(const PinEnv& env, PinRequest request, std::optional<Anchor> anchor,
                                       std::optional<std::uint32_t> cascade_index, std::optional<double> scale_factor) {
    auto reply = std::make_shared<std::promise<PinOutcome>>();
    auto answer = reply->get_future();
    env.shell->run_on_main([env, request = std::move(request), anchor, cascade_index, scale_factor, reply] {
        reply->set_value(create_pin_window(env, request, anchor, cascade_index, scale_factor));
    });
    return answer;
}

}  // namespace vistelo::pin
