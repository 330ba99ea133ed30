#pragma once

#include <algorithm>
#include <chrono>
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
#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// How the trees of a run grow: whether a tree grows without the interpreter (so that trees
// of a batch may grow on worker threads), and the growth itself, which also answers the
// tree's critical and all segments.
struct TreeGrowth {
  std::function<bool(nb::handle tree)> native;
  std::function<void(nb::handle tree, nb::object& critical, nb::object& all, std::size_t trees)> grow;
};

// The trees of a step's run, grown a few at a time. A step queues its log lines and its
// trees in order; the trees of a batch grow on worker threads when every one of them takes
// the native search (their sweeps run without the interpreter lock), else one after the
// other; then each tree's log lines are written and its segments and issues recorded in
// the order the step queued them, so the records, their names and the log read as in a
// run that grows and records each tree in turn. A tree that fails is re-raised when its
// turn comes, after the trees before it are recorded.
class TreeRun {
 public:
  using Book = std::function<void(nb::handle critical, nb::handle all)>;

  TreeRun(nb::handle log, TreeGrowth growth) : log_(nb::borrow(log)), growth_(std::move(growth)) {}

  void info(std::string line) { lines_.emplace_back(false, std::move(line)); }
  /// The number of trees the run grows in all, which the drift trees' segment tests count.
  void set_trees(std::size_t trees) { trees_ = trees; }
  void debug(std::string line) { lines_.emplace_back(true, std::move(line)); }

  /// Queues the tree `make` builds now; `book` records it once it has grown, and a line
  /// "<what> grown in <s> s" follows the tree's own lines.
  void add(const std::function<nb::object()>& make, Book book, std::string what) {
    Entry entry;
    entry.what = std::move(what);
    entry.lines = std::move(lines_);
    lines_.clear();
    try {
      entry.tree = make();
    } catch (...) {
      entry.error = std::current_exception();
    }
    const bool failed = static_cast<bool>(entry.error);
    entry.book = std::move(book);
    queue_.push_back(std::move(entry));
    if (failed || queue_.size() >= kBatch) flush();
  }

  /// Grows and records what is queued and writes the remaining log lines.
  void finish() {
    flush();
    write(lines_);
    lines_.clear();
  }

 private:
  // Trees grown at once: the trees share their converted frames, but each search holds
  // its nodes' sorted columns while it sweeps them, so the batch bounds memory.
  static constexpr std::size_t kBatch = 4;

  struct Entry {
    std::vector<std::pair<bool, std::string>> lines;
    nb::object tree;
    Book book;
    nb::object critical;
    nb::object all;
    std::exception_ptr error;
    std::string what;
    double seconds = 0.0;
  };

  void write(const std::vector<std::pair<bool, std::string>>& lines) {
    for (const auto& [is_debug, line] : lines) log_.attr(is_debug ? "debug" : "info")(line);
  }

  void flush() {
    std::vector<Entry> batch = std::move(queue_);
    queue_.clear();
    std::size_t growing = 0;
    bool native = true;
    for (Entry& entry : batch) {
      if (entry.error) break;
      native = native && growth_.native(entry.tree);
      ++growing;
    }
    auto grow_entry = [&](Entry& entry) {
      const auto started = std::chrono::steady_clock::now();
      try {
        growth_.grow(entry.tree, entry.critical, entry.all, trees_);
      } catch (...) {
        entry.error = std::current_exception();
      }
      entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (native && growing > 1) {
      nb::gil_scoped_release unlocked;
      // The trees share the machine out: each grows on its part of the threads.
      const std::size_t share = std::max<std::size_t>(1, common::usable_threads() / growing);
      common::parallel_blocks(growing, 1, [&](std::size_t begin, std::size_t end) {
        const common::ThreadShare threads(share);
        nb::gil_scoped_acquire locked;
        for (std::size_t k = begin; k < end; ++k) grow_entry(batch[k]);
      });
    } else {
      for (std::size_t k = 0; k < growing; ++k) {
        grow_entry(batch[k]);
        if (batch[k].error) break;
      }
    }
    for (Entry& entry : batch) {
      write(entry.lines);
      if (entry.error) std::rethrow_exception(entry.error);
      if (entry.tree.is_valid() && !entry.what.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", entry.seconds);
        log_.attr("info")(entry.what + " grown in " + seconds + " s");
      }
      entry.book(entry.critical, entry.all);
    }
    // The trees of a batch grow on worker threads, whose allocations the C library keeps in
    // arenas of their own; what the batch freed goes back to the system before the next.
    release_freed_memory();
  }

  static void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

  nb::object log_;
  TreeGrowth growth_;
  std::size_t trees_ = 1;
  std::vector<std::pair<bool, std::string>> lines_;
  std::vector<Entry> queue_;
};

}  // namespace pellar::core::pipelines::py
