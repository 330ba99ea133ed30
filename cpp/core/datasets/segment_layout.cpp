/*
 * Tests whether a row selection is the whole source unchanged, and looks up a column label that
 * must be unambiguous.
 */
#include "core/datasets/segment_layout.hpp"

namespace pellar::core::datasets {

bool rows_in_source_order(std::span<const std::int64_t> rows, std::int64_t source_rows) {
  if (static_cast<std::int64_t>(rows.size()) != source_rows) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != static_cast<std::int64_t>(i)) return false;
  }
  return true;
}

std::optional<std::size_t> unique_text_position(std::span<const std::optional<std::string>> labels,
                                                std::string_view name) {
  std::optional<std::size_t> found;
  for (std::size_t position = 0; position < labels.size(); ++position) {
    if (!labels[position] || *labels[position] != name) continue;
    // A second match makes the name ambiguous: labels a, b, a give position 1 for b and nothing
    // for a.
    if (found) return std::nullopt;
    found = position;
  }
  return found;
}

}  // namespace pellar::core::datasets
