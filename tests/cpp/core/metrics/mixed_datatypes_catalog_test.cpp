/*
 * Checks how the catalog of mixed-datatype checks answers for typed columns, where facts about the
 * column replace a look at its values. A check leads to its catalog entry, the entry to a typed
 * answer, and typed_value turns that answer and the column's facts into a number marked as integer
 * or not. The other tests cover what each answer needs to read and that catalog names and handler
 * keys are unique.
 */
#include "core/metrics/mixed_datatypes_catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace pellar::core::metrics {
namespace {

// Builds the facts directly, without a column, so a case can set each count on its own.
TypedColumnFacts facts_of(std::int64_t rows, std::int64_t missing, std::int64_t unreadable_dates,
                          std::int64_t non_numeric, bool unique_integers) {
  TypedColumnFacts facts;
  facts.rows = rows;
  facts.missing = missing;
  facts.unreadable_dates = unreadable_dates;
  facts.non_numeric = non_numeric;
  facts.unique_integers = unique_integers;
  return facts;
}

struct ValueCase {
  const char* what;
  MixedCheck check;
  TypedColumnFacts facts;
  double value;
  // Whether the result is a whole-number answer rather than a share; it is checked apart from the
  // value because 0 and 0.0 compare equal.
  bool integer;
};

// Shares divide by the rows, so 1 unreadable of 4 gives 0.25. Date formats count the groups
// present: missing and present values make 2, one group alone 1, no rows 0. The text checks fail
// as soon as there is a row and pass on an empty column.
TEST(MixedDatatypesCatalog, TypedColumnsAnswerFromTheirFacts) {
  const ValueCase cases[] = {
      {"dates: one of four unreadable", MixedCheck::kInvalidDates, facts_of(4, 1, 1, 0, false), 0.25, false},
      {"dates: nothing unreadable", MixedCheck::kInvalidDates, facts_of(3, 0, 0, 0, false), 0.0, false},
      {"formats: missing and present", MixedCheck::kDateFormats, facts_of(5, 2, 2, 0, false), 2, true},
      {"formats: all missing", MixedCheck::kDateFormats, facts_of(2, 2, 2, 0, false), 1, true},
      {"formats: none missing", MixedCheck::kDateFormats, facts_of(2, 0, 0, 0, false), 1, true},
      {"formats: empty", MixedCheck::kDateFormats, facts_of(0, 0, 0, 0, false), 0, true},
      {"numbers: two of eight missing", MixedCheck::kNumbersCharacters, facts_of(8, 2, 0, 2, false), 0.25, false},
      {"numbers: empty gives the integer 0", MixedCheck::kNumbersCharacters, facts_of(0, 0, 0, 0, false), 0, true},
      {"case: no text", MixedCheck::kCapitalisation, facts_of(7, 0, 0, 0, false), 0, true},
      {"separators: no text", MixedCheck::kSeparators, facts_of(7, 1, 0, 0, false), 0, true},
      {"utf-8: rows fail", MixedCheck::kUtf8, facts_of(3, 0, 0, 0, false), 0, true},
      {"utf-8: empty passes", MixedCheck::kUtf8, facts_of(0, 0, 0, 0, false), 1, true},
      {"uuid: rows fail", MixedCheck::kUuid, facts_of(1, 0, 0, 0, false), 0, true},
      {"emails: empty passes", MixedCheck::kUniqueEmails, facts_of(0, 0, 0, 0, false), 1, true},
      {"integers: unique", MixedCheck::kUniqueIntegers, facts_of(3, 0, 0, 0, true), 1, true},
      {"integers: not unique", MixedCheck::kUniqueIntegers, facts_of(3, 0, 0, 0, false), 0, true},
  };
  for (const ValueCase& c : cases) {
    const CheckValue got = typed_value(mixed_check(c.check).typed, c.facts);
    EXPECT_DOUBLE_EQ(got.value, c.value) << c.what;
    EXPECT_EQ(got.integer, c.integer) << c.what;
  }
}

TEST(MixedDatatypesCatalog, AnEmptyColumnHasNoShareOfUnreadableDates) {
  // Zero unreadable out of zero rows is NaN and still a share, whereas the number check answers an
  // empty column with the integer 0.
  const CheckValue got = typed_value(TypedAnswer::kInvalidDates, facts_of(0, 0, 0, 0, false));
  EXPECT_TRUE(std::isnan(got.value));
  EXPECT_FALSE(got.integer);
}

TEST(MixedDatatypesCatalog, OnlyTheUniquenessCheckReadsDistinctnessAndTextChecksReadRowsAlone) {
  // The cast relies on the enumerators running from 0 to kMixedCheckCount - 1 without gaps.
  for (std::size_t i = 0; i < kMixedCheckCount; ++i) {
    const MixedCheck check = static_cast<MixedCheck>(i);
    const TypedRead read = typed_read(mixed_check(check).typed);
    // Holds in both directions: the uniqueness check must ask for distinctness, and no other check
    // may cause that extra work.
    EXPECT_EQ(read == TypedRead::kFactsAndDistinctness, check == MixedCheck::kUniqueIntegers) << i;
  }
  for (MixedCheck check : {MixedCheck::kCapitalisation, MixedCheck::kSeparators, MixedCheck::kUtf8, MixedCheck::kUuid,
                           MixedCheck::kUniqueEmails}) {
    EXPECT_EQ(typed_read(mixed_check(check).typed), TypedRead::kRows);
  }
}

TEST(MixedDatatypesCatalog, ChecksAreNamedOnceAndDocumented) {
  // Sets of strings compare the text, so two entries with equal names collapse even if their
  // pointers differ.
  std::set<std::string> names;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kMixedCheckCount; ++i) {
    const MixedCheckEntry& entry = mixed_check(static_cast<MixedCheck>(i));
    names.insert(entry.name);
    keys.insert(entry.handler_key);
    EXPECT_FALSE(std::string(entry.doc).empty()) << entry.name;
  }
  EXPECT_EQ(names.size(), kMixedCheckCount);
  EXPECT_EQ(keys.size(), kMixedCheckCount);
  // The date-format check's handlers are registered under a name of their own.
  EXPECT_EQ(std::string(mixed_check(MixedCheck::kDateFormats).name), "count_date_string_formats");
  // The key differs from the name above, so a handler lookup by name would miss this check.
  EXPECT_EQ(std::string(mixed_check(MixedCheck::kDateFormats).handler_key), "count_date_formats");
}

}  // namespace
}  // namespace pellar::core::metrics
