#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/config/operation_parameters.hpp"

namespace pellar::core::config::py {

// Operations whose left-out arguments are filled from a section of the current
// configuration, and whose actual arguments are recorded for `get_function_config`.

/// The declared parameters of a wrapped operation and their default values (unset where
/// a parameter has none), one per parameter.
struct DeclaredParameters {
  std::vector<OperationParameter> parameters;
  std::vector<nb::object> defaults;
};

/// What a wrapped operation does with named arguments it does not declare (given by the
/// caller or added from the section's "extras"): hand them on (the operation takes them
/// itself), drop them, or refuse the call with a type error naming the first. The three
/// checked policies also refuse a call that leaves a parameter without default unset.
enum class UndeclaredPolicy { kUnchecked, kPass, kDrop, kRefuse };

/// The wrapped operation: a callable that binds, fills, records, and calls the operation
/// with named arguments only. It shows the operation's name, documentation and signature
/// and binds as a method when it is a class attribute.
class ConfigFilledCall {
 public:
  /// The operation's parameters are read from `function` (a nanobind function's from its
  /// `nb::arg` declaration).
  ConfigFilledCall(nb::object function, std::string section, bool spread_extras,
                   UndeclaredPolicy policy = UndeclaredPolicy::kUnchecked);
  /// For a native operation, whose signature cannot be read back: the declared `signature`.
  ConfigFilledCall(nb::object function, nb::object signature, std::string section, bool spread_extras,
                   UndeclaredPolicy policy = UndeclaredPolicy::kUnchecked);

  nb::object call(nb::args args, nb::kwargs kwargs) const;
  /// A native body that takes every argument by name: a call hands it the arguments it bound
  /// and filled as they are, in place of calling the operation's function with them again.
  using NativeBody = std::function<nb::object(nb::kwargs)>;
  void set_native_body(NativeBody body) { native_body_ = std::move(body); }
  /// The operation itself when read from a class, else a method bound to `instance`.
  static nb::object get(nb::handle self, nb::handle instance, nb::handle owner);
  /// The operation's own `__name__` and `__qualname__`, as a wrapper shows them; any other
  /// missing attribute raises AttributeError.
  nb::object getattr(nb::str name) const;

  nb::object function() const { return function_; }
  nb::object signature() const { return signature_; }
  const std::string& section() const { return section_; }
  /// The documentation shown for the operation (unset: the operation's own).
  nb::object doc() const { return doc_; }
  void set_doc(nb::object doc) { doc_ = std::move(doc); }
  /// `__doc__`: the documentation set for the operation, else the operation's own.
  nb::object shown_doc() const { return doc_.is_valid() ? doc_ : nb::getattr(function_, "__doc__", nb::none()); }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object function_;
  nb::object signature_;
  std::string section_;
  bool spread_extras_;
  UndeclaredPolicy policy_ = UndeclaredPolicy::kUnchecked;
  nb::object doc_;
  NativeBody native_body_;
  DeclaredParameters declared_;
};

/// The call slot of the operation's class. The interpreter hands it the positional and named
/// arguments in the tuple and dictionary it made and checked; nanobind's own dispatch of a
/// `*args, **kwargs` method makes them without looking whether they came, and ends the process
/// on the null it gets when memory runs out. The call runs through `configured_call_entry`,
/// whose failures nanobind's translators turn into Python errors.
PyObject* configured_call_slot(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

/// The `tp_descr_get` slot of `ConfiguredOperation`: the operation bound to `instance`.
PyObject* configured_get_slot(PyObject* self, PyObject* instance, PyObject* owner) noexcept;
/// `self(*args, **kwargs)` of an operation, `kwargs` None when none were given; the binder
/// holds the nanobind function of it under `kConfiguredCallEntry`.
nb::object configured_call_entry(nb::handle self, nb::handle args, nb::handle kwargs);
inline constexpr const char* kConfiguredCallEntry = "config.configured_call_entry";

/// A native operation wrapped like `configured_operation` below, its parameters read from
/// its own `nb::arg` declaration.
nb::object configured_operation(nb::object fn, const std::string& section, bool spread_extras,
                                UndeclaredPolicy policy = UndeclaredPolicy::kUnchecked);

/// `_build_actual_config(function_sig, arg_names, current_wrapped_args, default_params=None)`.
nb::dict build_actual_config(nb::handle function_sig, nb::handle arg_names, nb::handle current_wrapped_args,
                             nb::handle default_params);
/// The same for an operation whose parameters are already read.
nb::dict recorded_arguments(const DeclaredParameters& declared, nb::handle arg_names, nb::handle current_wrapped_args,
                            nb::handle default_params);

/// `use_config_section_for_missing_args(section_name)`: a wrapper maker.
nb::object use_config_section_for_missing_args(const std::string& section_name);

/// `use_config_for_missing_args(fn)`: the operation wrapped under its own bare name.
nb::object use_config_for_missing_args(nb::object fn);

/// A native operation with the declared `signature` wrapped like `use_config_for_missing_args`
/// (`spread_extras`: the section's "extras" entry adds arguments) or like
/// `use_config_section_for_missing_args(section)`.
nb::object configured_operation(nb::object fn, nb::object signature, const std::string& section, bool spread_extras,
                                UndeclaredPolicy policy = UndeclaredPolicy::kUnchecked);

/// What `DataclassEnhancedJSONEncoder` writes itself: records as maps of their fields
/// (unset for any other value).
nb::object dataclass_json_value(nb::handle o);

}  // namespace pellar::core::config::py
