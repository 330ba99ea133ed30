#pragma once

#include <cstddef>

namespace pellar::core::pipelines {

// How a step's trees are scheduled when several of them may grow at once: how many grow
// together, how far the queue may run ahead of the oldest tree not yet recorded, and each
// growing tree's share of the machine. The step's run executes these answers; it decides none
// of them itself.

struct TreeRunPolicy {
  /// Trees handed out at once: a group's trees grow on worker threads only when all of them
  /// take the native search.
  static constexpr std::size_t kGroup = 4;
  /// The trees queued ahead of the oldest one not yet recorded, in windows: each grown tree
  /// keeps its nodes until it is recorded, so this bounds the memory of the trees waiting.
  static constexpr std::size_t kAhead = 2;
  /// At most this many trees grow at once, since every growing tree holds the row lists of all
  /// its nodes (about a frame's rows per level), while a tree given more threads sweeps its
  /// large nodes about as fast.
  static constexpr std::size_t kMostAtOnce = 4;

  /// The trees that grow at once on `usable_threads`: half of them, each tree's search taking
  /// two (its large nodes sweep their columns in parallel), so the machine stays busy while a
  /// slow tree holds the front; at least one, at most kMostAtOnce.
  static std::size_t window(std::size_t usable_threads);

  /// Whether the group being filled is full and goes out.
  static bool group_full(std::size_t grouped) { return grouped >= kGroup; }

  /// Whether a group of `count` trees grows on worker threads: two trees or more, all native.
  static bool parallel(std::size_t count, bool all_native) { return count > 1 && all_native; }

  /// Whether the oldest tree must be waited for and recorded before more are queued: the trees
  /// handed out but not recorded exceed kAhead windows.
  static bool wait_for_front(std::size_t queued, std::size_t grouped, std::size_t window) {
    return queued - grouped > kAhead * window;
  }

  /// The threads a growing tree may use while `growing` trees (itself included) grow: the
  /// machine shared out among them, a tree that grows alone taking it all.
  static std::size_t threads_per_tree(std::size_t usable_threads, std::size_t growing, std::size_t window);

  /// Whether the memory the recorded trees freed goes back to the system after the
  /// `recorded`-th tree: once per window of trees.
  static bool release_memory_after(std::size_t recorded, std::size_t window) { return recorded % window == 0; }
};

}  // namespace pellar::core::pipelines
