#pragma once

// What the files of the scan result share: the kinds of stored states, call-context stack
// keys and their hashes, and small set and sequence operations on Python objects.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

namespace pellar::engine::implementations::scanner::py::result_internal {

namespace entities = engine::entities::scanner::py;
using Guard = std::lock_guard<common::py::GilSafeRecursiveMutex>;

inline constexpr std::size_t kNone = CodeScannerResult::npos;

inline std::size_t index_of(StateKind kind) { return static_cast<std::size_t>(kind); }

inline StateKind kind_of(State* state) {
  if (dynamic_cast<entities::AbstractDataState*>(state) != nullptr) return StateKind::kData;
  if (dynamic_cast<entities::ModelState*>(state) != nullptr) return StateKind::kModel;
  if (dynamic_cast<entities::AbstractAgentState*>(state) != nullptr) return StateKind::kAgent;
  if (dynamic_cast<entities::UnstructuredState*>(state) != nullptr) return StateKind::kUnstructured;
  return StateKind::kOther;
}

inline State& state_of(nb::handle object) {
  State* state = entities::as_state(object);
  if (state == nullptr) throw common::TypeMismatch("expected a state, got " + common::py::text_of(object.type()));
  return *state;
}

/// The object id an argument names, when it is an int that can be one.
inline bool object_id_of(nb::handle value, std::uintptr_t& out) {
  if (!PyLong_Check(value.ptr())) return false;
  unsigned long long id = PyLong_AsUnsignedLongLong(value.ptr());
  if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<std::uintptr_t>(id);
  return true;
}

inline nb::tuple as_stack(nb::handle stack) {
  if (PyTuple_Check(stack.ptr())) return nb::borrow<nb::tuple>(stack);
  if (stack.is_none()) return nb::tuple();
  PyObject* tuple = PySequence_Tuple(stack.ptr());
  if (tuple == nullptr) throw nb::python_error();
  return nb::steal<nb::tuple>(tuple);
}

inline PyObject* const* items_of(nb::handle tuple) { return reinterpret_cast<PyTupleObject*>(tuple.ptr())->ob_item; }

inline std::size_t seed(std::uintptr_t object_id) {
  return std::hash<std::uintptr_t>{}(object_id) * 0x9E3779B97F4A7C15ULL;
}

inline std::size_t step(std::size_t hash, PyObject* item) {
  Py_hash_t item_hash = PyObject_Hash(item);
  if (item_hash == -1) throw nb::python_error();
  return (hash ^ static_cast<std::size_t>(item_hash)) * 1099511628211ULL + 0x632BE59BD9B4E019ULL;
}

/// Prefix hashes of a stack: element k is the hash of (object id, first k entries).
inline std::vector<std::size_t> prefix_hashes(std::uintptr_t object_id, nb::handle tuple) {
  auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(tuple.ptr()));
  std::vector<std::size_t> hashes(size + 1);
  hashes[0] = seed(object_id);
  for (std::size_t i = 0; i < size; ++i) hashes[i + 1] = step(hashes[i], items_of(tuple)[i]);
  return hashes;
}

inline bool contains(nb::handle collection, nb::handle item) {
  if (!collection.is_valid() || collection.is_none()) return false;
  int found = PySet_Check(collection.ptr()) ? PySet_Contains(collection.ptr(), item.ptr())
                                            : PySequence_Contains(collection.ptr(), item.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

inline bool empty(const nb::object& collection) {
  return !collection.is_valid() || collection.is_none() || nb::len(collection) == 0;
}

inline bool equal(nb::handle a, nb::handle b) {
  int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

/// The name of a traced function in a stack entry ("name,<hash>"); empty for "main" and
/// for loop entries ("<loop header>,#<line>").
inline std::string function_name_of(PyObject* entry) {
  if (!PyUnicode_Check(entry)) return {};
  std::string text = common::py::utf8_of(nb::handle(entry));
  auto comma = text.rfind(',');
  if (comma == std::string::npos || comma + 1 >= text.size() || text[comma + 1] == '#') return {};
  return text.substr(0, comma);
}

inline std::vector<nb::object> members(nb::handle collection) {
  std::vector<nb::object> out;
  if (!collection.is_valid() || collection.is_none()) return out;
  for (nb::handle item : collection) out.push_back(nb::borrow(item));
  return out;
}

inline void discard(nb::handle set, nb::handle item) {
  if (PySet_Discard(set.ptr(), item.ptr()) < 0) throw nb::python_error();
}

inline void add(nb::handle set, nb::handle item) {
  if (PySet_Add(set.ptr(), item.ptr()) < 0) throw nb::python_error();
}

inline bool is_bound_predict(nb::handle value) {
  PyObject* predict = PyObject_GetAttrString(value.ptr(), "predict");
  if (predict == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
  }
  nb::object method = nb::steal(predict);
  return PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == value.ptr();
}

}  // namespace pellar::engine::implementations::scanner::py::result_internal
