#include "core/metrics/recommender_ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/metrics/recommender_kernels.hpp"

namespace pellar::core::metrics {
namespace {

using datasets::CodedValues;
using datasets::ColumnType;
using datasets::StorageKind;
using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Doubles from 2^63 on hold no int64; below it, an integral double is keyed as its integer.
constexpr double kInt64Bound = 9223372036854775808.0;

bool unsigned_wide(const TableColumn& column) {
  return column.type() == ColumnType::kInt64 && column.source_kind() == StorageKind::kUnsigned &&
         column.source_itemsize() == 8;
}

template <typename T>
void append_bytes(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void append_text(std::string& out, char tag, const std::string& text) {
  out.push_back(tag);
  append_bytes(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// A number as its key: integral values as integers, so that 2, 2.0 and an int64 2 agree.
void append_number(std::string& out, double value) {
  if (value == std::trunc(value) && std::fabs(value) < kInt64Bound) {
    out.push_back('i');
    append_bytes(out, static_cast<std::int64_t>(value));
    return;
  }
  out.push_back('f');
  append_bytes(out, value);
}

void append_key(std::string& out, const TableColumn& column, std::int64_t row) {
  if (!column.valid(row)) {
    out.push_back('m');
    return;
  }
  switch (column.type()) {
    case ColumnType::kFloat64:
      append_number(out, column.float64(row));
      return;
    case ColumnType::kInt64: {
      const std::int64_t value = column.int64(row);
      if (unsigned_wide(column) && value < 0) {
        out.push_back('u');
        append_bytes(out, static_cast<std::uint64_t>(value));
        return;
      }
      out.push_back('i');
      append_bytes(out, value);
      return;
    }
    case ColumnType::kBool:
      out.push_back('i');
      append_bytes(out, static_cast<std::int64_t>(column.boolean(row) ? 1 : 0));
      return;
    case ColumnType::kDateTime:
      out.push_back('t');
      append_bytes(out, column.int64(row));
      return;
    case ColumnType::kCategorical: {
      const auto entry = static_cast<std::size_t>(column.code(row));
      switch (column.coded_values()) {
        case CodedValues::kNumbers:
          append_number(out, column.dictionary_numbers()[entry]);
          return;
        case CodedValues::kTexts:
          append_text(out, 's', column.dictionary()[entry]);
          return;
        case CodedValues::kOther:
          append_text(out, 'o', column.dictionary()[entry]);
          return;
      }
    }
  }
}

bool any_present(const TableColumn& column) {
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (column.valid(row)) return true;
  }
  return false;
}

// The order of a column's present values, each compared as its kind compares: numbers by
// value, date-times by instant, texts by their characters (UTF-8 bytes sort as the code
// points do).
class ValueOrder {
 public:
  explicit ValueOrder(const TableColumn& column) : column_(column) {
    if (column.type() != ColumnType::kCategorical || column.coded_values() == CodedValues::kNumbers) return;
    const std::vector<std::string>& dictionary = column.dictionary();
    std::vector<std::size_t> entries(dictionary.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    std::stable_sort(entries.begin(), entries.end(),
                     [&](std::size_t a, std::size_t b) { return dictionary[a] < dictionary[b]; });
    entry_rank_.assign(dictionary.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool same = i > 0 && dictionary[entries[i]] == dictionary[entries[i - 1]];
      entry_rank_[entries[i]] = same ? entry_rank_[entries[i - 1]] : static_cast<std::int64_t>(i);
    }
  }

  /// -1, 0 or 1 as the value at `a` is below, equal to or above the value at `b`; a missing
  /// value comes after every present one.
  int compare(std::int64_t a, std::int64_t b) const {
    const bool first = column_.valid(a);
    const bool second = column_.valid(b);
    if (!first || !second) return first == second ? 0 : (first ? -1 : 1);
    switch (column_.type()) {
      case ColumnType::kFloat64:
        return sign(column_.float64(a), column_.float64(b));
      case ColumnType::kInt64:
        if (unsigned_wide(column_)) {
          return sign(static_cast<std::uint64_t>(column_.int64(a)), static_cast<std::uint64_t>(column_.int64(b)));
        }
        return sign(column_.int64(a), column_.int64(b));
      case ColumnType::kDateTime:
        return sign(column_.int64(a), column_.int64(b));
      case ColumnType::kBool:
        return sign(column_.boolean(a) ? 1 : 0, column_.boolean(b) ? 1 : 0);
      case ColumnType::kCategorical: {
        const auto ea = static_cast<std::size_t>(column_.code(a));
        const auto eb = static_cast<std::size_t>(column_.code(b));
        if (column_.coded_values() == CodedValues::kNumbers) {
          return sign(column_.dictionary_numbers()[ea], column_.dictionary_numbers()[eb]);
        }
        return sign(entry_rank_[ea], entry_rank_[eb]);
      }
    }
    return 0;
  }

 private:
  template <typename T>
  static int sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }

  const TableColumn& column_;
  std::vector<std::int64_t> entry_rank_;
};

// Descending scores with NaN last; -0.0 and 0.0 tie.
int score_order(double a, double b) {
  const bool first = !std::isnan(a);
  const bool second = !std::isnan(b);
  if (!first || !second) return first == second ? 0 : (first ? -1 : 1);
  return a > b ? -1 : (a < b ? 1 : 0);
}

}  // namespace

KeyFamily key_family(const TableColumn& column) {
  switch (column.type()) {
    case ColumnType::kFloat64:
    case ColumnType::kInt64:
    case ColumnType::kBool:
      return KeyFamily::kNumbers;
    case ColumnType::kDateTime:
      return KeyFamily::kDateTimes;
    case ColumnType::kCategorical:
      switch (column.coded_values()) {
        case CodedValues::kNumbers:
          return KeyFamily::kNumbers;
        case CodedValues::kTexts:
          return KeyFamily::kTexts;
        case CodedValues::kOther:
          return KeyFamily::kOther;
      }
  }
  return KeyFamily::kOther;
}

bool keys_comparable(const TableColumn& first, const TableColumn& second) {
  return key_family(first) == key_family(second) || !any_present(first) || !any_present(second);
}

std::vector<std::string> row_keys(std::span<const TableColumn* const> columns) {
  const std::int64_t rows = columns.empty() ? 0 : columns.front()->rows();
  std::vector<std::string> keys(static_cast<std::size_t>(rows));
  for (std::int64_t row = 0; row < rows; ++row) {
    std::string& key = keys[static_cast<std::size_t>(row)];
    for (const TableColumn* column : columns) append_key(key, *column, row);
  }
  return keys;
}

JoinedRows left_join(std::span<const std::string> left, std::span<const std::string> right) {
  // The right rows of each key, in order, chained from the first through `next`.
  std::unordered_map<std::string_view, std::pair<std::int64_t, std::int64_t>> first_last;
  std::vector<std::int64_t> next(right.size(), -1);
  first_last.reserve(right.size());
  for (std::size_t row = 0; row < right.size(); ++row) {
    const auto position = static_cast<std::int64_t>(row);
    auto [found, added] = first_last.try_emplace(right[row], position, position);
    if (!added) {
      next[static_cast<std::size_t>(found->second.second)] = position;
      found->second.second = position;
    }
  }
  JoinedRows joined;
  joined.left.reserve(left.size());
  joined.right.reserve(left.size());
  for (std::size_t row = 0; row < left.size(); ++row) {
    const auto position = static_cast<std::int64_t>(row);
    const auto found = first_last.find(left[row]);
    if (found == first_last.end()) {
      joined.left.push_back(position);
      joined.right.push_back(-1);
      continue;
    }
    for (std::int64_t match = found->second.first; match >= 0; match = next[static_cast<std::size_t>(match)]) {
      joined.left.push_back(position);
      joined.right.push_back(match);
    }
  }
  return joined;
}

std::vector<std::int64_t> user_score_order(const TableColumn& users, std::span<const std::int64_t> user_rows,
                                           std::span<const double> scores) {
  const ValueOrder order(users);
  std::vector<std::int64_t> positions(user_rows.size());
  std::iota(positions.begin(), positions.end(), std::int64_t{0});
  std::stable_sort(positions.begin(), positions.end(), [&](std::int64_t a, std::int64_t b) {
    const auto pa = static_cast<std::size_t>(a);
    const auto pb = static_cast<std::size_t>(b);
    // Descending users, missing last: present values compare reversed, missing stays last.
    const std::int64_t ua = user_rows[pa];
    const std::int64_t ub = user_rows[pb];
    const bool present_a = users.valid(ua);
    const bool present_b = users.valid(ub);
    if (present_a != present_b) return present_a;
    if (present_a) {
      const int by_user = order.compare(ua, ub);
      if (by_user != 0) return by_user > 0;
    }
    return score_order(scores[pa], scores[pb]) < 0;
  });
  return positions;
}

std::vector<std::int64_t> user_numbers(const TableColumn& users, std::span<const std::int64_t> rows) {
  const ValueOrder order(users);
  std::vector<std::int64_t> numbers(rows.size(), -1);
  std::int64_t next = 0;
  std::int64_t previous = -1;  // the row of the last present user
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t row = rows[i];
    if (!users.valid(row)) continue;
    if (previous >= 0 && order.compare(previous, row) == 0) {
      numbers[i] = next - 1;
    } else {
      numbers[i] = next++;
    }
    previous = row;
  }
  return numbers;
}

RankedRows ranked_rows(const ScoredRows& pred, const ScoredRows& label) {
  const TableColumn* pred_keys[] = {pred.user, pred.item};
  const TableColumn* label_keys[] = {label.user, label.item};
  const JoinedRows joined = left_join(row_keys(pred_keys), row_keys(label_keys));
  const std::size_t rows = joined.left.size();
  std::vector<double> predicted(rows);
  std::vector<double> observed(rows);
  for (std::size_t j = 0; j < rows; ++j) {
    predicted[j] = pred.scores[static_cast<std::size_t>(joined.left[j])];
    observed[j] = joined.right[j] < 0 ? kNaN : label.scores[static_cast<std::size_t>(joined.right[j])];
  }
  RankedRows ranked;
  ranked.join_order = user_score_order(*pred.user, joined.left, predicted);
  std::vector<std::int64_t> sorted_users(rows);
  ranked.pred.resize(rows);
  ranked.observed.resize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto j = static_cast<std::size_t>(ranked.join_order[i]);
    sorted_users[i] = joined.left[j];
    ranked.pred[i] = predicted[j];
    ranked.observed[i] = observed[j];
  }
  ranked.users = user_numbers(*pred.user, sorted_users);
  return ranked;
}

ListedRows listed_rows(const ScoredRows& pred, const TableColumn& metadata_items, std::size_t k) {
  std::vector<std::int64_t> all_rows(static_cast<std::size_t>(pred.user->rows()));
  std::iota(all_rows.begin(), all_rows.end(), std::int64_t{0});
  const std::vector<std::int64_t> order = user_score_order(*pred.user, all_rows, pred.scores);
  const std::vector<std::int64_t> numbers = user_numbers(*pred.user, order);
  const std::vector<std::size_t> listed = top_k_rows(numbers, k);
  std::vector<std::string> listed_keys;
  listed_keys.reserve(listed.size());
  for (std::size_t position : listed) {
    std::string key;
    append_key(key, *pred.item, order[position]);
    listed_keys.push_back(std::move(key));
  }
  const TableColumn* metadata_keys[] = {&metadata_items};
  const JoinedRows joined = left_join(listed_keys, row_keys(metadata_keys));
  ListedRows out;
  out.metadata_rows = joined.right;
  out.users.reserve(joined.left.size());
  out.scores.reserve(joined.left.size());
  for (std::int64_t left : joined.left) {
    const std::size_t position = listed[static_cast<std::size_t>(left)];
    out.users.push_back(numbers[position]);
    out.scores.push_back(pred.scores[static_cast<std::size_t>(order[position])]);
  }
  return out;
}

std::int64_t distinct_present(const TableColumn& column, std::span<const std::uint8_t> rows) {
  std::unordered_set<std::string> seen;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!rows.empty() && rows[static_cast<std::size_t>(row)] == 0) continue;
    if (!column.valid(row)) continue;
    std::string key;
    append_key(key, column, row);
    seen.insert(std::move(key));
  }
  return static_cast<std::int64_t>(seen.size());
}

}  // namespace pellar::core::metrics
