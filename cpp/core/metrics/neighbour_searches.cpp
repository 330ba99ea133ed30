/*
 * Finds the nearest rows of one row-major matrix by squared Euclidean distance in three ways: a
 * ball tree, a k-d tree and a comparison of every row with every other in blocks. Both trees
 * reorder a list of row numbers rather than the matrix, so that a node is just a range of that
 * list. Building halves the range at the middle row of the widest column, and searching visits the
 * nearer half first so that the farthest distance kept soon rules out the other. The block search
 * reads rough distances off a matrix product and measures again only the rows that may count. All
 * three add up a final distance column after column, so that the same pair of rows gets the same
 * value and ties can be told by plain equality.
 */
#include "core/metrics/neighbour_searches.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <Eigen/Dense>

namespace pellar::core::metrics {
namespace {

// Sets the depth of the ball tree, not a cap on its leaves, which may hold a few rows more.
constexpr std::size_t kLeafRows = 30;
// A k-d node of at most this many rows is not split further.
constexpr std::size_t kKdLeafRows = 16;
// One product block is at most 64 x 1024 distances, which bounds the memory a query takes whatever
// the number of rows.
constexpr std::size_t kAskedBlock = 64;
constexpr std::size_t kOtherBlock = 1024;

// How far a subtree's box may seem nearer than its rows are: the box's distance is added up
// in another order than a row's, so each may be rounded a little differently. A subtree is
// skipped only when its box lies beyond the farthest row kept by more than that.
constexpr double kBoxSlack = 1.0 + 1e-9;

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
  // The range must not be empty, as its first row is read to start each column. Where all rows are
  // alike the answer is column 0 with spread 0.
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

}  // namespace

// Needs at least one row, since `rows - 1` is unsigned. The balls form a complete binary tree
// stored without links: the children of ball b are 2b + 1 and 2b + 2.
BallTree::BallTree(std::span<const double> values, std::size_t rows, std::size_t columns)
    : values_(values), columns_(columns), order_(rows) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  const double ratio = std::max(1.0, static_cast<double>(rows - 1) / static_cast<double>(kLeafRows));
  // For 1000 rows the ratio is 999 / 30 = 33.3, its log2 is 5.06, and 6 levels give 63 balls, 32
  // of them leaves of 31 or 32 rows.
  const auto levels = static_cast<std::size_t>(std::log2(ratio) + 1.0);
  balls_.resize((std::size_t{1} << levels) - 1);
  // The centres must start at zero because `build` adds the rows onto them.
  centres_.assign(balls_.size() * columns_, 0.0);
  build(0, 0, rows);
}

// Writes the k nearest rows to `out`, nearest first. `distances` is working space and is left in
// heap order, so it doesn't line up with `out` afterwards. The asked row competes like any other:
// among more than k identical rows it may be missing from the answer.
void BallTree::query(std::size_t row, std::size_t k, std::span<std::int64_t> out,
                     std::vector<double>& distances) const {
  const double* point = values_.data() + row * columns_;
  // Infinite distances fill the heap so that the first k rows at finite distances get in; with
  // fewer rows than k, the places left over would read as row 0.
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

double BallTree::squared(const double* a, const double* b) const { return squared_distance(a, b, columns_); }

const double* BallTree::row_values(std::size_t row) const { return values_.data() + row * columns_; }

// The squared distance from the point to the ball's surface, 0 inside it.
double BallTree::reach(std::size_t ball, const double* point) const {
  // The radius is a plain distance, so the root is taken before subtracting and the result squared
  // again to compare with the heap. A centre 5 away with radius 3 gives 2, hence 4.
  const double d = std::fmax(0.0, std::sqrt(squared(point, &centres_[ball * columns_])) - balls_[ball].radius);
  return d * d;
}

// Fills the ball's centre (the mean of its rows) and radius (the distance to its farthest row),
// then splits the range. Each child reorders only its own part of `order_`, so the parent's range
// keeps the same rows.
void BallTree::build(std::size_t ball, std::size_t begin, std::size_t end) {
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
  // A ball on the last level has no place for children in the array, and a single row cannot be
  // halved.
  node.leaf = 2 * ball + 1 >= balls_.size() || end - begin < 2;
  if (node.leaf) return;
  const std::size_t widest = widest_column(values_, columns_, order_, begin, end).first;
  const std::size_t middle = begin + (end - begin) / 2;
  auto before = [&](std::size_t a, std::size_t b) {
    const double left = values_[a * columns_ + widest];
    const double right = values_[b * columns_ + widest];
    // Breaking ties by row number leaves no two rows equal, so which rows fall in each half is
    // fully determined even when the column repeats a value.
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
void BallTree::offer(std::span<std::int64_t> rows, std::vector<double>& distances, double d, std::size_t row) {
  const std::size_t size = distances.size();
  // A row at the same distance as the farthest kept is refused, so among ties the row met first
  // stays and the order of the search decides the answer.
  if (d >= distances[0]) return;
  // The farthest row is dropped from the root and the gap moves down, the larger child rising into
  // it, until `d` fits. With {9, 5, 7} and d = 6, the 7 rises and the heap becomes {7, 5, 6}.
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

void BallTree::search(std::size_t ball, const double* point, std::span<std::int64_t> rows,
                      std::vector<double>& distances, double bound) const {
  const Ball& node = balls_[ball];
  // The caller worked out `bound` before searching the sibling, but it is compared here, after the
  // sibling may have brought the farthest distance down.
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
  // Equal bounds go left first. This order is part of the result, because `offer` keeps the
  // earlier of tied rows.
  if (left_bound <= right_bound) {
    search(left, point, rows, distances, left_bound);
    search(right, point, rows, distances, right_bound);
  } else {
    search(right, point, rows, distances, right_bound);
    search(left, point, rows, distances, left_bound);
  }
}

KdTree::KdTree(std::span<const double> values, std::size_t rows, std::size_t columns)
    : values_(values), columns_(columns), order_(rows) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // Only a first estimate: leaves may hold as few as 8 rows, so the array can grow past it while
  // building.
  nodes_.reserve(2 * (rows / kKdLeafRows + 1));
  build(0, rows);
}

// Leaves the `wanted` nearest rows in `heap`, ascending by distance and then by row number, and
// returns how many rows the visited leaves hold, which tells how well the tree prunes. `wanted`
// must be at least 1, since the heap's front is read once it is full. The tree itself is only
// read; `heap` and `offsets` are the caller's and can be reused from query to query.
std::size_t KdTree::query(std::size_t row, std::size_t wanted, NearestHeap& heap, std::vector<double>& offsets) const {
  heap.clear();
  offsets.assign(columns_, 0.0);
  std::size_t measured = 0;
  search(0, values_.data() + row * columns_, 0.0, wanted, heap, offsets, measured);
  std::sort_heap(heap.begin(), heap.end());
  return measured;
}

std::size_t KdTree::build(std::size_t begin, std::size_t end) {
  const std::size_t at = nodes_.size();
  // The node is added before its children, so the root is node 0 and no child can be. A `left` of
  // 0 therefore marks a leaf.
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
  // The highest value on the left and the lowest on the right are kept instead of one splitting
  // value, so that the empty stretch between them also counts as distance when pruning.
  double left_high = value(order_[begin]);
  for (std::size_t i = begin + 1; i < middle; ++i) left_high = std::fmax(left_high, value(order_[i]));
  double right_low = value(order_[middle]);
  for (std::size_t i = middle + 1; i < end; ++i) right_low = std::fmin(right_low, value(order_[i]));
  const std::size_t left = build(begin, middle);
  const std::size_t right = build(middle, end);
  // The reference is taken only now because the recursive calls add to `nodes_` and may move it.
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
void KdTree::scan(const Node& node, const double* point, std::size_t wanted, NearestHeap& heap) const {
  for (std::size_t i = node.begin; i < node.end; ++i) {
    const std::size_t row = order_[i];
    const double* other = values_.data() + row * columns_;
    // Until the heap is full every row enters, whatever its distance, and so needs its full sum.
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
      // The sum is compared only after every eighth column, which spares a branch per column; the
      // test after the loop covers the rest.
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
void KdTree::search(std::size_t at, const double* point, double reach, std::size_t wanted, NearestHeap& heap,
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
  // True when the point lies below the midpoint between the two sides. With value 4, `left_high` 3
  // and `right_low` 7 the sum is 1 - 3 = -2, so the left is nearer and the right is 3 away, an
  // offset of 9.
  const bool left_first = past_left + past_right < 0.0;
  const std::size_t near = left_first ? node.left : node.right;
  const std::size_t far = left_first ? node.right : node.left;
  // The far side's rows lie at least this far along the node's column.
  const double gap = left_first ? past_right : past_left;
  const double offset = gap * gap;
  search(near, point, reach, wanted, heap, offsets, measured);
  // The column's earlier gap is replaced, not added to, or a column split twice would count twice
  // and rows near enough would be skipped. With reach 9, of which this column gave 4, a new offset
  // of 16 makes 21.
  const double far_reach = reach - offsets[node.column] + offset;
  if (heap.size() < wanted || far_reach <= heap.front().first * kBoxSlack) {
    // `offsets` is shared by the whole descent, so the old gap must be put back before returning
    // to the nodes above.
    const double kept = offsets[node.column];
    offsets[node.column] = offset;
    search(far, point, far_reach, wanted, heap, offsets, measured);
    offsets[node.column] = kept;
  }
}

// Keeps each row's squared length, so that a distance can be read off a product as |a|² + |b|² -
// 2ab, and the largest of them, which bounds the rounding in that formula.
EveryRow::EveryRow(std::span<const double> values, std::size_t rows, std::size_t columns)
    : values_(values), rows_(rows), columns_(columns), norms_(rows) {
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = values.data() + r * columns;
    double sum = 0.0;
    for (std::size_t c = 0; c < columns; ++c) sum += row[c] * row[c];
    norms_[r] = sum;
  }
  largest_ = rows == 0 ? 0.0 : *std::max_element(norms_.begin(), norms_.end());
}

// Calls `keep` for each row from `begin` to `end` in ascending order, with up to `wanted` nearest
// rows sorted by distance and then row number. The list is reused for the next row, so `keep` must
// take what it needs before returning.
void EveryRow::query(std::size_t begin, std::size_t end, std::size_t wanted,
                     const std::function<void(std::size_t, const NearestHeap&)>& keep) const {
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
    // Subtracting large, nearly equal terms leaves an error in proportion to the rows' squared
    // lengths, not to their distance, so the margin grows with those lengths. It is counted twice
    // because both a candidate and the row that sets the limit may be misread.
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
        // The product is stored row by row, so the asked row's products with this block lie side
        // by side.
        const double* product = products.data() + i * others;
        // The limit carries over from the earlier blocks. It is infinite until `wanted` distances
        // have been read, so nothing is turned away before then.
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
          // The limit can only fall as smaller distances come in, so a row refused earlier would
          // be refused later too.
          if (bound.size() == wanted) limit = bound.front() + margins[i];
        }
        // Candidates let in under an earlier, looser limit pile up; trimming them now and then
        // keeps the list short. For `wanted` 6 this happens beyond 112 entries.
        if (kept.size() > 8 * wanted + 64) drop_beyond(kept, limit);
      }
    }
    NearestHeap nearest;
    for (std::size_t i = 0; i < asked; ++i) {
      const std::size_t r = first + i;
      std::vector<std::pair<double, std::size_t>>& kept = candidates[i];
      // A matrix of fewer than `wanted` rows never fills the heap, and then every row stays a
      // candidate.
      if (bounds[i].size() == wanted) drop_beyond(kept, bounds[i].front() + margins[i]);
      // The rough distances have only chosen the candidates; order and ties are decided by the
      // distances measured here.
      measure(values_.data() + r * columns_, kept, nearest);
      const std::size_t count = std::min(wanted, nearest.size());
      std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(count), nearest.end());
      nearest.resize(count);
      keep(r, nearest);
    }
  }
}

// The squared distances from `point` to the rows `kept` holds, each added up column after
// column as `squared_distance` adds it; four rows side by side, so that the four sums do not
// wait on one another.
void EveryRow::measure(const double* point, const Candidates& kept, NearestHeap& nearest) const {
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
  // The one to three rows left over from the groups of four: of 10 candidates, 8 are measured
  // above and 2 here.
  for (; i < kept.size(); ++i) {
    nearest[i] = {squared_distance(point, values_.data() + kept[i].second * columns_, columns_), kept[i].second};
  }
}

// An entry exactly at the limit stays, in line with the test that lets candidates in.
void EveryRow::drop_beyond(Candidates& kept, double limit) {
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first > limit; }),
             kept.end());
}

}  // namespace pellar::core::metrics
