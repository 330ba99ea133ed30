#include "engine/entities/scanner/py/data_state_kinds.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "engine/entities/scanner/feature_names.hpp"
#include "engine/utils/py/data_utils.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

nb::object value_of(nb::handle self) { return self.attr("value"); }

nb::object pandas() { return common::py::cached_module("pandas"); }

nb::list text_list(const std::vector<std::string>& texts) {
  nb::list out;
  for (const std::string& text : texts) out.append(nb::str(text.data(), text.size()));
  return out;
}

nb::list numbered_names(const char* prefix, nb::handle self, long first, long last) {
  return text_list(numbered_feature_names(prefix, nb::cast<std::string>(datastate_type_text(self)), first, last));
}

bool is_series(nb::handle value) { return nb::isinstance(value, pandas().attr("Series")); }

Py_ssize_t as_length(nb::handle number) { return nb::cast<Py_ssize_t>(nb::int_(number)); }

}  // namespace

nb::list pandas_features(nb::handle self) {
  nb::object value = value_of(self);
  if (is_series(value)) {
    nb::object name = value.attr("name");
    if (name.is_none() || !common::py::truth(name)) return common::py::as_list(nb::make_tuple("0"));
    return common::py::as_list(nb::make_tuple(nb::str(name)));
  }
  return utils::py::unique_cols_for_dataframe(value);
}

nb::object pandas_dataframe(nb::handle self) {
  nb::object value = value_of(self);
  if (is_series(value)) {
    nb::object frame = value.attr("to_frame")();
    nb::list labels = common::py::as_list(frame.attr("columns"));
    frame.attr("columns") = nb::make_tuple(common::py::as_str(labels[0]));
    return frame;
  }
  nb::object copy = value.attr("copy")();
  copy.attr("columns") = utils::py::unique_cols_for_dataframe(copy);
  return copy;
}

Py_ssize_t pandas_length(nb::handle self) { return as_length(nb::borrow<nb::tuple>(value_of(self).attr("shape"))[0]); }

int NumpyArrayState::traverse(visitproc visit, void* arg) const {
  int result = AbstractDataState::traverse(visit, arg);
  return result != 0 ? result : common::py::visit_all(visit, arg, taken_names);
}

void NumpyArrayState::clear() {
  AbstractDataState::clear();
  taken_names.reset();
}

namespace {

/// How far up a chain of arrays the names are looked for (a chain longer than any script's).
constexpr int kDeepestTakenNames = 64;

struct ArrayShape {
  std::size_t dimensions = 0;
  long rows = 0;
  long width = 0;
};

std::optional<ArrayShape> shape_of(nb::handle array) {
  nb::tuple shape = nb::borrow<nb::tuple>(array.attr("shape"));
  const std::size_t dimensions = nb::len(shape);
  if (dimensions == 0 || dimensions > 2) return std::nullopt;
  const long rows = nb::cast<long>(shape[0]);
  return ArrayShape{dimensions, rows, dimensions == 2 ? nb::cast<long>(shape[1]) : 1};
}

/// How many first cells of two columns are compared before the whole of them: columns that
/// differ mostly differ there, and a wide table is read no further.
constexpr Py_ssize_t kHeadCells = 16;

/// Whether two arrays hold the same values, missing cells alike; arrays that NumPy cannot
/// compare are not the same.
bool equal_arrays(nb::handle one, nb::handle other) {
  nb::object equal = common::py::cached_module("numpy").attr("array_equal");
  // Compared as they are first, a pass that missing cells alone fail.
  try {
    if (nb::cast<bool>(equal(one, other))) return true;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
  try {
    return nb::cast<bool>(equal(one, other, nb::arg("equal_nan") = true));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
  return false;
}

/// The first cells of a column.
nb::object head_of(nb::handle column) { return column[nb::slice(nb::int_(0), nb::int_(kHeadCells), nb::none())]; }

/// The labels of the table `value` (a frame, or a series as one column) whose columns the
/// array's columns are, by their values; None when they are not all of its columns.
nb::object columns_read_from(nb::handle array, const ArrayShape& shape, nb::handle parent, nb::handle value) {
  const bool series = is_series(value);
  if (!series && !nb::isinstance(value, pandas().attr("DataFrame"))) return nb::none();
  if (static_cast<long>(nb::len(value)) != shape.rows) return nb::none();
  // A series without a name (a computed column) names no column of a table.
  if (series && (value.attr("name").is_none() || !common::py::truth(value.attr("name")))) return nb::none();
  nb::list labels = series ? pandas_features(parent) : utils::py::unique_cols_for_dataframe(value);
  const long table_width = static_cast<long>(nb::len(labels));
  if (!columns_worth_comparing(shape.width, table_width)) return nb::none();
  std::vector<nb::object> table;
  if (series) {
    table.push_back(value.attr("to_numpy")());
  } else {
    nb::object by_position = value.attr("iloc");
    for (long j = 0; j < table_width; ++j) {
      table.push_back(by_position[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)].attr("to_numpy")());
    }
  }
  // The table columns each array column may be, by their first cells; where several may,
  // by all their cells.
  std::vector<nb::object> heads;
  for (const nb::object& column : table) heads.push_back(head_of(column));
  std::vector<std::vector<std::size_t>> equal(static_cast<std::size_t>(shape.width));
  for (long k = 0; k < shape.width; ++k) {
    nb::object column = shape.dimensions == 1
                            ? nb::borrow(array)
                            : nb::object(array[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), k)]);
    std::vector<std::size_t>& candidates = equal[static_cast<std::size_t>(k)];
    nb::object head = head_of(column);
    for (std::size_t j = 0; j < table.size(); ++j) {
      if (equal_arrays(head, heads[j])) candidates.push_back(j);
    }
    if (candidates.empty()) return nb::none();
    if (candidates.size() > 1) {
      std::erase_if(candidates, [&](std::size_t j) { return !equal_arrays(column, table[j]); });
    }
  }
  std::optional<std::vector<std::size_t>> taken = columns_taken(equal);
  if (!taken) return nb::none();
  // The whole array against the columns taken, read in one pass.
  nb::object whole = table[taken->front()];
  if (shape.dimensions == 2) {
    nb::list positions;
    for (std::size_t j : *taken) positions.append(j);
    whole = series
                ? nb::object(value.attr("to_frame")().attr("to_numpy")())
                : nb::object(
                      value.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), positions)].attr(
                          "to_numpy")());
  }
  if (!equal_arrays(array, whole)) return nb::none();
  nb::list names;
  for (std::size_t j : *taken) names.append(labels[j]);
  return names;
}

/// The labels of the frame `value` when the two-dimensional `array` holds the frame's columns
/// in their places, each rescaled (`scaler.transform(frame)`, `np.log1p(frame.values)`); None
/// otherwise, and for columns that are not numbers.
nb::object columns_rescaled_from(nb::handle array, const ArrayShape& shape, nb::handle value) {
  if (shape.dimensions != 2 || !nb::isinstance(value, pandas().attr("DataFrame"))) return nb::none();
  if (static_cast<long>(nb::len(value)) != shape.rows) return nb::none();
  nb::list labels = utils::py::unique_cols_for_dataframe(value);
  if (static_cast<long>(nb::len(labels)) != shape.width || !columns_worth_comparing(shape.width, shape.width)) {
    return nb::none();
  }
  constexpr std::string_view kNumbers = "iufb";
  if (!core::datasets::py::numpy_kind_in(array.attr("dtype"), kNumbers)) return nb::none();
  nb::object by_position = value.attr("iloc");
  for (long k = 0; k < shape.width; ++k) {
    const nb::object all_rows = nb::slice(nb::none(), nb::none(), nb::none());
    nb::object source = by_position[nb::make_tuple(all_rows, k)];
    if (!core::datasets::py::numpy_kind_in(source.attr("dtype"), kNumbers)) return nb::none();
    if (!follows_order_of(core::datasets::py::to_doubles(source.attr("to_numpy")()),
                          core::datasets::py::to_doubles(array[nb::make_tuple(all_rows, k)]))) {
      return nb::none();
    }
  }
  return labels;
}

nb::object taken_names_of(nb::handle self, int depth);

nb::object find_taken_names(nb::handle self, const std::vector<nb::object>& parents, int depth) {
  nb::object array = value_of(self);
  if (!array.attr("dtype").attr("names").is_none()) return nb::none();
  std::optional<ArrayShape> shape = shape_of(array);
  if (!shape) return nb::none();
  // An array split or filtered from an array holds its columns.
  std::vector<ArrayParent> arrays;
  std::vector<nb::object> their_names;
  for (const nb::object& parent : parents) {
    nb::object names = taken_names_of(parent, depth + 1);
    std::optional<ArrayShape> theirs = names.is_none() ? std::nullopt : shape_of(value_of(parent));
    arrays.push_back(theirs ? ArrayParent{theirs->dimensions, theirs->width, true} : ArrayParent{});
    their_names.push_back(std::move(names));
  }
  if (std::optional<std::size_t> alike = array_parent_named_alike(shape->dimensions, shape->width, arrays)) {
    return their_names[*alike];
  }
  // An array read from a table's columns (`frame[cols].values`, `series.to_numpy()`).
  for (const nb::object& parent : parents) {
    if (!nb::isinstance<AbstractDataState>(parent)) continue;
    nb::object names = columns_read_from(array, *shape, parent, value_of(parent));
    if (!names.is_none()) return names;
  }
  // An array a column-wise transform made of a table.
  for (const nb::object& parent : parents) {
    if (!nb::isinstance<AbstractDataState>(parent)) continue;
    nb::object names = columns_rescaled_from(array, *shape, value_of(parent));
    if (!names.is_none()) return names;
  }
  return nb::none();
}

/// The names the array `self` keeps of the columns it was taken from, or None; kept on the
/// state until its parents change.
nb::object taken_names_of(nb::handle self, int depth) {
  auto* state = dynamic_cast<NumpyArrayState*>(as_state(self));
  if (state == nullptr || depth > kDeepestTakenNames) return nb::none();
  std::vector<nb::object> parents = ordered_parents(self);
  std::vector<const PyObject*> among;
  for (const nb::object& parent : parents) among.push_back(parent.ptr());
  if (state->taken_known && state->taken_among == among) return state->taken_names;
  nb::object names = find_taken_names(self, parents, depth);
  state->taken_names = names;
  state->taken_among = std::move(among);
  state->taken_known = true;
  return names;
}

}  // namespace

nb::list numpy_features(nb::handle self) {
  nb::object value = value_of(self);
  nb::object field_names = value.attr("dtype").attr("names");
  if (!field_names.is_none()) return common::py::as_list(field_names);
  nb::object taken = taken_names_of(self, 0);
  // A new list: the caller may change it, the state keeps its own.
  if (!taken.is_none()) return common::py::as_list(taken);
  nb::tuple shape = nb::borrow<nb::tuple>(value.attr("shape"));
  if (nb::len(shape) > 1) return numbered_names("ndarray_", self, 1, nb::cast<long>(shape[1]));
  return numbered_names("ndarray_", self, 1, 1);
}

nb::object numpy_dataframe(nb::handle self) {
  return pandas().attr("DataFrame")(value_of(self), nb::arg("columns") = self.attr("features"));
}

Py_ssize_t numpy_length(nb::handle self) {
  nb::tuple shape = nb::borrow<nb::tuple>(value_of(self).attr("shape"));
  if (nb::len(shape) == 0) throw nb::type_error("len() of unsized object");
  return as_length(shape[0]);
}

nb::list polars_features(nb::handle self) {
  nb::object value = value_of(self);
  nb::object polars = common::py::import_module("polars");
  if (nb::isinstance(value, polars.attr("Series")))
    return common::py::as_list(nb::make_tuple(common::py::as_str(nb::object(value.attr("name")))));
  return common::py::as_list(value.attr("columns"));
}

nb::object polars_dataframe(nb::handle self) {
  nb::object value = value_of(self);
  nb::object polars = common::py::import_module("polars");
  if (nb::isinstance(value, polars.attr("Series"))) return value.attr("to_pandas")().attr("to_frame")();
  return value.attr("to_pandas")();
}

Py_ssize_t polars_length(nb::handle self) { return static_cast<Py_ssize_t>(nb::len(value_of(self))); }

nb::list polars_lazy_features(nb::handle self) {
  return common::py::as_list(value_of(self).attr("collect_schema")().attr("names")());
}

nb::object polars_lazy_dataframe(nb::handle self) { return value_of(self).attr("collect")().attr("to_pandas")(); }

Py_ssize_t polars_lazy_length(nb::handle self) {
  nb::object polars = common::py::import_module("polars");
  nb::object counted = value_of(self).attr("select")(polars.attr("len")()).attr("collect")();
  return as_length(counted.attr("item")());
}

nb::list spark_features(nb::handle self) { return common::py::as_list(value_of(self).attr("columns")); }

nb::object spark_dataframe(nb::handle self) { return value_of(self).attr("toPandas")(); }

Py_ssize_t spark_length(nb::handle self) { return as_length(value_of(self).attr("count")()); }

nb::list tensorflow_dataset_features(nb::handle self) {
  nb::object value = value_of(self);
  nb::object spec = value.attr("element_spec");
  nb::object mapping_type = common::py::cached_module("collections.abc").attr("Mapping");
  if (nb::isinstance(spec, mapping_type)) {
    return common::py::as_list(spec.attr("keys")());
  }
  if (PyTuple_Check(spec.ptr())) {
    try {
      long count = static_cast<long>(nb::len(nb::object(value.attr("_tensors"))));
      return numbered_names("tensorflow_dataset_", self, 2, count);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_AttributeError)) throw;
      return numbered_names("tensorflow_dataset_", self, 1, static_cast<long>(nb::len(spec)) - 1);
    }
  }
  nb::object tensorflow = common::py::import_module("tensorflow");
  if (nb::isinstance(spec, tensorflow.attr("TensorSpec"))) return numbered_names("tensorflow_dataset_", self, 1, 1);
  return nb::list();
}

nb::object tensorflow_dataset_dataframe(nb::handle self) {
  // The elements gathered into one array whose first axis counts samples; further axes
  // are flattened into the columns col_0, col_1, ...
  nb::object numpy = common::py::cached_module("numpy");
  nb::object elements = common::py::as_list(value_of(self).attr("as_numpy_iterator")());
  nb::object array = numpy.attr("asarray")(elements);
  Py_ssize_t rows = as_length(nb::borrow<nb::tuple>(array.attr("shape"))[0]);
  nb::object table = array.attr("reshape")(rows, -1);
  Py_ssize_t width = as_length(nb::borrow<nb::tuple>(table.attr("shape"))[1]);
  return pandas().attr("DataFrame")(table, nb::arg("columns") = text_list(flattened_column_labels(width)));
}

Py_ssize_t tensorflow_dataset_length(nb::handle self) {
  // Infinite and unknown cardinalities are negative; such a dataset has length 0.
  Py_ssize_t cardinality = as_length(value_of(self).attr("cardinality")());
  return cardinality < 0 ? 0 : cardinality;
}

nb::list tensorflow_tensor_features(nb::handle self) {
  nb::list shape(value_of(self).attr("shape"));
  if (nb::len(shape) > 1 && !shape[1].is_none()) {
    return numbered_names("tensor_", self, 0, nb::cast<long>(common::py::as_int(shape[1])) - 1);
  }
  return numbered_names("tensor_", self, 1, 1);
}

nb::object tensorflow_tensor_dataframe(nb::handle self) {
  return pandas().attr("DataFrame")(value_of(self).attr("numpy")(), nb::arg("columns") = self.attr("features"));
}

Py_ssize_t tensorflow_tensor_length(nb::handle self) {
  nb::list shape = common::py::as_list(value_of(self).attr("shape"));
  if (nb::len(shape) == 0) throw nb::type_error("len() of unsized object");
  return shape[0].is_none() ? 0 : as_length(shape[0]);
}

}  // namespace pellar::engine::entities::scanner::py
