#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/ndarray.h>
#include "common/py/container_casters.hpp"

#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/merge_keys.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/test_recommenders/id_confirmation.hpp"
#include "engine/implementations/test_recommenders/repeat_source.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

namespace {

using namespace nb::literals;

// What the whole table says of one column the state's sample took for an identifier.
IdCandidate candidate_of(nb::handle label, nb::handle view, nb::handle labels) {
  IdCandidate candidate;
  candidate.rows = static_cast<std::int64_t>(nb::len(view));
  if (nb::isinstance<nb::str>(label)) {
    nb::object lowered = label.attr("lower")();
    candidate.named_as_id = PySequence_Contains(lowered.ptr(), nb::str("_id").ptr()) == 1;
  }
  Py_ssize_t position = 0;
  for (nb::handle other : labels) {
    if (other.equal(label)) break;
    ++position;
  }
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  nb::object column = view.attr("iloc")[nb::make_tuple(all_rows, nb::int_(position))];
  const std::string kind = common::py::text_of(column.attr("dtype").attr("kind"));
  candidate.holds_times = kind == "M" || kind == "m";
  if (candidate.holds_times && !candidate.named_as_id) return candidate;
  if (auto counts = entities::scanner::py::read_column(column).counts) {
    candidate.distinct = counts->distinct;
    return candidate;
  }
  try {
    candidate.distinct = nb::cast<std::int64_t>(column.attr("nunique")());
  } catch (nb::python_error& error) {
    // Values that cannot be hashed (lists, dicts, Arrow lists) identify nothing.
    if (!common::py::refuses_hashing(error)) throw;
    candidate.rows = 0;
  }
  return candidate;
}

// The state's identifiers that also identify the rows of the whole table.
nb::list confirmed_ids(nb::handle sampled, nb::handle view) {
  nb::list kept;
  nb::list labels = common::py::as_list(view.attr("columns"));
  for (nb::handle label : sampled) {
    if (confirmed_identifier(candidate_of(label, view, labels), entities::scanner::py::kIdUniqueCardinalityThreshold))
      kept.append(label);
  }
  return kept;
}

/// The data states among the parents of `state`.
std::vector<nb::object> data_parents(nb::handle state) {
  std::vector<nb::object> found;
  const entities::scanner::py::State* scanned = entities::scanner::py::as_state(state);
  if (scanned == nullptr || !scanned->parent.is_valid() || scanned->parent.is_none()) return found;
  for (nb::handle parent : scanned->parent) {
    if (is_data_state(parent) && entities::scanner::py::as_state(parent) != nullptr)
      found.push_back(nb::borrow(parent));
  }
  return found;
}

/// The key of the left merge or explode that made the state's table (of `view`; a call
/// chained on it that keeps its rows takes its keys), where that table repeats the records of
/// its left table (`repeated_left_key`): the left table's identifier, which the record-id test
/// is bound to there, as the table's column. Empty for any other table.
nb::list repeated_left_records_key(nb::handle state, nb::handle view, nb::handle logger) {
  nb::list key;
  const std::optional<entities::scanner::MergeKeys> made = entities::scanner::py::merge_keys_of_state(state);
  if (!made) return key;
  const std::vector<nb::object> parents = data_parents(state);
  for (const nb::object& parent : parents) {
    if (!entities::scanner::is_left_parent(*made, entities::scanner::py::as_state(parent)->object_id(), parents.size()))
      continue;
    std::optional<nb::object> left_view = read_table_view(parent, logger);
    if (!left_view) return key;
    std::vector<std::string> left_ids;
    nb::list confirmed = confirmed_ids(
        nb::inst_ptr<entities::scanner::py::AbstractDataState>(parent)->id_features(parent, *left_view), *left_view);
    for (nb::handle id : confirmed) {
      if (nb::isinstance<nb::str>(id)) left_ids.push_back(common::py::text_of(id));
    }
    std::vector<std::string> columns;
    for (nb::handle label : nb::object(view.attr("columns")))
      columns.push_back(nb::isinstance<nb::str>(label) ? common::py::text_of(label) : std::string());
    const auto rows = [](nb::handle table) { return static_cast<std::int64_t>(nb::len(table)); };
    const std::vector<std::string> repeated =
        entities::scanner::repeated_left_key(*made, left_ids, columns, rows(*left_view), rows(view));
    if (repeated.empty()) return key;
    for (nb::handle label : nb::object(view.attr("columns"))) {
      if (nb::isinstance<nb::str>(label) && common::py::text_of(label) == repeated.front()) key.append(label);
    }
    return key;
  }
  return key;
}

/// The pool's duplicate-row test, which fails on a single repeated row.
constexpr const char* kDuplicateRowsTest = "scan_duplicate_rows";

/// The columns of the table view over which a repeated row of the state is judged by chance
/// (`repeat_judged_columns`), or none where the state is offered no duplicate-row test.
/// The data-state parents of a state, each with its own parents (at most `depth` more steps).
std::vector<SourceTable> source_tables(const entities::scanner::py::AbstractDataState& data, int depth) {
  std::vector<SourceTable> parents;
  nb::object parent_set = data.parent;
  if (!parent_set.is_valid() || parent_set.is_none()) return parents;
  for (nb::handle parent : parent_set) {
    if (is_data_state(parent)) parents.push_back({common::py::texts_of(parent.attr("features")), nb::len(parent), {}});
  }
  if (depth <= 0) return parents;
  std::size_t position = 0;
  for (nb::handle parent : parent_set) {
    if (!is_data_state(parent)) continue;
    const auto* older =
        static_cast<const entities::scanner::py::AbstractDataState*>(entities::scanner::py::as_state(parent));
    if (older != nullptr) parents[position].parents = source_tables(*older, depth - 1);
    ++position;
  }
  return parents;
}

std::optional<std::vector<std::size_t>> judged_columns(nb::handle state, nb::handle view) {
  // The caller's data state (`is_data_state`), read only once it is a ready instance.
  const auto* data =
      static_cast<const entities::scanner::py::AbstractDataState*>(entities::scanner::py::as_state(state));
  if (data == nullptr) return std::nullopt;
  const std::vector<std::string> columns = common::py::texts_of(view.attr("columns"));
  // A lineage is a few dozen tables deep at most; the bound keeps a cycle from looping.
  return repeat_judged_columns(columns, nb::len(view), data->library_slice, source_tables(*data, 64));
}

/// Whether the table's columns at `judged` make a repeated row expected by chance.
bool chance_repeats(nb::handle view, const std::vector<std::size_t>& judged) {
  std::vector<std::vector<std::int64_t>> codes;
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  nb::object factorize = common::py::cached_module("pandas").attr("factorize");
  for (std::size_t i : judged) {
    nb::object column = view.attr("iloc")[nb::make_tuple(all_rows, nb::int_(i))];
    nb::object coded;
    try {
      // A missing value is a value of its own.
      coded = factorize(column, "use_na_sentinel"_a = false)[0];
    } catch (nb::python_error& error) {
      // Values that cannot be hashed (lists, dicts) are not counted: the column is taken as
      // one that repeats.
      if (!common::py::refuses_hashing(error)) throw;
      continue;
    }
    nb::object array = common::py::cached_module("numpy").attr("ascontiguousarray")(coded, "dtype"_a = "int64");
    auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
    codes.emplace_back(view.data(), view.data() + view.shape(0));
  }
  return repeats_expected_by_codes(codes, static_cast<std::int64_t>(nb::len(view)));
}

}  // namespace

nb::list GenericDatasetTestRecommender::recommend(nb::handle state, nb::handle) {
  if (state.is_none()) return nb::list();
  std::vector<nb::object> result;
  std::optional<Py_ssize_t> feature_count;
  std::optional<nb::object> id_features;  // read only for entries that ask for them
  std::optional<bool> repeats_by_chance;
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
          id_features = confirmed_ids(
              nb::inst_ptr<entities::scanner::py::AbstractDataState>(state)->id_features(state, *view), *view);
          // A table without an identifier of its own that a left merge made from one with an
          // identifier is tested for the left table's records it repeats.
          if (nb::len(*id_features) == 0) id_features = repeated_left_records_key(state, *view, logger);
        }
        if (nb::len(*id_features) == 0) continue;
      }
    }
    if (test.name == kDuplicateRowsTest && !needs_ids) {
      if (!repeats_by_chance) {
        std::optional<nb::object> view = read_table_view(state, logger);
        if (!view) return without_duplicates(result);
        // A table offered no test of its own is left as one whose repeats chance explains.
        const std::optional<std::vector<std::size_t>> judged = judged_columns(state, *view);
        repeats_by_chance = !judged || chance_repeats(*view, *judged);
      }
      if (*repeats_by_chance) continue;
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
