#include "core/config/py/config_filled_call.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/method_binding.hpp"
#include "common/py/native_signature.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "core/config/py/config_stacks.hpp"

namespace pellar::core::config::py {

using namespace nb::literals;

namespace {

DeclaredParameters declared_parameters(nb::handle signature) {
  DeclaredParameters declared;
  nb::object empty = common::py::cached_module("inspect").attr("Parameter").attr("empty");
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    nb::object default_value = parameter.attr("default");
    const bool has_default = !default_value.is(empty);
    declared.parameters.push_back({nb::cast<std::string>(parameter.attr("name")),
                                   static_cast<ParameterKind>(nb::cast<int>(nb::int_(parameter.attr("kind")))),
                                   has_default});
    declared.defaults.push_back(has_default ? default_value : nb::object());
  }
  return declared;
}

// The names of the keys of `values`, as texts.
std::vector<std::string> key_names(const nb::dict& values) {
  std::vector<std::string> names;
  names.reserve(values.size());
  for (auto [key, value] : values) names.push_back(nb::cast<std::string>(common::py::to_str(key)));
  return names;
}

std::string operation_name(nb::handle function) {
  // The name as a text made here: nanobind's lookup of a literal name with a default makes
  // that text where no failure may leave it, and ends the process when memory runs out.
  return nb::cast<std::string>(common::py::to_str(nb::getattr(function, nb::str("__name__"), nb::str("operation"))));
}

enum class Writable { kYes, kNo, kAsk };

// What the library's encoder would make of `value`, decided without running it where that is
// certain: None, truth values, integers, floats and texts are written, and so are lists,
// tuples and dictionaries of them; an object of no class the encoder writes itself and no
// data class is refused by it. Anything else (subclasses of those types, data classes, deep
// nesting, keys of other kinds) is left to the encoder.
Writable plain_json(nb::handle value, int depth) {
  PyObject* o = value.ptr();
  if (o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o)) {
    return Writable::kYes;
  }
  if (depth > 16) return Writable::kAsk;
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    for (nb::handle item : value) {
      const Writable inner = plain_json(item, depth + 1);
      if (inner != Writable::kYes) return inner;
    }
    return Writable::kYes;
  }
  if (PyDict_CheckExact(o)) {
    for (auto [key, item] : nb::borrow<nb::dict>(value)) {
      PyObject* k = key.ptr();
      const bool plain_key =
          k == Py_None || PyBool_Check(k) || PyLong_CheckExact(k) || PyFloat_CheckExact(k) || PyUnicode_CheckExact(k);
      if (!plain_key) return Writable::kAsk;
      const Writable inner = plain_json(item, depth + 1);
      if (inner != Writable::kYes) return inner;
    }
    return Writable::kYes;
  }
  if (PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o) || PyList_Check(o) || PyTuple_Check(o) ||
      PyDict_Check(o) || PyType_Check(o)) {
    return Writable::kAsk;
  }
  // The encoder's `default` writes data classes (a class holding the field table) only.
  if (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__dataclass_fields__")) return Writable::kAsk;
  return Writable::kNo;
}

// Whether `value` can be written as JSON by the library's encoder; any failure of the
// writer only leaves the value out of the record.
bool json_writable(nb::handle value, std::string* text) {
  switch (plain_json(value, 0)) {
    case Writable::kYes:
      *text = value.is_none() ? "null" : "";
      return true;
    case Writable::kNo:
      return false;
    case Writable::kAsk:
      break;
  }
  nb::object config = config_module();
  nb::dict options = common::py::new_dict();
  common::py::set_named_item(options, "cls",
                             config.attr(nb::handle(common::py::interned_name("DataclassEnhancedJSONEncoder"))));
  nb::object dumps = common::py::cached_module("json").attr(nb::handle(common::py::interned_name("dumps")));
  try {
    nb::object written = common::py::call_with(dumps, common::py::tuple_of(value), options);
    *text = nb::cast<std::string>(written);
    return true;
  } catch (nb::python_error& error) {
    // Memory running out is the call's failure, not a value the encoder refuses.
    if (!error.matches(PyExc_Exception) || error.matches(PyExc_MemoryError)) throw;
    return false;
  }
}

// The sections every configured operation reads (touched with the GIL held).
ConfigSections& known_sections() {
  static ConfigSections sections;
  return sections;
}

// A configuration that names a section no operation reads, or a key the section's
// operations do not declare, is refused before the call: such entries would be ignored.
void check_configuration(const nb::dict& config, const std::string& section) {
  known_sections().check_sections(common::py::texts_of(config.keys()));
  nb::str section_name(section.c_str(), section.size());
  if (!config.contains(section_name) || !nb::isinstance<nb::dict>(config[section_name])) return;
  known_sections().check_keys(section, common::py::texts_of(nb::borrow<nb::dict>(config[section_name]).keys()));
}

}  // namespace

ConfigFilledCall::ConfigFilledCall(nb::object function, std::string section, bool spread_extras,
                                   UndeclaredPolicy policy)
    : function_(std::move(function)), section_(std::move(section)), spread_extras_(spread_extras), policy_(policy) {
  signature_ = common::py::signature_of(function_);
  declared_ = declared_parameters(signature_);
  known_sections().declare(section_, declared_.parameters);
}

ConfigFilledCall::ConfigFilledCall(nb::object function, nb::object signature, std::string section, bool spread_extras,
                                   UndeclaredPolicy policy)
    : function_(std::move(function)),
      signature_(std::move(signature)),
      section_(std::move(section)),
      spread_extras_(spread_extras),
      policy_(policy) {
  declared_ = declared_parameters(signature_);
  known_sections().declare(section_, declared_.parameters);
}

nb::object ConfigFilledCall::call(nb::args args, nb::kwargs kwargs) const {
  // 1. Binding: positional arguments pair with the positional parameters in order.
  const std::vector<OperationParameter>& parameters = declared_.parameters;
  check_positional_count(operation_name(function_), parameters, args.size());
  nb::dict argv = common::py::new_dict();
  for (std::size_t i = 0; i < args.size(); ++i) argv[parameters[i].name.c_str()] = args[i];
  for (auto [name, value] : kwargs) argv[name] = value;

  // 2. Missing names, in declaration order.
  const std::vector<std::string> given = key_names(argv);
  nb::list missing = common::py::new_list();
  for (const std::string& name : missing_parameters(parameters, {given.begin(), given.end()})) {
    missing.append(nb::str(name.c_str(), name.size()));
  }

  // 3.-4. Filling from the section of the current configuration.
  nb::object section = nb::none();
  nb::object config = get_config();
  nb::str section_name(section_.c_str(), section_.size());
  if (!config.is_none() && nb::isinstance<nb::dict>(config))
    check_configuration(nb::borrow<nb::dict>(config), section_);
  if (!config.is_none() && missing.size() > 0 && nb::isinstance<nb::dict>(config) &&
      nb::borrow<nb::dict>(config).contains(section_name)) {
    nb::object candidate = config[section_name];
    if (nb::isinstance<nb::dict>(candidate)) {
      section = candidate;
      nb::dict entries = nb::borrow<nb::dict>(section);
      nb::dict mappings = nb::borrow<nb::dict>(config_state("INSTANCE_MAPPINGS"));
      for (nb::handle name : missing) {
        if (!entries.contains(name)) continue;
        nb::object value = entries[name];
        if (mappings.contains(name)) {
          if (!nb::isinstance<nb::dict>(value)) {
            throw common::TypeMismatch("The configuration entry " + nb::cast<std::string>(name) +
                                       " must be an object of named fields");
          }
          value = mappings[name](**nb::borrow<nb::dict>(value));
        }
        argv[name] = value;
      }
      nb::str extras_name("extras");
      if (spread_extras_ && entries.contains(extras_name) && !common::py::sequence_contains(missing, extras_name) &&
          nb::isinstance<nb::dict>(entries[extras_name])) {
        for (auto [name, value] : nb::borrow<nb::dict>(entries[extras_name])) {
          if (!argv.contains(name)) argv[name] = value;
        }
      }
    }
  }

  // The declaration's checks, before anything is recorded or run; a checked operation
  // receives its declared defaults by name too (its own function declares none).
  if (policy_ != UndeclaredPolicy::kUnchecked) {
    check_named_arguments(operation_name(function_), parameters, key_names(argv), policy_ == UndeclaredPolicy::kRefuse);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (declared_.defaults[i].is_valid() && !argv.contains(parameters[i].name.c_str())) {
        argv[parameters[i].name.c_str()] = declared_.defaults[i];
      }
    }
  }

  // 5. Recording.
  nb::list arg_names = common::py::new_list();
  for (const OperationParameter& parameter : parameters) arg_names.append(nb::str(parameter.name.c_str()));
  nb::dict recorded = recorded_arguments(declared_, arg_names, argv, section);
  nb::borrow<nb::dict>(config_state("_current_overriden_config"))[section_name] = recorded;

  // A name the caller misspelt (recorded with the extras above) is refused with the names
  // there are, where nanobind would answer it with the whole declaration; an operation that
  // checks its names itself keeps its own rule.
  if (policy_ == UndeclaredPolicy::kUnchecked) {
    refuse_undeclared_names(operation_name(function_), parameters, key_names(kwargs));
  }

  // 6.-7. The call, with the section name on the stack while it runs.
  nb::list names = nb::borrow<nb::list>(config_state("_current_scan_names"));
  names.append(section_name);
  struct PopOnExit {
    nb::list& names;
    ~PopOnExit() {
      // Run while an error may be pending (nanobind leaves Python's MemoryError beneath its
      // own), which the pop neither sees nor clears.
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      const Py_ssize_t size = PySequence_Size(names.ptr());
      if (size < 0 || (size > 0 && PySequence_DelItem(names.ptr(), size - 1) != 0)) PyErr_Clear();
      PyErr_Restore(type, value, traceback);
    }
  } pop_on_exit{names};
  if (policy_ == UndeclaredPolicy::kDrop) {
    nb::dict declared = common::py::new_dict();
    for (const OperationParameter& parameter : parameters) {
      nb::str name(parameter.name.c_str());
      if (argv.contains(name)) declared[name] = argv[name];
    }
    argv = declared;
  }
  if (native_body_) return native_body_(nb::borrow<nb::kwargs>(argv));
  return function_(**argv);
}

nb::object configured_call_entry(nb::handle self, nb::handle args, nb::handle kwargs) {
  if (!nb::isinstance<ConfigFilledCall>(self) || !PyTuple_Check(args.ptr()) ||
      !(kwargs.is_none() || PyDict_Check(kwargs.ptr()))) {
    throw common::TypeMismatch("A configured operation is called with a tuple of arguments and a dict of named ones.");
  }
  nb::kwargs named;
  if (kwargs.is_none()) {
    PyObject* made = PyDict_New();
    if (made == nullptr) throw nb::python_error();
    named = nb::steal<nb::kwargs>(made);
  } else {
    named = nb::borrow<nb::kwargs>(kwargs);
  }
  return common::py::run_out_of_memory_named(common::py::kOutOfMemory, [&] {
    return nb::inst_ptr<ConfigFilledCall>(self)->call(nb::borrow<nb::args>(args), std::move(named));
  });
}

PyObject* configured_call_slot(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  try {
    nb::object entry = common::py::held_object(kConfiguredCallEntry);
    PyObject* stack[] = {self, args, kwargs != nullptr ? kwargs : Py_None};
    PyObject* result = PyObject_Vectorcall(entry.ptr(), stack, 3, nullptr);
    // nanobind's dispatch of the entry may itself run out of memory before the entry runs.
    if (result == nullptr) common::py::name_pending_memory_error(common::py::kOutOfMemory);
    return result;
  } catch (...) {
    common::py::set_slot_error();
  }
  common::py::name_pending_memory_error(common::py::kOutOfMemory);
  return nullptr;
}

PyObject* configured_get_slot(PyObject* self, PyObject* instance, PyObject* owner) noexcept {
  try {
    return ConfigFilledCall::get(self, instance != nullptr ? instance : Py_None, owner != nullptr ? owner : Py_None)
        .release()
        .ptr();
  } catch (...) {
    common::py::set_slot_error();
  }
  common::py::name_pending_memory_error(common::py::kOutOfMemory);
  return nullptr;
}

int ConfigFilledCall::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, function_, signature_, doc_)) return result;
  for (const nb::object& value : declared_.defaults) {
    if (int result = common::py::visit_all(visit, arg, value)) return result;
  }
  return 0;
}

void ConfigFilledCall::clear() {
  native_body_ = {};
  function_ = nb::object();
  signature_ = nb::object();
  doc_ = nb::object();
  declared_ = {};
}

nb::dict build_actual_config(nb::handle function_sig, nb::handle arg_names, nb::handle current_wrapped_args,
                             nb::handle default_params) {
  return recorded_arguments(declared_parameters(function_sig), arg_names, current_wrapped_args, default_params);
}

nb::dict recorded_arguments(const DeclaredParameters& declared, nb::handle arg_names, nb::handle current_wrapped_args,
                            nb::handle default_params) {
  nb::dict current = nb::borrow<nb::dict>(current_wrapped_args);
  nb::dict copy = nb::borrow<nb::dict>(current.attr(nb::str("copy"))());
  for (const char* name : {"self", "cls"}) {
    if (copy.contains(name)) nb::del(copy[name]);
  }
  nb::list names = nb::list(arg_names);
  for (std::size_t i = 0; i < declared.parameters.size(); ++i) {
    const char* name = declared.parameters[i].name.c_str();
    if (!current.contains(name) && declared.defaults[i].is_valid()) copy[name] = declared.defaults[i];
  }
  const bool have_section = !default_params.is_none();
  for (nb::handle name : names) {
    if (!copy.contains(name)) continue;
    std::string text;
    if (!json_writable(copy[name], &text)) {
      nb::del(copy[name]);
    } else if (text == "null" && have_section &&
               !default_params.attr(nb::str("__contains__"))(name).is(nb::handle(Py_True))) {
      nb::del(copy[name]);
    }
  }
  if (!copy.contains("extras")) {
    nb::dict extras = common::py::new_dict();
    for (nb::handle key : nb::list(copy.attr(nb::str("keys"))())) {
      if (!common::py::sequence_contains(names, key)) extras[key] = copy[key];
    }
    if (extras.size() > 0) {
      for (nb::handle key : nb::list(extras.attr(nb::str("keys"))())) nb::del(copy[key]);
      copy["extras"] = extras;
    }
  }
  return copy;
}

nb::object use_config_section_for_missing_args(const std::string& section_name) {
  return nb::cpp_function(
      [section_name](nb::object fn) { return nb::cast(ConfigFilledCall(std::move(fn), section_name, false)); },
      nb::arg("fn"), nb::name("decorator"));
}

nb::object use_config_for_missing_args(nb::object fn) {
  std::string name = nb::cast<std::string>(common::py::to_str(fn.attr("__name__")));
  return nb::cast(ConfigFilledCall(std::move(fn), name, true));
}

nb::object configured_operation(nb::object fn, nb::object signature, const std::string& section, bool spread_extras,
                                UndeclaredPolicy policy) {
  return nb::cast(ConfigFilledCall(std::move(fn), std::move(signature), section, spread_extras, policy));
}

nb::object configured_operation(nb::object fn, const std::string& section, bool spread_extras,
                                UndeclaredPolicy policy) {
  return nb::cast(ConfigFilledCall(std::move(fn), section, spread_extras, policy));
}

nb::object dataclass_json_value(nb::handle o) {
  nb::handle dataclasses = common::py::cached_module("dataclasses");
  if (nb::cast<bool>(dataclasses.attr(common::py::named("is_dataclass"))(o)) && !PyType_Check(o.ptr())) {
    return dataclasses.attr(common::py::named("asdict"))(o);
  }
  return nb::object();
}

nb::object ConfigFilledCall::get(nb::handle self, nb::handle instance, nb::handle) {
  return common::py::method_for(self, instance);
}

nb::object ConfigFilledCall::getattr(nb::str name) const {
  const std::string text = nb::cast<std::string>(name);
  if (text == "__name__" || text == "__qualname__") return function_.attr(name);
  PyErr_SetObject(PyExc_AttributeError, name.ptr());
  throw nb::python_error();
}

}  // namespace pellar::core::config::py
