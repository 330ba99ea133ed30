#include <optional>
#include <vector>

#include "engine/implementations/pellar_tests/native/py/univariate.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

nb::list UnivariateTestRecommender::recommend(nb::handle state, nb::handle) {
  if (state.is_none()) return nb::list();
  std::vector<nb::object> result;
  // Whether the state has a column the univariate tests read (a numeric one) does not
  // depend on the entry: asked once, at the first entry that needs one dataset.
  std::optional<bool> has_numeric;
  for (nb::handle entry : pool_entries(test_pool_config, Category::kUnivariate)) {
    if (entity(entry).number_of_datasets_required != 1) continue;
    if (!has_numeric) {
      std::optional<nb::object> view = read_table_view(state, logger);
      if (!view) return nb::list();
      has_numeric = nb::len(pellar_tests::native::py::ZScore::get_relevant_columns(*view)) > 0;
    }
    if (!*has_numeric) continue;
    nb::object copy = copy_entry(entry);
    entity(copy).update_parameters(state, "dataset");
    result.push_back(copy);
  }
  return without_duplicates(result);
}

}  // namespace pellar::engine::implementations::test_recommenders::py
