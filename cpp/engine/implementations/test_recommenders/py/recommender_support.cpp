#include "engine/implementations/test_recommenders/py/recommender_support.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"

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

const TypedColumn* FrameColumns::column(std::string_view name) {
  try {
    if (!listed_) {
      listed_ = true;
      if (nb::isinstance(view_, common::py::cached_module("pandas").attr("Series"))) {
        series_.push_back(view_);
      } else {
        series_ = core::datasets::py::frame_columns(view_);
      }
      for (nb::handle label : core::datasets::py::column_labels(view_)) {
        names_.push_back(core::datasets::py::object_text(label));
      }
    }
    auto [found, fresh] = read_.try_emplace(std::string(name));
    if (!fresh) return found->second ? &*found->second : nullptr;
    const auto at = std::find(names_.begin(), names_.end(), name);
    if (at == names_.end() || std::find(std::next(at), names_.end(), name) != names_.end()) return nullptr;
    nb::handle series = series_[static_cast<std::size_t>(at - names_.begin())];
    core::datasets::py::FrameTable values;
    core::datasets::py::add_columns(values, series);
    found->second = TypedColumn{values.table->column(0), entities::py::py_repr(series.attr("dtype"))};
    for (nb::object& owner : values.owners) owners_.push_back(std::move(owner));
    return &*found->second;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return nullptr;
  }
}

const core::datasets::Table* FrameColumns::labels() {
  using namespace nb::literals;
  if (!labels_read_) {
    labels_read_ = true;
    try {
      labels_ = core::datasets::py::frame_table(view_.attr("index").attr("to_frame")("index"_a = false));
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_Exception)) throw;
    }
  }
  return labels_ ? labels_->table.get() : nullptr;
}

std::string column_name(nb::handle name) { return core::datasets::py::object_text(name); }

bool is_data_state(nb::handle state) { return nb::isinstance<entities::scanner::py::AbstractDataState>(state); }

bool is_model_state(nb::handle state) { return nb::isinstance<entities::scanner::py::ModelState>(state); }

}  // namespace pellar::engine::implementations::test_recommenders::py
