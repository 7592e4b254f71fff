/*
 * Connects four command names to handlers for update checks, installation and opening links. Each
 * handler reads its arguments from the call context, passes the work on, and turns a failure into
 * the error side of the answer. Checking and installing go through the runtime's `run_blocking`,
 * and the handler waits for their result.
 */
#include "src/commands/update/update_commands.hpp"

#include "src/commands/update/channel.hpp"
#include "src/commands/update/check.hpp"
#include "src/commands/update/install.hpp"
#include "src/net/outside_links.hpp"

namespace vistelo::update {

namespace {

dispatch::Answer get_update_channel_info(dispatch::CallContext&) { return build_update_channel_info(); }

dispatch::Answer check_for_update_command(dispatch::CallContext& call) {
    // Accepted and unused: the manifest is the same for every language.
    if (auto locale = call.optional_text("locale"); !locale) return std::unexpected(locale.error());
    auto info = call.runtime().run_blocking([] { return check_for_update(); });
    if (!info) return std::unexpected(info.error());
    // Finding no update is a success answered with a default JSON value, not an error.
    return *info ? update_info_to_json(**info) : json::Value();
}

dispatch::Answer install_update_command(dispatch::CallContext& call) {
    auto done = call.runtime().run_blocking([] {
        LinuxInstallerLauncher launcher;
        return install_update(launcher);
    });
    // A failed install returns before the exit below, so the program keeps running and the caller
    // gets the error.
    if (!done) return std::unexpected(done.error());
    // The installer runs on; the program ends without an answer, as after any install.
    call.shell().exit(0);
    return std::unexpected(std::string(dispatch::kNoAnswerText));
}

dispatch::Answer open_external_url_command(dispatch::CallContext& call) {
    auto url = call.text("url");
    if (!url) return std::unexpected(url.error());
    auto outside = net::outside_url(*url);
    if (!outside) return std::unexpected(outside.error());
    // Opens the form that `outside_url` returned, not the caller's raw text, so a link it refuses
    // never reaches the shell.
    if (auto opened = call.shell().open_url(*outside); !opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace

void register_update_commands(dispatch::CommandTable& table) {
    table.wire("get_update_channel_info", get_update_channel_info);
    table.wire("check_for_update", check_for_update_command);
    table.wire("install_update", install_update_command);
    table.wire("open_external_url", open_external_url_command);
}

}  // namespace vistelo::update
