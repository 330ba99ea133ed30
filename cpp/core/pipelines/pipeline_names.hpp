#pragma once

#include <string>
#include <string_view>

namespace pellar::core::pipelines {

// The default names of pipelines: `<Type>Pipeline<4 digits>`, the number drawn in turn through
// 1..999 in the process, so that a pipeline's construction never draws from the user's random
// generator.

/// The numbers a process draws for default names: each attempt takes the next of 1..999 in
/// turn; past 999 attempts at one name (every number in use), the attempt's own count grows
/// the number beyond.
class PipelineNumbers {
 public:
  /// The number of attempt `tries` (0 for the first) at one name.
  long next(long tries);

 private:
  long drawn_ = 0;
};

/// The default name of a pipeline of `titled_type` (its type in title case; its hyphens are
/// dropped) under `number`.
std::string default_pipeline_name(std::string_view titled_type, long number);

}  // namespace pellar::core::pipelines
