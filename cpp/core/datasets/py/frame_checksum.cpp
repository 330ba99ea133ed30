/*
 * Reads a pandas frame into a native table under the GIL, hashes its rows without it, and hands
 * the 128-bit number out as a Python int or, with the column labels' number added, as hex text.
 */
#include "core/datasets/py/frame_checksum.hpp"

#include <thread>

#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::datasets::py {

nb::object to_python_int(Uint128 value) {
  // Joined below as (high << 64) | low: 2^64 + 5 splits into high 1 and low 5.
  nb::object high = nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value >> 64)));
  nb::object low = nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
  nb::object shift = nb::steal(PyLong_FromLong(64));
  nb::object shifted = nb::steal(PyNumber_Lshift(high.ptr(), shift.ptr()));
  if (!shifted.is_valid()) throw nb::python_error();
  nb::object combined = nb::steal(PyNumber_Or(shifted.ptr(), low.ptr()));
  if (!combined.is_valid()) throw nb::python_error();
  return combined;
}

Uint128 frame_checksum_number(nb::handle frame) {
  if (nb::len(frame) == 0) return 0;
  FrameTable table = frame_table(frame);
  std::vector<std::size_t> columns(table.table->size());
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = i;
  // Declared after `table`, so the GIL is held again before the table's owners drop their Python
  // references.
  nb::gil_scoped_release release;
  return rows_checksum(*table.table, columns, {}, true);
}

nb::object hash_pandas_df(nb::handle frame) { return to_python_int(frame_checksum_number(frame)); }

nb::object hash_columns(nb::handle row) {
  // A row's values joined by "|" as a frame's labels are.
  return to_python_int(labels_number(nb::list(row.attr("tolist")())));
}

std::string named_frame_checksum(nb::handle frame) { return to_hex(named_frame_checksum_number(frame)); }

Uint128 named_frame_checksum_number(nb::handle frame) {
  const Uint128 rows = frame_checksum_number(frame);
  // A frame without rows contributes 0, which leaves the labels' number alone.
  return rows + labels_number(frame.attr("columns"));
}

}  // namespace pellar::core::datasets::py
