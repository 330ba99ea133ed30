#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellar::core::pipelines {

// The permutation draws of the EDA pipeline's significance: how many random subsets of the
// parent sample are drawn, each as long as the shorter of the two samples, and the refusal
// when the other sample is the longer one (a boolean index of the parent's rows cannot be
// longer than the parent, and the draw is refused as NumPy refuses such an index).

struct SubsetDrawPlan {
  std::int64_t entries = 0;  // subsets drawn (a negative count draws none)
  std::int64_t shorter = 0, longer = 0;
  std::optional<std::string> refusal;  // set only when there is a subset to draw
};

SubsetDrawPlan plan_subset_draws(std::int64_t parent, std::int64_t other, std::int64_t num_samples);

}  // namespace pellar::core::pipelines
