#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {

// The firewall's configuration: one YAML document read as plain data (tags that build
// program objects are refused), checked so that every test and interpreter class it names
// exists in the class registry and every recommendation names a firewall operation. It
// creates the configured tests and interpreters by class name.
struct ConfigParser {
  explicit ConfigParser(nb::handle config_path);
  nb::object config;

  static nb::object load_config(nb::handle config_path);
  void validate_config() const;
  void validate_tests() const;
  void validate_interpreters() const;
  void validate_recommendations() const;
  nb::dict initialize_tests() const;
  nb::dict initialize_interpreters(nb::handle data) const;
  nb::dict get_test_interpreter_mapping() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The class `class_name` of the group `module_prefix` or of its test subgroups;
/// ImportError when none has it, TypeError for a name that is not a text.
nb::object import_class(nb::handle module_prefix, nb::handle class_name);

/// Makes the class `name` reachable by the registry (done once, when the module binds).
void register_class(const std::string& name, nb::handle cls);

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
