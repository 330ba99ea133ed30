#pragma once

#include <string>
#include <vector>

#include "core/pipelines/segment_search/rca_tree_plan.hpp"

namespace pellar::core::pipelines::segment_search {

// The further named options of a drift search step: the step hands each on to every tree it
// grows, and the trees to their measure (and a binning measure to its histogram handler). A
// name that none of them takes would be dropped unseen, so the step refuses it, listing the
// names that exist.

/// The options one taker (a measure, a histogram handler) declares; `open` when it takes any
/// name (a function of `**kwargs` whose own options cannot be told).
struct DeclaredOptions {
  std::vector<std::string> names;
  bool open = false;
};

/// The names a drift step of `family` takes: its own parameters, the tree settings it leaves
/// to the caller and the default histogram handler's options, in that order.
std::vector<std::string> drift_step_options(RcaFamily family);

/// Throws InvalidArgument naming the options of `given` that neither the step nor any of
/// `takers` takes, with the names that exist; nothing when a taker is open.
void refuse_unknown_drift_options(RcaFamily family, const std::vector<std::string>& given,
                                  const std::vector<DeclaredOptions>& takers);

}  // namespace pellar::core::pipelines::segment_search
