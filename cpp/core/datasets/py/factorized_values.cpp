#include "core/datasets/py/factorized_values.hpp"
#include "common/py/checked_objects.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/missing_markers.hpp"
#include "common/py/text_cells.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

bool holds_unencodable_text(nb::handle objects) {
  bool found = false;
  common::py::read_object_cells(objects, [&](std::span<PyObject* const> values) {
    for (std::size_t i = 0; i < values.size() && !found; ++i) {
      PyObject* value = values[i];
      if (value == nullptr || !PyUnicode_Check(value)) continue;
      Py_ssize_t size = 0;
      if (PyUnicode_AsUTF8AndSize(value, &size) == nullptr) {
        PyErr_Clear();
        found = true;
      }
    }
  });
  return found;
}

namespace {

// pandas answers a Series or an Index with an Index of the distinct values.
nb::object as_pandas_answers(nb::handle values, nb::object uniques) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (nb::isinstance(values, pandas.attr("Series")) || nb::isinstance(values, pandas.attr("Index"))) {
    return pandas.attr("Index")(uniques, "dtype"_a = "object");
  }
  return uniques;
}

// `objects` (the contiguous object array of `values`) factorised natively where every cell is
// a text or a missing value (None, NaN): the codes and distinct values pandas' table of texts
// gives, lone surrogates compared as the code points they are; nothing otherwise.
std::optional<nb::tuple> factorised_texts(nb::handle values, nb::handle objects) {
  std::optional<common::py::TextCodes> factorised;
  common::py::read_object_cells(
      objects, [&](std::span<PyObject* const> cells) { factorised = common::py::factorise_text_cells(cells, true); });
  if (!factorised) return std::nullopt;
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object codes = numpy.attr("empty")(factorised->codes.size(), "dtype"_a = "intp");
  auto out = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
  std::copy(factorised->codes.begin(), factorised->codes.end(), out.data());
  nb::object uniques = numpy.attr("empty")(factorised->firsts.size(), "dtype"_a = "object");
  nb::list firsts = common::py::new_list();
  for (PyObject* text : factorised->firsts) firsts.append(nb::handle(text));
  if (!factorised->firsts.empty()) uniques[nb::slice(nb::none(), nb::none(), nb::none())] = firsts;
  return common::py::tuple_of(codes, as_pandas_answers(values, uniques));
}

}  // namespace

nb::tuple factorize_values(nb::handle values) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object dtype = nb::getattr(values, "dtype", nb::none());
  const bool objects_held = !dtype.is_none() && numpy_kind_in(dtype, "O");
  if (!objects_held) return nb::borrow<nb::tuple>(pandas.attr("factorize")(values));
  nb::object objects = numpy.attr("ascontiguousarray")(numpy.attr("asarray")(values, "dtype"_a = "object"));
  if (std::optional<nb::tuple> factorised = factorised_texts(values, objects)) return *factorised;
  if (nb::cast<int>(objects.attr("ndim")) != 1 || !holds_unencodable_text(objects)) {
    return nb::borrow<nb::tuple>(pandas.attr("factorize")(values));
  }
  // One cell that is not a text sends pandas to its table of general objects; it comes last,
  // so its code and its value are the last ones.
  const std::size_t rows = nb::len(objects);
  nb::object extended = numpy.attr("empty")(rows + 1, "dtype"_a = "object");
  extended[nb::slice(nb::int_(0), nb::int_(rows), nb::none())] = objects;
  extended[nb::int_(rows)] = common::py::cached_module("builtins").attr("object")();
  nb::tuple factorized = nb::borrow<nb::tuple>(pandas.attr("factorize")(extended));
  nb::object codes = factorized[0][nb::slice(nb::int_(0), nb::int_(rows), nb::none())];
  nb::object uniques = factorized[1][nb::slice(nb::none(), nb::int_(-1), nb::none())];
  return common::py::tuple_of(codes, as_pandas_answers(values, uniques));
}

namespace {

// A Series' codes (negative where a cell is missing) and the values they index, or nothing for
// a kind coded otherwise (texts and other objects).
std::optional<std::pair<nb::object, nb::object>> series_codes(nb::handle series) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object dtype = series.attr("dtype");
  if (nb::isinstance(dtype, pandas.attr("CategoricalDtype"))) {
    return std::pair<nb::object, nb::object>(series.attr("cat").attr("codes").attr("to_numpy")(),
                                             dtype.attr("categories"));
  }
  const bool factorised =
      nb::isinstance(dtype, pandas.attr("PeriodDtype")) || nb::isinstance(dtype, pandas.attr("IntervalDtype")) ||
      nb::isinstance(dtype, pandas.attr("DatetimeTZDtype")) ||
      (nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype")) && numpy_kind_in(dtype, "Miufb"));
  if (!factorised) return std::nullopt;
  nb::tuple codes = factorize_values(series);
  return std::pair<nb::object, nb::object>(codes[0], codes[1]);
}

// Each row's matched code through `id_of` (the matched code of each of the column's own codes).
TableColumn matched_column(nb::handle codes, const std::vector<std::int32_t>& id_of,
                           const std::vector<std::string>& dictionary) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object wide = numpy.attr("ascontiguousarray")(codes, "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(wide);
  std::vector<std::int32_t> rows(view.shape(0));
  const std::int64_t known = static_cast<std::int64_t>(id_of.size());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::int64_t code = view.data()[row];
    rows[row] = code < 0 || code >= known ? -1 : id_of[static_cast<std::size_t>(code)];
  }
  TableColumn column = TableColumn::categorical(std::string(), std::move(rows), dictionary,
                                                std::vector<std::uint8_t>(dictionary.size(), 0));
  column.set_coded_values(CodedValues::kTexts);
  return column;
}

}  // namespace

std::optional<std::pair<TableColumn, TableColumn>> matched_value_codes(nb::handle base, nb::handle comparison) {
  std::optional<std::pair<nb::object, nb::object>> base_codes = series_codes(base);
  if (!base_codes) return std::nullopt;
  std::optional<std::pair<nb::object, nb::object>> comparison_codes = series_codes(comparison);
  if (!comparison_codes) return std::nullopt;
  // The distinct values of both sides, few beside the rows, matched by Python's own hashing
  // and equality.
  nb::dict ids;
  std::vector<std::string> dictionary;
  const common::py::MissingMarkers markers;
  auto ids_of = [&](nb::handle values) {
    std::vector<std::int32_t> id_of;
    for (nb::handle value : values) {
      if (markers.is_missing(value)) {
        id_of.push_back(-1);
        continue;
      }
      PyObject* found = PyDict_GetItemWithError(ids.ptr(), value.ptr());
      if (found == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
      if (found != nullptr) {
        id_of.push_back(static_cast<std::int32_t>(PyLong_AsLong(found)));
        continue;
      }
      const auto id = static_cast<std::int32_t>(dictionary.size());
      ids[value] = nb::int_(id);
      dictionary.push_back(std::to_string(id));
      id_of.push_back(id);
    }
    return id_of;
  };
  std::vector<std::int32_t> base_ids;
  std::vector<std::int32_t> comparison_ids;
  try {
    base_ids = ids_of(base_codes->second);
    comparison_ids = ids_of(comparison_codes->second);
  } catch (nb::python_error& error) {
    // Values that cannot be hashed or compared leave the matching to the loop; an interrupt
    // or an exit is the caller's.
    if (!error.matches(PyExc_Exception)) throw;
    return std::nullopt;
  }
  return std::pair<TableColumn, TableColumn>(matched_column(base_codes->first, base_ids, dictionary),
                                             matched_column(comparison_codes->first, comparison_ids, dictionary));
}

}  // namespace pellar::core::datasets::py
