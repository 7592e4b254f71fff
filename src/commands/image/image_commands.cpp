#include "src/commands/image/image_commands.hpp"

#include <memory>

#include "src/commands/image/thumbnail.hpp"
#include "src/commands/image/thumbnail_lane.hpp"

namespace vistelo::image {
namespace {

using ThumbnailFn = std::expected<std::string, std::string> (*)(const std::string&, std::uint32_t);

dispatch::Handler thumbnail_handler(ThumbnailFn fn, std::shared_ptr<ThumbnailLane> lane) {
    return [fn, lane](dispatch::CallContext& call) -> dispatch::Answer {
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        auto size = call.u32("size");
        if (!size) return std::unexpected(size.error());
        // The worker is free at once; the lane answers when the thumbnail is built.
        lane->submit(call.runtime(), [fn, path = std::move(*path), size = *size]() -> dispatch::Answer {
            auto result = fn(path, size);
            if (!result) return std::unexpected(result.error());
            return json::Value(std::move(*result));
        }, call.answer_later());
        return nullptr;
    };
}

}  // namespace

void register_image_commands(dispatch::CommandTable& table) {
    // Both forms share one lane: a window asks by one of them, whichever the cache setting picks.
    auto lane = std::make_shared<ThumbnailLane>();
    table.wire("get_thumbnail_path", thumbnail_handler(&get_thumbnail_path, lane));
    table.wire("get_thumbnail_data_url", thumbnail_handler(&get_thumbnail_data_url, lane));
}

}  // namespace vistelo::image
