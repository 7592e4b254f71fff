#include "src/commands/pin/pin_files.hpp"

#include <unistd.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/pin/pin_ids.hpp"

namespace vistelo::pin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Component by component, so "pin-snapshots-old" is not inside "pin-snapshots"; the folder
// itself is not inside itself.
bool lies_under(const fs::path& file, const fs::path& folder) {
    // A path that could not be made canonical is judged as written: no climbing out.
    for (const auto& part : file) {
        if (part == "..") return false;
    }
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

}  // namespace

std::expected<std::string, std::string> save_pin_snapshot(const std::string& pin_id, const std::string& data_url) {
    const std::string id = sanitize_pin_id(pin_id);
    if (id.empty()) return std::unexpected(std::string("Invalid pin id"));
    if (!std::string_view(data_url).starts_with(kDataUrlPrefix)) {
        return std::unexpected(std::string("Pin snapshot must be a PNG data URL"));
    }
    auto bytes = text::base64_decode_checked(std::string_view(data_url).substr(kDataUrlPrefix.size()));
    if (!bytes) return std::unexpected(bytes.error());
    const auto folder = paths::private_cache_dir("pin-snapshots");
    if (!folder) return std::unexpected(folder.error());
    const fs::path file = paths::join(*folder, id + ".png");
    if (auto written = paths::write_file_atomic(file, *bytes); !written) return std::unexpected(written.error());
    return text::utf8_lossy(file.string());
}

void delete_pin_snapshot(const std::string& path) {
    const fs::path target = canonical_or_given(fs::path(path));
    for (std::string_view name : {"pin-snapshots", "clipboard"}) {
        const auto folder = paths::private_cache_dir(name, false);
        if (folder && lies_under(target, canonical_or_given(*folder))) {
            // unlink, not remove: only files go, never a folder, not even an empty one.
            (void)::unlink(target.c_str());
            return;
        }
    }
}

void delete_pin_session(const std::string& pin_id) {
    if (sanitize_pin_id(pin_id).empty()) return;
    if (const auto file = pin_session_path(pin_id)) (void)::unlink(file->c_str());
}

}  // namespace vistelo::pin
