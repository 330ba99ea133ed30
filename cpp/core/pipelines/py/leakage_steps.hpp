#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/leakage_scores.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The leakage steps: for every segment the labelling step left in the store and every
// feature, the association of the feature with a reference column (the target, or the
// protected attribute) on the segment's rows. A feature whose absolute association passes
// the issue threshold leaks; segments up to the group threshold are low-volume groups.

/// What differs between the target and the demographic variant of a step: the reference
/// column, the step's name and tag, and the prefix of its issue name and store entries (the
/// answers of the custom-measure steps' hooks, too).
struct LeakageReference {
  bool demographic;
  const char* step;
  const char* tag;
  const char* issue;
};

inline constexpr LeakageReference kTargetLeakage{false, "TargetLeakageStep", "Identify Data Leakage - Target leakage",
                                                 "target_leakage"};
inline constexpr LeakageReference kDemographicLeakage{
    true, "DemographicLeakageStep", "Identify Data Leakage - Demographic leakage", "demographic_leakage"};

/// The fixed-metric steps: one issue metric (numpy.corrcoef by default, read at [0][1]).
class MetricLeakageStep : public Step {
 public:
  static void init(nb::handle self, nb::object issue_metric, nb::object issue_threshold, nb::object group_threshold);

  nb::object issue_metric = nb::none(), issue_threshold = nb::none(), group_threshold = nb::none();
  static constexpr auto fields() {
    using F = Field<MetricLeakageStep>;
    return fields_after<MetricLeakageStep, Step>(std::array{F{"group_threshold", &MetricLeakageStep::group_threshold},
                                                            F{"issue_threshold", &MetricLeakageStep::issue_threshold},
                                                            F{"issue_metric", &MetricLeakageStep::issue_metric}});
  }
};

class TargetLeakageStep final : public MetricLeakageStep {
 public:
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class DemographicLeakageStep final : public MetricLeakageStep {
 public:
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

  nb::object cont_cont_measure = nb::none(), cat_cat_measure = nb::none(), cat_cont_measure = nb::none(),
             binary_cont_measure = nb::none(), issue_threshold = nb::none(), group_threshold = nb::none(),
             issue_measure_used = nb::none();
  static constexpr auto fields() {
    using S = AbstractCustomMetricLeakageStep;
    using F = Field<S>;
    return fields_after<S, Step>(
        std::array{F{"cont_cont_measure", &S::cont_cont_measure}, F{"cat_cat_measure", &S::cat_cat_measure},
                   F{"cat_cont_measure", &S::cat_cont_measure}, F{"binary_cont_measure", &S::binary_cont_measure},
                   F{"issue_threshold", &S::issue_threshold}, F{"group_threshold", &S::group_threshold},
                   F{"issue_measure_used", &S::issue_measure_used}});
  }
  /// The member that holds `measure`.
  nb::object& measure(LeakageMeasure measure);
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
