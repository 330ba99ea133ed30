#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datasets/bin_breakpoints.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The drift measures of a date or time feature of two Spark datasets, taken as the in-memory
// scan takes them: its values as the nanoseconds since 1970 (doubles, as the frame's
// date-times read), its breakpoints by Scott's rule over the present values of both.

/// The microseconds since 1970 of a date's midnight (UTC), as a long.
plans::Expr date_micros(const plans::Expr& date);

/// `value` of Spark type `type` (a date, or a time stamp with or without its zone) as the
/// wall-clock microseconds since 1970 that a pandas frame of the rows holds, as a long: a
/// date's midnight whatever the zone, a time stamp in the session's time zone, and one without
/// a zone as it reads. Every cast is one that ANSI mode accepts.
plans::Expr wall_clock_micros(const plans::Expr& value, const std::string& type);

/// The same as nanoseconds in a double, as the frame's date-times read as numbers.
plans::Expr datetime_nanoseconds(const plans::Expr& value, const std::string& type);

/// Column `name` of Spark type `type` (a date or a time stamp, with or without its zone) as
/// nanoseconds since 1970 in a double column of the same name, null where missing.
plans::Expr datetime_numbers_plan(const std::string& name, const std::string& type);

/// One row over input frames 0 and 1 together (each of one number column `name`): the
/// population deviation, least and greatest value of the finite values, of which the bins'
/// edges are made (an infinity is counted in the outer bin on its side).
plans::Expr numbers_statistics_plan(const std::string& name);

/// The statistics of the row of `numbers_statistics_plan` (a frame without rows: none) for
/// `samples` rows of both datasets.
core::datasets::CombinedFeatureStatistics numbers_statistics_from(const std::optional<plans::Row>& row,
                                                                  std::int64_t samples);

/// The breakpoints of those statistics, as Scott's rule gives them in memory.
std::vector<double> numbers_breakpoints_from(const std::optional<plans::Row>& row, std::int64_t samples);

}  // namespace pellar::spark::calculation_handlers
