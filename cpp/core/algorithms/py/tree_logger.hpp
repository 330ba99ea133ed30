#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// The logger of a segment tree, named after the tree's concrete class (for example
// `PellarDriftDecisionTree`), and its debug records. Both tree families log through it;
// callers build a record's text only when `debug_enabled()` says it is wanted.
class TreeLogger {
 public:
  /// Takes the logger of `self`'s class.
  void attach_logger(nb::handle self);
  bool debug_enabled() const;
  void debug(const std::string& message) const;

  nb::object logger;
};

}  // namespace pellar::core::algorithms::py
