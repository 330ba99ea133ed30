#include "core/config/py/config_filled_call.hpp"

#include <map>
#include <set>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/method_binding.hpp"
#include "common/py/native_signature.hpp"
#include "common/py/text_codec.hpp"
#include "core/config/py/config_stacks.hpp"

namespace pellar::core::config::py {

using namespace nb::literals;

namespace {

constexpr int kVarPositional = 2;
constexpr int kVarKeyword = 4;

std::vector<DeclaredParameter> declared_parameters(nb::handle signature) {
  std::vector<DeclaredParameter> parameters;
  nb::object empty = common::py::cached_module("inspect").attr("Parameter").attr("empty");
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    DeclaredParameter declared;
    declared.name = nb::cast<std::string>(parameter.attr("name"));
    declared.kind = nb::cast<int>(nb::int_(parameter.attr("kind")));
    nb::object default_value = parameter.attr("default");
    if (!default_value.is(empty)) declared.default_ = default_value;
    parameters.push_back(std::move(declared));
  }
  return parameters;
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
  try {
    nb::object written =
        common::py::cached_module("json").attr("dumps")(value, "cls"_a = config.attr("DataclassEnhancedJSONEncoder"));
    *text = nb::cast<std::string>(written);
    return true;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

// Every configuration section an operation reads, with the names of the parameters the
// operations of that section declare (touched with the GIL held). A configuration file can
// name only these sections and, inside a section, only these parameters and "extras".
std::map<std::string, std::set<std::string>>& known_sections() {
  static std::map<std::string, std::set<std::string>> sections;
  return sections;
}

void register_section(const std::string& section, const std::vector<DeclaredParameter>& parameters) {
  std::set<std::string>& names = known_sections()[section];
  for (const DeclaredParameter& parameter : parameters) {
    if (parameter.kind == kVarPositional || parameter.kind == kVarKeyword) continue;
    if (parameter.name == "self" || parameter.name == "cls") continue;
    names.insert(parameter.name);
  }
}

// A configuration that names a section no operation reads, or a key the section's
// operations do not declare, is refused before the call: such entries would be ignored.
void check_configuration(const nb::dict& config, const std::string& section) {
  std::vector<std::string> sections;
  for (const auto& entry : known_sections()) sections.push_back(entry.first);
  common::refuse_unknown_names("configuration section", common::py::texts_of(config.keys()), sections,
                               "in the configuration", "Name each section after the operation it configures.");
  nb::str section_name(section.c_str(), section.size());
  if (!config.contains(section_name) || !nb::isinstance<nb::dict>(config[section_name])) return;
  const std::set<std::string>& declared = known_sections()[section];
  std::vector<std::string> keys(declared.begin(), declared.end());
  keys.push_back("extras");
  common::refuse_unknown_names(
      "configuration key", common::py::texts_of(nb::borrow<nb::dict>(config[section_name]).keys()), keys,
      "in the configuration section '" + section + "'", "Name only parameters of " + section + " in its section.");
}

}  // namespace

ConfigFilledCall::ConfigFilledCall(nb::object function, std::string section, bool spread_extras,
                                   UndeclaredPolicy policy)
    : function_(std::move(function)), section_(std::move(section)), spread_extras_(spread_extras), policy_(policy) {
  signature_ = common::py::signature_of(function_);
  parameters_ = declared_parameters(signature_);
  register_section(section_, parameters_);
}

ConfigFilledCall::ConfigFilledCall(nb::object function, nb::object signature, std::string section, bool spread_extras,
                                   UndeclaredPolicy policy)
    : function_(std::move(function)),
      signature_(std::move(signature)),
      section_(std::move(section)),
      spread_extras_(spread_extras),
      policy_(policy) {
  parameters_ = declared_parameters(signature_);
  register_section(section_, parameters_);
}

nb::object ConfigFilledCall::call(nb::args args, nb::kwargs kwargs) const {
  // 1. Binding: positional arguments pair with the positional parameters in order.
  nb::dict argv;
  std::size_t positional_slots = 0;
  for (const DeclaredParameter& parameter : parameters_) {
    if (parameter.kind <= 1) ++positional_slots;
  }
  if (args.size() > positional_slots) {
    nb::object name = nb::getattr(function_, "__name__", nb::str("operation"));
    throw common::TypeMismatch(nb::cast<std::string>(common::py::to_str(name)) + "() takes " +
                               std::to_string(positional_slots) + " positional arguments but " +
                               std::to_string(args.size()) + " were given");
  }
  for (std::size_t i = 0; i < args.size(); ++i) argv[parameters_[i].name.c_str()] = args[i];
  for (auto [name, value] : kwargs) argv[name] = value;

  // 2. Missing names, in declaration order.
  nb::list missing;
  for (const DeclaredParameter& parameter : parameters_) {
    if (!argv.contains(parameter.name.c_str())) missing.append(nb::str(parameter.name.c_str()));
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
    check_declared(argv);
    for (const DeclaredParameter& parameter : parameters_) {
      if (parameter.default_.is_valid() && !argv.contains(parameter.name.c_str())) {
        argv[parameter.name.c_str()] = parameter.default_;
      }
    }
  }

  // 5. Recording.
  nb::list arg_names;
  for (const DeclaredParameter& parameter : parameters_) arg_names.append(nb::str(parameter.name.c_str()));
  nb::dict recorded = recorded_arguments(parameters_, arg_names, argv, section);
  nb::borrow<nb::dict>(config_state("_current_overriden_config"))[section_name] = recorded;

  // 6.-7. The call, with the section name on the stack while it runs.
  nb::list names = nb::borrow<nb::list>(config_state("_current_scan_names"));
  names.append(section_name);
  struct PopOnExit {
    nb::list& names;
    ~PopOnExit() {
      if (names.size() > 0) {
        PyObject* popped = PyObject_CallMethod(names.ptr(), "pop", nullptr);
        if (popped == nullptr) {
          PyErr_Clear();
        } else {
          Py_DECREF(popped);
        }
      }
    }
  } pop_on_exit{names};
  if (policy_ == UndeclaredPolicy::kDrop) {
    nb::dict declared;
    for (const DeclaredParameter& parameter : parameters_) {
      nb::str name(parameter.name.c_str());
      if (argv.contains(name)) declared[name] = argv[name];
    }
    return function_(**declared);
  }
  return function_(**argv);
}

void ConfigFilledCall::check_declared(const nb::dict& argv) const {
  const std::string name =
      nb::cast<std::string>(common::py::to_str(nb::getattr(function_, "__name__", nb::str("operation"))));
  for (const DeclaredParameter& parameter : parameters_) {
    if (parameter.kind == kVarPositional || parameter.kind == kVarKeyword || parameter.default_.is_valid()) continue;
    if (!argv.contains(parameter.name.c_str())) {
      throw common::TypeMismatch(name + "() missing 1 required argument: '" + parameter.name + "'");
    }
  }
  if (policy_ != UndeclaredPolicy::kRefuse) return;
  for (auto [key, value] : argv) {
    const std::string given = nb::cast<std::string>(common::py::to_str(key));
    bool declared = false;
    for (const DeclaredParameter& parameter : parameters_) {
      if (parameter.name == given && parameter.kind != kVarPositional && parameter.kind != kVarKeyword) declared = true;
    }
    if (!declared) {
      std::vector<std::string> options;
      for (const DeclaredParameter& parameter : parameters_) {
        if (parameter.kind != kVarPositional && parameter.kind != kVarKeyword && parameter.name != "self" &&
            parameter.name != "cls") {
          options.push_back(parameter.name);
        }
      }
      throw common::TypeMismatch(name + "() got an unexpected keyword argument '" + given +
                                 "'; the options that exist are: " + common::listed_names(options) + ".");
    }
  }
}

int ConfigFilledCall::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, function_, signature_, doc_)) return result;
  for (const DeclaredParameter& parameter : parameters_) {
    if (int result = common::py::visit_all(visit, arg, parameter.default_)) return result;
  }
  return 0;
}

void ConfigFilledCall::clear() {
  function_ = nb::object();
  signature_ = nb::object();
  doc_ = nb::object();
  parameters_.clear();
}

nb::dict build_actual_config(nb::handle function_sig, nb::handle arg_names, nb::handle current_wrapped_args,
                             nb::handle default_params) {
  return recorded_arguments(declared_parameters(function_sig), arg_names, current_wrapped_args, default_params);
}

nb::dict recorded_arguments(const std::vector<DeclaredParameter>& parameters, nb::handle arg_names,
                            nb::handle current_wrapped_args, nb::handle default_params) {
  nb::dict current = nb::borrow<nb::dict>(current_wrapped_args);
  nb::dict copy = nb::borrow<nb::dict>(current.attr("copy")());
  for (const char* name : {"self", "cls"}) {
    if (copy.contains(name)) nb::del(copy[name]);
  }
  nb::list names = nb::list(arg_names);
  for (const DeclaredParameter& parameter : parameters) {
    if (!current.contains(parameter.name.c_str()) && parameter.default_.is_valid()) {
      copy[parameter.name.c_str()] = parameter.default_;
    }
  }
  const bool have_section = !default_params.is_none();
  for (nb::handle name : names) {
    if (!copy.contains(name)) continue;
    std::string text;
    if (!json_writable(copy[name], &text)) {
      nb::del(copy[name]);
    } else if (text == "null" && have_section && !default_params.attr("__contains__")(name).is(nb::handle(Py_True))) {
      nb::del(copy[name]);
    }
  }
  if (!copy.contains("extras")) {
    nb::dict extras;
    for (nb::handle key : nb::list(copy.attr("keys")())) {
      if (!common::py::sequence_contains(names, key)) extras[key] = copy[key];
    }
    if (extras.size() > 0) {
      for (nb::handle key : nb::list(extras.attr("keys")())) nb::del(copy[key]);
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
  if (nb::cast<bool>(dataclasses.attr("is_dataclass")(o)) && !PyType_Check(o.ptr())) {
    return dataclasses.attr("asdict")(o);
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
