/*
 * Converts the agent settings between JSON text and PersistedAgentSettings, and loads and saves
 * them in the application-data folder. Parsing runs from the root object through known_members to
 * read_list, which applies one reader per entry; the readers get their fields in a fixed order
 * from record_fields. The first error at any level is returned unchanged, so one bad entry rejects
 * the whole text and loading then keeps the defaults. The positions in each key array are used as
 * indexes by the code after it, so both must change together, along with the names in
 * agent_settings_to_json.
 */
#include "src/commands/agent_integration/agent_settings.hpp"

#include <array>

#include "common/paths/paths.hpp"

namespace vistelo::agent_integration {
namespace {

using json::Error;
using json::Value;

// Outcome of one reading step: the value, or the JSON error that parse_agent_settings will hand to
// its caller.
template <class T>
using Read = std::expected<T, Error>;

// Walks an object's members once: known keys once each, unknown keys skipped.
template <std::size_t N>
Read<std::array<const Value*, N>> known_members(const Value& object, const std::array<std::string_view, N>& keys) {
    // Slot i belongs to keys[i] and stays null while that key is unseen, which is also how a
    // duplicate is noticed. A key whose value is JSON null still fills its slot. The pointers
    // refer into the object, which must outlive them.
    std::array<const Value*, N> found{};
    for (const auto& member : object.as_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key != keys[i]) continue;
            if (found[i] != nullptr) return std::unexpected(json::duplicate_field(keys[i]));
            found[i] = &member.value;
        }
    }
    return found;
}

// An absent field and an explicit null both read as none; any other value must convert, or the
// whole entry fails.
Read<std::optional<std::uint64_t>> optional_u64(const Value* v) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto n = json::to_u64(*v);
    if (!n) return std::unexpected(n.error());
    return *n;
}

Read<std::optional<std::string>> optional_text(const Value* v) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto s = json::to_string(*v);
    if (!s) return std::unexpected(s.error());
    return *s;
}

// The keyed or positional fields, in declared order, as a list of values (null for absent).
template <std::size_t N>
Read<std::array<const Value*, N>> record_fields(const Value& v, const std::array<std::string_view, N>& keys,
                                                std::string_view name, std::size_t required) {
    if (v.is_object()) {
        auto found = known_members(v, keys);
        if (!found) return std::unexpected(found.error());
        // Only the first "required" keys are checked, so optional fields must stand last in the
        // array. With 4 of PairedAgent's 5 keys required, a missing created_at is refused and a
        // missing last_used_at is passed on as a null pointer.
        for (std::size_t i = 0; i < required; ++i) {
            if ((*found)[i] == nullptr) return std::unexpected(json::missing_field(keys[i]));
        }
        return *found;
    }
    if (v.is_array()) {
        const auto& items = v.as_array();
        // The positional form needs all N items, optional ones included: for a directory ["/a",
        // null] is accepted, while ["/a"] fails with an invalid length.
        if (items.size() < N) {
            return std::unexpected(
                json::invalid_length(items.size(), std::string(name) + " with " + std::to_string(N) + " elements"));
        }
        if (items.size() > N) return std::unexpected(Error{"trailing characters", std::nullopt});
        std::array<const Value*, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = &items[i];
        return out;
    }
    return std::unexpected(json::invalid_type(v, name));
}

Read<PairedAgent> read_paired_agent(const Value& v) {
    static constexpr std::array<std::string_view, 5> keys{"id", "name", "token_hash", "created_at", "last_used_at"};
    auto f = record_fields(v, keys, "struct PairedAgent", 4);
    if (!f) return std::unexpected(f.error());
    PairedAgent agent;
    // These targets follow the order of the first three keys. record_fields has made sure that
    // slots 0 to 3 are filled, so they are dereferenced unchecked; slot 4 may be null and goes
    // through optional_u64.
    std::string* texts[] = {&agent.id, &agent.name, &agent.token_hash};
    for (std::size_t i = 0; i < 3; ++i) {
        auto s = json::to_string(*(*f)[i]);
        if (!s) return std::unexpected(s.error());
        *texts[i] = std::move(*s);
    }
    auto created = json::to_u64(*(*f)[3]);
    if (!created) return std::unexpected(created.error());
    agent.created_at = *created;
    auto used = optional_u64((*f)[4]);
    if (!used) return std::unexpected(used.error());
    agent.last_used_at = *used;
    return agent;
}

Read<AuthorizedDirectory> read_authorized_directory(const Value& v) {
    static constexpr std::array<std::string_view, 2> keys{"path", "bookmark"};
    // Only the path is required; the bookmark may be absent, null or a string.
    auto f = record_fields(v, keys, "struct AuthorizedDirectory", 1);
    if (!f) return std::unexpected(f.error());
    AuthorizedDirectory dir;
    auto path = json::to_string(*(*f)[0]);
    if (!path) return std::unexpected(path.error());
    dir.path = std::move(*path);
    auto bookmark = optional_text((*f)[1]);
    if (!bookmark) return std::unexpected(bookmark.error());
    dir.bookmark = std::move(*bookmark);
    return dir;
}

// Keeps the order of the array and stops at the first entry that fails, dropping those already
// read. An empty array gives an empty list.
template <class T>
Read<std::vector<T>> read_list(const Value& v, Read<T> (*read_one)(const Value&)) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    for (const auto& item : v.as_array()) {
        auto one = read_one(item);
        if (!one) return std::unexpected(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

// None is written as an explicit null, which optional_text reads back as none.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

}  // namespace

std::expected<PersistedAgentSettings, Error> parse_agent_settings(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::unexpected(root.error());
    // Unlike the entries in its lists, the root has no positional form: an array here is refused.
    if (!root->is_object()) return std::unexpected(json::invalid_type(*root, "struct PersistedAgentSettings"));
    static constexpr std::array<std::string_view, 3> keys{"enabled", "paired_agents", "authorized_directories"};
    auto found = known_members(*root, keys);
    if (!found) return std::unexpected(found.error());
    PersistedAgentSettings settings;
    if (const Value* enabled = (*found)[0]) {
        auto b = json::to_bool(*enabled);
        if (!b) return std::unexpected(b.error());
        settings.enabled = *b;
    }
    // A missing key leaves the list empty, but a null counts as present and read_list refuses it
    // as not a sequence.
    if (const Value* agents = (*found)[1]) {
        auto list = read_list<PairedAgent>(*agents, read_paired_agent);
        if (!list) return std::unexpected(list.error());
        settings.paired_agents = std::move(*list);
    }
    if (const Value* dirs = (*found)[2]) {
        auto list = read_list<AuthorizedDirectory>(*dirs, read_authorized_directory);
        if (!list) return std::unexpected(list.error());
        settings.authorized_directories = std::move(*list);
    }
    return settings;
}

std::string agent_settings_to_json(const PersistedAgentSettings& settings) {
    Value root = Value::object();
    root.add("enabled", settings.enabled);
    Value agents = Value::array();
    for (const auto& a : settings.paired_agents) {
        Value o = Value::object();
        o.add("id", a.id);
        o.add("name", a.name);
        // The hash is written here although the status reply omits it: the reader requires it, and
        // without it the next load would reject the file.
        o.add("token_hash", a.token_hash);
        o.add("created_at", Value(static_cast<unsigned long long>(a.created_at)));
        o.add("last_used_at", a.last_used_at ? Value(static_cast<unsigned long long>(*a.last_used_at)) : Value(nullptr));
        agents.push(std::move(o));
    }
    root.add("paired_agents", std::move(agents));
    Value dirs = Value::array();
    for (const auto& d : settings.authorized_directories) {
        Value o = Value::object();
        o.add("path", d.path);
        o.add("bookmark", opt(d.bookmark));
        dirs.push(std::move(o));
    }
    root.add("authorized_directories", std::move(dirs));
    return json::write_pretty(root);
}

std::shared_ptr<AgentIntegrationController> load_agent_integration() {
    auto controller = std::make_shared<AgentIntegrationController>();
    auto file = paths::app_data_path(kSettingsFileName);
    if (!file) return controller;
    auto bytes = paths::read_file(*file);
    if (!bytes) return controller;
    // Settings are replaced only after a complete parse, so the controller holds either the whole
    // file or the defaults, and the returned pointer is not null in either case.
    if (auto settings = parse_agent_settings(*bytes)) controller->settings = std::move(*settings);
    return controller;
}

// Works on the settings alone and takes no lock, because its callers already hold the controller's
// mutex while the settings are turned into text.
std::expected<void, std::string> save_agent_integration(const PersistedAgentSettings& settings) {
    auto file = paths::app_data_path(kSettingsFileName);
    if (!file) return std::unexpected(std::string(kNoAppDataDir));
    return paths::write_file_atomic(*file, agent_settings_to_json(settings));
}

}  // namespace vistelo::agent_integration
