#include "core/datasets/py/factorized_values.hpp"
#include "common/py/checked_objects.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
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

}  // namespace pellar::core::datasets::py
