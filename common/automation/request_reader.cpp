/*
 * Reads an automation request back from JSON in two stages, because the command may stand after
 * the keys that depend on it. parse_automation_request takes the command word out of the stream
 * and retains the other members; read_variant then decodes them for that command. read_fields
 * claims the command's own keys and passes the rest to read_global_options, and keys that neither
 * claims are ignored. The first error ends the reading. The text and file entry points add the
 * nesting and size limits and turn errors into plain strings.
 */
#include "common/automation/request_reader.hpp"

#include <functional>

#include "common/paths/paths.hpp"

namespace vistelo::automation {

namespace {

using json::Error;
using json::Member;
using json::Value;

template <class T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Applied to errors from retained values, which are decoded after the text has been read. Errors
// met during the reading itself keep their position.
Error unpositioned(Error e) {
    e.position.reset();
    return e;
}

// ---- value readers of the own keys

// A null leaves an optional key unset; anything else is read as the plain value.
template <class T, class Read> Status read_opt(const Value& v, std::optional<T>& out, Read read) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // The value is read into a fresh object and moved over only on success, so a failure leaves
    // the optional as it was.
    T value{};
    if (auto r = read(v, value); !r) return r;
    out = std::move(value);
    return {};
}

// The phrase "a string" is what the error names as expected. The sibling readers follow the same
// pattern: convert, pass the error on, or store and report success.
Status read_text(const Value& v, std::string& out) {
    auto s = json::to_string(v, "a string");
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

Status read_opt_text(const Value& v, std::optional<std::string>& out) { return read_opt(v, out, read_text); }

Status read_flag(const Value& v, bool& out) {
    auto b = json::to_bool(v, "a boolean");
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
}

Status read_opt_flag(const Value& v, std::optional<bool>& out) { return read_opt(v, out, read_flag); }

Status read_number(const Value& v, double& out) {
    auto d = json::to_f64(v, "f64");
    if (!d) return std::unexpected(d.error());
    out = *d;
    return {};
}

Status read_opt_number(const Value& v, std::optional<double>& out) { return read_opt(v, out, read_number); }

Status read_count(const Value& v, std::uint64_t& out) {
    auto n = json::to_u64(v, "usize");
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}

Status read_opt_count(const Value& v, std::optional<std::uint64_t>& out) { return read_opt(v, out, read_count); }

// Replaces what the list held. Null is refused, because only an array counts, while an empty array
// gives an empty list. On a bad item the earlier ones stay in the list, but the caller gives up
// the whole request.
Status read_text_list(const Value& v, std::vector<std::string>& out) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    out.clear();
    for (const auto& item : v.as_array()) {
        if (!item.is_string()) return std::unexpected(json::invalid_type(item, "a string"));
        out.push_back(item.as_string());
    }
    return {};
}

// A word: a string, or an object whose one member names the word and holds null or {}.
template <class E> Status read_word(const Value& v, E& out) {
    // "fit", {"fit":null} and {"fit":{}} all read as the same word. Payload stays null for the
    // string form, which is how the later check knows there is nothing to test.
    const std::string* word = nullptr;
    const Value* payload = nullptr;
    if (v.is_string()) {
        word = &v.as_string();
    } else if (v.is_object()) {
        // An empty object fails here as well, which makes the calls to front() below valid.
        if (v.as_object().size() != 1) return std::unexpected(Error{"invalid value: map, expected map with a single key", json::error_position(v)});
        word = &v.as_object().front().key;
        payload = &v.as_object().front().value;
    } else {
        return std::unexpected(json::invalid_type(v, "string or map"));
    }
    // The word is looked up before the payload is tested, so {"nope":1} is reported as an unknown
    // word and not as a wrong payload.
    const auto e = parse_word<E>(*word);
    if (!e) return std::unexpected(json::unknown_variant(*word, words_of<E>()));
    if (payload && !payload->is_null() && !(payload->is_object() && payload->as_object().empty()))
        return std::unexpected(json::invalid_type(*payload, "unit"));
    out = *e;
    return {};
}

template <class E> Status read_opt_word(const Value& v, std::optional<E>& out) {
    return read_opt(v, out, read_word<E>);
}

Status read_u32(const Value& v, std::uint32_t& out) {
    auto n = json::to_u32(v, "u32");
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}

// Takes either {"width":640,"height":480} or [640,480]. Other keys in the object form are skipped,
// but both known ones must be present exactly once.
Status read_size(const Value& v, WindowSize& size) {
    if (v.is_object()) {
        bool has_width = false, has_height = false;
        for (const auto& m : v.as_object()) {
            if (m.key == "width" || m.key == "height") {
                // A reference to the matching flag lets one block serve both keys.
                bool& seen = m.key == "width" ? has_width : has_height;
                // Tested before the value is read, so a repeated key is reported even if its
                // second value is also of the wrong type.
                if (seen) return std::unexpected(json::duplicate_field(m.key));
                seen = true;
                if (auto r = read_u32(m.value, m.key == "width" ? size.width : size.height); !r) return r;
            }
        }
        // Width is tested first, so an empty object is reported as lacking "width".
        if (!has_width) return std::unexpected(json::missing_field("width"));
        if (!has_height) return std::unexpected(json::missing_field("height"));
    } else if (v.is_array()) {
        const auto& items = v.as_array();
        // Length checks alternate with reads, so the earliest problem wins: [] fails as length 0,
        // ["x"] fails on its element, [640] fails as length 1.
        if (items.empty()) return std::unexpected(json::invalid_length(0, "struct WindowSize with 2 elements"));
        if (auto r = read_u32(items[0], size.width); !r) return r;
        if (items.size() == 1) return std::unexpected(json::invalid_length(1, "struct WindowSize with 2 elements"));
        if (auto r = read_u32(items[1], size.height); !r) return r;
        // Surplus elements are noticed only after both numbers were read, and the error gives the
        // full count, 3 for [640,480,1].
        if (items.size() > 2) return std::unexpected(json::invalid_length(items.size(), "2 elements in sequence"));
    } else {
        return std::unexpected(json::invalid_type(v, "struct WindowSize"));
    }
    return {};
}

Status read_opt_size(const Value& v, std::optional<WindowSize>& out) { return read_opt(v, out, read_size); }

// ---- the own keys of one command

struct Field {
    // Describes one own key of a command. The key is a view on a literal, compared exactly.
    std::string_view key;
    bool required;
    // Decodes the value straight into a member of the request being built. It holds a reference to
    // that request, so a field list must not be used after the request is moved or destroyed.
    std::function<Status(const Value&)> read;
};

// Claims the own keys in document order (a repeated key fails before its value is read),
// then reports the first required key that is missing; returns the members set aside.
Result<std::vector<Member>> read_fields(const Value& retained, std::string_view variant, std::vector<Field>& fields) {
    // A request written as an array ends here: the parser collects its elements, but no command
    // can be read from them, so they are refused as the wrong type.
    if (!retained.is_object())
        return std::unexpected(json::invalid_type(retained, "struct variant AutomationRequest::" + std::string(variant)));
    // Runs parallel to fields and records which keys have been seen, for both the repeat check and
    // the final check.
    std::vector<bool> set(fields.size(), false);
    std::vector<Member> set_aside;
    for (const auto& m : retained.as_object()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != m.key) ++i;
        if (i == fields.size()) {
            // Copied because the retained value is const. The member is not judged here; it may be
            // a global option or a key nobody knows.
            set_aside.push_back(m);
            continue;
        }
        if (set[i]) return std::unexpected(json::duplicate_field(m.key));
        // A bad value ends the loop at once, so it is reported ahead of any missing key.
        if (auto r = fields[i].read(m.value); !r) return std::unexpected(r.error());
        set[i] = true;
    }
    // Runs after the loop because keys may come in any order. With several missing, the one listed
    // first in fields is named.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !set[i]) return std::unexpected(json::missing_field(fields[i].key));
    return set_aside;
}

// The command's own keys, then the common options from the members left over.
template <typename Variant>
Result<AutomationRequest> with_global_options(Variant& r, const Value& retained, std::string_view name,
                                              std::vector<Field>& fields) {
    // Own keys are settled first, so a fault in them hides any fault in the global options.
    auto set_aside = read_fields(retained, name, fields);
    if (!set_aside) return std::unexpected(set_aside.error());
    auto g = read_global_options(*set_aside);
    if (!g) return std::unexpected(g.error());
    // Replaces the defaults as a whole, once both passes have succeeded.
    r.global = std::move(*g);
    // By now the field readers have finished, so moving the request they refer to is harmless.
    return AutomationRequest{std::move(r)};
}

// The index is a position in kCommandWords, and the case numbers rely on that order. A reordered
// word list would decode one command with the keys of another.
Result<AutomationRequest> read_variant(std::size_t index, const Value& retained) {
    using R = AutomationRequest;
    switch (index) {
        case 0: {
            R::Show r;
            // The lambdas capture the local request by reference. That holds because the list and
            // the request share this scope and the list is used before the move. "view" is
            // required although the struct has a default, since the encoder writes it on every
            // request.
            std::vector<Field> f{
                {"image", false, [&](const Value& v) { return read_opt_text(v, r.image); }},
                {"folder", false, [&](const Value& v) { return read_opt_text(v, r.folder); }},
                {"select", false, [&](const Value& v) { return read_opt_text(v, r.select); }},
                {"view", true, [&](const Value& v) { return read_word(v, r.view); }},
                {"zoom", false, [&](const Value& v) { return read_opt_number(v, r.zoom); }},
            };
            return with_global_options(r, retained, "Show", f);
        }
        case 1: {
            R::Compare r;
            // All seven keys are required, matching an encoder that writes each of them
            // unconditionally.
            std::vector<Field> f{
                {"a_path", true, [&](const Value& v) { return read_text(v, r.a_path); }},
                {"b_path", true, [&](const Value& v) { return read_text(v, r.b_path); }},
                {"mode", true, [&](const Value& v) { return read_word(v, r.mode); }},
                {"fit", true, [&](const Value& v) { return read_flag(v, r.fit); }},
                {"snapshot", true, [&](const Value& v) { return read_flag(v, r.snapshot); }},
                {"board", true, [&](const Value& v) { return read_flag(v, r.board); }},
                {"metrics", true, [&](const Value& v) { return read_flag(v, r.metrics); }},
            };
            return with_global_options(r, retained, "Compare", f);
        }
        case 2: {
            R::Pin r;
            // "image", "source" and "size" may be missing or null, and both mean unset. The rest
            // must be present with a real value.
            std::vector<Field> f{
                {"image", false, [&](const Value& v) { return read_opt_text(v, r.image); }},
                {"clipboard", true, [&](const Value& v) { return read_flag(v, r.clipboard); }},
                {"current", true, [&](const Value& v) { return read_flag(v, r.current); }},
                {"source", false, [&](const Value& v) { return read_opt_word(v, r.source); }},
                {"position", true, [&](const Value& v) { return read_word(v, r.position); }},
                {"size", false, [&](const Value& v) { return read_opt_size(v, r.size); }},
                {"opacity", true, [&](const Value& v) { return read_number(v, r.opacity); }},
                {"always_on_top", true, [&](const Value& v) { return read_flag(v, r.always_on_top); }},
            };
            return with_global_options(r, retained, "Pin", f);
        }
        case 3: {
            R::Board r;
            // "sync_pan" keeps its third state: missing or null leaves it unset, which differs
            // from false.
            std::vector<Field> f{
                {"images", true, [&](const Value& v) { return read_text_list(v, r.images); }},
                {"folder", false, [&](const Value& v) { return read_opt_text(v, r.folder); }},
                {"limit", true, [&](const Value& v) { return read_count(v, r.limit); }},
                {"append", true, [&](const Value& v) { return read_flag(v, r.append); }},
                {"replace", true, [&](const Value& v) { return read_flag(v, r.replace); }},
                {"sync_pan", false, [&](const Value& v) { return read_opt_flag(v, r.sync_pan); }},
                {"view", true, [&](const Value& v) { return read_word(v, r.view); }},
                {"snapshot", true, [&](const Value& v) { return read_flag(v, r.snapshot); }},
            };
            return with_global_options(r, retained, "Board", f);
        }
        case 4: {
            // This command has a reader of its own that can also be called directly, so the shared
            // helper is not used. The result is only wrapped in the variant here.
            auto r = read_dir_compare_request(retained);
            if (!r) return std::unexpected(r.error());
            return R{std::move(*r)};
        }
        case 5: {
            R::Snapshot r;
            // "format" is required even though "png" is its one accepted word.
            std::vector<Field> f{
                {"workspace", false, [&](const Value& v) { return read_opt_word(v, r.workspace); }},
                {"pin_id", false, [&](const Value& v) { return read_opt_text(v, r.pin_id); }},
                {"format", true, [&](const Value& v) { return read_word(v, r.format); }},
                {"include_ui", true, [&](const Value& v) { return read_flag(v, r.include_ui); }},
                {"output", false, [&](const Value& v) { return read_opt_text(v, r.output); }},
            };
            return with_global_options(r, retained, "Snapshot", f);
        }
        // Stands for index 6, the one value left, as read_command_word returns only 0 to 6.
        default: {
            R::ClipboardWatch r;
            // "position" is kept as any string and is not checked against the position words at
            // this stage.
            std::vector<Field> f{
                {"action", true, [&](const Value& v) { return read_word(v, r.action); }},
                {"shortcut", false, [&](const Value& v) { return read_opt_text(v, r.shortcut); }},
                {"position", false, [&](const Value& v) { return read_opt_text(v, r.position); }},
            };
            return with_global_options(r, retained, "ClipboardWatch", f);
        }
    }
}

// The tag's value, read where its member stands.
Result<std::size_t> read_command_word(json::Reader& reader) {
    // Consumes the value from the stream, so the caller can go straight on to the next member.
    auto v = reader.parse_value();
    if (!v) return std::unexpected(v.error());
    // Only a plain string will do; the one-member object form that read_word accepts is refused
    // for the command.
    if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "variant identifier"));
    // Returns the position of the word, which read_variant switches on.
    for (std::size_t i = 0; i < kCommandWords.size(); ++i)
        if (kCommandWords[i] == v->as_string()) return i;
    return std::unexpected(json::unknown_variant(v->as_string(), kCommandWords, json::error_position(*v)));
}

}  // namespace

// Removes the members it recognises from the given list and leaves the others there. On an error
// the list may already be partly emptied.
std::expected<GlobalOptions, json::Error> read_global_options(std::vector<json::Member>& set_aside) {
    // The order matters: indexes 0 to 2 are flags and 3 to 5 are optional texts, matching the two
    // pointer arrays below.
    static constexpr std::array<std::string_view, 6> names{"json", "wait", "focus", "output_dir", "label", "ack_path"};
    GlobalOptions g;
    std::array<bool, 6> set{};
    bool* flags[3] = {&g.json, &g.wait, &g.focus};
    std::optional<std::string>* texts[3] = {&g.output_dir, &g.label, &g.ack_path};
    // There is no step in the loop header because erasing already yields the next element.
    for (auto it = set_aside.begin(); it != set_aside.end();) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != it->key) ++i;
        if (i == names.size()) {
            ++it;
            continue;
        }
        // The first copy has been erased by now, but its mark remains, so a second one is still
        // caught.
        if (set[i]) return std::unexpected(json::duplicate_field(names[i]));
        // "label" is index 4, so it goes to texts[1], which points at g.label.
        const Status r = i < 3 ? read_flag(it->value, *flags[i]) : read_opt_text(it->value, *texts[i - 3]);
        if (!r) return std::unexpected(unpositioned(r.error()));
        set[i] = true;
        // Erased only after its value has been read, as the iterator is no longer valid
        // afterwards.
        it = set_aside.erase(it);
    }
    // Only the three flags are required; a missing text stays unset, just as a null does.
    for (std::size_t i = 0; i < 3; ++i)
        if (!set[i]) return std::unexpected(json::missing_field(names[i]));
    return g;
}

// Reads this command without its tag, from members already parsed. It does not look at a "command"
// key: one left in the input would be set aside and ignored.
std::expected<AutomationRequest::DirCompare, json::Error> read_dir_compare_request(const json::Value& retained) {
    AutomationRequest::DirCompare r;
    std::vector<Field> f{
        {"a_dir", true, [&](const Value& v) { return read_text(v, r.a_dir); }},
        {"b_dir", true, [&](const Value& v) { return read_text(v, r.b_dir); }},
        {"pairing", true, [&](const Value& v) { return read_word(v, r.pairing); }},
        {"start", true, [&](const Value& v) { return read_word(v, r.start); }},
        {"mode", true, [&](const Value& v) { return read_word(v, r.mode); }},
        {"summary", true, [&](const Value& v) { return read_flag(v, r.summary); }},
        {"snapshot", true, [&](const Value& v) { return read_flag(v, r.snapshot); }},
        {"limit", false, [&](const Value& v) { return read_opt_count(v, r.limit); }},
    };
    auto set_aside = read_fields(retained, "DirCompare", f);
    // Positions are removed here too, so a direct caller gets the same kind of error as one coming
    // through parse_automation_request.
    if (!set_aside) return std::unexpected(unpositioned(set_aside.error()));
    auto g = read_global_options(*set_aside);
    if (!g) return std::unexpected(g.error());
    r.global = std::move(*g);
    return r;
}

std::expected<AutomationRequest, json::Error> parse_automation_request(json::Reader& reader) {
    // Looks at the first character that is not white space without consuming it, because the
    // scalar branch below has to parse from that character. Empty or blank text fails here.
    auto c = reader.peek_skip_ws();
    if (!c) return std::unexpected(reader.peek_error("EOF while parsing a value"));
    // Unset until the tag has been read, which also serves to detect a repeated or missing one.
    std::optional<std::size_t> command;
    Value retained;
    if (*c == '{') {
        reader.advance();
        retained = Value::object();
        // The step in the header also runs after continue, so first is true for one round only,
        // even when the command is the first member.
        for (bool first = true;; first = false) {
            json::Position key_end;
            auto key = reader.next_key(first, &key_end);
            if (!key) return std::unexpected(key.error());
            // An empty key, as opposed to an error, marks the end of the object.
            if (!*key) break;
            // The tag is decoded on the spot, so a wrong command word is reported before any fault
            // in the members after it.
            if (**key == "command") {
                if (command) return std::unexpected(json::duplicate_field("command", key_end));
                auto word = read_command_word(reader);
                if (!word) return std::unexpected(word.error());
                command = *word;
                continue;
            }
            auto value = reader.parse_value();
            if (!value) return std::unexpected(value.error());
            // Members are kept in document order with repeats included; read_fields and
            // read_global_options need both to refuse a key given twice.
            retained.as_object().push_back(Member{std::move(**key), std::move(*value), key_end});
        }
        if (!command) return std::unexpected(json::missing_field("command", reader.position()));
    } else if (*c == '[') {
        // In the array form the first element is the command word and the others are kept. Such a
        // request is still refused later by read_fields, after the text has been checked for
        // syntax and a known command.
        reader.advance();
        retained = Value::array();
        for (bool first = true;; first = false) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (first) {
                auto word = read_command_word(reader);
                if (!word) return std::unexpected(word.error());
                command = *word;
                continue;
            }
            auto value = reader.parse_value();
            if (!value) return std::unexpected(value.error());
            retained.as_array().push_back(std::move(*value));
        }
        // Reached without a command when the array is empty.
        if (!command) return std::unexpected(json::missing_field("command", reader.position()));
    } else {
        // The value is parsed in full first, so broken syntax is reported as such and a
        // well-formed number or string as a wrong type.
        auto value = reader.parse_value();
        if (!value) return std::unexpected(value.error());
        return std::unexpected(json::invalid_type(*value, "internally tagged enum AutomationRequest"));
    }
    // Both branches that lead here return early when the command is unset, so the dereference is
    // valid.
    auto request = read_variant(*command, retained);
    if (!request) return std::unexpected(unpositioned(request.error()));
    return request;
}

std::expected<AutomationRequest, std::string> read_automation_request_text(std::string_view text) {
    // The request object is the first level of nesting; its members get the rest.
    json::Reader reader(text, json::ParseOptions{kMaxRequestNesting - 1});
    // The reader stops right after the request, which leaves the remaining text for finish() to
    // judge.
    auto request = parse_automation_request(reader);
    if (!request) return std::unexpected(request.error().text());
    // Checked last, so a fault inside the request is reported in preference to one in the text
    // that follows it.
    if (auto done = reader.finish(); !done) return std::unexpected(done.error().text());
    return std::move(*request);
}

std::expected<AutomationRequest, std::string> read_automation_request(const std::filesystem::path& file) {
    // Far above any real request; a FIFO or a device never gets the chance to block or flood.
    constexpr std::size_t kMaxRequestBytes = 16u << 20;
    // The limit is 16 times 1,048,576, or 16,777,216 bytes. An error from reading the file is
    // passed on unchanged.
    auto bytes = paths::read_own_regular_file(file, kMaxRequestBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // A path stored in the file counts only as a sign that an answer is wanted: for "/tmp/x.json"
    // it is replaced by "/tmp/x.ack.json". A request without one keeps it unset.
    auto request = read_automation_request_text(*bytes);
    // A request that waits is answered beside itself, whatever other file it names.
    if (request && request->global().ack_path) request->global().ack_path = ack_path_beside(file.native());
    return request;
}

}  // namespace vistelo::automation
