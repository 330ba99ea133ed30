#include "engine/utils/py/data_utils.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/utils/unique_labels.hpp"

namespace pellar::engine::utils::py {

nb::list unique_label_texts(nb::handle labels) {
  nb::list label_list(labels);
  std::vector<std::string> texts;
  texts.reserve(nb::len(label_list));
  for (nb::handle label : label_list) texts.push_back(nb::cast<std::string>(nb::str(label)));

  // The occurrence rule compares labels by the host's equality, not by their text.
  nb::dict group_of;
  std::vector<std::size_t> groups;
  groups.reserve(texts.size());
  for (nb::handle label : label_list) {
    PyObject* group = PyDict_GetItemWithError(group_of.ptr(), label.ptr());
    if (group == nullptr) {
      if (PyErr_Occurred()) throw nb::python_error();
      groups.push_back(nb::len(group_of));
      group_of[label] = groups.back();
    } else {
      groups.push_back(nb::cast<std::size_t>(nb::handle(group)));
    }
  }
  nb::list result;
  for (const std::string& name : utils::unique_label_texts(texts, groups))
    result.append(nb::str(name.data(), name.size()));
  return result;
}

nb::list unique_cols_for_dataframe(nb::handle df) { return unique_label_texts(df.attr("columns")); }

namespace {

constexpr double kCategoricalThreshold = 0.001;

// pandas' nullable numbers count as the NumPy type of their values ("Int64" as "int64").
bool numerical_type(nb::handle dtype) {
  const std::string name = core::datasets::py::plain_dtype_name(dtype);
  return name == "int16" || name == "int32" || name == "int64" || name == "float16" || name == "float32" ||
         name == "float64";
}

double share(std::size_t distinct, std::size_t rows) {
  if (rows == 0) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw nb::python_error();
  }
  return static_cast<double>(distinct) / static_cast<double>(rows);
}

nb::list distinct(nb::handle values, nb::handle excluded) {
  nb::list out;
  nb::set seen;
  for (nb::handle value : values) {
    if (common::py::sequence_contains(seen, value) || common::py::sequence_contains(excluded, value)) continue;
    seen.add(value);
    out.append(value);
  }
  return out;
}

}  // namespace

nb::tuple guess_num_cat_col(nb::handle data, nb::handle names_col) {
  nb::list categorical;
  nb::list numerical;
  nb::handle numpy = common::py::cached_module("numpy");
  if (nb::isinstance(data, common::py::cached_module("pandas").attr("DataFrame"))) {
    std::size_t rows = nb::len(data);
    for (nb::handle label : data.attr("columns")) {
      nb::object column = data[label];
      if (share(nb::len(column.attr("unique")()), rows) < kCategoricalThreshold) categorical.append(label);
      if (numerical_type(column.attr("dtype"))) numerical.append(label);
    }
  } else if (nb::isinstance(data, numpy.attr("ndarray"))) {
    if (names_col.is_none()) throw common::InvalidArgument("No name columns specified.");
    nb::object shape = data.attr("shape");
    auto rows = nb::cast<std::size_t>(shape[0]);
    auto columns = nb::cast<std::size_t>(shape[1]);
    nb::object slice_all = nb::steal(PySlice_New(nullptr, nullptr, nullptr));
    for (std::size_t i = 0; i < columns; ++i) {
      nb::object column = data[nb::make_tuple(slice_all, i)];
      if (share(nb::len(numpy.attr("unique")(column)), rows) < kCategoricalThreshold) {
        categorical.append(names_col[i]);
      }
    }
    if (numerical_type(data.attr("dtype"))) numerical = nb::list(names_col);
  }
  nb::list unique_categorical = distinct(categorical, nb::set());
  return nb::make_tuple(unique_categorical, distinct(numerical, unique_categorical));
}

}  // namespace pellar::engine::utils::py
