#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::datasets {

// A Spark dataset's histogram of one column (over the edge's input frame 0, the dataset's
// rows): a text column counted per value, most frequent first; a numeric column of whole
// values with at most kMostEncodedValues distinct ones counted per value in value order;
// any other numeric column in equal-width buckets between its extremes.

inline constexpr std::int64_t kMostEncodedValues = 100;

/// The column `name` alone, its missing cells dropped.
plans::Expr present_values_of(const std::string& name, const std::string& type);

/// Rows (value, count) per present value, most frequent first (equal counts in value order).
plans::Expr counts_by_frequency_plan(const std::string& name, const std::string& type);

/// Rows (value, count) per present value, in value order.
plans::Expr counts_by_value_plan(const std::string& name, const std::string& type);

/// Rows (value, count, first position) per present value, in no order: the position of a row
/// is Spark's increasing id, whose order is the frame's row order.
plans::Expr counts_by_appearance_plan(const std::string& name, const std::string& type);

/// Rows (bucket, count) of the present values among `edges` (ascending, at least two) as the
/// pandas histogram counts them: (e_i, e_i+1], the first bucket closed below, an infinity in the
/// outer bucket on its side; a value in no bucket has a null bucket.
plans::Expr right_closed_counts_plan(const std::string& name, const std::string& type, std::span<const double> edges);

/// A column of the dataset's rows by name and Spark type name.
struct NamedColumn {
  std::string name;
  std::string type;
};

/// One row of three cells for each of `columns`, in their order: its least and greatest
/// finite value, and 1 when any finite value is not whole (else 0). The histograms of all
/// numeric columns read their bounds from this one aggregate.
plans::Expr extremes_and_fractions_plan(const std::vector<NamedColumn>& columns);

/// Whether the column holds values and all are whole, from its three cells.
bool whole_values(const plans::Row& row);

/// Rows (value, count) of at most kMostEncodedValues + 3 of the smallest present values, in
/// value order: all of them when few enough to count each (the infinities, counted in the
/// outer buckets, beside at most kMostEncodedValues + 1 finite values).
plans::Expr encoded_counts_plan(const std::string& name, const std::string& type);

/// Whether the probe found few enough values to count each.
bool few_distinct(std::size_t found);

}  // namespace pellar::spark::datasets
