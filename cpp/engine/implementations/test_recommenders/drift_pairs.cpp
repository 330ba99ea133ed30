#include "engine/implementations/test_recommenders/drift_pairs.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {
namespace {

using core::datasets::CodedValues;
using core::datasets::ColumnType;
using core::datasets::StorageKind;
using core::datasets::Table;
using core::datasets::TableColumn;

/// The largest integer below which every integer is a double exactly.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

template <typename T>
void append_bytes(std::string& key, char tag, T value) {
  key.push_back(tag);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}

void append_number(std::string& key, double value) {
  // 0.0 and -0.0 are one value, as every NaN is one label.
  if (value == 0.0) value = 0.0;
  if (std::isnan(value)) value = NAN;
  append_bytes(key, 'n', value);
}

/// Appends to `key` the cell at `row` of `column` as it compares with other cells: a missing
/// cell as one value, a number (truth values and integers a double holds exactly included) by
/// its number, a date-time by its instant and zone, a text by its text. False for a cell whose
/// value compares otherwise (a column of mixed values, an integer beyond a double's).
bool append_cell_key(std::string& key, const TableColumn& column, std::int64_t row) {
  if (!column.valid(row)) {
    key.push_back('m');
    return true;
  }
  switch (column.type()) {
    case ColumnType::kFloat64:
      append_number(key, column.float64(row));
      return true;
    case ColumnType::kBool:
      append_number(key, column.boolean(row) ? 1.0 : 0.0);
      return true;
    case ColumnType::kInt64: {
      if (column.source_kind() == StorageKind::kUnsigned) {
        const auto value = static_cast<std::uint64_t>(column.int64(row));
        if (static_cast<double>(value) > kExactIntegers) return false;
        append_number(key, static_cast<double>(value));
        return true;
      }
      const std::int64_t value = column.int64(row);
      if (std::fabs(static_cast<double>(value)) > kExactIntegers) return false;
      append_number(key, static_cast<double>(value));
      return true;
    }
    case ColumnType::kDateTime:
      append_bytes(key, column.zoned() ? 'z' : 'd', column.int64(row));
      return true;
    case ColumnType::kCategorical: {
      const auto entry = static_cast<std::size_t>(column.code(row));
      if (column.coded_values() == CodedValues::kTexts) {
        const std::string& text = column.dictionary()[entry];
        append_bytes(key, 't', text.size());
        key.append(text);
        return true;
      }
      if (column.coded_values() == CodedValues::kNumbers) {
        append_number(key, column.dictionary_numbers()[entry]);
        return true;
      }
      return false;
    }
  }
  return false;
}

/// The key of each row of `table` over all of its columns, or nothing when a cell cannot be
/// compared.
std::optional<std::vector<std::string>> row_keys(const Table& table) {
  std::vector<std::string> keys(static_cast<std::size_t>(table.rows()));
  for (std::int64_t row = 0; row < table.rows(); ++row) {
    for (const TableColumn& column : table.columns()) {
      if (!append_cell_key(keys[static_cast<std::size_t>(row)], column, row)) return std::nullopt;
    }
  }
  return keys;
}

/// The position in `ancestor` of the row that carries each row's label of `own`, when the
/// ancestor's labels are unique and hold every one of them.
std::optional<std::vector<std::int64_t>> positions_of_labels(const Table& own, const Table& ancestor) {
  if (own.size() != ancestor.size()) return std::nullopt;
  std::optional<std::vector<std::string>> theirs = row_keys(ancestor);
  std::optional<std::vector<std::string>> ours = row_keys(own);
  if (!theirs || !ours) return std::nullopt;
  std::unordered_map<std::string_view, std::int64_t> position_of;
  position_of.reserve(theirs->size());
  for (std::size_t row = 0; row < theirs->size(); ++row) {
    if (!position_of.emplace((*theirs)[row], static_cast<std::int64_t>(row)).second) return std::nullopt;
  }
  std::vector<std::int64_t> positions;
  positions.reserve(ours->size());
  for (const std::string& key : *ours) {
    auto found = position_of.find(key);
    if (found == position_of.end()) return std::nullopt;
    positions.push_back(found->second);
  }
  return positions;
}

std::optional<std::string> cell_key(const TableColumn& column, std::int64_t row) {
  std::string key;
  if (!append_cell_key(key, column, row)) return std::nullopt;
  return key;
}

}  // namespace

bool holds_present_cells_only(const ColumnPair& pair) {
  return !pair.own_missing && pair.ancestor_missing && pair.rows_within && pair.same_values;
}

const TypedColumn* HeldTable::column(std::string_view name) {
  const TypedColumn* found = nullptr;
  for (const TypedColumn& column : columns_) {
    if (column.values.name() != name) continue;
    if (found != nullptr) return nullptr;
    found = &column;
  }
  return found;
}

const std::vector<std::int64_t>* TablePair::label_positions() {
  if (!labels_read_) {
    labels_read_ = true;
    const Table* ours = own_.labels();
    const Table* theirs = ours == nullptr ? nullptr : ancestor_.labels();
    if (theirs != nullptr) positions_ = positions_of_labels(*ours, *theirs);
  }
  return positions_ ? &*positions_ : nullptr;
}

ColumnPair TablePair::column_pair(std::string_view name) {
  ColumnPair pair;
  const TypedColumn* ours = own_.column(name);
  if (ours == nullptr) return pair;
  pair.own_missing = ours->values.missing_count() > 0;
  if (pair.own_missing) return pair;
  const TypedColumn* theirs = ancestor_.column(name);
  if (theirs == nullptr) return pair;
  pair.ancestor_missing = theirs->values.missing_count() > 0;
  if (!pair.ancestor_missing) return pair;
  const std::vector<std::int64_t>* rows = label_positions();
  pair.rows_within = rows != nullptr;
  // The values are the ancestor's when they are of its type and equal on every row.
  if (rows == nullptr || ours->type != theirs->type) return pair;
  for (std::size_t row = 0; row < rows->size(); ++row) {
    std::optional<std::string> mine = cell_key(ours->values, static_cast<std::int64_t>(row));
    std::optional<std::string> held = cell_key(theirs->values, (*rows)[row]);
    if (!mine || !held || *mine != *held) return pair;
  }
  pair.same_values = true;
  return pair;
}

bool TablePair::keeps_every_present_value(std::string_view name) {
  const TypedColumn* ours = own_.column(name);
  const TypedColumn* theirs = ours == nullptr ? nullptr : ancestor_.column(name);
  if (theirs == nullptr) return false;
  std::unordered_set<std::string> values;
  for (std::int64_t row = 0; row < ours->values.rows(); ++row) {
    std::optional<std::string> key = cell_key(ours->values, row);
    if (!key) return false;
    values.insert(std::move(*key));
  }
  for (std::int64_t row = 0; row < theirs->values.rows(); ++row) {
    if (!theirs->values.valid(row)) continue;
    std::optional<std::string> key = cell_key(theirs->values, row);
    if (!key || !values.contains(*key)) return false;
  }
  return true;
}

}  // namespace pellar::engine::implementations::test_recommenders
