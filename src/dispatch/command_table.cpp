/*
 * Routes a named command call to its handler and sees that its responder gets the answer. A name
 * is matched to a row of `kCommandSpecs`, and that row number also selects the handler slot, so
 * wiring and dispatch share one index. The handler runs at once or as a spawned task, depending on
 * the row's kind, and reads typed arguments through a `CallContext`. Exceptions become error
 * answers. A handler may take the responder out of the call and answer later, which turns the
 * ordinary answer into a no-op.
 */
#include "src/dispatch/command_table.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace vistelo::dispatch {

namespace {

// These bounds must cover the length of each name in `kCommandSpecs`; a new command outside them,
// or a sixth of one length, needs the constants raised.
constexpr std::size_t kMinLength = 11;
constexpr std::size_t kMaxLength = 34;
constexpr std::size_t kMaxGroup = 5;

// Holds row numbers, not names; the first `count` entries are valid and the rest stay zero, which
// is itself a real row number.
struct LengthGroup {
    std::array<std::uint8_t, kMaxGroup> index{};
    std::uint8_t count = 0;
};

// Rows grouped by name length at compile time; a group that would overflow fails the build.
constexpr std::array<LengthGroup, kMaxLength + 1> make_groups() {
    std::array<LengthGroup, kMaxLength + 1> groups{};
    for (std::size_t i = 0; i < kCommandSpecs.size(); ++i) {
        auto len = kCommandSpecs[i].name.size();
        if (len < kMinLength || len > kMaxLength) throw "command name length outside 11..34";
        auto& g = groups[len];
        if (g.count == kMaxGroup) throw "more than five names of one length";
        // Lengths 11 to 34 with five slots each allow at most 120 rows, so a row number fits in
        // one byte.
        g.index[g.count++] = static_cast<std::uint8_t>(i);
    }
    return groups;
}

constexpr auto kGroups = make_groups();
// Pins length 21 as unused: adding a command with a 21-byte name stops the build here.
static_assert(kGroups[21].count == 0);

}  // namespace

// Compares a name only with rows of its own length, at most five. "install_update" has 14 bytes,
// so only group 14 is searched. The match is exact and case-sensitive.
std::optional<std::size_t> match_command(std::string_view name) noexcept {
    const auto len = name.size();
    if (len < kMinLength || len > kMaxLength) return std::nullopt;
    const auto& g = kGroups[len];
    for (std::uint8_t i = 0; i < g.count; ++i) {
        if (kCommandSpecs[g.index[i]].name == name) return g.index[i];
    }
    return std::nullopt;
}

// ---- Argument conversion ----

std::string CallContext::arg_error(std::string_view key, std::string_view reason) const {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command_;
    out += "`: ";
    out += reason;
    return out;
}

std::string CallContext::state_not_managed(std::string_view key) const {
    std::string out = "state not managed for field `";
    out += key;
    out += "` on command `";
    out += command_;
    out += "`";
    return out;
}

// Finds the raw value for a key. A null pointer inside a successful result means an optional
// argument was absent or JSON null; a required argument that is null is returned as found, leaving
// the converter to judge it. Calling open_external_url without its key gives "invalid args `url`
// for command `open_external_url`: command open_external_url missing required key url".
Arg<const json::Value*> CallContext::lookup(std::string_view key, bool optional) const {
    std::string start = "command ";
    start += command_;
    if (key.empty()) {
        return std::unexpected(arg_error(key, start + " has an argument with no name with a non-optional value"));
    }
    // A bytes payload has no keys to search, so even an optional argument fails here instead of
    // counting as absent.
    if (body_.raw_bytes) {
        return std::unexpected(arg_error(
            key, start + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload"));
    }
    const json::Value* v = body_.json.find(key);
    if (!v || (optional && v->is_null())) {
        if (optional) return nullptr;
        return std::unexpected(arg_error(key, start + " missing required key " + std::string(key)));
    }
    return v;
}

namespace {

// Passes a lookup error through unchanged and wraps a conversion error with the key and command.
// `found` can be dereferenced twice because a required lookup never succeeds with a null pointer.
template <class V, class Convert>
Arg<V> convert_required(const CallContext& call, Arg<const json::Value*> found, std::string_view key,
                        Convert convert) {
    if (!found) return std::unexpected(found.error());
    auto r = convert(**found);
    if (!r) return std::unexpected(call.arg_error(key, r.error().message));
    return static_cast<V>(*r);
}

template <class V, class Convert>
Arg<std::optional<V>> convert_optional(const CallContext& call, Arg<const json::Value*> found,
                                       std::string_view key, Convert convert) {
    if (!found) return std::unexpected(found.error());
    // Only absence or null gives an empty optional; a value that is present but does not convert
    // is still an error.
    if (!*found) return std::optional<V>{};
    auto r = convert(**found);
    if (!r) return std::unexpected(call.arg_error(key, r.error().message));
    return std::optional<V>(static_cast<V>(*r));
}

auto as_text = [](const json::Value& v) { return json::to_string(v, "a string"); };
auto as_bool = [](const json::Value& v) { return json::to_bool(v, "a boolean"); };
auto as_u32 = [](const json::Value& v) { return json::to_u32(v, "u32"); };
auto as_u64 = [](const json::Value& v) { return json::to_u64(v, "u64"); };
// Uses the 64-bit conversion but names "usize" in its errors; the size assertion below keeps the
// later cast from narrowing.
auto as_usize = [](const json::Value& v) { return json::to_u64(v, "usize"); };
auto as_i32 = [](const json::Value& v) { return json::to_i32(v, "i32"); };
auto as_f64 = [](const json::Value& v) { return json::to_f64(v, "f64"); };

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "usize is taken as 64 bits");

}  // namespace

Arg<std::string> CallContext::text(std::string_view key) const {
    return convert_required<std::string>(*this, lookup(key, false), key, as_text);
}
Arg<bool> CallContext::boolean(std::string_view key) const {
    return convert_required<bool>(*this, lookup(key, false), key, as_bool);
}
Arg<std::uint32_t> CallContext::u32(std::string_view key) const {
    return convert_required<std::uint32_t>(*this, lookup(key, false), key, as_u32);
}
Arg<std::uint64_t> CallContext::u64(std::string_view key) const {
    return convert_required<std::uint64_t>(*this, lookup(key, false), key, as_u64);
}
Arg<std::size_t> CallContext::usize(std::string_view key) const {
    return convert_required<std::size_t>(*this, lookup(key, false), key, as_usize);
}
Arg<std::int32_t> CallContext::i32(std::string_view key) const {
    return convert_required<std::int32_t>(*this, lookup(key, false), key, as_i32);
}
Arg<double> CallContext::f64(std::string_view key) const {
    return convert_required<double>(*this, lookup(key, false), key, as_f64);
}

Arg<std::optional<std::string>> CallContext::optional_text(std::string_view key) const {
    return convert_optional<std::string>(*this, lookup(key, true), key, as_text);
}
Arg<std::optional<bool>> CallContext::optional_boolean(std::string_view key) const {
    return convert_optional<bool>(*this, lookup(key, true), key, as_bool);
}
Arg<std::optional<std::uint32_t>> CallContext::optional_u32(std::string_view key) const {
    return convert_optional<std::uint32_t>(*this, lookup(key, true), key, as_u32);
}
Arg<std::optional<std::uint64_t>> CallContext::optional_u64(std::string_view key) const {
    return convert_optional<std::uint64_t>(*this, lookup(key, true), key, as_u64);
}
Arg<std::optional<std::size_t>> CallContext::optional_usize(std::string_view key) const {
    return convert_optional<std::size_t>(*this, lookup(key, true), key, as_usize);
}
Arg<std::optional<double>> CallContext::optional_f64(std::string_view key) const {
    return convert_optional<double>(*this, lookup(key, true), key, as_f64);
}

// One bad item fails the whole list, and the error names the key but not the item's position. An
// empty array gives an empty list.
Arg<std::vector<std::string>> CallContext::text_list(std::string_view key) const {
    auto found = lookup(key, false);
    if (!found) return std::unexpected(found.error());
    const json::Value& v = **found;
    if (!v.is_array()) return std::unexpected(arg_error(key, json::invalid_type(v, "a sequence").message));
    std::vector<std::string> out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
        auto s = json::to_string(item, "a string");
        if (!s) return std::unexpected(arg_error(key, s.error().message));
        out.push_back(std::move(*s));
    }
    return out;
}

Arg<std::size_t> CallContext::enumeration(std::string_view key,
                                          std::span<const std::string_view> variants) const {
    auto found = lookup(key, false);
    if (!found) return std::unexpected(found.error());
    const json::Value& v = **found;
    if (!v.is_string()) return std::unexpected(arg_error(key, json::invalid_type(v, "a string").message));
    // Returns the position in `variants`, so callers depend on the order of that list. The
    // comparison is exact, and the first of any duplicates wins.
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == v.as_string()) return i;
    }
    return std::unexpected(arg_error(key, json::unknown_variant(v.as_string(), variants).message));
}

// ---- Table ----

bool CommandTable::wire(std::string_view name, Handler handler) {
    auto index = match_command(name);
    if (!index) {
        std::fprintf(stderr, "vistelo: no command row named %.*s\n", static_cast<int>(name.size()), name.data());
        return false;
    }
    // The first handler stays in place; a second wiring is reported and refused, not swapped in.
    if (handlers_[*index]) {
        std::fprintf(stderr, "vistelo: command %.*s wired twice\n", static_cast<int>(name.size()), name.data());
        return false;
    }
    handlers_[*index] = std::move(handler);
    return true;
}

bool CommandTable::is_wired(std::string_view name) const {
    auto index = match_command(name);
    return index && handlers_[*index];
}

// The pointer refers to the table's own slot, so it is valid only while the table lives. Null
// covers both an index out of range and a row not wired.
const Handler* CommandTable::handler(std::size_t index) const {
    if (index >= handlers_.size() || !handlers_[index]) return nullptr;
    return &handlers_[index];
}

// ---- Dispatch ----

std::string declined_text(std::string_view name) {
    std::string out = "Command ";
    out += name;
    out += " not found";
    return out;
}

// Turns anything thrown by `work` into an error answer, so an exception does not leave the
// responder unanswered or escape into the runtime.
Answer guarded_answer(const std::function<Answer()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(kHandlerFailedText) + e.what());
    } catch (...) {
        return std::unexpected(std::string(kHandlerFailedText) + "unknown exception");
    }
}

// Moves the responder out of the call, so take it once and answer through the returned object. A
// context built without a responder yields a default one.
Responder CallContext::answer_later() {
    if (!responder_) return Responder();
    return std::move(*responder_);
}

// Takes the responder before queuing the work, then returns a placeholder error that goes nowhere.
// `work` may run after the handler has returned, so it must own what it uses and not refer to the
// context.
Answer CallContext::answer_from_blocking_pool(std::function<Answer()> work) {
    // std::function needs a copyable callable: the responder travels behind a shared_ptr.
    auto responder = std::make_shared<Responder>(answer_later());
    // Needs its own guard because the one in `run_handler` covers only the handler's own call, not
    // work run later in the pool.
    runtime().spawn_blocking([responder, work = std::move(work)] { responder->answer(guarded_answer(work)); });
    return std::unexpected(std::string(kNoAnswerText));
}

void run_handler(const Handler& handler, std::string_view command, CommandCall& call, App& app) {
    Answer answer = guarded_answer([&] {
        // The context keeps a pointer to `call.responder`, so `call` must outlive it; that pointer
        // is how `answer_later` empties the responder used below.
        CallContext context(command, call.body, call.window_label, app, &call.responder);
        return handler(context);
    });
    // A handler that answers later has taken the responder: this answer goes nowhere.
    call.responder.answer(std::move(answer));
}

// Returns whether a handler was found, not whether it succeeded; its outcome travels through the
// responder alone.
bool Dispatcher::dispatch_command(CommandCall call) {
    auto index = match_command(call.name);
    const Handler* handler = index ? table_.handler(*index) : nullptr;
    if (!handler) {
        // A row not wired yet is declined like an unknown name.
        call.responder.reject(declined_text(call.name));
        return false;
    }
    const CommandSpec& spec = kCommandSpecs[*index];
    if (spec.kind == CommandKind::Sync) {
        // Sync commands finish on the calling thread before dispatch returns, so a slow one holds
        // up the caller.
        run_handler(*handler, spec.name, call, app_);
        return true;
    }
    // std::function needs a copyable callable: the call record travels behind a shared_ptr.
    auto record = std::make_shared<CommandCall>(std::move(call));
    // The task outlives this call, so it shares the record and holds its own copy of the app.
    // `handler` still points into `table_`, which must therefore outlive the task. The lambda is
    // mutable because `run_handler` takes the app by non-const reference.
    app_.runtime.spawn([handler, name = spec.name, record, app = app_]() mutable {
        run_handler(*handler, name, *record, app);
    });
    return true;
}

}  // namespace vistelo::dispatch
