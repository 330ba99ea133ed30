/*
 * Evaluates parsed conditions over pandas frames into masks with one entry per row, natively where
 * the column allows and through pandas otherwise. query_eval parses the text, evaluate_mask
 * answers each leaf of the tree, and the leaves take their columns from a ColumnStore, which
 * prepares a column once per frame and name. A prepared column is numeric, coded by its distinct
 * values, or left to pandas, and that form picks the comparison path. Cells without a value travel
 * as kUnknownEntry until they are settled. Native columns may view memory of a Python array, so
 * the entry's owner must live as long as they do.
 */
#include "core/datasets/py/column_store.hpp"
#include "common/py/checked_objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/factorized_values.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/table_conditions.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// An int64 column over a contiguous one-dimensional int64 array (kept by the caller).
std::optional<TableColumn> borrowed_int64(nb::handle array) {
  Py_buffer buffer;
  // An object that offers no such buffer is an ordinary outcome here: the Python error is cleared
  // and the caller falls back.
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  const bool usable = buffer.ndim == 1 && buffer.itemsize == 8;
  const auto* values = static_cast<const std::int64_t*>(buffer.buf);
  const std::int64_t rows = usable ? buffer.shape[0] : 0;
  // Only the view is released. The pointer stays usable because the caller keeps the array alive,
  // as entry_of does through entry.owner.
  PyBuffer_Release(&buffer);
  if (!usable) return std::nullopt;
  return TableColumn::borrow_int64(std::string(), values, rows, 1);
}

int python_operator(CompareOp op) {
  switch (op) {
    case CompareOp::kEq:
      return Py_EQ;
    case CompareOp::kNe:
      return Py_NE;
    case CompareOp::kLt:
      return Py_LT;
    case CompareOp::kLe:
      return Py_LE;
    case CompareOp::kGt:
      return Py_GT;
    case CompareOp::kGe:
      return Py_GE;
  }
  return Py_EQ;
}

// The instant a text names as pandas reads it (a datetime64 column compares with a text so),
// or nothing when it names none, or one with a zone.
std::optional<std::int64_t> text_instant(nb::handle text) {
  try {
    nb::object stamp = common::py::cached_module("pandas").attr("Timestamp")(text);
    if (!nb::getattr(stamp, "tzinfo", nb::none()).is_none()) return std::nullopt;
    // The result is in nanoseconds since 1970 whatever unit pandas parsed into: '1970-01-02' gives
    // 86400000000000.
    return nb::cast<std::int64_t>(stamp.attr("as_unit")("ns").attr("value"));
  } catch (nb::python_error& error) {
    // Ordinary failures mean that the text names no instant; a KeyboardInterrupt or SystemExit is
    // not an Exception and passes through.
    if (!error.matches(PyExc_Exception)) throw;
    return std::nullopt;
  }
}

nb::object literal_object(const Literal& literal) {
  switch (literal.kind) {
    case Literal::Kind::kInt:
      return nb::int_(literal.integer);
    case Literal::Kind::kFloat:
      return nb::float_(literal.number);
    case Literal::Kind::kBool:
      return nb::bool_(literal.integer != 0);
    case Literal::Kind::kText:
      // The size is passed so that a text containing a null character is not cut short.
      return nb::str(literal.text.data(), literal.text.size());
  }
  return nb::none();
}

// The mask of pandas' own comparison, missing results counting as false.
Mask mask_of_comparison(nb::handle left, CompareOp op, nb::handle right) {
  nb::object result = nb::steal(PyObject_RichCompare(left.ptr(), right.ptr(), python_operator(op)));
  if (!result.is_valid()) throw nb::python_error();
  return mask_from_python(result);
}

// Every row whose cell of `side` (a Series; a literal is never missing here) is missing made
// unknown in `mask`.
void unknown_where_missing_cells(nb::handle side, Mask& mask) {
  // A plain Python literal has no isna and is left alone, so callers can pass either side of a
  // comparison.
  if (!nb::hasattr(side, "isna")) return;
  const Mask missing = mask_from_python(side.attr("isna")());
  for (std::size_t i = 0; i < mask.size() && i < missing.size(); ++i) {
    if (missing[i] != 0) mask[i] = kUnknownEntry;
  }
}

// The leaf mask of pandas' own comparison, a missing cell on either side (or a missing
// answer) leaving the comparison unknown.
Mask leaf_mask_of_comparison(nb::handle left, CompareOp op, nb::handle right) {
  nb::object result = nb::steal(PyObject_RichCompare(left.ptr(), right.ptr(), python_operator(op)));
  if (!result.is_valid()) throw nb::python_error();
  Mask mask = mask_from_python(result);
  // mask_from_python has already turned missing answers into false, so they are marked again from
  // the result itself. The operands are checked too, because numpy-backed comparisons answer true
  // or false even for a NaN cell.
  unknown_where_missing_cells(result, mask);
  unknown_where_missing_cells(left, mask);
  unknown_where_missing_cells(right, mask);
  // A NaN literal has no isna to consult, and a comparison with it is unknown for the whole
  // column.
  if (PyFloat_Check(right.ptr()) && std::isnan(PyFloat_AsDouble(right.ptr()))) {
    std::fill(mask.begin(), mask.end(), kUnknownEntry);
  }
  return mask;
}

// Tries the native kernel when the operands are numeric, and moves on if it declines. Two columns
// then go to pandas, since codes of different columns number their values separately; a coded
// column against a literal is compared once per distinct value; the rest goes to pandas.
Mask compare_entries(const ColumnEntry& left, const ColumnEntry* right, const ConditionNode& node) {
  if (left.form == ColumnEntry::Form::kNumeric && (right == nullptr || right->form == ColumnEntry::Form::kNumeric)) {
    std::optional<Mask> mask;
    {
      // The kernel runs without the interpreter lock, so it may use only the native column data.
      // The lock is back before the pandas path below is reached.
      nb::gil_scoped_release release;
      mask = compare_table_columns(node, left.column, right != nullptr ? &right->column : nullptr);
    }
    if (mask) return std::move(*mask);
  }
  if (right != nullptr) return leaf_mask_of_comparison(left.series, node.op, right->series);
  if (left.form == ColumnEntry::Form::kCodes) return compare_with_codes(left, node.op, node.right.literal);
  return leaf_mask_of_comparison(left.series, node.op, literal_object(node.right.literal));
}

std::string text_of(nb::handle value) {
  nb::object text = nb::steal(PyObject_Str(value.ptr()));
  if (!text.is_valid()) throw nb::python_error();
  return nb::cast<std::string>(text);
}

Mask evaluate_compare(ColumnStore& store, nb::handle frame, const ConditionNode& node) {
  // Columns are fetched outside the try block, so a failed lookup keeps its own message. The
  // reference left must survive the fetch of the right column, which may add to the store.
  const ColumnEntry& left = store.column(frame, node.left.column);
  const ColumnEntry* right = node.right.is_column ? &store.column(frame, node.right.column) : nullptr;
  try {
    return compare_entries(left, right, node);
  } catch (nb::python_error& error) {
    // Just TypeError is reworded, as that is how a refusal to compare these values shows; other
    // Python errors pass through unchanged.
    if (!error.matches(PyExc_TypeError)) throw;
    // A comparison pandas refuses (ordering texts against numbers, a date against a text that
    // names no date): say which clause it was and what the column holds.
    const std::string other =
        right != nullptr ? "the column `" + node.right.column + "` (" + text_of(right->series.attr("dtype")) + ")"
                         : std::string(nb::repr(literal_object(node.right.literal)).c_str());
    throw common::TypeMismatch("The condition compares the column `" + node.left.column + "` (" +
                               text_of(left.series.attr("dtype")) + ") with " + other + " by \"" +
                               std::string(operator_text(node.op)) + "\", which its values do not allow (" +
                               text_of(error.value()) + ").");
  }
}

// `column in [values]` as pandas' `isin`: numeric columns natively (a text never equals a
// number); other columns, and lists that hold a NaN, through `isin` itself.
Mask evaluate_membership(ColumnStore& store, nb::handle frame, const ConditionNode& node) {
  const ColumnEntry& column = store.column(frame, node.left.column);
  if (column.form == ColumnEntry::Form::kNumeric) {
    std::optional<Mask> mask;
    {
      nb::gil_scoped_release release;
      mask = compare_table_columns(node, column.column, nullptr);
    }
    if (mask) return std::move(*mask);
  }
  nb::list values = common::py::new_list();
  for (const Literal& literal : node.values) values.append(literal_object(literal));
  Mask mask = mask_from_python(column.series.attr("isin")(values));
  // isin answers false for a missing cell that is not in the list. Marking it unknown keeps it
  // apart from a present value that did not match.
  unknown_where_missing_cells(column.series, mask);
  return mask;
}

// The column labelled `name`, or else the one column whose label that is not a text writes
// as `name` (an integer label 0 is named `0` in a condition).
nb::object series_named(nb::handle frame, const std::string& name) {
  nb::str key(name.data(), name.size());
  try {
    return frame[key];
  } catch (nb::python_error& error) {
    // A missing text label leads to the search by written form; other errors from the frame are
    // passed on.
    if (!error.matches(PyExc_KeyError)) throw;
    std::vector<std::string> labels;
    for (nb::handle label : frame.attr("columns")) {
      // Text labels are skipped because the lookup above has already tried them. The labels
      // gathered along the way serve the error message if nothing matches.
      if (!PyUnicode_Check(label.ptr()) && nb::cast<std::string>(nb::str(label)) == name) return frame[label];
      labels.push_back(nb::cast<std::string>(nb::str(label)));
    }
    throw common::NotFound(
        common::unknown_names_message("column", {name}, labels, "in the condition",
                                      "A text is written in quotes (`city` == 'Lyon'), a column's name in backticks."));
  }
}

}  // namespace

std::size_t ColumnStore::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::string>()(key.name) ^ (std::hash<const void*>()(key.frame) << 1);
}

ColumnEntry ColumnStore::entry_of(nb::handle series) {
  nb::handle numpy = common::py::cached_module("numpy");
  ColumnEntry entry;
  entry.series = nb::borrow(series);
  entry.rows = static_cast<std::int64_t>(nb::len(series));
  nb::object dtype = series.attr("dtype");
  // The form is left at its initial value, which sends comparisons of this column to pandas
  // through entry.series.
  if (!nb::isinstance(dtype, numpy.attr("dtype"))) return entry;  // extension types: pandas compares
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  nb::object array;
  // number_column hands back in array the object that backs the column, and entry.owner keeps it
  // alive beyond this call.
  if (std::optional<TableColumn> column = number_column(series, array)) {
    entry.form = ColumnEntry::Form::kNumeric;
    entry.column = std::move(*column);
    entry.owner = array;
  } else if (kind == "O") {
    // Each distinct object gets a code: the values x, y, x have the uniques x, y and the codes 0,
    // 1, 0. Comparisons then touch Python objects only once per distinct value.
    nb::tuple factorized = factorize_values(series);
    nb::object codes = numpy.attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
    if (std::optional<TableColumn> column = borrowed_int64(codes)) {
      entry.form = ColumnEntry::Form::kCodes;
      entry.column = std::move(*column);
      entry.owner = codes;
      entry.uniques = factorized[1];
    }
  }
  return entry;
}

const ColumnEntry& ColumnStore::column(nb::handle frame, const std::string& name) {
  // The frame's address is part of the key. It cannot be reused by another frame while the entry
  // exists, because the slot holds a reference to the frame. A prepared column is not read again,
  // so later changes to the frame may not show in it.
  Key key{frame.ptr(), name};
  if (auto found = entries_.find(key); found != entries_.end()) return found->second->entry;
  nb::object series = series_named(frame, name);
  // pandas returns a DataFrame and not a Series when several columns share the label.
  if (!nb::isinstance(series, common::py::cached_module("pandas").attr("Series"))) {
    throw common::InvalidArgument("The column name " + name + " is not unique.");
  }
  return keep(std::move(key), frame, series);
}

const ColumnEntry& ColumnStore::series_column(nb::handle series) {
  Key key{series.ptr(), std::string()};
  if (auto found = entries_.find(key); found != entries_.end()) return found->second->entry;
  return keep(std::move(key), series, series);
}

// The slot is filled before it enters the map, so a failure in entry_of leaves nothing half built
// behind. Slots live on the heap, and the returned reference stays valid as more columns are
// added, until the store is cleared or destroyed.
const ColumnEntry& ColumnStore::keep(Key key, nb::handle owner, nb::handle series) {
  auto slot = std::make_unique<Slot>();
  slot->frame = nb::borrow(owner);
  slot->entry = entry_of(series);
  const ColumnEntry& entry = slot->entry;
  entries_.emplace(std::move(key), std::move(slot));
  return entry;
}

// Reports every Python reference the slots hold to the garbage collector, and stops at the first
// nonzero result as its protocol demands. A new object field in the entry must be added here, or
// cycles through it cannot be found.
int ColumnStore::traverse(visitproc visit, void* arg) const {
  for (const auto& [key, slot] : entries_) {
    const ColumnEntry& entry = slot->entry;
    if (int result = common::py::visit_all(visit, arg, slot->frame, entry.series, entry.owner, entry.uniques)) {
      return result;
    }
  }
  return 0;
}

void ColumnStore::clear() {
  // Dropping the objects may run Python code; detach them first.
  std::unordered_map<Key, std::unique_ptr<Slot>, KeyHash> dropped;
  // After the swap the store is already empty, so code run by a destructor sees a consistent map
  // while dropped releases the old slots.
  dropped.swap(entries_);
}

Mask evaluate_mask(ColumnStore& store, nb::handle frame, const ConditionTree& tree, MissingComparisons missing) {
  // Every leaf is answered: what the columns cannot answer natively, pandas does.
  std::optional<Mask> mask =
      combine_condition(tree, static_cast<std::int64_t>(nb::len(frame)), [&](const ConditionNode& node) {
        Mask leaf = node.kind == ConditionNode::Kind::kIn ? evaluate_membership(store, frame, node)
                                                          : evaluate_compare(store, frame, node);
        // Unknown entries are settled leaf by leaf, before combine_condition joins the leaves, and
        // not on the combined result.
        if (missing == MissingComparisons::kFalse) settle_unknown(leaf);
        return std::optional<Mask>(std::move(leaf));
      });
  return std::move(*mask);
}

// Builds a table with the outcome for each distinct value, then spreads it over the rows by code.
// For the cells a, b, a, missing compared by == with a, the table is 1, 0 and the mask is 1, 0, 1,
// unknown.
Mask compare_with_codes(const ColumnEntry& entry, CompareOp op, const Literal& literal) {
  nb::object value = literal_object(literal);
  const auto count = nb::len(entry.uniques);
  std::vector<std::uint8_t> table(count);
  const int python_op = python_operator(op);
  // Python dates beside a text compare as the instants they name, as datetime64 values do.
  std::optional<std::int64_t> instant;
  bool instant_read = false;
  for (std::size_t i = 0; i < count; ++i) {
    nb::object unique = entry.uniques[nb::int_(i)];
    if (const std::optional<CivilTime> time = civil_time_of(unique.ptr()); time && PyUnicode_Check(value.ptr())) {
      // The text is parsed at most once, and only if a date turns up among the values.
      // instant_read is separate from instant because a text that names no instant must not be
      // parsed again.
      if (!instant_read) instant = text_instant(value);
      instant_read = true;
      if (const std::optional<std::int64_t> nanoseconds = civil_nanoseconds(*time); instant && nanoseconds) {
        table[i] = compare_integers(op, *nanoseconds, *instant) ? 1 : 0;
        continue;
      }
    }
    // Reached by dates as well when either side gives no instant. Ordering a Python date against a
    // text raises TypeError here, which evaluate_compare turns into a message about the clause.
    const int outcome = PyObject_RichCompareBool(unique.ptr(), value.ptr(), python_op);
    if (outcome < 0) throw nb::python_error();
    table[i] = static_cast<std::uint8_t>(outcome);
  }
  Mask mask(static_cast<std::size_t>(entry.rows));
  // A missing value (no code) leaves the comparison unknown.
  nb::gil_scoped_release release;
  mask_from_codes(entry.column, table, kUnknownEntry, mask);
  return mask;
}

Mask compare_series(nb::handle left, CompareOp op, nb::handle right) {
  const ColumnEntry a = ColumnStore::entry_of(left);
  const ColumnEntry b = ColumnStore::entry_of(right);
  // The native path pairs the rows by position and therefore needs equal row counts; other pairs
  // are left to pandas, with its own rules and errors.
  if (a.form == ColumnEntry::Form::kNumeric && b.form == ColumnEntry::Form::kNumeric && a.rows == b.rows) {
    Mask mask(static_cast<std::size_t>(a.rows));
    nb::gil_scoped_release release;
    compare_columns(a.column, b.column, op, mask);
    settle_unknown(mask);
    return mask;
  }
  return mask_of_comparison(left, op, right);
}

nb::object mask_to_numpy(const Mask& mask) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("empty")(mask.size(), "dtype"_a = nb::object(numpy.attr("bool_")));
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  // The entries are copied byte for byte into the bool array, so unknown entries must be settled
  // before this call. The test for an empty mask avoids passing memcpy a null pointer.
  if (!mask.empty()) std::memcpy(buffer.buf, mask.data(), mask.size());
  PyBuffer_Release(&buffer);
  return array;
}

Mask mask_from_python(nb::handle mask) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array;
  if (nb::hasattr(mask, "to_numpy")) {
    // pandas objects take this route because na_value turns missing entries into false, which a
    // plain conversion to bool does not offer.
    array = mask.attr("to_numpy")("dtype"_a = nb::object(numpy.attr("bool_")), "na_value"_a = false);
  } else {
    array = numpy.attr("asarray")(mask, "dtype"_a = nb::object(numpy.attr("bool_")));
  }
  array = numpy.attr("ascontiguousarray")(array);
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.buf);
  // A numpy bool takes one byte, so the buffer's length in bytes is also the number of entries.
  // The bytes are copied, so the mask does not depend on the array afterwards.
  Mask result(bytes, bytes + buffer.len);
  PyBuffer_Release(&buffer);
  return result;
}

nb::object query_eval(nb::handle df, nb::handle aquery) {
  if (!nb::isinstance<nb::str>(aquery)) throw common::TypeMismatch("The condition must be a text.");
  // The condition is parsed with allow_or off, before any column of the frame is read.
  const auto tree = parse_condition_cached(nb::cast<std::string>(aquery), {.allow_or = false});
  // The store lasts for this call: a column named twice in the condition is prepared once, and the
  // next call reads the frame afresh.
  ColumnStore store;
  return mask_to_numpy(evaluate_mask(store, df, *tree));
}

}  // namespace pellar::core::datasets::py
