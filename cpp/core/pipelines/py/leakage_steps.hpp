#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The leakage steps: for every segment the labelling step left in the store and every
// feature, the association of the feature with a reference column (the target, or the
// protected attribute) on the segment's rows. A feature whose absolute association passes
// the issue threshold leaks; segments up to the group threshold are low-volume groups.

/// The fixed-metric steps: one issue metric (numpy.corrcoef by default, read at [0][1]).
class TargetLeakageStep : public Step {
 public:
  static void init(nb::handle self, nb::object issue_metric, nb::object issue_threshold, nb::object group_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class DemographicLeakageStep : public Step {
 public:
  static void init(nb::handle self, nb::object issue_metric, nb::object issue_threshold, nb::object group_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

/// The custom-measure steps: four measures chosen per feature by the kinds of the feature
/// and of the reference column; the concrete steps answer the hooks.
class AbstractCustomMetricLeakageStep : public Step {
 public:
  static void init(nb::handle self, nb::object cont_cont_measure, nb::object cat_cat_measure,
                   nb::object cat_cont_measure, nb::object binary_cont_measure, nb::object issue_threshold,
                   nb::object group_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
  /// The fallback answer of `verify_dataset`: whether the store holds a dataset.
  static bool store_has_dataset(nb::handle pipeline);
};

class TargetCustomMetricLeakageStep final : public AbstractCustomMetricLeakageStep {};
class DemographicCustomMetricLeakageStep final : public AbstractCustomMetricLeakageStep {};

/// The hooks of the concrete custom-measure steps; `demographic` picks the protected
/// attribute as the reference column.
bool leakage_verify_dataset(bool demographic, nb::handle pipeline);
nb::tuple leakage_get_data(bool demographic, nb::handle adataset);
bool leakage_is_target_binary(bool demographic, nb::handle dataset);

/// The record type of one scored (segment, feature) pair of a custom-measure step.
nb::object leakage_issue_params_type();

}  // namespace pellar::core::pipelines::py
