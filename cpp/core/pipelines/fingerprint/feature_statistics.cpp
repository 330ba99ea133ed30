/*
 * Turns a table column into the counts, extremes, sums, mean, median, deviation and distinct count
 * that pandas would give, for the whole column or per group code. Rows are read as doubles with
 * NaN for a missing value, while the non-float kinds also feed exact 64-bit extremes and sums. A
 * first pass gathers what needs no order; medians and distinct counts then come from radix-sorted
 * values or keys. The order of additions is part of the result, since rounding depends on it, so
 * the summing helpers are not interchangeable. The sorting helpers expect NaN to be filtered out
 * beforehand.
 */
#include "core/pipelines/fingerprint/feature_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/datasets/column_statistics.hpp"

namespace pellar::core::pipelines::fingerprint {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// NumPy casts a reduction's input through buffers of this many items, summing each
// buffer pairwise and the buffer sums one after the other.
constexpr std::size_t kCastBuffer = 8192;

using datasets::ColumnType;
using datasets::TableColumn;

NumberKind kind_of(const TableColumn& column) { return number_kind(column); }

std::int64_t signed_at(const TableColumn& column, std::int64_t row) { return column.int64(row); }

// An unsigned column widened into int64 keeps its values' bits.
std::uint64_t unsigned_at(const TableColumn& column, std::int64_t row) {
  // The cast undoes the widening: an unsigned 18446744073709551615 is held as -1 and comes back
  // unchanged.
  return static_cast<std::uint64_t>(column.int64(row));
}

double double_at(const TableColumn& column, std::int64_t row) {
  switch (kind_of(column)) {
    case NumberKind::kFloat:
      // A categorical column also has the float kind, so each of its rows reads as missing here
      // instead of being fetched as a float64.
      return column.type() == ColumnType::kFloat64 ? column.float64(row) : kNaN;
    case NumberKind::kSigned:
      return static_cast<double>(signed_at(column, row));
    case NumberKind::kUnsigned:
      // Going through the unsigned value matters above the int64 range, where a direct cast of the
      // held bits would give a negative double.
      return static_cast<double>(unsigned_at(column, row));
    case NumberKind::kBool:
      return column.boolean(row) ? 1.0 : 0.0;
    case NumberKind::kTimestamp: {
      const std::int64_t value = column.int64(row);
      // The missing time stamp must be caught before the conversion, because as a double it would
      // be an ordinary, very low number and would win the minimum.
      return value == std::numeric_limits<std::int64_t>::min() ? kNaN : static_cast<double>(value);
    }
  }
  return kNaN;
}

double pairwise(std::span<const double> values) { return datasets::pairwise_sum(values); }

// The float64 sum of a non-float column as NumPy takes it: converted buffer by buffer.
double cast_sum(std::span<const double> values) {
  double total = 0.0;
  for (std::size_t begin = 0; begin < values.size(); begin += kCastBuffer) {
    // With 10000 values this adds the pairwise sum of the first 8192 and then that of the
    // remaining 1808. One pairwise sum over all of them could differ in the last bits.
    total += pairwise(values.subspan(begin, std::min(kCastBuffer, values.size() - begin)));
  }
  return total;
}

// Counts distinct values of a sorted run; -0.0 and 0.0 are one value.
std::int64_t distinct_sorted(std::span<const double> sorted) {
  std::int64_t distinct = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // The comparison is on doubles, not on their bits, which is what makes the two zeros equal;
    // their sort keys are neighbours, so nothing can stand between them. A NaN would differ from
    // itself and be counted at each occurrence.
    if (i == 0 || sorted[i] != sorted[i - 1]) ++distinct;
  }
  return distinct;
}

// Median of a sorted run of present values (NaN when empty).
double median_sorted(std::span<const double> sorted) {
  if (sorted.empty()) return kNaN;
  const std::size_t middle = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[middle];
  // For an even count the two middle values are averaged: 1, 2, 4, 10 has middle 2 and gives (2 +
  // 4) / 2 = 3.
  return (sorted[middle - 1] + sorted[middle]) / 2.0;
}

// Sorts 64-bit keys ascending by radix, 11 bits a pass, skipping passes whose digit is the same
// for every key; `scratch` is working space.
void radix_sort_keys(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& scratch) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = keys.size();
  // Short inputs do not repay clearing and scanning 2048 counters a pass; the comparison sort
  // gives the same order.
  if (n < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  // Must happen before the pointers are taken, since growing would move the storage. The buffer is
  // never shrunk, so callers can reuse it across many runs.
  if (scratch.size() < n) scratch.resize(n);
  std::uint64_t* from = keys.data();
  std::uint64_t* to = scratch.data();
  std::vector<std::size_t> counts(kBuckets);
  // Six passes cover the key, at shifts 0 to 55; the last one sees only the top 9 bits.
  for (int shift = 0; shift < 64; shift += kBits) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[(from[i] >> shift) & (kBuckets - 1)];
    // A bucket holding all n keys means this digit cannot change the order. Skipping without the
    // swap leaves `from` on the latest arrangement.
    if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;
    std::size_t offset = 0;
    // Turns the counts into the start position of each bucket: 3, 0, 2 becomes 0, 3, 3.
    for (std::size_t& count : counts) {
      const std::size_t here = count;
      count = offset;
      offset += here;
    }
    // Keys are placed in their current order, so equal digits keep the order of the earlier
    // passes. The sort from the lowest digit up depends on that.
    for (std::size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of swaps the sorted keys lie in the scratch buffer and have to be copied
  // back.
  if (from != keys.data()) std::memcpy(keys.data(), from, n * sizeof(std::uint64_t));
}

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Order-preserving keys of doubles (no NaN) and back.
std::uint64_t double_key(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Positive doubles already order by their bits and only need to be lifted above the negative
  // ones; negative doubles order backwards, so all their bits are flipped. 1.0 goes from
  // 0x3FF0000000000000 to 0xBFF0000000000000, and -1.0 from 0xBFF0000000000000 to
  // 0x400FFFFFFFFFFFFF, which is lower.
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

double key_double(std::uint64_t key) {
  // A set top bit in the key marks a value that was not negative, the reverse of its meaning in
  // the double.
  const std::uint64_t bits = (key & kSignBit) != 0 ? key & ~kSignBit : ~key;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Sorts doubles (no NaN) ascending.
void radix_sort(std::vector<double>& values, std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& scratch) {
  keys.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = double_key(values[i]);
  radix_sort_keys(keys, scratch);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = key_double(keys[i]);
}

// Counts distinct values of sorted keys.
std::int64_t distinct_keys(std::span<const std::uint64_t> sorted) {
  std::int64_t distinct = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i] != sorted[i - 1]) ++distinct;
  }
  return distinct;
}

// The present values of an integral column as order-preserving keys (exact, unlike doubles).
std::uint64_t integral_key(const TableColumn& column, std::int64_t row) {
  if (kind_of(column) == NumberKind::kUnsigned) return unsigned_at(column, row);
  if (kind_of(column) == NumberKind::kBool) return column.boolean(row) ? 1 : 0;
  // Flipping the sign bit puts negative values below the others in unsigned order: -1 becomes
  // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000. The three encodings differ, so keys
  // compare only within one column.
  return static_cast<std::uint64_t>(signed_at(column, row)) ^ kSignBit;
}

bool is_float(const TableColumn& column) { return kind_of(column) == NumberKind::kFloat; }

// Exact extremes and sums of the integral kinds.
void integral_extremes(const TableColumn& column, std::int64_t row, ColumnStatistics& out, bool first) {
  // `first` must be true for the first present value, because the extremes start at 0 and a column
  // of 5 and 7 would otherwise report a minimum of 0. The sums are added as unsigned numbers,
  // where wrapping is defined, unlike signed overflow.
  if (kind_of(column) == NumberKind::kUnsigned) {
    const std::uint64_t value = unsigned_at(column, row);
    out.min_uint = first ? value : std::min(out.min_uint, value);
    out.max_uint = first ? value : std::max(out.max_uint, value);
    out.sum_int = static_cast<std::int64_t>(static_cast<std::uint64_t>(out.sum_int) + value);
  } else {
    const std::int64_t value = kind_of(column) == NumberKind::kBool ? column.boolean(row) : signed_at(column, row);
    out.min_int = first ? value : std::min(out.min_int, value);
    out.max_int = first ? value : std::max(out.max_int, value);
    out.sum_int =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(out.sum_int) + static_cast<std::uint64_t>(value));
  }
}

}  // namespace

NumberKind number_kind(const TableColumn& column) {
  switch (column.type()) {
    case ColumnType::kInt64:
      // Unsigned columns share the int64 column type, so only the source storage tells them apart.
      return column.source_kind() == datasets::StorageKind::kUnsigned ? NumberKind::kUnsigned : NumberKind::kSigned;
    case ColumnType::kBool:
      return NumberKind::kBool;
    case ColumnType::kDateTime:
      return NumberKind::kTimestamp;
    case ColumnType::kFloat64:
    case ColumnType::kCategorical:
      break;  // a categorical column reads as missing values
  }
  return NumberKind::kFloat;
}

// Of the wanted flags only `std`, `median` and `unique` are consulted; the extremes, sum and mean
// are computed regardless. Median and unique share one sort, so asking for either fills both.
ColumnStatistics column_statistics(const TableColumn& column, const StatisticsWanted& wanted) {
  ColumnStatistics out;
  out.size = column.rows();
  const auto rows = static_cast<std::size_t>(column.rows());
  // The values with missing ones as 0, as pandas fills them before summing.
  std::vector<double> filled(rows);
  std::vector<double> present;
  present.reserve(rows);
  double low = kNaN;
  double high = kNaN;
  for (std::size_t i = 0; i < rows; ++i) {
    const double value = double_at(column, static_cast<std::int64_t>(i));
    if (std::isnan(value)) {
      filled[i] = 0.0;
      continue;
    }
    filled[i] = value;
    if (present.empty()) {
      low = value;
      high = value;
    } else {
      low = std::min(low, value);
      high = std::max(high, value);
    }
    // Has to run before the value is appended, since an empty `present` is what marks the first
    // value.
    if (!is_float(column)) integral_extremes(column, static_cast<std::int64_t>(i), out, present.empty());
    present.push_back(value);
  }
  out.present = static_cast<std::int64_t>(present.size());
  out.min_float = low;
  out.max_float = high;
  const double count = static_cast<double>(present.size());
  // Float columns are summed in place; the others through NumPy's float64 cast.
  const double total = is_float(column) ? pairwise(filled) : cast_sum(filled);
  out.sum_float = total;
  // The sum runs over the filled values but is divided by the present count, so missing rows do
  // not pull the mean towards 0.
  out.mean = present.empty() ? kNaN : total / count;
  if (wanted.std) {
    if (present.size() <= 1) {
      out.std = kNaN;
    } else {
      // pandas' two-pass variance: integers are made float first, so their mean here is
      // summed in place; booleans are summed through the cast. The squares replace the
      // filled values.
      const double average =
          (kind_of(column) == NumberKind::kBool || is_float(column) ? total : pairwise(filled)) / count;
      for (std::size_t i = 0; i < rows; ++i) {
        // The column is read again because a filled 0 cannot be told from a real 0. For 1,
        // missing, 3 the average is 2, the squares are 1, 0, 1, and the deviation is the root of 2
        // / (2 - 1).
        const double value = double_at(column, static_cast<std::int64_t>(i));
        const double deviation = average - value;
        filled[i] = std::isnan(value) ? 0.0 : deviation * deviation;
      }
      out.std = std::sqrt(pairwise(filled) / (count - 1.0));
    }
  }
  if (wanted.median || wanted.unique) {
    filled = {};
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> scratch;
    if (is_float(column)) {
      radix_sort(present, keys, scratch);
      out.unique = distinct_sorted(present);
    } else {
      // Integral values are told apart exactly, then read as doubles in sorted order.
      keys.reserve(present.size());
      for (std::size_t i = 0; i < rows; ++i) {
        // The same missing test as in the first pass, so there are exactly as many keys as entries
        // in `present`, which are overwritten below in sorted order.
        if (!std::isnan(double_at(column, static_cast<std::int64_t>(i)))) {
          keys.push_back(integral_key(column, static_cast<std::int64_t>(i)));
        }
      }
      radix_sort_keys(keys, scratch);
      out.unique = distinct_keys(keys);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        present[i] = kind_of(column) == NumberKind::kUnsigned
                         ? static_cast<double>(keys[i])
                         : static_cast<double>(static_cast<std::int64_t>(keys[i] ^ kSignBit));
      }
      if (kind_of(column) == NumberKind::kBool) {
        // Boolean keys are plain 0 or 1 without a flipped sign bit, so their values are taken
        // directly and replace what the loop above wrote.
        for (std::size_t i = 0; i < keys.size(); ++i) present[i] = static_cast<double>(keys[i]);
      }
    }
    out.median = median_sorted(present);
  }
  return out;
}

// Each code that is not negative must be below `groups`, since it indexes the per-group vectors
// directly, and `codes` may not be longer than the column. A group without present values ends
// with NaN extremes, mean and deviation.
std::vector<ColumnStatistics> grouped_statistics(const TableColumn& column, std::span<const std::int64_t> codes,
                                                 std::int64_t groups, const StatisticsWanted& wanted) {
  const auto count = static_cast<std::size_t>(groups);
  std::vector<ColumnStatistics> out(count);
  std::vector<double> compensation(count, 0.0);
  std::vector<double> running_mean(count, 0.0);
  std::vector<double> squares(count, 0.0);
  for (ColumnStatistics& group : out) {
    group.min_float = kNaN;
    group.max_float = kNaN;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int64_t code = codes[i];
    if (code < 0) continue;
    ColumnStatistics& group = out[static_cast<std::size_t>(code)];
    // Counted before the missing test, so the size includes missing rows while `present` does not.
    ++group.size;
    const double value = double_at(column, static_cast<std::int64_t>(i));
    if (std::isnan(value)) continue;
    const bool first = group.present == 0;
    if (!is_float(column)) integral_extremes(column, static_cast<std::int64_t>(i), group, first);
    group.min_float = first ? value : std::min(group.min_float, value);
    group.max_float = first ? value : std::max(group.max_float, value);
    ++group.present;
    // pandas' compensated group sum.
    const std::size_t g = static_cast<std::size_t>(code);
    // `compensation` holds the rounding error of the previous addition to this group, which is
    // taken off the next value.
    const double y = value - compensation[g];
    const double t = group.sum_float + y;
    compensation[g] = t - group.sum_float - y;
    // Once a sum reaches infinity the error term becomes infinity minus infinity, which is NaN.
    // Without the reset the next value would turn the infinite sum into NaN.
    if (std::isnan(compensation[g])) compensation[g] = 0.0;
    group.sum_float = t;
    // pandas' running group variance.
    const double old_mean = running_mean[g];
    // Relies on `present` already counting this value. For 2 then 4 the mean goes 2, 3 and the
    // squares 0, then (4 - 3) * (4 - 2) = 2, so the deviation is the root of 2 / 1.
    running_mean[g] += (value - old_mean) / static_cast<double>(group.present);
    squares[g] += (value - running_mean[g]) * (value - old_mean);
  }
  for (std::size_t g = 0; g < count; ++g) {
    ColumnStatistics& group = out[g];
    group.mean = group.present == 0 ? kNaN : group.sum_float / static_cast<double>(group.present);
    group.std = group.present <= 1 ? kNaN : std::sqrt(squares[g] / static_cast<double>(group.present - 1));
  }
  if (wanted.median || wanted.unique) {
    // Rows bucketed by group, then each group's present values sorted.
    std::vector<std::size_t> offsets(count + 1, 0);
    // Present counts 2, 0, 3 give offsets 0, 2, 2, 5; an empty group gets an empty slice, hence a
    // NaN median and no distinct values.
    for (std::size_t g = 0; g < count; ++g) offsets[g + 1] = offsets[g] + static_cast<std::size_t>(out[g].present);
    std::vector<double> bucketed(offsets[count]);
    // The write positions advance while the offsets stay as they are, because the offsets cut out
    // each group's slice afterwards.
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> scratch;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] < 0) continue;
      const double value = double_at(column, static_cast<std::int64_t>(i));
      if (std::isnan(value)) continue;
      bucketed[cursor[static_cast<std::size_t>(codes[i])]++] = value;
    }
    std::vector<double> run;
    for (std::size_t g = 0; g < count; ++g) {
      run.assign(bucketed.begin() + static_cast<std::ptrdiff_t>(offsets[g]),
                 bucketed.begin() + static_cast<std::ptrdiff_t>(offsets[g + 1]));
      radix_sort(run, keys, scratch);
      out[g].median = median_sorted(run);
      out[g].unique = distinct_sorted(run);
    }
  }
  return out;
}

std::int64_t distinct_with_missing(const TableColumn& column) {
  // Non-float values are compared by exact keys, since doubles merge large integers:
  // 9007199254740993 would read as 9007199254740992.
  if (!is_float(column)) {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> scratch;
    bool missing = false;
    for (std::int64_t i = 0; i < column.rows(); ++i) {
      if (std::isnan(double_at(column, i))) {
        missing = true;
      } else {
        keys.push_back(integral_key(column, i));
      }
    }
    radix_sort_keys(keys, scratch);
    return distinct_keys(keys) + (missing ? 1 : 0);
  }
  std::vector<double> present;
  present.reserve(static_cast<std::size_t>(column.rows()));
  bool missing = false;
  for (std::int64_t i = 0; i < column.rows(); ++i) {
    const double value = double_at(column, i);
    if (std::isnan(value)) {
      missing = true;
    } else {
      present.push_back(value);
    }
  }
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> scratch;
  radix_sort(present, keys, scratch);
  // However many rows are missing, they add one: 1, 1, missing, missing gives 2.
  return distinct_sorted(present) + (missing ? 1 : 0);
}

}  // namespace pellar::core::pipelines::fingerprint
