/*
 * Translates an automation pin request into the pin area's own request type, which has the same
 * name in another namespace, and turns the outcome back into an expected value. An id means a pin
 * was made, an error carries the pin area's text, and an empty optional stands for an outcome that
 * is neither.
 */
#include "src/commands/automation/pin_factory.hpp"

#include <memory>

#include "src/commands/pin/pin_window.hpp"

namespace vistelo::automation {

namespace {

pin::PinCorner corner_of(PinPosition position) {
    switch (position) {
        case PinPosition::TopLeft: return pin::PinCorner::top_left;
        case PinPosition::TopRight: return pin::PinCorner::top_right;
        case PinPosition::BottomLeft: return pin::PinCorner::bottom_left;
        case PinPosition::BottomRight: return pin::PinCorner::bottom_right;
        case PinPosition::Center: return pin::PinCorner::center;
    }
    return pin::PinCorner::top_right;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> CorePinWindowFactory::create_pin_window(
    dispatch::App& app, const PinRequest& request) {
    pin::PinRequest order;
    order.image = request.image;
    order.clipboard = request.clipboard;
    // Without a requested size the order's own default stays in place.
    if (request.size) order.size = pin::Size{request.size->width, request.size->height};
    order.opacity = request.opacity;
    order.always_on_top = request.always_on_top;
    order.focus = request.global.focus;
    order.position = corner_of(request.position);
    const pin::PinEnv env{&app.shell, &app.runtime.timers()};
    const pin::PinOutcome outcome = pin::create_pin_window(env, order, std::nullopt, std::nullopt);
    if (const auto* pinned = std::get_if<pin::Pinned>(&outcome)) return pinned->pin_id;
    if (const auto* failed = std::get_if<pin::PinFailed>(&outcome)) return std::unexpected(failed->text);
    // Neither pinned nor failed: a success without an id, which callers must tell apart from an
    // error.
    return std::nullopt;
}

void manage_pin_window_factory(dispatch::StateRegistry& states) {
    states.manage<PinWindowFactory>(std::make_shared<CorePinWindowFactory>());
}

}  // namespace vistelo::automation
