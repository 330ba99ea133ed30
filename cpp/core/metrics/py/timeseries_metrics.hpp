#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The time-series profiles. Each hands its call to a handler registered for the exact type
// of `dataset`, converts its inputs with `_to_series`, answers an empty input with its
// empty record, and runs its statistics (statsmodels and SciPy, z-scores, quartiles and
// wMAPE natively) in a guarded section that turns an ordinary error into a root-logger
// error line and its failure record; interruptions pass.

/// `_to_series(data)`: a list, array, frame (first column) or series, without missing values.
nb::object to_series(nb::handle data);

nb::object stl_decomposition_profile(nb::handle dataset, nb::handle period, nb::handle date_col, nb::kwargs kwargs);
nb::object acf_pacf_analysis_profile(nb::handle dataset, nb::handle nlags, nb::handle threshold, nb::handle date_col,
                                     nb::kwargs kwargs);
nb::object statistical_distribution_profile(nb::handle dataset, nb::handle date_col, nb::kwargs kwargs);
nb::object stationarity_checks_profile(nb::handle dataset, nb::handle date_col, nb::kwargs kwargs);
nb::object value_consistency_profile(nb::handle dataset, nb::handle date_col, nb::handle method, nb::handle z_threshold,
                                     nb::kwargs kwargs);
nb::object statistical_drift_profile(nb::handle dataset, nb::handle comparison_dataset, nb::handle date_col,
                                     nb::kwargs kwargs);
nb::object residual_diagnostics_profile(nb::handle dataset, nb::handle predictions, nb::handle date_col,
                                        nb::handle lags, nb::kwargs kwargs);
nb::object model_overfitting_check_profile(nb::handle dataset, nb::handle predictions, nb::handle comparison_dataset,
                                           nb::handle comparison_dataset_predictions, nb::handle date_col,
                                           nb::kwargs kwargs);
nb::object seasonality_strength_check_profile(nb::handle dataset, nb::handle date_col, nb::handle period,
                                              nb::kwargs kwargs);

}  // namespace pellar::core::metrics::py
