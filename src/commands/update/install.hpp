#pragma once
// "install_update": the release document at the endpoint, then the platform's installer
// launcher. On Linux the launcher refuses before anything is downloaded; a launcher that can
// install gets the downloaded, signature-checked package written into a new temp folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/commands/update/settings.hpp"
#include "src/net/https.hpp"

namespace vistelo::update {

inline constexpr std::string_view kLinuxInstallRefusal =
    "Update packages for this build cannot be installed on Linux; download the new version from the release page.";

struct Release {
    std::string version;
    std::string url;
    std::string signature;
};

// 204 or a version not above `running`: none. Reads only top-level keys; "-nsis" first.
std::expected<std::optional<Release>, std::string> read_release(const json::Value& doc, std::string_view running);
// Semantic-version order; false when either text is no SemVer.
bool semver_greater(std::string_view a, std::string_view b);
bool is_semver(std::string_view v);

enum class PackageKind { zip, exe, msi };
std::optional<PackageKind> package_kind(std::string_view bytes);
// The first entry, in archive order, whose extension is exactly "exe" or "msi".
struct ArchiveEntry {
    std::string name;
    std::string bytes;
};
std::expected<ArchiveEntry, std::string> choose_zip_entry(std::string_view zip_bytes);

struct InstallerCommand {
    std::string file;
    std::vector<std::string> args;
    std::string parameters() const;  // joined by single spaces
};
// `start_args`: the program's own start arguments, without the program path.
InstallerCommand exe_command(const std::string& installer, std::span<const std::string> start_args);
InstallerCommand msi_command(const std::string& package, std::span<const std::string> start_args,
                             const std::optional<std::string>& system_root);
// Quoting for a Windows command line (CommandLineToArgvW rules).
std::string quote_windows_arg(std::string_view arg);

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // A sentence when this platform installs no package: asked before any download.
    virtual std::optional<std::string> refusal() = 0;
    // Starts the installer and ends the program; an answer only when starting failed.
    virtual std::expected<void, std::string> launch(const InstallerCommand& command) = 0;
};

// This platform's launcher: refuses with kLinuxInstallRefusal.
class LinuxInstallerLauncher final : public InstallerLauncher {
public:
    std::optional<std::string> refusal() override { return std::string(kLinuxInstallRefusal); }
    std::expected<void, std::string> launch(const InstallerCommand&) override {
        return std::unexpected(std::string(kLinuxInstallRefusal));
    }
};

struct InstallEnv {
    const UpdateSettings* settings = &build_settings();
    net::TlsOptions tls;
    std::vector<std::string> start_args;
    std::filesystem::path temp_root;  // empty: the system's temp folder
    std::optional<std::string> system_root;
};

// Always an error sentence unless the launcher started an installer.
std::expected<void, std::string> install_update(InstallerLauncher& launcher, const InstallEnv& env = {});

}  // namespace vistelo::update
