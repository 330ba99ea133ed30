#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/entities/test_config/category.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"
#include "engine/implementations/test_recommenders/drift_pairs.hpp"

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
bool is_model_state(nb::handle state);

/// A table view (a frame or a Series) read for the comparisons with its ancestors: a column is
/// converted to a native one on the first comparison that needs its values, the row labels
/// likewise (an object column's missing cells are told from its cells without converting it);
/// a column whose cells cannot be read natively is none (it is compared as it is).
class FrameColumns final : public LabelledTable {
 public:
  explicit FrameColumns(nb::object view) : view_(std::move(view)) {}
  const TypedColumn* column(std::string_view name) override;
  std::optional<bool> holds_missing(std::string_view name) override;
  const core::datasets::Table* labels() override;

 private:
  /// The one column labelled `name` (null for none or two), the columns listed once.
  nb::handle series_named(std::string_view name);

  nb::object view_;
  bool listed_ = false;
  std::vector<std::string> names_;  // the columns' labels as the native tables write them
  std::vector<nb::object> series_;
  std::unordered_map<std::string, std::optional<TypedColumn>> read_;
  std::vector<nb::object> owners_;  // the arrays whose buffers the columns borrow
  bool labels_read_ = false;
  std::optional<core::datasets::py::FrameTable> labels_;
};

/// The states' tables as one recommender's call compares them with their ancestors
/// (`FrameColumns`), each state's read once for that call.
class LabelledTables {
 public:
  /// The table of `state`, read from `view` (its data as `read_table_view` answers it) the first
  /// time the holder meets the state.
  FrameColumns& of(nb::handle state, nb::handle view);

 private:
  struct Entry {
    nb::object state;  // held, so that no other state takes its address in a key
    std::unique_ptr<FrameColumns> table;
  };
  std::unordered_map<PyObject*, Entry> tables_;
};

/// The text by which the native tables name the column labelled `name`.
std::string column_name(nb::handle name);

}  // namespace pellar::engine::implementations::test_recommenders::py
