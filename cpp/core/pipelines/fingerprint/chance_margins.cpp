/*
 * Works out how far a statistic may move between two samples by chance, and whether an observed
 * move stays inside that. For a metric with a standard error, sampling_error and count_allowance
 * supply the terms that within_chance adds to the margin. Extremes get NaN from sampling_error and
 * are served by count_beyond with exceedance_pvalue instead, and shares by share_difference_z. NaN
 * stands for an unknown error throughout, and within_chance answers false on it.
 */
#include "core/pipelines/fingerprint/chance_margins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellar::core::pipelines::fingerprint {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The error of one side's sample standard deviation: from the fourth moment where known
// (var(s^2) ~ (m4 - s^4) / n, by the delta method), else as for a normal sample.
double std_error(const SampleSummary& side) {
  // The negated comparison also catches a NaN count, and one value alone has no sample deviation.
  if (!(side.present > 1.0) || std::isnan(side.std)) return kNaN;
  // A constant column has no error; leaving here also keeps the division by the deviation below
  // away from zero.
  if (!(side.std > 0.0)) return 0.0;
  const double s2 = side.std * side.std;
  if (!std::isnan(side.fourth_moment)) {
    const double spread = std::max(side.fourth_moment - s2 * s2, 0.0);
    // Dividing by 2s turns the error of s^2 into the error of s.
    return std::sqrt(spread / side.present) / (2.0 * side.std);
  }
  // For a deviation of 2 over 51 values this gives 2 / sqrt(100) = 0.2.
  return side.std / std::sqrt(2.0 * (side.present - 1.0));
}

// The variances of two independent means add up: with deviation 1 and 500 values on each side the
// error is sqrt(2 / 500), about 0.063.
double mean_error(const SampleSummary& first, const SampleSummary& second) {
  if (!(first.present > 0.0) || !(second.present > 0.0) || std::isnan(first.std) || std::isnan(second.std)) {
    return kNaN;
  }
  return std::sqrt(first.std * first.std / first.present + second.std * second.std / second.present);
}

}  // namespace

double sampling_error(std::string_view metric, const SampleSummary& first, const SampleSummary& second) {
  if (metric == "count") return std::sqrt(first.size + second.size);
  if (metric == "missing") return std::sqrt((first.size - first.present) + (second.size - second.present));
  if (metric == "unique") return std::sqrt(first.unique + second.unique);
  if (metric == "mean") return mean_error(first, second);
  // The median of a sample varies about 1.25 times as much as its mean (normal values).
  if (metric == "median") return 1.2533141373155 * mean_error(first, second);
  if (metric == "std") {
    const double a = std_error(first);
    const double b = std_error(second);
    return std::sqrt(a * a + b * b);
  }
  if (metric == "sum") {
    if (std::isnan(first.std) || std::isnan(second.std)) return kNaN;
    // A sum of n values has variance n * s^2, so the error grows with the row count where that of
    // a mean shrinks.
    return std::sqrt(first.present * first.std * first.std + second.present * second.std * second.std);
  }
  return kNaN;
}

double count_allowance(std::string_view metric, const SampleSummary& first, const SampleSummary& second) {
  if (metric != "sum" || std::isnan(first.mean)) return 0.0;
  // With a first mean of 50 and present counts of 498 and 503, the sum may differ by a further
  // 250.
  return std::fabs(first.mean) * std::fabs(second.present - first.present);
}

bool within_chance(double x, double y, double margin, double error, double z, double allowance,
                   std::optional<double> scale) {
  if (std::isnan(x) || std::isnan(y) || std::isnan(error) || std::isnan(margin)) return false;
  const double size = scale.value_or(std::fabs(x));
  if (std::isnan(size)) return false;
  // For x = 200, margin 0.99, z = 3 and error 1 the band is 2 + 3 = 5, so y passes from 195 to
  // 205, both ends included. A margin above 1 adds nothing rather than narrowing the band.
  const double delta = std::max(size - margin * size, 0.0) + z * error + allowance;
  return x - delta <= y && y <= x + delta;
}

bool is_instant_metric(std::string_view metric) {
  return metric == "min" || metric == "max" || metric == "mean" || metric == "median";
}

double present_range(const datasets::TableColumn& column) {
  double low = kNaN;
  double high = kNaN;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!column.valid(row)) continue;
    const double value = column.number(row);
    // Comparisons with NaN are false, so the isnan test is what lets the first present value set
    // both ends.
    if (std::isnan(low) || value < low) low = value;
    if (std::isnan(high) || value > high) high = value;
  }
  return high - low;
}

std::vector<datasets::TableColumn> group_present_numbers(const datasets::TableColumn& column,
                                                         std::span<const std::int64_t> codes, std::int64_t groups) {
  std::vector<std::vector<double>> values(static_cast<std::size_t>(std::max<std::int64_t>(groups, 0)));
  const std::int64_t rows = std::min<std::int64_t>(column.rows(), static_cast<std::int64_t>(codes.size()));
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int64_t code = codes[static_cast<std::size_t>(row)];
    if (code < 0 || code >= groups || !column.valid(row)) continue;
    values[static_cast<std::size_t>(code)].push_back(column.number(row));
  }
  std::vector<datasets::TableColumn> out;
  out.reserve(values.size());
  for (std::vector<double>& group : values)
    out.push_back(datasets::TableColumn::own_float64(column.name(), std::move(group)));
  return out;
}

double exceedance_pvalue(std::int64_t beyond, std::int64_t own_present, std::int64_t other_present) {
  const double pooled = static_cast<double>(own_present + other_present);
  double p = 1.0;
  for (std::int64_t i = 0; i < beyond; ++i) {
    const double own = static_cast<double>(own_present - i);
    // More values beyond than the side holds cannot all come from it, hence probability 0. For 3
    // beyond with 50 values on each side, the product is 50/100 * 49/99 * 48/98, about 0.12.
    if (own <= 0.0) return 0.0;
    p *= own / (pooled - static_cast<double>(i));
  }
  return p;
}

double share_difference_z(std::int64_t first, std::int64_t first_present, std::int64_t second,
                          std::int64_t second_present) {
  if (first_present <= 0 || second_present <= 0) return 0.0;
  const double n1 = static_cast<double>(first_present);
  const double n2 = static_cast<double>(second_present);
  const double pooled = static_cast<double>(first + second) / (n1 + n2);
  const double spread = pooled * (1.0 - pooled) * (1.0 / n1 + 1.0 / n2);
  if (!(spread > 0.0)) return 0.0;
  // Positive when the second share is the larger: 40 of 100 against 60 of 100 gives 0.2 /
  // sqrt(0.005), about 2.83.
  return (static_cast<double>(second) / n2 - static_cast<double>(first) / n1) / std::sqrt(spread);
}

std::int64_t count_beyond(const datasets::TableColumn& column, double bound, bool above) {
  std::int64_t count = 0;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!column.valid(row)) continue;
    const double value = column.number(row);
    // Values equal to the bound are not beyond it, so ties with the other side's extreme do not
    // count.
    if (above ? value > bound : value < bound) ++count;
  }
  return count;
}

double central_fourth_moment(const datasets::TableColumn& column, double mean) {
  double total = 0.0;
  std::int64_t present = 0;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!column.valid(row)) continue;
    const double d = column.number(row) - mean;
    total += d * d * d * d;
    ++present;
  }
  // Divides by the present count, not by one less, and leaves NaN for an empty column, which makes
  // std_error fall back to its normal-sample formula.
  return present == 0 ? kNaN : total / static_cast<double>(present);
}

}  // namespace pellar::core::pipelines::fingerprint
