/*
 * Guesses whether a column is categorical, continuous or a date from what it holds, and gives the
 * checks that surround that guess. `number_facts` scans a numeric column for its present cells,
 * its distinct values and whether they are whole; `guessed_kind` then decides from those facts.
 * Counting stops just past `kMaxCodes`, since a larger count leads to the same answer. The
 * remaining functions judge texts, object cells and segment levels on their own.
 */
#include "core/datasets/guessed_kinds.hpp"

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Dates and other contents are settled without looking at `facts`. Numbers are categorical only
// when whole, few and often repeated: 3 distinct values in 300 cells have a share of 0.01, which
// is then compared with `kMaxCodeShare`.
GuessedKind guessed_kind(ColumnHolds holds, const NumberFacts& facts) {
  switch (holds) {
    case ColumnHolds::kDates:
      return GuessedKind::kDate;
    case ColumnHolds::kOther:
      return GuessedKind::kCategorical;
    case ColumnHolds::kNumbers:
      break;
  }
  // A column without a number is one category, its missing cells.
  if (facts.present == 0) return GuessedKind::kCategorical;
  // This test must come before the share, because a capped or abandoned distinct count is not the
  // true one.
  if (!facts.whole || facts.distinct > kMaxCodes) return GuessedKind::kContinuous;
  const double share = static_cast<double>(facts.distinct) / static_cast<double>(facts.present);
  return share < kMaxCodeShare ? GuessedKind::kCategorical : GuessedKind::kContinuous;
}

NumberFacts number_facts(const TableColumn& column) {
  NumberFacts facts;
  const std::int64_t rows = column.rows();
  if (column.type() == ColumnType::kFloat64) {
    std::unordered_set<std::uint64_t> seen;
    for (std::int64_t row = 0; row < rows; ++row) {
      double value = column.float64(row);
      if (std::isnan(value) || column.flagged(row)) continue;
      ++facts.present;
      // Present cells are still counted in full; only the costlier search for distinct values ends
      // early.
      if (!facts.whole || static_cast<std::int64_t>(seen.size()) > kMaxCodes) continue;
      // An infinity counts as not whole, although truncation leaves it unchanged.
      if (!std::isfinite(value) || std::trunc(value) != value) {
        facts.whole = false;
        continue;
      }
      if (value == 0.0) value = 0.0;  // -0.0 and 0.0 are one value
      seen.insert(std::bit_cast<std::uint64_t>(value));
    }
    facts.distinct = static_cast<std::int64_t>(seen.size());
  } else if (column.type() == ColumnType::kInt64) {
    // Integers of a narrow range are marked in a table of the range; others in a set. The
    // set stops growing past kMaxCodes + 1 values, so the count answered is capped there.
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t row = 0; row < rows; ++row) {
      if (column.flagged(row)) continue;
      least = std::min(least, column.int64(row));
      greatest = std::max(greatest, column.int64(row));
    }
    constexpr std::uint64_t kNarrowRange = std::uint64_t{1} << 20;
    // Subtracting as unsigned cannot overflow: -5 to 10 gives 15, and even the full int64 span
    // fits. With no present cell `least` stays above `greatest`, which the next test catches.
    const std::uint64_t range = static_cast<std::uint64_t>(greatest) - static_cast<std::uint64_t>(least);
    if (least <= greatest && range < kNarrowRange) {
      // One byte per possible value, so the table takes at most 1 MiB; the extra entry is for
      // `greatest` itself.
      std::vector<std::uint8_t> marked(static_cast<std::size_t>(range) + 1, 0);
      std::int64_t distinct = 0;
      for (std::int64_t row = 0; row < rows; ++row) {
        if (column.flagged(row)) continue;
        ++facts.present;
        std::uint8_t& mark = marked[static_cast<std::size_t>(static_cast<std::uint64_t>(column.int64(row)) -
                                                             static_cast<std::uint64_t>(least))];
        distinct += mark == 0 ? 1 : 0;
        mark = 1;
      }
      facts.distinct = std::min<std::int64_t>(distinct, kMaxCodes + 1);
      return facts;
    }
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t row = 0; row < rows; ++row) {
      if (column.flagged(row)) continue;
      ++facts.present;
      if (static_cast<std::int64_t>(seen.size()) <= kMaxCodes) seen.insert(column.int64(row));
    }
    facts.distinct = static_cast<std::int64_t>(seen.size());
  }
  return facts;
}

// Tells codes such as "007" from plain numbers, which would lose their zeros if read as numbers. "
// 007 " and "-05" pass; "0", "0.5" and "12" do not.
bool zero_padded_code(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.size() < 2 || text.front() != '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One cell of another kind is enough to refuse, and so is a column without truth values.
bool holds_truth_values(const ObjectCells& cells) { return cells.truth > 0 && cells.other == 0; }

// At most half of the present rows may hold a value of their own: of 10 rows, 5 singletons pass
// and 6 do not.
bool names_segments(const LevelFacts& facts) { return 2 * facts.singletons <= facts.present; }

// `shown` goes in as given, so any quoting is up to the caller.
std::string no_segments_message(const std::string& shown) {
  return "Feature " + shown +
         " is not used to segment the rows: most of its rows hold a value that no other row holds (a free text or "
         "an id), so each of its values would be a segment of a row or two. Segment by another feature, or by "
         "groups of its values in a column of their own.";
}

}  // namespace pellar::core::datasets
