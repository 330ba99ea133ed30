#pragma once

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/implementations/scanner/syntax_tree.hpp"

namespace pellar::engine::implementations::scanner {

// The function stack of a frame, as both hooks name a call context: entries from the
// outermost caller in to the frame, each a function's name and, for any function but
// "main", the hash of its caller's position ("name,<hash>"). It is built from the frame
// outwards and ends at a second "main" in a row: the module level of a script that another
// module level ran.
class FuncStackWalk {
 public:
  static constexpr std::string_view kMain = "main";

  /// Whether a frame's entry carries the hash of its caller's position.
  static bool hashed(std::string_view name) { return name != kMain; }
  /// Whether a frame of function `name` ends the walk: it is "main", and so is the
  /// outermost entry so far.
  bool ends_at(std::string_view name) const;
  /// Adds a frame's entry outside the entries so far; `caller_hash` is read only for a
  /// function that is `hashed`.
  void add(std::string_view name, std::string_view caller_hash);
  /// Adds a line's loop entries (outermost first) outside the entries so far.
  void add_loops(const std::vector<std::string>& loops);
  /// The entries, outermost first.
  const std::deque<std::string>& entries() const { return entries_; }

 private:
  std::deque<std::string> entries_;
};

// The tables that a transformer of the script makes when library code calls it again and
// again on rows the library cut itself (a grid search's or a cross-validation's folds): the
// first table made by a call of the code, under the same functions, stands for them all,
// one dataset of the script rather than one a fold.
class LibraryRuns {
 public:
  /// Whether a table made by the call at `at` of `file` under the function stack `entries`
  /// (as `FuncStackWalk` names them) repeats one kept before; the first is kept. The hashes
  /// of the callers' positions are left out, so each call of the same functions counts as
  /// the same.
  bool repeats(std::string_view file, const SourceSpan& at, const std::vector<std::string>& entries);
  void clear() { kept_.clear(); }

 private:
  std::set<std::string> kept_;
};

}  // namespace pellar::engine::implementations::scanner
