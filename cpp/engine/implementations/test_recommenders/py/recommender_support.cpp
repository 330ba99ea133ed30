/*
 * Holds the steps the recommenders share. Pool entries are listed, copied and bound to states, and
 * the copies take the changes so that the pool's own entries stay unbound. A state's data is read
 * as a pandas view, and `FrameColumns` turns that view's columns into native ones on demand,
 * remembering both results and failures. `LabelledTables` keeps one such reader per state.
 * Ordinary Python errors while reading data become an empty answer, while interrupts and exits
 * pass through.
 */
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "common/py/conversions.hpp"
#include "common/py/missing_markers.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

nb::object lazy_sample(nb::handle state) {
  // Spark must be tested first: its frames also have `collect` and `head`, but their `head(n)`
  // gives a list of rows, on which the Polars chain would fail.
  nb::object value = state.attr("value");
  // Spark frames: limit at the source, then convert the few rows.
  if (nb::hasattr(value, "toPandas") && nb::hasattr(value, "limit")) {
    return value.attr("limit")(kLazySampleRows).attr("toPandas")();
  }
  // Polars lazy frames: take the head lazily, collect only those rows.
  if (nb::hasattr(value, "collect") && nb::hasattr(value, "head")) {
    return value.attr("head")(kLazySampleRows).attr("collect")().attr("to_pandas")();
  }
  // A state whose value fits neither pattern is read in full.
  return state.attr("dataframe");
}

/// A column's pandas (or NumPy) type, compared as pandas compares types: two categorical types
/// are one where their categories (and their order, where it counts) are, whatever of them
/// their printed forms leave out.
class PandasType final : public ValueType {
 public:
  explicit PandasType(nb::object dtype) : dtype_(std::move(dtype)) {}
  bool same_as(const ValueType& other) const override {
    // A type of another `ValueType` class gives a null pointer here and so counts as different.
    const auto* pandas = dynamic_cast<const PandasType*>(&other);
    return pandas != nullptr && dtype_.equal(pandas->dtype_);
  }

 private:
  nb::object dtype_;
};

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
  // The reference points into the Python instance, so the caller must keep that object alive while
  // using it.
  return *nb::inst_ptr<EntityTest>(test);
}

nb::object copy_entry(nb::handle entry) { return nb::cast(entity(entry).deep_copy(nb::none())); }

nb::object bind_comparison(nb::handle entry, nb::handle state, nb::handle comparison_state, nb::handle features) {
  nb::object copy = copy_entry(entry);
  EntityTest& bound = entity(copy);
  // An entry without a "dataset" parameter comes back as an unbound copy, not as an error.
  if (!bound.parameters.contains("dataset")) return copy;
  bound.parameters["dataset"] = state.attr("object_id");
  bound.parameters["comparison_dataset"] = comparison_state.attr("object_id");
  // Only the null handle of the default argument means "no features"; an empty list still replaces
  // the parameter.
  if (features.is_valid()) bound.parameters["features"] = entities::py::new_list(features);
  nb::dict bindings;
  bindings["dataset"] = entities::test_config::py::binding_record(state);
  bindings["comparison_dataset"] = entities::test_config::py::binding_record(comparison_state);
  // The metadata is replaced as a whole, so whatever the pool entry carried there is dropped from
  // the copy.
  bound.metadata = nb::dict();
  bound.metadata["parameters"] = bindings;
  return copy;
}

nb::list without_duplicates(const std::vector<nb::object>& recommendations) {
  nb::list result;
  std::unordered_set<std::string> seen;
  for (const nb::object& test : recommendations) {
    // `insert` reports true only for a text not seen before: forms A, B, A give A, B in that
    // order.
    if (seen.insert(entity(test).to_json()).second) result.append(test);
  }
  return result;
}

std::optional<nb::object> read_table_view(nb::handle state, nb::handle logger) {
  try {
    if (nb::cast<bool>(state.attr("is_lazy"))) return lazy_sample(state);
    return nb::object(state.attr("dataframe"));
  } catch (nb::python_error& error) {
    // `KeyboardInterrupt` and `SystemExit` do not derive from `Exception`, so they are rethrown
    // and still stop the program.
    if (!error.matches(PyExc_Exception)) throw;
    logger.attr("warning")("No recommendations for %s: its data could not be read (%s: %s)",
                           entities::py::py_repr(state.attr("names")).c_str(),
                           nb::handle(error.type()).attr("__name__"), nb::str(common::py::exception_value(error)));
    return std::nullopt;
  }
}

nb::handle FrameColumns::series_named(std::string_view name) {
  if (!listed_) {
    std::vector<nb::object> series;
    if (nb::isinstance(view_, common::py::cached_module("pandas").attr("Series"))) {
      series.push_back(view_);
    } else {
      series = core::datasets::py::frame_columns(view_);
    }
    std::vector<std::string> names;
    for (nb::handle label : core::datasets::py::column_labels(view_)) {
      names.push_back(core::datasets::py::object_text(label));
    }
    // Names and series are paired by position. If their counts differ no pairing can be trusted,
    // so the names are dropped and each lookup answers null.
    if (names.size() != series.size()) names.clear();
    series_ = std::move(series);
    names_ = std::move(names);
    // Set last, so a listing that throws is tried again on the next call.
    listed_ = true;
  }
  const auto at = std::find(names_.begin(), names_.end(), name);
  // With labels a, b, a, the name "b" gives the series at position 1, while "a" is ambiguous and
  // gives null.
  if (at == names_.end() || std::find(std::next(at), names_.end(), name) != names_.end()) return nb::handle();
  return series_[static_cast<std::size_t>(at - names_.begin())];
}

const TypedColumn* FrameColumns::column(std::string_view name) {
  try {
    // The empty entry goes in before the read, so a column that is absent or fails to convert is
    // remembered as null and not tried again. Map entries keep their addresses when others are
    // added, so returned pointers last as long as this object.
    auto [found, fresh] = read_.try_emplace(std::string(name));
    if (!fresh) return found->second ? &*found->second : nullptr;
    nb::handle series = series_named(name);
    if (!series.is_valid()) return nullptr;
    core::datasets::py::FrameTable values;
    core::datasets::py::add_columns(values, series);
    found->second.emplace(values.table->column(0), std::make_unique<PandasType>(series.attr("dtype")));
    // The column borrows the buffers of these arrays; without keeping them here its data would
    // dangle once `values` is destroyed.
    for (nb::object& owner : values.owners) owners_.push_back(std::move(owner));
    return &*found->second;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return nullptr;
  }
}

std::optional<bool> FrameColumns::holds_missing(std::string_view name) {
  try {
    // The shortcut below serves only a column `column` has not tried yet; after that the base
    // class answers, also for a failed read.
    if (read_.find(std::string(name)) == read_.end()) {
      nb::handle series = series_named(name);
      if (!series.is_valid()) return std::nullopt;
      // A column of Python objects (texts, mostly) is told by its cells' markers alone, without
      // coding its texts: the converter reads a cell as missing by the same markers.
      nb::object dtype = series.attr("dtype");
      // Pandas extension types, such as categoricals, are not instances of `numpy.dtype` and take
      // the general path.
      if (nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype")) &&
          common::py::text_of(dtype.attr("kind")) == "O") {
        const common::py::MissingMarkers markers;
        nb::object cells = nb::steal(PySequence_Fast(nb::object(series.attr("to_numpy")()).ptr(), "cells"));
        if (!cells.is_valid()) throw nb::python_error();
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(cells.ptr());
        // These are borrowed pointers into `cells`, which must outlive the scan. The scan stops at
        // the first missing cell, and an empty column answers false.
        PyObject** items = PySequence_Fast_ITEMS(cells.ptr());
        return std::any_of(items, items + count, [&](PyObject* cell) { return markers.is_missing(cell); });
      }
    }
    return LabelledTable::holds_missing(name);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return std::nullopt;
  }
}

const core::datasets::Table* FrameColumns::labels() {
  using namespace nb::literals;
  if (!labels_read_) {
    // Set before the attempt, so row labels that cannot be read are tried once and answer null
    // from then on.
    labels_read_ = true;
    try {
      // Each index level becomes a column, so a two-level index gives two; `index=False` keeps the
      // labels from also being the new frame's index.
      labels_ = core::datasets::py::frame_table(view_.attr("index").attr("to_frame")("index"_a = false));
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_Exception)) throw;
    }
  }
  return labels_ ? labels_->table.get() : nullptr;
}

// For a state already met, `view` is ignored and the first reader is returned. The reader lives
// behind a pointer, so the reference stays valid when further states are added.
FrameColumns& LabelledTables::of(nb::handle state, nb::handle view) {
  auto found = tables_.find(state.ptr());
  if (found == tables_.end()) {
    Entry entry{nb::borrow(state), std::make_unique<FrameColumns>(nb::borrow(view))};
    found = tables_.emplace(state.ptr(), std::move(entry)).first;
  }
  return *found->second.table;
}

std::string column_name(nb::handle name) { return core::datasets::py::object_text(name); }

bool is_data_state(nb::handle state) { return nb::isinstance<entities::scanner::py::AbstractDataState>(state); }

bool is_model_state(nb::handle state) { return nb::isinstance<entities::scanner::py::ModelState>(state); }

}  // namespace pellar::engine::implementations::test_recommenders::py
