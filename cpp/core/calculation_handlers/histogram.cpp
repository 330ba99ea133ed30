#include "core/calculation_handlers/histogram.hpp"

#include <string>
#include <unordered_map>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "common/errors.hpp"
#include "common/parallel.hpp"

namespace pellar::core::calculation_handlers {

void check_bucket_type(std::string_view bucket_type) {
  if (bucket_type == "bins" || bucket_type == "quantiles" || bucket_type == "fixed") return;
  throw common::InvalidArgument("Unknown bucket type '" + std::string(bucket_type) +
                                "': use 'bins', 'quantiles' or 'fixed' (edges 0 to 100).");
}

int default_bucket_count(std::int64_t n) {
  const double estimate = std::nearbyint(1.0 + 3.322 * std::log10(static_cast<double>(n)));
  return std::max(10, static_cast<int>(estimate));
}

std::vector<double> percent_positions(int n) {
  std::vector<double> positions(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const double fraction = static_cast<double>(k) / static_cast<double>(n);
    positions[static_cast<std::size_t>(k)] = fraction * 100.0;
  }
  return positions;
}

void scale_range(std::span<double> values, double lo, double hi) {
  if (values.empty()) return;
  const double shift = -*std::min_element(values.begin(), values.end());
  for (double& value : values) value += shift;
  const double factor = (hi - lo) / *std::max_element(values.begin(), values.end());
  for (double& value : values) value *= factor;
  for (double& value : values) value += lo;
}

std::vector<double> equal_width_edges(int n, double lo, double hi) {
  std::vector<double> edges = percent_positions(n);
  scale_range(edges, lo, hi);
  edges.front() = lo;
  edges.back() = hi;
  return edges;
}

namespace {

// Blocks of at least this many values are searched for their range by several threads.
constexpr std::size_t kParallelRange = std::size_t{1} << 16;

// Only finite values widen the range (v - v is 0 for them, NaN for NaN and the infinities),
// without a branch; four running pairs keep the comparisons independent of each other.
void widen_range(std::span<const double> sample, double& lo, double& hi) {
  double lows[4] = {lo, lo, lo, lo};
  double highs[4] = {hi, hi, hi, hi};
  std::size_t i = 0;
  for (; i + 4 <= sample.size(); i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const double value = sample[i + lane];
      const bool finite = value - value == 0.0;
      lows[lane] = finite && value < lows[lane] ? value : lows[lane];
      highs[lane] = finite && value > highs[lane] ? value : highs[lane];
    }
  }
  for (; i < sample.size(); ++i) {
    const double value = sample[i];
    const bool finite = value - value == 0.0;
    lows[0] = finite && value < lows[0] ? value : lows[0];
    highs[0] = finite && value > highs[0] ? value : highs[0];
  }
  lo = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
  hi = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
}

}  // namespace

std::pair<double, double> value_range(std::span<const double> first, std::span<const double> second) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::mutex merge;
  for (std::span<const double> sample : {first, second}) {
    common::parallel_blocks(sample.size(), kParallelRange, [&](std::size_t begin, std::size_t end) {
      double block_lo = std::numeric_limits<double>::infinity();
      double block_hi = -std::numeric_limits<double>::infinity();
      widen_range(sample.subspan(begin, end - begin), block_lo, block_hi);
      const std::lock_guard<std::mutex> lock(merge);
      lo = std::min(lo, block_lo);
      hi = std::max(hi, block_hi);
    });
  }
  if (lo > hi) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  return {lo, hi};
}

namespace {

// Buckets of at least this many values are counted by several threads.
constexpr std::size_t kParallelValues = std::size_t{1} << 16;
// A guessed bucket that is further than this from the right one falls back to the search.
constexpr std::size_t kMaxGuessSteps = 4;

// The last edge at or below `value` (first <= value <= last), by a branch-free binary search.
std::size_t search_base(const double* edges, std::size_t size, double value) {
  std::size_t base = 0;
  while (size > 1) {
    const std::size_t half = size / 2;
    base = edges[base + half] <= value ? base + half : base;
    size -= half;
  }
  return base;
}

void count_block(std::span<const double> values, std::span<const double> edges, OuterInfinities outer,
                 std::vector<std::int64_t>& counts) {
  const std::size_t buckets = edges.size() - 1;
  const double first = edges.front();
  const double last = edges.back();
  const double* data = edges.data();
  // Most edges are (nearly) equally spaced: the bucket is guessed from the value's
  // position, then moved to the last edge at or below the value, as the search finds it.
  const double span = last - first;
  const double scale = static_cast<double>(buckets) / span;
  const bool guess = span > 0.0 && std::isfinite(span) && std::isfinite(scale);
  for (double value : values) {
    if (!(value >= first) || value > last) {
      // Outside the edges, or NaN: dropped, but for an infinity counted in its outer bucket.
      const std::int32_t at = outer_bucket(value, outer, buckets);
      if (at >= 0) ++counts[static_cast<std::size_t>(at)];
      continue;
    }
    std::size_t base = 0;
    if (guess) {
      const double position = (value - first) * scale;
      base = std::min(buckets, static_cast<std::size_t>(position));
      std::size_t steps = 0;
      while (base > 0 && data[base] > value && steps <= kMaxGuessSteps) --base, ++steps;
      while (base < buckets && data[base + 1] <= value && steps <= kMaxGuessSteps) ++base, ++steps;
      if (steps > kMaxGuessSteps) base = search_base(data, edges.size(), value);
    } else {
      base = search_base(data, edges.size(), value);
    }
    if (base == buckets) {
      ++counts[buckets - 1];  // the value equals the last edge: the last bucket is closed
      continue;
    }
    ++counts[base];
  }
}

}  // namespace

OuterInfinities outer_infinities(std::pair<double, double> finite_range, std::span<const double> edges) {
  if (edges.empty()) return {};
  return outer_infinities(
      FiniteBeyond{.below = finite_range.first<edges.front(), .above = finite_range.second> edges.back()});
}

OuterInfinities outer_infinities(FiniteBeyond beyond) { return {.below = !beyond.below, .above = !beyond.above}; }

std::int32_t outer_bucket(double value, OuterInfinities outer, std::size_t buckets) {
  if (!std::isinf(value) || buckets == 0) return -1;
  if (value < 0.0) return outer.below ? 0 : -1;
  return outer.above ? static_cast<std::int32_t>(buckets - 1) : -1;
}

std::vector<std::int64_t> bucket_counts(std::span<const double> values, std::span<const double> edges,
                                        OuterInfinities outer) {
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (edges[i - 1] > edges[i]) {
      throw common::InvalidArgument("`bins` must increase monotonically, when an array");
    }
  }
  if (edges.size() < 2) return {};
  const std::size_t buckets = edges.size() - 1;
  std::vector<std::int64_t> counts(buckets, 0);
  std::mutex merge;
  common::parallel_blocks(values.size(), kParallelValues, [&](std::size_t begin, std::size_t end) {
    std::vector<std::int64_t> block(buckets, 0);
    count_block(values.subspan(begin, end - begin), edges, outer, block);
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t i = 0; i < buckets; ++i) counts[i] += block[i];
  });
  return counts;
}

std::vector<double> sorted_without_nan(std::span<const double> values, std::int64_t* nan_count) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (double value : values) {
    if (!std::isnan(value)) sorted.push_back(value);
  }
  if (nan_count != nullptr) *nan_count = static_cast<std::int64_t>(values.size() - sorted.size());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

namespace {

// Counts in order of first appearance; `missing(in_first, i)` tells a missing value, which
// goes to the one missing category.
template <typename Value, typename Missing>
CategoryCounts count_in_order(std::span<const Value> first, std::span<const Value> second, Missing missing) {
  std::unordered_map<Value, std::size_t> index;
  std::size_t missing_slot = SIZE_MAX;
  CategoryCounts counts;
  auto new_slot = [&] {
    counts.first.push_back(0);
    counts.second.push_back(0);
    return counts.first.size() - 1;
  };
  auto add = [&](const Value& value, std::size_t i, bool in_first) {
    std::size_t slot = 0;
    if (missing(in_first, i)) {
      if (missing_slot == SIZE_MAX) missing_slot = new_slot();
      slot = missing_slot;
    } else {
      auto [entry, added] = index.try_emplace(value, 0);
      if (added) entry->second = new_slot();
      slot = entry->second;
    }
    ++(in_first ? counts.first : counts.second)[slot];
  };
  for (std::size_t i = 0; i < first.size(); ++i) add(first[i], i, true);
  for (std::size_t i = 0; i < second.size(); ++i) add(second[i], i, false);
  return counts;
}

// A missing-flag reader over optional flag lists (empty: nothing is missing).
auto flags_reader(std::span<const std::uint8_t> first_missing, std::span<const std::uint8_t> second_missing) {
  return [first_missing, second_missing](bool in_first, std::size_t i) {
    const std::span<const std::uint8_t> flags = in_first ? first_missing : second_missing;
    return i < flags.size() && flags[i] != 0;
  };
}

}  // namespace

CategoryCounts category_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                               std::span<const std::uint8_t> first_missing,
                               std::span<const std::uint8_t> second_missing) {
  return count_in_order(first, second, flags_reader(first_missing, second_missing));
}

CategoryCounts category_counts(std::span<const std::string_view> first, std::span<const std::string_view> second,
                               std::span<const std::uint8_t> first_missing,
                               std::span<const std::uint8_t> second_missing) {
  return count_in_order(first, second, flags_reader(first_missing, second_missing));
}

CategoryCounts category_counts(std::span<const double> first, std::span<const double> second) {
  // Zero of either sign is one value, as numbers compare; NaN is the missing category.
  auto normalised = [](std::span<const double> values) {
    std::vector<double> out(values.begin(), values.end());
    for (double& value : out) value = value == 0.0 ? 0.0 : value;
    return out;
  };
  const std::vector<double> a = normalised(first);
  const std::vector<double> b = normalised(second);
  return count_in_order(std::span<const double>(a), std::span<const double>(b),
                        [&](bool in_first, std::size_t i) { return std::isnan(in_first ? a[i] : b[i]); });
}

std::int64_t nan_count(std::span<const double> values) {
  return static_cast<std::int64_t>(std::count_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }));
}

namespace {

bool integral(const datasets::TableColumn& column) {
  return column.type() == datasets::ColumnType::kInt64 || column.type() == datasets::ColumnType::kBool;
}

bool numeric(const datasets::TableColumn& column) {
  return integral(column) || column.type() == datasets::ColumnType::kFloat64;
}

bool coded_as(const datasets::TableColumn& column, datasets::CodedValues values) {
  return column.type() == datasets::ColumnType::kCategorical && column.coded_values() == values;
}

// A column whose values compare as numbers: a numeric column, or codes over numbers.
bool number_valued(const datasets::TableColumn& column) {
  return numeric(column) || coded_as(column, datasets::CodedValues::kNumbers);
}

}  // namespace

namespace {

// Integers spanning fewer values than this are counted by their distance from the smallest.
constexpr __int128 kDenseIntegerIds = __int128{1} << 16;

// One side of a category count: an id per stored row (shared by both sides for equal
// values, `kMissingId` for a missing cell) and the rows in the order the sample reads them.
constexpr std::int32_t kMissingId = -1;

struct SideIds {
  std::vector<std::int32_t> ids;  // per stored row
  std::span<const std::int64_t> order;
  std::int64_t rows = 0;
  bool each_row_once = false;  // `order` lists every stored row once: counts need no order
};

// Ids of values by a key: equal keys, one id; `missing(row)` rows take kMissingId.
template <typename Key>
class KeyIds {
 public:
  template <typename KeyAt, typename Missing>
  SideIds side(const datasets::TableColumn& column, std::span<const std::int64_t> order, KeyAt key_at,
               Missing missing) {
    SideIds side{std::vector<std::int32_t>(static_cast<std::size_t>(column.rows())), order, column.rows()};
    for (std::int64_t row = 0; row < column.rows(); ++row) {
      if (missing(row)) {
        side.ids[static_cast<std::size_t>(row)] = kMissingId;
        continue;
      }
      auto [entry, added] = index_.try_emplace(key_at(row), static_cast<std::int32_t>(index_.size()));
      side.ids[static_cast<std::size_t>(row)] = entry->second;
    }
    return side;
  }
  /// Codes over numbers: the dictionary's numbers are looked up once each, the rows take
  /// their code's id (NaN, like a missing code, is the missing category).
  SideIds coded_side(const datasets::TableColumn& column, std::span<const std::int64_t> order) {
    const std::vector<double>& numbers = column.dictionary_numbers();
    std::vector<std::int32_t> id_of_code(numbers.size(), kMissingId);
    for (std::size_t code = 0; code < numbers.size(); ++code) {
      const double value = numbers[code] == 0.0 ? 0.0 : numbers[code];
      if (std::isnan(value)) continue;
      id_of_code[code] = index_.try_emplace(value, static_cast<std::int32_t>(index_.size())).first->second;
    }
    SideIds side{std::vector<std::int32_t>(static_cast<std::size_t>(column.rows())), order, column.rows()};
    for (std::int64_t row = 0; row < column.rows(); ++row) {
      const std::int32_t code = column.code(row);
      side.ids[static_cast<std::size_t>(row)] = code < 0 ? kMissingId : id_of_code[static_cast<std::size_t>(code)];
    }
    return side;
  }
  std::size_t size() const { return index_.size(); }

 private:
  std::unordered_map<Key, std::int32_t> index_;
};

// The counts of both sides in the categories' order of first appearance (the first side's
// rows in their order, then the second's), the missing cells one category where the first
// of them appears: what counting the two samples in order gives. The ids are found in one
// pass over the stored rows; the order by walking each side's rows only until every id it
// holds has been seen.
CategoryCounts counts_in_order(SideIds& first, SideIds& second, std::size_t id_count, bool each_row_once) {
  first.each_row_once = second.each_row_once = each_row_once;
  const std::size_t slots = id_count + 1;  // the last slot is the missing category
  auto slot_of = [&](std::int32_t id) { return id == kMissingId ? id_count : static_cast<std::size_t>(id); };
  // Each listed row counts as often as it is listed.
  auto count = [&](const SideIds& side) {
    std::vector<std::int64_t> counts(slots, 0);
    if (side.order.empty() || side.each_row_once) {
      for (std::int32_t id : side.ids) ++counts[slot_of(id)];
    } else {
      for (std::int64_t row : side.order) ++counts[slot_of(side.ids[static_cast<std::size_t>(row)])];
    }
    return counts;
  };
  const std::vector<std::int64_t> first_counts = count(first);
  const std::vector<std::int64_t> second_counts = count(second);
  std::vector<std::int64_t> rank(slots, -1);
  std::int64_t ranked = 0;
  auto walk = [&](const SideIds& side, const std::vector<std::int64_t>& counts) {
    std::int64_t present = 0;  // slots this side holds that are not ranked yet
    for (std::size_t slot = 0; slot < slots; ++slot) present += counts[slot] > 0 && rank[slot] < 0 ? 1 : 0;
    auto visit = [&](std::int64_t row) {
      const std::size_t slot = slot_of(side.ids[static_cast<std::size_t>(row)]);
      if (rank[slot] >= 0) return;
      rank[slot] = ranked++;
      --present;
    };
    if (side.order.empty()) {
      for (std::int64_t row = 0; row < side.rows && present > 0; ++row) visit(row);
    } else {
      for (std::size_t i = 0; i < side.order.size() && present > 0; ++i) visit(side.order[i]);
    }
  };
  walk(first, first_counts);
  walk(second, second_counts);
  CategoryCounts counts;
  counts.first.assign(static_cast<std::size_t>(ranked), 0);
  counts.second.assign(static_cast<std::size_t>(ranked), 0);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (rank[slot] < 0) continue;
    counts.first[static_cast<std::size_t>(rank[slot])] = first_counts[slot];
    counts.second[static_cast<std::size_t>(rank[slot])] = second_counts[slot];
  }
  return counts;
}

// A row's number for counting: codes over numbers through their dictionary, zero of either sign one value.
double number_key(const datasets::TableColumn& column, std::int64_t row) {
  double value = NAN;
  if (column.type() == datasets::ColumnType::kCategorical) {
    const std::int32_t code = column.code(row);
    if (code >= 0) value = column.dictionary_numbers()[static_cast<std::size_t>(code)];
  } else {
    value = column.number(row);
  }
  return value == 0.0 ? 0.0 : value;
}

std::int64_t integer_key(const datasets::TableColumn& column, std::int64_t row) {
  return column.type() == datasets::ColumnType::kBool ? (column.boolean(row) ? 1 : 0) : column.int64(row);
}

// Codes over texts: an id per code, equal texts one id across both dictionaries.
SideIds coded_side(const datasets::TableColumn& column, std::span<const std::int64_t> order,
                   std::unordered_map<std::string_view, std::int32_t>& index) {
  std::vector<std::int32_t> id_of_code(column.dictionary().size(), kMissingId);
  for (std::size_t code = 0; code < id_of_code.size(); ++code) {
    if (!column.missing_entries().empty() && column.missing_entries()[code] != 0) continue;
    auto [entry, added] = index.try_emplace(column.dictionary()[code], static_cast<std::int32_t>(index.size()));
    id_of_code[code] = entry->second;
  }
  SideIds side{std::vector<std::int32_t>(static_cast<std::size_t>(column.rows())), order, column.rows()};
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t code = column.code(row);
    side.ids[static_cast<std::size_t>(row)] = code < 0 ? kMissingId : id_of_code[static_cast<std::size_t>(code)];
  }
  return side;
}

}  // namespace

std::optional<CategoryCounts> table_category_counts(const datasets::TableColumn& first,
                                                    std::span<const std::int64_t> first_rows,
                                                    const datasets::TableColumn& second,
                                                    std::span<const std::int64_t> second_rows, bool each_row_once) {
  if (integral(first) && integral(second)) {
    // Integers of a narrow range take their distance from the smallest as their id (nullable
    // integers keep their flagged cells apart as the missing category, below).
    if (!first.nullable() && !second.nullable()) {
      std::int64_t low = std::numeric_limits<std::int64_t>::max();
      std::int64_t high = std::numeric_limits<std::int64_t>::min();
      for (const datasets::TableColumn* column : {&first, &second}) {
        for (std::int64_t row = 0; row < column->rows(); ++row) {
          const std::int64_t key = integer_key(*column, row);
          low = std::min(low, key);
          high = std::max(high, key);
        }
      }
      if (low <= high && static_cast<__int128>(high) - low < kDenseIntegerIds) {
        auto dense = [low](const datasets::TableColumn& column, std::span<const std::int64_t> order) {
          SideIds side{std::vector<std::int32_t>(static_cast<std::size_t>(column.rows())), order, column.rows()};
          for (std::int64_t row = 0; row < column.rows(); ++row) {
            side.ids[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(integer_key(column, row) - low);
          }
          return side;
        };
        SideIds a = dense(first, first_rows);
        SideIds b = dense(second, second_rows);
        return counts_in_order(a, b, static_cast<std::size_t>(high - low) + 1, each_row_once);
      }
    }
    KeyIds<std::int64_t> ids;
    auto side = [&](const datasets::TableColumn& column, std::span<const std::int64_t> rows) {
      return ids.side(
          column, rows, [&](std::int64_t row) { return integer_key(column, row); },
          [&](std::int64_t row) { return column.flagged(row); });
    };
    SideIds a = side(first, first_rows);
    SideIds b = side(second, second_rows);
    return counts_in_order(a, b, ids.size(), each_row_once);
  }
  // A float column beside an integer one compares as numbers (3 and 3.0 are one category);
  // so do codes over numbers, beside each other or beside a numeric column. NaN is missing.
  if (number_valued(first) && number_valued(second)) {
    KeyIds<double> ids;
    auto side = [&](const datasets::TableColumn& column, std::span<const std::int64_t> rows) {
      if (column.type() == datasets::ColumnType::kCategorical) return ids.coded_side(column, rows);
      return ids.side(
          column, rows, [&](std::int64_t row) { return number_key(column, row); },
          [&](std::int64_t row) { return std::isnan(number_key(column, row)); });
    };
    SideIds a = side(first, first_rows);
    SideIds b = side(second, second_rows);
    return counts_in_order(a, b, ids.size(), each_row_once);
  }
  if (!coded_as(first, datasets::CodedValues::kTexts) || !coded_as(second, datasets::CodedValues::kTexts)) {
    return std::nullopt;
  }
  std::unordered_map<std::string_view, std::int32_t> index;
  SideIds a = coded_side(first, first_rows, index);
  SideIds b = coded_side(second, second_rows, index);
  return counts_in_order(a, b, index.size(), each_row_once);
}

}  // namespace pellar::core::calculation_handlers
