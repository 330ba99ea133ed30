#include "core/pipelines/py/rca_step_arguments.hpp"

namespace pellar::core::pipelines::py {

nb::dict drift_step_arguments(nb::object base, nb::object comparison, nb::object lower, nb::object upper,
                              nb::object lookup, nb::object ignore_upper, nb::object ignore_lower, nb::object encoders,
                              nb::object measures, nb::object granular) {
  nb::dict named;
  named["base_dataset"] = base;
  named["comparison_dataset"] = comparison;
  named["threshold_lower"] = lower;
  named["threshold_upper"] = upper;
  named["threshold_lookup"] = lookup;
  named["ignore_upper"] = ignore_upper;
  named["ignore_lower"] = ignore_lower;
  named["encoders"] = encoders;
  named["drift_measures_list"] = measures;
  named["find_most_granular"] = granular;
  return named;
}

nb::dict metric_step_arguments(nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper,
                               nb::object ignore_lower, nb::object encoders, nb::object filter, nb::object granular,
                               nb::object split_on) {
  nb::dict named;
  named["threshold_lower"] = lower;
  named["threshold_upper"] = upper;
  named["threshold_lookup"] = lookup;
  named["ignore_upper"] = ignore_upper;
  named["ignore_lower"] = ignore_lower;
  named["encoders"] = encoders;
  named["metric_filter"] = filter;
  named["find_most_granular"] = granular;
  named["split_on_features"] = split_on;
  return named;
}

}  // namespace pellar::core::pipelines::py
