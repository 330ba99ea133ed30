#include "core/pipelines/segment_search/drift_search_options.hpp"

#include <algorithm>
#include <string_view>

#include "common/known_names.hpp"

namespace pellar::core::pipelines::segment_search {

namespace {

// The step's own parameters (the target search has no feature list).
constexpr std::string_view kStepParameters[] = {
    "base_dataset",        "comparison_dataset", "min_segment_size",  "max_tree_depth", "threshold_lower",
    "threshold_upper",     "threshold_lookup",   "ignore_upper",      "ignore_lower",   "encoders",
    "drift_measures_list", "features",           "find_most_granular"};

// What the trees take beside the settings the step gives each of them (score feature,
// threshold, smallest segment, measure, side, granularity, depth, encoders, frames or
// datasets), and what the default histogram handler takes from a binning measure.
constexpr std::string_view kTreeSettings[] = {"max_depth", "split_on_features", "stop_min_threshold",
                                              "stop_max_threshold"};
constexpr std::string_view kHistogramOptions[] = {"number_of_bins", "bucket_type", "is_categorical", "breakpoints"};

void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

std::vector<std::string> drift_step_options(RcaFamily family) {
  std::vector<std::string> names;
  for (std::string_view name : kStepParameters) {
    if (family == RcaFamily::kTarget && name == "features") continue;
    add_once(names, name);
  }
  for (std::string_view name : kTreeSettings) add_once(names, name);
  for (std::string_view name : kHistogramOptions) add_once(names, name);
  return names;
}

void refuse_unknown_drift_options(RcaFamily family, const std::vector<std::string>& given,
                                  const std::vector<DeclaredOptions>& takers) {
  if (given.empty()) return;
  std::vector<std::string> known = drift_step_options(family);
  for (const DeclaredOptions& taker : takers) {
    if (taker.open) return;
    for (const std::string& name : taker.names) add_once(known, name);
  }
  const RcaFamilyTexts& texts = rca_family_texts(family);
  common::refuse_unknown_names("option", given, known, std::string("of ") + texts.step_class,
                               "Name a setting of the step, of its trees, of its measures or of their histogram "
                               "handler.");
}

}  // namespace pellar::core::pipelines::segment_search
