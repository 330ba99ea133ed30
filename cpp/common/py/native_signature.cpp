#include "common/py/native_signature.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::common::py {
namespace {

using namespace nb::literals;

// The text between the parentheses of "def name(...) -> result", cut at its top-level
// commas (annotations such as `dict[str, int]` hold commas of their own).
std::vector<std::string> parameter_texts(std::string_view declaration) {
  std::vector<std::string> parts;
  const std::size_t open = declaration.find('(');
  if (open == std::string_view::npos) return parts;
  int depth = 0;
  std::string current;
  for (std::size_t i = open + 1; i < declaration.size(); ++i) {
    const char c = declaration[i];
    if (depth == 0 && c == ')') break;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && c == ',') {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) parts.push_back(current);
  for (std::string& part : parts) {
    const std::size_t first = part.find_first_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first);
  }
  return parts;
}

std::string name_of(const std::string& part) {
  std::size_t end = part.find_first_of(":= ");
  return part.substr(0, end);
}

}  // namespace

nb::object signature_of(nb::handle function) {
  nb::handle inspect = cached_module("inspect");
  nb::object overloads = nb::getattr(function, "__nb_signature__", nb::none());
  if (overloads.is_none() || nb::len(overloads) == 0) return inspect.attr("signature")(function);
  nb::object first = overloads[0];
  const std::string declaration = nb::cast<std::string>(first[0]);
  nb::object defaults = first[2];
  nb::object parameter = inspect.attr("Parameter");
  nb::object positional_or_keyword = parameter.attr("POSITIONAL_OR_KEYWORD");
  nb::object kind = positional_or_keyword;
  nb::list declared;
  for (const std::string& part : parameter_texts(declaration)) {
    if (part.empty()) continue;
    if (part == "/") {
      // Everything declared so far is positional only.
      nb::list earlier;
      for (nb::handle p : declared) earlier.append(p.attr("replace")("kind"_a = parameter.attr("POSITIONAL_ONLY")));
      declared = earlier;
      continue;
    }
    if (part == "*") {
      kind = parameter.attr("KEYWORD_ONLY");
      continue;
    }
    if (part.rfind("**", 0) == 0) {
      declared.append(parameter(name_of(part.substr(2)), parameter.attr("VAR_KEYWORD")));
      continue;
    }
    if (part.rfind("*", 0) == 0) {
      declared.append(parameter(name_of(part.substr(1)), parameter.attr("VAR_POSITIONAL")));
      kind = parameter.attr("KEYWORD_ONLY");
      continue;
    }
    const std::string name = name_of(part);
    // A default shows as `\N`: the N-th entry of the overload's defaults.
    const std::size_t marker = part.rfind("= \\");
    if (marker == std::string::npos) {
      declared.append(parameter(name, kind));
      continue;
    }
    const std::size_t index = std::stoul(part.substr(marker + 3));
    if (defaults.is_none() || index >= nb::len(defaults)) {
      throw InvalidArgument("The declaration of " + declaration + " names a default it does not hold.");
    }
    declared.append(parameter(name, kind, "default"_a = defaults[index]));
  }
  return inspect.attr("Signature")(declared);
}

}  // namespace pellar::common::py
