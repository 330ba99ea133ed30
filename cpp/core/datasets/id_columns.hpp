#pragma once

#include <cstddef>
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

/// The warning that names the columns taken as ids (`shown`: each name as the user writes it).
std::string ids_taken_message(std::span<const std::string> shown);

}  // namespace pellar::core::datasets
