#pragma once

#include <functional>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The options of a metric scan's `execute`, declared once with nanobind. The scan's own
// `execute` takes its options by name, since it tells an option the caller left out from
// one given at its default (a per-feature scan tests p-values at the family-wise level
// only while both sides are left out); its signature is this declaration's.

/// The options a metric scan declares: the features of a per-feature scan, the outcome
/// labels of any but the bias scan, and the default sides.
struct MetricExecuteForm {
  bool per_feature = false;
  bool outcome_labels = true;
  bool ignore_lower = false;
  bool ignore_upper = true;
};

/// A nanobind function `execute(cls, *, snapshot, ...)` of the options `form` names; called,
/// it hands every option by name to `run`.
nb::object metric_execute_declaration(const MetricExecuteForm& form, std::function<nb::object(nb::kwargs)> run);

}  // namespace pellar::core::snapshots::py
