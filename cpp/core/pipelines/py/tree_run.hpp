#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "common/work_window.hpp"
#include "common/py/nb.hpp"
#include "core/pipelines/tree_run_policy.hpp"

namespace pellar::core::pipelines::py {

// How the trees of a run grow: whether a tree grows without the interpreter (so that trees
// of a batch may grow on worker threads), and the growth itself, which also answers the
// tree's critical and all segments.
struct TreeGrowth {
  std::function<bool(nb::handle tree)> native;
  std::function<void(nb::handle tree, nb::object& critical, nb::object& all, std::size_t trees)> grow;
};

// The trees of a step's run. A step queues its log lines and its trees in order, in groups
// of a few trees; a group whose trees all take the native search (their sweeps run without
// the interpreter lock) is handed to worker threads, where each tree starts to grow as soon
// as a worker is free (no group waits for the one before it to finish), a window of trees at
// once, each on its share of the machine; any other group grows tree by tree on the step's
// thread once the trees before it are recorded. Each tree's log lines are written and its
// segments and issues recorded in the order the step queued them, as soon as it and every
// tree before it have grown, so the records, their names and the log read as in a run that
// grows and records each tree in turn. A tree that fails is re-raised when its turn comes,
// after the trees before it are recorded (the trees after it are dropped).
class TreeRun {
 public:
  using Book = std::function<void(nb::handle critical, nb::handle all)>;

  TreeRun(nb::handle log, TreeGrowth growth) : log_(nb::borrow(log)), growth_(std::move(growth)), growing_(window()) {}

  // Trees still growing hold their entries: they finish (or never start) before the run goes.
  ~TreeRun() {
    if (queue_.empty()) return;
    nb::gil_scoped_release unlocked;
    growing_.drain();
  }
  TreeRun(const TreeRun&) = delete;
  TreeRun& operator=(const TreeRun&) = delete;

  void info(std::string line) { lines_.emplace_back(false, std::move(line)); }
  /// The number of trees the run grows in all, which the drift trees' segment tests count.
  void set_trees(std::size_t trees) { trees_ = trees; }
  void debug(std::string line) { lines_.emplace_back(true, std::move(line)); }

  /// The trees queued from now on grow together, by `together`, once the step has queued them
  /// all (or one fails to be made), before the first is recorded; `together` leaves each tree
  /// grown, or for its own growth.
  void grow_together(std::function<void(const std::vector<nb::handle>& trees)> together) {
    together_ = std::move(together);
  }

  /// Queues the tree `make` builds now; `book` records it once it has grown, and a line
  /// "<what> grown in <s> s" follows the tree's own lines.
  void add(const std::function<nb::object()>& make, Book book, std::string what) {
    auto entry = std::make_unique<Entry>();
    entry->what = std::move(what);
    entry->lines = std::move(lines_);
    lines_.clear();
    try {
      entry->tree = make();
    } catch (...) {
      entry->error = std::current_exception();
    }
    entry->book = std::move(book);
    const bool failed = static_cast<bool>(entry->error);
    queue_.push_back(std::move(entry));
    ++grouped_;
    if (failed) {
      // Everything before it is recorded first, tree by tree.
      grouped_ = 0;
      grow_queued_together();
      settle(queue_.size());
      return;
    }
    if (together_) return;
    if (Policy::group_full(grouped_)) hand_out_group();
    // Record what has grown at the front; wait for the front when the window runs ahead.
    while (!queue_.empty() && queue_.front()->submitted && growing_.done(queue_.front()->ticket)) settle(1);
    if (Policy::wait_for_front(queue_.size(), grouped_, window())) settle(1);
  }

  /// Runs `queue` (which adds the trees) and finishes the run; where `queue` fails, what it
  /// queued before the failure is recorded first, as a run tree by tree would, and the failure
  /// goes on.
  template <class Queue>
  void run_all(Queue&& queue) {
    try {
      queue();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      finish();
      std::rethrow_exception(failure);
    }
    finish();
  }

  /// Grows and records what is queued and writes the remaining log lines.
  void finish() {
    if (together_) {
      grouped_ = 0;
      grow_queued_together();
    }
    if (grouped_ > 0) hand_out_group();
    settle(queue_.size());
    write(lines_);
    lines_.clear();
    release_freed_memory();
  }

 private:
  using Policy = pipelines::TreeRunPolicy;
  static std::size_t window() { return Policy::window(common::usable_threads()); }

  struct Entry {
    std::vector<std::pair<bool, std::string>> lines;
    nb::object tree;
    Book book;
    nb::object critical;
    nb::object all;
    std::exception_ptr error;
    std::string what;
    double seconds = 0.0;
    bool grown = false;
    bool submitted = false;
    std::size_t ticket = 0;
  };

  // The group at the end of the queue goes to the workers when the policy lets it, else it
  // grows tree by tree here, after the trees before it.
  void hand_out_group() {
    const std::size_t count = std::exchange(grouped_, 0);
    const auto group = queue_.end() - static_cast<std::ptrdiff_t>(count);
    bool native = true;
    for (auto it = group; native && count > 1 && it != queue_.end(); ++it) native = growth_.native((*it)->tree);
    if (!Policy::parallel(count, native)) {
      settle(queue_.size());
      return;
    }
    for (auto it = group; it != queue_.end(); ++it) {
      Entry& entry = **it;
      ++unfinished_;
      entry.ticket = growing_.submit([this, &entry] {
        const common::ThreadShare threads(
            Policy::threads_per_tree(common::usable_threads(), unfinished_.load(), window()));
        {
          nb::gil_scoped_acquire locked;
          grow_entry(entry);
        }
        --unfinished_;
      });
      entry.submitted = true;
    }
  }

  // The queued trees made without a fault, to `together_`.
  void grow_queued_together() {
    if (!together_) return;
    std::vector<nb::handle> trees;
    for (const std::unique_ptr<Entry>& entry : queue_) {
      if (!entry->error && !entry->submitted && entry->tree.is_valid()) trees.push_back(entry->tree);
    }
    if (trees.size() > 1) together_(trees);
  }

  void write(const std::vector<std::pair<bool, std::string>>& lines) {
    for (const auto& [is_debug, line] : lines) log_.attr(is_debug ? "debug" : "info")(line);
  }

  // Grows the entry's tree and lets it go: its segments are read, and a grown tree waiting
  // for the trees before it to be recorded keeps no nodes (their row lists are the largest
  // thing a tree holds).
  void grow_entry(Entry& entry) {
    const auto started = std::chrono::steady_clock::now();
    try {
      growth_.grow(entry.tree, entry.critical, entry.all, trees_);
    } catch (...) {
      entry.error = std::current_exception();
    }
    entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    entry.grown = entry.tree.is_valid();
    entry.tree = nb::object();
  }

  // Grows (or waits for) and records the first `count` queued trees, in order.
  void settle(std::size_t count) {
    for (std::size_t k = 0; k < count && !queue_.empty(); ++k) {
      std::unique_ptr<Entry> entry = std::move(queue_.front());
      queue_.pop_front();
      if (entry->submitted) {
        nb::gil_scoped_release unlocked;
        growing_.wait(entry->ticket);
      } else if (!entry->error) {
        grow_entry(*entry);
      }
      write(entry->lines);
      if (entry->error) {
        // The trees after it are not recorded: those still to grow never start.
        {
          nb::gil_scoped_release unlocked;
          growing_.drain();
        }
        queue_.clear();
        grouped_ = 0;
        std::rethrow_exception(entry->error);
      }
      if (entry->grown && !entry->what.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", entry->seconds);
        log_.attr("info")(entry->what + " grown in " + seconds + " s");
      }
      entry->book(entry->critical, entry->all);
      entry.reset();
      // The trees grow on worker threads, whose allocations the C library keeps in arenas of
      // their own; what the recorded trees freed goes back to the system now and then.
      if (Policy::release_memory_after(++recorded_, window())) release_freed_memory();
    }
  }

  static void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

  nb::object log_;
  TreeGrowth growth_;
  std::function<void(const std::vector<nb::handle>& trees)> together_;
  std::size_t trees_ = 1;
  std::vector<std::pair<bool, std::string>> lines_;
  std::deque<std::unique_ptr<Entry>> queue_;
  // The trees at the end of the queue not handed out yet (the group being filled).
  std::size_t grouped_ = 0;
  common::WorkWindow growing_;
  // Trees submitted that have not finished growing.
  std::atomic<std::size_t> unfinished_{0};
  std::size_t recorded_ = 0;
};

}  // namespace pellar::core::pipelines::py
