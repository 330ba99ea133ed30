#include "engine/implementations/scanner/py/table_copies.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

std::uintptr_t id_of(PyObject* value) { return reinterpret_cast<std::uintptr_t>(value); }

// The identity pandas gives a set of labels and each of its views (what `Index.is_` compares):
// its `_id` where it has one, else the labels object itself. Either lives as long as the labels.
std::uintptr_t labels_identity(PyObject* labels) {
  nb::object identity = nb::steal(PyObject_GetAttrString(labels, "_id"));
  if (!identity.is_valid()) {
    PyErr_Clear();
    return id_of(labels);
  }
  return identity.is_none() ? id_of(labels) : id_of(identity.ptr());
}

// Whether a code is a function named `pipe`, read in place.
bool named_pipe(PyObject* code) {
  return code != nullptr &&
         PyUnicode_CompareWithASCIIString(reinterpret_cast<PyCodeObject*>(code)->co_name, "pipe") == 0;
}

// Whether the frame runs a function named `pipe` of a module of pandas.
bool pandas_pipe(PyFrameObject* frame) { return named_pipe(frame_code(frame)) && runs_pandas(frame); }

}  // namespace

bool HandedCopies::read_types() {
  if (typed_) return frame_type_.is_valid();
  typed_ = true;
  // pandas as the script loaded it: it is not imported here.
  PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");
  if (pandas == nullptr || pandas == Py_None) return false;
  nb::object frame = nb::steal(PyObject_GetAttrString(pandas, "DataFrame"));
  nb::object series = nb::steal(PyObject_GetAttrString(pandas, "Series"));
  if (!frame.is_valid() || !series.is_valid() || !PyType_Check(frame.ptr()) || !PyType_Check(series.ptr())) {
    PyErr_Clear();
    return false;
  }
  frame_type_ = std::move(frame);
  series_type_ = std::move(series);
  return true;
}

bool HandedCopies::is_table(PyObject* value) const {
  return PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(frame_type_.ptr())) ||
         PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(series_type_.ptr()));
}

bool HandedCopies::holds_unrecorded_table() {
  if (!read_types()) return false;
  // The variables' addresses are read in place and tested without running any Python; a
  // module or class body is no function a library calls with a table.
  constexpr std::size_t kBuffered = 32;
  std::array<std::uintptr_t, kBuffered> ids;
  std::size_t count = 0;
  const FastLocals fast = fast_local_ids(frame_, ids.data(), kBuffered, count);
  if (fast == FastLocals::kNotFast) return false;
  if (fast == FastLocals::kTooMany) return true;
  for (std::size_t i = 0; i < count; ++i) {
    auto* value = reinterpret_cast<PyObject*>(ids[i]);
    if (is_table(value) && !store_.has_object(ids[i])) return true;
  }
  return false;
}

bool HandedCopies::any() {
  if (!named_pipe(caller_code(frame_)) || !holds_unrecorded_table()) return false;
  look_above();
  return !held_.empty();
}

nb::object HandedCopies::recorded(nb::handle value) {
  if (store_.has_object(id_of(value.ptr()))) return nb::borrow(value);
  if (!read_types() || !is_table(value.ptr())) return {};
  look_above();
  if (held_.empty()) return {};
  if (parts_.empty()) {
    parts_.reserve(held_.size());
    for (const nb::object& table : held_) parts_.push_back(parts_of(table.ptr()));
  }
  const std::size_t found = scanner::copied_from(parts_of(value.ptr()), parts_);
  return found == scanner::kNoCopy ? nb::object() : held_[found];
}

void HandedCopies::look_above() {
  if (looked_) return;
  looked_ = true;
  // Up through the library's frames to the script's code: a function the script calls
  // itself is handed what the script holds, and a copy made in the script is recorded
  // where the script made it. Only `pipe` hands its table on as the function's argument;
  // what other library calls hand the script's functions (a column, a group, the table
  // they are building) is a table of their own. pandas' `pipe` calls the function itself
  // (`pandas.core.common.pipe` under `DataFrame.pipe` and `Series.pipe`): the callbacks of
  // every other call (a per-row `apply`) are settled by their caller's name, without any
  // frame above being made or read.
  if (!named_pipe(caller_code(frame_))) return;
  nb::object current = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame_)));
  for (int depth = 0; current.is_valid() && depth < kMaxLibraryFrames; ++depth) {
    auto* raw = reinterpret_cast<PyFrameObject*>(current.ptr());
    if (kernel_.code_info(raw).user) return;
    if (pandas_pipe(raw)) {
      nb::object self = nb::steal(kernel_.self_of(raw));
      if (self.is_valid() && is_table(self.ptr()) && store_.has_object(id_of(self.ptr()))) {
        bool seen = false;
        for (const nb::object& table : held_) seen = seen || table.is(self);
        if (!seen) held_.push_back(std::move(self));
      }
    }
    current = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
  }
  // No script's code within reach (a thread's or a callback's frames only): what the library
  // holds there is not known to have come from the script's call.
  held_.clear();
}

scanner::TableParts HandedCopies::parts_of(PyObject* value) {
  const bool frame = PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(frame_type_.ptr()));
  nb::object rows = nb::steal(PyObject_GetAttrString(value, "index"));
  nb::object columns = nb::steal(PyObject_GetAttrString(value, frame ? "columns" : "name"));
  if (!rows.is_valid() || !columns.is_valid()) {
    PyErr_Clear();
    return {};
  }
  // A column's name is compared as the object itself: a copy keeps its column's name object.
  const scanner::TableParts parts{id_of(reinterpret_cast<PyObject*>(Py_TYPE(value))), labels_identity(rows.ptr()),
                                  frame ? labels_identity(columns.ptr()) : id_of(columns.ptr())};
  // The labels are held while their addresses are compared: no other object takes them.
  labels_.push_back(std::move(rows));
  labels_.push_back(std::move(columns));
  return parts;
}

}  // namespace pellar::engine::implementations::scanner::py
