#include "engine/anomaly_detection/detectors/correlation_matrix.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kRowBlock = 8192;

}  // namespace

std::vector<double> pairwise_correlations(std::span<const std::span<const double>> columns,
                                          std::span<const char> defined) {
  const std::size_t k = columns.size();
  std::vector<double> out(k < 2 ? 0 : k * (k - 1) / 2, kNaN);
  if (k < 2) return out;
  const std::size_t n = columns[0].size();
  Matrix unit = Matrix::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
  std::vector<char> usable(k, 0);
  common::parallel_blocks(k, 1, [&](std::size_t begin, std::size_t end) {
    std::vector<double> squares(n);
    for (std::size_t c = begin; c < end; ++c) {
      if (!defined[c] || n < 2) continue;
      const double mean = pellar::core::datasets::pairwise_sum(columns[c]) / static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) squares[i] = (columns[c][i] - mean) * (columns[c][i] - mean);
      const double norm = std::sqrt(pellar::core::datasets::pairwise_sum(squares));
      if (!(norm > 0.0)) continue;
      for (std::size_t i = 0; i < n; ++i) unit(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) = (columns[c][i] - mean) / norm;
      usable[c] = 1;
    }
  });
  // Z'Z by row blocks: each worker sums the products of its blocks, the sums are added once.
  Matrix products = Matrix::Zero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  std::mutex merge;
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  common::parallel_blocks(blocks, 1, [&](std::size_t begin, std::size_t end) {
    Matrix local = Matrix::Zero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
    for (std::size_t b = begin; b < end; ++b) {
      const auto first = static_cast<Eigen::Index>(b * kRowBlock);
      const auto rows = static_cast<Eigen::Index>(std::min(kRowBlock, n - b * kRowBlock));
      const auto block = unit.middleRows(first, rows);
      local.noalias() += block.transpose() * block;
    }
    const std::lock_guard<std::mutex> lock(merge);
    products += local;
  });
  std::size_t p = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i + 1; j < k; ++j, ++p) {
      if (usable[i] && usable[j]) {
        out[p] = std::clamp(products(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)), -1.0, 1.0);
      }
    }
  }
  return out;
}

}  // namespace pellar::engine::anomaly_detection::detectors
