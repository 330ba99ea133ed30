#include "core/metrics/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"

namespace pellar::core::metrics {
namespace {

constexpr std::size_t kLeafRows = 16;
constexpr std::size_t kQueryBlock = 256;

// A node of the k-d tree: its rows are order[begin, end); an inner node splits them on
// `dimension` at `cut` (the left child's rows lie at or below it, the right one's at or above).
struct KdNode {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t dimension = 0;
  double cut = 0.0;
  std::int64_t left = -1;
  std::int64_t right = -1;
};

class KdTree {
 public:
  KdTree(std::span<const double> values, std::size_t rows, std::size_t columns)
      : values_(values), columns_(columns), order_(rows) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    nodes_.reserve(2 * rows / kLeafRows + 2);
    build(0, rows);
  }

  // The k nearest rows of `row`, nearest first, written to `out`; `offsets` is room for one
  // value a column.
  void query(std::size_t row, std::size_t k, std::span<std::int64_t> out, std::vector<double>& offsets) const {
    const double* point = values_.data() + row * columns_;
    std::vector<std::pair<double, std::size_t>> best;  // a max-heap on (distance, row)
    best.reserve(k + 1);
    offsets.assign(columns_, 0.0);
    search(0, point, k, 0.0, offsets, best);
    std::sort_heap(best.begin(), best.end());
    for (std::size_t j = 0; j < k; ++j) out[j] = static_cast<std::int64_t>(best[j].second);
  }

  // The rows in the order of the tree's leaves: neighbouring rows are queried one after the other.
  const std::vector<std::size_t>& order() const { return order_; }

 private:
  double distance(const double* point, std::size_t row) const {
    const double* other = values_.data() + row * columns_;
    double sum = 0.0;
    for (std::size_t c = 0; c < columns_; ++c) {
      const double gap = point[c] - other[c];
      sum += gap * gap;
    }
    return sum;
  }

  std::int64_t build(std::size_t begin, std::size_t end) {
    const auto index = static_cast<std::int64_t>(nodes_.size());
    nodes_.push_back(KdNode{begin, end});
    if (end - begin <= kLeafRows || columns_ == 0) return index;
    // The widest dimension, split at its median row.
    std::size_t widest = 0;
    double spread = -1.0;
    for (std::size_t c = 0; c < columns_; ++c) {
      double low = std::numeric_limits<double>::infinity();
      double high = -low;
      for (std::size_t i = begin; i < end; ++i) {
        const double v = values_[order_[i] * columns_ + c];
        low = std::min(low, v);
        high = std::max(high, v);
      }
      if (high - low > spread) {
        spread = high - low;
        widest = c;
      }
    }
    if (spread <= 0.0) return index;  // all rows at one point: a leaf
    const std::size_t middle = begin + (end - begin) / 2;
    auto at = [&](std::size_t row) { return values_[row * columns_ + widest]; };
    std::nth_element(
        order_.begin() + static_cast<std::ptrdiff_t>(begin), order_.begin() + static_cast<std::ptrdiff_t>(middle),
        order_.begin() + static_cast<std::ptrdiff_t>(end), [&](std::size_t a, std::size_t b) { return at(a) < at(b); });
    const double cut = at(order_[middle]);
    const std::int64_t left = build(begin, middle);
    const std::int64_t right = build(middle, end);
    KdNode& node = nodes_[static_cast<std::size_t>(index)];
    node.dimension = widest;
    node.cut = cut;
    node.left = left;
    node.right = right;
    return index;
  }

  static void offer(std::vector<std::pair<double, std::size_t>>& best, std::size_t k, double d, std::size_t row) {
    const std::pair<double, std::size_t> candidate{d, row};
    if (best.size() < k) {
      best.push_back(candidate);
      std::push_heap(best.begin(), best.end());
    } else if (candidate < best.front()) {
      std::pop_heap(best.begin(), best.end());
      best.back() = candidate;
      std::push_heap(best.begin(), best.end());
    }
  }

  // `reach` is the squared distance from the point to the node's cell, built up from the
  // point's offset from the cell along each column that a cut has bounded (`offsets`).
  void search(std::int64_t index, const double* point, std::size_t k, double reach, std::vector<double>& offsets,
              std::vector<std::pair<double, std::size_t>>& best) const {
    const KdNode& node = nodes_[static_cast<std::size_t>(index)];
    if (node.left < 0) {
      for (std::size_t i = node.begin; i < node.end; ++i) offer(best, k, distance(point, order_[i]), order_[i]);
      return;
    }
    const double gap = point[node.dimension] - node.cut;
    const std::int64_t near = gap <= 0.0 ? node.left : node.right;
    const std::int64_t far = gap <= 0.0 ? node.right : node.left;
    search(near, point, k, reach, offsets, best);
    const double before = offsets[node.dimension];
    const double far_reach = reach - before * before + gap * gap;
    // A row at the same distance as the worst kept one may still come first by its number.
    if (best.size() < k || far_reach <= best.front().first) {
      offsets[node.dimension] = gap;
      search(far, point, k, far_reach, offsets, best);
      offsets[node.dimension] = before;
    }
  }

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<KdNode> nodes_;
};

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
  const KdTree tree(values, rows, columns);
  std::vector<std::int64_t> out(rows * k);
  common::parallel_blocks(rows, kQueryBlock, [&](std::size_t begin, std::size_t end) {
    std::vector<double> offsets;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t r = tree.order()[i];
      tree.query(r, k, std::span<std::int64_t>(out).subspan(r * k, k), offsets);
    }
  });
  return out;
}

std::vector<std::int64_t> standardised_nearest_rows(std::span<const double> values, std::size_t rows,
                                                    std::size_t columns, std::size_t k) {
  // Refused as scikit-learn refuses them: an infinite value when scaling, a gap when searching.
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isinf(v); })) {
    throw common::InvalidArgument("Input X contains infinity or a value too large for dtype('float64').");
  }
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    throw common::InvalidArgument(
        "Input X contains NaN. NearestNeighbors does not accept missing values encoded as NaN natively.");
  }
  std::vector<double> scaled(values.begin(), values.end());
  standardise_columns(scaled, rows, columns);
  return nearest_rows(scaled, rows, columns, k);
}

}  // namespace pellar::core::metrics
