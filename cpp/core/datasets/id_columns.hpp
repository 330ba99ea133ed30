#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::datasets {

// Which feature columns of a new dataset are taken as id columns when the caller names no
// ids: a column whose values identify the rows (a distinct integer, UUID or digest in every
// row) carries no information about the data, so it is left out of the features that drift,
// bias and the other scans compare.

struct IdColumnCandidate {
  /// The caller did not name the column as a categorical or continuous feature, nor as a
  /// date, and it is not the protected attribute: its kind is the builder's to decide.
  bool undecided = false;
  /// Its values identify the rows (the identifier detectors' verdict).
  bool identifies_rows = false;
};

/// The positions, in column order, of the columns taken as ids: the undecided ones that
/// identify the rows, unless they are every column, for then the data would have no
/// features left and the columns are features after all.
std::vector<std::size_t> columns_taken_as_ids(std::span<const IdColumnCandidate> columns);

/// Whether a column that repeats some of its values still identifies the records of a table
/// that holds some records more than once, row for row: it holds a value in each of the `rows`
/// rows and as many distinct values (`distinct`) as the table has distinct rows
/// (`distinct_rows`), so that every value it repeats sits on copies of one row. A table whose
/// copies are half its rows or more is no list of records, and identifies nothing so.
bool identifies_copied_records(std::int64_t rows, std::int64_t present, std::int64_t distinct,
                               std::int64_t distinct_rows);

/// The warning that names the columns taken as ids (`shown`: each name as the user writes it).
std::string ids_taken_message(std::span<const std::string> shown);

}  // namespace pellar::core::datasets
