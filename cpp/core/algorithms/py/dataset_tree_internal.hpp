#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/py/tree_arrays.hpp"

namespace pellar::core::algorithms::py {

// Small conversions the dataset trees' files share.

inline std::string utf8_of(nb::handle value) { return nb::cast<std::string>(nb::str(value)); }
inline nb::str text_object(const std::string& text) { return nb::str(text.data(), text.size()); }

/// The key of an answer shared among the trees of a search: what it is about, the tree's
/// segment, the quantile fractions and the node's condition.
std::string shared_answer_key(std::string about, nb::handle segment, const std::vector<double>& fractions,
                              const std::string& condition);
/// The key of a node's candidates of `features` among a search's shared answers.
std::string candidates_key(const std::vector<CandidateFeature>& features, nb::handle segment,
                           const std::vector<double>& fractions, const std::string& condition);

/// A score as a double; false for none.
inline bool number_of(nb::handle score, double& out) { return score_value(score, out); }

/// Python's text of a value in a debug line.
inline std::string shown(nb::handle value) { return utf8_of(value); }

/// Takes a result apart into exactly `size` fields (a contract error otherwise).
inline std::vector<nb::object> fields(nb::handle result, std::size_t size, const char* what) {
  nb::tuple items = nb::tuple(result);
  if (nb::len(items) != size) throw nb::value_error(what);
  std::vector<nb::object> out;
  for (nb::handle item : items) out.push_back(nb::borrow(item));
  return out;
}

inline nb::tuple pair_of(nb::handle value, const char* what) {
  nb::tuple items = nb::tuple(value);
  if (nb::len(items) != 2) throw nb::value_error(what);
  return items;
}

}  // namespace pellar::core::algorithms::py
