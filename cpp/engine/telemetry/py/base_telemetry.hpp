#pragma once

#include <nanobind/trampoline.h>

#include "common/py/nb.hpp"

namespace pellar::engine::telemetry::py {

// The interface through which the engine reports activity ("scan", "test") without
// knowing of dashboards or databases. Python classes may implement it.
class BaseTelemetry {
 public:
  virtual ~BaseTelemetry() = default;
  /// Records one usage event.
  virtual void event(nb::object event_type, nb::object label) = 0;
};

/// Lets a Python subclass's `event` be called from native code.
class PyBaseTelemetry : public BaseTelemetry {
 public:
  NB_TRAMPOLINE(BaseTelemetry, 1);
  void event(nb::object event_type, nb::object label) override { NB_OVERRIDE_PURE(event, event_type, label); }
};

}  // namespace pellar::engine::telemetry::py
