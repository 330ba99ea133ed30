/*
 * Answers the nine checks for a column whose type is already known, without looking at single
 * entries. A check picks its row in the table, and that row's `typed` answer drives the two
 * switches below. typed_read says how much of the column has to be examined first, and typed_value
 * then turns the resulting facts into a number marked as integer or float. The two switches have
 * to agree: an answer that uses more facts in typed_value needs a wider read in typed_read.
 */
#include "core/metrics/mixed_datatypes_catalog.hpp"

namespace pellar::core::metrics {
namespace {

// Rows stand in the order of the MixedCheck enumerators, because mixed_check uses the enumerator
// as index.
constexpr MixedCheckEntry kChecks[] = {
    {"proportion_of_invalid_dates", "proportion_of_invalid_dates",
     "The share of rows whose entry does not read as a date-time (missing entries included).",
     TypedAnswer::kInvalidDates},
    {"count_date_string_formats", "count_date_formats",
     "The number of distinct answers among the first matching DATE_FORMATS pattern of each entry, \"None\" for "
     "missing entries and \"NaT\" for the others.",
     TypedAnswer::kDateFormats},
    {"check_mixed_numbers_characters", "check_mixed_numbers_characters",
     "The share of rows whose entry is not numeric (missing entries included).", TypedAnswer::kNumbersCharacters},
    {"check_mixed_capitalisation", "check_mixed_capitalisation",
     "0 when the text entries share one capitalisation (upper, lower, title or sentence case; entries without "
     "letters fit any), else 1.",
     TypedAnswer::kNoText},
    {"different_separators_count", "different_separators_count",
     "The number of distinct separator characters each found in more than 5 % of the rows.", TypedAnswer::kNoText},
    {"check_utf_8_encoding", "check_utf_8_encoding", "1 when every entry is text that UTF-8 can encode, else 0.",
     TypedAnswer::kOnlyWhenEmpty},
    {"check_valid_uuid", "check_valid_uuid", "1 when every entry reads as UUID text, else 0.",
     TypedAnswer::kOnlyWhenEmpty},
    {"check_unique_integers", "check_unique_integers",
     "1 when every entry reads as an integral number and all entries are distinct, else 0.",
     TypedAnswer::kUniqueIntegers},
    {"check_unique_emails", "check_unique_emails",
     "1 when every entry is an e-mail address of EMAIL_PATTERN and all entries are distinct, else 0.",
     TypedAnswer::kOnlyWhenEmpty},
};
// Stops the build when a row is added or dropped without changing the count; it does not see two
// rows swapped.
static_assert(sizeof(kChecks) / sizeof(kChecks[0]) == kMixedCheckCount);

// A count goes through a double, which is exact up to 2^53; the flag keeps it an integer for the
// reader.
CheckValue integer(std::int64_t value) { return {static_cast<double>(value), true}; }
CheckValue real(double value) { return {value, false}; }

}  // namespace

// kSeparators has the value 4, for example, and so returns the fifth row.
const MixedCheckEntry& mixed_check(MixedCheck check) { return kChecks[static_cast<std::size_t>(check)]; }

// kNoText uses no fact and kOnlyWhenEmpty the row count alone, so neither needs a pass over the
// values.
TypedRead typed_read(TypedAnswer answer) {
  switch (answer) {
    case TypedAnswer::kNoText:
    case TypedAnswer::kOnlyWhenEmpty:
      return TypedRead::kRows;
    case TypedAnswer::kUniqueIntegers:
      return TypedRead::kFactsAndDistinctness;
    case TypedAnswer::kInvalidDates:
    case TypedAnswer::kDateFormats:
    case TypedAnswer::kNumbersCharacters:
      break;
  }
  return TypedRead::kFacts;
}

CheckValue typed_value(TypedAnswer answer, const TypedColumnFacts& facts) {
  switch (answer) {
    case TypedAnswer::kInvalidDates:
      return real(unreadable_date_share(facts));
    case TypedAnswer::kDateFormats:
      return integer(typed_date_format_count(facts));
    case TypedAnswer::kNumbersCharacters: {
      // There is no share without rows, and the answer is then the integer 0, whereas the date
      // share above stays a float and is NaN.
      const std::optional<double> share = non_numeric_share(facts);
      return share ? real(*share) : integer(0);
    }
    case TypedAnswer::kNoText:
      return integer(0);
    case TypedAnswer::kOnlyWhenEmpty:
      return integer(facts.rows == 0 ? 1 : 0);
    case TypedAnswer::kUniqueIntegers:
      return integer(facts.unique_integers ? 1 : 0);
  }
  return integer(0);
}

}  // namespace pellar::core::metrics
