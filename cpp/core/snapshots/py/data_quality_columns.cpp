/*
 * Gathers the columns of a dataset whose cells are to be checked and counts the empty and zero
 * cells in each. `tested_columns` first asks `source_backed` whether the source frame can be read
 * in place, and otherwise goes through the dataset's Python attributes. Its result goes to
 * `tally_series`, which sends each column down the first route that can read it: a numeric table
 * column, a walk over Python objects, date-times, or pandas itself. Names, series and tallies
 * correspond by index, so a route must not drop or reorder a column.
 */
#include "core/snapshots/py/data_quality_columns_internal.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/column_store.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

// The tested columns read from the source frame in place: the counts taken over them do not
// depend on the rows' order. Nothing when a named feature is no column of the source.
std::optional<TestedColumns> tested_source_columns(const datasets::py::BasePandasDatasetMixin& state,
                                                   nb::handle features) {
  using datasets::py::BasePandasDatasetMixin;
  nb::object source = state.source(BasePandasDatasetMixin::kFeaturesPart);
  nb::object target = state.source(BasePandasDatasetMixin::kTargetPart);
  nb::object columns = source.attr("columns");
  TestedColumns tested;
  bool with_target = true;
  nb::list names = common::py::new_list();
  if (features.is_none()) {
    names = common::py::as_list(columns);
  } else {
    // A given list tests the target only if it names it; with None the target is always included.
    with_target = false;
    for (nb::handle name : features) {
      if (name.equal(state.target_name)) {
        with_target = true;
      } else {
        // Giving up here sends `tested_columns` to the stacked features, where the name is looked
        // up again.
        if (!common::py::sequence_contains(columns, name)) return std::nullopt;
        names.append(name);
      }
    }
  }
  for (nb::handle name : names) {
    tested.names.push_back(nb::borrow(name));
    tested.series.push_back(source[name]);
  }
  if (with_target) {
    tested.names.push_back(target.attr("name"));
    tested.series.push_back(target);
  }
  // The target's length serves as the row count even when the target itself is not tested.
  tested.rows = static_cast<std::int64_t>(nb::len(target));
  return tested;
}

bool object_dtype(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  // The NumPy check comes first because pandas extension types, such as categoricals, can also
  // report kind "O" without storing plain object pointers.
  return nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype")) &&
         nb::cast<std::string>(dtype.attr("kind")) == "O";
}

// Empty and zero cells of a column of Python objects, as pandas' isna and == 0 count them:
// None and NaN are empty, False, 0 and 0.0 are zero, texts are neither; any other kind of
// value (Decimal, NaT, NA, NumPy scalars ...) is asked with pandas' own isna and ==.
CellTally tally_objects(nb::handle series, bool zeros) {
  nb::object array = series.attr("to_numpy")();
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_RECORDS_RO) != 0) throw nb::python_error();
  const auto* data = static_cast<const std::byte*>(buffer.buf);
  // The stride can be wider than one pointer when the column is a view into a larger block, so
  // cells are reached by stride and not by index.
  const Py_ssize_t stride = buffer.ndim == 1 ? buffer.strides[0] : buffer.itemsize;
  const Py_ssize_t count = buffer.ndim == 1 ? buffer.shape[0] : 0;
  // `data` stays readable after the release because `array` still holds the memory.
  PyBuffer_Release(&buffer);
  nb::object isna = common::py::cached_module("pandas").attr("isna");
  nb::object zero = nb::int_(0);
  CellTally tally;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* value;
    std::memcpy(&value, data + i * stride, sizeof value);
    if (value == Py_None) {
      ++tally.empty;
    } else if (PyUnicode_CheckExact(value)) {
      continue;
    } else if (PyFloat_CheckExact(value)) {
      const double number = PyFloat_AS_DOUBLE(value);
      // NaN compares unequal to 0.0, so a cell is never both empty and zero; -0.0 counts as zero.
      tally.empty += std::isnan(number);
      tally.zero += number == 0.0;
    } else if (PyBool_Check(value)) {
      tally.zero += value == Py_False;
    } else if (PyLong_CheckExact(value)) {
      // An integer too large for long long, such as 2**70, sets `overflow` and returns -1 without
      // raising, so it is simply not zero. Only -1 with a pending error is a failure.
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (number == -1 && PyErr_Occurred() != nullptr) throw nb::python_error();
      tally.zero += overflow == 0 && number == 0;
    } else if (isna(nb::handle(value)).ptr() == Py_True) {
      ++tally.empty;
    } else if (zeros) {
      // This comparison can run arbitrary Python code, so it is skipped unless zeros are wanted,
      // and an error it raises goes to the caller.
      const int equal = PyObject_RichCompareBool(value, zero.ptr(), Py_EQ);
      if (equal < 0) throw nb::python_error();
      tally.zero += equal;
    }
  }
  return tally;
}

}  // namespace

std::optional<datasets::TableColumn> numeric_column(nb::handle series, nb::object& owner) {
  return datasets::py::number_column(series, owner);
}

// The state of a pandas dataset whose stacked features and target are the built-in ones and
// whose splits hold each row of its source frame once, or nothing.
const datasets::py::BasePandasDatasetMixin* source_backed(nb::handle dataset) {
  using datasets::py::BasePandasDatasetMixin;
  if (!nb::isinstance<BasePandasDatasetMixin>(dataset)) return nullptr;
  // A subclass that replaces one of these members must be read through its attributes, since the
  // source frame would bypass its replacement.
  if (!common::py::keeps_members(dataset.type(), nb::type<BasePandasDatasetMixin>(),
                                 {"all_features", "target", "target_name"})) {
    return nullptr;
  }
  const BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  return state.covers_source() ? &state : nullptr;
}

TestedColumns tested_columns(nb::handle dataset, nb::handle features) {
  if (const auto* state = source_backed(dataset)) {
    if (std::optional<TestedColumns> tested = tested_source_columns(*state, features)) return std::move(*tested);
  }
  nb::object all_features = dataset.attr("all_features");
  nb::object target = dataset.attr("target");
  nb::object target_name = dataset.attr("target_name");
  nb::object selected = all_features;
  bool with_target = true;
  if (!features.is_none()) {
    nb::list names = common::py::new_list();
    with_target = false;
    for (nb::handle name : features) {
      if (name.equal(target_name)) {
        with_target = true;
      } else {
        names.append(name);
      }
    }
    // The target is kept out of `names` because it is looked up separately. If only the target is
    // named, this selects no columns but keeps the index, so the label comparison below still
    // works.
    selected = all_features[names];
  }
  nb::object frame = selected;
  if (with_target) {
    nb::list parts = common::py::new_list();
    parts.append(selected);
    parts.append(target);
    if (common::py::truth(selected.attr("index").attr("equals")(target.attr("index")))) {
      // Labels agree: the columns are read where they are, without a joined copy.
      TestedColumns tested;
      // Iterating over items goes by position, so columns sharing a name each yield their own
      // Series.
      for (nb::handle item : selected.attr("items")()) {
        tested.names.push_back(nb::borrow(item[0]));
        tested.series.push_back(nb::borrow(item[1]));
      }
      tested.names.push_back(target.attr("name"));
      tested.series.push_back(target);
      tested.rows = static_cast<std::int64_t>(nb::len(target));
      return tested;
    }
    // Differing labels are joined as a union and the gaps become empty cells. Features labelled 0,
    // 1, 2 and a target labelled 1, 2, 3 give 4 rows, with one empty cell added to each column.
    frame = common::py::cached_module("pandas").attr("concat")(parts, "axis"_a = 1);
  }
  TestedColumns tested;
  for (nb::handle item : frame.attr("items")()) {
    tested.names.push_back(nb::borrow(item[0]));
    tested.series.push_back(nb::borrow(item[1]));
  }
  // The joined frame's length is used because it can exceed the target's: 4 rather than 3 in that
  // example.
  tested.rows = static_cast<std::int64_t>(nb::len(frame));
  return tested;
}

// `zero` is meaningful only if `zeros` was true, since some routes leave it incomplete otherwise.
std::vector<CellTally> tally_series(const TestedColumns& tested, bool zeros) {
  std::vector<CellTally> tallies(tested.series.size());
  std::vector<nb::object> owners;
  std::vector<datasets::TableColumn> columns;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < tested.series.size(); ++i) {
    nb::object owner;
    if (std::optional<datasets::TableColumn> column = numeric_column(tested.series[i], owner)) {
      columns.push_back(std::move(*column));
      positions.push_back(i);
      // The owners must outlive the native count, as a table column may point into an array that
      // only its owner keeps alive.
      owners.push_back(std::move(owner));
      continue;
    }
    nb::handle series = tested.series[i];
    if (object_dtype(series)) {
      tallies[i] = tally_objects(series, zeros);
      continue;
    }
    // Date-times (naive or zoned, of any unit): NaT is empty, and no instant equals 0.
    if (datasets::py::is_datetime_type(series.attr("dtype"))) {
      if (std::optional<datasets::TableColumn> column = datasets::py::datetime_column(series, owner)) {
        columns.push_back(std::move(*column));
        positions.push_back(i);
        owners.push_back(std::move(owner));
        continue;
      }
    }
    nb::object empty = series.attr("isna")();
    tallies[i].empty = nb::cast<std::int64_t>(common::py::as_int(empty.attr("sum")()));
    if (!zeros) continue;
    nb::object marked = empty.attr("__or__")(series.attr("eq")(0));
    // Joining both masks counts a missing cell once, whatever `eq` gives for it. With 2 missing
    // and 3 zero cells, 5 are marked, and subtracting 2 leaves 3.
    tallies[i].zero = nb::cast<std::int64_t>(common::py::as_int(marked.attr("sum")())) - tallies[i].empty;
  }
  std::vector<CellTally> native;
  {
    // No Python object may be touched in this block; the count works on the gathered table columns
    // alone.
    nb::gil_scoped_release release;
    native = tally_columns(columns);
  }
  // Native results are packed, so `positions` maps them back. If columns 0 and 2 were gathered and
  // column 1 was text, `native[1]` belongs to `tallies[2]`.
  for (std::size_t k = 0; k < positions.size(); ++k) tallies[positions[k]] = native[k];
  return tallies;
}

}  // namespace pellar::core::snapshots::py
