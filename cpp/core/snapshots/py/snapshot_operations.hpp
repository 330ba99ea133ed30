#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/config/py/config_filled_call.hpp"

namespace pellar::core::snapshots::py {

// The declaration of one scan operation of a snapshot kind: its options in order with
// their defaults, whether further named options are declared, what happens to undeclared
// ones, and the body that runs with every option by name. The operation is wrapped so
// that a configuration section named after it fills the options a call leaves out.

struct OperationOption {
  const char* name;
  nb::object default_;  // unset: required
  const char* annotation = nullptr;  // the parameter's type as a stub writes it; unset: none
};

struct OperationDeclaration {
  const char* name;
  const char* doc;
  std::vector<OperationOption> options;
  const char* returns = nullptr;  // the annotation of the result, a qualified name; unset: none
  bool var_keyword = false;    // declares `**kwargs`
  bool keyword_only = false;   // options by name only
  config::py::UndeclaredPolicy policy = config::py::UndeclaredPolicy::kRefuse;
  std::function<nb::object(nb::handle self, nb::kwargs kwargs)> body;
};

/// Sets the wrapped operation as the attribute `declaration.name` of the class `cls`.
void add_operation(nb::handle cls, OperationDeclaration declaration);

/// The option `name` of a body's arguments (always present: the wrapper passes them all).
nb::object option(const nb::kwargs& kwargs, const char* name);

/// The further named options of a body's arguments: all but `declared` and `self`.
nb::dict further_options(const nb::kwargs& kwargs, const std::vector<OperationOption>& declared);

/// The default issue limit as a Python integer.
nb::object issue_limit_default();

/// The options of one call by name, then the further ones.
nb::kwargs named_options(std::initializer_list<std::pair<const char*, nb::handle>> options,
                         const nb::kwargs& further = {});

/// Sets `function`, a nanobind function that declares the operation's options (its
/// signature is the operation's), as the operation `name` of the class `cls`, documented by
/// `doc` and wrapped so that a configuration section named after it fills the options a
/// call leaves out. An option it does not declare is refused, naming those it has (a
/// misspelt option would otherwise be dropped silently, also where the operation shows
/// further named options).
void add_declared_operation(nb::handle cls, const char* name, const char* doc, nb::object function);

/// The pipeline-based scan operations of `Snapshot`: segment searches, bias sources and
/// leakage; and those over the data themselves.
void add_pipeline_scan_operations(nb::handle cls);
void add_data_scan_operations(nb::handle cls);

}  // namespace pellar::core::snapshots::py
