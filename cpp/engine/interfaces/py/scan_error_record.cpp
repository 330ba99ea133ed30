/*
 * Turns a Python exception into the dictionary recorded for a failed scan. The reported file and
 * line come from walking the traceback inward, while the traceback text comes from Python's own
 * formatter. Long chains are shortened before formatting, and a failing `__str__` does not stop
 * the record.
 */
#include "engine/interfaces/py/scan_error_record.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::engine::interfaces::py {

nb::object printed_traceback(nb::handle entry) {
  // Read through the chain's own links: no Python code runs, and none can fail.
  auto next = [](PyObject* at) {
    return PyTraceBack_Check(at) ? reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(at)->tb_next)
                                 : nullptr;
  };
  PyObject* first = entry.ptr();
  PyObject* last = first;
  // Puts `last` 999 links past `first`, so the two span 1000 entries. A shorter chain leaves
  // `last` null and `first` at `entry`; with 1001 entries the pair then moves one step.
  for (int ahead = 1; ahead < kPrintedTracebackEntries && last != nullptr; ++ahead) last = next(last);
  while (last != nullptr && next(last) != nullptr) {
    first = next(first);
    last = next(last);
  }
  return nb::borrow(first);
}

nb::str exception_message(nb::handle exc) {
  PyObject* text = PyObject_Str(exc.ptr());
  if (text != nullptr) return nb::steal<nb::str>(text);
  // The user's `__str__` failed: take the text that `traceback` prints in that case.
  PyErr_Clear();
  return nb::str("<exception str() failed>");
}

nb::dict exception_to_json(nb::handle exc, nb::handle is_user_code_frame) {
  nb::dict record;
  record["type"] = nb::handle(exc.type()).attr("__name__");
  record["message"] = exception_message(exc);
  nb::object entry = exc.attr("__traceback__");
  if (entry.is_none()) {
    record["filename"] = nb::none();
    record["line_number"] = nb::none();
    record["traceback"] = nb::none();
    return record;
  }
  nb::object first = entry;
  while (true) {
    nb::object next = entry.attr("tb_next");
    if (next.is_none()) break;
    // The outermost entry is never put to the predicate, so a file and line are recorded even when
    // no frame is user code. The walk ends at the first rejected frame, even if user code runs
    // again deeper.
    if (!is_user_code_frame.is_none() && !common::py::truth(is_user_code_frame(next.attr("tb_frame")))) break;
    entry = next;
  }
  record["filename"] = entry.attr("tb_frame").attr("f_code").attr("co_filename");
  record["line_number"] = entry.attr("tb_lineno");
  nb::object pieces =
      common::py::cached_module("traceback")
          .attr("format_exception")(exc.type(), exc, printed_traceback(first), -kPrintedTracebackEntries);
  record["traceback"] = nb::str("\n").attr("join")(pieces);
  return record;
}

}  // namespace pellar::engine::interfaces::py
