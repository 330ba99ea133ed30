#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datasets/dataset_kinds.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::datasets {

// The profiles of a Spark dataset's columns from one aggregate over its frame (the edge's
// input frame 0): count(1), then per column its present values and their distinct count,
// or its extremes (as seconds for a date column).

struct ProfiledColumn {
  std::string name;
  std::string type;
  core::datasets::FeatureType kind = core::datasets::FeatureType::Categorical;
};

/// The numbers of one column's profile.
struct ProfileNumbers {
  std::int64_t distinct = 0;
  std::optional<double> minimum;  ///< none where the aggregate found none; NaN where not asked
  std::optional<double> maximum;
  std::int64_t missing = 0;
  double missing_share = 0.0;
};

/// The aggregate of every column's profile, after count(1).
plans::Expr profile_plan(const std::vector<ProfiledColumn>& columns);

/// The profile of each column from the aggregate's row, the missing share taken among `rows`
/// (the dataset's rows) and the missing values among the row's own count.
std::vector<ProfileNumbers> profiles_from(const plans::Row& row, const std::vector<ProfiledColumn>& columns,
                                          std::int64_t rows);

}  // namespace pellar::spark::datasets
