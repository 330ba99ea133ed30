#include "engine/implementations/scanner/py/merge_arguments.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// Clears the error a failed read left, except an interrupt, which goes on to the script.
void drop_read_error() {
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw nb::python_error();
  PyErr_Clear();
}

/// The text of a `str`, or none.
std::optional<std::string> text_in(PyObject* value) {
  if (value == nullptr || !PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) {
    drop_read_error();
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

/// A key argument as column names: none (or unbound) is no key, a name one column, a list or
/// tuple of names the columns; anything else is not a key of names.
std::optional<std::vector<std::string>> key_columns(PyObject* value) {
  if (value == nullptr || value == Py_None) return std::vector<std::string>();
  if (auto text = text_in(value)) return std::vector<std::string>{*text};
  if (!PyList_Check(value) && !PyTuple_Check(value)) return std::nullopt;
  std::vector<std::string> columns;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
  for (Py_ssize_t i = 0; i < size; ++i) {
    auto text = text_in(PySequence_Fast_GET_ITEM(value, i));
    if (!text) return std::nullopt;
    columns.push_back(std::move(*text));
  }
  return columns;
}

/// A plain variable's value, or null where the frame holds none of that name.
PyObject* variable(PyFrameObject* frame, PyCodeObject* code, const char* name) {
  const int slot = local_slot(code, name);
  return slot >= 0 ? fast_local(frame, slot) : nullptr;
}

/// Whether a flag argument is set (true as Python reads it); unbound is not.
bool is_set(PyObject* value) {
  if (value == nullptr) return false;
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) drop_read_error();
  return truth == 1;
}

/// Names as texts, a name that is no text (None, a number) as an empty text; `all_texts` is
/// cleared where some name was no text.
std::vector<std::string> name_texts(nb::handle names, bool& all_texts) {
  std::vector<std::string> texts;
  for (nb::handle name : names) {
    auto text = text_in(name.ptr());
    all_texts = all_texts && text.has_value();
    texts.push_back(text ? std::move(*text) : std::string());
  }
  return texts;
}

/// A table's column names (a series' own name) and index level names; false where `table` is
/// neither a frame nor a series. `names_read` is cleared where a column's name is no text.
bool read_table(PyObject* table, std::vector<std::string>& columns, std::vector<std::string>& levels,
                bool& names_read) {
  if (table == nullptr) return false;
  nb::handle value(table);
  nb::module_ pandas = common::py::cached_module("pandas");
  if (nb::isinstance(value, pandas.attr("DataFrame"))) {
    columns = name_texts(value.attr("columns"), names_read);
  } else if (nb::isinstance(value, pandas.attr("Series"))) {
    columns = name_texts(nb::make_tuple(value.attr("name")), names_read);
  } else {
    return false;
  }
  bool levels_named = true;
  levels = name_texts(value.attr("index").attr("names"), levels_named);
  return true;
}

/// The merge call that the frame of `DataFrame.merge`, `pd.merge` or `DataFrame.join` runs.
std::optional<entities::scanner::MergeCall> call_of(PyFrameObject* frame, PyCodeObject* code,
                                                    const std::string& function) {
  auto how = text_in(variable(frame, code, "how"));
  auto on = key_columns(variable(frame, code, "on"));
  if (!how || !on) return std::nullopt;
  entities::scanner::MergeCall call;
  PyObject* left = variable(frame, code, "self");
  PyObject* right = variable(frame, code, function == "join" ? "other" : "right");
  if (function == "join") {
    call = entities::scanner::join_call(std::move(*on), std::move(*how));
  } else {
    if (left == nullptr) left = variable(frame, code, "left");
    auto left_on = key_columns(variable(frame, code, "left_on"));
    auto right_on = key_columns(variable(frame, code, "right_on"));
    if (!left_on || !right_on) return std::nullopt;
    call.on = std::move(*on);
    call.left_on = std::move(*left_on);
    call.right_on = std::move(*right_on);
    call.left_index = is_set(variable(frame, code, "left_index"));
    call.right_index = is_set(variable(frame, code, "right_index"));
    call.how = std::move(*how);
  }
  if (!read_table(left, call.left_columns, call.left_levels, call.names_read) ||
      !read_table(right, call.right_columns, call.right_levels, call.names_read))
    return std::nullopt;
  call.left_table = reinterpret_cast<std::uintptr_t>(left);
  call.right_table = reinterpret_cast<std::uintptr_t>(right);
  call.right_rows = PyObject_Length(right);
  if (call.right_rows < 0) PyErr_Clear();
  return call;
}

}  // namespace

bool runs_pandas(PyFrameObject* frame) {
  nb::object globals = nb::steal(PyFrame_GetGlobals(frame));
  PyObject* name = globals.is_valid() ? PyDict_GetItemString(globals.ptr(), "__name__") : nullptr;
  auto text = text_in(name);
  return text && (*text == "pandas" || text->starts_with("pandas."));
}

std::optional<entities::scanner::MergeKeys> merge_keys_of(PyFrameObject* frame) {
  auto* code = reinterpret_cast<PyCodeObject*>(frame_code(frame));
  if (code == nullptr) return std::nullopt;
  // Read on every returned table: the name is compared in place, without a copy.
  const bool join = PyUnicode_CompareWithASCIIString(code->co_name, "join") == 0;
  const bool explode = !join && PyUnicode_CompareWithASCIIString(code->co_name, "explode") == 0;
  if (!join && !explode && PyUnicode_CompareWithASCIIString(code->co_name, "merge") != 0) return std::nullopt;
  try {
    if (!runs_pandas(frame)) return std::nullopt;
    if (explode) {
      PyObject* table = variable(frame, code, "self");
      std::vector<std::string> columns, levels;
      bool names_read = true;
      if (!read_table(table, columns, levels, names_read)) return std::nullopt;
      return entities::scanner::explode_keys(reinterpret_cast<std::uintptr_t>(table));
    }
    auto call = call_of(frame, code, join ? "join" : "merge");
    if (!call) return std::nullopt;
    std::optional<entities::scanner::MergeKeys> keys = entities::scanner::merge_keys(*call);
    if (keys) keys->right_by_index = call->right_index;
    return keys;
  } catch (const nb::python_error& error) {
    if (error.matches(PyExc_KeyboardInterrupt)) throw;
    return std::nullopt;  // a table whose names cannot be read keeps no keys
  }
}

void MergeCalls::record(PyFrameObject* frame, PyFrameObject* caller, nb::handle node, nb::handle value,
                        nb::handle mapping) {
  const Py_ssize_t rows = PyObject_Length(value.ptr());
  if (rows < 0) drop_read_error();
  auto* function_mapping = nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping);
  if (auto keys = merge_keys_of(frame)) {
    function_mapping->merge_keys = *keys;
    last_[node.ptr()] = {reinterpret_cast<PyObject*>(caller), *keys, rows};
    return;
  }
  auto found = last_.find(node.ptr());
  if (found == last_.end() || function_mapping->merge_keys) return;
  if (found->second.frame == reinterpret_cast<PyObject*>(caller) && rows >= 0 && rows == found->second.rows)
    function_mapping->merge_keys = found->second.keys;
}

}  // namespace pellar::engine::implementations::scanner::py
