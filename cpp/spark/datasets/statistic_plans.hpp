#pragma once

#include <string>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::datasets {

// The one-column statistics of a Spark dataset over a selection of it (the edge's input
// frame 0), each a one-row aggregate of the column's present values (NaN counts as missing,
// as pandas counts it).

enum class Statistic { kMin, kMax, kDeviation, kMean, kMedian };

/// The aggregate of `statistic` of column `name` (of type `type`).
plans::Expr statistic_plan(Statistic statistic, const std::string& name, const std::string& type);

/// Whether the mean of a column of `type` is read with its extremes: a number's.
bool mean_with_extremes(const std::string& type);

/// Whether the sum behind the mean of a column of `type` can overflow where its extremes cannot:
/// a decimal's, which fails under ANSI mode. Its extremes then come with the average that gives
/// null on overflow, and only then is the mean asked alone (failing, or null, as Spark's mean
/// does).
bool mean_may_overflow(const std::string& type);

/// The smallest and the largest present value of column `name`, and where `mean_with_extremes`
/// their mean after them (null where `mean_may_overflow` and its sum overflows), as one aggregate
/// of two or three cells.
plans::Expr extremes_plan(const std::string& name, const std::string& type);

/// The approximate quantiles of the column at the fractions handed to the edge as input 1.
plans::Expr quantiles_plan(const std::string& name, const std::string& type);

/// The column's distinct values (a missing one as null) under the name "value".
plans::Expr categories_plan(const std::string& name, const std::string& type);

/// At most two distinct rows of the selection.
plans::Expr two_distinct_rows_plan();

}  // namespace pellar::spark::datasets
