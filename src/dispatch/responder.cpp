#include "src/dispatch/responder.hpp"

namespace vistelo::dispatch {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) answer(std::unexpected(std::string(kNoAnswerText)));
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) answer(std::unexpected(std::string(kNoAnswerText)));
}

bool Responder::answer(Answer value) {
    if (!sink_) return false;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    // A failing sink is the shell's fault; it must not take the caller down.
    try {
        sink(std::move(value));
    } catch (...) {
    }
    return true;
}

}  // namespace vistelo::dispatch
