#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "src/app/register_commands.hpp"
#include "src/shell/headless/headless_shell.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::dispatch {
namespace {

// A misspelt row name or a row wired by two areas is refused with a stderr line; the full
// list must produce none of them.
TEST(CommandRegistry, EveryAreaWiresKnownRowsOnce) {
    CommandTable table;
    ::testing::internal::CaptureStderr();
    app::register_all_commands(table);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const char* name : {"load_app_state", "save_app_state", "get_history", "add_history", "clear_history",
                             "get_folder_position", "set_folder_position", "set_last_image"}) {
        EXPECT_TRUE(table.is_wired(name)) << name;
    }
}

// A folder of 50,000 images sends these in bursts; were a worker to wait for each job, a burst
// would leave every other task row (settings, history, the automation's calls) without one.
TEST(CommandRegistry, ListingAndImageRowsLeaveTheirWorkerFreeWhileTheirJobWaits) {
    testing::TempDir dir;
    testing::write_file(dir / "a.png", testing::png_bytes(testing::gradient_rgb(8, 6)));
    const std::string folder = dir.path().string();
    const std::string image = (dir / "a.png").string();

    shell::HeadlessShell shell;
    Runtime runtime(RuntimeOptions{1, 1});
    StateRegistry states;
    CommandTable table;
    app::register_all_commands(table);
    Dispatcher dispatcher(table, App{shell, runtime, states});

    // The one blocking thread is held, so every job below waits in the queue.
    std::promise<void> release, holding;
    auto gate = release.get_future().share();
    runtime.spawn_blocking([&holding, gate] {
        holding.set_value();
        gate.wait();
    });
    holding.get_future().wait();

    struct Row {
        const char* name;
        json::Value args;
    };
    auto object = [](std::initializer_list<std::pair<const char*, json::Value>> members) {
        json::Value v = json::Value::object();
        for (auto& [k, m] : members) v.set(k, m);
        return v;
    };
    const std::vector<Row> rows = {
        {"scan_folder", object({{"folder", json::Value(folder)}, {"sortMode", json::Value("natural")}})},
        {"scan_tree_children", object({{"folder", json::Value(folder)}})},
        {"get_metadata", object({{"path", json::Value(image)}})},
        {"get_file_identity", object({{"path", json::Value(image)}})},
        {"get_thumbnail_path", object({{"path", json::Value(image)}, {"size", json::Value(16u)}})},
        {"get_thumbnail_data_url", object({{"path", json::Value(image)}, {"size", json::Value(16u)}})},
    };
    std::vector<std::future<Answer>> answers;
    for (const Row& row : rows) {
        auto promise = std::make_shared<std::promise<Answer>>();
        answers.push_back(promise->get_future());
        dispatcher.dispatch_command(CommandCall{row.name, CallBody::from_json(row.args), "main",
                                                Responder([promise](Answer a) { promise->set_value(std::move(a)); })});
    }
    // Every handler has handed its job on: the worker takes the next task at once.
    std::promise<void> ran;
    runtime.spawn([&ran] { ran.set_value(); });
    const bool worker_free = ran.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(worker_free);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(30)), std::future_status::ready) << rows[i].name;
        Answer answer = answers[i].get();
        EXPECT_TRUE(answer.has_value()) << rows[i].name << ": " << (answer ? "" : answer.error());
    }
}

}  // namespace
}  // namespace vistelo::dispatch
