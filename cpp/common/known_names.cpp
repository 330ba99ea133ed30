/*
 * Compares given names with known ones and words the resulting errors. The refusing function
 * filters first and builds a message only if something is left over, and both message builders
 * share one routine for listing the valid names.
 */
#include "common/known_names.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace pellar::common {

std::vector<std::string> unknown_names(const std::vector<std::string>& given, const std::vector<std::string>& known) {
  std::vector<std::string> unknown;
  for (const std::string& name : given) {
    // Matching is exact, so a difference in case makes a name unknown.
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // The result doubles as the record of names already seen: given b, c, b with only c known, it
    // yields just b.
    if (std::find(unknown.begin(), unknown.end(), name) != unknown.end()) continue;
    unknown.push_back(name);
  }
  return unknown;
}

// The list is taken by value, so sorting leaves the caller's order alone. Sorting must come first
// because std::unique drops only adjacent duplicates.
std::string listed_names(std::vector<std::string> known) {
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  if (known.empty()) return "none";
  std::string text;
  for (const std::string& name : known) {
    if (!text.empty()) text += ", ";
    text += "'" + name + "'";
  }
  return text;
}

std::string unknown_names_message(std::string_view kind, const std::vector<std::string>& unknown,
                                  const std::vector<std::string>& known, std::string_view where,
                                  std::string_view advice) {
  std::string text = "Unknown ";
  text += kind;
  if (unknown.size() > 1) text += "s";
  // The first name follows a space and later ones a comma, so two names read: Unknown keys 'x',
  // 'y'.
  for (std::size_t i = 0; i < unknown.size(); ++i) text += (i == 0 ? " '" : ", '") + unknown[i] + "'";
  if (!where.empty()) {
    text += " ";
    text += where;
  }
  text += "; the ";
  text += kind;
  text += "s that exist are: ";
  text += listed_names(known);
  text += ".";
  if (!advice.empty()) {
    text += " ";
    text += advice;
  }
  return text;
}

std::string unexpected_keyword_message(std::string_view operation, std::string_view keyword,
                                       const std::vector<std::string>& options) {
  std::string text(operation);
  text.append("() got an unexpected keyword argument '").append(keyword).append("'; the options that exist are: ");
  return text.append(listed_names(options)).append(".");
}

void refuse_unknown_names(std::string_view kind, const std::vector<std::string>& given,
                          const std::vector<std::string>& known, std::string_view where, std::string_view advice) {
  const std::vector<std::string> unknown = unknown_names(given, known);
  // An empty `given` passes even when `known` is empty too.
  if (unknown.empty()) return;
  throw InvalidArgument(unknown_names_message(kind, unknown, known, where, advice));
}

}  // namespace pellar::common
