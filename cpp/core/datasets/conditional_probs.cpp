#include "core/datasets/conditional_probs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/datasets/quantiles.hpp"

namespace pellar::core::datasets {

namespace {

// From this many values on, the order statistics of the quantiles are selected within
// brackets placed by a sample rather than over all values.
constexpr std::size_t kBracketedValues = std::size_t{1} << 18;
constexpr std::size_t kSampleSize = std::size_t{1} << 15;

// Writes into `values` (no NaN) at each position of `wanted` (sorted, unique) the value a
// sort would put there, leaving the other positions as they were. Each position's value is
// bracketed by the values around its rank in a sorted sample; one pass counts the values
// below each bracket and keeps those inside, and the statistic is selected among those.
// False (and `values` untouched) when a bracket missed its statistic.
bool place_by_brackets(std::vector<double>& values, std::span<const std::size_t> wanted) {
  const std::size_t count = values.size();
  std::vector<double> sample(kSampleSize);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (double& drawn : sample) {
    // splitmix64: a fixed sequence of positions, the same at every call
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    drawn = values[(z ^ (z >> 31)) % count];
  }
  std::sort(sample.begin(), sample.end());
  const auto margin = static_cast<std::ptrdiff_t>(2.0 * std::sqrt(static_cast<double>(kSampleSize)) + 16.0);
  const auto last_sample = static_cast<std::ptrdiff_t>(kSampleSize) - 1;
  const double infinity = std::numeric_limits<double>::infinity();
  // Brackets [low, high], merged where they meet, so that their lows strictly increase.
  std::vector<double> lows;
  std::vector<double> highs;
  std::vector<std::size_t> bracket_of(wanted.size());
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const auto rank = static_cast<std::ptrdiff_t>(static_cast<double>(wanted[w]) / static_cast<double>(count) *
                                                  static_cast<double>(kSampleSize));
    const double low = rank - margin < 0 ? -infinity : sample[static_cast<std::size_t>(rank - margin)];
    const double high = rank + margin > last_sample ? infinity : sample[static_cast<std::size_t>(rank + margin)];
    if (!lows.empty() && low <= highs.back()) {
      highs.back() = std::max(highs.back(), high);
    } else {
      lows.push_back(low);
      highs.push_back(high);
    }
    bracket_of[w] = lows.size() - 1;
  }
  const std::size_t brackets = lows.size();
  std::vector<std::int64_t> at_or_above_low(brackets + 1, 0);  // by the number of lows at or below a value
  std::vector<std::vector<double>> inside(brackets);
  const auto expected_inside = static_cast<std::size_t>(
      static_cast<double>(count) * (4.0 * static_cast<double>(margin) + 2.0) / static_cast<double>(kSampleSize));
  for (std::vector<double>& kept : inside) kept.reserve(expected_inside);
  const double* low_values = lows.data();
  for (double value : values) {
    unsigned lows_below = 0;
    for (std::size_t b = 0; b < brackets; ++b) lows_below += low_values[b] <= value ? 1U : 0U;
    ++at_or_above_low[lows_below];
    if (lows_below > 0 && value <= highs[lows_below - 1]) inside[lows_below - 1].push_back(value);
  }
  // below[b]: the values under the low of bracket b
  std::vector<std::size_t> below(brackets);
  std::int64_t under = at_or_above_low[0];
  for (std::size_t b = 0; b < brackets; ++b) {
    below[b] = static_cast<std::size_t>(under);
    under += at_or_above_low[b + 1];
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const std::size_t b = bracket_of[w];
    if (wanted[w] < below[b] || wanted[w] >= below[b] + inside[b].size()) return false;
  }
  std::vector<std::pair<std::size_t, double>> placed;
  std::vector<std::size_t> from(brackets, 0);
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const std::size_t b = bracket_of[w];
    std::vector<double>& kept = inside[b];
    const std::size_t position = wanted[w] - below[b];
    std::nth_element(kept.begin() + static_cast<std::ptrdiff_t>(from[b]),
                     kept.begin() + static_cast<std::ptrdiff_t>(position), kept.end());
    from[b] = position + 1;
    placed.emplace_back(wanted[w], kept[position]);
  }
  for (auto [position, value] : placed) values[position] = value;
  return true;
}

// NumPy's linear quantiles of the present values of `all_values` at the levels j / n
// (j = 0..n-1): the bin edges.
std::vector<double> quantile_edges(std::span<const double> all_values, int number_of_bins) {
  std::vector<double> present;
  present.reserve(all_values.size());
  for (double value : all_values) {
    if (!std::isnan(value)) present.push_back(value);
  }
  std::vector<double> levels(static_cast<std::size_t>(std::max(number_of_bins, 0)));
  for (int j = 0; j < number_of_bins; ++j) {
    levels[static_cast<std::size_t>(j)] = static_cast<double>(j) / static_cast<double>(number_of_bins);
  }
  if (present.size() >= kBracketedValues && !levels.empty() &&
      place_by_brackets(present, quantile_positions(present.size(), levels))) {
    // Only the placed positions are read.
    std::vector<double> edges(levels.size());
    for (std::size_t j = 0; j < levels.size(); ++j) edges[j] = quantile_of_sorted(present, levels[j]);
    return edges;
  }
  return quantiles_of(present, levels);
}

std::vector<std::int64_t> bin_numbers(std::span<const double> values, const std::vector<double>& edges) {
  std::vector<std::int64_t> bins(values.size());
  const bool ordered = std::is_sorted(edges.begin(), edges.end()) &&
                       std::none_of(edges.begin(), edges.end(), [](double edge) { return std::isnan(edge); });
  if (ordered) {
    // Over ordered edges the bin is the count of edges at or below the value, counted
    // without a branch per edge (a missing value is at or above none).
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::int64_t below = 0;
      for (double edge : edges) below += edge <= values[i] ? 1 : 0;
      bins[i] = below;
    }
    return bins;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    bins[i] = std::isnan(values[i]) ? 0 : std::upper_bound(edges.begin(), edges.end(), values[i]) - edges.begin();
  }
  return bins;
}

}  // namespace

std::vector<std::int64_t> quantile_bin_numbers(std::span<const double> values, std::span<const double> all_values,
                                               int number_of_bins) {
  return bin_numbers(values, quantile_edges(all_values, number_of_bins));
}

std::vector<double> conditional_matrix(std::span<const std::int64_t> target_index,
                                       std::span<const std::int64_t> feature_index,
                                       std::span<const std::int64_t> feature_counts, std::int64_t target_classes,
                                       double empty_share) {
  const auto columns = feature_counts.size();
  const auto rows = static_cast<std::size_t>(target_classes);
  std::vector<double> matrix(rows * columns, 0.0);
  const auto feature_rows = static_cast<double>(feature_index.size());
  std::vector<double> shares(columns);
  for (std::size_t j = 0; j < columns; ++j) shares[j] = static_cast<double>(feature_counts[j]) / feature_rows;
  for (std::size_t r = 0; r < target_index.size(); ++r) {
    matrix[static_cast<std::size_t>(target_index[r]) * columns + static_cast<std::size_t>(feature_index[r])] += 1.0;
  }
  const auto target_rows = static_cast<double>(target_index.size());
  for (double& entry : matrix) entry /= target_rows;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      double& entry = matrix[i * columns + j];
      entry = shares[j] > 0.0 ? entry / shares[j] : empty_share;
    }
  }
  return matrix;
}

namespace {

// The largest magnitude up to which every integer has an exact double.
constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

// The classes from each row's provisional class (-1 where the cell is missing): provisional
// class k becomes class rank[k], and the missing cells one class after all others when
// either sample has one.
PairClasses ranked(std::vector<std::int64_t> first, std::vector<std::int64_t> second,
                   std::span<const std::int64_t> rank) {
  const bool missing = std::find(first.begin(), first.end(), -1) != first.end() ||
                       std::find(second.begin(), second.end(), -1) != second.end();
  PairClasses result;
  result.classes = rank.size() + (missing ? 1 : 0);
  const auto missing_class = static_cast<std::int64_t>(rank.size());
  auto finish = [&](std::vector<std::int64_t>& index, SampleClasses& out) {
    out.counts.assign(result.classes, 0);
    for (std::int64_t& cls : index) {
      cls = cls < 0 ? missing_class : rank[static_cast<std::size_t>(cls)];
      ++out.counts[static_cast<std::size_t>(cls)];
    }
    out.index = std::move(index);
  };
  finish(first, result.first);
  finish(second, result.second);
  return result;
}

// The rank of each key in sorted order.
template <typename Key>
std::vector<std::int64_t> ranks_of(const std::vector<Key>& keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::int64_t> rank(keys.size());
  for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<std::int64_t>(k);
  return rank;
}

// Integers within a range this wide are looked up by their offset rather than hashed.
constexpr double kDirectRange = 65536.0;

PairClasses number_classes(std::span<const double> first, std::span<const double> second) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  bool integral = true;
  for (std::span<const double> values : {first, second}) {
    for (double value : values) {
      if (std::isnan(value)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
      integral = integral && value == std::floor(value);
    }
  }
  std::vector<double> keys;
  std::vector<std::int64_t> first_index;
  std::vector<std::int64_t> second_index;
  if (integral && low <= high && high - low < kDirectRange) {
    // Codes, counts and truth values: every value's offset from the lowest is its slot.
    std::vector<std::int64_t> slots(static_cast<std::size_t>(high - low) + 1, -1);
    auto provisional = [&](std::span<const double> values) {
      std::vector<std::int64_t> index(values.size(), -1);
      for (std::size_t r = 0; r < values.size(); ++r) {
        if (std::isnan(values[r])) continue;
        std::int64_t& slot = slots[static_cast<std::size_t>(values[r] - low)];
        if (slot < 0) {
          slot = static_cast<std::int64_t>(keys.size());
          keys.push_back(values[r] + 0.0);
        }
        index[r] = slot;
      }
      return index;
    };
    first_index = provisional(first);
    second_index = provisional(second);
  } else {
    std::unordered_map<double, std::int64_t> ids;
    auto provisional = [&](std::span<const double> values) {
      std::vector<std::int64_t> index(values.size(), -1);
      double last = 0.0;
      std::int64_t last_id = -1;
      for (std::size_t r = 0; r < values.size(); ++r) {
        if (std::isnan(values[r])) continue;
        const double value = values[r] + 0.0;  // -0.0 and 0.0 are one value
        if (last_id < 0 || value != last) {
          auto [entry, added] = ids.try_emplace(value, static_cast<std::int64_t>(keys.size()));
          if (added) keys.push_back(value);
          last = value;
          last_id = entry->second;
        }
        index[r] = last_id;
      }
      return index;
    };
    first_index = provisional(first);
    second_index = provisional(second);
  }
  return ranked(std::move(first_index), std::move(second_index), ranks_of(keys));
}

bool holds_texts(const TableColumn& column) {
  return column.type() == ColumnType::kCategorical && column.plain_texts();
}

bool holds_numbers(const TableColumn& column) {
  return column.type() == ColumnType::kFloat64 || column.type() == ColumnType::kInt64 ||
         column.type() == ColumnType::kBool;
}

// The values of a number column as doubles (NaN where missing); false when an integer has
// no exact double.
bool read_numbers(const TableColumn& column, std::vector<double>& out) {
  const std::int64_t rows = column.rows();
  out.resize(static_cast<std::size_t>(rows));
  if (column.nullable()) {
    // pandas' nullable numbers: a flagged cell is missing.
    for (std::int64_t r = 0; r < rows; ++r) {
      const double value = column.number(r);
      if (std::fabs(value) > static_cast<double>(kExactIntegers) && column.type() == ColumnType::kInt64) return false;
      out[static_cast<std::size_t>(r)] = value;
    }
  } else if (column.type() == ColumnType::kFloat64) {
    for (std::int64_t r = 0; r < rows; ++r) out[static_cast<std::size_t>(r)] = column.float64(r);
  } else if (column.type() == ColumnType::kBool) {
    for (std::int64_t r = 0; r < rows; ++r) out[static_cast<std::size_t>(r)] = column.boolean(r) ? 1.0 : 0.0;
  } else {
    const bool unsigned_storage = column.source_kind() == StorageKind::kUnsigned;
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::int64_t value = column.int64(r);
      if ((unsigned_storage && value < 0) || value > kExactIntegers || value < -kExactIntegers) return false;
      out[static_cast<std::size_t>(r)] = static_cast<double>(value);
    }
  }
  return true;
}

bool any_present(std::span<const double> numbers) {
  return std::any_of(numbers.begin(), numbers.end(), [](double value) { return !std::isnan(value); });
}

bool any_present(const TableColumn& texts) {
  const std::vector<std::uint8_t>& flags = texts.missing_entries();
  return std::any_of(texts.codes().begin(), texts.codes().end(),
                     [&](std::int32_t code) { return code >= 0 && flags[static_cast<std::size_t>(code)] == 0; });
}

// Classes of texts; a null column stands for `rows` missing cells.
PairClasses text_classes(const TableColumn* first, std::int64_t first_rows, const TableColumn* second,
                         std::int64_t second_rows) {
  std::unordered_map<std::string_view, std::int64_t> ids;
  std::vector<std::string_view> keys;
  auto provisional = [&](const TableColumn* column, std::int64_t rows) {
    std::vector<std::int64_t> index(static_cast<std::size_t>(rows), -1);
    if (column == nullptr) return index;
    const std::vector<std::string>& dictionary = column->dictionary();
    const std::vector<std::uint8_t>& flags = column->missing_entries();
    std::vector<std::int64_t> entry_id(dictionary.size(), -1);
    for (std::size_t e = 0; e < dictionary.size(); ++e) {
      if (flags[e] != 0) continue;
      auto [entry, added] = ids.try_emplace(std::string_view(dictionary[e]), static_cast<std::int64_t>(keys.size()));
      if (added) keys.push_back(dictionary[e]);
      entry_id[e] = entry->second;
    }
    const std::vector<std::int32_t>& codes = column->codes();
    for (std::size_t r = 0; r < index.size(); ++r) {
      if (codes[r] >= 0) index[r] = entry_id[static_cast<std::size_t>(codes[r])];
    }
    return index;
  };
  std::vector<std::int64_t> first_index = provisional(first, first_rows);
  std::vector<std::int64_t> second_index = provisional(second, second_rows);
  return ranked(std::move(first_index), std::move(second_index), ranks_of(keys));
}

}  // namespace

PairClasses binned_classes(std::span<const double> first, std::span<const double> second, int number_of_bins) {
  std::vector<double> all(first.begin(), first.end());
  all.insert(all.end(), second.begin(), second.end());
  const std::vector<double> edges = quantile_edges(all, number_of_bins);
  std::vector<std::int64_t> first_bins = bin_numbers(first, edges);
  std::vector<std::int64_t> second_bins = bin_numbers(second, edges);
  // Bins run 1..n (with no bins every value is in bin 0); bin 0 holds the missing values.
  const bool unbinned = std::find(first_bins.begin(), first_bins.end(), 0) != first_bins.end() ||
                        std::find(second_bins.begin(), second_bins.end(), 0) != second_bins.end();
  const std::int64_t shift = unbinned ? 0 : 1;
  PairClasses result;
  result.classes = static_cast<std::size_t>(std::max(number_of_bins, 0)) + (unbinned ? 1 : 0);
  auto finish = [&](std::vector<std::int64_t>& bins, SampleClasses& out) {
    out.counts.assign(result.classes, 0);
    for (std::int64_t& bin : bins) {
      bin -= shift;
      ++out.counts[static_cast<std::size_t>(bin)];
    }
    out.index = std::move(bins);
  };
  finish(first_bins, result.first);
  finish(second_bins, result.second);
  return result;
}

std::optional<PairClasses> value_classes(const TableColumn& first, const TableColumn& second) {
  const bool first_texts = holds_texts(first);
  const bool second_texts = holds_texts(second);
  if ((!first_texts && !holds_numbers(first)) || (!second_texts && !holds_numbers(second))) return std::nullopt;
  std::vector<double> first_numbers;
  std::vector<double> second_numbers;
  if (!first_texts && !read_numbers(first, first_numbers)) return std::nullopt;
  if (!second_texts && !read_numbers(second, second_numbers)) return std::nullopt;
  if (first_texts && second_texts) return text_classes(&first, first.rows(), &second, second.rows());
  if (!first_texts && !second_texts) return number_classes(first_numbers, second_numbers);
  // Texts beside numbers are classed alike only when one side has no present value (its
  // cells are then all the missing class); otherwise texts and numbers have no common order.
  const TableColumn& texts = first_texts ? first : second;
  const std::vector<double>& numbers = first_texts ? second_numbers : first_numbers;
  const bool numbers_present = any_present(numbers);
  if (numbers_present && any_present(texts)) return std::nullopt;
  if (numbers_present) {
    const std::vector<double> missing(static_cast<std::size_t>(texts.rows()), std::numeric_limits<double>::quiet_NaN());
    return first_texts ? number_classes(missing, numbers) : number_classes(numbers, missing);
  }
  return first_texts ? text_classes(&first, first.rows(), nullptr, second.rows())
                     : text_classes(nullptr, first.rows(), &second, second.rows());
}

}  // namespace pellar::core::datasets
