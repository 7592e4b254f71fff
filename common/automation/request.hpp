#pragma once
// The automation request: the record the console client writes and the desktop program reads.
// One model and one codec for both sides, so every request written reads back the same.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::automation {

enum class ViewMode { Fit, Actual, Center };
enum class CompareMode { SideBySide, Difference, Overlay };
enum class PinSource { Browse, CompareA, CompareB, CompareResult, FreeCompare };
enum class PinPosition { TopLeft, TopRight, BottomLeft, BottomRight, Center };
enum class Pairing { Sequence, SameName, NormalizedName };
enum class StartAt { First, LargestDiff, FirstMissing, FirstSizeMismatch };
enum class SnapshotWorkspace { Browse, Compare, FreeCompare, Pin };
enum class SnapshotFormat { Png };
enum class ClipboardAction { On, Off, Pause, Resume, Toggle, Configure };

// The spellings of each enumeration, in member order; the same on the command line and in files.
template <class E> struct Words;
template <> struct Words<ViewMode> { static constexpr std::array<std::string_view, 3> list{"fit", "actual", "center"}; };
template <> struct Words<CompareMode> {
    static constexpr std::array<std::string_view, 3> list{"side-by-side", "difference", "overlay"};
};
template <> struct Words<PinSource> {
    static constexpr std::array<std::string_view, 5> list{"browse", "compare-a", "compare-b", "compare-result",
                                                          "free-compare"};
};
template <> struct Words<PinPosition> {
    static constexpr std::array<std::string_view, 5> list{"top-left", "top-right", "bottom-left", "bottom-right",
                                                          "center"};
};
template <> struct Words<Pairing> {
    static constexpr std::array<std::string_view, 3> list{"sequence", "same-name", "normalized-name"};
};
template <> struct Words<StartAt> {
    static constexpr std::array<std::string_view, 4> list{"first", "largest-diff", "first-missing",
                                                          "first-size-mismatch"};
};
template <> struct Words<SnapshotWorkspace> {
    static constexpr std::array<std::string_view, 4> list{"browse", "compare", "free-compare", "pin"};
};
template <> struct Words<SnapshotFormat> { static constexpr std::array<std::string_view, 1> list{"png"}; };
template <> struct Words<ClipboardAction> {
    static constexpr std::array<std::string_view, 6> list{"on", "off", "pause", "resume", "toggle", "configure"};
};

template <class E> constexpr std::string_view word_of(E e) { return Words<E>::list[static_cast<std::size_t>(e)]; }
template <class E> constexpr std::span<const std::string_view> words_of() { return Words<E>::list; }
// Exact, case-sensitive match.
template <class E> constexpr std::optional<E> parse_word(std::string_view text) {
    for (std::size_t i = 0; i < Words<E>::list.size(); ++i)
        if (Words<E>::list[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// The six fields every request carries.
struct GlobalOptions {
    bool json = false;
    bool wait = true;
    bool focus = true;
    std::optional<std::string> output_dir;
    std::optional<std::string> label;
    std::optional<std::string> ack_path;  // set only on the copy the request writer stores
    friend bool operator==(const GlobalOptions&, const GlobalOptions&) = default;
};

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The seven commands; each holds the global options and its own fields. They are named
// AutomationRequest::Show and so on through the aliases below.
struct ShowRequest {
    GlobalOptions global;
    std::optional<std::string> image;
    std::optional<std::string> folder;
    std::optional<std::string> select;
    ViewMode view = ViewMode::Fit;
    std::optional<double> zoom;
    friend bool operator==(const ShowRequest&, const ShowRequest&) = default;
};

struct CompareRequest {
    GlobalOptions global;
    std::string a_path;
    std::string b_path;
    CompareMode mode = CompareMode::SideBySide;
    bool fit = true;
    bool snapshot = false;
    bool board = false;
    bool metrics = false;
    friend bool operator==(const CompareRequest&, const CompareRequest&) = default;
};

struct PinRequest {
    GlobalOptions global;
    std::optional<std::string> image;
    bool clipboard = false;
    bool current = false;
    std::optional<PinSource> source;
    PinPosition position = PinPosition::TopRight;
    std::optional<WindowSize> size;
    double opacity = 1.0;
    bool always_on_top = true;
    friend bool operator==(const PinRequest&, const PinRequest&) = default;
};

struct BoardRequest {
    GlobalOptions global;
    std::vector<std::string> images;
    std::optional<std::string> folder;
    std::uint64_t limit = 9;
    bool append = true;
    bool replace = false;
    std::optional<bool> sync_pan;
    ViewMode view = ViewMode::Fit;
    bool snapshot = false;
    friend bool operator==(const BoardRequest&, const BoardRequest&) = default;
};

struct DirCompareRequest {
    GlobalOptions global;
    std::string a_dir;
    std::string b_dir;
    Pairing pairing = Pairing::Sequence;
    StartAt start = StartAt::First;
    CompareMode mode = CompareMode::SideBySide;
    bool summary = false;
    bool snapshot = false;
    std::optional<std::uint64_t> limit;
    friend bool operator==(const DirCompareRequest&, const DirCompareRequest&) = default;
};

struct SnapshotRequest {
    GlobalOptions global;
    std::optional<SnapshotWorkspace> workspace;
    std::optional<std::string> pin_id;
    SnapshotFormat format = SnapshotFormat::Png;
    bool include_ui = true;
    std::optional<std::string> output;
    friend bool operator==(const SnapshotRequest&, const SnapshotRequest&) = default;
};

struct ClipboardWatchRequest {
    GlobalOptions global;
    ClipboardAction action = ClipboardAction::Configure;
    std::optional<std::string> shortcut;
    std::optional<std::string> position;  // "auto" or a pin position word, as typed
    friend bool operator==(const ClipboardWatchRequest&, const ClipboardWatchRequest&) = default;
};

struct AutomationRequest {
    using Show = ShowRequest;
    using Compare = CompareRequest;
    using Pin = PinRequest;
    using Board = BoardRequest;
    using DirCompare = DirCompareRequest;
    using Snapshot = SnapshotRequest;
    using ClipboardWatch = ClipboardWatchRequest;

    using Variant = std::variant<Show, Compare, Pin, Board, DirCompare, Snapshot, ClipboardWatch>;
    Variant command;

    GlobalOptions& global();
    const GlobalOptions& global() const;
    friend bool operator==(const AutomationRequest&, const AutomationRequest&) = default;
};

// "show", "compare", "pin", "board", "dir-compare", "snapshot", "clipboard-watch".
inline constexpr std::array<std::string_view, 7> kCommandWords{"show",        "compare",  "pin",
                                                               "board",       "dir-compare", "snapshot",
                                                               "clipboard-watch"};
std::string_view command_word(const AutomationRequest& request);

// Where a request's acknowledgement lies: beside the request file, its extension replaced by
// "ack.json" (x.json gives x.ack.json). No other name is ever written.
std::string ack_path_beside(const std::string& request_path);

// The request as a JSON value in the declared key order: the one encoding behind the file
// form and the compact objects the desktop program hands its page. Fails as below.
std::expected<json::Value, std::string> request_to_value(const AutomationRequest& request);

// The file form: pretty JSON in the declared key order, no line feed at the end. Fails only
// when a text is not valid UTF-8, since no reader could take such a file back.
std::expected<std::string, std::string> request_to_pretty_json(const AutomationRequest& request);

}  // namespace vistelo::automation
