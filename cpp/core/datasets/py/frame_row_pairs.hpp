#pragma once

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The (label, row) pairs of a frame, produced one at a time as DataFrame.iterrows produces
// them, for the row checks that answer rows. Native callers that want the rows as a table
// read the frame itself instead of rebuilding it from the pairs.
struct FrameRowPairs {
  nb::object frame;
  nb::object rows;  // the frame's iterrows, made on the first step

  FrameRowPairs() = default;
  explicit FrameRowPairs(nb::object of) : frame(std::move(of)) {}

  nb::object next() {
    if (!rows.is_valid()) rows = frame.attr("iterrows")();
    PyObject* item = PyIter_Next(rows.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw nb::python_error();
      throw nb::stop_iteration();
    }
    return nb::steal(item);
  }

  int traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, frame, rows); }
  void clear() {
    frame = nb::object();
    rows = nb::object();
  }
};

}  // namespace pellar::core::datasets::py
