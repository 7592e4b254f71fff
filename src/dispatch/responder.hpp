#pragma once
// The answer side of one command call. Move-only; answers exactly once: a second answer is
// ignored, and a responder dropped without answering sends kNoAnswerText, so no page promise
// hangs because a handler forgot to answer.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace vistelo::dispatch {

// What a command answers: a JSON value (null for "nothing"), or one error sentence.
using Answer = std::expected<json::Value, std::string>;

inline constexpr std::string_view kNoAnswerText = "command ended without an answer";
inline constexpr std::string_view kHandlerFailedText = "command failed: ";  // + exception text

class Responder {
public:
    using Sink = std::function<void(Answer)>;

    Responder() = default;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // The first call delivers; later calls do nothing. Returns whether this one delivered.
    bool answer(Answer value);
    bool resolve(json::Value value) { return answer(std::move(value)); }
    bool reject(std::string error) { return answer(std::unexpected(std::move(error))); }
    bool answered() const { return !sink_; }

private:
    Sink sink_;
};

}  // namespace vistelo::dispatch
