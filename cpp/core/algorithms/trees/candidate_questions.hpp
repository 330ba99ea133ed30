#pragma once

#include <string>
#include <vector>

namespace pellar::core::algorithms::trees {

// What a dataset tree asks a backend about a node before it scores any candidate: which
// features are cut into categories and which at thresholds, and over which nodes' rows.

/// A feature whose candidates a backend finds for a node: cut into its categories, or at
/// thresholds.
struct CandidateFeature {
  std::string name;
  bool categorical = false;
};

/// A node whose candidates a backend finds: its condition, and the quantile fractions its
/// continuous features are cut at (none: not asked).
struct CandidateNode {
  std::string condition;
  std::vector<double> fractions;
};

}  // namespace pellar::core::algorithms::trees
