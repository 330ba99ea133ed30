/*
 * Picks one named metric out of computed column statistics and wraps it in a cell tagged with the
 * form its value takes. The counts are tried first because they are the same for each kind, then
 * time stamps branch off, and the remaining kinds choose between exact and float fields. Nothing
 * is computed from the rows here, so the statistics must already hold the metric asked for.
 */
#include "core/pipelines/fingerprint/metric_cells.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"

namespace pellar::core::pipelines::fingerprint {

namespace {

MetricCell integer(std::int64_t value) { return {MetricCell::Kind::kInteger, value, 0, 0.0}; }
MetricCell unsigned_integer(std::uint64_t value) { return {MetricCell::Kind::kUnsigned, 0, value, 0.0}; }
MetricCell number(double value) { return {MetricCell::Kind::kFloat, 0, 0, value}; }
MetricCell truth(bool value) { return {MetricCell::Kind::kBool, value ? 1 : 0, 0, 0.0}; }
MetricCell missing_time() { return {MetricCell::Kind::kMissingTime, 0, 0, 0.0}; }

// The counts every kind has, or nothing for another metric.
bool count_of(const ColumnStatistics& stats, std::string_view metric, MetricCell& out) {
  if (metric == "count") {
    out = integer(stats.size);
  } else if (metric == "missing") {
    // Derived from the other two counts: 10 rows with 7 present give 3 missing.
    out = integer(stats.size - stats.present);
  } else if (metric == "unique") {
    out = integer(stats.unique);
  } else {
    return false;
  }
  return true;
}

MetricCell timestamp_cell(const ColumnStatistics& stats, std::string_view metric) {
  if (metric == "std") {
    // Tested apart from the presence check below, since a single time stamp has extremes but no
    // deviation. NaN must not reach the cast, whose result would be undefined.
    if (std::isnan(stats.std)) return missing_time();
    return {MetricCell::Kind::kDuration, static_cast<std::int64_t>(stats.std), 0, 0.0};
  }
  // Without present values the mean and median are NaN and the integer extremes are still 0, which
  // would read as a real time stamp.
  if (stats.present == 0) return missing_time();
  if (metric == "min") return integer(stats.min_int);
  if (metric == "max") return integer(stats.max_int);
  if (metric == "mean") return integer(static_cast<std::int64_t>(stats.mean));
  if (metric == "median") return integer(static_cast<std::int64_t>(stats.median));
  throw common::TypeMismatch("time stamps have no " + std::string(metric));
}

}  // namespace

MetricCell metric_cell(const ColumnStatistics& stats, NumberKind kind, std::string_view metric) {
  MetricCell out;
  if (count_of(stats, metric, out)) return out;
  if (kind == NumberKind::kTimestamp) return timestamp_cell(stats, metric);
  if (metric == "mean") return number(stats.mean);
  if (metric == "median") return number(stats.median);
  if (metric == "std") return number(stats.std);
  const bool integral = kind != NumberKind::kFloat;
  if (metric == "min" || metric == "max") {
    const bool low = metric == "min";
    // With no present value the exact extremes are only their initial 0, so the float ones, which
    // are NaN then, are given for integers and booleans too.
    if (!integral || stats.present == 0) return number(low ? stats.min_float : stats.max_float);
    if (kind == NumberKind::kBool) return truth((low ? stats.min_int : stats.max_int) != 0);
    if (kind == NumberKind::kUnsigned) return unsigned_integer(low ? stats.min_uint : stats.max_uint);
    return integer(low ? stats.min_int : stats.max_int);
  }
  if (metric == "sum") {
    if (!integral) return number(stats.sum_float);
    // The unsigned sum is kept as bits in the signed field; a stored -1 comes back as
    // 18446744073709551615.
    if (kind == NumberKind::kUnsigned) return unsigned_integer(static_cast<std::uint64_t>(stats.sum_int));
    // Booleans also end here, so their sum is an integer, the number of true values.
    return integer(stats.sum_int);
  }
  throw common::InvalidArgument("unknown metric " + std::string(metric));
}

}  // namespace pellar::core::pipelines::fingerprint
