/*
 * Builds Spark expressions that turn dates and time stamps into doubles of nanoseconds since 1970,
 * and derives histogram breakpoints from two frames of such numbers. Values pass through long
 * microseconds first, and the projection keeps the column's name, under which the statistics
 * aggregate looks it up in both input frames. The aggregate's row is then read back by cell
 * position and handed to the bin rule.
 */
#include "spark/calculation_handlers/datetime_numbers.hpp"

#include <limits>

#include "core/datasets/bin_breakpoints.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::lit_int;

namespace {

constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;
constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;

}  // namespace

// The day count is widened to long before multiplying, since one day's microseconds already exceed
// 32 bits: 1970-01-02 is day 1 and gives 86,400,000,000.
Expr date_micros(const Expr& date) { return call("unix_date", {date}).cast("long") * lit_int(kMicrosecondsPerDay); }

Expr wall_clock_micros(const Expr& value, const std::string& type) {
  if (type == "date") return date_micros(value);
  // A time stamp without a zone is read in the session's zone first, and shifted back to the
  // same wall clock.
  const Expr instant = type == "timestamp" ? value : value.cast("timestamp");
  // In a session zone two hours ahead of UTC, the instant 10:00 UTC counts as 12:00 here.
  return call("unix_micros", {call("from_utc_timestamp", {instant, call("current_timezone", {})})});
}

// The product is a long, so values must lie within about 292 years of 1970.
Expr datetime_nanoseconds(const Expr& value, const std::string& type) {
  // Whole nanoseconds first, then one rounding to a double, as the frame's column reads.
  return (wall_clock_micros(value, type) * lit_int(kNanosecondsPerMicrosecond)).cast("double");
}

Expr datetime_numbers_plan(const std::string& name, const std::string& type) {
  return plans::input_frame(0).select({datetime_nanoseconds(col(name), type).alias(name)});
}

Expr numbers_statistics_plan(const std::string& name) {
  const Expr both = plans::input_frame(0).select({col(name)}).union_all(plans::input_frame(1).select({col(name)}));
  const Expr finite = plans::finite_column(name, "double");
  return both.agg({call("stddev_pop", {finite}), call("min", {finite}), call("max", {finite})});
}

core::datasets::CombinedFeatureStatistics numbers_statistics_from(const std::optional<plans::Row>& row,
                                                                  std::int64_t samples) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  core::datasets::CombinedFeatureStatistics statistics;
  statistics.samples = samples;
  // Cells 0, 1 and 2 follow the aggregate order in `numbers_statistics_plan`, so the two must
  // change together; without a row all three statistics are NaN.
  statistics.standard_deviation = row ? cell_at(*row, 0).as_double() : kNaN;
  statistics.minimum = row ? cell_at(*row, 1).as_double() : kNaN;
  statistics.maximum = row ? cell_at(*row, 2).as_double() : kNaN;
  return statistics;
}

std::vector<double> numbers_breakpoints_from(const std::optional<plans::Row>& row, std::int64_t samples) {
  return core::datasets::histogram_bin_breakpoints(numbers_statistics_from(row, samples), "scott");
}

}  // namespace pellar::spark::calculation_handlers
