/*
 * Exercises the path of a command call from name lookup to its single answer. Names are matched
 * against kCommandSpecs, a handler wired to the matched row converts its arguments through
 * CallContext, and the result or error comes back through a Responder. Sync rows are expected to
 * answer before dispatch returns, task rows from a worker thread. The last tests cover
 * PoisonMutex, which refuses further locking once a holder has thrown, and how that refusal
 * reaches later calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include "src/dispatch/command_table.hpp"
#include "src/dispatch/poison_lock.hpp"
#include "tests/dispatch/dispatch/dispatch_fixture.hpp"

namespace vistelo::dispatch {
namespace {

using testing::Dispatch;

// Wraps a text as a failed Answer, so expected errors can be compared with == just like values.
Answer err(std::string text) { return std::unexpected(std::move(text)); }

// ---- Name matching ----

TEST(MatchCommand, EveryRowMatchesItselfAndTheKindsAddUp) {
    // A set, so a repeated name would leave fewer than 59 entries even if the table still had 59
    // rows.
    std::set<std::string_view> names;
    int tasks = 0;
    for (std::size_t i = 0; i < kCommandSpecs.size(); ++i) {
        // The match is the row's index, so two rows with the same name could not both pass.
        EXPECT_EQ(match_command(kCommandSpecs[i].name), i) << kCommandSpecs[i].name;
        names.insert(kCommandSpecs[i].name);
        // The comparison adds 1 for a Task row and 0 for any other. Adding a command or changing
        // its kind means updating the totals below.
        tasks += kCommandSpecs[i].kind == CommandKind::Task;
    }
    EXPECT_EQ(names.size(), 59u);
    EXPECT_EQ(tasks, 30);
}

TEST(MatchCommand, DeclinesNearMissesAndWrongLengths) {
    // Matching is exact in case, length and bytes. The entry with the embedded NUL needs its
    // explicit length of 12, since a plain literal would stop at the NUL and become the valid
    // spelling scan_folder.
    const std::string_view declined[] = {
        "Scan_folder", "scan_folder ", "scanfolder", "SCAN_FOLDER", "", "scan_folde",
        "abcdefghijklmnopqrstu",                  // 21 bytes: no row has that length
        "exit_if_no_visible_content_windowsX",   // 35 bytes
        std::string_view("scan_folder\0", 12),    // an embedded NUL is a byte like any other
    };
    for (auto name : declined) EXPECT_FALSE(match_command(name).has_value()) << name;
}

// ---- Argument conversion, through a wired sync row ----

struct ConversionCase {
    // One conversion to try: probe is wired as the handler itself, so the expected answer also
    // shows what the dispatcher passes back from it.
    const char* what;
    std::function<Answer(CallContext&)> probe;
    const char* args;
    Answer expected;
};

// Turns the result of a CallContext getter into an Answer: an error passes through unchanged and a
// value becomes JSON, so one table can hold getters of different types.
template <class A>
Answer value_of(const A& a) {
    if (!a) return std::unexpected(a.error());
    // The list case must be chosen at compile time, because the other branch would otherwise be
    // instantiated for a vector too. Items are pushed one by one, keeping their order.
    if constexpr (std::is_same_v<std::decay_t<decltype(*a)>, std::vector<std::string>>) {
        json::Value out = json::Value::array();
        for (const auto& s : *a) out.push(s);
        return out;
    } else {
        return json::Value(*a);
    }
}

// Optional getters return two layers. The outer one fails on a wrong type; the inner one is empty
// when the key is missing or null, shown here as the text "absent" so that it can't be mistaken
// for an error or a null value.
template <class A>
Answer optional_of(const A& a) {
    if (!a) return std::unexpected(a.error());
    if (!*a) return json::Value("absent");
    return json::Value(**a);
}

// The order matters: enumeration answers with the position in this list, so "minimal" gives 2, and
// the error for an unknown variant lists the names in the same order.
constexpr std::string_view kModes[] = {"full", "compact", "minimal"};
// Must stay above kConversions, whose initializers read it; globals in one source file are
// initialized from top to bottom.
const std::string kPre = "invalid args `k` for command `set_pin_window_opacity`: ";

// Two kinds of failure are kept apart. A number of the wrong form is an invalid type, as 2.0 is
// for u32 although its value is whole, while an integer outside the range is an invalid value:
// 4294967295 passes for u32 and 4294967296 does not. Keys are case-sensitive, so "K" does not
// supply k, and an array body reads as a missing key.
const ConversionCase kConversions[] = {
    {"text", [](CallContext& c) { return value_of(c.text("k")); }, R"({"k":"a\"b"})", json::Value("a\"b")},
    {"text from number", [](CallContext& c) { return value_of(c.text("k")); }, R"({"k":5})",
     err(kPre + "invalid type: integer `5`, expected a string")},
    {"text from null", [](CallContext& c) { return value_of(c.text("k")); }, R"({"k":null})",
     err(kPre + "invalid type: null, expected a string")},
    {"missing key", [](CallContext& c) { return value_of(c.text("k")); }, R"({"K":"x"})",
     err(kPre + "command set_pin_window_opacity missing required key k")},
    {"array body", [](CallContext& c) { return value_of(c.text("k")); }, R"(["x"])",
     err(kPre + "command set_pin_window_opacity missing required key k")},
    {"empty key", [](CallContext& c) { return value_of(c.text("")); }, R"({"":"x"})",
     err("invalid args `` for command `set_pin_window_opacity`: command set_pin_window_opacity has an "
         "argument with no name with a non-optional value")},
    {"extra keys ignored", [](CallContext& c) { return value_of(c.boolean("k")); },
     R"({"z":[1,2],"k":true,"q":{}})", json::Value(true)},
    {"boolean from text", [](CallContext& c) { return value_of(c.boolean("k")); }, R"({"k":"yes"})",
     err(kPre + "invalid type: string \"yes\", expected a boolean")},
    {"boolean from null", [](CallContext& c) { return value_of(c.boolean("k")); }, R"({"k":null})",
     err(kPre + "invalid type: null, expected a boolean")},
    {"u32 max", [](CallContext& c) { return value_of(c.u32("k")); }, R"({"k":4294967295})",
     json::Value(4294967295u)},
    {"u32 written as float", [](CallContext& c) { return value_of(c.u32("k")); }, R"({"k":2.0})",
     err(kPre + "invalid type: floating point `2.0`, expected u32")},
    {"u32 negative", [](CallContext& c) { return value_of(c.u32("k")); }, R"({"k":-1})",
     err(kPre + "invalid value: integer `-1`, expected u32")},
    {"u32 too large", [](CallContext& c) { return value_of(c.u32("k")); }, R"({"k":4294967296})",
     err(kPre + "invalid value: integer `4294967296`, expected u32")},
    {"u64 max", [](CallContext& c) { return value_of(c.u64("k")); }, R"({"k":18446744073709551615})",
     json::Value(18446744073709551615ull)},
    {"u64 negative", [](CallContext& c) { return value_of(c.u64("k")); }, R"({"k":-3})",
     err(kPre + "invalid value: integer `-3`, expected u64")},
    {"usize fraction", [](CallContext& c) { return value_of(c.usize("k")); }, R"({"k":1.5})",
     err(kPre + "invalid type: floating point `1.5`, expected usize")},
    {"i32 min", [](CallContext& c) { return value_of(c.i32("k")); }, R"({"k":-2147483648})",
     json::Value(-2147483648ll)},
    {"i32 below min", [](CallContext& c) { return value_of(c.i32("k")); }, R"({"k":-2147483649})",
     err(kPre + "invalid value: integer `-2147483649`, expected i32")},
    {"f64 from integer", [](CallContext& c) { return value_of(c.f64("k")); }, R"({"k":3})", json::Value(3.0)},
    {"f64 from text", [](CallContext& c) { return value_of(c.f64("k")); }, R"({"k":"1"})",
     err(kPre + "invalid type: string \"1\", expected f64")},
    {"text list", [](CallContext& c) { return value_of(c.text_list("k")); }, R"({"k":["a","b"]})",
     json::Value(json::Array{"a", "b"})},
    {"text list with a number", [](CallContext& c) { return value_of(c.text_list("k")); },
     R"({"k":["a",1]})", err(kPre + "invalid type: integer `1`, expected a string")},
    {"text list from map", [](CallContext& c) { return value_of(c.text_list("k")); }, R"({"k":{}})",
     err(kPre + "invalid type: map, expected a sequence")},
    {"enumeration", [](CallContext& c) { return value_of(c.enumeration("k", kModes)); },
     R"({"k":"minimal"})", json::Value(2u)},
    {"enumeration unknown", [](CallContext& c) { return value_of(c.enumeration("k", kModes)); },
     R"({"k":"Full"})", err(kPre + "unknown variant `Full`, expected one of `full`, `compact`, `minimal`")},
    {"optional null is absent", [](CallContext& c) { return optional_of(c.optional_text("k")); },
     R"({"k":null})", json::Value("absent")},
    {"optional missing is absent", [](CallContext& c) { return optional_of(c.optional_usize("k")); },
     R"({})", json::Value("absent")},
    {"optional present", [](CallContext& c) { return optional_of(c.optional_usize("k")); }, R"({"k":7})",
     json::Value(7u)},
    {"optional of the wrong kind", [](CallContext& c) { return optional_of(c.optional_boolean("k")); },
     R"({"k":0})", err(kPre + "invalid type: integer `0`, expected a boolean")},
    {"shared state never registered", [](CallContext& c) -> Answer {
         // Nothing is registered in the fixture's states, so this lookup has to fail, and its
         // message names the field and the command but has no "invalid args" prefix.
         auto s = c.shared<std::string>("monitor");
         if (!s) return std::unexpected(s.error());
         return json::Value(true);
     },
     R"({})", err("state not managed for field `monitor` on command `set_pin_window_opacity`")},
};

TEST(ArgumentConversion, TableOfKindsAndSentences) {
    for (const auto& c : kConversions) {
        // A fresh fixture for each case, because a row can be wired only once and a second wire
        // call would be refused.
        Dispatch d;
        ASSERT_TRUE(d.table.wire("set_pin_window_opacity", c.probe));
        EXPECT_EQ(d.call("set_pin_window_opacity", c.args), c.expected) << c.what;
    }
}

// The getter is an optional one on purpose: with a JSON object a missing pinId would just be
// absent, but with a bytes payload even that is an error.
TEST(ArgumentConversion, RawByteBodyFailsEveryKeyedArgument) {
    Dispatch d;
    d.table.wire("set_pin_window_opacity", [](CallContext& c) { return optional_of(c.optional_text("pinId")); });
    auto sent = d.send("set_pin_window_opacity", CallBody::from_bytes("\x01\x02"));
    // Handled means that a wired row took the call, not that it succeeded; the failure is in the
    // answer.
    EXPECT_TRUE(sent.handled);
    EXPECT_EQ(sent.answer.get(),
              err("invalid args `pinId` for command `set_pin_window_opacity`: command set_pin_window_opacity "
                  "expected a value for key pinId but the IPC call used a bytes payload"));
}

// The opacity sent is valid and pinId is missing, so the answer must name pinId, and the counter
// shows that the body after the checks was not reached.
TEST(ArgumentConversion, FirstFailureStopsTheHandler) {
    Dispatch d;
    std::atomic<int> ran = 0;
    d.table.wire("set_pin_window_opacity", [&](CallContext& c) -> Answer {
        auto pin = c.text("pinId");
        if (!pin) return std::unexpected(pin.error());
        auto opacity = c.f64("opacity");
        if (!opacity) return std::unexpected(opacity.error());
        ++ran;
        return nullptr;
    });
    EXPECT_EQ(d.call("set_pin_window_opacity", R"({"opacity":0.5})"),
              err("invalid args `pinId` for command `set_pin_window_opacity`: command "
                  "set_pin_window_opacity missing required key pinId"));
    EXPECT_EQ(ran, 0);
}

// ---- Declined calls ----

TEST(Dispatcher, UnknownNamesAndUnwiredRowsAreDeclinedWithTheShellText) {
    // Nothing is wired here, so even scan_folder is declined with the same text as a made-up name.
    // A declined call returns handled as false but still gets its one answer, so a caller waiting
    // on the future does not hang.
    Dispatch d;
    for (const char* name : {"scan_folder", "Scan_folder", "plugin:window|show", "nothing"}) {
        auto sent = d.send(name, CallBody::from_json(json::Value::object()));
        EXPECT_FALSE(sent.handled) << name;
        EXPECT_EQ(sent.answer.get(), err(std::string("Command ") + name + " not found"));
        EXPECT_EQ(*sent.count, 1);
    }
}

TEST(CommandTable, RefusesUnknownNamesAndSecondWiring) {
    CommandTable table;
    auto h = [](CallContext&) -> Answer { return nullptr; };
    EXPECT_FALSE(table.wire("not_a_command", h));
    EXPECT_TRUE(table.wire("get_history", h));
    // The name is valid but already taken, so the first handler stays and the caller learns of the
    // clash from the false result.
    EXPECT_FALSE(table.wire("get_history", h));
    EXPECT_TRUE(table.is_wired("get_history"));
    EXPECT_FALSE(table.is_wired("add_history"));
}

// ---- Sync and task routing ----

TEST(Dispatcher, SyncRowRunsOnTheCallingThreadBeforeReturning) {
    Dispatch d;
    std::thread::id ran_on;
    d.table.wire("focus_app_process", [&](CallContext&) -> Answer {
        ran_on = std::this_thread::get_id();
        return nullptr;
    });
    // The handler reads no arguments, so a bytes payload does it no harm; the payload matters only
    // when a key is asked for.
    auto sent = d.send("focus_app_process", CallBody::from_bytes("anything"));
    ASSERT_TRUE(sent.handled);
    // Read before touching the future, since waiting on it would hide an answer that came late.
    EXPECT_EQ(*sent.count, 1);  // answered before dispatch returned
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(sent.answer.get(), Answer(nullptr));
}

TEST(Dispatcher, TaskRowReturnsBeforeItsHandlerRunsAndConvertsOnAWorker) {
    Dispatch d;
    std::latch release(1);
    std::thread::id ran_on;
    d.table.wire("get_thumbnail_path", [&](CallContext& c) -> Answer {
        // Holds the handler until both sends have returned. If dispatch ran it on the calling
        // thread, the test would block here for good.
        release.wait();
        ran_on = std::this_thread::get_id();
        auto size = c.u32("size");
        if (!size) return std::unexpected(size.error());
        return json::Value(*size);
    });
    // The bad size is not noticed while sending: conversion happens inside the handler, so this
    // call is handled like the good one and its error arrives through the future.
    auto bad = d.send("get_thumbnail_path", CallBody::from_json(*json::parse(R"({"size":-4})")));
    auto good = d.send("get_thumbnail_path", CallBody::from_json(*json::parse(R"({"size":64})")));
    EXPECT_TRUE(bad.handled);
    EXPECT_TRUE(good.handled);
    EXPECT_EQ(*bad.count + *good.count, 0);  // nothing ran yet: the handlers wait on the latch
    // One count is enough for both handlers, because a latch that has reached zero stays open.
    release.count_down();
    EXPECT_EQ(bad.answer.get(),
              err("invalid args `size` for command `get_thumbnail_path`: invalid value: integer `-4`, expected u32"));
    EXPECT_EQ(good.answer.get(), Answer(json::Value(64u)));
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

// ---- Exactly one answer ----

TEST(Dispatcher, ExceptionsStopAtTheBoundaryWithOneAnswer) {
    // Both routes are tried, as a sync handler throws on the calling thread and a task handler on
    // a worker, and each must turn the exception into the same error text.
    for (auto kind : {"sync", "task"}) {
        Dispatch d;
        const char* name = std::string_view(kind) == "sync" ? "focus_app_process" : "get_metadata";
        d.table.wire(name, [](CallContext&) -> Answer { throw std::runtime_error("boom"); });
        auto sent = d.send(name, CallBody::from_json(json::Value::object()));
        EXPECT_TRUE(sent.handled);
        EXPECT_EQ(sent.answer.get(), err("command failed: boom")) << kind;
        // The program goes on: the same row answers again.
        EXPECT_EQ(d.call(name), err("command failed: boom"));
        // Checked after a further call on the same row, which has a counter of its own, so this
        // one still stands for the first call alone.
        EXPECT_EQ(*sent.count, 1);
    }
}

TEST(Responder, AnswersExactlyOnceWhateverHappensToIt) {
    std::vector<Answer> got;
    // Every responder built from this sink appends to the same vector, so the order of got is the
    // order of the answers.
    auto sink = [&](Answer a) { got.push_back(std::move(a)); };
    {
        Responder r(sink);
        EXPECT_TRUE(r.resolve(1));
        // The first answer wins: reject reports false and nothing more reaches the sink.
        EXPECT_FALSE(r.reject("second"));
    }
    { Responder dropped(sink); }
    {
        Responder a(sink);
        // Moving hands over the duty to answer, so the emptied a and b add nothing when they are
        // destroyed.
        Responder b(std::move(a));
        Responder c(sink);
        c = std::move(b);  // c's own call is answered as abandoned, b's travels on
        c.reject("moved");
    }
    {
        Responder r([](Answer) { throw std::runtime_error("shell gone"); });
        EXPECT_TRUE(r.resolve(nullptr));  // a throwing sink does not escape
    }
    // The four are the resolved 1, the dropped responder, c's own call abandoned by the
    // assignment, and "moved". The throwing sink records nothing. Asserted because the lines below
    // index up to 3.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], Answer(json::Value(1)));
    EXPECT_EQ(got[1], err(std::string(kNoAnswerText)));
    EXPECT_EQ(got[2], err(std::string(kNoAnswerText)));
    EXPECT_EQ(got[3], err("moved"));
}

// ---- Poisoned locks ----

TEST(PoisonLock, AHolderThatThrowsPoisonsTheLockForGood) {
    PoisonMutex m;
    {
        // The inner scope releases the guard before the mutex is looked at and locked again.
        auto g = lock(m);
        ASSERT_TRUE(g.has_value());
    }
    EXPECT_FALSE(m.poisoned());  // a normal release leaves it healthy
    try {
        // The guard is destroyed while the exception unwinds the stack, and that is what poisons
        // the mutex.
        auto g = lock(m);
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.poisoned());
    // Tried twice to show that reporting the error does not clear the poison.
    for (int i = 0; i < 2; ++i) {
        auto again = lock(m);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    auto forced = lock_even_if_poisoned(m);  // still acquirable, and released again
    (void)forced;
}

// Checking only whether some exception is in flight would give the wrong result here: the guard is
// both taken and released during unwinding, and nothing fails while it is held.
TEST(PoisonLock, GuardTakenDuringUnwindingIsNotPoisonedByThatUnwinding) {
    PoisonMutex m;
    struct Cleanup {
        PoisonMutex& m;
        ~Cleanup() { auto g = lock(m); }  // locks and unlocks while an exception is in flight
    };
    try {
        // Destroyed when the throw below leaves the block, so its destructor takes the lock in the
        // middle of unwinding.
        Cleanup c{m};
        throw std::runtime_error("x");
    } catch (...) {
    }
    EXPECT_FALSE(m.poisoned());
}

TEST(Dispatcher, TaskThatFailsInsideALockPoisonsLaterCalls) {
    Dispatch d;
    PoisonMutex file_lock;  // stands for a handler's process-wide lock
    // The handler captures the lock by reference, so the three calls below share it and their
    // order matters: the first leaves it healthy, the second poisons it, the third is refused.
    d.table.wire("add_history", [&file_lock](CallContext& c) -> Answer {
        auto g = lock(file_lock);
        if (!g) return std::unexpected(g.error());
        // A missing key yields an error, which counts as false here, so "{}" skips the throw. With
        // the key present the throw happens while g is held; the dispatcher answers it as a failed
        // command, and the poison stays behind.
        if (c.text("fail")) throw std::runtime_error("disk on fire");
        return nullptr;
    });
    EXPECT_EQ(d.call("add_history", "{}"), Answer(nullptr));
    EXPECT_EQ(d.call("add_history", R"({"fail":"yes"})"), err("command failed: disk on fire"));
    EXPECT_EQ(d.call("add_history", "{}"), err("poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace vistelo::dispatch
