#include "core/datasets/py/arrow_columns.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

bool arrow_type_is(nb::handle type, const char* predicate) {
  nb::handle types = common::py::cached_module("pyarrow.types");
  // Predicates of newer pyarrow releases (`is_string_view`) are absent from older ones, which
  // have no such type either.
  return nb::hasattr(types, predicate) && nb::cast<bool>(types.attr(predicate)(type));
}

bool is_text_type(nb::handle type) {
  return arrow_type_is(type, "is_string") || arrow_type_is(type, "is_large_string") ||
         arrow_type_is(type, "is_string_view");
}

// An extension type that names the pandas dtype of its values (pandas' own periods and
// intervals, as a Parquet file written from pandas holds them).
bool has_pandas_dtype(nb::handle type) {
  if (!nb::isinstance(type, common::py::cached_module("pyarrow").attr("ExtensionType"))) return false;
  try {
    nb::object dtype = type.attr("to_pandas_dtype")();
    return nb::isinstance(dtype,
                          common::py::cached_module("pandas").attr("api").attr("extensions").attr("ExtensionDtype"));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_NotImplementedError) && !error.matches(PyExc_AttributeError)) throw;
    return false;
  }
}

// How the values of an arrow type are held by pandas itself.
enum class Counterpart { kNone, kDtype, kObjects, kPyarrow };

struct Target {
  Counterpart how = Counterpart::kNone;
  nb::object dtype;
};

Target counterpart_of(nb::handle dtype) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object type = dtype.attr("pyarrow_dtype");
  auto as = [](nb::object target) { return Target{Counterpart::kDtype, std::move(target)}; };
  if (arrow_type_is(type, "is_boolean")) return as(nb::str("boolean"));
  if (arrow_type_is(type, "is_integer")) {
    // int8 ... uint64 name pandas' Int8 ... UInt64.
    std::string name = nb::cast<std::string>(common::py::to_str(dtype.attr("numpy_dtype")));
    name = name[0] == 'u' ? "UInt" + name.substr(4) : "Int" + name.substr(3);
    return as(nb::str(name.c_str()));
  }
  if (arrow_type_is(type, "is_floating")) {
    return as(nb::str(nb::cast<int>(type.attr("bit_width")) == 64 ? "Float64" : "Float32"));
  }
  if (arrow_type_is(type, "is_timestamp")) {
    nb::object unit = type.attr("unit");
    nb::object zone = type.attr("tz");
    if (!zone.is_none()) return as(pandas.attr("DatetimeTZDtype")("unit"_a = unit, "tz"_a = zone));
    return as(common::py::cached_module("numpy").attr("dtype")(nb::str("datetime64[{}]").attr("format")(unit)));
  }
  if (arrow_type_is(type, "is_date")) return as(dtype.attr("numpy_dtype"));
  if (arrow_type_is(type, "is_duration")) {
    return as(
        common::py::cached_module("numpy").attr("dtype")(nb::str("timedelta64[{}]").attr("format")(type.attr("unit"))));
  }
  // Decimals are read as the doubles of their values, as a column of Decimal objects is.
  if (arrow_type_is(type, "is_decimal")) return as(nb::str("float64"));
  // A column of no value at all is a column of missing numbers.
  if (arrow_type_is(type, "is_null")) return as(nb::str("float64"));
  if (is_text_type(type)) return as(pandas.attr("StringDtype")("pyarrow"));
  // Times of day and bytes are held as Python objects (datetime.time, bytes), as pandas holds them.
  if (arrow_type_is(type, "is_time") || arrow_type_is(type, "is_binary") || arrow_type_is(type, "is_large_binary") ||
      arrow_type_is(type, "is_fixed_size_binary") || arrow_type_is(type, "is_binary_view")) {
    return Target{Counterpart::kObjects, nb::object()};
  }
  if (arrow_type_is(type, "is_dictionary") || has_pandas_dtype(type))
    return Target{Counterpart::kPyarrow, nb::object()};
  return {};
}

}  // namespace

bool is_arrow_dtype(nb::handle dtype) {
  nb::handle pandas = common::py::cached_module("pandas");
  return nb::hasattr(pandas, "ArrowDtype") && nb::isinstance(dtype, pandas.attr("ArrowDtype"));
}

std::optional<nb::object> arrow_counterpart(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  if (!is_arrow_dtype(dtype)) return std::nullopt;
  nb::handle pandas = common::py::cached_module("pandas");
  Target target = counterpart_of(dtype);
  switch (target.how) {
    case Counterpart::kNone:
      return std::nullopt;
    case Counterpart::kDtype:
      return series.attr("astype")(target.dtype);
    case Counterpart::kObjects: {
      // Missing cells as None, as in an object column built from Python values.
      nb::object objects = series.attr("astype")("object");
      return objects.attr("where")(series.attr("notna")(), nb::none());
    }
    case Counterpart::kPyarrow:
      break;
  }
  // pandas cannot cast a dictionary with missing cells to a Categorical, nor an extension
  // type to the pandas dtype it names; pyarrow does both.
  nb::object values = common::py::cached_module("pyarrow").attr("array")(series.attr("array")).attr("to_pandas")();
  return pandas.attr("Series")(values.attr("array"), "index"_a = series.attr("index"), "name"_a = series.attr("name"),
                               "copy"_a = false);
}

std::string arrow_column_refusal(nb::handle series, nb::handle label) {
  nb::object dtype = series.attr("dtype");
  if (!is_arrow_dtype(dtype) || counterpart_of(dtype).how != Counterpart::kNone) return {};
  return "The column " + common::py::printable_utf8(nb::repr(label)) + " is of the type " +
         nb::cast<std::string>(nb::str(dtype)) +
         ", whose cells hold several values each (lists, structs, maps ...), which a dataset can neither count "
         "nor compare: give each row one value (a text, a number, a date), or leave the column out.";
}

}  // namespace pellar::core::datasets::py
