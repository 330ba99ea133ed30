#pragma once

// What the files of the scan result share: the kinds of stored states, the texts of
// call-context stacks, and small set and sequence operations on Python objects.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// The texts of a stack's entries for the native index, borrowed from the tuple's strings
// while this lives. Stacks hold texts; any other entry stands for itself by its
// representation, marked so that no text equals it. A stack of up to `kInline` entries
// (all a scan's stacks but deep recursions) is read without allocating.
class StackTexts {
 public:
  explicit StackTexts(nb::handle stack) : tuple_(as_stack(stack)) {
    const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(tuple_.ptr()));
    if (size > kInline) spilled_.resize(size);
    std::string_view* views = size > kInline ? spilled_.data() : inline_.data();
    for (std::size_t i = 0; i < size; ++i) {
      views[i] = text_of_entry(PyTuple_GET_ITEM(tuple_.ptr(), static_cast<Py_ssize_t>(i)));
    }
    view_ = StackView(views, size);
  }
  StackTexts(const StackTexts&) = delete;
  StackTexts& operator=(const StackTexts&) = delete;
  StackView view() const { return view_; }

 private:
  static constexpr std::size_t kInline = 12;

  std::string_view text_of_entry(PyObject* item) {
    if (PyUnicode_Check(item)) {
      Py_ssize_t length = 0;
      const char* text = PyUnicode_AsUTF8AndSize(item, &length);
      if (text != nullptr) return {text, static_cast<std::size_t>(length)};
      PyErr_Clear();  // lone surrogates: kept by their escaped form
      nb::object bytes = nb::steal(PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass"));
      if (!bytes.is_valid()) throw nb::python_error();
      return *owned_.emplace_back(std::make_unique<std::string>(
          PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
    }
    return *owned_.emplace_back(
        std::make_unique<std::string>(std::string(1, '\0') + common::py::text_of(nb::repr(nb::handle(item)))));
  }

  nb::tuple tuple_;
  std::array<std::string_view, kInline> inline_;
  std::vector<std::string_view> spilled_;
  StackView view_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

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
