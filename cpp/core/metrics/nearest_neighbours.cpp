#include "core/metrics/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/neighbour_searches.hpp"

namespace pellar::core::metrics {
namespace {

constexpr std::size_t kQueryBlock = 256;

// Whether two of the first `count` (ascending) distances of `nearest` are equal.
bool equal_among(const NearestHeap& nearest, std::size_t count) {
  const std::size_t last = std::min(count, nearest.size());
  for (std::size_t j = 1; j < last; ++j) {
    if (nearest[j].first == nearest[j - 1].first) return true;
  }
  return false;
}

// Whether the k-d tree prunes too little to pay for itself: it measures a sample of rows'
// neighbours, and where it looks at more than an eighth of the rows for each, comparing every
// row with every other in blocks is the faster way to the same answer.
bool tree_pays(const KdTree& tree, std::size_t rows, std::size_t wanted) {
  constexpr std::size_t kSample = 16;
  NearestHeap nearest;
  std::vector<double> offsets;
  std::size_t measured = 0;
  for (std::size_t i = 0; i < kSample; ++i)
    measured += tree.query(tree.order()[i * rows / kSample], wanted, nearest, offsets);
  return measured * 8 < kSample * rows;
}

// Each row's k nearest rows through the k-d tree or by comparing every row, the ball tree
// built (once) and asked for the rows those cannot settle; `settled(nearest)` says whether the
// k + 1 nearest (ascending) settle a row, `keep_nearest(row, nearest)` takes them when they do
// and `keep_listed(row, listed)` takes the ball tree's k rows, nearest first, when they do not.
template <typename Settled, typename KeepNearest, typename KeepListed>
void each_row_nearest(std::span<const double> values, std::size_t rows, std::size_t columns, std::size_t k,
                      const Settled& settled, const KeepNearest& keep_nearest, const KeepListed& keep_listed) {
  // A few hundred rows are compared with one another sooner than a tree is built over them.
  constexpr std::size_t kFewRows = 512;
  std::optional<KdTree> tree;
  if (rows > kFewRows) tree.emplace(values, rows, columns);
  std::once_flag ball_made;
  std::unique_ptr<BallTree> ball;
  auto take = [&](std::size_t r, const NearestHeap& nearest, std::vector<std::int64_t>& listed,
                  std::vector<double>& distances) {
    if (settled(nearest)) {
      keep_nearest(r, nearest);
      return;
    }
    std::call_once(ball_made, [&] { ball = std::make_unique<BallTree>(values, rows, columns); });
    ball->query(r, k, listed, distances);
    keep_listed(r, listed);
  };
  if (!tree || !tree_pays(*tree, rows, k + 1)) {
    const EveryRow every(values, rows, columns);
    common::parallel_blocks(rows, kQueryBlock, [&](std::size_t begin, std::size_t end) {
      std::vector<double> distances;
      std::vector<std::int64_t> listed(k);
      every.query(begin, end, k + 1,
                  [&](std::size_t r, const NearestHeap& nearest) { take(r, nearest, listed, distances); });
    });
    return;
  }
  const std::vector<std::size_t>& order = tree->order();
  common::parallel_blocks(rows, kQueryBlock, [&](std::size_t begin, std::size_t end) {
    NearestHeap nearest;
    std::vector<double> offsets;
    std::vector<double> distances;
    std::vector<std::int64_t> listed(k);
    for (std::size_t at = begin; at < end; ++at) {
      const std::size_t r = order[at];
      tree->query(r, k + 1, nearest, offsets);
      take(r, nearest, listed, distances);
    }
  });
}

}  // namespace

void standardise_columns(std::span<double> values, std::size_t rows, std::size_t columns) {
  if (values.size() != rows * columns) throw common::InvalidArgument("the matrix does not hold rows x columns values");
  if (rows == 0) return;
  const auto n = static_cast<double>(rows);
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t c = 0; c < columns; ++c) {
    // The corrected two-pass variance, the sums taken row after row.
    double sum = 0.0;
    for (std::size_t r = 0; r < rows; ++r) sum += values[r * columns + c];
    const double mean = sum / n;
    double correction = 0.0;
    double squares = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double gap = values[r * columns + c] - mean;
      correction += gap;
      squares += gap * gap;
    }
    const double variance = (squares - correction * correction / n) / n;
    const double bound = n * eps * variance + (n * mean * eps) * (n * mean * eps);
    const double scale = variance <= bound ? 1.0 : std::sqrt(variance);
    for (std::size_t r = 0; r < rows; ++r) {
      double& cell = values[r * columns + c];
      cell -= mean;
      cell /= scale;
    }
  }
}

std::vector<std::int64_t> nearest_rows(std::span<const double> values, std::size_t rows, std::size_t columns,
                                       std::size_t k) {
  if (values.size() != rows * columns) throw common::InvalidArgument("the matrix does not hold rows x columns values");
  if (k == 0 || rows < k) {
    throw common::InvalidArgument("Expected n_neighbors <= n_samples_fit, but n_neighbors = " + std::to_string(k) +
                                  ", n_samples_fit = " + std::to_string(rows));
  }
  std::vector<std::int64_t> out(rows * k);
  // Distinct distances among the k + 1 nearest settle the ball tree's rows and their order.
  each_row_nearest(
      values, rows, columns, k, [&](const NearestHeap& nearest) { return !equal_among(nearest, k + 1); },
      [&](std::size_t r, const NearestHeap& nearest) {
        for (std::size_t j = 0; j < k; ++j) out[r * k + j] = static_cast<std::int64_t>(nearest[j].second);
      },
      [&](std::size_t r, const std::vector<std::int64_t>& listed) {
        std::copy(listed.begin(), listed.end(), out.begin() + static_cast<std::ptrdiff_t>(r * k));
      });
  return out;
}

void check_searchable(std::span<const double> values) {
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isinf(v); })) {
    throw common::InvalidArgument("Input X contains infinity or a value too large for dtype('float64').");
  }
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    throw common::InvalidArgument(
        "Input X contains NaN. NearestNeighbors does not accept missing values encoded as NaN natively.");
  }
}

std::vector<std::int64_t> standardised_nearest_rows(std::span<const double> values, std::size_t rows,
                                                    std::size_t columns, std::size_t k) {
  check_searchable(values);
  std::vector<double> scaled(values.begin(), values.end());
  standardise_columns(scaled, rows, columns);
  return nearest_rows(scaled, rows, columns, k);
}

namespace {

// Whether a prediction is a whole number small enough that any k such add up exactly in any
// order.
bool small_whole(double p) {
  constexpr double kExactSums = 4503599627370496.0;  // 2^52
  return std::fabs(p) < kExactSums / 1024.0 && std::trunc(p) == p;
}

// Whether every prediction is the same small whole number: each row's gap to its
// neighbours' mean is then exactly 0, whichever they are.
bool one_whole_number(std::span<const double> predictions) {
  if (predictions.empty() || !small_whole(predictions[0])) return false;
  const double first = predictions[0];
  return std::all_of(predictions.begin(), predictions.end(), [&](double p) { return p == first; });
}

// Whether every prediction is a small whole number.
bool whole_numbers(std::span<const double> predictions) {
  return std::all_of(predictions.begin(), predictions.end(), small_whole);
}

}  // namespace

double standardised_consistency(std::span<const double> values, std::size_t rows, std::size_t columns,
                                std::span<const double> predictions, std::size_t k) {
  if (predictions.size() != rows) throw common::InvalidArgument("one prediction per row is needed");
  check_searchable(values);
  if (k == 0 || rows < k) {
    throw common::InvalidArgument("Expected n_neighbors <= n_samples_fit, but n_neighbors = " + std::to_string(k) +
                                  ", n_samples_fit = " + std::to_string(rows));
  }
  if (one_whole_number(predictions)) return 1.0;
  std::vector<double> scaled(values.begin(), values.end());
  standardise_columns(scaled, rows, columns);
  if (!whole_numbers(predictions))
    return neighbourhood_consistency(predictions, nearest_rows(scaled, rows, columns, k), k);
  // Each row's neighbours' sum of predictions, then the gaps added up row after row. Whole
  // numbers add up exactly in any order, so only a tie at the k-th place leaves a row to the
  // ball tree.
  std::vector<double> sums(rows);
  each_row_nearest(
      scaled, rows, columns, k,
      [&](const NearestHeap& nearest) { return nearest.size() <= k || nearest[k].first != nearest[k - 1].first; },
      [&](std::size_t r, const NearestHeap& nearest) {
        double sum = 0.0;
        for (std::size_t j = 0; j < k; ++j) sum += predictions[nearest[j].second];
        sums[r] = sum;
      },
      [&](std::size_t r, const std::vector<std::int64_t>& listed) {
        double sum = 0.0;
        for (std::size_t j = 0; j < k; ++j) sum += predictions[static_cast<std::size_t>(listed[j])];
        sums[r] = sum;
      });
  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) total += std::fabs(predictions[i] - sums[i] / static_cast<double>(k));
  return 1.0 - total / static_cast<double>(rows);
}

}  // namespace pellar::core::metrics
