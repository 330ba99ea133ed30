#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::pipelines::fingerprint {

// The closeness test and score of two numbers, and the search for column sets whose
// product of distinct counts lies within a margin of another table's row count.

/// Whether `y` lies within the band of half-width |x| - margin * |x| around `x`; two NaN are similar.
bool is_similar(double x, double y, double margin);

/// The same band measured on `scale` instead of |x|: half-width scale - margin * scale. An
/// instant's scale is its column's range (see `chance_margins.hpp`).
bool is_similar_on_scale(double x, double y, double margin, double scale);

/// 1 - |x - y| / x.
double similarity(double x, double y);

/// One candidate set that fits: the positions of its columns (ascending) and its product.
struct RelationHit {
  std::vector<std::size_t> columns;
  double product = 0.0;
};

/// Every set of up to `max_depth` of `counts`' positions whose product of counts is similar
/// to `other_rows`, in the order of `itertools.combinations` taken size by size. Sets are
/// made one at a time; a prefix whose product can only grow past the band is cut off.
std::vector<RelationHit> table_relations(std::span<const double> counts, double other_rows, double margin,
                                         std::int64_t max_depth);

/// The names of a set sorted in code-point order and joined by ", ".
std::string grouping_text(std::vector<std::string> names);

}  // namespace pellar::core::pipelines::fingerprint
