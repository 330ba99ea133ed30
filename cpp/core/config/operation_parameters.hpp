#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pellar::core::config {

// The parameters a configured operation declares, and the decisions taken over their names
// before the operation runs: how many arguments it takes by position, which of its
// parameters a call leaves out, whether the call names everything the operation needs and
// nothing it does not declare, and which configuration sections and keys exist at all.

/// The kinds of a parameter, numbered as Python's `inspect.Parameter` numbers them.
enum class ParameterKind : int {
  kPositionalOnly = 0,
  kPositionalOrKeyword = 1,
  kVarPositional = 2,
  kKeywordOnly = 3,
  kVarKeyword = 4,
};

struct OperationParameter {
  std::string name;
  ParameterKind kind = ParameterKind::kPositionalOrKeyword;
  bool has_default = false;
};

/// Whether the parameter takes one value of its own name (not `*args` or `**kwargs`).
bool takes_one_value(const OperationParameter& parameter);

/// How many arguments the parameters take by position.
std::size_t positional_slots(const std::vector<OperationParameter>& parameters);

/// Fails (TypeError) as Python does when a call of `operation` gives `given` positional
/// arguments and the parameters take fewer.
void check_positional_count(const std::string& operation, const std::vector<OperationParameter>& parameters,
                            std::size_t given);

/// The names of the parameters that `given` does not name, in declaration order.
std::vector<std::string> missing_parameters(const std::vector<OperationParameter>& parameters,
                                            const std::set<std::string>& given);

/// Fails (TypeError, `common::unexpected_keyword_message`) when `given` names an argument the
/// parameters do not declare; parameters with `**kwargs` take any name.
void refuse_undeclared_names(const std::string& operation, const std::vector<OperationParameter>& parameters,
                             const std::vector<std::string>& given);

/// Fails (TypeError) when the named arguments `given` (in the order given) leave a parameter
/// without default unset, and with `refuse_undeclared` also when one of them is not a
/// declared parameter (the message then lists the parameters a caller may name).
void check_named_arguments(const std::string& operation, const std::vector<OperationParameter>& parameters,
                           const std::vector<std::string>& given, bool refuse_undeclared);

/// Every configuration section an operation reads, with the parameters the operations of
/// that section declare. A configuration can name only these sections and, inside a
/// section, only these parameters and "extras".
class ConfigSections {
 public:
  /// Records that an operation reading `section` declares `parameters` (`self`, `cls`,
  /// `*args` and `**kwargs` are no keys of a section).
  void declare(const std::string& section, const std::vector<OperationParameter>& parameters);

  /// Fails (ValueError) when `sections` names a section no operation reads.
  void check_sections(const std::vector<std::string>& sections) const;

  /// Fails (ValueError) when `keys`, the entries of `section`, name a key that section's
  /// operations do not declare.
  void check_keys(const std::string& section, const std::vector<std::string>& keys) const;

 private:
  std::map<std::string, std::set<std::string>> sections_;
};

}  // namespace pellar::core::config
