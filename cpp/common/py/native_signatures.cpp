#include "common/py/native_signatures.hpp"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/signature_text.hpp"

namespace pellar::common::py {
namespace {

// A default that a signature writes as an expression (`Kind.A`, `os.getcwd()`): shown as
// written, since evaluating it would need the names of the module that wrote it.
struct DefaultExpression {
  std::string text;
};

PyTypeObject* function_type = nullptr;
PyTypeObject* method_type = nullptr;

struct InspectNames {
  nb::object signature, parameter, empty;
  nb::object kinds[5];
  nb::object literal_eval;
};

InspectNames& inspect_names() {
  // Looked up on first use and kept for the interpreter's life, like the module objects.
  static InspectNames* names = [] {
    auto* n = new InspectNames;
    nb::module_ inspect = cached_module("inspect");
    n->signature = inspect.attr("Signature");
    n->parameter = inspect.attr("Parameter");
    n->empty = n->parameter.attr("empty");
    const char* kind_names[5] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                                 "VAR_KEYWORD"};
    for (int i = 0; i < 5; ++i) n->kinds[i] = n->parameter.attr(kind_names[i]);
    n->literal_eval = cached_module("ast").attr("literal_eval");
    return n;
  }();
  return *names;
}

nb::object value_of_text(const std::string& text) {
  try {
    return inspect_names().literal_eval(text);
  } catch (const nb::python_error&) {
    return nb::cast(DefaultExpression{text});
  }
}

nb::object default_value(const ParameterDefault& d, nb::handle defaults) {
  switch (d.source) {
    case ParameterDefault::Source::kNone:
      return inspect_names().empty;
    case ParameterDefault::Source::kLiteral:
      return value_of_text(d.text);
    case ParameterDefault::Source::kRecorded:
    case ParameterDefault::Source::kRecordedText:
      break;
  }
  if (!nb::isinstance<nb::tuple>(defaults)) return inspect_names().empty;
  const nb::tuple recorded = nb::borrow<nb::tuple>(defaults);
  if (d.index >= recorded.size()) return inspect_names().empty;
  nb::object value = nb::borrow(recorded[d.index]);
  if (d.source == ParameterDefault::Source::kRecordedText) return value_of_text(nb::cast<std::string>(value));
  return value;
}

nb::object annotation_of(const std::string& text) {
  if (text.empty()) return inspect_names().empty;
  return nb::str(text.c_str(), text.size());
}

nb::object make_signature(const nb::list& parameters, nb::object return_annotation) {
  // nanobind accepts orders that Python's own `def` would refuse (a defaulted argument
  // before a plain one), so the signature records them as they are.
  nb::dict options;
  options["return_annotation"] = return_annotation;
  options["__validate_parameters__"] = false;
  return inspect_names().signature(parameters, **options);
}

nb::object parameter(const char* name, int kind) {
  return inspect_names().parameter(name, inspect_names().kinds[kind]);
}

// `(self, *args, **kwargs)` or `(*args, **kwargs)`: what a callable with differing
// overloads accepts.
nb::object any_arguments(bool with_self) {
  nb::list parameters;
  if (with_self) parameters.append(parameter("self", 0));
  parameters.append(parameter("args", 2));
  parameters.append(parameter("kwargs", 4));
  return make_signature(parameters, inspect_names().empty);
}

// `(*args, **kwargs)`, after `self` for a method.
bool takes_any_arguments(const SignatureText& text) {
  std::size_t at = 0;
  const std::vector<ParameterText>& parameters = text.parameters;
  if (parameters.size() == 3 && parameters[0].name == "self") at = 1;
  return parameters.size() == at + 2 && parameters[at].kind == ParameterKind::kVarPositional &&
         parameters[at + 1].kind == ParameterKind::kVarKeyword;
}

nb::object build_signature(const SignatureText& text, nb::handle defaults) {
  nb::list parameters;
  for (const auto& p : text.parameters) {
    nb::dict options;
    options["default"] = default_value(p.default_value, defaults);
    options["annotation"] = annotation_of(p.annotation);
    parameters.append(inspect_names().parameter(p.name, inspect_names().kinds[static_cast<int>(p.kind)], **options));
  }
  return make_signature(parameters, annotation_of(text.return_annotation));
}

nb::object signature_of_function(nb::handle function) {
  const nb::object overloads = function.attr("__nb_signature__");
  const bool is_method = Py_TYPE(function.ptr()) == method_type;
  std::vector<SignatureText> texts;
  std::vector<nb::object> defaults;
  for (nb::handle overload : overloads) {
    const std::optional<SignatureText> text = parse_signature_text(nb::cast<std::string>(overload[0]));
    if (!text) return any_arguments(is_method);
    texts.push_back(*text);
    defaults.push_back(nb::borrow(overload[2]));
  }
  // An overload after others that takes any arguments refuses, or completes, the calls the
  // others did not take (a record class's constructor): the signature is theirs.
  while (texts.size() > 1 && takes_any_arguments(texts.back())) {
    texts.pop_back();
    defaults.pop_back();
  }
  if (texts.empty()) return any_arguments(is_method);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (!same_parameters(texts.front(), texts[i])) return any_arguments(is_method);
  }
  try {
    return build_signature(texts.front(), defaults.front());
  } catch (const nb::python_error&) {
    // A name Python refuses as a parameter (a keyword, say): still a callable.
    return any_arguments(is_method);
  }
}

// A getter's answer, or the Python error it raised (a native failure as a RuntimeError).
template <class Answer>
PyObject* answered(Answer&& answer) {
  try {
    return answer().release().ptr();
  } catch (nb::python_error& e) {
    e.restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyObject* function_signature(PyObject* self, void*) {
  return answered([&] { return signature_of_function(self); });
}

// The signature less its first parameter (`self`), as a bound method or a class shows it.
nb::object without_first(nb::object signature) {
  const nb::tuple parameters = nb::tuple(signature.attr("parameters").attr("values")());
  if (nb::len(parameters) == 0) return signature;
  const nb::object first_kind = parameters[0].attr("kind");
  if (first_kind.is(inspect_names().kinds[2]) || first_kind.is(inspect_names().kinds[3]) ||
      first_kind.is(inspect_names().kinds[4])) {
    return signature;
  }
  nb::list rest;
  for (std::size_t i = 1; i < nb::len(parameters); ++i) rest.append(parameters[i]);
  return make_signature(rest, signature.attr("return_annotation"));
}

// A native data class's constructor takes its fields as a data class's does: each
// parameter named after a field is annotated with the field's type, and it returns None.
nb::object with_field_types(nb::handle cls, nb::object signature) {
  const nb::object own = cls.attr("__dict__");
  if (!PyMapping_HasKeyString(own.ptr(), "__dataclass_fields__")) return signature;
  const nb::object fields = own["__dataclass_fields__"];
  if (!nb::isinstance<nb::dict>(fields)) return signature;
  const nb::dict table = nb::borrow<nb::dict>(fields);
  nb::list parameters;
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    const nb::object name = parameter.attr("name");
    if (!table.contains(name)) {
      parameters.append(parameter);
      continue;
    }
    nb::dict options;
    options["annotation"] = table[name].attr("type");
    parameters.append(parameter.attr("replace")(**options));
  }
  return make_signature(parameters, nb::none());
}

// A native class answers from its native `__init__`; a class without one cannot be made
// from Python and shows `(*args, **kwargs)`. None leaves a class whose constructor is
// written in Python (a user's subclass) to inspect's own reading.
nb::object signature_of_class(nb::handle cls) {
  for (nb::handle base : nb::borrow<nb::tuple>(cls.attr("__mro__"))) {
    if (base.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type)) break;
    const nb::object own = base.attr("__dict__");
    // A signature assigned to the class itself (`cls.__signature__ = ...`); a property of
    // that name describes calls of its instances instead.
    if (PyMapping_HasKeyString(own.ptr(), "__signature__")) {
      const nb::object given = own["__signature__"];
      if (nb::isinstance(given, inspect_names().signature)) return given;
    }
    if (PyMapping_HasKeyString(own.ptr(), "__init__")) {
      const nb::object init = own["__init__"];
      if (is_native_function(init)) return with_field_types(base, without_first(signature_of_function(init)));
      if (!PyObject_TypeCheck(init.ptr(), &PyWrapperDescr_Type)) return nb::none();
    }
    if (PyMapping_HasKeyString(own.ptr(), "__new__")) {
      const nb::object make = own["__new__"];
      if (is_native_function(make)) return without_first(signature_of_function(make));
      if (!PyCFunction_Check(make.ptr())) return nb::none();
    }
  }
  return any_arguments(false);
}

// `cls.__signature__ = ...` keeps the value in the class's own dictionary, where the getter
// above (and instances) find it.
int set_class_signature(PyObject* self, PyObject* value, void*) {
  PyObject* own = reinterpret_cast<PyTypeObject*>(self)->tp_dict;
  const int status =
      value == nullptr ? PyDict_DelItemString(own, "__signature__") : PyDict_SetItemString(own, "__signature__", value);
  PyType_Modified(reinterpret_cast<PyTypeObject*>(self));
  return status;
}

PyObject* class_signature(PyObject* self, void*) {
  return answered([&] { return signature_of_class(self); });
}

// A bound method takes its function's parameters less the first (`self`).
PyObject* bound_method_signature(PyObject* self, void*) {
  return answered([&] { return without_first(signature_of_function(nb::handle(self).attr("__func__"))); });
}

PyGetSetDef function_getset = {"__signature__", function_signature, nullptr, nullptr, nullptr};
PyGetSetDef bound_method_getset = {"__signature__", bound_method_signature, nullptr, nullptr, nullptr};
PyGetSetDef class_getset = {"__signature__", class_signature, set_class_signature, nullptr, nullptr};

// nanobind's types are immutable from Python; their dictionary is still theirs to extend
// from C, and PyType_Modified drops the lookup caches that saw the old contents.
void add_getter(PyTypeObject* type, PyGetSetDef* def) {
  nb::object descriptor = nb::steal(PyDescr_NewGetSet(type, def));
  if (!descriptor.is_valid()) throw nb::python_error();
  if (PyDict_SetItemString(type->tp_dict, def->name, descriptor.ptr()) != 0) throw nb::python_error();
  PyType_Modified(type);
}

}  // namespace

bool is_native_function(nb::handle value) {
  return Py_TYPE(value.ptr()) == function_type || Py_TYPE(value.ptr()) == method_type;
}

void install_native_signatures(nb::module_& scope) {
  nb::class_<DefaultExpression> expression(scope, "_DefaultExpression");
  expression.def("__repr__", [](const DefaultExpression& d) { return d.text; });

  // One function of each kind shows which types nanobind made for this module's domain.
  nb::object function = nb::cpp_function([] {});
  nb::object method = nb::cpp_function([](nb::handle) {}, nb::is_method());
  nb::object bound = nb::steal(Py_TYPE(method.ptr())->tp_descr_get(method.ptr(), Py_None, nullptr));
  if (!bound.is_valid()) throw nb::python_error();
  function_type = Py_TYPE(function.ptr());
  method_type = Py_TYPE(method.ptr());
  add_getter(function_type, &function_getset);
  add_getter(Py_TYPE(method.ptr()), &function_getset);
  add_getter(Py_TYPE(bound.ptr()), &bound_method_getset);

  // Every native class's type derives from one root metaclass (the last before `type`);
  // a getter there is found before anything a class keeps under the same name.
  PyTypeObject* meta = Py_TYPE(expression.ptr());
  while (meta->tp_base != nullptr && meta->tp_base != &PyType_Type) meta = meta->tp_base;
  add_getter(meta, &class_getset);
}

}  // namespace pellar::common::py
