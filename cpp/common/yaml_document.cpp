/*
 * Turns YAML text into a tree of plain values in two stages: yaml-cpp parses the text into nodes,
 * then a recursive walk copies them into YamlValue. The walk can check a node's tag before its
 * content, and sends untagged plain scalars through a chain of patterns that picks null, boolean,
 * integer, float or text. Parse failures and refused tags both reach the caller as
 * InvalidArgument.
 */
#include "common/yaml_document.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::common {
namespace {

std::string without_underscores(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// Expects text that already matched the integer pattern, since nothing here checks where strtoull
// stopped. The sign comes off first so that the base prefix is at the front: "-0x1F" becomes
// "0x1F", then "1F" in base 16, giving -31, and "017" is read in base 8 as 15. A lone "0" stays in
// base 10.
YamlValue resolve_integer(const std::string& written) {
  std::string digits = without_underscores(written);
  bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : 2;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.erase(0, 1);
  }
  YamlValue value;
  value.kind = YamlValue::Kind::kInt;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would send
  // a small number down the big-integer path.
  errno = 0;
  unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE || magnitude > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    // Beyond 64 bits: kept as decimal text for the interpreter's own integers (base 10 only).
    value.big_integer = true;
    value.text = (negative ? "-" : "") + digits;
    return value;
  }
  value.integer = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return value;
}

// Each pattern must match the whole text, and what none of them takes stays a text. A float needs
// a point, and its exponent a sign: "1.5e+3" is 1500, while "1e5" and "1.5e3" are texts.
YamlValue resolve_plain_scalar(const std::string& text) {
  // The empty last alternative makes an empty plain scalar null.
  static const std::regex null_form("~|null|Null|NULL|");
  static const std::regex true_form("yes|Yes|YES|true|True|TRUE|on|On|ON");
  static const std::regex false_form("no|No|NO|false|False|FALSE|off|Off|OFF");
  static const std::regex int_form("[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+");
  static const std::regex float_form("[-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9][0-9_]*([eE][-+][0-9]+)?");
  static const std::regex inf_form("[-+]?\\.(inf|Inf|INF)");
  static const std::regex nan_form("\\.(nan|NaN|NAN)");
  YamlValue value;
  if (std::regex_match(text, null_form)) return value;
  if (std::regex_match(text, true_form) || std::regex_match(text, false_form)) {
    value.kind = YamlValue::Kind::kBool;
    value.boolean = std::regex_match(text, true_form);
    return value;
  }
  if (std::regex_match(text, int_form)) return resolve_integer(text);
  if (std::regex_match(text, float_form)) {
    value.kind = YamlValue::Kind::kFloat;
    value.number = std::strtod(without_underscores(text).c_str(), nullptr);
    return value;
  }
  if (std::regex_match(text, inf_form)) {
    value.kind = YamlValue::Kind::kFloat;
    value.number = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return value;
  }
  if (std::regex_match(text, nan_form)) {
    value.kind = YamlValue::Kind::kFloat;
    value.number = std::numeric_limits<double>::quiet_NaN();
    return value;
  }
  value.kind = YamlValue::Kind::kText;
  value.text = text;
  return value;
}

// The tags a safe loader resolves: none given, a quoted scalar ("!"), and the standard
// types of the YAML type repository.
bool resolvable_tag(const std::string& tag) {
  static constexpr const char* kStandard[] = {"str",    "int",       "float", "bool",  "null", "seq",   "map",
                                              "binary", "timestamp", "omap",  "pairs", "set",  "merge", "value"};
  if (tag.empty() || tag == "?" || tag == "!") return true;
  constexpr std::string_view kRepository = "tag:yaml.org,2002:";
  if (tag.rfind(kRepository, 0) != 0) return false;
  const std::string type = tag.substr(kRepository.size());
  // The rest of the tag must equal a listed name, so "python/tuple" is turned down even behind the
  // standard prefix.
  for (const char* standard : kStandard) {
    if (type == standard) return true;
  }
  return false;
}

YamlValue convert(const YAML::Node& node, YamlTags tags) {
  // Each node passes here before its children are converted, mapping keys included, so one refused
  // tag at any depth ends the whole conversion.
  if (tags == YamlTags::kRefuse && node.IsDefined() && !resolvable_tag(node.Tag())) {
    throw InvalidArgument(
        str_cat("The document holds the tag '", node.Tag(), "', which a plain-data reader does not resolve."));
  }
  YamlValue value;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return value;
    case YAML::NodeType::Scalar:
      // A quoted scalar (tag "!") or one with an explicit tag stays a text.
      if (node.Tag() == "?") return resolve_plain_scalar(node.Scalar());
      value.kind = YamlValue::Kind::kText;
      value.text = node.Scalar();
      return value;
    case YAML::NodeType::Sequence:
      value.kind = YamlValue::Kind::kSequence;
      for (const auto& item : node) value.items.push_back(convert(item, tags));
      return value;
    case YAML::NodeType::Map:
      value.kind = YamlValue::Kind::kMapping;
      // Keys go through the same conversion as values, so a key can be of any kind; pairs are
      // appended without looking for an equal key.
      for (const auto& item : node) value.entries.emplace_back(convert(item.first, tags), convert(item.second, tags));
      return value;
  }
  return value;
}

}  // namespace

YamlValue parse_yaml_document(std::string_view document, YamlTags tags) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(document));
  } catch (const YAML::Exception& e) {
    throw InvalidArgument(str_cat("The document is not valid YAML: ", e.what()));
  }
  // Stays outside the try, so a refused tag keeps its own message.
  return convert(root, tags);
}

}  // namespace pellar::common
