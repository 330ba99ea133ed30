#include "core/datasets/histogram_bins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/value_text.hpp"

namespace pellar::core::datasets {

bool forms_edges(double value) { return std::isfinite(value) && std::fabs(value) <= kLargestEdgeValue; }

ColumnSummary summarise_column(std::span<const double> values, std::size_t cap) {
  ColumnSummary out;
  std::unordered_set<double> seen;
  bool counting = true;
  for (double v : values) {
    if (std::isnan(v)) continue;
    ++out.present;
    if (!forms_edges(v)) continue;
    if (out.in_range == 0) {
      out.minimum = out.maximum = v;
    } else {
      out.minimum = std::min(out.minimum, v);
      out.maximum = std::max(out.maximum, v);
    }
    ++out.in_range;
    if (counting && seen.insert(v == 0.0 ? 0.0 : v).second) {
      if (std::floor(v) != v) out.whole = false;
      if (seen.size() > cap) counting = false;
    }
  }
  out.distinct = seen.size();
  return out;
}

std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges) {
  const std::size_t bins = edges.size() < 2 ? 0 : edges.size() - 1;
  std::vector<std::int64_t> counts(bins, 0);
  if (bins == 0) return counts;
  // The bin is the one whose edges hold the value, edges[i] < v <= edges[i + 1] (the first
  // and last bins also take what lies beyond them). Edges are mostly equally spaced: the bin
  // is guessed from the value's position, then moved to where that holds.
  const double first = edges.front();
  const double scale = static_cast<double>(bins) / (edges.back() - first);
  const bool guess = std::isfinite(scale) && scale > 0.0;
  const double* e = edges.data();
  for (double v : values) {
    if (std::isnan(v)) continue;
    std::size_t index = 0;
    if (guess) {
      const double position = (v - first) * scale;
      index = !(position > 0.0)                           ? 0
              : position >= static_cast<double>(bins - 1) ? bins - 1
                                                          : static_cast<std::size_t>(position);
      while (index > 0 && !(e[index] < v)) --index;
      while (index + 1 < bins && v > e[index + 1]) ++index;
    } else {
      auto at = std::lower_bound(edges.begin(), edges.end(), v);
      index = static_cast<std::size_t>(at - edges.begin());
      index = index == 0 ? 0 : index - 1;
      if (index >= bins) index = bins - 1;
    }
    ++counts[index];
  }
  return counts;
}

namespace {

// NumPy's `around(x, digits)`: scaled by a power of ten, rounded half to even, scaled back.
double around(double x, int digits) {
  double scale = 1.0;
  for (int i = 0; i < std::abs(digits); ++i) scale *= 10.0;
  if (digits >= 0) return std::nearbyint(x * scale) / scale;
  return std::nearbyint(x / scale) * scale;
}

// pandas' rounding of a break: `precision` significant digits below the point for a value
// under one, else `precision` decimals.
double round_fraction(double x, int precision) {
  if (!std::isfinite(x) || x == 0.0) return x;
  double whole = 0.0;
  const double fraction = std::modf(x, &whole);
  const int digits =
      whole == 0.0 ? -static_cast<int>(std::floor(std::log10(std::fabs(fraction)))) - 1 + precision : precision;
  return around(x, digits);
}

// The least precision from 3 that keeps the rounded breaks distinct (3 when none does).
int break_precision(const std::vector<double>& edges) {
  for (int precision = 3; precision < 20; ++precision) {
    std::unordered_set<double> levels;
    for (double edge : edges) levels.insert(round_fraction(edge, precision));
    if (levels.size() == edges.size()) return precision;
  }
  return 3;
}

}  // namespace

std::optional<CutBins> cut_extremes(double minimum, double maximum, std::int64_t count) {
  if (count < 1) throw common::InvalidArgument("`bins` should be a positive integer.");
  double low = minimum;
  double high = maximum;
  const bool single = low == high;
  if (single) {
    low -= low != 0.0 ? 0.001 * std::fabs(low) : 0.001;
    high += high != 0.0 ? 0.001 * std::fabs(high) : 0.001;
  }
  // numpy.linspace(low, high, count + 1): i * step + low, the last edge exactly `high`.
  CutBins out;
  out.edges.resize(static_cast<std::size_t>(count) + 1);
  const double delta = high - low;
  const auto div = static_cast<double>(count);
  const double step = delta / div;
  for (std::int64_t i = 0; i <= count; ++i) {
    const auto at = static_cast<double>(i);
    out.edges[static_cast<std::size_t>(i)] = (step == 0.0 ? at / div * delta : at * step) + low;
  }
  out.edges.back() = high;
  if (!single) out.edges.front() -= (high - low) * 0.001;
  if (out.edges.size() != 2) {
    for (std::size_t i = 1; i < out.edges.size(); ++i) {
      if (!(out.edges[i - 1] < out.edges[i])) return std::nullopt;
    }
  }
  const int precision = break_precision(out.edges);
  out.breaks.reserve(out.edges.size());
  for (double edge : out.edges) out.breaks.push_back(round_fraction(edge, precision));
  double unit = std::pow(10.0, -precision);
  out.breaks.front() -= unit;
  return out;
}

std::string bin_label(double left, double right, bool encoded) {
  std::string text;
  if (!encoded) {
    common::append_float_text(text, common::round_to_two_decimals(left));
    return text;
  }
  const double midpoint = std::nearbyint(left + (right - left) / 2.0);
  if (midpoint == 0.0) return "0";
  char buffer[400];
  std::snprintf(buffer, sizeof(buffer), "%.0f", midpoint);
  return buffer;
}

}  // namespace pellar::core::datasets
