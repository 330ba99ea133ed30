/*
 * Turns a column into consecutive category codes in order of first appearance, along with the row
 * that introduced each category. Numeric columns are coded row by row; categorical ones go through
 * their dictionary, so a used entry is numbered once and its code reused. Both paths rely on
 * Numbering, which hands out codes from one counter. An empty optional leaves the coding to the
 * caller.
 */
#include "core/pipelines/sample_codes.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellar::core::pipelines {

using datasets::CodedValues;
using datasets::ColumnType;
using datasets::TableColumn;

namespace {

constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

// Categories numbered as they first appear: a number by its value (both zero signs one, NaN
// the missing category), a text by itself, every missing value one category.
class Numbering {
 public:
  std::int64_t number(double value) {
    // NaN never equals itself, so as a map key it would open a new category each time; it goes to
    // the shared missing code instead.
    if (std::isnan(value)) return missing();
    return known(numbers_, value == 0.0 ? 0.0 : value);
  }
  std::int64_t text(std::string_view value) { return known(texts_, value); }
  std::int64_t missing() {
    if (missing_ < 0) missing_ = next_++;
    return missing_;
  }
  std::int64_t size() const { return next_; }

 private:
  // next_ advances for a new key alone, so codes stay without gaps. Text keys are views, so the
  // strings they refer to must outlive this object.
  template <typename Key>
  std::int64_t known(std::unordered_map<Key, std::int64_t>& codes, Key key) {
    auto [entry, added] = codes.try_emplace(key, next_);
    if (added) ++next_;
    return entry->second;
  }

  std::unordered_map<double, std::int64_t> numbers_;
  std::unordered_map<std::string_view, std::int64_t> texts_;
  std::int64_t missing_ = -1;
  std::int64_t next_ = 0;
};

// A categorical column's rows by their dictionary entries' numbers or texts, each entry
// looked up once, in the order the rows first use the entries.
SampleCodes coded_entries(const TableColumn& column, bool by_numbers) {
  const std::vector<std::uint8_t>& missing = column.missing_entries();
  Numbering numbering;
  // -1 marks an entry that no row has used yet. Two entries may still end up with one code when
  // their numbers are equal.
  std::vector<std::int64_t> entry_codes(column.dictionary().size(), -1);
  SampleCodes out;
  out.codes.resize(static_cast<std::size_t>(column.rows()));
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t entry = column.code(row);
    std::int64_t& code = out.codes[static_cast<std::size_t>(row)];
    const auto at = static_cast<std::size_t>(entry);
    // The sign test must come first: a negative entry cast to size_t would index far past the end
    // of missing.
    if (entry < 0 || (!missing.empty() && missing[at] != 0)) {
      code = numbering.missing();
    } else {
      std::int64_t& known = entry_codes[at];
      if (known < 0) {
        known =
            by_numbers ? numbering.number(column.dictionary_numbers()[at]) : numbering.text(column.dictionary()[at]);
      }
      code = known;
    }
    // Codes are handed out consecutively, so a code equal to the count of first rows is new here.
    // Values 5, missing, 5, 7 get codes 0, 1, 0, 2 and first rows 0, 1, 3.
    if (code == static_cast<std::int64_t>(out.first_rows.size())) out.first_rows.push_back(row);
  }
  out.categories = numbering.size();
  return out;
}

}  // namespace

std::optional<SampleCodes> first_appearance_codes(const TableColumn& column) {
  switch (column.type()) {
    case ColumnType::kFloat64:
    case ColumnType::kInt64:
    case ColumnType::kBool: {
      Numbering numbering;
      SampleCodes out;
      out.codes.resize(static_cast<std::size_t>(column.rows()));
      for (std::int64_t row = 0; row < column.rows(); ++row) {
        const double value = column.number(row);
        // One such integer gives up the whole column, discarding the codes made so far. A NaN
        // fails this comparison and goes on to be numbered as missing.
        if (column.type() == ColumnType::kInt64 && std::fabs(value) > kExactIntegers) return std::nullopt;
        const std::int64_t code = numbering.number(value);
        out.codes[static_cast<std::size_t>(row)] = code;
        if (code == static_cast<std::int64_t>(out.first_rows.size())) out.first_rows.push_back(row);
      }
      out.categories = numbering.size();
      return out;
    }
    case ColumnType::kDateTime:
      return std::nullopt;
    case ColumnType::kCategorical:
      break;
  }
  if (column.coded_values() == CodedValues::kNumbers) return coded_entries(column, true);
  if (column.coded_values() == CodedValues::kTexts) return coded_entries(column, false);
  return std::nullopt;
}

}  // namespace pellar::core::pipelines
