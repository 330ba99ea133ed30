#pragma once

#include <cstdint>
#include <optional>

#include "common/py/nb.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::measures::py {

// The drift-measure framework (declarations, binning, the two registries) and the bodies
// of the built-in drift and concept-drift measures.

/// `drift_measure(custom_measure_callable=None, *, autobin=False)`.
nb::object drift_measure(nb::object custom_measure_callable, bool autobin);

/// `concept_drift_measure(custom_measure_callable)`.
nb::object concept_drift_measure(nb::object custom_measure_callable);

/// `binarguments(custom_measure_callable)`: the binning wrapper alone, unregistered.
nb::object binarguments(nb::object custom_measure_callable);

/// Whether `measure` bins its two samples before comparing them (a measure declared with
/// autobin), so that it compares text categories as well as numbers. A measure that takes
/// the raw samples (the Kolmogorov-Smirnov test, a user's plain measure) compares numbers.
bool bins_samples(nb::handle measure);

/// The measures of `measures` that can compare one feature's values: every measure when the
/// values are numbers on both sides, else only those that bin their samples. Each measure
/// left out logs one warning on `log` naming it and the feature. With `named` (the caller
/// listed the measures), a measure of the caller's own is kept on every feature, as asked; the
/// library's measures of numbers are still left out of a feature whose values are not numbers.
nb::list measures_for_values(nb::handle measures, bool numeric, nb::handle feature, nb::handle log, bool named = false);

/// The distance of the concept-drift measure `measure` when it is a row's object (see
/// measure_rows.hpp); none for anything else.
std::optional<ConceptMeasure> builtin_concept_measure(nb::handle measure);

/// `sub_psi(e_perc, a_perc)`.
double sub_psi(double e_perc, double a_perc);

/// Fills `module` (the native `drift_measures`): the record, the registries and the six
/// built-in measures, declared in registry order.
void install_drift_measures(nb::module_& module);

}  // namespace pellar::core::measures::py
