// Entry of the desktop program: the version flags, then the assembly of the application and
// its window loop.
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/paths/paths.hpp"
#include "common/paths/runtime_dir.hpp"
#include "src/commands/agent_integration/agent_commands.hpp"
#include "src/commands/automation/dispatch.hpp"
#include "src/commands/automation/intake.hpp"
#include "src/commands/automation/pending_queues.hpp"
#include "src/commands/automation/pin_factory.hpp"
#include "src/commands/clipboard_auto_pin/controller.hpp"
#include "src/commands/compare_pipeline/compare_commands.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/image/rendition.hpp"
#include "src/commands/image/rendition_ahead.hpp"
#include "src/commands/pin/pin_monitor.hpp"
#include "src/commands/state/app_state.hpp"
#include "common/product/product.hpp"
#include "src/app/cache_cleanup.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/app/exit_check_command.hpp"
#include "src/app/register_commands.hpp"
#include "src/dispatch/runtime.hpp"
#include "src/app/setup_work.hpp"
#include "src/app/start_answers.hpp"
#include "src/app/startup.hpp"
#include "src/dispatch/state_registry.hpp"
#include "src/image_core/codecs/image.hpp"
#include "src/shell/assets/csp.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/assets/embedded.hpp"
#include "src/shell/assets/page_background.hpp"
#include "src/shell/gtk/fonts.hpp"
#include "src/shell/gtk/gtk_shell.hpp"
#include "src/shell/single_instance/single_instance.hpp"
#ifdef VISTELO_HAS_TEST_BRIDGE
#include "src/app/test_bridge/test_bridge.hpp"
#endif

namespace {

using namespace vistelo;

#ifndef VISTELO_DEV_BUILD
constexpr bool kDevelopmentBuild = false;
#else
constexpr bool kDevelopmentBuild = true;
#endif

// The built-in description the shell reads once: policy and pages.
struct AppContext {
    std::string csp;
    shell::assets::EmbeddedAssets assets{{}};
};

std::expected<AppContext, std::string> build_app_context(
    std::span<const shell::assets::EmbeddedFile> table) {
    AppContext context;
    context.assets = shell::assets::EmbeddedAssets(table);
    if (!context.assets.empty() && !context.assets.has("/index.html")) {
        return std::unexpected("the embedded assets have no /index.html");
    }
    context.csp = shell::assets::compose_csp(shell::assets::base_policy(kDevelopmentBuild));
    return context;
}

double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<std::string> process_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// What the page's "system" theme will resolve to: GTK's dark preference or a dark theme.
bool system_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                 nullptr);
    const bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark"));
    g_free(theme);
    return dark;
}

int fail_startup(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return product::kStartupFailureExit;
}

// The paths queued for the page at start, left in the queue for it to take.
std::vector<std::string> queued_open_paths(dispatch::App& app) {
    auto* queued = app.states.find<automation::PendingExternalOpenPaths>();
    if (queued == nullptr) return {};
    auto guard = dispatch::lock(queued->mutex);
    if (!guard) return {};
    return queued->paths;
}

// The show request waiting for the page at start when it is the only request there, left in
// the queue for the page to take.
std::optional<automation::ShowRequest> queued_show_request(dispatch::App& app) {
    auto* pending = app.states.find<automation::PendingAutomationRequests>();
    if (pending == nullptr) return std::nullopt;
    auto guard = dispatch::lock(pending->mutex);
    if (!guard || pending->requests.size() != 1) return std::nullopt;
    const auto* show = std::get_if<automation::ShowRequest>(&pending->requests.front().command);
    return show ? std::optional(*show) : std::nullopt;
}

// A single picture queued for the page at start is reduced for the main window while the web
// view starts.
void make_start_picture_ahead(dispatch::App& app, image::RenditionAhead& ahead,
                              const std::vector<std::string>& queued) {
    if (queued.size() != 1) return;
    const std::string& path = queued.front();
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec || !image::probe_image_file(real.string())) return;
    // The window's frame in physical pixels bounds every stage the page may ask for.
    auto frame = app.shell.window_frame("main");
    if (!frame || frame->visible.width <= 0 || frame->visible.height <= 0) return;
    ahead.start(real.string(), static_cast<std::uint32_t>(frame->visible.width),
                static_cast<std::uint32_t>(frame->visible.height),
                [&app](std::function<void()> job) { app.runtime.spawn_blocking(std::move(job)); });
}

// How many of Browse's list rows the main window can show: its height in CSS pixels by the row's.
std::size_t main_list_rows(dispatch::App& app) {
    auto frame = app.shell.window_frame("main");
    auto scale = app.shell.window_scale_factor("main");
    if (!frame || frame->visible.height <= 0) return 0;
    const double css_height = frame->visible.height / (scale && *scale > 0 ? *scale : 1.0);
    return static_cast<std::size_t>(std::ceil(css_height / static_cast<double>(app::kListRowHeight)));
}

int run(int argc, char** argv) {
    // The pages draw into 2-D canvases and need no GPU compositing; left on, WebKit loads the GL
    // driver before the first view (~70 ms) and, with software GL, holds the first frame back by
    // over a second. A value the user set stands; set before any thread starts.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // What the program and the web view's processes make (thumbnails, settings, the web view's
    // storage) is the user's alone, whatever the session's umask.
    paths::keep_created_files_private();
    auto key = startup::make_command_key();
    if (!key) return fail_startup(key.error());

    // The six shared states are registered here by their subsystems, in this order, once each:
    // PendingAutomationRequests, PendingExternalOpenPaths, AgentIntegrationController,
    // ClipboardAutoPinController, CompareEngine, PinControlsMonitor; and the pin factory the
    // automation dispatch opens image and clipboard pins through.
    dispatch::StateRegistry states;
    automation::manage_pending_queues(states);
    agent_integration::manage_agent_integration(states);
    clipboard_auto_pin::manage_clipboard_auto_pin(states);
    compare_pipeline::manage_compare_engine(states);
    pin::manage_pin_controls_monitor(states);
    automation::manage_pin_window_factory(states);

    std::expected<AppContext, std::string> context = std::unexpected("not built");
    auto thread = startup::run_on_thread_with_stack(
        [&] {
            context = build_app_context(shell::assets::builtin_assets());
            if (!context) std::fprintf(stderr, "%s\n", context.error().c_str());
        },
        startup::kContextThreadStack, "gen-app-context");
    if (!thread) return fail_startup(thread.error());
    if (!context) return fail_startup("the generated application context failed during creation");

    auto args = process_arguments(argc, argv);
    // `--automation`: the real program whose main page a WebDriver session drives. Test builds
    // only: a release build never hands its pages to remote control. The flag is taken out so
    // the start-up never reads it as a path to open.
    const bool automation = std::erase(args, std::string("--automation")) > 0;
#ifndef VISTELO_HAS_TEST_BRIDGE
    if (automation) return fail_startup("--automation is available only in test builds");
#endif
    // Work done ahead reduces every still format: it runs while the web view starts, not while a
    // user waits.
    image::RenditionAhead ahead([](const std::string& path, std::uint32_t w, std::uint32_t h) {
        return image::make_rendition(path, w, h, image::Reach::every_still);
    });
    // The main page's first questions, answered while the web view starts.
    app::StartAnswers start_answers;
    auto setup_steps = [&args, &ahead, &start_answers](dispatch::App& app) {
        setup_work::Steps steps;
        steps.clean_cache = [] { app::clean_cache_at_start(); };
        steps.read_settings = [] {
            auto state = state::read_app_state();
            return setup_work::AutoPinSettings{state.accepted_legal_revision,
                                               state.clipboard_auto_pin_enabled,
                                               state.clipboard_auto_pin_paused};
        };
        steps.start_auto_pin = [&app](const setup_work::AutoPinSettings& gated) {
            clipboard_auto_pin::start_clipboard_auto_pin(app, gated);
        };
        steps.handle_arguments = [&app, &ahead, &start_answers](std::span<const std::string> arguments) {
            automation::handle_start_arguments(app, arguments);
            auto queued = queued_open_paths(app);
            make_start_picture_ahead(app, ahead, queued);
            start_answers.start(std::move(queued), queued_show_request(app), main_list_rows(app),
                                [&app](std::function<void()> job) { app.runtime.spawn_blocking(std::move(job)); });
        };
        steps.raise_main_window = [&app] { automation::raise_main_window(app); };
        setup_work::run_setup(steps, args);
    };
    auto probe_image = [](const std::filesystem::path& p) {
        return image::probe_image_file(p.string()).has_value();
    };
    auto make_rendition = [&ahead](const std::filesystem::path& p, std::optional<shell::assets::FitBox> box) {
        auto made = box ? ahead.take(p.string(), box->width, box->height) : std::nullopt;
        auto r = made  ? std::move(*made)
                 : box ? image::make_rendition(p.string(), box->width, box->height)
                       : image::make_whole_picture(p.string());
        shell::assets::AssetRendition answer{std::move(r.bytes), std::move(r.content_type), std::nullopt};
        if (r.shown) answer.picture_size = std::pair{r.shown->width, r.shown->height};
        if (answer.bytes.empty()) {
            auto file = image::served_file_bytes(p.string(), r);
            if (!file) {
                answer.refused = true;
                return answer;
            }
            answer.bytes = std::move(*file);
            answer.content_type = shell::assets::content_type_for(p.string());
        }
        return answer;
    };

#ifdef VISTELO_HAS_TEST_BRIDGE
    // The real core behind an in-memory shell, for the UI's end-to-end runs; no GTK, no
    // single instance (test runs may start several at once).
    if (args.size() == 2 && args[1] == "--test-bridge") {
        dispatch::CommandTable table;
        app::register_all_commands(table);
        exit_check::register_exit_check_command(table);
        test_bridge::BridgeOptions options;
        options.assets = &context->assets;
        options.csp = context->csp;
        options.cache_root = paths::private_cache_dir().value_or(std::filesystem::path());
        options.asset_file_allowed = probe_image;
        options.asset_rendition = make_rendition;
        if (const char* port = std::getenv("VISTELO_TEST_BRIDGE_PORT")) {
            auto parsed = test_bridge::parse_port(port);
            if (!parsed) {
                return fail_startup("VISTELO_TEST_BRIDGE_PORT is not a port number: " + std::string(port));
            }
            options.port = *parsed;
        }
        options.on_ready = [&](dispatch::App& app) { setup_steps(app); };
        return test_bridge::run_test_bridge(table, states, std::move(options));
    }
#endif

    // A later launch hands its arguments to the running process and ends before GTK starts.
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    std::unique_ptr<shell::single_instance::Primary> primary;
    // Launch messages go to the main thread; those that arrive before the start-up work has
    // run wait here. A later launch exits once its message has been handled (its request read
    // and dispatched), so it is answered only after the handler ran.
    struct EarlyLaunch {
        shell::single_instance::LaunchMessage message;
        shell::single_instance::Acknowledge ack;
    };
    struct SecondLaunches {
        std::mutex mu;
        dispatch::App* app = nullptr;
        std::vector<EarlyLaunch> early;
    };
    auto launches = std::make_shared<SecondLaunches>();
    auto handle_second_launch = [](dispatch::App& app, const shell::single_instance::LaunchMessage& message,
                                   const shell::single_instance::Acknowledge& ack) {
        automation::handle_second_instance(app, message.args, message.cwd);
        ack();
    };
    auto on_launch = [launches, handle_second_launch](shell::single_instance::LaunchMessage message,
                                                      shell::single_instance::Acknowledge ack) {
        std::lock_guard lock(launches->mu);
        if (launches->app == nullptr) {
            launches->early.push_back({std::move(message), std::move(ack)});
            return;
        }
        dispatch::App* app = launches->app;
        app->shell.run_on_main([app, handle_second_launch, message = std::move(message), ack = std::move(ack)] {
            handle_second_launch(*app, message, ack);
        });
    };
    // The launcher normally took the lock already and passes it on.
    const char* held_text = std::getenv("VISTELO_INSTANCE_FDS");
    std::optional<shell::single_instance::HeldInstance> held;
    const bool launcher_went_without = held_text != nullptr &&
                                       std::string_view(held_text) == shell::single_instance::kNoInstance;
    if (held_text != nullptr) {
        held = shell::single_instance::decode_held(held_text);
        ::unsetenv("VISTELO_INSTANCE_FDS");
    }
    if (launcher_went_without) {
        // The launcher has said why one instance cannot be kept; this program runs without it.
    } else if (held) {
        auto adopted = shell::single_instance::adopt(*held, shell::single_instance::DeferredReceiver(on_launch));
        if (adopted) {
            primary = std::move(*adopted);
        } else {
            std::fprintf(stderr, "Single instance unavailable: %s\n", adopted.error().c_str());
        }
    } else if (auto dir = paths::runtime_dir(); automation && dir) {
        // A later launch reaches a driven program as it does any other, but test runs that share
        // a runtime folder must each still start: a lock held elsewhere leaves this one without.
        auto taken = shell::single_instance::acquire_if_free(*dir, paths::kInstanceName,
                                                             shell::single_instance::DeferredReceiver(on_launch));
        if (!taken) {
            std::fprintf(stderr, "Single instance unavailable: %s\n", taken.error().c_str());
        } else if (*taken == nullptr) {
            std::fprintf(stderr, "Single instance held by another program: this one runs without it\n");
        } else {
            primary = std::move(*taken);
        }
    } else if (dir) {
        auto outcome = shell::single_instance::acquire(
            *dir, paths::kInstanceName, {cwd, args}, shell::single_instance::DeferredReceiver(on_launch));
        if (!outcome) {
            std::fprintf(stderr, "Single instance unavailable: %s\n", outcome.error().c_str());
        } else if (std::holds_alternative<shell::single_instance::Forwarded>(*outcome)) {
            return 0;
        } else {
            primary = std::move(std::get<0>(*outcome));
        }
    } else {
        std::fprintf(stderr, "Single instance unavailable: %s\n", dir.error().c_str());
    }

    // The page's font families are looked up while GTK starts; the main view needs them first.
    (void)shell::gtk::page_font_families();
    // Keep-above, global hot keys and clipboard watching need X11, also under Wayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        return fail_startup("error while running the application: cannot open the display");
    }

    dispatch::Runtime runtime;
    dispatch::CommandTable table;
    app::register_all_commands(table);
    exit_check::register_exit_check_command(table);

    // The asset scheme serves cache folders only of a root that is the user's own and private.
    const auto cache_root = paths::private_cache_dir().value_or(std::filesystem::path());
    std::filesystem::path web_data;
    if (auto dir = paths::app_data_dir()) {
        web_data = *dir / "webview";
    } else if (auto tmp = paths::user_temp_dir()) {
        web_data = *tmp / "webview";
    }
    // Made private before the web view makes it, so its storage is the user's alone.
    if (!web_data.empty()) (void)paths::ensure_dir(web_data);

    std::unique_ptr<dispatch::Dispatcher> dispatcher;
    std::unique_ptr<shell::gtk::GtkShell> shell;
    shell::gtk::GtkShellConfig config;
    config.command_key = *key;
    config.assets = &context->assets;
    config.csp = context->csp;
    config.website_data_dir = web_data;
    config.cache_root = cache_root;
    config.asset_file_allowed = probe_image;
    config.asset_rendition = [&runtime, make_rendition](const std::filesystem::path& p,
                                                        std::optional<shell::assets::FitBox> box,
                                                        std::function<void(shell::assets::AssetRendition)> done) {
        runtime.spawn_blocking([p, box, done = std::move(done), make_rendition] {
            auto answer = make_rendition(p, box);
            // A decode's buffers go back to the system rather than stay with this worker's arena.
            if (box || !answer.bytes.empty()) ::malloc_trim(0);
            done(std::move(answer));
        });
    };
    const std::string theme_mode = state::read_app_state().theme_mode;
    config.background = std::string(shell::assets::page_background(theme_mode, system_prefers_dark()));
    if (theme_mode == "light" || theme_mode == "dark") config.theme = theme_mode;
    config.automation = automation;
    // Made long before the page is served; a folder too large to list by then is asked for as usual.
    config.main_page_data = [&start_answers] { return start_answers.take(std::chrono::milliseconds(200)); };
    config.on_command = [&dispatcher, &start_answers](shell::gtk::PageCall call) {
        auto reply = std::move(call.reply);
        if (call.label == "main") {
            if (auto held = start_answers.take_held(call.name, call.args)) return reply(std::move(*held));
        }
        dispatcher->dispatch_command(dispatch::CommandCall{
            std::move(call.name), dispatch::CallBody::from_json(std::move(call.args)),
            std::move(call.label), dispatch::Responder([reply](dispatch::Answer a) { reply(std::move(a)); })});
    };
    config.on_main_close_request = [&] {
        return exit_check::should_hide_main_instead_of_close(exit_check::host_for(dispatcher->app()));
    };
    config.on_ready = [&] {
        dispatch::App& app = dispatcher->app();
        setup_steps(app);
        std::vector<EarlyLaunch> early;
        {
            std::lock_guard lock(launches->mu);
            launches->app = &app;
            early.swap(launches->early);
        }
        for (const auto& launch : early) handle_second_launch(app, launch.message, launch.ack);
    };
    const char* probe = std::getenv("VISTELO_SMOKE_PROBE");
    if (std::getenv("VISTELO_REPORT_FIRST_PAINT") != nullptr || probe != nullptr) {
        config.on_main_first_paint = [probe] {
            std::fprintf(stderr, "vistelo: first paint at %.3f ms\n", monotonic_ms());
            if (probe != nullptr) std::fprintf(stderr, "vistelo: probing %s\n", probe);
            if (std::getenv("VISTELO_EXIT_AFTER_FIRST_PAINT") != nullptr) {
                std::fflush(stderr);
                std::_Exit(0);
            }
        };
    }
    shell = std::make_unique<shell::gtk::GtkShell>(std::move(config));
    dispatcher = std::make_unique<dispatch::Dispatcher>(table, dispatch::App{*shell, runtime, states});
    if (probe != nullptr) shell->set_smoke_probe(probe);
    const int code = shell->run();
    std::fflush(nullptr);
    // Worker threads may still hold the shell; end here rather than unwinding under them.
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto line = vistelo::product::version_answer(args)) {
        vistelo::product::write_stdout_line(*line);
        return 0;
    }
    // Freed pixel buffers go back to the system once the work that freed them pauses.
    vistelo::image_core::return_freed_pixels();
    return run(argc, argv);
}
