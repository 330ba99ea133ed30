#pragma once

#include <cstddef>

#include "core/metrics/mixed_datatypes_checks.hpp"

namespace pellar::core::metrics {

// The nine built-in checks of the mixed-datatypes family, one row each: the name users
// call, the name a handler is registered under, what the check answers, and how it answers
// a column of a numeric, boolean or date-time type from that type's facts alone.

enum class MixedCheck {
  kInvalidDates,
  kDateFormats,
  kNumbersCharacters,
  kCapitalisation,
  kSeparators,
  kUtf8,
  kUuid,
  kUniqueIntegers,
  kUniqueEmails,
};
inline constexpr std::size_t kMixedCheckCount = 9;

/// How a check answers on a typed column.
enum class TypedAnswer {
  kInvalidDates,       // the share of rows the date reader leaves missing
  kDateFormats,        // the number of distinct format answers
  kNumbersCharacters,  // the share of rows the number reader leaves missing (0 without rows)
  kNoText,             // 0: no text entry, so no mixed case and no separator
  kOnlyWhenEmpty,      // 1 for an empty column, else 0: every entry fails
  kUniqueIntegers,     // 1 when every entry is integral and all are distinct
};

struct MixedCheckEntry {
  const char* name;
  const char* handler_key;
  const char* doc;
  TypedAnswer typed;
};

const MixedCheckEntry& mixed_check(MixedCheck check);

/// What an answer on a typed column reads: the row count alone, or the column's facts (with
/// its values' distinctness, which sorts a copy, for `kUniqueIntegers` alone).
enum class TypedRead { kRows, kFacts, kFactsAndDistinctness };
TypedRead typed_read(TypedAnswer answer);

/// An answer as the checks give it: an integer or a float.
struct CheckValue {
  double value = 0.0;
  bool integer = false;
};
CheckValue typed_value(TypedAnswer answer, const TypedColumnFacts& facts);

}  // namespace pellar::core::metrics
