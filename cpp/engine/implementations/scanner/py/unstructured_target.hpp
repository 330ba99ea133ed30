#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

// One pending output of an LLM agent: a statement that used the agent under `parent_name`
// assigns a name, and the first traced frame that holds a local of that name gives the
// output's value. The agent state and the call mapping are held as the very objects given.
class UnstructuredTarget {
 public:
  /// Validates the five required fields (`parent_name`, `node`, `parent_state`,
  /// `func_stack`, `func_mapping`) and names every bad one in one ValueError.
  explicit UnstructuredTarget(nb::kwargs fields);
  UnstructuredTarget(nb::str parent_name, nb::object node, nb::object parent_state, nb::object func_stack,
                     nb::object func_mapping);

  nb::object parent_name;
  nb::object node;
  nb::object parent_state;
  nb::object func_stack;
  nb::object func_mapping;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::implementations::scanner::py
