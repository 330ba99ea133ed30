#include "core/algorithms/py/tree_arrays.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/missing_markers.hpp"
#include "common/value_text.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/algorithms/trees/object_codes.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

// A contiguous buffer of an array, released on scope exit.
class Buffer {
 public:
  Buffer(nb::handle array, int flags) {
    if (PyObject_GetBuffer(array.ptr(), &view_, flags) != 0) throw nb::python_error();
  }
  ~Buffer() { PyBuffer_Release(&view_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void* data() const { return view_.buf; }

 private:
  Py_buffer view_{};
};

nb::object new_array(std::int64_t length, const char* dtype, const void* data, std::size_t item_size) {
  nb::object array = common::py::cached_module("numpy").attr("empty")(length, "dtype"_a = dtype);
  if (length > 0) {
    Buffer buffer(array, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS);
    std::memcpy(buffer.data(), data, static_cast<std::size_t>(length) * item_size);
  }
  array.attr("setflags")("write"_a = false);
  return array;
}

std::string utf8(nb::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

// Dictionary-encodes one column of Python objects into `column`, `dictionary` and `code_of`.
void encode_objects(nb::handle items, TreeColumn& column, std::vector<nb::object>& dictionary, nb::object& code_of) {
  const auto rows = static_cast<std::size_t>(nb::len(items));
  nb::dict first_code;
  std::vector<nb::object> distinct;
  std::vector<std::int32_t> raw(rows, -1);
  const common::py::MissingMarkers markers;
  std::size_t i = 0;
  for (nb::handle item : items) {
    if (!markers.is_missing(item)) {
      PyObject* found = PyDict_GetItemWithError(first_code.ptr(), item.ptr());
      if (found != nullptr) {
        raw[i] = static_cast<std::int32_t>(PyLong_AsLong(found));
      } else {
        if (PyErr_Occurred() != nullptr) throw nb::python_error();
        raw[i] = static_cast<std::int32_t>(distinct.size());
        first_code[item] = nb::int_(distinct.size());
        distinct.push_back(nb::borrow(item));
      }
    }
    ++i;
  }
  // Ascending order: texts by code points, numbers by value, anything else as Python sorts
  // it (which refuses values that do not compare, as NumPy does).
  bool all_text = true;
  bool all_numbers = true;
  std::vector<double> numbers(distinct.size());
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    PyObject* value = distinct[d].ptr();
    if (!PyUnicode_Check(value)) all_text = false;
    if (all_numbers) {
      if (PyUnicode_Check(value) || PyBytes_Check(value) || !PyNumber_Check(value)) {
        all_numbers = false;
      } else {
        numbers[d] = PyFloat_AsDouble(value);
        if (PyErr_Occurred() != nullptr) {
          PyErr_Clear();
          all_numbers = false;
        }
      }
    }
  }
  std::vector<std::size_t> order(distinct.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (all_text) {
    std::vector<std::string> texts;
    texts.reserve(distinct.size());
    for (const nb::object& value : distinct) texts.push_back(utf8(value));
    order = trees::text_order(texts);
  } else if (all_numbers) {
    order = trees::number_order(numbers);
  } else {
    nb::list values;
    for (const nb::object& value : distinct) values.append(value);
    try {
      nb::object positions = common::py::cached_module("builtins")
                                 .attr("sorted")(common::py::cached_module("builtins").attr("range")(distinct.size()),
                                                 "key"_a = nb::object(values.attr("__getitem__")));
      std::size_t k = 0;
      for (nb::handle position : positions) order[k++] = nb::cast<std::size_t>(position);
    } catch (nb::python_error& error) {
      // Values that do not compare: refused when a split needs their order.
      if (!error.matches(PyExc_TypeError)) throw;
      column.ordered = false;
    }
  }
  dictionary.clear();
  nb::dict codes;
  for (std::size_t k = 0; k < order.size(); ++k) {
    dictionary.push_back(distinct[order[k]]);
    codes[distinct[order[k]]] = nb::int_(k);
  }
  code_of = codes;
  trees::encode_in_order(raw, order, all_numbers ? &numbers : nullptr, column);
}

void fill_columns(ConvertedFrame& out);

void fill_native(ConvertedFrame& out) {
  fill_columns(out);
  for (TreeColumn& column : out.native.columns.filling()) column.reset_order();
}

void fill_columns(ConvertedFrame& out) {
  nb::module_ np = common::py::cached_module("numpy");
  nb::object shape = out.array.attr("shape");
  const auto rows = nb::cast<std::int64_t>(shape[0]);
  const auto cols = nb::cast<std::int64_t>(shape[1]);
  out.native.rows = rows;
  out.native.kind = trees::scalar_kind(nb::cast<std::string>(out.array.attr("dtype").attr("kind")),
                                       nb::cast<std::int64_t>(out.array.attr("dtype").attr("itemsize")));
  if ((out.native.kind == ScalarKind::kInt || out.native.kind == ScalarKind::kUInt) && rows > 0 && cols > 0) {
    // Integers a double cannot hold exactly are kept as Python integers, so that equal
    // doubles never merge distinct values.
    nb::object widest = np.attr("abs")(out.array.attr("astype")("float64")).attr("max")();
    if (nb::cast<double>(widest) >= 9007199254740992.0) {
      out.array = out.array.attr("astype")("object");
      out.native.kind = ScalarKind::kObject;
    }
  }
  out.native.columns.assign(static_cast<std::size_t>(cols), TreeColumn{});
  out.dictionaries.assign(static_cast<std::size_t>(cols), {});
  out.code_of.assign(static_cast<std::size_t>(cols), nb::object());
  if (out.native.kind != ScalarKind::kObject) {
    // Numeric buffers, read column by column in place: a frame's float64 block already holds
    // each column contiguously (NumPy then makes no copy here); other arrays are transposed
    // (and widened) into one float64 copy, held for the columns' life.
    out.column_major = np.attr("ascontiguousarray")(out.array.attr("T"), "dtype"_a = "float64");
    if (rows == 0 || cols == 0) {
      for (auto& column : out.native.columns.filling()) column.numeric = true;
      return;
    }
    Buffer buffer(out.column_major, PyBUF_C_CONTIGUOUS);
    trees::fill_numeric_columns(static_cast<const double*>(buffer.data()), rows, out.native.columns.filling(), true);
    return;
  }
  nb::object objects = out.array;
  for (std::int64_t j = 0; j < cols; ++j) {
    nb::object items = objects[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)].attr("tolist")();
    encode_objects(items, out.native.columns.filling()[static_cast<std::size_t>(j)],
                   out.dictionaries[static_cast<std::size_t>(j)], out.code_of[static_cast<std::size_t>(j)]);
  }
}

}  // namespace

nb::object bool_array(const RowMask& mask) { return bool_array(mask.bits()); }

nb::object bool_array(const PackedRows& rows) {
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(rows.length()));
  rows.fill_flags(flags.data());
  return new_array(rows.length(), "bool", flags.data(), 1);
}

std::shared_ptr<const SegmentRows> shared_rows(const ConvertedFrame& frame, const std::string& rule,
                                               const RowMask& rows) {
  auto& by_rule = frame.masks->by_rule;
  auto found = by_rule.find(rule);
  if (found != by_rule.end()) {
    if (found->second->rows() == rows.bits()) return found->second;
    return std::make_shared<const SegmentRows>(rows.bits());
  }
  auto made = std::make_shared<const SegmentRows>(rows.bits());
  by_rule.emplace(rule, made);
  return made;
}

nb::object shared_bool_array(const ConvertedFrame& frame, const std::string& rule, const RowMask& rows) {
  return shared_rows(frame, rule, rows)->array();
}

std::shared_ptr<const RowMask> every_row(const ConvertedFrame& frame, std::int64_t length) {
  std::shared_ptr<const RowMask>& shared = frame.masks->every_row;
  if (!shared || shared->length() != length) shared = std::make_shared<const RowMask>(RowMask::all(length));
  return shared;
}

nb::object int64_array(std::span<const std::int64_t> values) {
  return new_array(static_cast<std::int64_t>(values.size()), "int64", values.data(), sizeof(std::int64_t));
}

RowMask mask_from_object(nb::handle mask) {
  nb::module_ np = common::py::cached_module("numpy");
  nb::object array = np.attr("asarray")(mask);
  const auto length = static_cast<std::int64_t>(nb::len(array));
  nb::object positions = np.attr("ascontiguousarray")(np.attr("flatnonzero")(array), "dtype"_a = "int64");
  std::vector<std::int64_t> rows(static_cast<std::size_t>(nb::len(positions)));
  if (!rows.empty()) {
    Buffer buffer(positions, PyBUF_C_CONTIGUOUS);
    std::memcpy(rows.data(), buffer.data(), rows.size() * sizeof(std::int64_t));
  }
  return RowMask::from_positions(length, std::move(rows));
}

std::size_t ConvertedFrame::column_index(const std::string& name) const {
  auto found = std::find(columns.begin(), columns.end(), name);
  if (found == columns.end()) throw common::InvalidArgument("'" + name + "' is not in list");
  return static_cast<std::size_t>(found - columns.begin());
}

nb::object ConvertedFrame::value_object(std::size_t j, double key) const {
  const TreeColumn& column = native.columns[j];
  if (column.encoded) return dictionaries[j][static_cast<std::size_t>(key)];
  switch (native.kind) {
    case ScalarKind::kFloat32:
      return common::py::cached_module("numpy").attr("float32")(key);
    case ScalarKind::kInt:
      return nb::int_(static_cast<std::int64_t>(key));
    case ScalarKind::kUInt:
      return nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(key)));
    case ScalarKind::kBool:
      return nb::bool_(key != 0.0);
    default:
      return nb::float_(key);
  }
}

double ConvertedFrame::key_of(std::size_t j, nb::handle value) const {
  const TreeColumn& column = native.columns[j];
  if (column.encoded) {
    if (common::py::MissingMarkers().is_missing(value)) return TreeColumn::missing_key();
    PyObject* code = PyDict_GetItemWithError(code_of[j].ptr(), value.ptr());
    if (code == nullptr) {
      // An unhashable value matches no row.
      PyErr_Clear();
      return TreeColumn::missing_key();
    }
    return static_cast<double>(PyLong_AsLong(code));
  }
  if (PyUnicode_Check(value.ptr())) return TreeColumn::missing_key();
  double number = PyFloat_AsDouble(value.ptr());
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return TreeColumn::missing_key();
  }
  return number;
}

std::string ConvertedFrame::date_text(std::size_t j, double nanoseconds) const {
  std::string out;
  if (!std::isfinite(nanoseconds)) {
    common::append_float_text(out, nanoseconds);
    return out;
  }
  const auto instant = static_cast<std::int64_t>(std::floor(nanoseconds));
  if (date_zones[j].is_none()) {
    common::append_timestamp_text(out, instant);
    return out;
  }
  nb::object stamp = common::py::cached_module("pandas").attr("Timestamp")(instant, "tz"_a = "UTC");
  return utf8(nb::str(stamp.attr("tz_convert")(date_zones[j])));
}

const nb::object& ConvertedFrame::values_array() const {
  if (array.is_valid() || !array_on_demand) return array;
  if (array_on_demand->is_valid()) return *array_on_demand;
  const auto rows = static_cast<std::size_t>(native.rows);
  const std::size_t cols = native.columns.size();
  nb::object block =
      common::py::cached_module("numpy").attr("empty")(nb::make_tuple(cols, rows), "dtype"_a = "float64");
  {
    Buffer buffer(block, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    auto* out = static_cast<double*>(buffer.data());
    for (std::size_t j = 0; j < cols; ++j) {
      const ColumnValues& values = native.columns[j].values;
      for (std::size_t r = 0; r < rows; ++r) out[j * rows + r] = values[r];
    }
  }
  // Rows by columns, each column contiguous: as a frame's float64 block hands its values over.
  *array_on_demand = block.attr("T");
  return *array_on_demand;
}

int ConvertedFrame::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, array, column_major); result != 0) return result;
  for (const nb::object& zone : date_zones) {
    if (int result = common::py::visit_all(visit, arg, zone); result != 0) return result;
  }
  for (const nb::object& codes : code_of) {
    if (int result = common::py::visit_all(visit, arg, codes); result != 0) return result;
  }
  for (const auto& dictionary : dictionaries) {
    for (const nb::object& value : dictionary) {
      if (int result = common::py::visit_all(visit, arg, value); result != 0) return result;
    }
  }
  return 0;
}

void ConvertedFrame::clear() {
  array_on_demand.reset();
  array = nb::object();
  column_major = nb::object();
  masks = std::make_shared<SharedMasks>();
  date_zones.clear();
  dictionaries.clear();
  code_of.clear();
}

namespace {

thread_local FrameConversionScope* active_conversions = nullptr;

// `frame` with each column of date-times replaced by the numbers of its nanoseconds (the
// drift measures' numbers of a date), and `zones` naming each such column's zone.
nb::object frame_without_dates(nb::handle frame, std::vector<nb::object>& zones) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (!nb::isinstance(frame, pandas.attr("DataFrame"))) return nb::borrow(frame);
  nb::object converted;
  std::size_t j = 0;
  nb::handle extension = pandas.attr("api").attr("extensions").attr("ExtensionDtype");
  for (nb::handle dtype : frame.attr("dtypes")) {
    if (nb::isinstance(dtype, extension) && !datasets::py::is_datetime_type(dtype)) {
      // pandas' nullable integers and floats are their numbers, NaN where a cell is missing
      // (pandas' NA compares to nothing, so an object array of them cannot be split).
      const std::string plain = datasets::py::plain_dtype_name(dtype);
      if (plain.rfind("int", 0) == 0 || plain.rfind("uint", 0) == 0 || plain.rfind("float", 0) == 0) {
        if (!converted.is_valid()) converted = frame.attr("copy")("deep"_a = false);
        nb::object column = frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
        nb::handle numpy = common::py::cached_module("numpy");
        converted.attr("isetitem")(j, column.attr("to_numpy")("dtype"_a = nb::object(numpy.attr("float64")),
                                                              "na_value"_a = nb::object(numpy.attr("nan"))));
      }
    } else if (datasets::py::is_datetime_type(dtype) || datasets::py::is_object_type(dtype)) {
      // An object column is one of date-times when it holds Python dates.
      nb::object column = frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
      if (datasets::py::holds_datetime_values(column)) {
        if (!converted.is_valid()) converted = frame.attr("copy")("deep"_a = false);
        zones.resize(j + 1);
        zones[j] = nb::getattr(dtype, "tz", nb::none());
        converted.attr("isetitem")(j, datasets::py::datetime_numbers(column));
      }
    }
    ++j;
  }
  if (!converted.is_valid()) return nb::borrow(frame);
  zones.resize(j);
  return converted;
}

}  // namespace

FrameConversionScope::FrameConversionScope() : outer_(active_conversions) { active_conversions = this; }

FrameConversionScope::~FrameConversionScope() { active_conversions = outer_; }

ConvertedFrame convert_frame(nb::handle frame) {
  if (frame.is_none()) throw common::TypeMismatch("a segment tree needs both frames");
  FrameConversionScope* scope = active_conversions;
  if (scope != nullptr) {
    for (const auto& [converted, conversion] : scope->frames_) {
      if (converted.is(frame)) return conversion;
    }
  }
  ConvertedFrame out;
  nb::module_ np = common::py::cached_module("numpy");
  if (nb::hasattr(frame, "to_numpy")) {
    out.array = frame_without_dates(frame, out.date_zones).attr("to_numpy")();
    for (nb::handle name : frame.attr("columns")) out.columns.push_back(plain_text(name));
  } else {
    out.array = np.attr("asarray")(frame);
    if (nb::cast<int>(out.array.attr("ndim")) != 2)
      throw common::InvalidArgument("a segment tree needs two-dimensional data");
    const auto cols = nb::cast<std::int64_t>(out.array.attr("shape")[1]);
    for (std::int64_t j = 0; j < cols; ++j) out.columns.push_back(std::to_string(j));
  }
  fill_native(out);
  if (scope != nullptr) scope->frames_.emplace_back(nb::borrow(frame), out);
  return out;
}

bool adopt_conversion(nb::handle frame, ConvertedFrame conversion) {
  FrameConversionScope* scope = active_conversions;
  if (scope == nullptr) return false;
  scope->frames_.emplace_back(nb::borrow(frame), std::move(conversion));
  return true;
}

ConvertedFrame convert_values(nb::handle values) {
  ConvertedFrame out;
  nb::module_ np = common::py::cached_module("numpy");
  out.array = np.attr("asarray")(values).attr("reshape")(-1, 1);
  out.columns.emplace_back();
  fill_native(out);
  return out;
}

std::string plain_text(nb::handle value) {
  if (PyUnicode_Check(value.ptr())) return utf8(value);
  if (PyFloat_CheckExact(value.ptr())) {
    std::string out;
    common::append_float_text(out, PyFloat_AS_DOUBLE(value.ptr()));
    return out;
  }
  return utf8(nb::str(value));
}

std::string listed_text(nb::handle value) {
  if (PyUnicode_Check(value.ptr())) return utf8(nb::repr(value));
  return plain_text(value);
}

bool score_value(nb::handle score, double& out) {
  if (score.is_none()) return false;
  out = PyFloat_AsDouble(score.ptr());
  if (out == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return true;
}

}  // namespace pellar::core::algorithms::py
