/*
 * Producers append under a queue's mutex and the page empties a queue in one take, so the two
 * sides share nothing but the locked structs. An acknowledgement path enters handed_out_ack_paths
 * during the take, leaves it on a claim and comes back only through return_ack_path. For one path
 * the order is therefore take, claim, write, and a return if the write failed.
 */
#include "src/commands/automation/pending_queues.hpp"

#include <memory>

namespace vistelo::automation {

void manage_pending_queues(dispatch::StateRegistry& states) {
    states.manage(std::make_shared<PendingAutomationRequests>());
    states.manage(std::make_shared<PendingExternalOpenPaths>());
}

void append_request(PendingAutomationRequests& pending, AutomationRequest request) {
    auto guard = dispatch::lock(pending.mutex);
    if (!guard) return;
    pending.requests.push_back(std::move(request));
}

void append_paths(PendingExternalOpenPaths& pending, std::vector<std::string> paths) {
    auto guard = dispatch::lock(pending.mutex);
    if (!guard) return;
    pending.paths.insert(pending.paths.end(), std::make_move_iterator(paths.begin()),
                         std::make_move_iterator(paths.end()));
}

dispatch::Answer take_pending_automation_requests(PendingAutomationRequests& pending) {
    std::vector<AutomationRequest> taken;
    {
        auto guard = dispatch::lock(pending.mutex);
        if (!guard) return json::Value::array();
        taken.reserve(pending.requests.size());
        for (auto& request : pending.requests) {
            // Recorded before the move below, which may empty the request. The paths form a set,
            // so two requests naming the same path leave one entry and allow one claim.
            if (const auto& ack = request.global().ack_path) pending.handed_out_ack_paths.insert(*ack);
            taken.push_back(std::move(request));
        }
        pending.requests.clear();
    }
    // Written outside the lock so a long answer never holds up a producer.
    json::Value out = json::Value::array();
    for (const auto& request : taken) {
        auto value = request_to_value(request);
        if (!value) return std::unexpected(value.error());
        out.push(std::move(*value));
    }
    return out;
}

json::Value take_pending_external_open_paths(PendingExternalOpenPaths& pending) {
    std::vector<std::string> taken;
    {
        auto guard = dispatch::lock(pending.mutex);
        if (!guard) return json::Value::array();
        // The swap leaves the queue with the empty vector and holds the lock for a few pointer
        // exchanges, however many paths are waiting.
        taken.swap(pending.paths);
    }
    json::Value out = json::Value::array();
    for (auto& path : taken) out.push(json::Value(std::move(path)));
    return out;
}

bool claim_ack_path(PendingAutomationRequests& pending, std::string_view ack_path) {
    // A poisoned queue hands nothing out any more, but paths given out before stay claimable.
    auto guard = dispatch::lock_even_if_poisoned(pending.mutex);
    // The set's std::less<> compares a string_view directly, so no temporary string is built.
    auto it = pending.handed_out_ack_paths.find(ack_path);
    if (it == pending.handed_out_ack_paths.end()) return false;
    // Found and erased under one lock: of two completions racing for the same path, one gets true
    // and the other false.
    pending.handed_out_ack_paths.erase(it);
    return true;
}

void return_ack_path(PendingAutomationRequests& pending, std::string ack_path) {
    auto guard = dispatch::lock_even_if_poisoned(pending.mutex);
    pending.handed_out_ack_paths.insert(std::move(ack_path));
}

}  // namespace vistelo::automation
