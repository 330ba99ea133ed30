#include "core/datasets/py/date_objects.hpp"

// clang-format off
#include <Python.h>
#include <datetime.h>
// clang-format on

#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/parallel.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "common/py/missing_markers.hpp"

namespace pellar::core::datasets::py {
namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// The interpreter's date-time interface, loaded on first use (the lock is held then).
void load_datetime_interface() {
  if (PyDateTimeAPI != nullptr) return;
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw nb::python_error();
}

// The cells of a one-dimensional NumPy array of objects.
struct ObjectCells {
  const std::byte* data = nullptr;
  std::int64_t stride = 0;
  std::int64_t length = 0;

  PyObject* at(std::int64_t row) const {
    PyObject* value = nullptr;
    std::memcpy(&value, data + row * stride, sizeof value);
    return value;
  }
};

// The cells of a Series of NumPy's object type (its array kept in `owner`), or nothing.
std::optional<ObjectCells> object_cells(nb::handle series, nb::object& owner) {
  if (!is_object_type(series.attr("dtype"))) return std::nullopt;
  owner = series.attr("to_numpy")();
  Py_buffer view;
  if (PyObject_GetBuffer(owner.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  ObjectCells cells;
  const bool usable = view.ndim == 1 && view.itemsize == static_cast<Py_ssize_t>(sizeof(PyObject*));
  if (usable) {
    cells.data = static_cast<const std::byte*>(view.buf);
    cells.stride = view.strides[0];
    cells.length = view.shape[0];
  }
  // The array (held in `owner`) keeps the cells alive after the view is released.
  PyBuffer_Release(&view);
  if (!usable) return std::nullopt;
  return cells;
}

// The nanoseconds of every cell (NaT for a missing one), or nothing at the first value that
// is neither a date nor missing; `dates` counts the dates. The dates are read on all cores
// (their fields are plain memory that nothing changes while the lock is held here); the
// other cells are then asked, with the lock, whether they are missing.
std::optional<std::vector<std::int64_t>> read_dates(const ObjectCells& cells, std::int64_t& dates) {
  constexpr std::int64_t kOther = kNaT + 1;  // not a time of datetime64[ns] either
  const common::py::MissingMarkers markers;
  // A column of texts (or numbers) is told at its first present value, without the pass.
  for (std::int64_t row = 0; row < cells.length; ++row) {
    PyObject* value = cells.at(row);
    if (civil_time_of(value)) break;
    if (!markers.is_missing(nb::handle(value))) return std::nullopt;
  }
  std::vector<std::int64_t> numbers(static_cast<std::size_t>(cells.length));
  std::atomic<bool> out_of_range{false};
  common::parallel_blocks(numbers.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      const std::optional<CivilTime> time = civil_time_of(cells.at(static_cast<std::int64_t>(row)));
      const std::optional<std::int64_t> nanoseconds = time ? civil_nanoseconds(*time) : std::nullopt;
      if (time && (!nanoseconds || *nanoseconds == kOther)) out_of_range = true;
      numbers[row] = nanoseconds.value_or(kOther);
    }
  });
  if (out_of_range) return std::nullopt;
  dates = 0;
  for (std::size_t row = 0; row < numbers.size(); ++row) {
    if (numbers[row] != kOther) {
      ++dates;
    } else if (markers.is_missing(nb::handle(cells.at(static_cast<std::int64_t>(row))))) {
      numbers[row] = kNaT;
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

}  // namespace

bool is_object_type(nb::handle dtype) { return numpy_kind_in(dtype, "O"); }

std::optional<CivilTime> civil_time_of(PyObject* value) {
  load_datetime_interface();
  CivilTime time;
  if (PyDateTime_CheckExact(value)) {
    if (PyDateTime_DATE_GET_TZINFO(value) != Py_None) return std::nullopt;
    time.hour = PyDateTime_DATE_GET_HOUR(value);
    time.minute = PyDateTime_DATE_GET_MINUTE(value);
    time.second = PyDateTime_DATE_GET_SECOND(value);
    time.microsecond = PyDateTime_DATE_GET_MICROSECOND(value);
    time.has_time = true;
  } else if (!PyDate_CheckExact(value)) {
    return std::nullopt;
  }
  time.year = PyDateTime_GET_YEAR(value);
  time.month = PyDateTime_GET_MONTH(value);
  time.day = PyDateTime_GET_DAY(value);
  return time;
}

bool holds_date_objects(nb::handle series) { return date_object_nanoseconds(series).has_value(); }

std::optional<std::vector<std::int64_t>> date_object_nanoseconds(nb::handle series) {
  nb::object owner;
  const std::optional<ObjectCells> cells = object_cells(series, owner);
  if (!cells) return std::nullopt;
  load_datetime_interface();
  std::int64_t dates = 0;
  std::optional<std::vector<std::int64_t>> numbers = read_dates(*cells, dates);
  if (dates == 0) return std::nullopt;
  return numbers;
}

std::optional<TableColumn> date_object_column(nb::handle series) {
  std::optional<std::vector<std::int64_t>> instants = date_object_nanoseconds(series);
  if (!instants) return std::nullopt;
  return TableColumn::own_datetime(std::string(), std::move(*instants));
}

}  // namespace pellar::core::datasets::py
