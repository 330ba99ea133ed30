#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::snapshots {

// The groups of rows that hold equal values in every compared column, as a group-by over
// factorised keys finds them: groups in ascending order of their keys (the first compared
// column first), a row with a missing key in no group, and for each group how many of its
// rows hold a value in each of the other columns.

struct DuplicateGroups {
  std::vector<std::int64_t> first_rows;            // the first row of each group
  std::vector<std::int64_t> sizes;                 // the rows of each group
  std::vector<std::vector<std::int64_t>> present;  // [counted column][group]: rows with a value
};

/// `keys[k][row]`: the code of the row's value in compared column k, codes ascending with
/// the values (negative: missing). `counted[c][row]`: whether the row holds a value in the
/// other column c (non-zero). Every span has `rows` entries.
DuplicateGroups group_rows(std::span<const std::span<const std::int64_t>> keys,
                           std::span<const std::span<const std::uint8_t>> counted, std::int64_t rows);

}  // namespace pellar::core::snapshots
