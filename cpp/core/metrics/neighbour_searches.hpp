#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

// The exact nearest-row searches over one row-major matrix that the neighbourhood metrics
// choose between: scikit-learn's ball tree (whose order of search settles ties), a k-d tree
// pruned by its boxes, and every row compared with every other in blocks. Every distance a
// search keeps is added up column after column, so the three agree to the bit on it.

namespace pellar::core::metrics {

/// The rows nearest to a point as (squared distance, row); a max-heap while a search fills
/// it (the farthest on top), ascending once it is handed out.
using NearestHeap = std::vector<std::pair<double, std::size_t>>;

/// A ball tree laid out as scikit-learn's BallTree lays out its own (leaves of 30 to 60 rows,
/// node i's children at 2i+1 and 2i+2, each split at the median row of the widest column,
/// equal values ordered by row number), and searched in the same order with the same
/// comparisons, so that among equally distant rows the same ones are kept.
class BallTree {
 public:
  BallTree(std::span<const double> values, std::size_t rows, std::size_t columns);

  /// The k nearest rows of `row`, nearest first, written to `out`; `distances` is room for k values.
  void query(std::size_t row, std::size_t k, std::span<std::int64_t> out, std::vector<double>& distances) const;

 private:
  // A ball of the tree: its rows are order[begin, end), all within `radius` of its centre.
  struct Ball {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool leaf = true;
    double radius = 0.0;
  };

  double squared(const double* a, const double* b) const;
  const double* row_values(std::size_t row) const;
  double reach(std::size_t ball, const double* point) const;
  void build(std::size_t ball, std::size_t begin, std::size_t end);
  static void offer(std::span<std::int64_t> rows, std::vector<double>& distances, double d, std::size_t row);
  void search(std::size_t ball, const double* point, std::span<std::int64_t> rows, std::vector<double>& distances,
              double bound) const;

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<Ball> balls_;
  std::vector<double> centres_;
};

/// A k-d tree over the same matrix that finds each row's k + 1 nearest distances exactly as
/// the ball tree computes them (column after column). Where those k + 1 distances differ from
/// one another, the ball tree keeps the same k rows in the same order; where the k-th and the
/// (k + 1)-th are equal, which rows it keeps follows its order of search, and where two of the
/// first k are equal, so does their order: those rows are asked of the ball tree itself.
/// A subtree is passed over when the box that holds its rows (the gaps to the cuts on the way
/// down, column by column) lies beyond the farthest row kept. Over a hundred columns of a
/// user's prepared features (indicators of texts beside numbers) a ball's radius, or the gap
/// to the last cut alone, told almost no rows apart, and each row was compared with most of the
/// others.
class KdTree {
 public:
  KdTree(std::span<const double> values, std::size_t rows, std::size_t columns);

  /// The rows in the tree's order: rows next to each other there lie near each other, so
  /// queried in this order they walk the same parts of the tree one after another.
  const std::vector<std::size_t>& order() const { return order_; }

  /// The `wanted` smallest squared distances from `row` (fewer when the matrix holds fewer
  /// rows), ascending, with their rows; `offsets` is room for one value a column.
  /// Answers how many rows it measured.
  std::size_t query(std::size_t row, std::size_t wanted, NearestHeap& heap, std::vector<double>& offsets) const;

 private:
  struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t column = 0;
    double left_high = 0.0;  // the largest value of the left side's rows in `column`
    double right_low = 0.0;  // the smallest value of the right side's rows in `column`
    std::size_t left = 0;    // 0: a leaf (the root is never a child)
    std::size_t right = 0;
  };

  std::size_t build(std::size_t begin, std::size_t end);
  void scan(const Node& node, const double* point, std::size_t wanted, NearestHeap& heap) const;
  void search(std::size_t at, const double* point, double reach, std::size_t wanted, NearestHeap& heap,
              std::vector<double>& offsets, std::size_t& measured) const;

  std::span<const double> values_;
  std::size_t columns_;
  std::vector<std::size_t> order_;
  std::vector<Node> nodes_;
};

/// Every row's nearest rows found by comparing it with every row, in blocks: for a block of
/// rows and a block of others, the squared distances are first read off one matrix product
/// (|a|^2 + |b|^2 - 2 a.b, rounded otherwise than a distance added up column after column, but
/// by at most a margin), which rules out the rows that cannot be among the nearest; the few that
/// may be are then measured as the trees measure them. Where the k-d tree must look at most
/// rows anyway (many columns, as a user's prepared features give), this does the same
/// comparisons many times faster.
class EveryRow {
 public:
  EveryRow(std::span<const double> values, std::size_t rows, std::size_t columns);

  /// The `wanted` smallest squared distances from each row of [begin, end) (fewer when the
  /// matrix holds fewer rows), ascending, with their rows, handed to `keep(row, nearest)`.
  void query(std::size_t begin, std::size_t end, std::size_t wanted,
             const std::function<void(std::size_t, const NearestHeap&)>& keep) const;

 private:
  using Candidates = std::vector<std::pair<double, std::size_t>>;

  void measure(const double* point, const Candidates& kept, NearestHeap& nearest) const;
  static void drop_beyond(Candidates& kept, double limit);

  std::span<const double> values_;
  std::size_t rows_;
  std::size_t columns_;
  std::vector<double> norms_;
  double largest_ = 0.0;
};

}  // namespace pellar::core::metrics
