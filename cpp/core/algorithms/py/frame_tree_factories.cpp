/*
 * Turns the arguments of Python constructor calls into constructed segment trees. The `init_*`
 * functions for the root-cause trees first refuse missing frames, then have
 * `PellarBaseDecisionTree::prepare` work out the settings, fill in a default measure or metric,
 * and hand everything to `construct_tree` or `construct_tree_with`. The proxy, correlation and
 * skew trees share one template, `construct_bias_tree`, and differ by an `IssueKind` and the
 * measures they pass in. The plain base tree skips all of this and goes straight to construction.
 * No state is kept between calls.
 */
#include "core/algorithms/py/frame_tree_factories.hpp"

#include <array>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/measures/py/measure_rows.hpp"

namespace pellar::core::algorithms::py {

namespace {

// The object's actual Python type, so for an instance of a Python subclass `prepare` is given that
// subclass. The handle is borrowed: it takes no reference and relies on `self` staying alive.
nb::handle class_of(nb::handle self) { return nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))); }

// The root-cause trees refuse a missing frame on either side, before any setting is read.
void require_frames(nb::handle self, nb::handle x, nb::handle y) {
  common::py::ensure_concrete(self);
  if (x.is_none() || y.is_none()) throw nb::type_error("a segment tree needs both frames");
}

// One of the engine's own settings among the further keywords, taken out of them.
nb::object take(nb::dict& kwargs, const char* key, nb::object fallback) {
  // An absent key gives the fallback and leaves the dict as it was. A key present with the value
  // None counts as given, so None is returned rather than the fallback.
  if (!kwargs.contains(key)) return fallback;
  // Holds its own reference before the entry is deleted, so the value outlives its removal from
  // the dict.
  nb::object value = kwargs[key];
  // On failure the C API leaves a Python exception set, which `nb::python_error` picks up and
  // carries through the C++ frames.
  if (PyDict_DelItemString(kwargs.ptr(), key) != 0) throw nb::python_error();
  return value;
}

using Measures = std::array<nb::object, 4>;

// Builds a bias tree: the engine's settings, the tree, then its measures and measure.
template <class Tree>
void construct_bias_tree(nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, std::string score_feature,
                         nb::object bias_params, nb::handle continuous, nb::handle categorical, double threshold,
                         std::int64_t min_samples, std::int64_t max_depth, nb::handle split_on_features,
                         nb::kwargs kwargs, IssueKind kind, Measures measures, bool target_continuous) {
  common::py::ensure_concrete(self.h);
  if (y.is_none()) throw nb::type_error("a segment tree needs both frames");
  // Another reference to the keyword dict rather than a copy, so what `take` removes is gone from
  // `kwargs` as well.
  nb::dict config(kwargs);
  // These settings have to be taken before `prepare`, which receives them as arguments of their
  // own and the dict with what remains. With `maximize=False` and one further keyword, `maximize`
  // becomes false and `config` keeps just the further one; with neither engine setting given, the
  // values are true and false.
  const bool maximize = common::py::truth(take(config, "maximize", nb::bool_(true)));
  const bool granular = common::py::truth(take(config, "find_most_granular", nb::bool_(false)));
  // An explicit argument wins, and the dict is then not consulted. The correlation and skew
  // factories pass None here, so for them the value can come only from the further keywords.
  nb::object split_on =
      split_on_features.is_none() ? take(config, "split_on_features", nb::none()) : nb::borrow(split_on_features);
  // Runs before the tree is constructed, so an error in the settings is raised before
  // `construct_tree_with` is entered.
  PellarSettings settings = PellarBaseDecisionTree::prepare(class_of(self.h), x, continuous, categorical, threshold,
                                                            maximize, granular, split_on, config);
  construct_tree_with<Tree, PyPellarTree<Tree>>(
      self,
      [&](Tree& tree) {
        // The order must match that of `Measures`: continuous-continuous, categorical-categorical,
        // categorical-continuous, binary-continuous. If a caller gives just `cat_cat_measure`,
        // slot 1 keeps it and slots 0, 2 and 3 become `pearsons`, `rankbiserial` and
        // `pointbiserial`.
        static constexpr const char* kDefaults[] = {"pearsons", "cramersv", "rankbiserial", "pointbiserial"};
        for (std::size_t k = 0; k < measures.size(); ++k) {
          // A skew tree keeps its None measures, so no library measure is looked up for it.
          if (measures[k].is_none() && kind != IssueKind::kSkew)
            measures[k] = measures::py::library_measure(kDefaults[k]);
        }
        tree.cont_cont_measure = measures[0];
        tree.cat_cat_measure = measures[1];
        tree.cat_cont_measure = measures[2];
        tree.binary_cont_measure = measures[3];
        // Comes after the four assignments because `choose_bias_measure` is handed the tree itself
        // and must find its measures in place. For a skew tree `measure` is not set here.
        if (kind != IssueKind::kSkew) tree.measure = choose_bias_measure(tree, target_continuous);
      },
      x, y, min_samples, max_depth, std::move(settings), kind, std::move(score_feature), std::move(bias_params));
}

}  // namespace

// Shared by the drift, metric and concept drift factories. `y` is tested for None and goes no
// further; the settings are prepared from `x` alone. Those factories have already called
// `require_frames`, so the test here matters to a caller that has not.
PellarSettings configured_settings(nb::handle self, nb::handle x, nb::handle y, nb::handle continuous,
                                   nb::handle categorical, double threshold, bool maximize, bool find_most_granular,
                                   nb::handle split_on_features, nb::dict config) {
  common::py::ensure_concrete(self);
  if (y.is_none()) throw nb::type_error("a segment tree needs both frames");
  return PellarBaseDecisionTree::prepare(class_of(self), x, continuous, categorical, threshold, maximize,
                                         find_most_granular, split_on_features, std::move(config));
}

// Further keywords are accepted and dropped: the parameter is unnamed and nothing reads it. No
// settings are prepared, and the Python-facing type is `PyTree` instead of the `PyPellarTree` used
// by the other factories.
void init_base_decision_tree(nb::pointer_and_handle<BaseDecisionTree> self, nb::handle x, nb::handle y,
                             std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask, nb::kwargs) {
  construct_tree<BaseDecisionTree, PyTree<BaseDecisionTree>>(self, x, y, min_samples, max_depth, disjoint_mask);
}

void init_drift_decision_tree(nb::pointer_and_handle<DriftDecisionTree> self, nb::handle x, nb::handle y,
                              std::string score_feature, nb::object measure, nb::handle continuous,
                              nb::handle categorical, bool maximize, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, bool find_most_granular, nb::handle split_on_features,
                              nb::kwargs kwargs) {
  require_frames(self.h, x, y);
  PellarSettings settings = configured_settings(self.h, x, y, continuous, categorical, threshold, maximize,
                                                find_most_granular, split_on_features, nb::dict(kwargs));
  // Looked up after the settings, so a bad setting is reported first. A measure the caller
  // supplies is passed on unchanged.
  if (measure.is_none()) measure = measures::py::library_measure("psi");
  construct_tree<DriftDecisionTree, PyPellarTree<DriftDecisionTree>>(
      self, x, y, min_samples, max_depth, std::move(settings), std::move(score_feature), std::move(measure));
}

void init_metric_decision_tree(nb::pointer_and_handle<MetricDecisionTree> self, nb::handle x, nb::handle y,
                               nb::object metric, nb::object model, nb::object predictions, nb::object protected_values,
                               nb::handle continuous, nb::handle categorical, bool maximize, double threshold,
                               std::int64_t min_samples, std::int64_t max_depth, bool use_metric_diff,
                               bool find_most_granular, nb::handle split_on_features, nb::kwargs kwargs) {
  require_frames(self.h, x, y);
  PellarSettings settings = configured_settings(self.h, x, y, continuous, categorical, threshold, maximize,
                                                find_most_granular, split_on_features, nb::dict(kwargs));
  // Only the metric has a default here; `model`, `predictions` and `protected_values` reach the
  // constructor as given, None included.
  if (metric.is_none()) metric = common::py::held_object("metrics.accuracy");
  construct_tree<MetricDecisionTree, PyPellarTree<MetricDecisionTree>>(
      self, x, y, min_samples, max_depth, std::move(settings), std::move(metric), std::move(model),
      std::move(predictions), std::move(protected_values), use_metric_diff);
}

void init_concept_drift_decision_tree(nb::pointer_and_handle<ConceptDriftDecisionTree> self, nb::handle x, nb::handle y,
                                      std::string score_feature, std::string target_feature, nb::object measure,
                                      nb::handle continuous, nb::handle categorical, bool maximize, double threshold,
                                      std::int64_t min_samples, std::int64_t max_depth, bool find_most_granular,
                                      nb::handle split_on_features, std::int64_t number_of_bins,
                                      nb::object target_categorical, nb::kwargs kwargs) {
  require_frames(self.h, x, y);
  PellarSettings settings = configured_settings(self.h, x, y, continuous, categorical, threshold, maximize,
                                                find_most_granular, split_on_features, nb::dict(kwargs));
  if (measure.is_none()) measure = measures::py::library_measure("kl_divergence");
  // `target_categorical` is stored through the callback because it is a field of the tree and not
  // among the constructor arguments. The callback moves it out of the parameter, so it can deliver
  // the value just once.
  construct_tree_with<ConceptDriftDecisionTree, PyPellarTree<ConceptDriftDecisionTree>>(
      self, [&](ConceptDriftDecisionTree& tree) { tree.target_is_categorical = std::move(target_categorical); }, x, y,
      min_samples, max_depth, std::move(settings), std::move(score_feature), std::move(target_feature),
      std::move(measure), number_of_bins);
}

void init_proxy_decision_tree(nb::pointer_and_handle<PellarProxyDecisionTree> self, nb::handle x, nb::handle y,
                              std::string score_feature, nb::object bias_params, nb::object cont_cont_measure,
                              nb::object cat_cat_measure, nb::object cat_cont_measure, nb::object binary_cont_measure,
                              nb::handle continuous, nb::handle categorical, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, nb::handle split_on_features, nb::kwargs kwargs) {
  // The measures must be listed in the slot order of `Measures`, since they are told apart by
  // position alone. The final `false` is `target_continuous`, which this factory does not take
  // from its caller.
  construct_bias_tree(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical, threshold,
                      min_samples, max_depth, split_on_features, std::move(kwargs), IssueKind::kProxy,
                      Measures{cont_cont_measure, cat_cat_measure, cat_cont_measure, binary_cont_measure}, false);
}

void init_correlation_decision_tree(nb::pointer_and_handle<PellarCorrelationDecisionTree> self, nb::handle x,
                                    nb::handle y, std::string score_feature, nb::object bias_params,
                                    nb::object cont_cont_measure, nb::object cat_cat_measure,
                                    nb::object cat_cont_measure, nb::object binary_cont_measure, nb::handle continuous,
                                    nb::handle categorical, bool target_continuous, double threshold,
                                    std::int64_t min_samples, std::int64_t max_depth, nb::kwargs kwargs) {
  // Unlike the proxy factory, this one forwards the caller's `target_continuous`, which takes part
  // in choosing the measure.
  construct_bias_tree(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical, threshold,
                      min_samples, max_depth, nb::none(), std::move(kwargs), IssueKind::kCorrelation,
                      Measures{cont_cont_measure, cat_cat_measure, cat_cont_measure, binary_cont_measure},
                      target_continuous);
}

void init_skew_decision_tree(nb::pointer_and_handle<PellarSkewDecisionTree> self, nb::handle x, nb::handle y,
                             std::string score_feature, nb::object bias_params, nb::handle continuous,
                             nb::handle categorical, double threshold, std::int64_t min_samples, std::int64_t max_depth,
                             nb::kwargs kwargs) {
  // The four None values fill the measure slots of the shared template; under `kSkew` they are
  // stored as they are, and the `false` after them is never read.
  construct_bias_tree(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical, threshold,
                      min_samples, max_depth, nb::none(), std::move(kwargs), IssueKind::kSkew,
                      Measures{nb::none(), nb::none(), nb::none(), nb::none()}, false);
}

}  // namespace pellar::core::algorithms::py
