#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::entities::results::py {

// The outcome of one RCA run: the test result recorded for each (node label, test
// context) pair the runner visited, in the order of its walk.
class RCAResults {
 public:
  /// Checks that keys are (text, test context) pairs and values test results.
  static RCAResults validate(nb::handle value);

  nb::dict results;

  /// (context, result, features) for every context where an issue was last seen upstream.
  nb::list get_terminal_node_context() const;
  /// The lineage drawing of the base dataset states that carried issues along the RCA.
  nb::object get_rca_data_lineage_subgraph(nb::handle lineage_format) const;
  std::string interpret() const;
  std::string interpret_features() const;
  std::string interpret_base_feature_set() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// True when the issues table of a result triple names `afeature`.
bool feature_in_result(nb::handle afeature, nb::handle testresult);
/// {'a', 'b'}: the members in Python's literal notation, sorted by text; set() when empty.
std::string set_form(nb::handle collection);
/// The variable names of a state, sorted and joined by ", ".
std::string joined_names(nb::handle state);
/// The model line and the dataset line of a context; empty when there is neither.
std::string interpret_context(nb::handle context, const std::string& prefix);

}  // namespace pellar::engine::entities::results::py
