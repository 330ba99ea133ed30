#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The aggregates a drift scan of two Spark datasets computes ahead for all features at once:
// per dataset (input frames 0 and 1) the extremes, present values and moments of the numeric
// features and its rows (from which the features' combined deviations over both follow), and
// the category counts of the categorical features.

/// One feature and its Spark type name in each dataset.
using DriftColumn = plans::PairedColumn;

/// One read of input frame `frame`: min and max of each feature's present values (at 2i and
/// 2i + 1, of the frame's own type), the frame's rows, then each feature's present values, then
/// with `moments` each feature's sum and population variance of its present values as doubles
/// (at 3n + 1 + 2i and 3n + 2 + 2i for n features). The plans of two frames of the same types are the same but
/// for their input, so that Spark generates and compiles their code once. With `hashed` (columns
/// of the frame, in its order), a last cell sums the rows' `xxhash64` of those columns as a
/// decimal(38,0), as a Spark dataset's checksum takes it, in the same read.
plans::Expr drift_sample_statistics_plan(const std::vector<DriftColumn>& columns, std::size_t frame, bool moments,
                                         const std::vector<std::string>& hashed = {});

/// Whether the read above of `features` features, with the moments (and with the rows' hash or
/// not), keeps its aggregate's buffers within `max_fields` (`spark.sql.codegen.maxFields`): a
/// wider aggregate runs without whole-stage generated code, several times slower, so that the
/// moments are left to an aggregate of the deviations of their own.
bool moments_fit(std::size_t features, bool hashed, std::int64_t max_fields);

/// Each feature's deviation over the present values of both input frames, as doubles.
plans::Expr drift_deviations_plan(const std::vector<DriftColumn>& columns);

/// One feature's present values in one frame, as its statistics row gives them: how many, the
/// smallest as a double, their mean and their population variance (NaN where Spark gives none).
struct SampleMoments {
  std::int64_t present = 0;
  double low = std::numeric_limits<double>::quiet_NaN();
  double mean = std::numeric_limits<double>::quiet_NaN();
  double variance = std::numeric_limits<double>::quiet_NaN();
};

/// The rows and each feature's present values from a frame's statistics row, and their moments
/// when the row holds them.
struct DriftSampleCounts {
  std::int64_t rows = 0;
  std::vector<std::int64_t> present;
  std::vector<SampleMoments> moments;
};
DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features, bool moments);

/// A feature's moments from its cells: the smallest value, the present values, their sum and
/// population variance.
SampleMoments sample_moments_of(const plans::Cell& low, const plans::Cell& present, const plans::Cell& sum,
                                const plans::Cell& variance);

/// The sample standard deviation of a feature's present values over both frames, merged from
/// each frame's moments as Spark merges the partial buffers of its `stddev` (equal to Spark's
/// `stddev` over the union of both to rounding). A frame of one repeated value is centred on
/// that value itself, so that one value repeated in both gives exactly 0, as Spark does. None
/// where the answer is left to Spark: fewer than two values in all, or a moment or the answer
/// not finite.
std::optional<double> combined_deviation(const SampleMoments& first, const SampleMoments& second);

/// The features' positions by their type (one column of rows holds one type).
std::map<std::string, std::vector<std::size_t>> by_type(const std::vector<std::string>& types);

/// Over input frame `frame`: rows (f, value, count) of the `members` of `columns`, a missing cell
/// one category, in no order (the caller orders a feature's few categories).
plans::Expr category_counts_plan(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members,
                                 std::size_t frame);

/// The same over both input frames in one aggregate, for `members` of one type on both: f is a
/// member's position for frame 0 and its position plus the members' count for frame 1.
plans::Expr category_counts_of_both_plan(const std::vector<DriftColumn>& columns,
                                         const std::vector<std::size_t>& members);

}  // namespace pellar::spark::calculation_handlers
