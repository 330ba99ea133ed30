#include "engine/utils/py/data_utils.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/utils/column_roles.hpp"
#include "engine/utils/unique_labels.hpp"

namespace pellar::engine::utils::py {

namespace {

// The group of equal labels each label belongs to, numbered from 0 in order of first
// appearance: labels are compared by the host's equality, not by their text.
std::vector<std::size_t> label_groups(nb::handle labels) {
  nb::dict group_of;
  std::vector<std::size_t> groups;
  for (nb::handle label : labels) {
    PyObject* group = PyDict_GetItemWithError(group_of.ptr(), label.ptr());
    if (group == nullptr) {
      if (PyErr_Occurred()) throw nb::python_error();
      groups.push_back(nb::len(group_of));
      group_of[label] = groups.back();
    } else {
      groups.push_back(nb::cast<std::size_t>(nb::handle(group)));
    }
  }
  return groups;
}

// pandas' nullable numbers count as the NumPy type of their values ("Int64" as "int64").
bool numerical_type(nb::handle dtype) {
  return utils::numerical_type_name(core::datasets::py::plain_dtype_name(dtype));
}

}  // namespace

nb::list unique_label_texts(nb::handle labels) {
  nb::list label_list(labels);
  std::vector<std::string> texts;
  texts.reserve(nb::len(label_list));
  for (nb::handle label : label_list) texts.push_back(nb::cast<std::string>(nb::str(label)));
  nb::list result;
  for (const std::string& name : utils::unique_label_texts(texts, label_groups(label_list)))
    result.append(nb::str(name.data(), name.size()));
  return result;
}

nb::list unique_cols_for_dataframe(nb::handle df) { return unique_label_texts(df.attr("columns")); }

nb::tuple guess_num_cat_col(nb::handle data, nb::handle names_col) {
  nb::list labels;
  std::vector<LabelProfile> profiles;
  std::size_t rows = 0;
  nb::handle numpy = common::py::cached_module("numpy");
  if (nb::isinstance(data, common::py::cached_module("pandas").attr("DataFrame"))) {
    rows = nb::len(data);
    labels = nb::list(nb::object(data.attr("columns")));
    for (nb::handle label : labels) {
      nb::object column = data[label];
      profiles.push_back({0, nb::len(column.attr("unique")()), numerical_type(column.attr("dtype"))});
    }
  } else if (nb::isinstance(data, numpy.attr("ndarray"))) {
    if (names_col.is_none()) throw common::InvalidArgument("No name columns specified.");
    nb::object shape = data.attr("shape");
    rows = nb::cast<std::size_t>(shape[0]);
    const auto columns = nb::cast<std::size_t>(shape[1]);
    labels = nb::list(names_col);
    // Every name is numerical with a numerical array; only the first `columns` name a column.
    const bool numerical = numerical_type(data.attr("dtype"));
    profiles.resize(std::max(columns, nb::len(labels)), {0, std::nullopt, numerical});
    nb::object slice_all = nb::steal(PySlice_New(nullptr, nullptr, nullptr));
    for (std::size_t i = 0; i < columns; ++i) {
      profiles[i].distinct = nb::len(numpy.attr("unique")(data[nb::make_tuple(slice_all, i)]));
      // A column past the names has no name of its own (and is never equal to a named one).
      if (i >= nb::len(labels)) profiles[i] = {nb::len(labels) + i, profiles[i].distinct, false};
    }
  }
  const std::vector<std::size_t> groups = label_groups(labels);
  for (std::size_t i = 0; i < groups.size(); ++i) profiles[i].group = groups[i];
  std::optional<ColumnRoles> roles = column_roles(profiles, rows);
  if (!roles) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw nb::python_error();
  }
  nb::list categorical;
  nb::list numerical;
  // A categorical column past the names asks `names_col` for the name it lacks, which raises.
  for (std::size_t position : roles->categorical) {
    categorical.append(position < nb::len(labels) ? nb::object(labels[position]) : nb::object(names_col[position]));
  }
  for (std::size_t position : roles->numerical) numerical.append(labels[position]);
  return nb::make_tuple(categorical, numerical);
}

}  // namespace pellar::engine::utils::py
