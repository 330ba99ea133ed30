#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The aggregates a drift scan of two Spark datasets computes ahead for all features at once:
// per dataset (input frames 0 and 1) the extremes and present values of the numeric features
// and its rows, the features' combined deviation over the union of both, and the category
// counts of the categorical features.

/// One feature and its Spark type name in each dataset.
using DriftColumn = plans::PairedColumn;

/// One read of input frame `frame`: min and max of each feature's present values (at 2i and
/// 2i + 1, of the frame's own type), the frame's rows, then each feature's present values. The
/// plans of two frames of the same types are the same but for their input, so that Spark
/// generates and compiles their code once. With `hashed` (columns of the frame, in its order),
/// a last cell sums the rows' `xxhash64` of those columns as a decimal(38,0), as a Spark
/// dataset's checksum takes it, in the same read.
plans::Expr drift_sample_statistics_plan(const std::vector<DriftColumn>& columns, std::size_t frame,
                                         const std::vector<std::string>& hashed = {});

/// Each feature's deviation over the present values of both input frames, as doubles.
plans::Expr drift_deviations_plan(const std::vector<DriftColumn>& columns);

/// The rows and each feature's present values from a frame's statistics row.
struct DriftSampleCounts {
  std::int64_t rows = 0;
  std::vector<std::int64_t> present;
};
DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features);

/// The features' positions by their type (one column of rows holds one type).
std::map<std::string, std::vector<std::size_t>> by_type(const std::vector<std::string>& types);

/// Over input frame `frame`: rows (f, value, count) of the `members` of `columns`, a missing cell
/// one category, in no order (the caller orders a feature's few categories).
plans::Expr category_counts_plan(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members,
                                 std::size_t frame);

}  // namespace pellar::spark::calculation_handlers
