/*
 * Parses a whole YAML document and picks one top-level text by name, raising a different kind of
 * error for a bad document or entry type than for an absent or null entry.
 */
#include "agent/prompts/prompt_store.hpp"

#include <yaml-cpp/yaml.h>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::prompts {

std::string prompt_from_yaml(std::string_view document, std::string_view prompt_name) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(document));
  } catch (const YAML::Exception& e) {
    throw common::InvalidArgument(common::str_cat("The prompt file is not valid YAML: ", e.what()));
  }
  if (!root.IsMap()) throw common::InvalidArgument("The prompt file's root is not a mapping.");
  std::string missing = common::str_cat("Prompt '", prompt_name, "' not found in config");
  YAML::Node entry;
  for (const auto& item : root) {
    // The scan compares keys as text and runs to the end, so of duplicate keys the last one
    // counts; no match leaves the default null node.
    if (item.first.IsScalar() && item.first.Scalar() == prompt_name) entry = item.second;
  }
  if (!entry.IsDefined() || entry.IsNull()) throw common::Error(missing);
  if (!entry.IsScalar()) throw common::InvalidArgument(common::str_cat("Prompt '", prompt_name, "' is not a text"));
  return entry.Scalar();
}

}  // namespace pellar::agent::prompts
