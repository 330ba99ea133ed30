#include "core/metrics/anderson_darling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "core/metrics/anderson_darling_ties.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Below this many values per thread the sort and the walk are not worth handing to threads.
constexpr std::size_t kParallelMin = std::size_t{1} << 15;
constexpr std::size_t kMaxThreads = 8;

// The levels of the interpolation table and its three coefficient rows: for m = k - 1
// samples beyond the first, the critical value is b0 + b1 / sqrt(m) + b2 / m.
constexpr std::array<double, 7> kLevels{0.25, 0.1, 0.05, 0.025, 0.01, 0.005, 0.001};
constexpr std::array<double, 7> kB0{0.675, 1.281, 1.645, 1.96, 2.326, 2.573, 3.085};
constexpr std::array<double, 7> kB1{-0.245, 0.25, 0.678, 1.149, 1.822, 2.364, 3.615};
constexpr std::array<double, 7> kB2{-0.105, -0.305, -0.362, -0.391, -0.396, -0.345, -0.154};

// Neumaier's compensated sum: the statistic adds up to millions of terms of mixed size.
class CompensatedSum {
 public:
  void add(double value) {
    const double total = sum_ + value;
    if (std::fabs(sum_) >= std::fabs(value)) {
      carry_ += (sum_ - total) + value;
    } else {
      carry_ += (value - total) + sum_;
    }
    sum_ = total;
  }
  double value() const { return sum_ + carry_; }

 private:
  double sum_ = 0.0;
  double carry_ = 0.0;
};

std::array<double, 7> critical_values() {
  std::array<double, 7> critical{};
  const double m = 1.0;
  for (std::size_t i = 0; i < critical.size(); ++i) critical[i] = kB0[i] + kB1[i] / std::sqrt(m) + kB2[i] / m;
  return critical;
}

// The least-squares quadratic through (critical value, log level), highest power first.
// The normal equations are solved in extended precision: the fit is made once.
std::array<double, 3> significance_fit(const std::array<double, 7>& critical) {
  long double normal[3][4] = {};
  for (std::size_t i = 0; i < critical.size(); ++i) {
    const long double x = critical[i];
    const long double powers[3] = {x * x, x, 1.0L};
    const long double y = std::log(static_cast<long double>(kLevels[i]));
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) normal[row][column] += powers[row] * powers[column];
      normal[row][3] += powers[row] * y;
    }
  }
  for (int pivot = 0; pivot < 3; ++pivot) {
    int best = pivot;
    for (int row = pivot + 1; row < 3; ++row) {
      if (std::fabs(normal[row][pivot]) > std::fabs(normal[best][pivot])) best = row;
    }
    for (int column = 0; column < 4; ++column) std::swap(normal[pivot][column], normal[best][column]);
    for (int row = 0; row < 3; ++row) {
      if (row == pivot) continue;
      const long double factor = normal[row][pivot] / normal[pivot][pivot];
      for (int column = pivot; column < 4; ++column) normal[row][column] -= factor * normal[pivot][column];
    }
  }
  return {static_cast<double>(normal[0][3] / normal[0][0]), static_cast<double>(normal[1][3] / normal[1][1]),
          static_cast<double>(normal[2][3] / normal[2][2])};
}

struct Table {
  std::array<double, 7> critical;
  std::array<double, 3> fit;
  double smallest;
  double largest;
};

const Table& table() {
  static const Table kTable = [] {
    Table made{};
    made.critical = critical_values();
    made.fit = significance_fit(made.critical);
    made.smallest = *std::min_element(made.critical.begin(), made.critical.end());
    made.largest = *std::max_element(made.critical.begin(), made.critical.end());
    return made;
  }();
  return kTable;
}

// Both samples cut into the same value ranges (buckets) by splitters taken from the
// pooled data, each range sorted on its own: equal values share a bucket, so the buckets
// concatenated are the sorted sample, and the walk over the distinct values can start in
// every bucket at once.
struct SortedSample {
  std::vector<double> values;
  /// Bucket b holds values[bounds[b], bounds[b + 1]).
  std::vector<std::size_t> bounds;
};

// The number of splitters at or below `value`: a binary search whose steps are selects, not
// branches, since the branch on random data is a coin toss.
std::size_t bucket_of(const std::vector<double>& splitters, double value) {
  const double* base = splitters.data();
  std::size_t remaining = splitters.size();
  if (remaining == 0) return 0;
  while (remaining > 1) {
    const std::size_t half = remaining / 2;
    base = base[half] <= value ? base + half : base;
    remaining -= half;
  }
  return static_cast<std::size_t>(base - splitters.data()) + (*base <= value ? 1 : 0);
}

// Splitters at evenly spaced ranks of a regular sample of the pooled values, without repeats.
std::vector<double> choose_splitters(std::span<const double> first, std::span<const double> second,
                                     std::size_t buckets) {
  constexpr std::size_t kOversampling = 32;
  const std::size_t total = first.size() + second.size();
  const std::size_t picks = buckets * kOversampling;
  std::vector<double> sample;
  sample.reserve(picks);
  for (std::size_t pick = 0; pick < picks; ++pick) {
    const std::size_t at = pick * total / picks;
    sample.push_back(at < first.size() ? first[at] : second[at - first.size()]);
  }
  std::sort(sample.begin(), sample.end());
  std::vector<double> splitters;
  for (std::size_t bucket = 1; bucket < buckets; ++bucket) splitters.push_back(sample[bucket * kOversampling]);
  splitters.erase(std::unique(splitters.begin(), splitters.end()), splitters.end());
  return splitters;
}

// Moves the values into their buckets in two passes over `chunks` contiguous parts of the
// sample (count, then place), each part on its own thread.
SortedSample partition(std::span<const double> sample, const std::vector<double>& splitters, std::size_t chunks) {
  const std::size_t count = sample.size();
  const std::size_t buckets = splitters.size() + 1;
  SortedSample out;
  out.values.resize(count);
  out.bounds.assign(buckets + 1, count);
  out.bounds[0] = 0;
  if (buckets == 1) {
    std::copy(sample.begin(), sample.end(), out.values.begin());
    return out;
  }
  chunks = std::max<std::size_t>(1, std::min(chunks, count / kParallelMin));
  std::vector<std::uint16_t> ids(count);
  std::vector<std::size_t> places(chunks * buckets, 0);
  auto begin_of = [&](std::size_t chunk) { return count * chunk / chunks; };
  common::parallel_blocks(
      chunks, 1,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t chunk = first; chunk < last; ++chunk) {
          std::size_t* tally = places.data() + chunk * buckets;
          for (std::size_t i = begin_of(chunk); i < begin_of(chunk + 1); ++i) {
            const std::size_t bucket = bucket_of(splitters, sample[i]);
            ids[i] = static_cast<std::uint16_t>(bucket);
            ++tally[bucket];
          }
        }
      },
      chunks);
  std::size_t offset = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    out.bounds[bucket] = offset;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk)
      offset += std::exchange(places[chunk * buckets + bucket], offset);
  }
  common::parallel_blocks(
      chunks, 1,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t chunk = first; chunk < last; ++chunk) {
          std::size_t* place = places.data() + chunk * buckets;
          for (std::size_t i = begin_of(chunk); i < begin_of(chunk + 1); ++i) out.values[place[ids[i]]++] = sample[i];
        }
      },
      chunks);
  return out;
}

// The terms behind the midrank statistic A2akN (equation 7 of Scholz and Stephens) at the
// distinct values of one bucket of both sorted samples, in value order. Each term depends
// only on the counts below and at its value, so the terms are the same however the buckets
// fall; the caller sums them in value order, which makes the statistic the same to the bit
// whatever the thread count or the order of the input.
struct MidrankSums {
  std::vector<double> first;
  std::vector<double> second;
  std::size_t distinct = 0;
  /// Where asked for, each sample's count at the bucket's distinct values while they are
  /// no more than `kTiedDistinctMax`.
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
};

MidrankSums midrank_sums(const SortedSample& first, const SortedSample& second, std::size_t bucket, bool counted) {
  const double n1 = static_cast<double>(first.values.size());
  const double n2 = static_cast<double>(second.values.size());
  const double total = n1 + n2;
  const std::vector<double>& a = first.values;
  const std::vector<double>& b = second.values;
  std::size_t i = first.bounds[bucket];
  std::size_t j = second.bounds[bucket];
  const std::size_t end1 = first.bounds[bucket + 1];
  const std::size_t end2 = second.bounds[bucket + 1];
  MidrankSums sums;
  while (i < end1 || j < end2) {
    const double z = (j == end2 || (i < end1 && a[i] < b[j])) ? a[i] : b[j];
    const std::size_t below1 = i;
    const std::size_t below2 = j;
    while (i < end1 && a[i] == z) ++i;
    while (j < end2 && b[j] == z) ++j;
    ++sums.distinct;
    const double tied1 = static_cast<double>(i - below1);
    const double tied2 = static_cast<double>(j - below2);
    const double tied = tied1 + tied2;
    if (counted && sums.distinct <= kTiedDistinctMax) {
      sums.counts.emplace_back(static_cast<std::int64_t>(i - below1), static_cast<std::int64_t>(j - below2));
    }
    // B_j: the pooled midrank of z; M_ij: sample i's count up to z less half its ties.
    const double midrank = static_cast<double>(below1 + below2) + tied / 2.0;
    const double weight = tied / total / (midrank * (total - midrank) - total * tied / 4.0);
    const double d1 = total * (static_cast<double>(i) - tied1 / 2.0) - midrank * n1;
    const double d2 = total * (static_cast<double>(j) - tied2 / 2.0) - midrank * n2;
    sums.first.push_back(weight * (d1 * d1));
    sums.second.push_back(weight * (d2 * d2));
  }
  return sums;
}

// A2akN of two non-empty samples without NaN; `distinct` receives the number of distinct
// values between them, and `tied` (where given) their counts at those values while they are
// few (else none).
double midrank_statistic(std::span<const double> first, std::span<const double> second, std::size_t& distinct,
                         std::optional<TiedCounts>* tied) {
  const std::size_t total = first.size() + second.size();
  const std::size_t hardware = common::usable_threads();
  const std::size_t threads = total < 2 * kParallelMin ? 1 : std::min(hardware, kMaxThreads);
  // A few buckets per thread even out buckets that the splitters cut unevenly.
  const std::vector<double> splitters =
      threads == 1 ? std::vector<double>{} : choose_splitters(first, second, 4 * threads);
  const std::size_t buckets = splitters.size() + 1;
  SortedSample sorted1;
  SortedSample sorted2;
  common::parallel_invoke([&] { sorted1 = partition(first, splitters, (threads + 1) / 2); },
                          [&] { sorted2 = partition(second, splitters, (threads + 1) / 2); });
  common::parallel_blocks(
      2 * buckets, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
          SortedSample& sample = task % 2 == 0 ? sorted1 : sorted2;
          const std::size_t bucket = task / 2;
          std::sort(sample.values.begin() + static_cast<std::ptrdiff_t>(sample.bounds[bucket]),
                    sample.values.begin() + static_cast<std::ptrdiff_t>(sample.bounds[bucket + 1]));
        }
      },
      threads);
  std::vector<MidrankSums> parts(buckets);
  common::parallel_blocks(
      buckets, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t bucket = begin; bucket < end; ++bucket) {
          parts[bucket] = midrank_sums(sorted1, sorted2, bucket, tied != nullptr);
        }
      },
      threads);
  CompensatedSum sum1;
  CompensatedSum sum2;
  distinct = 0;
  for (const MidrankSums& part : parts) {
    for (double term : part.first) sum1.add(term);
    for (double term : part.second) sum2.add(term);
    distinct += part.distinct;
  }
  if (tied != nullptr) {
    tied->reset();
    if (distinct >= 2 && distinct <= kTiedDistinctMax) {
      TiedCounts& counts = tied->emplace();
      for (const MidrankSums& part : parts) {
        for (const auto& [own, other] : part.counts) {
          counts.first.push_back(own);
          counts.pooled.push_back(own + other);
        }
      }
    }
  }
  const double n = static_cast<double>(total);
  double statistic = 0.0;
  statistic += sum1.value() / static_cast<double>(first.size());
  statistic += sum2.value() / static_cast<double>(second.size());
  return statistic * ((n - 1.0) / n);
}

// The exact variance of A2akN under the null hypothesis for k = 2 samples of the given
// sizes (Scholz and Stephens, equation 4); needs at least four observations.
double midrank_variance(std::size_t n1, std::size_t n2) {
  const std::size_t count = n1 + n2;
  const double big_n = static_cast<double>(count);
  const double k = 2.0;
  double inverse_sizes = 0.0;
  inverse_sizes += 1.0 / static_cast<double>(n1);
  inverse_sizes += 1.0 / static_cast<double>(n2);
  // h = sum_{i=1}^{N-1} 1/i; g = sum_{i=1}^{N-2} sum_{j=i+1}^{N-1} 1/((N-i) j), taken as
  // the running sums of 1/(N-1), 1/(N-2), ..., 1/2, each over its position 2, 3, ...
  double running = 0.0;
  CompensatedSum g_sum;
  for (std::size_t t = 0; t + 2 < count; ++t) {
    running += 1.0 / static_cast<double>(count - 1 - t);
    g_sum.add(running / static_cast<double>(t + 2));
  }
  const double h = running + 1.0;
  const double g = g_sum.value();
  const double a = (4 * g - 6) * (k - 1) + (10 - 6 * g) * inverse_sizes;
  const double b = (2 * g - 4) * k * k + 8 * h * k + (2 * g - 14 * h - 4) * inverse_sizes - 8 * h + 4 * g - 6;
  const double c = (6 * h + 2 * g - 2) * k * k + (4 * h - 4 * g + 6) * k + (2 * h - 6) * inverse_sizes + 4 * h;
  const double d = (2 * h + 6) * k * k - 4 * h * k;
  const long double n_ext = static_cast<long double>(count);
  const double cube = static_cast<double>(n_ext * n_ext * n_ext);
  const double square = static_cast<double>(n_ext * n_ext);
  return (a * cube + b * square + c * big_n + d) / ((big_n - 1.0) * (big_n - 2.0) * (big_n - 3.0));
}

}  // namespace

std::span<const double, 7> anderson_darling_critical_values() { return std::span<const double, 7>(table().critical); }

double anderson_darling_significance(double statistic) {
  const Table& fitted = table();
  if (statistic < fitted.smallest) return kLevels.front();
  if (statistic > fitted.largest) return kLevels.back();
  const double log_level = (fitted.fit[0] * statistic + fitted.fit[1]) * statistic + fitted.fit[2];
  return std::exp(log_level);
}

std::optional<double> anderson_darling_significance_beyond_table(double statistic) {
  if (!(statistic > table().largest)) return std::nullopt;
  // The statistic on the scale of the one-sample statistic's limit distribution.
  const double limit_sd = std::sqrt(2.0 * (std::numbers::pi * std::numbers::pi - 9.0) / 3.0);
  const double z = 1.0 + limit_sd * statistic;
  if (!std::isfinite(z)) return 0.0;
  // Marsaglia and Marsaglia's upper branch (z >= 2; the largest critical value is beyond it),
  // whose distribution function is exp(-exp(g)): the tail is 1 - exp(-exp(g)), taken by
  // expm1 so that small tails keep their digits.
  const double g = 1.0776 - (2.30695 - (0.43424 - (0.082433 - (0.008056 - 0.0003146 * z) * z) * z) * z) * z;
  return -std::expm1(-std::exp(g));
}

bool holds_nan(std::span<const double> values) {
  bool found = false;
  // No early exit: the loop vectorizes, and a NaN is the rare case.
  for (double value : values) found |= std::isnan(value);
  return found;
}

AndersonDarlingResult anderson_darling_two_sample(std::span<const double> first, std::span<const double> second,
                                                  std::optional<TiedCounts>* tied) {
  if (tied != nullptr) tied->reset();
  // A test with no observations on one side cannot be computed and is taken as no change,
  // as fewer than two distinct values are.
  if (first.empty() || second.empty()) return {kNaN, kNaN, 1.0};
  if (holds_nan(first) || holds_nan(second)) return {kNaN, kNaN, kNaN};
  std::size_t distinct = 0;
  const double midrank = midrank_statistic(first, second, distinct, tied);
  if (distinct < 2) return {kNaN, kNaN, 1.0};
  if (first.size() + second.size() < 4) return {midrank, kNaN, kNaN};
  const double sigma = std::sqrt(midrank_variance(first.size(), second.size()));
  const double statistic = (midrank - 1.0) / sigma;
  return {midrank, statistic, anderson_darling_significance(statistic)};
}

}  // namespace pellar::core::metrics
