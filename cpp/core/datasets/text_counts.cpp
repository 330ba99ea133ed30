#include "core/datasets/text_counts.hpp"

namespace pellar::core::datasets {

TextCounts first_appearance_counts(const TableColumn& column, std::span<const std::int64_t> rows) {
  TextCounts out;
  const std::vector<std::int32_t>& codes = column.codes();
  const std::vector<std::uint8_t>& missing = column.missing_entries();
  out.counts.assign(column.dictionary().size(), 0);
  // A negative code is a missing value, counted nowhere.
  for (std::int32_t code : codes) {
    if (code >= 0) ++out.counts[static_cast<std::size_t>(code)];
  }
  std::vector<std::uint8_t> seen(out.counts.size(), 0);
  for (std::int64_t row : rows) {
    const std::int32_t value = codes[static_cast<std::size_t>(row)];
    if (value < 0) continue;
    const auto code = static_cast<std::size_t>(value);
    if (seen[code] != 0 || (!missing.empty() && missing[code] != 0)) continue;
    seen[code] = 1;
    out.order.push_back(static_cast<std::int32_t>(code));
  }
  return out;
}

}  // namespace pellar::core::datasets
