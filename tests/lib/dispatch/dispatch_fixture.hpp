/*
 * Lets a test issue commands by name and inspect what comes back. send returns at once with a
 * future and a delivery counter, while call parses JSON, goes through send and blocks until the
 * answer arrives.
 */
#pragma once
// A dispatcher over the in-memory shell, with calls answered into futures.
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/lib/command_table.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::testing {

// Member order matters: the dispatcher is built from the table, shell, runtime and states, so they
// are declared before it and destroyed after it.
struct Dispatch {
    shell::HeadlessShell shell;
    lib::Runtime runtime{lib::RuntimeOptions{2, 2}};
    lib::StateRegistry states;
    lib::CommandTable table;
    lib::Dispatcher dispatcher{table, lib::App{shell, runtime, states}};

    struct Sent {
        bool handled = false;
        std::future<lib::Answer> answer;
        std::shared_ptr<int> count;  // answers delivered to the sink
    };

    Sent send(std::string name, lib::CallBody body) {
        auto promise = std::make_shared<std::promise<lib::Answer>>();
        Sent sent;
        sent.count = std::make_shared<int>(0);
        sent.answer = promise->get_future();
        auto count = sent.count;
        lib::CommandCall call{std::move(name), std::move(body), "main",
                              lib::Responder([promise, count](lib::Answer a) {
                                  // Only the first answer fulfils the promise, since a second
                                  // set_value would throw. Later ones still raise the count, so a
                                  // test can detect a double answer.
                                  if ((*count)++ == 0) promise->set_value(std::move(a));
                              })};
        sent.handled = dispatcher.dispatch_command(std::move(call));
        return sent;
    }

    // Sends a JSON text body and waits for the answer.
    lib::Answer call(std::string name, std::string_view args = "{}") {
        auto body = json::parse(args);
        if (!body) return std::unexpected("bad test JSON: " + body.error().text());
        auto sent = send(name, lib::CallBody::from_json(std::move(*body)));
        return sent.answer.get();
    }
};

}  // namespace vistelo::testing
