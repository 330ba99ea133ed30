/*
 * Computes correlations for all column pairs through one matrix product. column_pair_correlations
 * marks columns holding NaN as undefined, swaps in ranks for Spearman and hands over to
 * pairwise_correlations. That function normalises each usable column, multiplies the result by its
 * own transpose in row chunks and reads the upper triangle into a flat list.
 */
#include "engine/anomaly_detection/detectors/correlation_matrix.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/measures/correlation_kernels.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kRowBlock = 8192;
// At most this many chunks of rows, each with a k x k partial product of its own.
constexpr std::size_t kMaxChunks = 64;

}  // namespace

std::vector<double> pairwise_correlations(std::span<const std::span<const double>> columns,
                                          std::span<const char> defined, std::size_t max_threads) {
  const std::size_t k = columns.size();
  // Pairs start as NaN, so those with an unusable column need no further handling. Four columns
  // give 4 * 3 / 2 = 6 entries.
  std::vector<double> out(k < 2 ? 0 : k * (k - 1) / 2, kNaN);
  if (k < 2) return out;
  const std::size_t n = columns[0].size();
  Matrix unit = Matrix::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
  std::vector<char> usable(k, 0);
  common::parallel_blocks(
      k, 1,
      [&](std::size_t begin, std::size_t end) {
        std::vector<double> squares(n);
        for (std::size_t c = begin; c < end; ++c) {
          if (!defined[c] || n < 2) continue;
          const double mean = pellar::core::datasets::pairwise_sum(columns[c]) / static_cast<double>(n);
          for (std::size_t i = 0; i < n; ++i) squares[i] = (columns[c][i] - mean) * (columns[c][i] - mean);
          const double norm = std::sqrt(pellar::core::datasets::pairwise_sum(squares));
          // Written as a negation so that a NaN norm, as infinite values produce, is rejected
          // along with zero. The column then stays all zeros in the matrix and unmarked in usable.
          if (!(norm > 0.0)) continue;
          for (std::size_t i = 0; i < n; ++i)
            unit(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) = (columns[c][i] - mean) / norm;
          usable[c] = 1;
        }
      },
      max_threads);
  // Z'Z by chunks of rows: each chunk's product is its own, and the chunks are added in order.
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  // Chunks grow in whole multiples of kRowBlock to stay within kMaxChunks: 1,000,000 rows are 123
  // blocks, so a chunk takes 2 blocks (16384 rows) and there are 62 chunks. The thread count must
  // not enter this sum, because a different split changes the rounding.
  const std::size_t chunk_rows = kRowBlock * std::max<std::size_t>(1, (blocks + kMaxChunks - 1) / kMaxChunks);
  const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
  std::vector<Matrix> partial(chunks);
  common::parallel_blocks(
      chunks, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
          const auto first = static_cast<Eigen::Index>(c * chunk_rows);
          const auto rows = static_cast<Eigen::Index>(std::min(chunk_rows, n - c * chunk_rows));
          const auto block = unit.middleRows(first, rows);
          partial[c].noalias() = block.transpose() * block;
        }
      },
      max_threads);
  Matrix products = Matrix::Zero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  // Floating-point addition is not associative, so adding in index order rather than completion
  // order keeps the result repeatable.
  for (const Matrix& chunk : partial) products += chunk;
  std::size_t p = 0;
  for (std::size_t i = 0; i < k; ++i) {
    // p advances for unusable pairs too, which keeps each coefficient at its pair's position.
    for (std::size_t j = i + 1; j < k; ++j, ++p) {
      if (usable[i] && usable[j]) {
        // Rounding can push a perfect correlation slightly past 1, hence the clamp.
        out[p] = std::clamp(products(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)), -1.0, 1.0);
      }
    }
  }
  return out;
}

std::vector<double> column_pair_correlations(std::span<const std::span<const double>> columns, bool spearman) {
  const std::size_t k = columns.size();
  std::vector<std::vector<double>> ranks(k);
  std::vector<std::span<const double>> series(columns.begin(), columns.end());
  std::vector<char> defined(k);
  common::parallel_blocks(k, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      defined[c] = std::none_of(series[c].begin(), series[c].end(), [](double value) { return std::isnan(value); });
      if (defined[c] && spearman) {
        ranks[c] = pellar::core::measures::average_ranks(series[c]);
        // The span now points into ranks[c]. ranks was sized before the loop and outlives the call
        // below, so the view stays valid.
        series[c] = ranks[c];
      }
    }
  });
  return pairwise_correlations(series, defined);
}

}  // namespace pellar::engine::anomaly_detection::detectors
