#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/work_window.hpp"
#include "core/algorithms/eda/eda_split_plan.hpp"

namespace pellar::core::algorithms::eda {

// The split searches of an EDA tree's nodes, started ahead on worker threads: when a node
// splits, the searches of its children that will search are queued at once, and each child
// takes its own answer when its turn in the tree's growth comes (running it itself when no
// thread has taken it yet). A search reads only the node's rows and the shared columns, so
// its answer is the one the child would find by itself; the tree still records everything
// in its own order. A search that finds a split goes on to queue the searches of the
// children that split makes, as the tree would make them: a child that comes to search
// takes the one queued for the same rows.

/// What one node's search reads.
struct PlannedSearch {
  std::shared_ptr<const EdaShared> shared;
  std::vector<const TreeColumn*> columns;
  std::vector<EdaColumnKind> kinds;
  std::vector<std::string> names;
  std::shared_ptr<const RowMask> rows;
  std::int64_t min_samples = 0;
  std::int64_t table_rows = 0;
  /// The node's depth and the tree's greatest depth (none when not above 0).
  std::int64_t depth = 0;
  std::int64_t max_depth = -1;
};

class EdaSearchWindow;

/// A search queued for a node.
class PendingSearch {
 public:
  PendingSearch() = default;
  ~PendingSearch();
  PendingSearch(const PendingSearch&) = delete;
  PendingSearch& operator=(const PendingSearch&) = delete;
  const PlannedSearch& plan() const { return plan_; }
  /// The searches queued for the children of the split found (one per side, none where a
  /// side does not search); read once the answer is taken.
  const std::vector<std::shared_ptr<PendingSearch>>& children() const { return children_; }

 private:
  friend class EdaSearchWindow;
  PlannedSearch plan_;
  SweptSplit result_;
  std::exception_ptr error_;
  std::mutex lock_;
  std::condition_variable finished_;
  bool claimed_ = false;  // a thread runs (or ran) the search
  bool done_ = false;
  std::vector<std::shared_ptr<PendingSearch>> children_;
  // The rows of its own this search holds, counted in `ahead_` while it lives.
  std::shared_ptr<std::atomic<std::int64_t>> ahead_;
  std::int64_t held_rows_ = 0;
};

/// While one lives on a thread, it is the thread's active window (the one before it comes
/// back when it ends). Its searches that no node took are dropped or waited for when it ends;
/// a node that takes one afterwards searches by itself.
class EdaSearchWindow {
 public:
  explicit EdaSearchWindow(std::size_t workers);
  ~EdaSearchWindow();
  EdaSearchWindow(const EdaSearchWindow&) = delete;
  EdaSearchWindow& operator=(const EdaSearchWindow&) = delete;

  /// The thread's active window, or none.
  static EdaSearchWindow* active();

  /// Queues the search of `plan`.
  std::shared_ptr<PendingSearch> start(PlannedSearch plan);

  /// The answer of a queued search (of any window, or of one that has ended), waiting for
  /// it or running it here; a failure of the search is thrown here.
  static SweptSplit take(const std::shared_ptr<PendingSearch>& pending);

 private:
  // Runs the search unless a thread has taken it; then, on a window, queues the searches of
  // the children of the split found and goes on with the first one (the one the tree takes
  // next) on this thread. A queued job owns its search: a search lives as long as the job
  // that runs it, the search queued ahead of it, or the node that takes it, and no longer.
  static void run(std::shared_ptr<PendingSearch> pending, EdaSearchWindow* window);
  // `run` on one of the window's workers, whose search sweeps its columns on at most two
  // threads: the workers already share the machine out, and a sweep's buffers spread over
  // every thread (each with an arena of the C library, which keeps what they free) would only
  // multiply the memory that the searches running at once hold; on one thread alone the
  // searches ahead finish later than the growth that waits for them.
  static void run_ahead(const std::shared_ptr<PendingSearch>& pending, EdaSearchWindow* window);
  // The searches of the children of the split `pending` found (none when it does not split).
  std::vector<std::shared_ptr<PendingSearch>> children_of(const PendingSearch& pending);

  common::WorkWindow work_;
  std::atomic<bool> closing_{false};
  // The rows that searches queued ahead by the workers hold in lists of their own: the
  // workers stop queueing when they reach the table's rows, so that running
  // ahead of the growth does not take memory beyond a bound that grows with the rows.
  std::shared_ptr<std::atomic<std::int64_t>> ahead_ = std::make_shared<std::atomic<std::int64_t>>(0);
  EdaSearchWindow* before_ = nullptr;
};

}  // namespace pellar::core::algorithms::eda
