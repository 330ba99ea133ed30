#include "core/pipelines/py/rca_step_arguments.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/pipelines/py/rca_step_support.hpp"
#include "core/pipelines/segment_search/rca_tree_plan.hpp"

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

using common::py::text_of;
using rca::is_pandas;
using segment_search::RcaFamily;

namespace {

// The named options `callable` takes beside its first `samples` positional parameters. A
// measure wrapper takes what its wrapped function takes (a binning wrapper also the histogram
// handler's options, which every drift step knows); a function of `**kwargs` takes any name.
segment_search::DeclaredOptions declared_options(nb::handle callable, std::size_t samples) {
  segment_search::DeclaredOptions declared;
  measures::py::MeasureFunction* wrapper = nullptr;
  if (nb::try_cast<measures::py::MeasureFunction*>(callable, wrapper) && wrapper != nullptr) {
    if (wrapper->parameters.empty()) return declared_options(wrapper->function, samples);
    for (std::size_t i = samples; i < wrapper->parameters.size(); ++i) declared.names.push_back(wrapper->parameters[i]);
    return declared;
  }
  nb::object signature;
  try {
    signature = common::py::cached_module("inspect").attr("signature")(callable);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    declared.open = true;  // nothing tells what it takes
    return declared;
  }
  nb::object kinds = common::py::cached_module("inspect").attr("Parameter");
  std::size_t positional = 0;
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    nb::object kind = parameter.attr("kind");
    if (kind.equal(kinds.attr("VAR_KEYWORD"))) {
      declared.open = true;
      continue;
    }
    if (kind.equal(kinds.attr("VAR_POSITIONAL"))) continue;
    const bool by_position =
        kind.equal(kinds.attr("POSITIONAL_ONLY")) || kind.equal(kinds.attr("POSITIONAL_OR_KEYWORD"));
    if (by_position && positional++ < samples) continue;
    declared.names.push_back(text_of(parameter.attr("name")));
  }
  return declared;
}

// Whether both datasets are pandas datasets, whose trees measure NumPy arrays and pandas
// Series only.
bool both_pandas(nb::handle base, nb::handle comparison) {
  for (nb::handle dataset : {base, comparison}) {
    if (!nb::hasattr(dataset, "data_backend") || !is_pandas(dataset)) return false;
  }
  return true;
}

// Refuses a further option of a drift step that neither the step, nor its trees, nor its
// measures, nor the histogram handlers registered for what its trees measure take (every
// registered handler where the datasets are not pandas datasets): a handler another backend
// registered does not widen a pandas step's options.
}  // namespace

void refuse_unknown_drift_step_options(RcaFamily family, const nb::kwargs& kwargs, nb::handle measures, nb::handle base,
                                       nb::handle comparison) {
  std::vector<std::string> given;
  for (auto [key, value] : kwargs) given.push_back(text_of(key));
  if (given.empty()) return;
  std::vector<segment_search::DeclaredOptions> takers;
  if (!measures.is_none()) {
    for (nb::handle measure : measures) takers.push_back(declared_options(measure, 2));
  }
  const bool pandas = both_pandas(base, comparison);
  nb::object measured_types;
  if (pandas) {
    measured_types = nb::make_tuple(common::py::cached_module("numpy").attr("ndarray"),
                                    common::py::cached_module("pandas").attr("Series"));
  }
  for (auto [type, handler] : calculation_handlers::py::registered_histogram_handlers()) {
    if (pandas && !common::py::sequence_contains(measured_types, type)) continue;
    takers.push_back(declared_options(handler, 2));
  }
  segment_search::refuse_unknown_drift_options(family, given, takers);
}

void require_both_datasets(RcaFamily family, nb::handle base, nb::handle comparison) {
  if (base.is_none() || comparison.is_none()) {
    throw common::InvalidArgument(std::string("A ") + segment_search::rca_family_texts(family).step_class +
                                  " object needs base and comparison dataset object to read data from.");
  }
}

}  // namespace pellar::core::pipelines::py
