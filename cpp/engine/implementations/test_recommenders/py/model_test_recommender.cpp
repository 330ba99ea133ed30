#include <algorithm>
#include <utility>
#include <vector>

#include "engine/entities/py/field_reader.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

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
  for (nb::object& candidate : candidates) {
    EntityTest& test = entity(candidate);
    test.update_parameters(state, "model");
    if (test.number_of_datasets_required == 1) {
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
