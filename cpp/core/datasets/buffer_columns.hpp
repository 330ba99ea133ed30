#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Table columns made of the raw values a frame hands over: fixed-size numbers laid out as a
// one-dimensional strided array, or the texts its other values are written with.

/// One-dimensional strided values, as a NumPy array lays them out.
struct StridedValues {
  const std::byte* data = nullptr;
  std::int64_t stride = 0;  ///< bytes from one row to the next
  std::int64_t length = 0;
  int itemsize = 0;
  char kind = 0;                          ///< NumPy's kind letter: 'f', 'i', 'u', 'b' or 'M'
  std::int64_t nanoseconds_per_unit = 1;  ///< of a date-time storage ('M')
};

/// A column over `values`: read in place where the storage is a table's own (aligned float64,
/// int64, uint64, bool, and date-times in nanoseconds), else widened once into a buffer the
/// column owns. Nothing for another kind, an integer of another width, or date-times whose
/// nanoseconds overflow.
std::optional<TableColumn> strided_column(std::string name, const StridedValues& values);

/// The texts a column's values are written with, and what its present values all are.
struct ColumnTexts {
  std::string name;
  std::vector<std::string_view> views;  ///< one per row, into the caller's texts or `storage`
  std::deque<std::string> storage;
  std::vector<std::uint8_t> missing;  ///< one per row
  bool plain = false;                 ///< an object column whose present values are all texts
  bool texts_only = true;             ///< every present value a text
  bool numbers_only = true;           ///< every present value a number a double holds exactly
  std::vector<double> numbers;        ///< those numbers per row (NaN missing), when `numbers_only`
};

/// The categorical column of `texts` (factorised in order of first appearance), marked with
/// how its values compare: as texts or as numbers, unless a missing value was written with the
/// text of a present one (their entry then stands for both).
TableColumn coded_text_column(ColumnTexts& texts);

/// `coded_text_column` of every entry of `columns`, on all cores.
std::vector<TableColumn> coded_text_columns(std::span<ColumnTexts*> columns);

}  // namespace pellar::core::datasets
