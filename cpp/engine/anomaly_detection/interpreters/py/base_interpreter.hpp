#pragma once

#include <optional>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

// The base of the result interpreters: it keeps the results last interpreted and, where a
// constructor takes one, the frame they came from. Either may be absent (an interpreter
// whose constructor sets neither), and reading an absent one raises AttributeError.
struct BaseInterpreter {
  BaseInterpreter() = default;
  /// The base constructor: an empty `results` mapping, then `data`.
  explicit BaseInterpreter(nb::object data_) : results(nb::dict()), data(std::move(data_)) {}
  virtual ~BaseInterpreter() = default;

  std::optional<nb::object> results;
  std::optional<nb::object> data;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// `results` of an interpreter object, or none when it has none (any object, native or not).
std::optional<nb::object> results_of(nb::handle interpreter);

/// Reads a member that may be absent: AttributeError naming `owner`'s class and `name`.
nb::object present_member(const std::optional<nb::object>& member, nb::handle owner, const char* name);

}  // namespace pellar::engine::anomaly_detection::interpreters::py
