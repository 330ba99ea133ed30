/*
 * Works on flags and counts handed in, without reading a cell, to decide which columns leave the
 * features as ids, and words the warning that says so.
 */
#include "core/datasets/id_columns.hpp"

namespace pellar::core::datasets {

std::vector<std::size_t> columns_taken_as_ids(std::span<const IdColumnCandidate> columns) {
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].undecided && columns[i].identifies_rows) taken.push_back(i);
  }
  if (taken.size() == columns.size()) taken.clear();
  return taken;
}

bool identifies_copied_records(std::int64_t rows, std::int64_t present, std::int64_t distinct,
                               std::int64_t distinct_rows) {
  // The doubled count keeps the half test in integers: of 10 rows, 6 distinct ones pass (12 > 10)
  // and 5 fail (10 > 10). A table with no repeated row fails the first test, so the answer is
  // false there.
  return distinct_rows < rows && 2 * distinct_rows > rows && present == rows && distinct == distinct_rows;
}

std::string ids_taken_message(std::span<const std::string> shown) {
  std::string names;
  for (const std::string& name : shown) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "Taken as id columns, not as features, because every row holds a distinct identifier: " + names +
         ". To keep such a column as a feature, name it among the categorical or continuous features (cat_col, "
         "cont_col); to choose the id columns yourself, give them (id_col, an empty list for none).";
}

}  // namespace pellar::core::datasets
