#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/snapshots/scan_registry.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/implementations/scanner/py/held_model_data.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

/// The pool's model tests that compare classes: the accuracy metrics (predicted with true
/// classes), and the target and concept drift, whose measures read the target as classes.
bool compares_classes(const std::string& test) {
  const core::snapshots::ScanRow* row = core::snapshots::find_scan(test);
  return row != nullptr && row->compares_classes;
}

/// The pool's model tests that read the rows and their labels and no prediction: the leakage
/// tests, which ask whether a feature gives the label away.
bool reads_no_predictions(const std::string& test) {
  const core::snapshots::ScanRow* row = core::snapshots::find_scan(test);
  return row != nullptr && row->kind == core::snapshots::ScanKind::kLeakageSources;
}

/// Whether a label column holds a measured quantity rather than classes: floats that are not
/// all whole numbers.
bool continuous_labels(nb::handle labels, nb::handle logger) {
  if (labels.is_none() || !is_data_state(labels)) return false;
  std::optional<nb::object> view = read_table_view(labels, logger);
  if (!view || nb::len(nb::object(view->attr("columns"))) != 1) return false;
  nb::object column = view->attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
  if (common::py::text_of(column.attr("dtype").attr("kind")) != "f") return false;
  nb::object present = column.attr("dropna")();
  return truth(nb::object(present.attr("ne")(present.attr("round")()).attr("any")()));
}

/// Whether the model predicts a quantity rather than classes: a statsmodels model (its fit
/// predicts the label's mean, a probability for a discrete label), an estimator of the
/// scikit-learn protocol that says it is a regressor, else one fitted on continuous labels.
bool predicts_quantities(nb::handle state, nb::handle logger) {
  nb::object model = state.attr("value");
  if (scanner::py::is_statsmodels_model(model)) return true;
  if (nb::hasattr(model, "__sklearn_tags__")) {
    try {
      nb::module_ base = common::py::import_module("sklearn.base");
      if (truth(nb::object(base.attr("is_regressor")(model)))) return true;
      if (truth(nb::object(base.attr("is_classifier")(model)))) return false;
    } catch (nb::python_error& error) {
      // An estimator whose tags cannot be read is judged by its labels.
      if (!error.matches(PyExc_Exception)) throw;
    }
  }
  return continuous_labels(nb::object(state.attr("training_labels")), logger);
}

}  // namespace

nb::list ModelTestRecommender::recommend(nb::handle state, nb::handle) {
  nb::list result;
  std::vector<nb::object> candidates;
  for (nb::handle entry : pool_entries(test_pool_config, Category::kModel)) {
    if (entity(entry).number_of_models_required > 0) candidates.push_back(copy_entry(entry));
  }
  if (!is_model_state(state)) return result;
  std::vector<std::pair<nb::object, nb::object>> pairs;
  {
    nb::list datasets = entities::py::new_list(state.attr("validation_dataset"));
    nb::list labels = entities::py::new_list(state.attr("validation_labels"));
    std::size_t count = std::min(nb::len(datasets), nb::len(labels));
    for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(datasets[i], labels[i]);
  }
  nb::object training = state.attr("training_dataset");
  nb::object training_labels = state.attr("training_labels");
  // A model that scored no labelled rows (the script stopped after the fit, or it rated new
  // rows alone) still learnt from its training rows: the tests that read no prediction are
  // bound to them and their labels.
  const bool scored_no_rows = pairs.empty() && !training.is_none() && !training_labels.is_none();
  // The tests of classes are not bound to a regressor (the pool has no metric or drift
  // test of predicted quantities); its leakage test still is.
  std::optional<bool> quantities;
  for (nb::object& candidate : candidates) {
    EntityTest& test = entity(candidate);
    if (compares_classes(test.name)) {
      if (!quantities) quantities = predicts_quantities(state, logger);
      if (*quantities) continue;
    }
    test.update_parameters(state, "model");
    if (test.number_of_datasets_required == 1) {
      if (scored_no_rows && reads_no_predictions(test.name)) {
        test.update_parameters(training, "dataset");
        test.update_parameters(training_labels, "dataset_label");
        result.append(candidate);
        continue;
      }
      for (const auto& [dataset, labels] : pairs) {
        nb::object copy = copy_entry(candidate);
        entity(copy).update_parameters(dataset, "dataset");
        entity(copy).update_parameters(labels, "dataset_label");
        result.append(copy);
      }
    } else if (test.number_of_datasets_required > 1) {
      if (training.is_none() || training_labels.is_none()) continue;
      test.update_parameters(training, "dataset");
      test.update_parameters(training_labels, "dataset_label");
      for (const auto& [dataset, labels] : pairs) {
        nb::object copy = copy_entry(candidate);
        entity(copy).update_parameters(dataset, "comparison_dataset");
        entity(copy).update_parameters(labels, "comparison_dataset_label");
        result.append(copy);
      }
    }
  }
  return result;
}

}  // namespace pellar::engine::implementations::test_recommenders::py
