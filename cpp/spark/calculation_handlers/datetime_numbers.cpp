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

Expr date_micros(const Expr& date) { return call("unix_date", {date}).cast("long") * lit_int(kMicrosecondsPerDay); }

Expr datetime_numbers_plan(const std::string& name, const std::string& type) {
  // Whole nanoseconds first, then one rounding to a double, as the frame's column reads.
  Expr nanoseconds = type == "date"
                         ? date_micros(col(name)) * lit_int(kNanosecondsPerMicrosecond)
                         : call("unix_micros", {type == "timestamp_ntz" ? col(name).cast("timestamp") : col(name)}) *
                               lit_int(kNanosecondsPerMicrosecond);
  return plans::input_frame(0).select({nanoseconds.cast("double").alias(name)});
}

Expr numbers_statistics_plan(const std::string& name) {
  const Expr both = plans::input_frame(0).select({col(name)}).union_all(plans::input_frame(1).select({col(name)}));
  const Expr present = plans::present_column(name, "double");
  return both.agg({call("stddev_pop", {present}), call("min", {present}), call("max", {present})});
}

std::vector<double> numbers_breakpoints_from(const std::optional<plans::Row>& row, std::int64_t samples) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  core::datasets::CombinedFeatureStatistics statistics;
  statistics.samples = samples;
  statistics.standard_deviation = row ? cell_at(*row, 0).as_double() : kNaN;
  statistics.minimum = row ? cell_at(*row, 1).as_double() : kNaN;
  statistics.maximum = row ? cell_at(*row, 2).as_double() : kNaN;
  return core::datasets::histogram_bin_breakpoints(statistics, "scott");
}

}  // namespace pellar::spark::calculation_handlers
