#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/protected_stats_tables.hpp"
#include "core/pipelines/stage_measures.hpp"

namespace pellar::core::pipelines::py {

// What the protected statistics stages hand to the result tables at the end of the step:
// the rows of every table in the order they were measured.
struct ProtectedStatsTables {
  std::vector<SamplingRow> sampling;
  std::vector<FeatureRow> proxy;
  std::vector<FeatureRow> correlation;
  std::vector<LimitedRow> limited;
  nb::list feature_names;  // the split's, by feature position
  double group_threshold = 0.0;
};

/// Orders the tables, joins the findings into the issue table and its summary, and writes
/// every result of the step to the store, in order.
void write_issue_tables(nb::handle store, const ProtectedStatsTables& tables);

class BiasSplit;
struct SplitVariable;

/// The measures a stage may use where the store's `measure_dict` names none.
struct StatsMeasureSettings {
  nb::object measure_dict;            // None, or {"proxy": {feature: measure}, "correlation": {...}}
  std::array<nb::object, 4> by_kind;  // the step's measures, in the order of StatsMeasure

  const nb::object& of(StatsMeasure kind) const { return by_kind[static_cast<std::size_t>(kind)]; }
};

/// The measure of one feature in one stage and how it is called.
struct MeasureCall {
  nb::object measure;
  std::optional<BuiltinMeasure> builtin;  // answered natively when the variables allow
  bool feature_first = false;             // a categorical feature is passed as x
};

struct StageMeasures {
  std::vector<MeasureCall> proxy, correlation;  // by feature position
};

/// Each feature's measure in the proxy stage (against the protected values) and in the
/// correlation stage (against the target), by the features' and the variables' kinds.
StageMeasures stage_measures(const StatsMeasureSettings& settings, const BiasSplit& split);

/// Measure values [segment][feature] of one side of a stage, over the rows `rows[segment]`;
/// `order` numbers the categories of the built-in measures' coded variables.
std::vector<std::vector<double>> stage_values(BiasSplit& split, const std::vector<MeasureCall>& calls,
                                              const SplitVariable& other,
                                              const std::vector<std::vector<std::int64_t>>& rows,
                                              CategoryOrder order = CategoryOrder::kFirstAppearance);

/// The segment labels as the tables' int64 segment numbers.
std::vector<std::int64_t> segment_numbers(nb::handle labels);

}  // namespace pellar::core::pipelines::py
