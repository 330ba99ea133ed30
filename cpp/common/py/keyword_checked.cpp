#include "common/py/keyword_checked.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/known_names.hpp"
#include "common/py/native_signatures.hpp"
#include "common/signature_text.hpp"

namespace pellar::common::py {
namespace {

// nanobind calls a function through the call pointer each function object holds (at the
// offset its type declares for vectorcall), one of a few kinds of call it picks by the
// function's parameters. The checked form of each kind calls nanobind's own and, only when
// that failed on a call that gave keywords, looks at what was given.
constexpr std::size_t kCallKinds = 8;
std::array<vectorcallfunc, kCallKinds> native_calls{};
std::size_t known_calls = 0;

vectorcallfunc* call_of(PyObject* function) {
  PyTypeObject* type = Py_TYPE(function);
  return reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(function) + type->tp_vectorcall_offset);
}

// The names a misspelt keyword is compared with: every parameter the function declares,
// and those of them a caller may give by keyword.
struct DeclaredNames {
  std::vector<std::string> declared;
  std::vector<std::string> options;
};

// Read from nanobind's own record of each overload; nothing when a declaration takes any
// keyword (`**kwargs`) or is not a signature line, since then a keyword is not misspelt.
std::optional<DeclaredNames> declared_names(nb::handle function) {
  DeclaredNames names;
  for (nb::handle overload : function.attr("__nb_signature__")) {
    const std::optional<SignatureText> text = parse_signature_text(nb::cast<std::string>(overload[0]));
    if (!text) return std::nullopt;
    for (const ParameterText& parameter : text->parameters) {
      if (parameter.kind == ParameterKind::kVarKeyword) return std::nullopt;
      if (parameter.kind == ParameterKind::kVarPositional) continue;
      const std::string& name = parameter.name;
      if (std::find(names.declared.begin(), names.declared.end(), name) != names.declared.end()) continue;
      names.declared.push_back(name);
      const bool by_keyword =
          parameter.kind == ParameterKind::kPositionalOrKeyword || parameter.kind == ParameterKind::kKeywordOnly;
      if (by_keyword && name != "self" && name != "cls") names.options.push_back(name);
    }
  }
  return names;
}

// What the caller called: a constructor by its class's name, anything else by its own. A
// constructor made outside its class has no qualified name and is named as it is.
std::string called_name(nb::handle function) {
  std::string name = nb::cast<std::string>(nb::str(function.attr("__name__")));
  if (name != "__init__" && name != "__new__") return name;
  const nb::object qualified_name = function.attr("__qualname__");
  if (!nb::isinstance<nb::str>(qualified_name)) return name;
  std::string qualified = nb::cast<std::string>(qualified_name);
  const std::size_t dot = qualified.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  qualified.resize(dot);
  const std::size_t start = qualified.rfind('.');
  return start == std::string::npos ? qualified : qualified.substr(start + 1);
}

// The first keyword of the call that no declaration of `function` names, with the
// sentence that says so; nothing when every keyword is declared.
std::optional<std::string> misspelt_keyword_message(nb::handle function, PyObject* keywords) {
  const std::optional<DeclaredNames> names = declared_names(function);
  if (!names) return std::nullopt;
  const Py_ssize_t count = PyTuple_GET_SIZE(keywords);
  for (Py_ssize_t i = 0; i < count; ++i) {
    const std::string keyword = nb::cast<std::string>(nb::handle(PyTuple_GET_ITEM(keywords, i)));
    if (std::find(names->declared.begin(), names->declared.end(), keyword) == names->declared.end()) {
      return unexpected_keyword_message(called_name(function), keyword, names->options);
    }
  }
  return std::nullopt;
}

// Whether `raised` is nanobind's refusal of a call no declaration of `function` takes (and
// not an error the function's own work raised, which keeps its words).
bool refused_by_declaration(nb::handle function, const nb::python_error& raised) {
  const std::string name = nb::cast<std::string>(nb::str(function.attr("__name__")));
  const std::string text = nb::cast<std::string>(nb::str(raised.value()));
  return std::string_view(text).starts_with(name + "(): incompatible function arguments.");
}

// Called with a TypeError set: replaces nanobind's refusal by the sentence when a keyword is
// misspelt. Anything that goes wrong while reading the declaration leaves the error as it is.
void name_misspelt_keyword(PyObject* function, PyObject* keywords) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  nb::python_error raised;  // holds the error, the indicator cleared
  std::optional<std::string> message;
  try {
    if (refused_by_declaration(function, raised)) message = misspelt_keyword_message(function, keywords);
  } catch (const std::exception&) {
    message.reset();
  }
  if (!message) {
    raised.restore();
    return;
  }
  PyErr_SetString(PyExc_TypeError, message->c_str());
}

template <std::size_t Kind>
PyObject* checked_call(PyObject* function, PyObject* const* arguments, std::size_t count, PyObject* keywords) {
  PyObject* result = native_calls[Kind](function, arguments, count, keywords);
  if (result == nullptr && keywords != nullptr && PyTuple_GET_SIZE(keywords) > 0) {
    name_misspelt_keyword(function, keywords);
  }
  return result;
}

template <std::size_t... Kinds>
constexpr std::array<vectorcallfunc, kCallKinds> checked_calls_of(std::index_sequence<Kinds...>) {
  return {&checked_call<Kinds>...};
}

constexpr std::array<vectorcallfunc, kCallKinds> checked_calls =
    checked_calls_of(std::make_index_sequence<kCallKinds>());

void check_native_function(PyObject* function) {
  vectorcallfunc* call = call_of(function);
  if (*call == nullptr) return;
  if (std::find(checked_calls.begin(), checked_calls.end(), *call) != checked_calls.end()) return;
  const auto known_end = native_calls.begin() + known_calls;
  std::size_t kind = static_cast<std::size_t>(std::find(native_calls.begin(), known_end, *call) - native_calls.begin());
  if (kind == known_calls) {
    // A kind of call this build of nanobind has beyond those foreseen keeps nanobind's answer.
    if (known_calls == kCallKinds) return;
    native_calls[known_calls++] = *call;
  }
  *call = checked_calls[kind];
}

// The native function a class attribute holds: itself, or what a static or class
// operation wraps.
nb::handle native_function_of(nb::handle value) {
  if (is_native_function(value)) return value;
  if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) || PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type)) {
    PyObject* wrapped = PyObject_GetAttrString(value.ptr(), "__func__");
    if (wrapped == nullptr) {
      PyErr_Clear();
      return {};
    }
    const nb::handle function(wrapped);
    Py_DECREF(wrapped);  // the operation holds it
    if (is_native_function(function)) return function;
  }
  return {};
}

void check_namespace(PyObject* names, std::string_view package, std::unordered_set<PyObject*>& seen);

// A function is checked, a class's namespace walked, and a module's when it is one of
// `package`'s own: a library module the package keeps a reference to is not for it to change.
void check_member(PyObject* value, std::string_view package, std::unordered_set<PyObject*>& seen) {
  const nb::handle function = native_function_of(value);
  if (function.is_valid()) {
    check_native_function(function.ptr());
    return;
  }
  const bool is_class = PyType_Check(value);
  const bool is_module = PyModule_Check(value);
  if ((!is_class && !is_module) || !seen.insert(value).second) return;
  if (is_class) {
    check_namespace(reinterpret_cast<PyTypeObject*>(value)->tp_dict, package, seen);
    return;
  }
  const char* name = PyModule_GetName(value);
  if (name == nullptr) {
    PyErr_Clear();
    return;
  }
  const std::string_view module_name(name);
  if (package.empty() || !module_name.starts_with(package)) return;
  if (module_name.size() > package.size() && module_name[package.size()] != '.') return;
  check_namespace(PyModule_GetDict(value), package, seen);
}

void check_namespace(PyObject* names, std::string_view package, std::unordered_set<PyObject*>& seen) {
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(names, &at, &key, &value)) check_member(value, package, seen);
}

// What a loader made: a tuple, list or dictionary (their items or values), or one member.
void check_made(PyObject* made, std::unordered_set<PyObject*>& seen) {
  if (PyTuple_Check(made) || PyList_Check(made)) {
    const nb::object items = nb::steal(PySequence_Fast(made, "a sequence"));
    if (!items.is_valid()) throw nb::python_error();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) check_made(PySequence_Fast_GET_ITEM(items.ptr(), i), seen);
  } else if (PyDict_Check(made)) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(made, &at, &key, &value)) check_made(value, seen);
  } else {
    check_member(made, {}, seen);
  }
}

}  // namespace

nb::object keyword_checked(nb::object function) {
  if (is_native_function(function)) check_native_function(function.ptr());
  return function;
}

void check_keywords_in(nb::handle scope) {
  std::unordered_set<PyObject*> seen;
  if (!PyModule_Check(scope.ptr())) {
    check_made(scope.ptr(), seen);
    return;
  }
  seen.insert(scope.ptr());
  const char* name = PyModule_GetName(scope.ptr());
  if (name == nullptr) throw nb::python_error();
  check_namespace(PyModule_GetDict(scope.ptr()), name, seen);
}

}  // namespace pellar::common::py
