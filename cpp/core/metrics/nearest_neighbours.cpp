#include "core/metrics/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include <Eigen/Dense>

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

// The rows nearest to a point as a max-heap of (squared distance, row), the farthest on top.
using NearestHeap = std::vector<std::pair<double, std::size_t>>;

// How far a subtree's box may seem nearer than its rows are: the box's distance is added up
// in another order than a row's, so each may be rounded a little differently. A subtree is
// skipped only when its box lies beyond the farthest row kept by more than that.
constexpr double kBoxSlack = 1.0 + 1e-9;

// A k-d tree over the same matrix that finds each row's k + 1 nearest distances exactly as
// the ball tree computes them (column after column). Where those k + 1 distances differ from
// one another, the ball tree keeps the same k rows in the same order; where the k-th and the
// (k + 1)-th are equal, which rows it keeps follows its order of search, and where two of the
// first k are equal, so does their order: those rows are asked of the ball tree itself.
// A subtree is passed over when the box that holds its rows (the gaps to the cuts on the way
// down, column by column) lies beyond the farthest row kept. Over a hundred columns of a
// user's prepared features (indicators of texts beside numbers) a ball's radius, or the gap
// to the last cut alone, told almost no rows apart, and each row was compared with most of the
// others.
class KdTree {
 public:
  KdTree(std::span<const double> values, std::size_t rows, std::size_t columns)
      : values_(values), columns_(columns), order_(rows) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    nodes_.reserve(2 * (rows / kKdLeafRows + 1));
    build(0, rows);
  }

  // The rows in the tree's order: rows next to each other there lie near each other, so
  // queried in this order they walk the same parts of the tree one after another.
  const std::vector<std::size_t>& order() const { return order_; }

  // The `wanted` smallest squared distances from `row` (fewer when the matrix holds fewer
  // rows), ascending, with their rows; `offsets` is room for one value a column.
  // Answers how many rows it measured.
  std::size_t query(std::size_t row, std::size_t wanted, NearestHeap& heap, std::vector<double>& offsets) const {
    heap.clear();
    offsets.assign(columns_, 0.0);
    std::size_t measured = 0;
    search(0, values_.data() + row * columns_, 0.0, wanted, heap, offsets, measured);
    std::sort_heap(heap.begin(), heap.end());
    return measured;
  }

 private:
  static constexpr std::size_t kKdLeafRows = 16;

  struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t column = 0;
    double left_high = 0.0;  // the largest value of the left side's rows in `column`
    double right_low = 0.0;  // the smallest value of the right side's rows in `column`
    std::size_t left = 0;    // 0: a leaf (the root is never a child)
    std::size_t right = 0;
  };

  std::size_t build(std::size_t begin, std::size_t end) {
    const std::size_t at = nodes_.size();
    nodes_.push_back(Node{begin, end, 0, 0.0, 0.0, 0, 0});
    if (end - begin <= kKdLeafRows) return at;
    const auto [widest, spread] = widest_column(values_, columns_, order_, begin, end);
    if (spread == 0.0) return at;  // every row alike: one leaf
    const std::size_t middle = begin + (end - begin) / 2;
    auto value = [&](std::size_t row) { return values_[row * columns_ + widest]; };
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(middle),
                     order_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
    double left_high = value(order_[begin]);
    for (std::size_t i = begin + 1; i < middle; ++i) left_high = std::fmax(left_high, value(order_[i]));
    double right_low = value(order_[middle]);
    for (std::size_t i = middle + 1; i < end; ++i) right_low = std::fmin(right_low, value(order_[i]));
    const std::size_t left = build(begin, middle);
    const std::size_t right = build(middle, end);
    Node& node = nodes_[at];
    node.column = widest;
    node.left_high = left_high;
    node.right_low = right_low;
    node.left = left;
    node.right = right;
    return at;
  }

  // Offers the rows of a leaf. A row's squared distance is added up column after column as
  // `squared_distance` adds it; once the sum reaches the farthest kept it can only grow, so
  // the row is left there.
  void scan(const Node& node, const double* point, std::size_t wanted, NearestHeap& heap) const {
    for (std::size_t i = node.begin; i < node.end; ++i) {
      const std::size_t row = order_[i];
      const double* other = values_.data() + row * columns_;
      if (heap.size() < wanted) {
        heap.emplace_back(squared_distance(point, other, columns_), row);
        std::push_heap(heap.begin(), heap.end());
        continue;
      }
      const double farthest = heap.front().first;
      double sum = 0.0;
      bool beyond = false;
      for (std::size_t c = 0; c < columns_; ++c) {
        const double gap = point[c] - other[c];
        sum += gap * gap;
        if ((c & 7) == 7 && sum >= farthest) {
          beyond = true;
          break;
        }
      }
      if (beyond || sum >= farthest) continue;
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = {sum, row};
      std::push_heap(heap.begin(), heap.end());
    }
  }

  // `reach`: the squared distance from the point to the node's box, the sum of `offsets`
  // (each column's squared gap to the box).
  void search(std::size_t at, const double* point, double reach, std::size_t wanted, NearestHeap& heap,
              std::vector<double>& offsets, std::size_t& measured) const {
    const Node& node = nodes_[at];
    if (node.left == 0) {
      scan(node, point, wanted, heap);
      measured += node.end - node.begin;
      return;
    }
    const double value = point[node.column];
    const double past_left = value - node.left_high;
    const double past_right = value - node.right_low;
    const bool left_first = past_left + past_right < 0.0;
    const std::size_t near = left_first ? node.left : node.right;
    const std::size_t far = left_first ? node.right : node.left;
    // The far side's rows lie at least this far along the node's column.
    const double gap = left_first ? past_right : past_left;
    const double offset = gap * gap;
    search(near, point, reach, wanted, heap, offsets, measured);
    const double far_reach = reach - offsets[node.column] + offset;
    if (heap.size() < wanted || far_reach <= heap.front().first * kBoxSlack) {
      const double kept = offsets[node.column];
      offsets[node.column] = offset;
      search(far, point, far_reach, wanted, heap, offsets, measured);
      offsets[node.column] = kept;
    }
  }

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<Node> nodes_;
};

// Whether two of the first `count` (ascending) distances of `nearest` are equal.
bool equal_among(const NearestHeap& nearest, std::size_t count) {
  const std::size_t last = std::min(count, nearest.size());
  for (std::size_t j = 1; j < last; ++j) {
    if (nearest[j].first == nearest[j - 1].first) return true;
  }
  return false;
}

// Every row's nearest rows found by comparing it with every row, in blocks: for a block of
// rows and a block of others, the squared distances are first read off one matrix product
// (|a|^2 + |b|^2 - 2 a.b, rounded otherwise than a distance added up column after column, but
// by at most `margin`), which rules out the rows that cannot be among the nearest; the few that
// may be are then measured as `squared_distance` measures them. Where the k-d tree must look at
// most rows anyway (many columns, as a user's prepared features give), this does the same
// comparisons many times faster.
class EveryRow {
 public:
  EveryRow(std::span<const double> values, std::size_t rows, std::size_t columns)
      : values_(values), rows_(rows), columns_(columns), norms_(rows) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double* row = values.data() + r * columns;
      double sum = 0.0;
      for (std::size_t c = 0; c < columns; ++c) sum += row[c] * row[c];
      norms_[r] = sum;
    }
    largest_ = rows == 0 ? 0.0 : *std::max_element(norms_.begin(), norms_.end());
  }

  // The `wanted` smallest squared distances from each row of [begin, end) (fewer when the
  // matrix holds fewer rows), ascending, with their rows, handed to `keep(row, nearest)`.
  template <typename Keep>
  void query(std::size_t begin, std::size_t end, std::size_t wanted, const Keep& keep) const {
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Rows = Eigen::Map<const Matrix>;
    const double eps = std::numeric_limits<double>::epsilon();
    const double rounding = (4.0 * static_cast<double>(columns_) + 16.0) * eps;
    Matrix products;
    for (std::size_t first = begin; first < end; first += kAskedBlock) {
      const std::size_t asked = std::min(kAskedBlock, end - first);
      const Rows a(values_.data() + first * columns_, static_cast<Eigen::Index>(asked),
                   static_cast<Eigen::Index>(columns_));
      std::vector<std::vector<double>> bounds(asked);  // max-heaps of the smallest read-off distances
      std::vector<std::vector<std::pair<double, std::size_t>>> candidates(asked);
      std::vector<double> margins(asked);
      for (std::size_t i = 0; i < asked; ++i) margins[i] = 2.0 * rounding * 2.0 * (norms_[first + i] + largest_);
      for (std::size_t other = 0; other < rows_; other += kOtherBlock) {
        const std::size_t others = std::min(kOtherBlock, rows_ - other);
        const Rows b(values_.data() + other * columns_, static_cast<Eigen::Index>(others),
                     static_cast<Eigen::Index>(columns_));
        products.noalias() = a * b.transpose();
        for (std::size_t i = 0; i < asked; ++i) {
          std::vector<double>& bound = bounds[i];
          std::vector<std::pair<double, std::size_t>>& kept = candidates[i];
          const double own = norms_[first + i];
          const double* product = products.data() + i * others;
          double limit = bound.size() < wanted ? std::numeric_limits<double>::infinity() : bound.front() + margins[i];
          for (std::size_t j = 0; j < others; ++j) {
            const double read = own + norms_[other + j] - 2.0 * product[j];
            if (read > limit) continue;
            kept.emplace_back(read, other + j);
            if (bound.size() < wanted) {
              bound.push_back(read);
              std::push_heap(bound.begin(), bound.end());
            } else if (read < bound.front()) {
              std::pop_heap(bound.begin(), bound.end());
              bound.back() = read;
              std::push_heap(bound.begin(), bound.end());
            }
            if (bound.size() == wanted) limit = bound.front() + margins[i];
          }
          if (kept.size() > 8 * wanted + 64) drop_beyond(kept, limit);
        }
      }
      NearestHeap nearest;
      for (std::size_t i = 0; i < asked; ++i) {
        const std::size_t r = first + i;
        std::vector<std::pair<double, std::size_t>>& kept = candidates[i];
        if (bounds[i].size() == wanted) drop_beyond(kept, bounds[i].front() + margins[i]);
        measure(values_.data() + r * columns_, kept, nearest);
        const std::size_t count = std::min(wanted, nearest.size());
        std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(count), nearest.end());
        nearest.resize(count);
        keep(r, nearest);
      }
    }
  }

 private:
  static constexpr std::size_t kAskedBlock = 64;

  // The squared distances from `point` to the rows `kept` holds, each added up column after
  // column as `squared_distance` adds it; four rows side by side, so that the four sums do not
  // wait on one another.
  void measure(const double* point, const std::vector<std::pair<double, std::size_t>>& kept,
               NearestHeap& nearest) const {
    nearest.resize(kept.size());
    std::size_t i = 0;
    for (; i + 4 <= kept.size(); i += 4) {
      const double* a = values_.data() + kept[i].second * columns_;
      const double* b = values_.data() + kept[i + 1].second * columns_;
      const double* c = values_.data() + kept[i + 2].second * columns_;
      const double* d = values_.data() + kept[i + 3].second * columns_;
      double sa = 0.0;
      double sb = 0.0;
      double sc = 0.0;
      double sd = 0.0;
      for (std::size_t col = 0; col < columns_; ++col) {
        const double p = point[col];
        const double ga = p - a[col];
        const double gb = p - b[col];
        const double gc = p - c[col];
        const double gd = p - d[col];
        sa += ga * ga;
        sb += gb * gb;
        sc += gc * gc;
        sd += gd * gd;
      }
      nearest[i] = {sa, kept[i].second};
      nearest[i + 1] = {sb, kept[i + 1].second};
      nearest[i + 2] = {sc, kept[i + 2].second};
      nearest[i + 3] = {sd, kept[i + 3].second};
    }
    for (; i < kept.size(); ++i) {
      nearest[i] = {squared_distance(point, values_.data() + kept[i].second * columns_, columns_), kept[i].second};
    }
  }
  static constexpr std::size_t kOtherBlock = 1024;

  static void drop_beyond(std::vector<std::pair<double, std::size_t>>& kept, double limit) {
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first > limit; }),
               kept.end());
  }

  std::span<const double> values_;
  std::size_t rows_;
  std::size_t columns_;
  std::vector<double> norms_;
  double largest_ = 0.0;
};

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
