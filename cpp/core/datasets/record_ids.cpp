/*
 * Builds one text per row by walking the id columns in order and appending each cell to a shared
 * buffer, and separately maps a column's type letter to a storage kind.
 */
#include "core/datasets/record_ids.hpp"

#include <cstdint>

#include "common/errors.hpp"

namespace pellar::core::datasets {

std::pair<StorageKind, int> storage_of_kind(bool numpy_typed, std::string_view kind, int itemsize) {
  // Tested before the letter, so a column of another library's type stays text even when its kind
  // is "i".
  if (!numpy_typed) return {StorageKind::kText, itemsize};
  if (kind == "i") return {StorageKind::kSigned, itemsize};
  if (kind == "u") return {StorageKind::kUnsigned, itemsize};
  if (kind == "f") return {StorageKind::kFloat, itemsize};
  if (kind == "b") return {StorageKind::kBool, itemsize};
  return {StorageKind::kText, itemsize};
}

std::vector<std::string> record_id_texts(const Table& ids, std::span<const std::string> names,
                                         Presentation presentation) {
  // The loop below indexes names by column position, so a shorter list would be read past its end.
  if (names.size() != ids.size()) {
    throw common::InvalidArgument("The id columns and their names differ in number (a name used twice?).");
  }
  std::vector<std::string> records;
  records.reserve(static_cast<std::size_t>(ids.rows()));
  std::string text;
  for (std::int64_t row = 0; row < ids.rows(); ++row) {
    text.clear();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The bar goes before each column but the first: names a and b give "a=...|b=...".
      if (i > 0) text += '|';
      text += names[i];
      text += '=';
      append_cell_text(text, ids.column(i), presentation, row);
    }
    records.push_back(text);
  }
  return records;
}

}  // namespace pellar::core::datasets
