/*
 * Converts pandas frames, other tables and arrays into the native columns a tree searches, and
 * turns masks, numbers and keys back into NumPy arrays, Python values and text. Conversions end in
 * read_columns, where a column keeps plain numbers or gets integer codes, backed by the table's
 * coded rows or by a dictionary of Python objects. value_object and key_of later translate through
 * whichever store was filled. Copies of a conversion share their row masks and the array made on
 * demand, and a scope active on the thread lets a frame be converted once and reused.
 */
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
#include "core/algorithms/trees/object_codes.hpp"
#include "core/algorithms/trees/table_columns.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

// A contiguous buffer of an array, released on scope exit.
class Buffer {
 public:
  // When the array refuses the requested layout this throws and the destructor does not run, so a
  // view that was never acquired is not released.
  Buffer(nb::handle array, int flags) {
    if (PyObject_GetBuffer(array.ptr(), &view_, flags) != 0) throw nb::python_error();
  }
  ~Buffer() { PyBuffer_Release(&view_); }
  // A copy would release the same view twice.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void* data() const { return view_.buf; }

 private:
  Py_buffer view_{};
};

// data must hold length items of item_size bytes in the layout that dtype names. The bytes are
// copied, so the caller's memory may go away afterwards.
nb::object new_array(std::int64_t length, const char* dtype, const void* data, std::size_t item_size) {
  nb::object array = common::py::cached_module("numpy").attr("empty")(length, "dtype"_a = dtype);
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (length > 0) {
    Buffer buffer(array, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS);
    std::memcpy(buffer.data(), data, static_cast<std::size_t>(length) * item_size);
  }
  // Frozen last, because the buffer above needs a writable array.
  array.attr("setflags")("write"_a = false);
  return array;
}

// The explicit size keeps embedded null characters. A text that UTF-8 cannot express, such as a
// lone surrogate, raises Python's error.
std::string utf8(nb::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

// Dictionary-encodes one column of Python objects into `column`, `dictionary` and `code_of`.
void encode_objects(nb::handle items, TreeColumn& column, std::vector<nb::object>& dictionary, nb::object& code_of) {
  // Codes first follow the order of appearance, and -1 stays on missing rows: b, a, a missing
  // value, b gives 0, 1, -1, 0.
  const auto rows = static_cast<std::size_t>(nb::len(items));
  nb::dict first_code;
  std::vector<nb::object> distinct;
  std::vector<std::int32_t> raw(rows, -1);
  const common::py::MissingMarkers markers;
  std::size_t i = 0;
  for (nb::handle item : items) {
    if (!markers.is_missing(item)) {
      // The lookup uses Python's hash and equality, so 1, 1.0 and True share one code and the
      // first one seen represents them.
      PyObject* found = PyDict_GetItemWithError(first_code.ptr(), item.ptr());
      if (found != nullptr) {
        raw[i] = static_cast<std::int32_t>(PyLong_AsLong(found));
      } else {
        // Null means either not found or failed, for instance on an unhashable value; the error
        // flag tells the two apart.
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
      // Passing PyNumber_Check does not guarantee a double: a complex value or an enormous integer
      // passes it and then fails to convert, which sends the whole column to Python's own sorting.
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
  // order[k] is the position in distinct of the value that gets code k. It starts as the identity,
  // the order of first appearance.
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
      // Sorts positions instead of values by using the list's item lookup as the key: for (3,),
      // (1,), (2,) the result is 1, 2, 0.
      nb::object positions = common::py::cached_module("builtins")
                                 .attr("sorted")(common::py::cached_module("builtins").attr("range")(distinct.size()),
                                                 "key"_a = nb::object(values.attr("__getitem__")));
      std::size_t k = 0;
      for (nb::handle position : positions) order[k++] = nb::cast<std::size_t>(position);
    } catch (nb::python_error& error) {
      // Values that do not compare: refused when a split needs their order.
      if (!error.matches(PyExc_TypeError)) throw;
      // sorted raised before any position was written, so order is still the identity: the codes
      // tell values apart but carry no ranking.
      column.ordered = false;
    }
  }
  dictionary.clear();
  nb::dict codes;
  // dictionary and codes are inverses of each other. With b seen before a, order is 1, 0, so a
  // gets code 0 and b gets code 1.
  for (std::size_t k = 0; k < order.size(); ++k) {
    dictionary.push_back(distinct[order[k]]);
    codes[distinct[order[k]]] = nb::int_(k);
  }
  code_of = codes;
  // Renumbers the rows from first-seen codes to ordered ones. The numbers are passed only if all
  // values converted, since otherwise the vector is filled just in part.
  trees::encode_in_order(raw, order, all_numbers ? &numbers : nullptr, column);
}

}  // namespace

nb::object bool_array(const RowMask& mask) {
  // One byte per row, which is the item size of NumPy's bool.
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(mask.length()));
  mask.fill_flags(flags.data());
  return new_array(mask.length(), "bool", flags.data(), 1);
}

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
    // The rule text alone does not prove that the rows are the same, so a stored entry is reused
    // only when its rows match. On a mismatch the caller gets an object of its own and the stored
    // one stays.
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
  // A different length replaces the shared mask; holders of the earlier one keep it alive through
  // their own pointer.
  if (!shared || shared->length() != length) shared = std::make_shared<const RowMask>(RowMask::all(length));
  return shared;
}

nb::object int64_array(std::span<const std::int64_t> values) {
  return new_array(static_cast<std::int64_t>(values.size()), "int64", values.data(), sizeof(std::int64_t));
}

nb::object float64_array(std::span<const double> values) {
  return new_array(static_cast<std::int64_t>(values.size()), "float64", values.data(), sizeof(double));
}

// Nonzero entries select their row: [0, 1, 1] gives length 3 and positions 1, 2. The mask has to
// be one-dimensional, because the length is taken from the first axis while positions count
// through the flattened array.
RowMask mask_from_object(nb::handle mask) {
  nb::module_ np = common::py::cached_module("numpy");
  nb::object array = np.attr("asarray")(mask);
  const auto length = static_cast<std::int64_t>(nb::len(array));
  // The byte copy below needs contiguous 64-bit integers, while flatnonzero answers in the
  // platform's index type.
  nb::object positions = np.attr("ascontiguousarray")(np.attr("flatnonzero")(array), "dtype"_a = "int64");
  std::vector<std::int64_t> rows(static_cast<std::size_t>(nb::len(positions)));
  if (!rows.empty()) {
    Buffer buffer(positions, PyBUF_C_CONTIGUOUS);
    std::memcpy(rows.data(), buffer.data(), rows.size() * sizeof(std::int64_t));
  }
  return RowMask::from_positions(length, std::move(rows));
}

std::size_t ConvertedFrame::column_index(const std::string& name) const {
  // With repeated names the first column wins; a name the frame lacks throws.
  auto found = std::find(columns.begin(), columns.end(), name);
  if (found == columns.end()) throw common::InvalidArgument("'" + name + "' is not in list");
  return static_cast<std::size_t>(found - columns.begin());
}

// Turns a key from the native column back into a Python value. For an encoded column the key must
// be one of its codes, as it is used as an index; the missing key must not be passed.
nb::object ConvertedFrame::value_object(std::size_t j, double key) const {
  const TreeColumn& column = native.columns[j];
  if (column.encoded && coded && coded->by_column[j]) {
    const datasets::TableColumn& source = table.table->column(j);
    // The code leads to the first row that holds it, and the value is read from the table there,
    // so these columns need no dictionary of Python objects.
    const std::int64_t row = coded->by_column[j]->first_rows[static_cast<std::size_t>(key)];
    switch (source.type()) {
      case datasets::ColumnType::kCategorical: {
        const std::string& text = source.dictionary()[static_cast<std::size_t>(source.code(row))];
        return nb::str(text.data(), text.size());
      }
      case datasets::ColumnType::kInt64:
        // Unsigned 64-bit values sit in signed storage, so a stored -1 has to come back as
        // 18446744073709551615.
        if (source.source_kind() == datasets::StorageKind::kUnsigned && source.source_itemsize() == 8) {
          return nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(source.int64(row))));
        }
        return nb::int_(source.int64(row));
      case datasets::ColumnType::kBool:
        return nb::bool_(source.boolean(row));
      default:
        return nb::float_(trees::tree_number(source, row));
    }
  }
  if (column.encoded) return dictionaries[j][static_cast<std::size_t>(key)];
  // Without codes the key is the number itself, returned in the frame's common kind: in a boolean
  // frame 1.0 becomes True.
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

namespace {

// The code `value` has in a column coded from its table column `source`, as a dictionary
// of the column's Python values finds it (3, 3.0 and True alike); NaN when no row holds it.
double table_key(const datasets::TableColumn& source, const trees::CodedRows& coded, nb::handle value) {
  std::optional<std::int32_t> code;
  if (source.type() == datasets::ColumnType::kCategorical) {
    if (!PyUnicode_Check(value.ptr())) return TreeColumn::missing_key();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      return TreeColumn::missing_key();
    }
    code = trees::text_code(source, coded, std::string_view(text, static_cast<std::size_t>(size)));
  } else {
    if (PyUnicode_Check(value.ptr())) return TreeColumn::missing_key();
    // The exact integer goes along with the double because doubles merge neighbours above 2^53:
    // 9007199254740993 rounds to 9007199254740992.
    std::optional<std::int64_t> integer;
    if (PyLong_Check(value.ptr())) {
      int overflow = 0;
      const long long exact = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
      // -1 is a valid answer as well as the failure mark, hence the error check. An integer beyond
      // 64 bits leaves this empty and is looked up by its double alone.
      if (overflow == 0 && !(exact == -1 && PyErr_Occurred() != nullptr)) integer = exact;
      PyErr_Clear();
    }
    const double number = PyFloat_AsDouble(value.ptr());
    if (PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return TreeColumn::missing_key();
    }
    code = trees::number_code(source, coded, number, integer);
  }
  return code ? static_cast<double>(*code) : TreeColumn::missing_key();
}

}  // namespace

// The reverse of value_object. Missing values, and values that cannot be converted or found in an
// encoded column, give the missing key; in an unencoded column a number is returned without
// checking that a row holds it.
double ConvertedFrame::key_of(std::size_t j, nb::handle value) const {
  const TreeColumn& column = native.columns[j];
  if (column.encoded) {
    if (common::py::MissingMarkers().is_missing(value)) return TreeColumn::missing_key();
    if (coded && coded->by_column[j]) return table_key(table.table->column(j), *coded->by_column[j], value);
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

// Call this only for a column read as date-times: date_zones is sized when the first such column
// is met, and stays empty in a frame without one.
std::string ConvertedFrame::date_text(std::size_t j, double nanoseconds) const {
  std::string out;
  // Infinity and NaN name no instant, and casting them to an integer would be undefined, so they
  // are written as numbers.
  if (!std::isfinite(nanoseconds)) {
    common::append_float_text(out, nanoseconds);
    return out;
  }
  // Rounds down on both sides of the epoch: 2.5 becomes 2 and -0.5 becomes -1, where a plain cast
  // would give 0.
  const auto instant = static_cast<std::int64_t>(std::floor(nanoseconds));
  if (date_zones[j].is_none()) {
    common::append_timestamp_text(out, instant);
    return out;
  }
  // The count is an instant in UTC; converting the zone changes the displayed clock time and not
  // the instant.
  nb::object stamp = common::py::cached_module("pandas").attr("Timestamp")(instant, "tz"_a = "UTC");
  return utf8(nb::str(stamp.attr("tz_convert")(date_zones[j])));
}

namespace {

// An array of integers as one of Python integers (what a frame of integers beyond a double's
// precision holds, so that equal doubles never merge distinct values); any other array as is.
nb::object widened_integers(nb::object array) {
  const auto kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
  return kind == "i" || kind == "u" ? nb::object(array.attr("astype")("object")) : array;
}

// `frame` with the columns `numbered` replaced by the float64 arrays `numbers(j)`.
template <typename Numbers>
nb::object with_numbers(nb::handle frame, const std::vector<std::size_t>& numbered, Numbers numbers) {
  if (numbered.empty()) return nb::borrow(frame);
  // The shallow copy keeps the caller's frame unchanged, and isetitem replaces by position, which
  // also works with repeated column names.
  nb::object out = frame.attr("copy")("deep"_a = false);
  for (std::size_t j : numbered) out.attr("isetitem")(j, numbers(j));
  return out;
}

}  // namespace

// Answers the array taken at conversion, or makes it on the first request and stores it in the
// holder that copies share. The result is an invalid object when there is neither an array nor a
// holder.
const nb::object& ConvertedFrame::values_array() const {
  if (array.is_valid() || !array_on_demand) return array;
  if (array_on_demand->is_valid()) return *array_on_demand;
  if (frame.is_valid()) {
    auto numbers = [&](std::size_t j) {
      const datasets::TableColumn& source = table.table->column(j);
      std::vector<double> values(static_cast<std::size_t>(source.rows()));
      for (std::int64_t row = 0; row < source.rows(); ++row) values[row] = trees::tree_number(source, row);
      return new_array(source.rows(), "float64", values.data(), sizeof(double));
    };
    *array_on_demand = with_numbers(frame, coded->numbered, numbers).attr("to_numpy")();
    // Applies the same widening that read_columns gives an array it was handed, so both routes
    // hold object frames' integers alike.
    if (native.kind == ScalarKind::kObject) *array_on_demand = widened_integers(*array_on_demand);
    return *array_on_demand;
  }
  // No pandas frame was kept, so the array is built from the native columns.
  const auto rows = static_cast<std::size_t>(native.rows);
  const std::size_t cols = native.columns.size();
  nb::object block =
      common::py::cached_module("numpy").attr("empty")(nb::make_tuple(cols, rows), "dtype"_a = "float64");
  {
    Buffer buffer(block, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    auto* out = static_cast<double*>(buffer.data());
    for (std::size_t j = 0; j < cols; ++j) {
      const ColumnValues& values = native.columns[j].values;
      // Columns lie one after another: with 3 rows, row 2 of column 1 goes to slot 1 * 3 + 2 = 5.
      for (std::size_t r = 0; r < rows; ++r) out[j * rows + r] = values[r];
    }
  }
  // Rows by columns, each column contiguous: as a frame's float64 block hands its values over.
  *array_on_demand = block.attr("T");
  return *array_on_demand;
}

int ConvertedFrame::traverse(visitproc visit, void* arg) const {
  // A nonzero result from the visitor ends the walk at once and is passed on, as Python's cycle
  // collector expects.
  if (int result = common::py::visit_all(visit, arg, array, frame, column_major); result != 0) return result;
  if (int result = table.traverse(visit, arg); result != 0) return result;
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
  // Resetting the shared holders drops this copy's hold only; other copies of the conversion keep
  // theirs.
  array_on_demand.reset();
  array = nb::object();
  frame = nb::object();
  column_major = nb::object();
  table.clear();
  coded.reset();
  // A fresh set instead of null, because shared_rows and every_row dereference masks without a
  // check.
  masks = std::make_shared<SharedMasks>();
  date_zones.clear();
  dictionaries.clear();
  code_of.clear();
}

namespace {

// The innermost scope on this thread; while it is null, conversions are not remembered.
thread_local FrameConversionScope* active_conversions = nullptr;

// Whether `dtype` is one of pandas' nullable integers or floats, read as floats (NaN where a
// cell is missing): pandas' NA compares to nothing, so its objects could not be split.
bool nullable_number(nb::handle dtype) {
  // Date-time types are also extension types, so they are excluded here and left to the date-time
  // branch of read_columns.
  if (!nb::isinstance(dtype,
                      common::py::cached_module("pandas").attr("api").attr("extensions").attr("ExtensionDtype")) ||
      datasets::py::is_datetime_type(dtype)) {
    return false;
  }
  const std::string plain = datasets::py::plain_dtype_name(dtype);
  // rfind from position 0 tests the prefix alone, so int8 and int64 both match and a name with int
  // further inside does not.
  return plain.rfind("int", 0) == 0 || plain.rfind("uint", 0) == 0 || plain.rfind("float", 0) == 0;
}

// Reads the columns of the pandas frame `frame` into `out`: each column as the dataset's
// table reads it, then as the tree's column for a frame of the kind its values share as one
// array (`array_kind`, else the kind of the frame's own array). With `dates`, columns of
// date-times and nullable numbers are read as numbers, as the frame's array then holds them.
void read_columns(ConvertedFrame& out, nb::handle frame, bool dates, std::optional<ScalarKind> array_kind) {
  nb::object iloc = frame.attr("iloc");
  nb::object all_rows = nb::slice(nb::none(), nb::none(), nb::none());
  const auto rows = static_cast<std::int64_t>(nb::len(frame));
  const std::size_t cols = out.columns.size();
  *out.table.table = datasets::Table(rows);
  auto codes = std::make_shared<ConvertedFrame::TableCodes>();
  codes->by_column.resize(cols);
  // The series are kept for the second loop, which reads some of them again once the frame's kind
  // is known.
  std::vector<nb::object> series(cols);
  for (std::size_t j = 0; j < cols; ++j) {
    // Taken by position, since column names may repeat.
    series[j] = iloc[nb::make_tuple(all_rows, j)];
    nb::object dtype = series[j].attr("dtype");
    std::optional<datasets::TableColumn> column;
    nb::object owner;
    if (dates && nullable_number(dtype)) {
      column = datasets::py::number_column(series[j], owner);
    } else if (dates && (datasets::py::is_datetime_type(dtype) || datasets::py::is_object_type(dtype)) &&
               datasets::py::holds_datetime_values(series[j])) {
      column = datasets::py::datetime_column(series[j], owner);
      // Sized to the full width so that it can be indexed by column number; repeating the resize
      // for a later date-time column changes nothing.
      out.date_zones.resize(cols);
      // A dtype without a zone gives None, which date_text takes as plain wall-clock time.
      out.date_zones[j] = nb::getattr(dtype, "tz", nb::none());
    }
    if (!column) {
      // Added before the next column is looked at, because table column j must remain frame column
      // j for every later lookup.
      datasets::py::add_columns(out.table, series[j]);
      continue;
    }
    // Remembers which columns were read as numbers, so that the dtype probe below and values_array
    // can put float64 in their place.
    codes->numbered.push_back(j);
    out.table.owners.push_back(owner);
    out.table.table->add(std::move(*column));
  }
  if (!array_kind) {
    // The kind of the frame's array, asked of the frame without rows.
    nb::object empty = iloc[nb::make_tuple(nb::slice(0, 0, 1), all_rows)];
    // The common dtype does not depend on the rows: an int64 column beside a float64 one gives
    // float64, and no data is copied to learn it.
    nb::object dtype = with_numbers(empty, codes->numbered,
                                    [](std::size_t) {
                                      return common::py::cached_module("numpy").attr("empty")(0, "dtype"_a = "float64");
                                    })
                           .attr("to_numpy")()
                           .attr("dtype");
    array_kind =
        trees::scalar_kind(nb::cast<std::string>(dtype.attr("kind")), nb::cast<std::int64_t>(dtype.attr("itemsize")));
  }
  const ScalarKind kind = trees::frame_kind(*out.table.table, *array_kind);
  if (kind == ScalarKind::kObject && out.array.is_valid()) out.array = widened_integers(out.array);
  out.native.rows = rows;
  out.native.kind = kind;
  out.native.columns.assign(cols, TreeColumn{});
  out.dictionaries.assign(cols, {});
  out.code_of.assign(cols, nb::object());
  for (std::size_t j = 0; j < cols; ++j) {
    const datasets::TableColumn& source = out.table.table->column(j);
    TreeColumn& column = out.native.columns.filling()[j];
    if (trees::reads_natively(source, kind)) {
      trees::CodedRows rows_of_codes = trees::fill_column(source, kind, column);
      // An entry left unset here sends value_object and key_of to the dictionaries instead.
      if (column.encoded) codes->by_column[j] = std::move(rows_of_codes);
    } else if (kind != ScalarKind::kObject) {
      // A column the table reads as texts in a frame whose array holds numbers (pandas'
      // sparse numbers, a foreign byte order): its numbers as that array holds them.
      nb::object numbers = common::py::cached_module("numpy").attr("ascontiguousarray")(
          series[j].attr("to_numpy")("dtype"_a = "float64"));
      Buffer buffer(numbers, PyBUF_C_CONTIGUOUS);
      const auto* first = static_cast<const double*>(buffer.data());
      column.numeric = true;
      // Copied out while the buffer is held, so the column does not depend on the temporary array.
      column.values.assign(first, first + rows);
    } else {
      // Values that only compare as Python objects: numbered by their Python order.
      nb::object objects = series[j].attr("to_numpy")("dtype"_a = "object");
      // Fills the dictionary and the reverse lookup for column j, the store used when the table
      // keeps no codes for it.
      encode_objects(objects.attr("tolist")(), column, out.dictionaries[j], out.code_of[j]);
    }
    column.reset_order();
  }
  out.coded = std::move(codes);
}

// Reads the 2-D array `out.array` as a frame of its columns: numbers as they are, any other
// values as the objects the array gives.
void read_array(ConvertedFrame& out) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object dtype = out.array.attr("dtype");
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  const ScalarKind array_kind = trees::scalar_kind(kind, nb::cast<std::int64_t>(dtype.attr("itemsize")));
  nb::object frame;
  if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
    frame = pandas.attr("DataFrame")(out.array, "copy"_a = false);
  } else {
    // Other kinds, such as fixed-width texts, become objects first, and the explicit dtype keeps
    // pandas from inferring another one.
    nb::object objects = kind == "O" ? out.array : nb::object(out.array.attr("astype")("object"));
    frame = pandas.attr("DataFrame")(objects, "dtype"_a = "object", "copy"_a = false);
  }
  // The kind comes from the original array, since the frame built above may hold objects in its
  // place.
  read_columns(out, frame, false, array_kind);
}

}  // namespace

// Scopes nest as a chain: the destructor restores the outer one, so they must end in reverse order
// on the thread that opened them. An inner scope does not consult the outer one's conversions.
FrameConversionScope::FrameConversionScope() : outer_(active_conversions) { active_conversions = this; }

FrameConversionScope::~FrameConversionScope() { active_conversions = outer_; }

ConvertedFrame convert_frame(nb::handle frame) {
  if (frame.is_none()) throw common::TypeMismatch("a segment tree needs both frames");
  FrameConversionScope* scope = active_conversions;
  if (scope != nullptr) {
    // Matched by identity and not by content, so a frame changed inside the scope still gets its
    // earlier conversion.
    for (const auto& [converted, conversion] : scope->frames_) {
      if (converted.is(frame)) return conversion;
    }
  }
  ConvertedFrame out;
  if (nb::isinstance(frame, common::py::cached_module("pandas").attr("DataFrame"))) {
    // The array is only made when a Python operation asks for it.
    out.frame = nb::borrow(frame);
    out.array_on_demand = std::make_shared<nb::object>();
    // Labels become text, so the integer label 3 is found under the name 3 written as text.
    for (nb::handle name : frame.attr("columns")) out.columns.push_back(plain_text(name));
    read_columns(out, frame, true, std::nullopt);
  } else if (nb::hasattr(frame, "to_numpy")) {
    // Another library's table needs only to_numpy and columns; its array is made at once and kept.
    out.array = frame.attr("to_numpy")();
    for (nb::handle name : frame.attr("columns")) out.columns.push_back(plain_text(name));
    read_array(out);
  } else {
    out.array = common::py::cached_module("numpy").attr("asarray")(frame);
    if (nb::cast<int>(out.array.attr("ndim")) != 2)
      throw common::InvalidArgument("a segment tree needs two-dimensional data");
    const auto cols = nb::cast<std::int64_t>(out.array.attr("shape")[1]);
    // A bare array has no names, so its columns are called by position: 0, 1 and so on, as text.
    for (std::int64_t j = 0; j < cols; ++j) out.columns.push_back(std::to_string(j));
    read_array(out);
  }
  // The scope holds a reference to the frame, so the address its identity test relies on cannot
  // pass to a new object meanwhile.
  if (scope != nullptr) scope->frames_.emplace_back(nb::borrow(frame), out);
  return out;
}

// Lets a ready-made conversion answer later convert_frame calls for this same object. Without an
// active scope it is dropped and false is returned. An entry already recorded for the frame is
// found first and wins.
bool adopt_conversion(nb::handle frame, ConvertedFrame conversion) {
  FrameConversionScope* scope = active_conversions;
  if (scope == nullptr) return false;
  scope->frames_.emplace_back(nb::borrow(frame), std::move(conversion));
  return true;
}

ConvertedFrame convert_values(nb::handle values) {
  ConvertedFrame out;
  // Gives the two-dimensional shape read_array needs: [4, 5, 6] becomes three rows of one column.
  out.array = common::py::cached_module("numpy").attr("asarray")(values).attr("reshape")(-1, 1);
  // One entry is required, because read_columns takes the number of columns from this list.
  out.columns.emplace_back();
  read_array(out);
  return out;
}

std::string plain_text(nb::handle value) {
  if (PyUnicode_Check(value.ptr())) return utf8(value);
  // Only exact Python floats take the native writer; subclasses such as NumPy's float64 are
  // written by their own str.
  if (PyFloat_CheckExact(value.ptr())) {
    std::string out;
    common::append_float_text(out, PyFloat_AS_DOUBLE(value.ptr()));
    return out;
  }
  return utf8(nb::str(value));
}

// A text name is returned as the same object; any other label becomes its plain text.
nb::str column_key(nb::handle name) {
  if (PyUnicode_Check(name.ptr())) return nb::borrow<nb::str>(name);
  const std::string text = plain_text(name);
  return nb::str(text.data(), text.size());
}

nb::object keyed_by_column_keys(nb::handle mapping) {
  if (!nb::isinstance<nb::dict>(mapping)) return nb::borrow(mapping);
  nb::dict given = nb::borrow<nb::dict>(mapping);
  bool texts = true;
  for (auto [key, value] : given) texts = texts && PyUnicode_Check(key.ptr());
  if (texts) return given;
  nb::dict keyed;
  // Keys that turn into the same text collide, and the later one wins: with both 3 and its text
  // form as keys, one entry remains.
  for (auto [key, value] : given) keyed[column_key(key)] = value;
  return keyed;
}

std::string listed_text(nb::handle value) {
  // repr puts quotes around texts, which tells the text 1 from the number 1 in a list.
  if (PyUnicode_Check(value.ptr())) return utf8(nb::repr(value));
  return plain_text(value);
}

// False means there is no score, and out is then left untouched.
bool score_value(nb::handle score, double& out) {
  if (score.is_none()) return false;
  out = PyFloat_AsDouble(score.ptr());
  // -1.0 can be a real score, so it counts as a failure only when Python's error flag is set too.
  if (out == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return true;
}

}  // namespace pellar::core::algorithms::py
