#include "spark/py/plugin_loader.hpp"

#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/metrics/py/accuracy_metrics.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/metrics/py/encoding_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_calculations.hpp"
#include "spark/metrics/py/accuracy_bias_handlers.hpp"
#include "spark/metrics/py/encoding_handlers.hpp"
#include "spark/metrics/py/individual_fairness.hpp"
#include "spark/models/py/spark_model.hpp"

namespace pellar::spark::py {

using namespace nb::literals;
using calculation_handlers::py::classic_frame_class;
using calculation_handlers::py::frame_class;

namespace {

struct FrameClasses {
  nb::object classic = classic_frame_class();
  nb::object other = frame_class();
};

void register_calculation(const FrameClasses& classes, const char* name, nb::handle handler) {
  core::calculation_handlers::py::proxy_calculation_for_type(name, classes.classic)(handler);
  core::calculation_handlers::py::proxy_calculation_for_type(name, classes.other)(handler);
}

void register_metric(const FrameClasses& classes, const char* module, const char* proxy, const char* name,
                     nb::handle handler) {
  core::metrics::py::register_through_proxy(module, proxy, name, classes.classic, handler);
  core::metrics::py::register_through_proxy(module, proxy, name, classes.other, handler);
}

}  // namespace

nb::tuple load_calculation_handlers() {
  const FrameClasses classes;
  nb::object histogram = nb::cpp_function(
      &calculation_handlers::py::spark_histogram_handler, "expected_dist"_a, "new_dist"_a,
      "number_of_bins"_a.none() = nb::none(), "bucket_type"_a = "bins", "is_categorical"_a = false,
      "breakpoints"_a.none() = nb::none(), "kwargs"_a, nb::name("spark_histogram_handler"),
      "The two samples' shares per category or bucket, counted in Spark (the first column of each frame).");
  nb::object ks = nb::cpp_function(&calculation_handlers::py::spark_ks_2samp, "df1"_a, "df2"_a,
                                   nb::name("spark_ks_2samp"),
                                   "(D, p) of the two-sample Kolmogorov-Smirnov test of two frames' first columns.");
  register_calculation(classes, "ks_2samp", ks);
  return nb::make_tuple(classes.classic, classes.other, histogram, ks);
}

nb::tuple load_accuracy_metrics() {
  const FrameClasses classes;
  using namespace metrics::py;
  const char* module = core::metrics::py::kAccuracyModule;
  nb::object accuracy = nb::cpp_function(&spark_accuracy, "pred"_a, "label"_a, "data"_a, "_"_a,
                                         nb::name("spark_accuracy"),
                                         "Share of the frame's rows whose prediction equals their label.");
  nb::object tpr = nb::cpp_function(&spark_true_pos_rate, "pred"_a, "label"_a, "positive_outcome_label"_a.none(),
                                    "data"_a, "_"_a, nb::name("spark_true_pos_rate"),
                                    "Among rows labelled with the positive outcome, the share predicted right.");
  nb::object tnr = nb::cpp_function(&spark_true_neg_rate, "pred"_a, "label"_a, "negative_outcome_label"_a.none(),
                                    "data"_a, "_"_a, nb::name("spark_true_neg_rate"),
                                    "Among rows labelled with the negative outcome, the share predicted right.");
  register_metric(classes, module, "proxy_accuracy_metric", "accuracy", accuracy);
  register_metric(classes, module, "proxy_accuracy_metric", "true_pos_rate", tpr);
  register_metric(classes, module, "proxy_accuracy_metric", "true_neg_rate", tnr);
  return nb::make_tuple(accuracy, tpr, tnr);
}

nb::tuple load_bias_metrics() {
  const FrameClasses classes;
  using namespace metrics::py;
  const char* module = core::metrics::py::kBiasModule;
  nb::object parity = nb::cpp_function(&spark_demographic_parity, "pred"_a, "positive_outcome_label"_a.none(),
                                       "data"_a, "_"_a, nb::name("spark_demographic_parity"),
                                       "Share of the frame's rows predicted with the positive outcome.");
  nb::object odds_tpr = nb::cpp_function(&spark_true_pos_rate, "pred"_a, "label"_a, "positive_outcome_label"_a.none(),
                                         "data"_a, "_"_a, nb::name("spark_equal_odds_tpr"),
                                         "True positive rate of the frame's rows.");
  nb::object odds_tnr = nb::cpp_function(&spark_true_neg_rate, "pred"_a, "label"_a, "negative_outcome_label"_a.none(),
                                         "data"_a, "_"_a, nb::name("spark_equal_odds_tnr"),
                                         "True negative rate of the frame's rows.");
  nb::object opportunity = nb::cpp_function(&spark_true_pos_rate, "pred"_a, "label"_a,
                                            "positive_outcome_label"_a.none(), "data"_a, "_"_a,
                                            nb::name("spark_equal_opportunity"),
                                            "True positive rate of the frame's rows.");
  nb::object fairness = nb::cpp_function(
      &spark_individual_fairness, "pred"_a, "label"_a, "data"_a, "_"_a, nb::name("spark_individual_fairness"),
      "1 - mean gap between each row's prediction and the mean prediction of its 10 nearest rows.");
  nb::object diff = nb::cpp_function(
      &spark_metric_diff, "metric"_a, "pred"_a, "label"_a, "protected"_a, "data"_a, "privileged"_a.none(),
      "unprivileged"_a.none(), "positive_outcome_label"_a.none(), "negative_outcome_label"_a.none(), "args"_a,
      "kwargs"_a, nb::name("spark_metric_diff"),
      "The metric on the privileged rows minus the metric on the unprivileged rows of the frame.");
  register_metric(classes, module, "proxy_bias_metric", "demographic_parity", parity);
  register_metric(classes, module, "proxy_bias_metric", "equal_odds_tpr", odds_tpr);
  register_metric(classes, module, "proxy_bias_metric", "equal_odds_tnr", odds_tnr);
  register_metric(classes, module, "proxy_bias_metric", "equal_opportunity", opportunity);
  register_metric(classes, module, "proxy_bias_metric", "individual_fairness", fairness);
  register_calculation(classes, "metric_diff", diff);
  return nb::make_tuple(parity, odds_tpr, odds_tnr, opportunity, fairness, diff);
}

nb::tuple load_encoding_metrics() {
  const FrameClasses classes;
  using namespace metrics::py;
  const char* module = core::metrics::py::kEncodingsModule;
  nb::object drift = nb::cpp_function(&spark_encoding_drift, "base_embedding"_a, "comparison_embedding"_a,
                                      "index_feature"_a, "_"_a, nb::name("spark_encoding_drift"),
                                      "Mean over the dimensions of the absolute change of the mean embedding.");
  nb::object iou = nb::cpp_function(&spark_hypercube_iou, "base_embedding"_a, "comparison_embedding"_a,
                                    "index_feature"_a, "_"_a, nb::name("spark_hypercube_iou"),
                                    "Overlap of the two sets' bounding boxes over the box around both.");
  register_metric(classes, module, "proxy_encoding_metric", "encoding_drift", drift);
  register_metric(classes, module, "proxy_encoding_metric", "hypercube_iou", iou);
  return nb::make_tuple(drift, iou);
}

nb::object load_models() {
  const FrameClasses classes;
  nb::object predictions = nb::cpp_function(
      &models::py::predictions_from_sklearn, "model"_a, "df"_a, "feature_cols"_a.none() = nb::none(),
      "prediction_label"_a.none() = nb::none(), "target_label"_a.none() = nb::none(),
      "exclude_labels"_a.none() = nb::none(), nb::name("predictions_from_sklearn"),
      "The frame with a column of the model's predictions, and that column's name; computed on the executors.");
  register_calculation(classes, "predictions", predictions);
  return predictions;
}

void register_histogram_handlers(nb::handle handler) {
  const FrameClasses classes;
  core::calculation_handlers::py::register_histogram_handler(classes.other, handler);
  core::calculation_handlers::py::register_histogram_handler(classes.classic, handler);
}

}  // namespace pellar::spark::py
