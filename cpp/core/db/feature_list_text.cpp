/*
 * Joins names into one comma-separated text and splits it back, so both functions must agree on
 * the escaping: the names "a,b" and "c" become a\,b,c and return as the same two names.
 */
#include "core/db/feature_list_text.hpp"

namespace pellar::core::db {

std::string join_feature_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (n > 0) out += ',';
    for (char c : names[n]) {
      if (c == ',' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

std::vector<std::string> split_feature_names(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      current += text[++i];
    } else if (text[i] == ',') {
      names.push_back(std::move(current));
      // A moved-from string holds an unspecified value, so it is emptied before the next name
      // grows in it.
      current.clear();
    } else {
      current += text[i];
    }
  }
  names.push_back(std::move(current));
  return names;
}

}  // namespace pellar::core::db
