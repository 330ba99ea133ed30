#pragma once

#include <string>
#include <string_view>

namespace pellar::agent::prompts {

// The packaged system prompts: a YAML mapping from prompt name to prompt text, read as a
// safe loader reads it (plain mappings, sequences and scalars; tags build nothing).

/// The text stored under `prompt_name` in the YAML document `document`. A document that
/// does not parse or whose root is not a mapping raises `InvalidArgument`; an absent or
/// null entry raises `NotFound` ("Prompt '<name>' not found in config").
std::string prompt_from_yaml(std::string_view document, std::string_view prompt_name);

}  // namespace pellar::agent::prompts
