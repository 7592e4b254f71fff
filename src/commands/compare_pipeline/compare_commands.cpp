/*
 * Wires the two compare commands to one shared engine. Each handler reads its arguments in order
 * and returns the first error it meets, so the engine is looked up only once the arguments have
 * been read. A run and a cancellation meet solely in that engine, matched by jobId.
 */
#include "src/commands/compare_pipeline/compare_commands.hpp"

#include "src/commands/compare_pipeline/compare_engine.hpp"

namespace vistelo::compare_pipeline {

void manage_compare_engine(dispatch::StateRegistry& states) { states.manage(std::make_shared<CompareEngine>()); }

void register_compare_commands(dispatch::CommandTable& table) {
    // The whole job runs inside the task on its worker thread; checkpoints need no other executor.
    table.wire("prepare_compare_pair", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto path_a = call.text("pathA");
        if (!path_a) return std::unexpected(path_a.error());
        auto path_b = call.text("pathB");
        if (!path_b) return std::unexpected(path_b.error());
        auto job_id = call.u64("jobId");
        if (!job_id) return std::unexpected(job_id.error());
        auto engine = call.shared<CompareEngine>("engine");
        if (!engine) return std::unexpected(engine.error());
        auto result = (*engine)->run_compare_job(*path_a, *path_b, *job_id);
        if (!result) return std::unexpected(result.error());
        return to_json(*result);
    });
    // Answers null once the cancellation is recorded, without waiting for the job; the running
    // prepare call is what later returns "cancelled", at its next checkpoint.
    table.wire("cancel_compare_job", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto job_id = call.u64("jobId");
        if (!job_id) return std::unexpected(job_id.error());
        auto engine = call.shared<CompareEngine>("engine");
        if (!engine) return std::unexpected(engine.error());
        (*engine)->cancel_compare_job(*job_id);
        return json::Value(nullptr);
    });
}

}  // namespace vistelo::compare_pipeline
