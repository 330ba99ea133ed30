#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/core/mined_rule.hpp"
#include "engine/anomaly_detection/core/mining_table.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The records of the rule-mining platform as Python sees them: features, rules, the
// dataset read from a frame and the mining problem, under the names and attributes that
// rule-mining code expects. Values keep their Python form (integer bounds stay ints,
// categories the frame's own objects); the native table stays behind the dataset.

inline constexpr const char* kWrapperClassesModule = "pellar_navlet.engine.anomaly_detection.core.wrapper_classes";

/// One condition of a rule.
struct Feature {
  nb::object name;
  std::string dtype;  // "cat", "float" or "int"
  nb::object min_val = nb::none();
  nb::object max_val = nb::none();
  nb::object categories = nb::none();

  bool equals(const Feature& other) const;
  /// `==` with any object: false for one that is not a Feature.
  bool equals_object(nb::handle other) const;
  /// The text form: name(categories) or name([min, max]).
  std::string text() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// A mined rule: its two sides (lists of Feature) and its metrics.
struct Rule : RuleMetrics {
  nb::list antecedent;
  nb::list consequent;
  double fitness = 0.0;

  bool equals(const Rule& other) const;
  bool equals_object(nb::handle other) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The native table of a frame with the Python form of each column's categories.
struct MinedFrame {
  std::shared_ptr<MiningTable> table = std::make_shared<MiningTable>();
  std::vector<nb::object> labels;         // the frame's column label of each mined column
  std::vector<nb::list> category_values;  // per mined column: its categories in code order
  std::vector<bool> integer_bounds;       // per mined column: bounds are ints
  std::vector<std::string> left_out;      // labels of columns that cannot be mined
};

/// Reads `frame` once into a mining table; columns that a rule cannot name or hold
/// (date-times, durations, unhashable values, labels with a backtick) are left out.
MinedFrame read_mined_frame(nb::handle frame);

/// `a == b` as Python answers it (a raised error propagates).
bool python_equal(nb::handle a, nb::handle b);

/// The platform's dataset over a frame: `features`, `transactions` and `dimension`.
struct Dataset {
  nb::object transactions;
  nb::list features;
  std::int64_t dimension = 0;
  MinedFrame mined;

  explicit Dataset(nb::handle frame);
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The platform's mining problem; `rules` fills while a strategy runs on it.
struct NiaARM {
  std::int64_t dimension = 0;
  nb::object features;
  nb::object transactions;
  nb::object metrics;
  bool logging = false;
  nb::list rules;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// A Feature of a mined column with the values of a condition.
Feature feature_of(const MinedFrame& frame, const Condition& condition);
/// A rule of the two sides with `fitness`; its metrics are computed over the frame
/// `transactions` when one is given.
Rule make_rule(nb::list antecedent, nb::list consequent, double fitness, nb::handle transactions);
/// Copies the metrics (not the fitness) of a native rule onto a record.
void copy_metrics(const MinedRule& rule, Rule& record);
/// A Rule record of a native rule.
nb::object rule_of(const MinedFrame& frame, const MinedRule& rule);
/// The native condition of a Feature over a mined frame (by name; categories by value).
Condition condition_of(const MinedFrame& frame, const Feature& feature);
/// The features of a dataset, one per mined column.
nb::list dataset_features(const MinedFrame& frame);

}  // namespace pellar::engine::anomaly_detection::core::py
