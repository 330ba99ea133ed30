/*
 * Turns column keys into small integer ids and counts a node's rows per id, so that two samples
 * can be compared by chi-square tests. Ids are made once over all rows of the columns, by
 * shared_category_ids for categories or bucket_ids for numeric values. Each p-value call then only
 * tallies the rows it is given, into two count vectors of equal length whose positions mean the
 * same category on both sides.
 */
#include "core/algorithms/trees/category_ids.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::algorithms::trees {

namespace {

// The count comes from the same array that `key` reads, since an encoded column may have no
// values.
std::size_t row_count(const TreeColumn& column) { return column.encoded ? column.codes.size() : column.values.size(); }

}  // namespace

std::vector<double> keys_by_first_row(const TreeColumn& column) {
  std::vector<double> keys;
  std::unordered_set<double> seen;
  const std::size_t rows = row_count(column);
  for (std::size_t r = 0; r < rows; ++r) {
    const double key = column.key(static_cast<std::int64_t>(r));
    // The missing test must come first: NaN equals nothing, itself included, so the set would take
    // every missing row as a new key.
    if (!TreeColumn::is_missing(key) && seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

FirstAppearanceCodes first_appearance_codes(const TreeColumn& column) {
  FirstAppearanceCodes out;
  const std::size_t rows = row_count(column);
  out.codes.resize(rows);
  std::unordered_map<double, std::int64_t> by_key;
  std::int64_t missing = -1;
  for (std::size_t r = 0; r < rows; ++r) {
    const double key = column.key(static_cast<std::int64_t>(r));
    if (TreeColumn::is_missing(key)) {
      // Missing rows share one code, drawn from the same counter as the keys: keys 5, NaN, 3, NaN,
      // 5 give codes 0, 1, 2, 1, 0 and a count of 3.
      if (missing < 0) missing = out.count++;
      out.codes[r] = missing;
      continue;
    }
    auto [entry, fresh] = by_key.try_emplace(key, out.count);
    if (fresh) ++out.count;
    out.codes[r] = entry->second;
  }
  return out;
}

SharedCategoryIds shared_category_ids(const TreeColumn& x, const TreeColumn& y, std::span<const double> y_keys,
                                      std::span<const double> y_as_x) {
  // Ids by x key, and by y key for the values the base cannot hold: apart, so that no such
  // value shares an id with a value of the base.
  std::unordered_map<double, std::int32_t> by_x_key;
  std::unordered_map<double, std::int32_t> by_own_key;
  std::int32_t next = 0;
  auto id_in = [&](std::unordered_map<double, std::int32_t>& ids, double key) {
    // Both maps draw from `next`, which moves only when a key is new, so the ids stay dense and no
    // id occurs in both maps.
    const auto [at, added] = ids.emplace(key, next);
    if (added) ++next;
    return at->second;
  };
  SharedCategoryIds out;
  out.x_ids.resize(row_count(x));
  for (std::size_t r = 0; r < out.x_ids.size(); ++r) {
    const double key = x.key(static_cast<std::int64_t>(r));
    out.x_ids[r] = TreeColumn::is_missing(key) ? -1 : id_in(by_x_key, key);
  }
  std::unordered_map<double, double> translated;
  for (std::size_t k = 0; k < y_keys.size() && k < y_as_x.size(); ++k) translated.emplace(y_keys[k], y_as_x[k]);
  out.y_ids.resize(row_count(y));
  for (std::size_t r = 0; r < out.y_ids.size(); ++r) {
    const double key = y.key(static_cast<std::int64_t>(r));
    // A key of y that is absent from `y_keys` ends up like a missing one, with id -1, and is left
    // out of the counts.
    const auto at = TreeColumn::is_missing(key) ? translated.end() : translated.find(key);
    if (at == translated.end()) {
      out.y_ids[r] = -1;
    } else {
      // If x holds keys 4 and 7 (ids 0 and 1) and y's keys 0 and 1 translate to 7 and NaN, y's
      // rows get ids 1 and 2, and there are 3 categories. A translated key that no x row holds
      // also gets a new id here.
      out.y_ids[r] = TreeColumn::is_missing(at->second) ? id_in(by_own_key, key) : id_in(by_x_key, at->second);
    }
  }
  out.categories = static_cast<std::size_t>(next);
  return out;
}

bool usable_edges(std::span<const double> edges) {
  // Equal neighbouring edges pass. NaN needs its own test because every comparison with it is
  // false, so the sort check can let it through.
  return edges.size() >= 2 && std::is_sorted(edges.begin(), edges.end()) &&
         std::none_of(edges.begin(), edges.end(), [](double e) { return std::isnan(e); });
}

std::vector<std::int32_t> bucket_ids(RowValues values, std::span<const double> edges) {
  std::vector<std::int32_t> ids(values.size());
  for (std::size_t r = 0; r < values.size(); ++r) ids[r] = bucket_of(values[r], edges);
  return ids;
}

std::vector<std::int64_t> category_counts(std::span<const std::int64_t> rows, std::span<const std::int32_t> ids,
                                          std::size_t categories) {
  std::vector<std::int64_t> counts(categories, 0);
  for (std::int64_t row : rows) {
    const std::int32_t id = ids[static_cast<std::size_t>(row)];
    // Ids of zero or more must be below `categories`, as they index the counts directly. A row
    // listed twice is counted twice.
    if (id >= 0) ++counts[static_cast<std::size_t>(id)];
  }
  return counts;
}

double shared_categories_pvalue(std::span<const std::int32_t> x_ids, std::span<const std::int32_t> y_ids,
                                std::size_t categories, std::span<const std::int64_t> x_rows,
                                std::span<const std::int64_t> y_rows) {
  return category_homogeneity_pvalue(category_counts(x_rows, x_ids, categories),
                                     category_counts(y_rows, y_ids, categories));
}

double shared_buckets_pvalue(std::span<const std::int32_t> x_ids, std::span<const std::int32_t> y_ids,
                             std::size_t buckets, std::span<const std::int64_t> x_rows,
                             std::span<const std::int64_t> y_rows) {
  // Bucket ids follow the order of the edges, so neighbouring counts are neighbouring ranges of
  // values, which first-appearance ids could not promise.
  return chi_square_homogeneity_pvalue(category_counts(x_rows, x_ids, buckets),
                                       category_counts(y_rows, y_ids, buckets));
}

}  // namespace pellar::core::algorithms::trees
