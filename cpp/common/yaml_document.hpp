#pragma once

#include <string>
#include <string_view>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pellar::common {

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

/// What happens to a node whose tag a safe loader would not resolve (a program object
/// such as "!!python/object:..." or a local tag): kept as a text, or refused.
enum class YamlTags { kKeepAsText, kRefuse };

/// The document `document`; a document that does not parse (or, with `YamlTags::kRefuse`,
/// holds a tag that builds program objects) raises `InvalidArgument` with the reason. An
/// empty document is null.
YamlValue parse_yaml_document(std::string_view document, YamlTags tags = YamlTags::kKeepAsText);

}  // namespace pellar::common
