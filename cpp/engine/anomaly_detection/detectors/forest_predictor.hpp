#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/pcg64.hpp"

namespace pellar::engine::anomaly_detection::detectors {

// A fitted regression forest held as data: per tree the node arrays of a binary decision
// tree (a leaf has no children), and the ordered names of the features it was trained on.
// Prediction follows the usual forest: each feature value is rounded to single precision
// before it is compared with a node's threshold (`value <= threshold` goes left), and the
// leaf values are summed tree by tree and divided by the number of trees.

struct RegressionTree {
  std::vector<std::int64_t> children_left;
  std::vector<std::int64_t> children_right;
  std::vector<std::int64_t> feature;
  std::vector<double> threshold;
  std::vector<double> value;
};

struct ForestModel {
  std::vector<std::string> feature_names;
  std::vector<RegressionTree> trees;

  /// One prediction per row of the row-major `rows` x feature_names.size() matrix.
  std::vector<double> predict(const std::vector<double>& matrix, std::size_t rows) const;

  /// The file form: a JSON object tagged with its format; `from_json` checks every array
  /// (sizes, child and feature indices) and raises `InvalidArgument` on anything else.
  nlohmann::ordered_json to_json() const;
  static ForestModel from_json(const nlohmann::ordered_json& value);
};

/// A parameter's range for candidate draws.
struct ParameterBound {
  std::string name;
  double low = 0.0;
  double high = 0.0;
};

/// `count` values of each parameter, parameter by parameter: "lam" and "mu" integers from
/// max(1, floor(low)) to ceil(high) inclusive, the others uniform on [low, high).
/// An integer range that is empty raises `InvalidArgument`.
std::vector<std::vector<double>> draw_parameters(common::Pcg64& generator, const std::vector<ParameterBound>& bounds,
                                                 std::int64_t count);

/// The position of the smallest value strictly below `limit` (the first on a tie), or -1.
std::int64_t fastest_below(const std::vector<double>& predicted, double limit);

}  // namespace pellar::engine::anomaly_detection::detectors
