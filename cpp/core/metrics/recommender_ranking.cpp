/*
 * Turns user, item and score columns into the sorted, user-numbered row lists that the metric
 * kernels read. Keys of two columns first become dense codes from one shared coder, so that
 * equality across columns is a comparison of integers; a hash join then pairs rows on those codes.
 * Users are ranked separately by value or by supplied places, and a bucket sort on rank and score
 * gives the final order. Most steps pass row or position indices instead of values, so each index
 * has to be read against the list it was made for. Nothing is kept between calls.
 */
#include "core/metrics/recommender_ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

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

// An unsigned 64-bit column is read through the signed accessor, so a value from 2^63 on shows up
// negative: 2^63 itself reads as -2^63. Both the coding and the ordering ask this before they
// trust the sign.
bool unsigned_wide(const TableColumn& column) {
  return column.type() == ColumnType::kInt64 && column.source_kind() == StorageKind::kUnsigned &&
         column.source_itemsize() == 8;
}

// Dense codes for keys, shared by the columns coded with one coder. Numbers are keyed as
// integers where integral (so that 2, 2.0, True and an int64 2 agree), texts by their
// characters apart from values of other kinds, date-times by their instant.
class KeyCoder {
 public:
  // The missing code is drawn from the same counter as the others, and only when first needed, so
  // a coder that meets no missing key spends no code on it. Once drawn it is reused for every
  // later column, which is what makes missing keys of two columns equal.
  std::uint32_t missing() {
    if (missing_ == kNone) missing_ = next_++;
    return missing_;
  }

  std::uint32_t number(double value) {
    // The bound is tested before the cast because converting a double outside the int64 range is
    // undefined behaviour. NaN fails the first test and infinity the second, so both fall through
    // to the bit pattern. -0.0 passes both and becomes integer 0, the same key as 0.0.
    if (value == std::trunc(value) && std::fabs(value) < kInt64Bound)
      return tagged('i', static_cast<std::int64_t>(value));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return tagged('f', bits);
  }

  std::uint32_t text(char tag, const std::string& value) {
    std::string key(1, tag);
    key += value;
    // `next_` advances only when the key was new, and `numbers_` draws on the same counter, so a
    // text and a number can never receive the same code.
    auto [found, added] = texts_.try_emplace(std::move(key), next_);
    if (added) ++next_;
    return found->second;
  }

  std::vector<std::uint32_t> code_column(const TableColumn& column) {
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(column.rows()));
    if (column.type() == ColumnType::kCategorical) {
      // Each dictionary entry is coded once and rows then only look their entry up, which avoids
      // hashing a string per row. Entries that no row uses still take a code, so `count()` can
      // exceed the number of distinct codes in the result.
      const std::vector<std::uint32_t> entries = entry_codes(column);
      for (std::int64_t row = 0; row < column.rows(); ++row) {
        const std::int32_t entry = column.code(row);
        codes[static_cast<std::size_t>(row)] = entry < 0 ? missing() : entries[static_cast<std::size_t>(entry)];
      }
      return codes;
    }
    for (std::int64_t row = 0; row < column.rows(); ++row) {
      codes[static_cast<std::size_t>(row)] = column.valid(row) ? value_code(column, row) : missing();
    }
    return codes;
  }

  std::uint32_t count() const { return next_; }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  struct TaggedHash {
    std::size_t operator()(const std::pair<char, std::uint64_t>& key) const {
      // The tag only shifts the hash. Equality compares the whole pair, so a collision costs a
      // longer lookup but does not merge two keys.
      return std::hash<std::uint64_t>()(key.second * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(key.first));
    }
  };

  template <typename T>
  std::uint32_t tagged(char tag, T value) {
    // The cast keeps the bits of a negative integer: -1 is stored as 2^64 - 1 under its tag. That
    // is unambiguous only as long as the tag says how the bits are meant.
    auto [found, added] = numbers_.try_emplace({tag, static_cast<std::uint64_t>(value)}, next_);
    if (added) ++next_;
    return found->second;
  }

  std::uint32_t value_code(const TableColumn& column, std::int64_t row) {
    if (column.flagged(row)) return missing();  // pandas' NA in a nullable column
    switch (column.type()) {
      case ColumnType::kFloat64:
        return number(column.float64(row));
      case ColumnType::kInt64: {
        const std::int64_t value = column.int64(row);
        // Unsigned values beyond the int64 range get their own tag, otherwise 2^64 - 1 would share
        // the key of the signed -1. Smaller unsigned values go on to the common integer tag and so
        // match signed columns.
        if (unsigned_wide(column) && value < 0) return tagged('u', static_cast<std::uint64_t>(value));
        return tagged('i', value);
      }
      case ColumnType::kBool:
        return tagged('i', std::int64_t{column.boolean(row) ? 1 : 0});
      case ColumnType::kDateTime:
        // The separate tag keeps an instant stored as 0 apart from the number 0.
        return tagged('t', column.int64(row));
      case ColumnType::kCategorical:
        break;
    }
    return missing();
  }

  // The code of each dictionary entry of a categorical column.
  std::vector<std::uint32_t> entry_codes(const TableColumn& column) {
    const std::vector<std::string>& dictionary = column.dictionary();
    const std::vector<std::uint8_t>& missing_entries = column.missing_entries();
    std::vector<std::uint32_t> entries(dictionary.size());
    for (std::size_t entry = 0; entry < dictionary.size(); ++entry) {
      // An empty flag list means that no entry is flagged, so it must be tested before it is
      // indexed. A row may thus be missing in two ways, by a negative code or by pointing at a
      // flagged entry, and both end at the same code.
      if (!missing_entries.empty() && missing_entries[entry] != 0) {
        entries[entry] = missing();
        continue;
      }
      switch (column.coded_values()) {
        case CodedValues::kNumbers:
          entries[entry] = number(column.dictionary_numbers()[entry]);
          break;
        case CodedValues::kTexts:
          entries[entry] = text('s', dictionary[entry]);
          break;
        case CodedValues::kOther:
          entries[entry] = text('o', dictionary[entry]);
          break;
      }
    }
    return entries;
  }

  std::unordered_map<std::pair<char, std::uint64_t>, std::uint32_t, TaggedHash> numbers_;
  std::unordered_map<std::string, std::uint32_t> texts_;
  std::uint32_t missing_ = kNone;
  std::uint32_t next_ = 0;
};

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
  // Text entries are ranked once here so that `compare` handles two integers instead of two
  // strings. Other columns return early with `entry_rank_` empty, as `compare` reads their values
  // directly. The column is held by reference and must outlive this object.
  explicit ValueOrder(const TableColumn& column) : column_(column) {
    if (column.type() != ColumnType::kCategorical || column.coded_values() == CodedValues::kNumbers) return;
    const std::vector<std::string>& dictionary = column.dictionary();
    std::vector<std::size_t> entries(dictionary.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    std::stable_sort(entries.begin(), entries.end(),
                     [&](std::size_t a, std::size_t b) { return dictionary[a] < dictionary[b]; });
    entry_rank_.assign(dictionary.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Equal texts listed as separate entries share the rank of the first of them. For the
      // dictionary b, a, b the sorted entries are 1, 0, 2, and the ranks by entry become 1, 0, 1.
      const bool same = i > 0 && dictionary[entries[i]] == dictionary[entries[i - 1]];
      entry_rank_[entries[i]] = same ? entry_rank_[entries[i - 1]] : static_cast<std::int64_t>(i);
    }
  }

  /// -1, 0 or 1 as the value at `a` is below, equal to or above the value at `b`; a missing
  /// value comes after every present one.
  int compare(std::int64_t a, std::int64_t b) const {
    const bool first = column_.valid(a);
    const bool second = column_.valid(b);
    // Two missing values compare equal, which keeps the ordering consistent for sorting. The value
    // accessors below are reached only when both rows are valid.
    if (!first || !second) return first == second ? 0 : (first ? -1 : 1);
    switch (column_.type()) {
      case ColumnType::kFloat64:
        return sign(column_.float64(a), column_.float64(b));
      case ColumnType::kInt64:
        if (unsigned_wide(column_)) {
          // Comparing as unsigned puts values from 2^63 on above the smaller ones; as signed
          // numbers they would come out negative and sort first.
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

// Each row's rank among the distinct values its code stands for, the largest value first;
// a missing value ranks after every present one.
std::vector<std::uint32_t> descending_ranks(const TableColumn& users, std::span<const std::uint32_t> codes,
                                            std::uint32_t count) {
  constexpr std::int64_t kUnseen = -1;
  // One representative row per code is enough, since rows with the same code hold the same key.
  // `count` may cover codes that occur only in the other column or in no row at all; those stay
  // unseen and are left out of the sort. For users 5, 9, missing, 5 the codes are 0, 1, 2, 0, and
  // the resulting ranks are 1, 0, 2, 1.
  std::vector<std::int64_t> first_row(count, kUnseen);
  std::vector<std::uint32_t> present;
  // `count` is one past the last code and stands for "no missing user seen", which the check
  // before the missing rank is assigned relies on.
  std::uint32_t missing_code = count;
  for (std::size_t row = 0; row < codes.size(); ++row) {
    const std::uint32_t code = codes[row];
    if (first_row[code] != kUnseen) continue;
    first_row[code] = static_cast<std::int64_t>(row);
    if (users.valid(static_cast<std::int64_t>(row))) {
      present.push_back(code);
    } else {
      missing_code = code;
    }
  }
  const ValueOrder order(users);
  std::sort(present.begin(), present.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int by_value = order.compare(first_row[a], first_row[b]);
    // Swapping the sense of the comparison here gives the descending order, while missing users
    // are kept out of `present` and ranked afterwards; sorting them along would put them first.
    // Codes whose values tie fall back on their first row, so the result does not depend on how
    // `std::sort` treats equals.
    return by_value != 0 ? by_value > 0 : first_row[a] < first_row[b];
  });
  std::vector<std::uint32_t> rank_of_code(count, 0);
  for (std::size_t i = 0; i < present.size(); ++i) {
    const bool tie = i > 0 && order.compare(first_row[present[i]], first_row[present[i - 1]]) == 0;
    rank_of_code[present[i]] = tie ? rank_of_code[present[i - 1]] : static_cast<std::uint32_t>(i);
  }
  if (missing_code < count) rank_of_code[missing_code] = static_cast<std::uint32_t>(present.size());
  std::vector<std::uint32_t> ranks(codes.size());
  for (std::size_t row = 0; row < codes.size(); ++row) ranks[row] = rank_of_code[codes[row]];
  return ranks;
}

// Descending ranks from the frame's own ascending places of the users (-1 missing).
std::vector<std::uint32_t> ranks_of_places(std::span<const std::int64_t> places) {
  // Starting at -1 lets a list with only missing users give rank 0 throughout. Otherwise the
  // places are mirrored and missing users go one past the end: places 0, 2, -1, 1 have the highest
  // place 2 and become ranks 2, 0, 3, 1.
  std::int64_t highest = -1;
  for (std::int64_t place : places) highest = std::max(highest, place);
  std::vector<std::uint32_t> ranks(places.size());
  for (std::size_t row = 0; row < places.size(); ++row) {
    ranks[row] = static_cast<std::uint32_t>(places[row] < 0 ? highest + 1 : highest - places[row]);
  }
  return ranks;
}

std::vector<std::uint32_t> user_ranks(const TableColumn& users) {
  KeyCoder coder;
  const std::vector<std::uint32_t> codes = coder.code_column(users);
  return descending_ranks(users, codes, coder.count());
}

// Positions ordered by (rank, score descending with NaN last, position): a stable sort by
// user and score. Position p has the rank `ranks[rows[p]]` and the score `scores[p]`. The
// positions are bucketed by rank in order (ranks are dense), then each bucket is sorted by
// score alone.
std::vector<std::int64_t> rank_score_order(std::span<const std::uint32_t> ranks, std::span<const std::int64_t> rows,
                                           std::span<const double> scores) {
  std::uint32_t buckets = 0;
  for (std::int64_t row : rows) buckets = std::max(buckets, ranks[static_cast<std::size_t>(row)] + 1);
  std::vector<std::size_t> starts(static_cast<std::size_t>(buckets) + 1, 0);
  // Counts are stored one slot to the right, so that after the running sum `starts[r]` is the
  // number of positions with a lower rank, and `starts[r + 1]` ends bucket r. For position ranks
  // 1, 0, 1 the counts 0, 1, 2 sum to 0, 1, 3: rank 0 takes slot 0 and rank 1 takes slots 1 and 2.
  for (std::int64_t row : rows) ++starts[ranks[static_cast<std::size_t>(row)] + 1];
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<std::int64_t> order(rows.size());
  // The write cursors are a copy because `starts` is needed intact for the bucket bounds later.
  // Visiting positions in ascending order leaves each bucket in its original order, which the
  // stable sorts then preserve for equal scores.
  std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    order[fill[ranks[static_cast<std::size_t>(rows[p])]]++] = static_cast<std::int64_t>(p);
  }
  const auto by_score = [&](std::int64_t a, std::int64_t b) {
    const double sa = scores[static_cast<std::size_t>(a)];
    const double sb = scores[static_cast<std::size_t>(b)];
    const bool missing_a = std::isnan(sa);
    const bool missing_b = std::isnan(sb);
    // NaN needs its own branch: with a plain `>` it would tie with every score, although those
    // scores differ among themselves, and the sort would lose the strict weak ordering it
    // requires. Two NaN scores tie and keep their order.
    if (missing_a || missing_b) return !missing_a && missing_b;
    return sa > sb;  // -0.0 and 0.0 tie
  };
  for (std::size_t bucket = 0; bucket + 1 < starts.size(); ++bucket) {
    const auto begin = order.begin() + static_cast<std::ptrdiff_t>(starts[bucket]);
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(starts[bucket + 1]);
    // Insertion sort grows with the square of the bucket size, so longer lists go to the library
    // sort. Both branches must stay stable, or the order of ties would change with the length of a
    // user's list.
    if (end - begin > 32) {
      std::stable_sort(begin, end, by_score);
      continue;
    }
    // A user's few rows: an insertion sort, stable and without a buffer.
    for (auto at = begin; at != end; ++at) {
      const std::int64_t moving = *at;
      auto hole = at;
      for (; hole != begin && by_score(moving, *(hole - 1)); --hole) *hole = *(hole - 1);
      *hole = moving;
    }
  }
  return order;
}

// The first row of each key and the next row of each row with its key, by open addressing
// over the keys' hashes (a join's right side, read once).
class KeyChains {
 public:
  explicit KeyChains(std::span<const std::uint64_t> keys) : next_(keys.size(), -1) {
    std::size_t capacity = 16;
    while (capacity < keys.size() * 2) capacity *= 2;
    // The capacity is a power of two, which lets the mask replace a modulo, and at least twice the
    // number of keys. At most half the slots are ever filled, so a probe for an absent key always
    // reaches an empty slot and ends.
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
    for (std::size_t row = 0; row < keys.size(); ++row) {
      Slot& slot = find(keys[row]);
      const auto position = static_cast<std::int64_t>(row);
      if (slot.first < 0) {
        slot = {keys[row], position, position};
      } else {
        // Appending at the tail keeps rows with one key in ascending order, and `last` does so
        // without walking the chain. Keys 7, 3, 7 give key 7 the first row 0, then `next_[0]` = 2
        // and `next_[2]` = -1.
        next_[static_cast<std::size_t>(slot.last)] = position;
        slot.last = position;
      }
    }
  }

  /// The first row with `key`, or -1.
  std::int64_t first(std::uint64_t key) const { return find_const(key).first; }
  std::int64_t next(std::int64_t row) const { return next_[static_cast<std::size_t>(row)]; }

 private:
  struct Slot {
    // A zero key is no sign of an empty slot, since the pair of codes (0, 0) packs to 0. Emptiness
    // is told by a negative `first` alone.
    std::uint64_t key = 0;
    std::int64_t first = -1;
    std::int64_t last = -1;
  };

  static std::size_t hash(std::uint64_t key) {
    // The mask keeps only low bits, while packed keys carry the user code in the high half. The
    // shifts fold high bits down around the multiplication, so that keys differing only in the
    // user do not all start probing at the same slot.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }

  Slot& find(std::uint64_t key) {
    std::size_t at = hash(key) & mask_;
    while (slots_[at].first >= 0 && slots_[at].key != key) at = (at + 1) & mask_;
    return slots_[at];
  }

  const Slot& find_const(std::uint64_t key) const {
    std::size_t at = hash(key) & mask_;
    while (slots_[at].first >= 0 && slots_[at].key != key) at = (at + 1) & mask_;
    return slots_[at];
  }

  std::vector<std::int64_t> next_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The user numbers of the rows `rows`, listed with equal users together.
std::vector<std::int64_t> numbers_of_ranks(const TableColumn& users, std::span<const std::uint32_t> ranks,
                                           std::span<const std::int64_t> rows) {
  std::vector<std::int64_t> numbers(rows.size(), -1);
  std::int64_t next = 0;
  bool any = false;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!users.valid(rows[i])) continue;
    const std::uint32_t rank = ranks[static_cast<std::size_t>(rows[i])];
    // A new number starts when the rank changes, not from the rank's value, so ranks 0, 0, 3 give
    // 0, 0, 1. This works only if equal users are adjacent; a user met again after another one
    // would get a second number. Missing users keep -1 and use up no number.
    if (!any || rank != previous) ++next;
    numbers[i] = next - 1;
    previous = rank;
    any = true;
  }
  return numbers;
}

// Each code fills its own 32 bits, so distinct pairs cannot collide: (1, 2) becomes 2^32 + 2, and
// (2, 1) becomes 2^33 + 1.
std::uint64_t pair_key(std::uint32_t first, std::uint32_t second) {
  return (static_cast<std::uint64_t>(first) << 32) | second;
}

}  // namespace

// The stored type alone does not settle the family: a categorical column belongs to the family of
// its dictionary values, so categories of numbers can be joined with a plain numeric column.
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
  // The columns are scanned only when the families differ. A column without present values passes
  // whatever its type, as it holds nothing but missing keys, and those match missing keys of any
  // family.
  return key_family(first) == key_family(second) || !any_present(first) || !any_present(second);
}

KeyCodes shared_codes(const TableColumn& first, const TableColumn& second) {
  KeyCoder coder;
  KeyCodes codes;
  codes.first = coder.code_column(first);
  // Both columns must go through the same coder, because codes of two coders have no relation to
  // each other. The address test recognises one column passed twice and copies its codes instead
  // of hashing it again.
  codes.second = &first == &second ? codes.first : coder.code_column(second);
  codes.count = coder.count();
  return codes;
}

JoinedRows left_join(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right) {
  const KeyChains chains(right);
  JoinedRows joined;
  // The left size is the least number of joined rows, as each left row gives at least one.
  // Repeated right keys add more: left 7, 5 with right 7, 7 gives the pairs (0, 0), (0, 1), (1,
  // -1).
  joined.left.reserve(left.size());
  joined.right.reserve(left.size());
  for (std::size_t row = 0; row < left.size(); ++row) {
    const auto position = static_cast<std::int64_t>(row);
    std::int64_t match = chains.first(left[row]);
    if (match < 0) {
      joined.left.push_back(position);
      joined.right.push_back(-1);
      continue;
    }
    for (; match >= 0; match = chains.next(match)) {
      joined.left.push_back(position);
      joined.right.push_back(match);
    }
  }
  return joined;
}

std::vector<std::int64_t> user_score_order(const TableColumn& users, std::span<const std::int64_t> user_rows,
                                           std::span<const double> scores) {
  return rank_score_order(user_ranks(users), user_rows, scores);
}

std::vector<std::int64_t> user_numbers(const TableColumn& users, std::span<const std::int64_t> rows) {
  return numbers_of_ranks(users, user_ranks(users), rows);
}

// The join comes before the sort, so a predicted row with several observed rows takes several
// places in its user's list. Three kinds of index are in play: `joined.left` and `joined.right`
// hold table rows, `join_order` holds places in the join, and the output vectors follow the sorted
// order.
RankedRows ranked_rows(const ScoredRows& pred, const ScoredRows& label) {
  const KeyCodes users = shared_codes(*pred.user, *label.user);
  const KeyCodes items = shared_codes(*pred.item, *label.item);
  std::vector<std::uint64_t> left(users.first.size());
  std::vector<std::uint64_t> right(users.second.size());
  for (std::size_t row = 0; row < left.size(); ++row) left[row] = pair_key(users.first[row], items.first[row]);
  for (std::size_t row = 0; row < right.size(); ++row) right[row] = pair_key(users.second[row], items.second[row]);
  const JoinedRows joined = left_join(left, right);
  const std::size_t rows = joined.left.size();
  std::vector<double> predicted(rows);
  // Scores are spread over the joined rows because the sort takes one score per position, whereas
  // ranks stay per predicted row and are reached through `joined.left`.
  for (std::size_t j = 0; j < rows; ++j) predicted[j] = pred.scores[static_cast<std::size_t>(joined.left[j])];
  const std::vector<std::uint32_t> ranks = pred.user_places.empty()
                                               ? descending_ranks(*pred.user, users.first, users.count)
                                               : ranks_of_places(pred.user_places);
  RankedRows ranked;
  ranked.join_order = rank_score_order(ranks, joined.left, predicted);
  std::vector<std::int64_t> sorted_users(rows);
  ranked.pred.resize(rows);
  ranked.observed.resize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto j = static_cast<std::size_t>(ranked.join_order[i]);
    // These are the predicted table's row indices in sorted order, which `numbers_of_ranks` needs
    // to look up validity and rank. The sort has put equal users together, as it requires.
    sorted_users[i] = joined.left[j];
    ranked.pred[i] = predicted[j];
    ranked.observed[i] = joined.right[j] < 0 ? kNaN : label.scores[static_cast<std::size_t>(joined.right[j])];
  }
  ranked.users = numbers_of_ranks(*pred.user, ranks, sorted_users);
  return ranked;
}

ListedRows listed_rows(const ScoredRows& pred, const TableColumn& metadata_items, std::size_t k) {
  std::vector<std::int64_t> all_rows(static_cast<std::size_t>(pred.user->rows()));
  std::iota(all_rows.begin(), all_rows.end(), std::int64_t{0});
  const std::vector<std::uint32_t> ranks =
      pred.user_places.empty() ? user_ranks(*pred.user) : ranks_of_places(pred.user_places);
  const std::vector<std::int64_t> order = rank_score_order(ranks, all_rows, pred.scores);
  const std::vector<std::int64_t> numbers = numbers_of_ranks(*pred.user, ranks, order);
  // The cut to `k` happens before the metadata join, so an item with several metadata rows does
  // not push other items out of the user's list. The result indexes the sorted order, and
  // `order[listed[i]]` leads back to the predicted row.
  const std::vector<std::size_t> listed = top_k_rows(numbers, k);
  const KeyCodes items = shared_codes(*pred.item, metadata_items);
  std::vector<std::uint64_t> listed_keys(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    listed_keys[i] = items.first[static_cast<std::size_t>(order[listed[i]])];
  }
  const std::vector<std::uint64_t> metadata_keys(items.second.begin(), items.second.end());
  const JoinedRows joined = left_join(listed_keys, metadata_keys);
  ListedRows out;
  out.metadata_rows = joined.right;
  out.users.reserve(joined.left.size());
  out.scores.reserve(joined.left.size());
  for (std::int64_t left : joined.left) {
    // `joined.left` counts within the listed rows, so it goes through `listed` to a sorted
    // position before the user number or, by way of `order`, the score can be read.
    const std::size_t position = listed[static_cast<std::size_t>(left)];
    out.users.push_back(numbers[position]);
    out.scores.push_back(pred.scores[static_cast<std::size_t>(order[position])]);
  }
  return out;
}

std::vector<double> listed_metadata(std::span<const std::int64_t> metadata_rows, std::span<const double> metadata,
                                    std::size_t width) {
  std::vector<double> out;
  out.reserve(metadata_rows.size() * width);
  for (std::int64_t row : metadata_rows) {
    // A missing metadata row still writes `width` values, which keeps the matrix rectangular and
    // its rows aligned with the listed rows.
    for (std::size_t j = 0; j < width; ++j) {
      out.push_back(row < 0 ? std::numeric_limits<double>::quiet_NaN()
                            : metadata[static_cast<std::size_t>(row) * width + j]);
    }
  }
  return out;
}

std::int64_t distinct_present(const TableColumn& column, std::span<const std::uint8_t> rows) {
  const KeyCodes codes = shared_codes(column, column);
  // Codes are dense, so one flag per code replaces a set. Missing rows are skipped before the flag
  // is touched and are not counted: 3, 3, missing, 5 gives 2.
  std::vector<std::uint8_t> seen(codes.count, 0);
  std::int64_t distinct = 0;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!rows.empty() && rows[static_cast<std::size_t>(row)] == 0) continue;
    if (!column.valid(row)) continue;
    std::uint8_t& flag = seen[codes.first[static_cast<std::size_t>(row)]];
    distinct += flag == 0 ? 1 : 0;
    flag = 1;
  }
  return distinct;
}

}  // namespace pellar::core::metrics
