/*
 * Encodes an automation request as a JSON value or as pretty text, and holds the small lookups on
 * a request. An Encoder visits the active command and adds its keys to one object: the command
 * word first, then the global options, then the command's own fields. Invalid UTF-8 does not stop
 * the visit; it sets a flag that request_to_value turns into an error at the end. The reader in
 * request_reader.cpp expects these same key names, and a missing required key makes it refuse the
 * request, so the two must change together.
 */
#include "common/automation/request.hpp"

#include <cmath>
#include <filesystem>

#include "common/json/json.hpp"
#include "common/text/text.hpp"

namespace vistelo::automation {

// Works on any command because each alternative of the variant has a member named global. The
// written return type makes the lambda yield a reference; otherwise it would return a copy.
GlobalOptions& AutomationRequest::global() {
    return std::visit([](auto& c) -> GlobalOptions& { return c.global; }, command);
}

const GlobalOptions& AutomationRequest::global() const {
    return std::visit([](const auto& c) -> const GlobalOptions& { return c.global; }, command);
}

// The variant's index is used directly, so kCommandWords and the alternatives must stay in the
// same order: DirCompare is index 4 and so is "dir-compare".
std::string_view command_word(const AutomationRequest& request) { return kCommandWords[request.command.index()]; }

// Only the last extension is replaced: "a.b.json" gives "a.b.ack.json", and a name without one,
// "x", gives "x.ack.json". This works on the path text and touches no file.
std::string ack_path_beside(const std::string& request_path) {
    return std::filesystem::path(request_path).replace_extension("ack.json").native();
}

namespace {

using json::Value;

class Encoder {
public:
    Value out = Value::object();
    // Once false it stays false, so one bad text anywhere spoils the whole request.
    bool utf8_ok = true;

    // The text is added even when it is invalid, which keeps the encoders free of early exits;
    // request_to_value then discards the object.
    void text(std::string key, const std::string& s) {
        if (!text::is_valid_utf8(s)) utf8_ok = false;
        out.add(std::move(key), Value(s));
    }
    // An unset option is written as null, so its key is still present in the output.
    void opt_text(std::string key, const std::optional<std::string>& s) {
        if (s) text(std::move(key), *s);
        else out.add(std::move(key), Value(nullptr));
    }
    void flag(std::string key, bool b) { out.add(std::move(key), Value(b)); }
    template <class E> void word(std::string key, E e) { out.add(std::move(key), Value(word_of(e))); }
    template <class E> void opt_word(std::string key, const std::optional<E>& e) {
        out.add(std::move(key), e ? Value(word_of(*e)) : Value(nullptr));
    }
    // Non-finite doubles have no JSON form; they are stored as null (no value).
    void number(std::string key, double d) { out.add(std::move(key), std::isfinite(d) ? Value(d) : Value(nullptr)); }
    // Unset and non-finite both end as null, so a reader cannot tell them apart.
    void opt_number(std::string key, const std::optional<double>& d) {
        if (d) number(std::move(key), *d);
        else out.add(std::move(key), Value(nullptr));
    }

    void global(const GlobalOptions& g) {
        flag("json", g.json);
        flag("wait", g.wait);
        flag("focus", g.focus);
        opt_text("output_dir", g.output_dir);
        opt_text("label", g.label);
        // Unlike the other optional texts this key is left out when unset. The reader takes a
        // missing key and a null alike as no path.
        if (g.ack_path) text("ack_path", *g.ack_path);
    }

    void operator()(const AutomationRequest::Show& r) {
        global(r.global);
        opt_text("image", r.image);
        opt_text("folder", r.folder);
        opt_text("select", r.select);
        word("view", r.view);
        opt_number("zoom", r.zoom);
    }
    void operator()(const AutomationRequest::Compare& r) {
        global(r.global);
        // The keys are "a_path" and "b_path", not the "a" and "b" of the tool arguments.
        text("a_path", r.a_path);
        text("b_path", r.b_path);
        word("mode", r.mode);
        flag("fit", r.fit);
        flag("snapshot", r.snapshot);
        flag("board", r.board);
        flag("metrics", r.metrics);
    }
    void operator()(const AutomationRequest::Pin& r) {
        global(r.global);
        opt_text("image", r.image);
        flag("clipboard", r.clipboard);
        flag("current", r.current);
        opt_word("source", r.source);
        word("position", r.position);
        // A size becomes a nested object such as {"width":640,"height":480}.
        if (r.size) {
            Value size = Value::object();
            size.add("width", Value(r.size->width));
            size.add("height", Value(r.size->height));
            out.add("size", std::move(size));
        } else {
            out.add("size", Value(nullptr));
        }
        number("opacity", r.opacity);
        flag("always_on_top", r.always_on_top);
    }
    void operator()(const AutomationRequest::Board& r) {
        global(r.global);
        Value images = Value::array();
        // Checked here by hand because text() adds a keyed member, while these strings go into an
        // array.
        for (const auto& image : r.images) {
            if (!text::is_valid_utf8(image)) utf8_ok = false;
            images.push(Value(image));
        }
        out.add("images", std::move(images));
        opt_text("folder", r.folder);
        // The cast fixes the integer type given to Value, as uint64_t is unsigned long on some
        // platforms.
        out.add("limit", Value(static_cast<unsigned long long>(r.limit)));
        flag("append", r.append);
        flag("replace", r.replace);
        // Three states survive: true, false, and null for no choice made.
        out.add("sync_pan", r.sync_pan ? Value(*r.sync_pan) : Value(nullptr));
        word("view", r.view);
        flag("snapshot", r.snapshot);
    }
    void operator()(const AutomationRequest::DirCompare& r) {
        global(r.global);
        text("a_dir", r.a_dir);
        text("b_dir", r.b_dir);
        word("pairing", r.pairing);
        word("start", r.start);
        word("mode", r.mode);
        flag("summary", r.summary);
        flag("snapshot", r.snapshot);
        out.add("limit", r.limit ? Value(static_cast<unsigned long long>(*r.limit)) : Value(nullptr));
    }
    void operator()(const AutomationRequest::Snapshot& r) {
        global(r.global);
        opt_word("workspace", r.workspace);
        opt_text("pin_id", r.pin_id);
        word("format", r.format);
        flag("include_ui", r.include_ui);
        opt_text("output", r.output);
    }
    void operator()(const AutomationRequest::ClipboardWatch& r) {
        global(r.global);
        word("action", r.action);
        opt_text("shortcut", r.shortcut);
        // Written as plain text, not through word(), since "auto" is allowed here and is not a
        // PinPosition.
        opt_text("position", r.position);
    }
};

}  // namespace

std::expected<json::Value, std::string> request_to_value(const AutomationRequest& request) {
    Encoder enc;
    // Added before the visit so that the command is the first key.
    enc.out.add("command", Value(command_word(request)));
    // The encoder is passed as an lvalue, so the visit fills this object and its results can be
    // read afterwards.
    std::visit(enc, request.command);
    if (!enc.utf8_ok) return std::unexpected(std::string("a text of the request is not valid UTF-8"));
    return std::move(enc.out);
}

std::expected<std::string, std::string> request_to_pretty_json(const AutomationRequest& request) {
    auto value = request_to_value(request);
    if (!value) return std::unexpected(value.error());
    return json::write_pretty(*value);
}

}  // namespace vistelo::automation
