/*
 * Exposes the correlation and drift measures to Python as two nested submodules of `measures`,
 * next to the MeasureFunction class their declared functions can be wrapped in. Built-in measures
 * are installed first, then the functions with which callers declare their own. Correlation rows
 * from the shared measure table are also tied to the Python objects just installed, so that step
 * has to follow the installation. The remaining entries are numeric helpers that callers can use
 * directly.
 */
#include "bindings/nb_common.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "core/calculation_handlers/py/default_histogram.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/py/measures.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/measures/py/measure_rows.hpp"

namespace pellar::bindings::core_measures_bind {

void bind_core_measures(nb::module_& core) {
  using namespace core::measures::py;
  nb::module_ measures = def_submodule(core, "measures");

  // The instance keeps a Python function in C++ storage. The GC slots let Python's cycle collector
  // see that reference; without them, a function that refers back to its own wrapper would keep
  // both alive.
  nb::class_<MeasureFunction> cls(measures, "MeasureFunction", nb::type_slots(common::py::gc_slots<MeasureFunction>),
                                  "A registered measure: calls the function it wraps and names its result after it.");
  cls.def("__call__", &MeasureFunction::call, "args"_a, "kwargs"_a)
      .def_ro("__wrapped__", &MeasureFunction::function)
      .def_prop_ro("__signature__", &MeasureFunction::signature);
  set_public_module(cls, kDriftMeasuresPublic);
  expose_wrapped_names(cls);

  nb::module_ correlation = def_submodule(measures, "measures");
  install_correlation_measures(correlation);
  // The table also has room for other families, so rows are filtered before the lookup: a name
  // from another family need not exist on this submodule, and a missing attribute raises in
  // Python.
  for (const core::measures::MeasureRow* row : core::measures::measure_rows()) {
    if (row->family == core::measures::MeasureFamily::kCorrelation) {
      keep_row_object(*row, correlation.attr(row->name.c_str()));
    }
  }
  correlation.def("correlation_measure", &correlation_measure, "custom_measure_callable"_a,
                  "Registers a function of (x, y) as a correlation measure returning a Measure.");
  correlation.def("association", &association, "contingency_table"_a,
                  "Cramér's V of a table of counts, without corrections.");

  nb::module_ drift = def_submodule(measures, "drift_measures");
  install_drift_measures(drift);
  // `autobin` arrives as an untyped handle and goes through `truth`, so None or 1 is accepted as
  // well as a bool. It is keyword-only: `drift_measure(f, True)` raises TypeError, while
  // `drift_measure(f, autobin=True)` works.
  drift.def(
      "drift_measure",
      [](nb::object custom_measure_callable, nb::handle autobin) {
        return drift_measure(custom_measure_callable, common::py::truth(autobin));
      },
      "custom_measure_callable"_a.none() = nb::none(), nb::kw_only(), "autobin"_a.none() = false,
      "Declares a function as a drift measure (binning its two samples first when autobin is true), or gives the "
      "declaration bound to autobin when no function is given.");
  drift.def("concept_drift_measure", &concept_drift_measure, "custom_measure_callable"_a,
            "Declares a function as a concept-drift measure.");
  drift.def("binarguments", &binarguments, "custom_measure_callable"_a,
            "Wraps a callable so that its two raw samples become two share lists of the histogram handler of the "
            "first sample's type.");
  // The GIL is released while the C++ function runs, so its body must not touch Python objects.
  // Note the argument order: (x, n) here, (n, x) in `smirnov_sf`.
  drift.def("kstwo_sf", &core::measures::kstwo_sf, "x"_a, "n"_a, nb::call_guard<nb::gil_scoped_release>(),
            "P(D_n >= x) of the two-sided one-sample Kolmogorov-Smirnov statistic of n values.");
  drift.def("smirnov_sf", &core::measures::smirnov_sf, "n"_a, "x"_a, nb::call_guard<nb::gil_scoped_release>(),
            "P(D+_n >= x) of the one-sided one-sample Kolmogorov-Smirnov statistic of n values.");
  drift.def("sub_psi", &sub_psi, "e_perc"_a, "a_perc"_a, "One bucket's term of the population stability index.");
  drift.def("scale_range", &core::calculation_handlers::py::scale_range, "input"_a, "min"_a, "max"_a,
            "Rescale a float64 array in place to run from min to max; returns it.");
  drift.def("created_expected_new_histogram", &core::calculation_handlers::py::default_histogram_handler,
            "expected_dist"_a, "new_dist"_a, "number_of_bins"_a.none() = nb::none(), "bucket_type"_a = "bins",
            "is_categorical"_a = false, "breakpoints"_a.none() = nb::none(), "kwargs"_a,
            "Bucket shares (expected, new) of two samples: equal-width ('bins'), equal-frequency ('quantiles') or "
            "fixed 0-100 ('fixed') buckets, or shares of distinct values when categorical.");
}

}  // namespace pellar::bindings::core_measures_bind
