/*
 * Decides over parameter names alone, without touching Python objects, whether a call or a
 * configuration is acceptable. Calls are checked against a list of declared parameters, while
 * ConfigSections gathers the names declared per section and later tests configurations against
 * them. Refusals are thrown as exceptions, so a check that returns has passed. Declarations must
 * precede the section checks, which know only what was declared so far.
 */
#include "core/config/operation_parameters.hpp"

#include <algorithm>

#include "common/errors.hpp"
#include "common/known_names.hpp"

namespace pellar::core::config {

bool takes_one_value(const OperationParameter& parameter) {
  return parameter.kind != ParameterKind::kVarPositional && parameter.kind != ParameterKind::kVarKeyword;
}

std::size_t positional_slots(const std::vector<OperationParameter>& parameters) {
  return static_cast<std::size_t>(std::count_if(parameters.begin(), parameters.end(), [](const auto& parameter) {
    return parameter.kind == ParameterKind::kPositionalOnly || parameter.kind == ParameterKind::kPositionalOrKeyword;
  }));
}

void check_positional_count(const std::string& operation, const std::vector<OperationParameter>& parameters,
                            std::size_t given) {
  const std::size_t slots = positional_slots(parameters);
  // ConfigFilledCall::call pairs args[i] with parameters[i] after this check, so the limit also
  // keeps that index in range. With one slot and two arguments the text reads "takes 1 positional
  // argument but 2 were given".
  if (given <= slots) return;
  throw common::TypeMismatch(operation + "() takes " + std::to_string(slots) + " positional argument" +
                             (slots == 1 ? "" : "s") + " but " + std::to_string(given) +
                             (given == 1 ? " was" : " were") + " given");
}

std::vector<std::string> missing_parameters(const std::vector<OperationParameter>& parameters,
                                            const std::set<std::string>& given) {
  std::vector<std::string> missing;
  for (const OperationParameter& parameter : parameters) {
    // Parameters with a default are listed too, which lets a configuration entry take precedence
    // over the declared default.
    if (!given.contains(parameter.name)) missing.push_back(parameter.name);
  }
  return missing;
}

void refuse_undeclared_names(const std::string& operation, const std::vector<OperationParameter>& parameters,
                             const std::vector<std::string>& given) {
  std::set<std::string> declared;
  std::vector<std::string> options;
  for (const OperationParameter& parameter : parameters) {
    // One **kwargs parameter accepts every name, so whatever was collected before it no longer
    // matters.
    if (parameter.kind == ParameterKind::kVarKeyword) return;
    if (!takes_one_value(parameter)) continue;
    declared.insert(parameter.name);
    // Both names stay accepted when given; they are only left out of the suggestions in the
    // message.
    if (parameter.name != "self" && parameter.name != "cls") options.push_back(parameter.name);
  }
  for (const std::string& name : given) {
    if (!declared.contains(name))
      throw common::TypeMismatch(common::unexpected_keyword_message(operation, name, options));
  }
}

void check_named_arguments(const std::string& operation, const std::vector<OperationParameter>& parameters,
                           const std::vector<std::string>& given, bool refuse_undeclared) {
  const std::set<std::string> named(given.begin(), given.end());
  for (const OperationParameter& parameter : parameters) {
    // Values given by position must already be in `given` under their names, or they count as
    // missing. The first gap in declaration order is the one reported.
    if (!takes_one_value(parameter) || parameter.has_default || named.contains(parameter.name)) continue;
    throw common::TypeMismatch(operation + "() missing 1 required argument: '" + parameter.name + "'");
  }
  if (!refuse_undeclared) return;
  // Variadic parameters are removed because refuse_undeclared_names returns early on **kwargs. For
  // (a, **kwargs) and the names a and b, b is therefore refused here, though the unfiltered list
  // would let it pass.
  std::vector<OperationParameter> named_only;
  for (const OperationParameter& parameter : parameters) {
    if (takes_one_value(parameter)) named_only.push_back(parameter);
  }
  refuse_undeclared_names(operation, named_only, given);
}

void ConfigSections::declare(const std::string& section, const std::vector<OperationParameter>& parameters) {
  // Indexing creates the section even when no name follows, so an operation without parameters
  // still makes its section known. Operations sharing a section add up: (a, b) and (b, c) allow a,
  // b and c.
  std::set<std::string>& names = sections_[section];
  for (const OperationParameter& parameter : parameters) {
    if (!takes_one_value(parameter) || parameter.name == "self" || parameter.name == "cls") continue;
    names.insert(parameter.name);
  }
}

void ConfigSections::check_sections(const std::vector<std::string>& sections) const {
  std::vector<std::string> known;
  for (const auto& entry : sections_) known.push_back(entry.first);
  common::refuse_unknown_names("configuration section", sections, known, "in the configuration",
                               "Name each section after the operation it configures.");
}

void ConfigSections::check_keys(const std::string& section, const std::vector<std::string>& keys) const {
  std::vector<std::string> known;
  // A section never declared leaves "extras" as its only known key.
  if (auto found = sections_.find(section); found != sections_.end()) {
    known.assign(found->second.begin(), found->second.end());
  }
  known.push_back("extras");
  common::refuse_unknown_names("configuration key", keys, known, "in the configuration section '" + section + "'",
                               "Name only parameters of " + section + " in its section.");
}

}  // namespace pellar::core::config
