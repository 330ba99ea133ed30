#include <optional>
#include <vector>

#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

/// The categorical features of a data state, from one read of its data (none when unreadable).
std::optional<nb::set> categorical_features(nb::handle state, nb::handle logger) {
  std::optional<nb::object> view = read_table_view(state, logger);
  if (!view) return std::nullopt;
  nb::object features = view->attr("columns").attr("tolist")();
  return entities::py::new_set(entities::scanner::py::categorical_features_of(*view, features));
}

}  // namespace

nb::list CategoricalDataTestRecommender::recommend(nb::handle state, nb::handle) {
  nb::list entries = pool_entries(test_pool_config, Category::kCategoricalData);
  nb::list result;
  if (nb::len(entries) == 0) return result;
  // The qualifying parents, each read once, in the parent set's order.
  std::vector<nb::object> parents;
  nb::list parent_list = entities::py::new_list(state.attr("parent"));
  if (nb::len(parent_list) == 0) return result;
  std::optional<nb::set> own = categorical_features(state, logger);
  if (!own) return result;
  for (nb::handle parent : parent_list) {
    std::optional<nb::set> theirs = categorical_features(parent, logger);
    if (!theirs) continue;
    nb::object shared = own->attr("intersection")(*theirs);
    if (nb::len(shared) > 0) parents.push_back(nb::borrow(parent));
  }
  for (nb::handle entry : entries) {
    for (const nb::object& parent : parents) result.append(bind_comparison(entry, state, parent));
  }
  return result;
}

}  // namespace pellar::engine::implementations::test_recommenders::py
