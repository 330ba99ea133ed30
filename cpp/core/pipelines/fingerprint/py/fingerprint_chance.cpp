#include "core/pipelines/fingerprint/py/fingerprint_chance.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/pipelines/fingerprint/chance_margins.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

nb::object pandas() { return common::py::cached_module("pandas"); }

// The family-wise level of the checks of one comparison.
double checks_level(std::size_t checks) { return 0.05 / static_cast<double>(std::max<std::size_t>(1, checks)); }

// One side's column as the chance rule reads it: its native view and statistics, or, for a
// column pandas holds otherwise (nullable numbers, texts of the text dtype), its values as
// float64 (numbers) and its counts.
struct ChanceSide {
  std::optional<NativeColumn> numbers;
  SampleSummary summary;
};

ChanceSide chance_side(const PreparedSide& side, bool fourth_moment) {
  ChanceSide read;
  ColumnStatistics stats;
  bool numeric = false;
  if (side.native) {
    stats = side.stats;
    numeric = side.type != FeatureType::kCategorical;
    if (numeric) read.numbers = side.native;
  } else {
    read.summary.size = static_cast<double>(nb::len(side.series));
    read.summary.present = as_double(side.series.attr("count")());
    read.summary.unique = as_double(side.series.attr("nunique")());
    read.summary.mean = read.summary.std = read.summary.fourth_moment = std::nan("");
    nb::handle types = common::py::cached_module("pandas.api.types");
    // Truth values (pandas' nullable or Arrow ones) are summarised as the numbers 0 and 1, time
    // stamps as their nanoseconds since 1970 whatever their unit (as their statistics are given).
    const bool stamps = common::py::truth(types.attr("is_datetime64_any_dtype")(side.series));
    if (side.type == FeatureType::kCategorical ||
        (!stamps && !common::py::truth(types.attr("is_numeric_dtype")(side.series)))) {
      return read;
    }
    nb::handle numpy = common::py::cached_module("numpy");
    nb::object values = stamps ? pellar::core::datasets::py::datetime_numbers(side.series).attr("to_numpy")()
                               : side.series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy.attr("nan"));
    read.numbers = number_column(pandas().attr("Series")(values));
    if (!read.numbers) return read;
    stats = statistics_of(read.numbers->column);
    numeric = true;
  }
  read.summary.size = static_cast<double>(stats.size);
  read.summary.present = static_cast<double>(stats.present);
  read.summary.unique = static_cast<double>(stats.unique);
  read.summary.mean = numeric ? stats.mean : std::nan("");
  read.summary.std = numeric ? stats.std : std::nan("");
  read.summary.fourth_moment = numeric && fourth_moment && stats.present > 0
                                   ? central_fourth_moment(read.numbers->column, stats.mean)
                                   : std::nan("");
  return read;
}

// A statistic as a number: a plain number as it is, a span of time (the standard deviation of
// a date) as its nanoseconds; none otherwise.
std::optional<double> statistic_number(nb::handle value) {
  // NumPy's spans are integers to NumPy: they are read as spans first.
  const bool span = nb::isinstance(value, pandas().attr("Timedelta")) ||
                    nb::isinstance(value, common::py::cached_module("numpy").attr("timedelta64"));
  if (!span) return is_plain_number(value) ? std::optional<double>(as_double(value)) : std::nullopt;
  nb::object read = pandas().attr("Timedelta")(value);
  if (common::py::truth(pandas().attr("isna")(read))) return std::nullopt;
  return as_double(read.attr("value"));
}

// A failed check of one feature that chance explains between two random samples of a table:
// the extremes by how many values lie beyond the other side's extreme, every other statistic
// by its margin widened by its sampling error. Of a date feature the counts and its spread
// (the standard deviation of its instants, a number of nanoseconds) are judged; its time
// stamps are not.
bool chance_explains(const PreparedFeature& feature, const Result& result, double margin, double level, double z) {
  if (result.metric.is_none()) return false;
  const std::optional<double> first_value = statistic_number(result.metric_value);
  const std::optional<double> second_value = statistic_number(result.metric_value_other);
  if (!first_value || !second_value) return false;
  const std::string metric = nb::cast<std::string>(nb::str(result.metric));
  const bool counted = metric == "count" || metric == "missing" || metric == "unique";
  if (!counted && metric != "std" &&
      (feature.side[0].type == FeatureType::kDate || feature.side[1].type == FeatureType::kDate)) {
    return false;
  }
  const double x = *first_value;
  const double y = *second_value;
  const ChanceSide first = chance_side(feature.side[0], metric == "std");
  const ChanceSide second = chance_side(feature.side[1], metric == "std");
  if (metric == "min" || metric == "max") {
    if (!first.numbers || !second.numbers || std::isnan(x) || std::isnan(y)) return false;
    const bool above = metric == "max";
    // The side whose extreme reaches further, and how many of its values lie beyond the other's.
    const bool second_further = above ? y > x : y < x;
    const ChanceSide& further = second_further ? second : first;
    const ChanceSide& other = second_further ? first : second;
    const std::int64_t beyond = count_beyond(further.numbers->column, second_further ? x : y, above);
    return exceedance_pvalue(beyond, static_cast<std::int64_t>(further.summary.present),
                             static_cast<std::int64_t>(other.summary.present)) >= level;
  }
  if (metric == "median") {
    if (!first.numbers || !second.numbers || std::isnan(x) || std::isnan(y)) return false;
    // The shares of both sides' values beyond the first median, on the side the median moved to.
    const bool up = y > x;
    const std::int64_t a = count_beyond(first.numbers->column, x, up);
    const std::int64_t b = count_beyond(second.numbers->column, x, up);
    return std::fabs(share_difference_z(a, static_cast<std::int64_t>(first.summary.present), b,
                                        static_cast<std::int64_t>(second.summary.present))) <= z;
  }
  return within_chance(x, y, margin, sampling_error(metric, first.summary, second.summary), z,
                       count_allowance(metric, first.summary, second.summary));
}

}  // namespace

void pass_chance_differences(const std::vector<PreparedFeature>& prepared,
                             const std::vector<std::pair<std::size_t, std::size_t>>& spans, const nb::list& results,
                             const std::function<nb::object(nb::handle)>& margin_of) {
  std::size_t checks = 0;
  for (nb::handle result : results) {
    if (nb::cast<const Result&>(result).metric.is_none()) continue;
    ++checks;
  }
  const double level = checks_level(checks);
  const double z =
      pellar::core::datasets::chance_z_bound(static_cast<std::int64_t>(std::max<std::size_t>(1, checks)), 0.05);
  for (std::size_t f = 0; f < prepared.size(); ++f) {
    nb::object margin = margin_of(prepared[f].name);
    if (!is_plain_number(margin)) continue;
    for (std::size_t i = spans[f].first; i < spans[f].second; ++i) {
      nb::object item = results[i];
      Result& result = nb::cast<Result&>(item);
      if (common::py::truth(result.passed)) continue;
      if (chance_explains(prepared[f], result, as_double(margin), level, z)) result.passed = nb::bool_(true);
    }
  }
}

}  // namespace pellar::core::pipelines::fingerprint::py
