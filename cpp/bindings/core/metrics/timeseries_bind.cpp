/*
 * Builds the `timeseries` submodule, whose metrics are profiles of a series: decomposition,
 * autocorrelation, stationarity, outliers, drift, residuals and seasonality. Profiles do not go
 * through `declare_builtin` or a handler dispatch; they pass through the public
 * `timeseries_metric` decorator, as a user's function would, and the result is set on the module.
 * Python names come from the profile signature table, and shared parameters are defined once for
 * reuse.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/py/timeseries_metrics.hpp"
#include "core/metrics/timeseries_records.hpp"

namespace pellar::bindings::core_metrics_timeseries_bind {

// The time-series family and its nine profiles, in registry order. The count is taken
// before any profile is registered, so the reset empties the registry.
void bind_core_metrics_timeseries(nb::module_& metrics) {
  using namespace core::metrics::py;
  using core::metrics::profile_signature;
  using core::metrics::TimeseriesProfile;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kTimeseries),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kTimeseriesMetric>};
  nb::module_ m = def_submodule(metrics, "timeseries");
  install_family(m, family);
  // Deliberately early: moving it below the declarations would count the profiles as built-ins,
  // and a reset would then keep them.
  finish_family(m, family);
  m.attr("T") = common::py::cached_module("typing").attr("TypeVar")("T");
  m.def("_to_series", &to_series, "data"_a.none(),
        "A list, array, frame (its first column) or series as a series without missing values.");

  // Fetched after `install_family`, which puts the decorator on the module.
  nb::object declare_profile = m.attr("timeseries_metric");
  // The attribute name is read from the body's `__name__`, so it follows the name given by
  // `named`. The decorated object is stored, not the bare body.
  auto declare = [&](nb::object body) { m.attr(nb::getattr(body, "__name__")) = declare_profile(body); };
  // Takes the name from the signature record, so the Python name and the record cannot drift
  // apart. Passing the wrong enum value would publish a profile under another's name and overwrite
  // that attribute or be overwritten by it.
  const auto named = [](TimeseriesProfile profile) { return nb::name(profile_signature(profile).name); };
  const auto dataset = "dataset"_a.none();
  // Reused by the profiles, but not at one fixed position: it is second in
  // `stationarity_checks_profile` and third in `stl_decomposition_profile`. Callers are better off
  // passing it by name.
  const auto date_col = "date_col"_a.none() = nb::none();
  // `.none()` next to a default means that an omitted `period` gives 7, while an explicit
  // `period=None` reaches the function as None. The other optional settings below behave alike.
  declare(nb::cpp_function(&stl_decomposition_profile, dataset, "period"_a.none() = 7, date_col, "kwargs"_a,
                           named(TimeseriesProfile::kStlDecomposition),
                           "Decompose a univariate time series into trend, seasonality, and residuals using STL."));
  declare(nb::cpp_function(&acf_pacf_analysis_profile, dataset, "nlags"_a.none() = 10, "threshold"_a.none() = 0.8,
                           date_col, "kwargs"_a, named(TimeseriesProfile::kAcfPacf),
                           "Analyze ACF and PACF to detect periodicities and autocorrelations."));
  declare(nb::cpp_function(&statistical_distribution_profile, dataset, date_col, "kwargs"_a,
                           named(TimeseriesProfile::kDistribution),
                           "Profile the statistical properties of the series (mean, variance, skewness)."));
  declare(nb::cpp_function(&stationarity_checks_profile, dataset, date_col, "kwargs"_a,
                           named(TimeseriesProfile::kStationarity), "Assess stationarity using ADF and KPSS tests."));
  declare(nb::cpp_function(&value_consistency_profile, dataset, date_col, "method"_a.none() = "zscore",
                           "z_threshold"_a.none() = 3.0, "kwargs"_a, named(TimeseriesProfile::kValueConsistency),
                           "Detect outliers via Z-score or IQR."));
  // The comparison dataset is required and precedes `date_col`, so a date column given as the
  // second positional argument would be taken for the comparison data.
  declare(nb::cpp_function(&statistical_drift_profile, dataset, "comparison_dataset"_a.none(), date_col, "kwargs"_a,
                           named(TimeseriesProfile::kStatisticalDrift),
                           "Detect distribution shifts between two datasets using KS or Welch\u2019s t-test."));
  declare(nb::cpp_function(&residual_diagnostics_profile, dataset, "predictions"_a.none(), date_col,
                           "lags"_a.none() = 10, "kwargs"_a, named(TimeseriesProfile::kResidualDiagnostics),
                           "Evaluate residuals for patterns: normality, autocorrelation, stationarity, wMAPE."));
  // The argument order is training data, its predictions, comparison data, its predictions. None
  // of the four has a default.
  declare(nb::cpp_function(&model_overfitting_check_profile, dataset, "predictions"_a.none(),
                           "comparison_dataset"_a.none(), "comparison_dataset_predictions"_a.none(), date_col,
                           "kwargs"_a, named(TimeseriesProfile::kOverfitting),
                           "Compare train/test errors to detect overfitting or underfitting."));
  // `period` follows `date_col` here but precedes it in `stl_decomposition_profile`, so a
  // positional 7 in second place would be read as the date column.
  declare(nb::cpp_function(&seasonality_strength_check_profile, dataset, date_col, "period"_a.none() = 7, "kwargs"_a,
                           named(TimeseriesProfile::kSeasonalityStrength),
                           "Quantify the strength of seasonality using seasonal-to-total variance ratio (STVR)."));
}

}  // namespace pellar::bindings::core_metrics_timeseries_bind
