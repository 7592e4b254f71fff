/*
 * Builds a complete dispatcher whose answers a test can wait for. A test wires handlers into
 * table, then send passes on a call with a responder that fulfils a promise, while call wraps send
 * for JSON text and blocks until the answer comes. The count in Sent shows how often the sink ran.
 */
#pragma once
// A dispatcher over the in-memory shell, with calls answered into futures.
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::testing {

struct Dispatch {
    shell::HeadlessShell shell;
    dispatch::Runtime runtime{dispatch::RuntimeOptions{2, 2}};
    dispatch::StateRegistry states;
    dispatch::CommandTable table;
    // Declared last because its initializer uses the four members above, and members are built in
    // declaration order.
    dispatch::Dispatcher dispatcher{table, dispatch::App{shell, runtime, states}};

    struct Sent {
        bool handled = false;
        std::future<dispatch::Answer> answer;
        std::shared_ptr<int> count;  // answers delivered to the sink
    };

    Sent send(std::string name, dispatch::CallBody body) {
        auto promise = std::make_shared<std::promise<dispatch::Answer>>();
        Sent sent;
        sent.count = std::make_shared<int>(0);
        sent.answer = promise->get_future();
        auto count = sent.count;
        dispatch::CommandCall call{std::move(name), std::move(body), "main",
                              dispatch::Responder([promise, count](dispatch::Answer a) {
                                  // A second set_value would throw, so later answers are counted
                                  // but not stored.
                                  if ((*count)++ == 0) promise->set_value(std::move(a));
                              })};
        sent.handled = dispatcher.dispatch_command(std::move(call));
        return sent;
    }

    // Sends a JSON text body and waits for the answer.
    dispatch::Answer call(std::string name, std::string_view args = "{}") {
        auto body = json::parse(args);
        if (!body) return std::unexpected("bad test JSON: " + body.error().text());
        auto sent = send(name, dispatch::CallBody::from_json(std::move(*body)));
        return sent.answer.get();
    }
};

}  // namespace vistelo::testing
