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

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pellar::agent::prompts {

// A YAML document as a safe loader reads it: mappings (in file order), sequences and
// scalars resolved by the YAML 1.1 rules of such a loader (null, booleans, integers,
// floats; quoted scalars and everything else stay texts).
struct YamlValue {
  enum class Kind { kNull, kBool, kInt, kFloat, kText, kSequence, kMapping };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;  // a text, or an integer too large for 64 bits (as written, base 10)
  bool big_integer = false;
  std::vector<YamlValue> items;
  std::vector<std::pair<YamlValue, YamlValue>> entries;
};

/// The document `document`; a document that does not parse raises `InvalidArgument` with
/// the reader's message. An empty document is null.
YamlValue parse_yaml_document(std::string_view document);

}  // namespace pellar::agent::prompts
