#include "engine/entities/scanner/text_column_counts.hpp"

#include <vector>

namespace pellar::engine::entities::scanner {

std::optional<ColumnCounts> text_column_counts(const core::datasets::TableColumn& column) {
  namespace datasets = core::datasets;
  if (column.type() != datasets::ColumnType::kCategorical || column.coded_values() != datasets::CodedValues::kTexts) {
    return std::nullopt;
  }
  // An entry of the dictionary is a distinct present text unless it stands for missing
  // values; counted over the codes, so that an entry no row holds is no value.
  const std::vector<std::uint8_t>& missing_entries = column.missing_entries();
  std::vector<bool> held(column.dictionary().size(), false);
  ColumnCounts counts;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t code = column.code(row);
    if (code < 0 || (!missing_entries.empty() && missing_entries[static_cast<std::size_t>(code)] != 0)) {
      ++counts.missing;
      continue;
    }
    if (!held[static_cast<std::size_t>(code)]) {
      held[static_cast<std::size_t>(code)] = true;
      ++counts.distinct;
    }
  }
  counts.present = column.rows() - counts.missing;
  return counts;
}

}  // namespace pellar::engine::entities::scanner
