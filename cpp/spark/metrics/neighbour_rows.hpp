#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace pellar::spark::metrics {

// The driver's bookkeeping of the neighbour queries over a Spark frame: rows are known by the
// id each carries, the executors look them up among the sorted ids, and their answers come
// back in any order. Any id that appears twice, or that the answers miss or repeat, means
// the frame's rows changed between the two passes.

/// The ids in ascending order, with the row position each came from.
struct SortedRowIds {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> positions;
};

/// Sorts the collected rows' ids; throws when an id repeats.
SortedRowIds sort_row_ids(std::span<const std::int64_t> ids);

/// Checks that `at[i]`, the insertion point of `ids[i]` among `sorted_ids`, finds it; throws
/// when one is not there.
void check_ids_found(std::span<const std::int64_t> sorted_ids, std::span<const std::int64_t> at,
                     std::span<const std::int64_t> ids);

/// The neighbours of every collected row, gathered from the partitions' answers.
class NeighbourAnswers {
 public:
  /// For the rows of `ids` (by collected position), `neighbours` each.
  NeighbourAnswers(std::span<const std::int64_t> ids, std::size_t neighbours);

  /// One answer: its rows' ids and their neighbours' positions, row-major, `neighbours` a row.
  /// Throws for an unknown id or one already answered.
  void add(std::span<const std::int64_t> answer_ids, std::span<const std::int64_t> found);

  /// The neighbours' positions by collected row, row-major; throws unless every row was answered.
  std::vector<std::int64_t> take();

 private:
  std::size_t neighbours_;
  std::size_t rows_;
  std::unordered_map<std::int64_t, std::size_t> position_;
  std::vector<std::int64_t> found_;
  std::size_t answered_ = 0;
};

}  // namespace pellar::spark::metrics
