#include "src/commands/image/image_commands.hpp"

#include "src/commands/image/thumbnail.hpp"

namespace vistelo::image {
namespace {

using ThumbnailFn = std::expected<std::string, std::string> (*)(const std::string&, std::uint32_t);

dispatch::Handler thumbnail_handler(ThumbnailFn fn) {
    return [fn](dispatch::CallContext& call) -> dispatch::Answer {
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        auto size = call.u32("size");
        if (!size) return std::unexpected(size.error());
        auto result = call.runtime().run_blocking([&] { return fn(*path, *size); });
        if (!result) return std::unexpected(result.error());
        return json::Value(std::move(*result));
    };
}

}  // namespace

void register_image_commands(dispatch::CommandTable& table) {
    table.wire("get_thumbnail_path", thumbnail_handler(&get_thumbnail_path));
    table.wire("get_thumbnail_data_url", thumbnail_handler(&get_thumbnail_data_url));
}

}  // namespace vistelo::image
