#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::measures::py {

// The one callable type behind every registered measure: a drift measure that matches
// the call to its function's parameters, the binning step in front of it, a concept-drift
// measure and a correlation measure. It names itself after the function it wraps and
// exposes that function as `__wrapped__`.

enum class MeasureKind {
  kFiltered,     // drift measure: declared parameters only, result in a DriftMeasure
  kBinning,      // two raw samples become two share lists, then the wrapped call
  kConcept,      // concept-drift measure: the call unchanged, result in a DriftMeasure
  kCorrelation,  // correlation measure: the call unchanged, result in a Measure
};

struct MeasureFunction {
  MeasureKind kind = MeasureKind::kFiltered;
  nb::object function;  // the wrapped callable
  nb::object name;      // the wrapped callable's __name__
  nb::object doc;       // and its __doc__
  /// The declared parameters of a native body, which never change; empty for a user's
  /// function, whose parameters are read on every call.
  std::vector<std::string> parameters;

  /// Wraps `function`, taking its name and documentation.
  static nb::object wrap(MeasureKind kind, nb::handle function, std::vector<std::string> parameters = {});

  nb::object call(nb::args args, nb::kwargs kwargs) const;

  /// `__signature__`: the wrapped function's parameters (plus `**options` where the wrapper
  /// accepts named values that the function does not declare) and the wrapper's result.
  nb::object signature() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object call_filtered(nb::args args, nb::kwargs kwargs) const;
  nb::object call_binning(nb::args args, nb::kwargs kwargs) const;
};

/// Gives instances of the bound class `cls` their own `__name__` and `__doc__` (the
/// wrapped function's), which `type.__setattr__` would otherwise take as the class's.
void expose_wrapped_names(nb::handle cls);

/// Python's `register_measure`: appends `function` to `registry` unless that very object
/// is already there; returns it.
nb::object register_measure(nb::list registry, nb::object function);

}  // namespace pellar::core::measures::py
