/*
 * Keeps the stack of waiting pairs and the set of pairs already run, and words the walk's errors.
 * The caller takes a pair with `next`, runs it, then hands its targets to `follow`. Both work on
 * the back of `pending_`, which makes the walk depth first.
 */
#include "engine/implementations/rca/rca_walk.hpp"

#include "engine/entities/rca_config/rca_graph.hpp"

namespace pellar::engine::implementations::rca {

const char* rca_error_name(RcaError error) {
  switch (error) {
    case RcaError::kUnknownEntryPoint:
      return "UnknownRCAEntryPointError";
    case RcaError::kInvalidContext:
      return "InvalidRCAContextError";
    case RcaError::kUnknownTest:
      return "UnknownTestError";
  }
  return "Exception";
}

std::string rca_error_message(RcaError error, const std::string& argument) {
  switch (error) {
    case RcaError::kUnknownEntryPoint:
      return "The entry point \"" + argument + "\" provided in the contextis not present in the RCA graph.";
    case RcaError::kInvalidContext:
      return "No valid context for node " + argument;
    case RcaError::kUnknownTest:
      return "Unable to find test '" + argument + "'";
  }
  return argument;
}

RcaWalk::RcaWalk(std::string start, std::size_t context) { pending_.push_back({std::move(start), context}); }

RcaWalk::Turn RcaWalk::next(WalkStep& step) {
  if (pending_.empty()) return Turn::kEnd;
  step = std::move(pending_.back());
  pending_.pop_back();
  // Tested before the limit, so a repeated pair still answers kReuse after the last allowed step
  // and uses none up.
  if (done_.count({step.node, step.context}) != 0) return Turn::kReuse;
  if (steps_ == kMaxSteps) return Turn::kStepLimit;
  ++steps_;
  done_.emplace(step.node, step.context);
  return Turn::kRun;
}

std::vector<bool> RcaWalk::follow(const std::vector<WalkStep>& candidates) {
  std::vector<bool> queued(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].node == entities::rca_config::kTerminalLabel) continue;
    // Candidates A, B come off as B, then whatever B queues, then A. Duplicates may be queued;
    // `next` detects them.
    pending_.push_back(candidates[i]);
    queued[i] = true;
  }
  return queued;
}

}  // namespace pellar::engine::implementations::rca
