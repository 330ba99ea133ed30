#pragma once

#include <cstddef>
#include <span>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// Bucket numbers computed inside Spark, row by row, as the in-memory histogram and the
// value-range splits assign them.

/// The bucket of `value` (a double Column) among `edges` as the in-memory histogram counts
/// it: [e_i, e_i+1), the last bucket closed; null for a value in no bucket (and for every
/// value when the edges hold NaN or are fewer than two).
Expr bucket_expr(const Expr& value, std::span<const double> edges);

/// Whether the edges increase strictly and each lies within a quarter bucket of the evenly
/// spaced position: then the arithmetic guess of a bucket is at most one bucket off.
bool nearly_even(std::span<const double> edges);

/// The index of the range of `value` among the sorted, distinct `bounds`: the number of
/// bounds at or below it, as a balanced tree of comparisons (log2 of the ranges per row).
Expr range_expr(const Expr& value, std::span<const double> bounds);

}  // namespace pellar::spark::plans
