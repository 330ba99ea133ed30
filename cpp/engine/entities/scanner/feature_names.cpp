/*
 * Finds names for columns that have none, either by numbering them or by tying them to a named
 * parent array or table by shape, by equal values or by row order. The functions share no state,
 * and the matching ones answer with nothing or false when a match is ambiguous.
 */
#include "engine/entities/scanner/feature_names.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pellar::engine::entities::scanner {

std::vector<std::string> numbered_feature_names(std::string_view prefix, std::string_view type_text, long first,
                                                long last) {
  std::vector<std::string> names;
  // Both ends are included: 1 to 2 gives names ending in "_col1" and "_col2".
  for (long k = first; k <= last; ++k) {
    names.push_back(std::string(prefix) + std::string(type_text) + "_col" + std::to_string(k));
  }
  return names;
}

std::vector<std::string> flattened_column_labels(long width) {
  std::vector<std::string> labels;
  for (long i = 0; i < width; ++i) labels.push_back("col_" + std::to_string(i));
  return labels;
}

std::optional<std::size_t> array_parent_named_alike(std::size_t dimensions, long width,
                                                    const std::vector<ArrayParent>& parents) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const ArrayParent& parent = parents[i];
    if (!parent.named || parent.dimensions != dimensions || parent.width != width) continue;
    // A second fit makes the choice ambiguous, so the scan cannot stop at the first.
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

bool columns_worth_comparing(long width, long table_width) {
  // Dividing avoids the overflow that multiplying two large widths could cause, and the test
  // before it rules out a zero divisor. A table of 100 columns allows widths up to 40.
  return width > 0 && table_width > 0 && width <= kMostComparedColumnPairs / table_width;
}

std::optional<std::vector<std::size_t>> columns_taken(const std::vector<std::vector<std::size_t>>& equal_columns) {
  if (equal_columns.empty()) return std::nullopt;
  std::vector<std::size_t> taken;
  for (const std::vector<std::size_t>& equal : equal_columns) {
    // {{2}, {0}} gives {2, 0}; {{1}, {1}} gives nothing, as both claim column 1.
    if (equal.size() != 1) return std::nullopt;
    for (std::size_t earlier : taken) {
      if (earlier == equal.front()) return std::nullopt;
    }
    taken.push_back(equal.front());
  }
  return taken;
}

bool follows_order_of(const std::vector<double>& source, const std::vector<double>& derived) {
  if (source.size() != derived.size()) return false;
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A gap of the source may be filled (an imputer's column); a value may not be lost.
    if (std::isnan(source[i])) continue;
    if (std::isnan(derived[i])) return false;
    present.push_back(i);
  }
  // The rows in the order of the source, ties by the derived value: the derived values then
  // never fall, and rows the source ties hold one derived value.
  std::sort(present.begin(), present.end(), [&](std::size_t a, std::size_t b) {
    return source[a] != source[b] ? source[a] < source[b] : derived[a] < derived[b];
  });
  for (std::size_t k = 1; k < present.size(); ++k) {
    const double before = derived[present[k - 1]];
    const double after = derived[present[k]];
    if (after < before) return false;
    // Source {1, 2, 2} with derived {0, 5, 6} fails here, because the tied rows hold 5 and 6. A
    // constant derived column passes.
    if (source[present[k]] == source[present[k - 1]] && after != before) return false;
  }
  return true;
}

}  // namespace pellar::engine::entities::scanner
