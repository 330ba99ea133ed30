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
#include "core/pipelines/fingerprint/table_relations.hpp"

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
  bool instants = false;  // the numbers are the nanoseconds of dates or time stamps
};

ChanceSide chance_side(const PreparedSide& side, bool fourth_moment) {
  ChanceSide read;
  ColumnStatistics stats;
  bool numeric = false;
  if (side.native) {
    stats = side.stats;
    numeric = side.type != FeatureType::kCategorical;
    if (numeric) read.numbers = side.native;
    read.instants = numeric && side.native->kind() == NumberKind::kTimestamp;
  } else {
    read.summary.size = static_cast<double>(nb::len(side.series));
    read.summary.present = as_double(side.series.attr("count")());
    read.summary.unique = as_double(side.series.attr("nunique")());
    read.summary.mean = read.summary.std = read.summary.fourth_moment = std::nan("");
    nb::handle types = common::py::cached_module("pandas.api.types");
    // Truth values (pandas' nullable or Arrow ones) are summarised as the numbers 0 and 1, time
    // stamps as their nanoseconds since 1970 whatever their unit (as their statistics are given).
    // (Asked of the dtype: pandas answers no for a Series of Arrow dates, yes for their dtype.)
    const bool stamps = pellar::core::datasets::py::is_datetime_type(side.series.attr("dtype"));
    if (side.type == FeatureType::kCategorical ||
        (!stamps && !common::py::truth(types.attr("is_numeric_dtype")(side.series)))) {
      return read;
    }
    nb::handle numpy = common::py::cached_module("numpy");
    read.instants = stamps;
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

// Both numbers of a check, or none where either is no number.
std::optional<std::pair<double, double>> checked_numbers(const Result& result) {
  if (result.metric.is_none()) return std::nullopt;
  const std::optional<double> first_value = statistic_number(result.metric_value);
  const std::optional<double> second_value = statistic_number(result.metric_value_other);
  if (!first_value || !second_value) return std::nullopt;
  return std::make_pair(*first_value, *second_value);
}

// The scale an instant statistic's margin is taken of: the first side's range where both sides
// hold instants, else none (a number's own magnitude).
std::optional<double> instant_scale(const ChanceSide& first, const ChanceSide& second, const std::string& metric) {
  if (!is_instant_metric(metric) || !first.instants || !second.instants || !first.numbers) return std::nullopt;
  return present_range(first.numbers->column);
}

// A failed check of one feature that chance explains between two random samples of a table:
// the extremes by how many values lie beyond the other side's extreme, the median by the
// shares beyond it, every other statistic by its margin widened by its sampling error. The
// instants of a date feature are judged as its numbers are, on their nanoseconds, the mean's
// margin taken of the column's range. A date feature that only one side holds as instants is
// left failed.
bool chance_explains(const PreparedFeature& feature, const Result& result, double margin, double level, double z) {
  const std::optional<std::pair<double, double>> values = checked_numbers(result);
  if (!values) return false;
  const std::string metric = nb::cast<std::string>(nb::str(result.metric));
  const auto [x, y] = *values;
  const ChanceSide first = chance_side(feature.side[0], metric == "std");
  const ChanceSide second = chance_side(feature.side[1], metric == "std");
  const bool dated = feature.side[0].type == FeatureType::kDate || feature.side[1].type == FeatureType::kDate;
  if (is_instant_metric(metric) && (dated || first.instants || second.instants) &&
      !(first.instants && second.instants)) {
    return false;
  }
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
                       count_allowance(metric, first.summary, second.summary), instant_scale(first, second, metric));
}

}  // namespace

void judge_instants(const std::vector<PreparedFeature>& prepared,
                    const std::vector<std::pair<std::size_t, std::size_t>>& spans, const nb::list& results,
                    const std::function<nb::object(nb::handle)>& margin_of) {
  for (std::size_t f = 0; f < prepared.size(); ++f) {
    nb::object margin = margin_of(prepared[f].name);
    if (!is_plain_number(margin)) continue;
    std::optional<ChanceSide> first;
    std::optional<ChanceSide> second;
    for (std::size_t i = spans[f].first; i < spans[f].second; ++i) {
      nb::object item = results[i];
      Result& result = nb::cast<Result&>(item);
      const std::optional<std::pair<double, double>> values = checked_numbers(result);
      if (!values) continue;
      const std::string metric = nb::cast<std::string>(nb::str(result.metric));
      if (!is_instant_metric(metric)) continue;
      if (!first) {
        first = chance_side(prepared[f].side[0], false);
        second = chance_side(prepared[f].side[1], false);
      }
      const std::optional<double> scale = instant_scale(*first, *second, metric);
      if (!scale) break;
      result.passed = nb::bool_(is_similar_on_scale(values->first, values->second, as_double(margin), *scale));
    }
  }
}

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
