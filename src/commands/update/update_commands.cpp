#include "src/commands/update/update_commands.hpp"

#include "src/commands/update/channel.hpp"
#include "src/commands/update/check.hpp"
#include "src/commands/update/install.hpp"
#include "src/lib/outside_links.hpp"

namespace vistelo::update {

namespace {

lib::Answer get_update_channel_info(lib::CallContext&) { return build_update_channel_info(); }

lib::Answer check_for_update_command(lib::CallContext& call) {
    // Accepted and unused: the manifest is the same for every language.
    if (auto locale = call.optional_text("locale"); !locale) return std::unexpected(locale.error());
    auto info = call.runtime().run_blocking([] { return check_for_update(); });
    if (!info) return std::unexpected(info.error());
    return *info ? update_info_to_json(**info) : json::Value();
}

lib::Answer install_update_command(lib::CallContext& call) {
    auto done = call.runtime().run_blocking([] {
        LinuxInstallerLauncher launcher;
        return install_update(launcher);
    });
    if (!done) return std::unexpected(done.error());
    // The installer runs on; the program ends without an answer, as after any install.
    call.shell().exit(0);
    return std::unexpected(std::string(lib::kNoAnswerText));
}

lib::Answer open_external_url_command(lib::CallContext& call) {
    auto url = call.text("url");
    if (!url) return std::unexpected(url.error());
    if (auto opened = lib::open_external_url(call.shell(), *url); !opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace

void register_update_commands(lib::CommandTable& table) {
    table.wire("get_update_channel_info", get_update_channel_info);
    table.wire("check_for_update", check_for_update_command);
    table.wire("install_update", install_update_command);
    table.wire("open_external_url", open_external_url_command);
}

}  // namespace vistelo::update
