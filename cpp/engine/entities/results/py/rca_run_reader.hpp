#pragma once

#include <cstddef>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/entities/results/rca_walks.hpp"

namespace pellar::engine::entities::results::py {

// Reads the results of one RCA run into the plain run the walks take, once per call:
// contexts and values are interned by Python equality, and the objects behind the ids are
// kept to give the walks' answers back as the caller's own objects.
class RcaRunReader {
 public:
  /// What a walk reads of each entry: its counts, also its features, or everything the
  /// interpretation needs (issue names, base features, each context's `str` and the
  /// description of its states).
  enum class Reading { kCounts, kFeatures, kDescribed };
  RcaRunReader(const nb::dict& results, Reading reading);

  const RcaRun& run() const { return run_; }
  const nb::object& context(std::size_t id) const { return contexts_[id]; }
  const nb::object& result(std::size_t entry) const { return results_[entry]; }
  const nb::object& value(std::size_t id) const { return values_[id]; }

 private:
  std::size_t intern(nb::dict& ids, std::vector<nb::object>& objects, nb::handle item);
  std::size_t context_id(nb::handle context);
  std::size_t value_id(nb::handle value);
  std::vector<std::size_t> value_ids(nb::handle values);
  void read_context(std::size_t id);
  RcaEntry read_entry(std::size_t context, nb::handle result);

  Reading reading_;

  RcaRun run_;
  nb::dict context_ids_;
  nb::dict value_ids_;
  std::vector<nb::object> contexts_;
  std::vector<nb::object> values_;
  std::vector<nb::object> results_;
};

/// The members of a collection as `str` and `repr` texts, in the order of a new set of them.
std::vector<ValueText> value_texts(nb::handle collection);
/// The states of a context that its description names.
ContextStates described_states(nb::handle context);

}  // namespace pellar::engine::entities::results::py
