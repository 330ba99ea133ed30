#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::rca {

/// One (node, context) pair of an RCA walk. The caller numbers the contexts, one number
/// per distinct data to test, so that a pair reached along several paths runs once.
struct WalkStep {
  std::string node;
  std::size_t context = 0;
};

/// The errors of a walk, by the class names they have in Python.
enum class RcaError { kUnknownEntryPoint, kInvalidContext, kUnknownTest };
/// The class name of an error, and the message it carries for its one argument.
const char* rca_error_name(RcaError error);
std::string rca_error_message(RcaError error, const std::string& argument);

// The order in which an RCA walk runs the tests of its (node, context) pairs: depth first
// from the entry node, the last target queued first, each pair once, at most `kMaxSteps`
// pairs; a target named by the terminal label ends its path.
class RcaWalk {
 public:
  /// The most (node, context) pairs one walk runs the tests of.
  static constexpr std::size_t kMaxSteps = 500;

  enum class Turn { kRun, kReuse, kStepLimit, kEnd };

  RcaWalk(std::string start, std::size_t context);

  /// Takes the next pair off the walk into `step`: kRun for a pair to run (counted as run
  /// from now on), kReuse for a pair that ran already, kStepLimit when running it would
  /// pass the limit, kEnd when no pair is left.
  Turn next(WalkStep& step);

  /// Queues the targets of the pair just run, in their order; answers, per candidate,
  /// whether it was queued (a terminal target is not).
  std::vector<bool> follow(const std::vector<WalkStep>& candidates);

 private:
  std::vector<WalkStep> pending_;
  std::set<std::pair<std::string, std::size_t>> done_;
  std::size_t steps_ = 0;
};

}  // namespace pellar::engine::implementations::rca
