#include "core/datasets/histogram_bins.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "common/errors.hpp"
#include "common/value_text.hpp"

namespace pellar::core::datasets {

bool forms_edges(double value) { return std::isfinite(value) && std::fabs(value) <= kLargestEdgeValue; }

namespace {

// The distinct values met while a column is summarised, held by their bits in a table of
// open addressing at most half full (NaN, never held, marks an empty slot): a column of a few
// whole numbers asks it for each of its values.
class DistinctDoubles {
 public:
  explicit DistinctDoubles(std::size_t limit) {
    std::size_t slots = 8;
    while (slots < 2 * (limit + 1)) slots *= 2;
    slots_.assign(slots, kEmpty);
    shift_ = 64 - std::countr_zero(slots);
  }

  // Whether `value` (not NaN, -0.0 given as 0.0) was not held before; it is held after.
  bool insert(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::size_t mask = slots_.size() - 1;
    for (auto at = static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15ULL) >> shift_);; at = (at + 1) & mask) {
      if (slots_[at] == bits) return false;
      if (slots_[at] == kEmpty) {
        slots_[at] = bits;
        ++size_;
        return true;
      }
    }
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kEmpty = 0x7ff8dead0000beefULL;
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

ColumnSummary summarise_column(std::span<const double> values, std::size_t cap) {
  ColumnSummary out;
  // Counting stops once more than `cap` values are met: the table never holds more.
  DistinctDoubles seen(cap + 1);
  bool counting = true;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) continue;
    ++out.present;
    if (!forms_edges(v)) continue;
    // The first of equal extremes (0.0 and -0.0) is kept.
    minimum = std::min(minimum, v);
    maximum = std::max(maximum, v);
    ++out.in_range;
    if (counting && seen.insert(v == 0.0 ? 0.0 : v)) {
      if (std::floor(v) != v) out.whole = false;
      if (seen.size() > cap) counting = false;
    }
  }
  if (out.in_range > 0) {
    out.minimum = minimum;
    out.maximum = maximum;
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
      if (out.edges[i - 1] < out.edges[i]) continue;
      // Extremes too close for `count` distinct edges differ in their last digits only (the
      // probabilities a model gives rows of the same leaves, summed in another order): they
      // are binned as their one value, as pandas bins a column of one value.
      if (!single) return cut_extremes(minimum, minimum, count);
      return std::nullopt;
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
