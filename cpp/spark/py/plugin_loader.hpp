#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::py {

// The loaders of the Spark plug-in's modules. Each imports both Spark frame classes
// (unconditionally), makes its module's handlers, registers them in table order, every
// handler under the classic frame class first and the other class second, and returns
// the handlers, which become the module's attributes: the registered objects themselves.

/// (SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler, spark_ks_2samp);
/// registers "ks_2samp".
nb::tuple load_calculation_handlers();

/// (computeNumericHistogram, scale_range, get_cdf): the histogram and test handlers' helpers,
/// registered nowhere.
nb::tuple calculation_helpers();

/// (spark_missing_data, spark_sparsity, spark_outliers_by_zscore), registered as the
/// calculations "missing_data", "sparsity" and "get_outliers_by_zscore" of the simple and
/// bias Spark dataset classes, which the data-quality scans look up.
nb::tuple load_dataset_calculations();

/// (spark_missing_categories,), registered in the categorical-data family.
nb::tuple load_categorical_data_metrics();

/// (spark_accuracy, spark_true_pos_rate, spark_true_neg_rate), registered in the accuracy family.
nb::tuple load_accuracy_metrics();

/// (spark_demographic_parity, spark_equal_odds_tpr, spark_equal_odds_tnr,
/// spark_equal_opportunity, spark_individual_fairness, spark_metric_diff): the bias rates and
/// the consistency in the bias family, then the calculation "metric_diff".
nb::tuple load_bias_metrics();

/// (spark_encoding_drift, spark_hypercube_iou), registered in the encodings family.
nb::tuple load_encoding_metrics();

/// The fourteen recommender handlers, registered in the recommender family in the order of
/// the family's metrics, and the vector helpers (_mynorm, _mydot, _cos_sim_ps), each under
/// its own name.
nb::dict load_recommender_metrics();

/// predictions_from_sklearn, registered as the calculation "predictions".
nb::object load_models();

/// The last step of activation: the histogram handler for the other frame class, then the
/// classic one.
void register_histogram_handlers(nb::handle handler);

}  // namespace pellar::spark::py
