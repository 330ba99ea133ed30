#pragma once

#include <nanobind/trampoline.h>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// `Step`: one unit of work of a pipeline. Concrete steps supply `execute(log, pipeline)`;
// a native step keeps its configuration in members (native_fields.hpp), and the instance
// dictionary holds only what a user adds, as on any Python object. A subclass that does not
// supply `execute` cannot be built.
class Step {
 public:
  virtual ~Step() = default;
  /// The base operation: does nothing.
  virtual void execute(nb::object log, nb::object pipeline);

  /// Refuses a class that still lacks `execute`.
  static void check_concrete(nb::handle self);
  static nb::str text(nb::handle self);
  static nb::dict get_state(nb::handle self);
  static void set_state(nb::handle self, nb::dict state);
};

/// Lets a Python subclass's `execute` be called from native code.
class PyStep : public Step {
 public:
  NB_TRAMPOLINE(Step, 1);
  void execute(nb::object log, nb::object pipeline) override { NB_OVERRIDE(execute, log, pipeline); }
};

}  // namespace pellar::core::pipelines::py
