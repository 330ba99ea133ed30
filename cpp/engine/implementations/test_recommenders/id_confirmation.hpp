#pragma once

#include <cstdint>

namespace pellar::engine::implementations::test_recommenders {

// Whether a column that a scan state took for an identifier on its sample of rows still
// identifies the rows of the whole table, so that a record-id test is bound to it.

/// What the recommender reads of one candidate column of the whole table.
struct IdCandidate {
  /// Distinct present values over all rows.
  std::int64_t distinct = 0;
  /// Rows of the table, missing cells included.
  std::int64_t rows = 0;
  /// Its label marks it as an identifier ("_id" in the lower-cased name): the user says so.
  bool named_as_id = false;
  /// It holds date-times or durations, which never identify rows.
  bool holds_times = false;
};

/// A column named as an id always counts. Otherwise its distinct share over every row must
/// stay above `threshold`: a sample of 100 rows looks distinct for any column with a few
/// hundred values or more (a date of a few years, an amount in cents), whose values then
/// repeat throughout the table and would be reported as repeated record ids.
bool confirmed_identifier(const IdCandidate& column, double threshold);

}  // namespace pellar::engine::implementations::test_recommenders
