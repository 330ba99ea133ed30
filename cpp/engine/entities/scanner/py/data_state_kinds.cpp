#include "engine/entities/scanner/py/data_state_kinds.hpp"

#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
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

nb::list numpy_features(nb::handle self) {
  nb::object value = value_of(self);
  nb::object field_names = value.attr("dtype").attr("names");
  if (!field_names.is_none()) return common::py::as_list(field_names);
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
