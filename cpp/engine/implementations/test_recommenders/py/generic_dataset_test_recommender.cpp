#include <optional>
#include <vector>

#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

nb::list GenericDatasetTestRecommender::recommend(nb::handle state, nb::handle) {
  if (state.is_none()) return nb::list();
  std::vector<nb::object> result;
  std::optional<Py_ssize_t> feature_count;
  std::optional<nb::object> id_features;  // read only for entries that ask for them
  for (nb::handle entry : pool_entries(test_pool_config, Category::kGeneral)) {
    const EntityTest& test = entity(entry);
    if (test.number_of_datasets_required <= 0 || test.number_of_models_required != 0) continue;
    if (test.number_of_datasets_required != 1 || !is_data_state(state)) continue;
    bool needs_ids = false;
    if (test.condition) {
      if (!feature_count) feature_count = static_cast<Py_ssize_t>(nb::len(nb::object(state.attr("features"))));
      if (*feature_count < test.condition->minimum_number_of_dataset_features) continue;
      needs_ids = test.condition->minimum_number_of_dataset_id_features > 0;
      if (needs_ids) {
        if (!id_features) {
          std::optional<nb::object> view = read_table_view(state, logger);
          if (!view) return without_duplicates(result);
          id_features = nb::inst_ptr<entities::scanner::py::AbstractDataState>(state)->id_features(state, *view);
        }
        if (nb::len(*id_features) == 0) continue;
      }
    }
    nb::object copy = copy_entry(entry);
    EntityTest& bound = entity(copy);
    if (bound.parameters.contains("dataset")) {
      if (needs_ids) bound.parameters["features"] = entities::py::new_list(*id_features);
      bound.update_parameters(state, "dataset");
    }
    result.push_back(copy);
  }
  return without_duplicates(result);
}

}  // namespace pellar::engine::implementations::test_recommenders::py
