#include "engine/implementations/test_recommenders/py/recommender_support.hpp"

#include <string>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/implementations/test_recommenders/drift_pairs.hpp"
#include "common/py/conversions.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

nb::object lazy_sample(nb::handle state) {
  nb::object value = state.attr("value");
  // Spark frames: limit at the source, then convert the few rows.
  if (nb::hasattr(value, "toPandas") && nb::hasattr(value, "limit")) {
    return value.attr("limit")(kLazySampleRows).attr("toPandas")();
  }
  // Polars lazy frames: take the head lazily, collect only those rows.
  if (nb::hasattr(value, "collect") && nb::hasattr(value, "head")) {
    return value.attr("head")(kLazySampleRows).attr("collect")().attr("to_pandas")();
  }
  return state.attr("dataframe");
}

}  // namespace

nb::list pool_entries(nb::handle pool, Category category) {
  nb::object key = entities::py::enum_member(
      "Category", entities::test_config::kCategoryMembers[static_cast<std::size_t>(category)].value);
  // A list of its own, holding each entry: the recommenders run Python code between
  // entries, and the pool's list (or any other iterable it holds) may change meanwhile.
  return common::py::as_list(pool.attr("lookup_dict")[key]);
}

EntityTest& entity(nb::handle test) {
  // The pool is the caller's object: an entry of another type is refused, never read as one.
  if (!nb::isinstance<EntityTest>(test)) {
    throw common::TypeMismatch("A test pool entry must be an EntityTest, not " +
                               common::py::text_of(nb::type_name(test.type())) + ".");
  }
  return *nb::inst_ptr<EntityTest>(test);
}

nb::object copy_entry(nb::handle entry) { return nb::cast(entity(entry).deep_copy(nb::none())); }

nb::object bind_comparison(nb::handle entry, nb::handle state, nb::handle comparison_state, nb::handle features) {
  nb::object copy = copy_entry(entry);
  EntityTest& bound = entity(copy);
  if (!bound.parameters.contains("dataset")) return copy;
  bound.parameters["dataset"] = state.attr("object_id");
  bound.parameters["comparison_dataset"] = comparison_state.attr("object_id");
  if (features.is_valid()) bound.parameters["features"] = entities::py::new_list(features);
  nb::dict bindings;
  bindings["dataset"] = entities::test_config::py::binding_record(state);
  bindings["comparison_dataset"] = entities::test_config::py::binding_record(comparison_state);
  bound.metadata = nb::dict();
  bound.metadata["parameters"] = bindings;
  return copy;
}

nb::list without_duplicates(const std::vector<nb::object>& recommendations) {
  nb::list result;
  std::unordered_set<std::string> seen;
  for (const nb::object& test : recommendations) {
    if (seen.insert(entity(test).to_json()).second) result.append(test);
  }
  return result;
}

std::optional<nb::object> read_table_view(nb::handle state, nb::handle logger) {
  try {
    if (nb::cast<bool>(state.attr("is_lazy"))) return lazy_sample(state);
    return nb::object(state.attr("dataframe"));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    logger.attr("warning")("No recommendations for %s: its data could not be read (%s: %s)",
                           entities::py::py_repr(state.attr("names")).c_str(),
                           nb::handle(error.type()).attr("__name__"), nb::str(common::py::exception_value(error)));
    return std::nullopt;
  }
}

bool present_cells_only(nb::handle view, nb::handle ancestor_view, nb::handle name) {
  using common::py::truth;
  try {
    nb::object own = view[name];
    nb::object theirs = ancestor_view[name];
    ColumnPair pair;
    pair.own_missing = truth(own.attr("isna")().attr("any")());
    pair.ancestor_missing = truth(theirs.attr("isna")().attr("any")());
    if (pair.own_missing || !pair.ancestor_missing) return false;
    nb::object rows = own.attr("index");
    nb::object their_rows = theirs.attr("index");
    pair.rows_within = truth(their_rows.attr("is_unique")) && truth(rows.attr("isin")(their_rows).attr("all")());
    pair.same_values = pair.rows_within && truth(theirs.attr("reindex")(rows).attr("equals")(own));
    return holds_present_cells_only(pair);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

bool is_data_state(nb::handle state) { return nb::isinstance<entities::scanner::py::AbstractDataState>(state); }

bool is_model_state(nb::handle state) { return nb::isinstance<entities::scanner::py::ModelState>(state); }

}  // namespace pellar::engine::implementations::test_recommenders::py
