#pragma once

#include <optional>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "engine/entities/test_config/category.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

using entities::test_config::Category;
using entities::test_config::py::EntityTest;

/// Rows taken from a lazy state's source (a Polars lazy frame, a Spark frame) in place of
/// materialising all of its data.
inline constexpr long kLazySampleRows = 10000;

/// The pool's entries of one category, listed anew from whatever iterable the pool holds.
nb::list pool_entries(nb::handle pool, Category category);
/// The native record of a pool entry or a recommendation.
EntityTest& entity(nb::handle test);
/// A deep copy of a pool entry, as a new Python `EntityTest`.
nb::object copy_entry(nb::handle entry);
/// A copy of `entry` comparing `state` with `comparison_state`: an entry with a "dataset"
/// parameter gets both object ids, `features` when given, and the two states' bindings.
nb::object bind_comparison(nb::handle entry, nb::handle state, nb::handle comparison_state,
                           nb::handle features = nb::handle());
/// `recommendations` without repeated JSON forms (first occurrence kept).
nb::list without_duplicates(const std::vector<nb::object>& recommendations);

/// The state's data as a pandas frame, read once for the caller: a lazy state is sampled at
/// its source before any conversion. A state whose data cannot be read (an ordinary error
/// of the conversion) is logged through `logger` and answers nothing.
std::optional<nb::object> read_table_view(nb::handle state, nb::handle logger);

/// Python truth of a value (NumPy booleans included).
using common::py::truth;

/// Whether `state` is a data state / a model state.
bool is_data_state(nb::handle state);

/// Whether the column `name` of the table `view` holds only present cells of the same column
/// of the ancestor's table `ancestor_view`, unchanged (`holds_present_cells_only`). Columns
/// that cannot be read so (a name twice, labels that do not compare) answer false: they are
/// compared as they are.
bool present_cells_only(nb::handle view, nb::handle ancestor_view, nb::handle name);
bool is_model_state(nb::handle state);

}  // namespace pellar::engine::implementations::test_recommenders::py
