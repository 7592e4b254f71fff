#pragma once
// The pin pages' scratch files under the cache root: snapshots, and the removal of snapshots,
// clipboard images and session records, fenced to their folders.
#include <expected>
#include <string>

namespace vistelo::pin {

// "data:image/png;base64,..." decoded and stored as pin-snapshots/<sanitised id>.png; the
// path as text.
std::expected<std::string, std::string> save_pin_snapshot(const std::string& pin_id, const std::string& data_url);
// Removes the file when its canonical path lies inside "pin-snapshots" or "clipboard";
// anything else, and every failure, is left alone.
void delete_pin_snapshot(const std::string& path);
void delete_pin_session(const std::string& pin_id);

}  // namespace vistelo::pin
