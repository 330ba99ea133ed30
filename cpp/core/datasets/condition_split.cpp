/*
 * Scans the text once from the left for its last top-level conjunction, but only when no node of
 * the parsed tree is a disjunction, at whatever depth.
 */
#include "core/datasets/condition_split.hpp"

namespace pellar::core::datasets {

namespace {

std::size_t last_top_level_and(std::string_view text) {
  std::size_t found = std::string_view::npos;
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\' && quote != '`') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && c == ' ' && text.compare(i, 5, " and ") == 0) {
      // A later match replaces an earlier one: "a > 1 and b > 2 and c > 3" gives 15, so the last
      // clause starts at 20.
      found = i;
    }
  }
  return found;
}

bool has_disjunction(const ConditionTree& tree) {
  for (const ConditionNode& node : tree.nodes) {
    if (node.kind == ConditionNode::Kind::kOr) return true;
  }
  return false;
}

}  // namespace

std::size_t last_conjunct_cut(std::string_view text, const ConditionTree& tree) {
  return has_disjunction(tree) ? std::string_view::npos : last_top_level_and(text);
}

}  // namespace pellar::core::datasets
