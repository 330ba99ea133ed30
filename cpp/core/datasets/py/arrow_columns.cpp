#include "core/datasets/py/arrow_columns.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

bool arrow_type_is(nb::handle type, const char* predicate) {
  return nb::cast<bool>(common::py::cached_module("pyarrow.types").attr(predicate)(type));
}

// The dtype the values of an arrow type are held in by pandas itself, or nothing.
std::optional<nb::object> counterpart_dtype(nb::handle dtype) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object type = dtype.attr("pyarrow_dtype");
  if (arrow_type_is(type, "is_boolean")) return nb::object(nb::str("boolean"));
  if (arrow_type_is(type, "is_integer")) {
    // int8 ... uint64 name pandas' Int8 ... UInt64.
    std::string name = nb::cast<std::string>(common::py::to_str(dtype.attr("numpy_dtype")));
    name = name[0] == 'u' ? "UInt" + name.substr(4) : "Int" + name.substr(3);
    return nb::object(nb::str(name.c_str()));
  }
  if (arrow_type_is(type, "is_floating")) {
    return nb::object(nb::str(nb::cast<int>(type.attr("bit_width")) == 64 ? "Float64" : "Float32"));
  }
  if (arrow_type_is(type, "is_timestamp")) {
    nb::object unit = type.attr("unit");
    nb::object zone = type.attr("tz");
    if (!zone.is_none()) return pandas.attr("DatetimeTZDtype")("unit"_a = unit, "tz"_a = zone);
    return common::py::cached_module("numpy").attr("dtype")(nb::str("datetime64[{}]").attr("format")(unit));
  }
  if (arrow_type_is(type, "is_date")) return dtype.attr("numpy_dtype");
  if (arrow_type_is(type, "is_string") || arrow_type_is(type, "is_large_string")) {
    return pandas.attr("StringDtype")("pyarrow");
  }
  return std::nullopt;
}

}  // namespace

bool is_arrow_dtype(nb::handle dtype) {
  nb::handle pandas = common::py::cached_module("pandas");
  return nb::hasattr(pandas, "ArrowDtype") && nb::isinstance(dtype, pandas.attr("ArrowDtype"));
}

std::optional<nb::object> arrow_counterpart(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  if (!is_arrow_dtype(dtype)) return std::nullopt;
  if (arrow_type_is(dtype.attr("pyarrow_dtype"), "is_dictionary")) {
    // pandas cannot cast a dictionary with missing cells to a Categorical; pyarrow can.
    nb::object values = common::py::cached_module("pyarrow").attr("array")(series.attr("array")).attr("to_pandas")();
    return common::py::cached_module("pandas").attr("Series")(values.attr("array"), "index"_a = series.attr("index"),
                                                              "name"_a = series.attr("name"), "copy"_a = false);
  }
  std::optional<nb::object> target = counterpart_dtype(dtype);
  if (!target) return std::nullopt;
  return series.attr("astype")(*target);
}

}  // namespace pellar::core::datasets::py
