#include "core/metrics/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics {
namespace {

constexpr std::size_t kLeafRows = 30;
constexpr std::size_t kQueryBlock = 256;

// The squared distance between two rows of `columns` values, the columns added in order.
double squared_distance(const double* a, const double* b, std::size_t columns) {
  double sum = 0.0;
  for (std::size_t c = 0; c < columns; ++c) {
    const double gap = a[c] - b[c];
    sum += gap * gap;
  }
  return sum;
}

// The column of widest spread among the rows order[begin, end) (the first of equal ones)
// and its spread.
std::pair<std::size_t, double> widest_column(std::span<const double> values, std::size_t columns,
                                             const std::vector<std::size_t>& order, std::size_t begin,
                                             std::size_t end) {
  std::size_t widest = 0;
  double spread = 0.0;
  for (std::size_t c = 0; c < columns; ++c) {
    double high = values[order[begin] * columns + c];
    double low = high;
    for (std::size_t i = begin + 1; i < end; ++i) {
      const double v = values[order[i] * columns + c];
      high = std::fmax(high, v);
      low = std::fmin(low, v);
    }
    if (high - low > spread) {
      spread = high - low;
      widest = c;
    }
  }
  return {widest, spread};
}

// A ball of the tree: its rows are order[begin, end), all within `radius` of `centre`.
struct Ball {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool leaf = true;
  double radius = 0.0;
};

// A ball tree laid out as scikit-learn's BallTree lays out its own (leaves of 30 to 60 rows,
// node i's children at 2i+1 and 2i+2, each split at the median row of the widest column,
// equal values ordered by row number), and searched in the same order with the same
// comparisons, so that among equally distant rows the same ones are kept.
class BallTree {
 public:
  BallTree(std::span<const double> values, std::size_t rows, std::size_t columns)
      : values_(values), columns_(columns), order_(rows) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const double ratio = std::max(1.0, static_cast<double>(rows - 1) / static_cast<double>(kLeafRows));
    const auto levels = static_cast<std::size_t>(std::log2(ratio) + 1.0);
    balls_.resize((std::size_t{1} << levels) - 1);
    centres_.assign(balls_.size() * columns_, 0.0);
    build(0, 0, rows);
  }

  // The k nearest rows of `row`, nearest first, written to `out`; `distances` is room for k values.
  void query(std::size_t row, std::size_t k, std::span<std::int64_t> out, std::vector<double>& distances) const {
    const double* point = values_.data() + row * columns_;
    distances.assign(k, std::numeric_limits<double>::infinity());
    std::fill(out.begin(), out.end(), 0);
    search(0, point, out, distances, reach(0, point));
    // Nearest first (equal distances keep their order in the heap).
    std::vector<std::size_t> ranks(k);
    std::iota(ranks.begin(), ranks.end(), std::size_t{0});
    std::stable_sort(ranks.begin(), ranks.end(),
                     [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
    std::vector<std::int64_t> sorted(k);
    for (std::size_t j = 0; j < k; ++j) sorted[j] = out[ranks[j]];
    std::copy(sorted.begin(), sorted.end(), out.begin());
  }

 private:
  double squared(const double* a, const double* b) const { return squared_distance(a, b, columns_); }

  const double* row_values(std::size_t row) const { return values_.data() + row * columns_; }

  // The squared distance from the point to the ball's surface, 0 inside it.
  double reach(std::size_t ball, const double* point) const {
    const double d = std::fmax(0.0, std::sqrt(squared(point, &centres_[ball * columns_])) - balls_[ball].radius);
    return d * d;
  }

  void build(std::size_t ball, std::size_t begin, std::size_t end) {
    double* centre = &centres_[ball * columns_];
    for (std::size_t i = begin; i < end; ++i) {
      const double* point = row_values(order_[i]);
      for (std::size_t c = 0; c < columns_; ++c) centre[c] += point[c];
    }
    const auto count = static_cast<double>(end - begin);
    for (std::size_t c = 0; c < columns_; ++c) centre[c] /= count;
    double radius = 0.0;
    for (std::size_t i = begin; i < end; ++i) radius = std::fmax(radius, squared(centre, row_values(order_[i])));
    Ball& node = balls_[ball];
    node.begin = begin;
    node.end = end;
    node.radius = std::sqrt(radius);
    node.leaf = 2 * ball + 1 >= balls_.size() || end - begin < 2;
    if (node.leaf) return;
    const std::size_t widest = widest_column(values_, columns_, order_, begin, end).first;
    const std::size_t middle = begin + (end - begin) / 2;
    auto before = [&](std::size_t a, std::size_t b) {
      const double left = values_[a * columns_ + widest];
      const double right = values_[b * columns_ + widest];
      return left == right ? a < b : left < right;
    };
    auto first = order_.begin() + static_cast<std::ptrdiff_t>(begin);
    std::nth_element(first, order_.begin() + static_cast<std::ptrdiff_t>(middle),
                     order_.begin() + static_cast<std::ptrdiff_t>(end), before);
    build(2 * ball + 1, begin, middle);
    build(2 * ball + 2, middle, end);
  }

  // Offers a row to the max-heap of the k nearest so far (distances[0] the farthest kept):
  // only a row strictly nearer than the farthest enters.
  static void offer(std::span<std::int64_t> rows, std::vector<double>& distances, double d, std::size_t row) {
    const std::size_t size = distances.size();
    if (d >= distances[0]) return;
    std::size_t at = 0;
    while (true) {
      const std::size_t left = 2 * at + 1;
      const std::size_t right = left + 1;
      std::size_t swap = 0;
      if (left >= size) break;
      if (right >= size) {
        if (distances[left] > d)
          swap = left;
        else
          break;
      } else if (distances[left] >= distances[right]) {
        if (d < distances[left])
          swap = left;
        else
          break;
      } else {
        if (d < distances[right])
          swap = right;
        else
          break;
      }
      distances[at] = distances[swap];
      rows[at] = rows[swap];
      at = swap;
    }
    distances[at] = d;
    rows[at] = static_cast<std::int64_t>(row);
  }

  void search(std::size_t ball, const double* point, std::span<std::int64_t> rows, std::vector<double>& distances,
              double bound) const {
    const Ball& node = balls_[ball];
    if (bound > distances[0]) return;
    if (node.leaf) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        offer(rows, distances, squared(point, row_values(order_[i])), order_[i]);
      }
      return;
    }
    const std::size_t left = 2 * ball + 1;
    const std::size_t right = left + 1;
    const double left_bound = reach(left, point);
    const double right_bound = reach(right, point);
    if (left_bound <= right_bound) {
      search(left, point, rows, distances, left_bound);
      search(right, point, rows, distances, right_bound);
    } else {
      search(right, point, rows, distances, right_bound);
      search(left, point, rows, distances, left_bound);
    }
  }

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<Ball> balls_;
  std::vector<double> centres_;
};

// A k-d tree over the same matrix, for the neighbourhood consistency of whole-number
// predictions: it finds each row's k + 1 nearest distances (as the ball tree computes them,
// column after column), which tell the k nearest rows apart from the rest unless the k-th
// and the (k + 1)-th are equal. Then those rows are the ball tree's too, in whatever order,
// and the sum of their predictions is exact; at such a tie the ball tree itself is asked.
class KdTree {
 public:
  KdTree(std::span<const double> values, std::size_t rows, std::size_t columns)
      : values_(values), columns_(columns), order_(rows) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    nodes_.reserve(2 * (rows / kKdLeafRows + 1));
    build(0, rows);
  }

  // The k + 1 smallest squared distances from `row` (fewer when the matrix holds fewer rows),
  // ascending, with their rows.
  void query(std::size_t row, std::size_t k, std::vector<std::pair<double, std::size_t>>& heap) const {
    heap.clear();
    search(0, values_.data() + row * columns_, k + 1, heap);
    std::sort_heap(heap.begin(), heap.end());
  }

 private:
  static constexpr std::size_t kKdLeafRows = 12;

  struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t column = 0;
    double split = 0.0;
    std::size_t left = 0;  // 0: a leaf (the root is never a child)
    std::size_t right = 0;
  };

  double squared(const double* a, const double* b) const { return squared_distance(a, b, columns_); }

  std::size_t build(std::size_t begin, std::size_t end) {
    const std::size_t at = nodes_.size();
    nodes_.push_back(Node{begin, end, 0, 0.0, 0, 0});
    if (end - begin <= kKdLeafRows) return at;
    const auto [widest_found, spread] = widest_column(values_, columns_, order_, begin, end);
    const std::size_t widest = widest_found;
    if (spread == 0.0) return at;  // every row alike: one leaf
    const std::size_t middle = begin + (end - begin) / 2;
    auto first = order_.begin() + static_cast<std::ptrdiff_t>(begin);
    std::nth_element(
        first, order_.begin() + static_cast<std::ptrdiff_t>(middle), order_.begin() + static_cast<std::ptrdiff_t>(end),
        [&](std::size_t a, std::size_t b) { return values_[a * columns_ + widest] < values_[b * columns_ + widest]; });
    const double split = values_[order_[middle] * columns_ + widest];
    const std::size_t left = build(begin, middle);
    const std::size_t right = build(middle, end);
    Node& node = nodes_[at];
    node.column = widest;
    node.split = split;
    node.left = left;
    node.right = right;
    return at;
  }

  // The rows left of a node's split hold values <= `split` in its column and those right of
  // it values >= `split`, so a side's rows are at least the gap to the split away (rounding
  // keeps that order); a side is skipped only when that is farther than the farthest kept.
  void search(std::size_t at, const double* point, std::size_t wanted,
              std::vector<std::pair<double, std::size_t>>& heap) const {
    const Node& node = nodes_[at];
    if (node.left == 0) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const std::size_t row = order_[i];
        const double d = squared(point, values_.data() + row * columns_);
        if (heap.size() < wanted) {
          heap.emplace_back(d, row);
          std::push_heap(heap.begin(), heap.end());
        } else if (d < heap.front().first) {
          std::pop_heap(heap.begin(), heap.end());
          heap.back() = {d, row};
          std::push_heap(heap.begin(), heap.end());
        }
      }
      return;
    }
    const double gap = point[node.column] - node.split;
    const std::size_t near = gap <= 0.0 ? node.left : node.right;
    const std::size_t far = gap <= 0.0 ? node.right : node.left;
    search(near, point, wanted, heap);
    if (heap.size() < wanted || gap * gap <= heap.front().first) search(far, point, wanted, heap);
  }

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<Node> nodes_;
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
  const BallTree tree(values, rows, columns);
  std::vector<std::int64_t> out(rows * k);
  common::parallel_blocks(rows, kQueryBlock, [&](std::size_t begin, std::size_t end) {
    std::vector<double> distances;
    for (std::size_t r = begin; r < end; ++r)
      tree.query(r, k, std::span<std::int64_t>(out).subspan(r * k, k), distances);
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
  // Each row's neighbours' sum of predictions, then the gaps added up row after row.
  const KdTree tree(scaled, rows, columns);
  std::once_flag ball_made;
  std::unique_ptr<BallTree> ball;
  std::vector<double> sums(rows);
  common::parallel_blocks(rows, kQueryBlock, [&](std::size_t begin, std::size_t end) {
    std::vector<std::pair<double, std::size_t>> nearest;
    std::vector<double> distances;
    std::vector<std::int64_t> listed(k);
    for (std::size_t r = begin; r < end; ++r) {
      tree.query(r, k, nearest);
      double sum = 0.0;
      if (nearest.size() > k && nearest[k].first == nearest[k - 1].first) {
        std::call_once(ball_made, [&] { ball = std::make_unique<BallTree>(scaled, rows, columns); });
        ball->query(r, k, listed, distances);
        for (std::size_t j = 0; j < k; ++j) sum += predictions[static_cast<std::size_t>(listed[j])];
      } else {
        for (std::size_t j = 0; j < k; ++j) sum += predictions[nearest[j].second];
      }
      sums[r] = sum;
    }
  });
  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) total += std::fabs(predictions[i] - sums[i] / static_cast<double>(k));
  return 1.0 - total / static_cast<double>(rows);
}

}  // namespace pellar::core::metrics
