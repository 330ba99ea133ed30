#include "core/datasets/py/frame_table.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/missing_markers.hpp"
#include "common/py/text_cells.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/buffer_columns.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/date_values.hpp"
#include "core/datasets/py/arrow_columns.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/numpy_scalars.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// The strided buffer of a one-dimensional NumPy array (its kind and unit left to the caller).
std::optional<StridedValues> buffer_of(nb::handle array) {
  Py_buffer view;
  if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  StridedValues buffer;
  buffer.data = static_cast<const std::byte*>(view.buf);
  buffer.itemsize = static_cast<int>(view.itemsize);
  buffer.length = view.ndim == 1 ? view.shape[0] : view.len / std::max<Py_ssize_t>(1, view.itemsize);
  buffer.stride = view.ndim == 1 ? view.strides[0] : view.itemsize;
  const bool one_dimensional = view.ndim <= 1;
  PyBuffer_Release(&view);
  if (!one_dimensional) return std::nullopt;
  return buffer;
}

// A numeric, boolean or date-time NumPy column as a table column; nothing when its
// storage has no native form (the caller then reads it as texts). A date-time column read
// in place keeps its int64 view in `array`.
std::optional<TableColumn> numeric_column(std::string name, nb::handle dtype, nb::object& array) {
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind != "f" && kind != "i" && kind != "u" && kind != "b" && kind != "M") return std::nullopt;
  nb::object int64_view = kind == "M" ? nb::object(array.attr("view")("int64")) : nb::object();
  std::optional<StridedValues> values = buffer_of(kind == "M" ? int64_view : array);
  if (!values) return std::nullopt;
  values->kind = kind[0];
  if (kind == "M") {
    nb::object unit = common::py::cached_module("numpy").attr("datetime_data")(dtype);
    values->nanoseconds_per_unit =
        nanoseconds_per_unit(nb::cast<std::string>(unit[0])) * nb::cast<std::int64_t>(unit[1]);
  }
  std::optional<TableColumn> column = strided_column(std::move(name), *values);
  if (column && kind == "M" && !column->owns_values()) array = int64_view;
  return column;
}

// A column of pandas' nullable numbers or truth values as a table column over the masked
// array's own values and flags (both borrowed, their arrays added to `owners`), or nothing
// for any other column.
std::optional<TableColumn> masked_column(const std::string& name, nb::handle series, std::vector<nb::object>& owners) {
  std::optional<MaskedArrays> masked = masked_arrays(series);
  if (!masked) return std::nullopt;
  nb::object values = std::move(masked->values);
  nb::object flags = std::move(masked->flags);
  std::optional<StridedValues> flag_buffer = buffer_of(flags);
  if (!flag_buffer || flag_buffer->itemsize != 1) return std::nullopt;
  std::optional<TableColumn> column = numeric_column(name, values.attr("dtype"), values);
  if (!column || flag_buffer->length != column->rows()) return std::nullopt;
  column->borrow_missing_flags(reinterpret_cast<const std::uint8_t*>(flag_buffer->data), flag_buffer->stride);
  owners.push_back(values);
  owners.push_back(flags);
  return column;
}

// A column of time-zone aware date-times as a date-time column of its UTC instants, with
// the zone and each row's offset (from the local times pandas writes) kept for its texts,
// its arrays added to `owners`; nothing for any other column.
std::optional<TableColumn> zoned_column(const std::string& name, nb::handle series, std::vector<nb::object>& owners) {
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("pandas").attr("DatetimeTZDtype"))) return std::nullopt;
  nb::object instants = series.attr("array").attr("_ndarray");
  nb::object local = series.attr("dt").attr("tz_localize")(nb::none()).attr("to_numpy")();
  std::optional<TableColumn> column = numeric_column(name, instants.attr("dtype"), instants);
  std::optional<TableColumn> wall = numeric_column(std::string(), local.attr("dtype"), local);
  if (!column || !wall || wall->rows() != column->rows()) return std::nullopt;
  column->set_zone(common::py::text_of(dtype.attr("tz")), utc_offsets(*column, *wall));
  owners.push_back(instants);
  return column;
}

// The texts of a column's values (read with the GIL held), factorised later without it.
struct PendingTexts : ColumnTexts {
  std::size_t position = 0;
};

// The value of a Python integer, truth value or float as a double, when the double holds it
// exactly (integers beyond 2^53 do not always fit: they are compared as themselves).
std::optional<double> exact_number(PyObject* value) {
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  if (!PyLong_Check(value)) return std::nullopt;
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow != 0 || (integer == -1 && PyErr_Occurred() != nullptr)) {
    PyErr_Clear();
    return std::nullopt;
  }
  constexpr long long kExact = 1LL << 53;
  if (integer > kExact || integer < -kExact) return std::nullopt;
  return static_cast<double>(integer);
}

void read_texts(PendingTexts& pending, nb::handle values, std::int64_t rows) {
  const common::py::MissingMarkers markers;
  pending.views.resize(static_cast<std::size_t>(rows));
  pending.missing.assign(static_cast<std::size_t>(rows), 0);
  PyObject* last_missing = nullptr;
  std::string_view last_missing_text;
  // Each distinct date's text is written once (a column of dates repeats a few thousand days).
  std::unordered_map<std::uint64_t, std::string_view> date_texts;
  auto read_one = [&](std::size_t row, PyObject* value) {
    if (PyUnicode_CheckExact(value)) {
      pending.numbers_only = false;
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
      if (utf8 == nullptr) throw nb::python_error();
      pending.views[row] = std::string_view(utf8, static_cast<std::size_t>(size));
      return;
    }
    if (value == last_missing) {
      // The same marker object (pandas' NA, None) writes the same text.
      pending.views[row] = last_missing_text;
      pending.missing[row] = 1;
      return;
    }
    if (const std::optional<CivilTime> time = civil_time_of(value)) {
      pending.plain = pending.texts_only = pending.numbers_only = false;
      auto [entry, fresh] = date_texts.try_emplace(civil_key(*time));
      if (fresh) {
        append_civil_text(pending.storage.emplace_back(), *time);
        entry->second = pending.storage.back();
      }
      pending.views[row] = entry->second;
      return;
    }
    pending.storage.push_back(object_text(nb::handle(value)));
    pending.views[row] = pending.storage.back();
    pending.missing[row] = markers.is_missing(nb::handle(value)) ? 1 : 0;
    if (pending.missing[row] != 0) {
      last_missing = value;
      last_missing_text = pending.views[row];
      return;
    }
    pending.plain = false;
    pending.texts_only = false;
    if (!pending.numbers_only) return;
    const std::optional<double> number = exact_number(value);
    if (!number) {
      pending.numbers_only = false;
      pending.numbers.clear();
      return;
    }
    if (pending.numbers.empty()) pending.numbers.assign(static_cast<std::size_t>(rows), NAN);
    pending.numbers[row] = *number == 0.0 ? 0.0 : *number;
  };
  std::optional<StridedValues> buffer;
  if (nb::isinstance(values, common::py::cached_module("numpy").attr("ndarray"))) buffer = buffer_of(values);
  if (buffer && buffer->itemsize == static_cast<int>(sizeof(PyObject*)) && buffer->length == rows) {
    for (std::int64_t row = 0; row < rows; ++row) {
      PyObject* value = nullptr;
      std::memcpy(&value, buffer->data + row * buffer->stride, sizeof(value));
      read_one(static_cast<std::size_t>(row), value);
    }
    return;
  }
  nb::list list = nb::list(values.attr("tolist")());
  for (std::size_t row = 0; row < list.size(); ++row) read_one(row, list[row].ptr());
}

}  // namespace

int FrameTable::traverse(visitproc visit, void* arg) const {
  for (const nb::object& owner : owners) Py_VISIT(owner.ptr());
  return 0;
}

void FrameTable::clear() {
  table = std::make_shared<Table>();
  owners.clear();
}

nb::list column_labels(nb::handle frame_or_series) {
  if (nb::isinstance(frame_or_series, common::py::cached_module("pandas").attr("Series"))) {
    nb::list labels = common::py::new_list();
    nb::object name = frame_or_series.attr("name");
    labels.append(name.is_none() ? nb::object(nb::int_(0)) : name);
    return labels;
  }
  return common::py::as_list(frame_or_series.attr("columns"));
}

Uint128 labels_number(nb::handle labels) {
  std::string names;
  bool first = true;
  for (nb::handle label : labels) {
    if (!first) names.push_back('|');
    first = false;
    append_object_text(names, label);
  }
  return md5_number(names);
}

void add_columns(FrameTable& out, nb::handle frame_or_series) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object numpy_dtype = common::py::cached_module("numpy").attr("dtype");
  const bool is_series = nb::isinstance(frame_or_series, pandas.attr("Series"));
  const auto rows = static_cast<std::int64_t>(nb::len(frame_or_series));
  std::vector<nb::object> series;
  if (is_series) {
    series.push_back(nb::borrow(frame_or_series));
  } else {
    series = frame_columns(frame_or_series);
  }
  nb::list labels = column_labels(frame_or_series);
  std::vector<std::optional<TableColumn>> slots(series.size());
  std::deque<PendingTexts> pending;
  for (std::size_t i = 0; i < series.size(); ++i) {
    std::string name = object_text(labels[i]);
    if (std::optional<nb::object> native = arrow_counterpart(series[i])) series[i] = std::move(*native);
    nb::object dtype = series[i].attr("dtype");
    const bool numpy_typed = nb::isinstance(dtype, numpy_dtype);
    if (!numpy_typed) {
      if (auto column = masked_column(name, series[i], out.owners)) {
        slots[i] = std::move(*column);
        continue;
      }
      if (auto column = zoned_column(name, series[i], out.owners)) {
        slots[i] = std::move(*column);
        continue;
      }
    }
    // The default text type's missing texts are read as None, the cells an object column of
    // the same texts holds: the table (and so its checksums) reads the same on pandas 2 and 3.
    const bool default_texts = !numpy_typed && is_default_text_type(dtype);
    nb::object values = default_texts ? series_values(series[i]) : series[i].attr("to_numpy")();
    if (numpy_typed) {
      if (auto column = numeric_column(name, dtype, values)) {
        out.owners.push_back(values);
        slots[i] = std::move(*column);
        continue;
      }
    }
    const bool objects = numpy_kind_in(dtype, "O");
    if (!objects && !default_texts) values = series[i].attr("astype")("object").attr("to_numpy")();
    PendingTexts& texts = pending.emplace_back();
    texts.position = i;
    texts.name = std::move(name);
    // pandas' text type holds texts and missing markers, as an object column of texts does.
    texts.plain = objects || (!numpy_typed && nb::isinstance(dtype, pandas.attr("StringDtype")));
    read_texts(texts, values, rows);
    out.owners.push_back(values);
  }
  {
    nb::gil_scoped_release release;
    std::vector<ColumnTexts*> work;
    for (PendingTexts& texts : pending) work.push_back(&texts);
    std::vector<TableColumn> coded = coded_text_columns(work);
    for (std::size_t k = 0; k < coded.size(); ++k) slots[pending[k].position] = std::move(coded[k]);
  }
  Table& table = *out.table;
  if (table.size() == 0 && table.rows() == 0) table = Table(rows);
  for (std::optional<TableColumn>& column : slots) table.add(std::move(*column));
}

std::optional<FrameTable> series_table(std::initializer_list<nb::handle> series) {
  nb::handle series_type = common::py::cached_module("pandas").attr("Series");
  for (nb::handle one : series) {
    if (!nb::isinstance(one, series_type)) return std::nullopt;
  }
  FrameTable table;
  try {
    for (nb::handle one : series) add_columns(table, one);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_UnicodeError)) throw;
    return std::nullopt;
  }
  return table;
}

std::optional<TableColumn> numeric_table_column(nb::handle series, nb::object& owner) {
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return std::nullopt;
  owner = series.attr("to_numpy")();
  return numeric_column(std::string(), dtype, owner);
}

std::optional<std::vector<double>> decimal_numbers(nb::handle series) {
  if (!nb::isinstance(series, common::py::cached_module("pandas").attr("Series")) ||
      !numpy_kind_in(series.attr("dtype"), "O")) {
    return std::nullopt;
  }
  nb::object cells = common::py::cached_module("numpy").attr("ascontiguousarray")(series.attr("to_numpy")());
  auto* decimal_type = reinterpret_cast<PyTypeObject*>(common::py::cached_module("decimal").attr("Decimal").ptr());
  const common::py::MissingMarkers markers;
  std::vector<double> numbers;
  bool readable = true;
  bool any = false;
  const bool read = common::py::read_object_cells(cells, [&](std::span<PyObject* const> values) {
    for (std::size_t row = 0; row < values.size() && readable; ++row) {
      PyObject* value = values[row];
      if (!PyObject_TypeCheck(value, decimal_type)) {
        // Another present value (a text, an integer ...) leaves the column as it is.
        readable = markers.is_missing(nb::handle(value));
        continue;
      }
      nb::object number = nb::steal(PyNumber_Float(value));
      if (!number.is_valid()) {
        // A signalling NaN has no float; pandas itself cannot tell whether it is missing.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();
        readable = false;
        continue;
      }
      // Held from the first Decimal on: a column of texts stops at its first text unread.
      if (!any) numbers.assign(values.size(), NAN);
      numbers[row] = PyFloat_AS_DOUBLE(number.ptr());
      any = true;
    }
  });
  if (!read || !readable || !any) return std::nullopt;
  return numbers;
}

std::optional<nb::object> decimal_number_series(nb::handle series) {
  std::optional<std::vector<double>> numbers = decimal_numbers(series);
  if (!numbers) return std::nullopt;
  return common::py::cached_module("pandas").attr("Series")(
      to_numpy(*numbers), "index"_a = nb::object(series.attr("index")), "name"_a = nb::object(series.attr("name")));
}

std::optional<nb::object> duration_nanoseconds(nb::handle series) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (!nb::cast<bool>(pandas.attr("api").attr("types").attr("is_timedelta64_dtype")(series.attr("dtype")))) {
    return std::nullopt;
  }
  // As numbers, a missing duration would be the smallest 64-bit integer, 292 years below zero.
  nb::object durations = series.attr("astype")("timedelta64[ns]");
  nb::object missing = durations.attr("isna")().attr("to_numpy")();
  nb::object values = durations.attr("to_numpy")().attr("view")("int64");
  if (common::py::truth(missing.attr("any")())) values = pandas.attr("arrays").attr("IntegerArray")(values, missing);
  return pandas.attr("Series")(values, "index"_a = series.attr("index"), "name"_a = series.attr("name"));
}

nb::object with_pandas_columns(nb::handle frame_or_series, nb::handle kept) {
  nb::handle pandas = common::py::cached_module("pandas");
  auto read = [](nb::handle series, nb::handle label) -> std::optional<nb::object> {
    // A nested arrow type is refused as the builders refuse it.
    if (std::string refusal = arrow_column_refusal(series, label); !refusal.empty()) {
      throw common::DatasetError(refusal);
    }
    std::optional<nb::object> native = arrow_counterpart(series);
    nb::handle column = native ? nb::handle(*native) : series;
    std::optional<nb::object> numbers = duration_nanoseconds(column);
    if (!numbers) numbers = decimal_number_series(column);
    return numbers ? numbers : native;
  };
  if (nb::isinstance(frame_or_series, pandas.attr("Series"))) {
    std::optional<nb::object> column = read(frame_or_series, frame_or_series.attr("name"));
    return column ? *column : nb::borrow(frame_or_series);
  }
  if (!nb::isinstance(frame_or_series, pandas.attr("DataFrame"))) return nb::borrow(frame_or_series);
  const std::vector<nb::object> columns = frame_columns(frame_or_series);
  const nb::list labels = column_labels(frame_or_series);
  nb::object out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!kept.is_none() && common::py::sequence_contains(kept, labels[i])) continue;
    std::optional<nb::object> column = read(columns[i], labels[i]);
    if (!column) continue;
    if (!out.is_valid()) out = frame_or_series.attr("copy")("deep"_a = false);
    out.attr("isetitem")(i, *column);
  }
  return out.is_valid() ? out : nb::borrow(frame_or_series);
}

std::optional<TableColumn> number_column(nb::handle series, nb::object& owner) {
  nb::object dtype = series.attr("dtype");
  nb::handle numpy = common::py::cached_module("numpy");
  if (numpy_kind_in(dtype, "O")) {
    // A column of Decimal values (a NUMERIC column as a database driver hands it over) is
    // read as its numbers.
    std::optional<std::vector<double>> numbers = decimal_numbers(series);
    if (!numbers) return std::nullopt;
    owner = to_numpy(*numbers);
    return numeric_column(std::string(), owner.attr("dtype"), owner);
  }
  if (!nb::isinstance(dtype, numpy.attr("dtype"))) {
    // pandas' nullable numbers and truth values are read as doubles, NaN where a cell is missing.
    if (!nb::isinstance(dtype,
                        common::py::cached_module("pandas").attr("api").attr("extensions").attr("ExtensionDtype")) ||
        !nb::hasattr(dtype, "numpy_dtype")) {
      return std::nullopt;
    }
    const auto kind = nb::cast<std::string>(dtype.attr("numpy_dtype").attr("kind"));
    if (kind != "i" && kind != "u" && kind != "f" && kind != "b") return std::nullopt;
    owner = series.attr("to_numpy")("dtype"_a = nb::object(numpy.attr("float64")),
                                    "na_value"_a = nb::object(numpy.attr("nan")));
    return numeric_column(std::string(), owner.attr("dtype"), owner);
  }
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind == "c") {
    // A complex number has no single value as a real number: a measure over the real parts
    // would answer for other numbers.
    nb::object label = series.attr("name");
    const std::string name = PyUnicode_Check(label.ptr()) ? " '" + common::py::printable_utf8(label) + "'" : "";
    throw nb::type_error(("The column" + name +
                          " holds complex numbers; a number is needed here (take the real part, the imaginary "
                          "part or the magnitude first).")
                             .c_str());
  }
  if (kind != "i" && kind != "u" && kind != "f" && kind != "b") return std::nullopt;
  owner = series.attr("to_numpy")();
  return numeric_column(std::string(), dtype, owner);
}

bool is_datetime_type(nb::handle dtype) {
  return nb::cast<bool>(
      common::py::cached_module("pandas").attr("api").attr("types").attr("is_datetime64_any_dtype")(dtype));
}

bool holds_datetime_values(nb::handle series) {
  return is_datetime_type(series.attr("dtype")) || holds_date_objects(series);
}

std::optional<TableColumn> datetime_column(nb::handle given, nb::object& owner) {
  std::optional<nb::object> native = arrow_counterpart(given);
  nb::handle series = native ? nb::handle(*native) : given;
  nb::object dtype = series.attr("dtype");
  if (!is_datetime_type(dtype)) {
    // Python dates are read in one pass over the objects, as nanoseconds like datetime64[ns].
    std::optional<std::vector<std::int64_t>> numbers = date_object_nanoseconds(series);
    if (!numbers) return std::nullopt;
    owner = nb::none();
    return TableColumn::own_datetime(std::string(), std::move(*numbers));
  }
  // Time-zone aware values are the same instants in UTC without the zone.
  nb::object naive = nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))
                         ? nb::borrow(series)
                         : nb::object(series.attr("dt").attr("tz_convert")(nb::none()));
  owner = naive.attr("to_numpy")();
  return numeric_column(std::string(), owner.attr("dtype"), owner);
}

nb::object datetime_numbers(nb::handle series) {
  nb::object owner;
  std::optional<TableColumn> column = datetime_column(series, owner);
  if (!column) throw common::TypeMismatch("Only a column of date-times can be read as nanoseconds.");
  return common::py::cached_module("pandas").attr("Series")(to_numpy(column_numbers(*column)),
                                                            "index"_a = nb::object(series.attr("index")),
                                                            "name"_a = nb::object(series.attr("name")));
}

std::optional<MaskedArrays> masked_arrays(nb::handle series) {
  nb::handle arrays = common::py::cached_module("pandas").attr("arrays");
  nb::object array = series.attr("array");
  if (!nb::isinstance(array, arrays.attr("IntegerArray")) && !nb::isinstance(array, arrays.attr("FloatingArray")) &&
      !nb::isinstance(array, arrays.attr("BooleanArray"))) {
    return std::nullopt;
  }
  return MaskedArrays{array.attr("_data"), array.attr("_mask")};
}

FrameTable frame_table(nb::handle frame) {
  FrameTable table;
  add_columns(table, frame);
  return table;
}

std::span<const std::int64_t> positions_view(nb::handle positions, nb::object& owner) {
  nb::handle numpy = common::py::cached_module("numpy");
  owner = numpy.attr("ascontiguousarray")(positions, "dtype"_a = nb::object(numpy.attr("int64")));
  std::optional<StridedValues> buffer = buffer_of(owner);
  if (!buffer || buffer->length == 0) return {};
  return {reinterpret_cast<const std::int64_t*>(buffer->data), static_cast<std::size_t>(buffer->length)};
}

bool is_default_text_type(nb::handle dtype) {
  if (!nb::isinstance(dtype, common::py::cached_module("pandas").attr("StringDtype"))) return false;
  // The marker as the dtype stores it (its public `na_value` is a Python property, which the
  // native roads do not call); the property where a release stores it otherwise.
  nb::object marker = nb::getattr(dtype, "_na_value", nb::none());
  if (marker.is_none()) marker = dtype.attr("na_value");
  return PyFloat_Check(marker.ptr()) && std::isnan(PyFloat_AS_DOUBLE(marker.ptr()));
}

std::string recorded_dtype_name(nb::handle dtype) {
  return is_default_text_type(dtype) ? std::string("object") : nb::cast<std::string>(common::py::to_str(dtype));
}

nb::object series_values(nb::handle series) {
  if (is_default_text_type(series.attr("dtype"))) {
    return series.attr("to_numpy")("dtype"_a = "object", "na_value"_a = nb::none());
  }
  return series.attr("to_numpy")();
}

nb::object with_object_texts(nb::object frame) {
  nb::object dtypes = frame.attr("dtypes").attr("tolist")();
  const std::size_t count = nb::len(dtypes);
  for (std::size_t at = 0; at < count; ++at) {
    if (!is_default_text_type(dtypes[at])) continue;
    nb::object column = frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), at)];
    frame.attr("isetitem")(at, common::py::cached_module("pandas").attr("Series")(
                                   series_values(column), "index"_a = frame.attr("index"), "dtype"_a = "object"));
  }
  return frame;
}

namespace {

// Whether a column of `dtype` holds texts whose missing cell pandas writes as NaN: the default
// text type, or a categorical one whose categories are texts (objects or the default type),
// whose missing cell is a missing text as an object column's None is.
bool holds_texts(nb::handle dtype) {
  if (is_default_text_type(dtype)) return true;
  if (!nb::isinstance(dtype, common::py::cached_module("pandas").attr("CategoricalDtype"))) return false;
  nb::object categories = dtype.attr("categories");
  if (categories.is_none()) return false;
  nb::object of = categories.attr("dtype");
  return of.equal(nb::str("object")) || is_default_text_type(of);
}

}  // namespace

nb::object missing_category(nb::handle series, nb::object cell) {
  // Only a NaN cell can be a missing text: the dtype is read for no other.
  if (!PyFloat_Check(cell.ptr()) || !std::isnan(PyFloat_AS_DOUBLE(cell.ptr()))) return cell;
  // Only a pandas column (or array) has a dtype; a sequence's NaN stays as it is.
  nb::object dtype = nb::getattr(series, "dtype", nb::none());
  return !dtype.is_none() && holds_texts(dtype) ? nb::none() : cell;
}

}  // namespace pellar::core::datasets::py
