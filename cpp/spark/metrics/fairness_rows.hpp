#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::metrics {

// The rows the consistency metric brings to the driver: (row id, prediction, features...),
// each feature as the in-memory metric's frame would hold it.

/// How a feature column reaches the driver: numbers and booleans as doubles, texts as they
/// are, dates and instants as nanoseconds since 1970 (UTC).
enum class FeatureKind { kNumber, kText, kDate };

struct FeatureColumn {
  std::string name;
  FeatureKind kind = FeatureKind::kNumber;
};

/// The kind of a column of Spark type `type`; nothing for arrays, maps, binaries and the like,
/// which take no part.
std::optional<FeatureKind> feature_kind(const std::string& type);

/// The Column that brings the feature of Spark type `type` to the driver.
plans::Expr collected_feature(const FeatureColumn& feature, const std::string& type);

/// The collected rows' features (from position `first` of each row) as the native table the
/// one feature preparation reads: numbers as doubles (NaN for none), dates as datetimes,
/// texts as codes of their values in the order first seen.
core::datasets::Table collected_table(std::span<const plans::Row> rows, const std::vector<FeatureColumn>& features,
                                      std::size_t first);

/// The row ids (position 0) and predictions (position 1, NaN for none).
struct IdsAndPredictions {
  std::vector<std::int64_t> ids;
  std::vector<double> predictions;
};
IdsAndPredictions ids_and_predictions(std::span<const plans::Row> rows);

}  // namespace pellar::spark::metrics
