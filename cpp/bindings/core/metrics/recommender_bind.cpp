/*
 * Builds the `recommender` submodule: two column helpers, then metrics for relevance, ranking,
 * score error, list diversity and drift. The metrics share one frame-based dispatch and go through
 * a small local lambda that declares them. Default user and item column names are written once and
 * reused by the metrics that work on such columns. The family is finished last, so a reset keeps
 * these built-ins.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/py/recommender_metrics.hpp"

namespace pellar::bindings::core_metrics_recommender_bind {

// The recommender family and its fourteen metrics, in registry order.
void bind_core_metrics_recommender(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kRecommender),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kRecommenderMetric>};
  nb::module_ m = def_submodule(metrics, "recommender");
  install_family(m, family);
  // Must follow `install_family`, which supplies the proxy handler. The dispatch is made with the
  // default argument names, although some metrics below take no `label`.
  nb::object dispatch = with_frame_handler(m.attr("get_proxy_metric_handler"), nb::none(), default_arg_names());
  m.attr("_with_recommender_handler") = dispatch;
  // With columns `user_id`, `item_id` and `rating`, and the first two passed as user and item, the
  // result is `rating`. Further columns after it are not considered, so column order matters.
  m.def("_get_score_column", &score_column, "df"_a, "user_col"_a, "item_col"_a,
        "The first column that is neither the user nor the item column.");
  // The bound is inclusive: at threshold 0.5, a score of 0.5 is flagged and 0.49 is not.
  m.def("_get_binary_positives", &binary_positives, "df"_a, "score_col"_a, "threshold"_a,
        "One flag per row: the score is at least the threshold (a missing score is not).");

  // Captures by reference, which is fine because the lambda is used within this function alone.
  // The returned wrapper is dropped; the declaration itself is what counts.
  auto declare = [&](nb::object body) { declare_builtin(m, family, dispatch, body); };
  // These annotations carry both the parameter name and its default. Changing one here changes
  // every metric below that lists it.
  const auto user = "user_col"_a = "user_id";
  const auto item = "item_col"_a = "item_id";
  declare(nb::cpp_function(&precision, "pred"_a.none(), "label"_a.none(), "relevance_threshold"_a = 0.5, user, item,
                           "kwargs"_a, nb::name("precision"),
                           "Share of the rows predicted relevant that users found relevant, rows paired by position."));
  declare(nb::cpp_function(&recall_score, "pred"_a.none(), "label"_a.none(), "relevance_threshold"_a = 0.5, user, item,
                           "kwargs"_a, nb::name("recall_score"),
                           "Share of the rows users found relevant that were predicted relevant, rows paired by "
                           "position."));
  declare(nb::cpp_function(&f1_score, "pred"_a.none(), "label"_a.none(), "relevance_threshold"_a = 0.5, user, item,
                           "kwargs"_a, nb::name("f1_score"), "Harmonic mean of precision and recall."));
  // `k` comes before `relevance_threshold`, so the third positional argument is the cut-off here
  // but the threshold in `precision`, `recall_score` and `f1_score`. Passing both by name avoids
  // the mix-up.
  declare(nb::cpp_function(&map_at_k, "pred"_a.none(), "label"_a.none(), "k"_a = 3, "relevance_threshold"_a = 0.5, user,
                           item, "kwargs"_a, nb::name("map_at_k"),
                           "Mean average precision of each user's top k items."));
  declare(nb::cpp_function(&mar_at_k, "pred"_a.none(), "label"_a.none(), "k"_a = 3, "relevance_threshold"_a = 0.5, user,
                           item, "kwargs"_a, nb::name("mar_at_k"), "Mean average recall of each user's top k items."));
  // Takes no `relevance_threshold` of its own; one passed by name is collected in `kwargs`.
  declare(nb::cpp_function(&ndcg, "pred"_a.none(), "label"_a.none(), "k"_a = 3, user, item, "kwargs"_a,
                           nb::name("ndcg"),
                           "Normalised discounted cumulative gain of each user's top k items, averaged over users."));
  declare(nb::cpp_function(&mae, "pred"_a.none(), "label"_a.none(), user, item, "kwargs"_a, nb::name("mae"),
                           "Mean absolute error of the predicted scores, rows paired by position."));
  declare(nb::cpp_function(&rmse, "pred"_a.none(), "label"_a.none(), user, item, "kwargs"_a, nb::name("rmse"),
                           "Root mean squared error of the predicted scores, rows paired by position."));
  // Works from predictions alone, so the second positional argument is the threshold, not a label
  // frame.
  declare(nb::cpp_function(&coverage, "pred"_a.none(), "relevance_threshold"_a = 0.5, user, item, "kwargs"_a,
                           nb::name("coverage"), "Share of the predicted items that some row predicts relevant."));
  // The second argument is item metadata where most metrics above expect labels. It has no default
  // and must be given, though None passes the argument check; `intra_list_similarity` is declared
  // the same way.
  declare(nb::cpp_function(&personalisation, "pred"_a.none(), "item_metadata"_a.none(), "k"_a = 3, user, item,
                           "kwargs"_a, nb::name("personalisation"),
                           "One minus the mean cosine similarity of the users' score-weighted metadata vectors."));
  declare(nb::cpp_function(&intra_list_similarity, "pred"_a.none(), "item_metadata"_a.none(), "k"_a = 3, user, item,
                           "kwargs"_a, nb::name("intra_list_similarity"),
                           "Mean cosine similarity of the items within each user's top k list, averaged over users."));
  // The training pair comes first and the test pair second. The four inputs are required, and no
  // user or item column is declared, so such names end up in `kwargs`.
  declare(nb::cpp_function(&concept_drift, "pred"_a.none(), "label"_a.none(), "pred_test"_a.none(),
                           "label_test"_a.none(), "kwargs"_a, nb::name("concept_drift"),
                           "Absolute change of the root mean squared error between training and test."));
  // Takes predictions in both positions, so `pred_test` stands where `label` does in
  // `concept_drift`. `reconstruction_loss` has the same order.
  declare(nb::cpp_function(&prediction_drift, "pred"_a.none(), "pred_test"_a.none(), "kwargs"_a,
                           nb::name("prediction_drift"),
                           "Mean relative change of the predictions' mean and spread between training and test."));
  declare(nb::cpp_function(&reconstruction_loss, "pred"_a.none(), "pred_test"_a.none(), "kwargs"_a,
                           nb::name("reconstruction_loss"),
                           "Mean absolute difference between training and test predictions."));
  finish_family(m, family);
}

}  // namespace pellar::bindings::core_metrics_recommender_bind
