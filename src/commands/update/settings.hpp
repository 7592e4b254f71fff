#pragma once
// The fixed update settings of a build. The product host and the updater key come from CMake
// (VISTELO_PRODUCT_HOST, VISTELO_UPDATER_PUBLIC_KEY); tests pass a settings value of their own.
#include <string>

namespace vistelo::update {

struct UpdateSettings {
    std::string product_host;
    std::string product_domain;  // "https://" + host, no trailing "/"
    std::string app_id = "100001";
    std::string platform = "windows";
    std::string manifest_channel = "official";
    std::string channel_id = "windows-official";
    std::string channel = "direct";
    std::string version = "1.3.5";
    std::string updater_public_key;  // base64 of a minisign public-key file; empty: none
};

// This build's settings.
const UpdateSettings& build_settings();

}  // namespace vistelo::update
