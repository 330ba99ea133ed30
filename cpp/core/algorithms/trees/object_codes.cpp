/*
 * Turns first-appearance numbers into codes that follow the values' ascending order. `text_order`
 * or `number_order` yields a permutation of the distinct values, and `encode_in_order` inverts it
 * to recode each row. `fill_numeric_columns` skips the coding and hands plain numbers to the
 * columns directly.
 */
#include "core/algorithms/trees/object_codes.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pellar::core::algorithms::trees {

namespace {

std::vector<std::size_t> identity(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

}  // namespace

std::vector<std::size_t> text_order(std::span<const std::string> texts) {
  std::vector<std::size_t> order = identity(texts.size());
  // Strings compare bytewise as unsigned characters, which for UTF-8 is code point order. The sort
  // need not be stable as long as the texts are distinct.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
  return order;
}

std::vector<std::size_t> number_order(std::span<const double> numbers) {
  std::vector<std::size_t> order = identity(numbers.size());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
  return order;
}

void encode_in_order(std::span<const std::int32_t> raw, std::span<const std::size_t> order,
                     const std::vector<double>* numbers, TreeColumn& column) {
  std::vector<std::int32_t> rank(order.size());
  // Inverts the permutation: numbers {30, 10, 20} have order {1, 2, 0} and so rank {2, 0, 1},
  // which gives rows holding 30 the code 2.
  for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<std::int32_t>(k);
  const std::size_t rows = raw.size();
  column.encoded = true;
  column.categories = static_cast<std::int32_t>(order.size());
  column.codes.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) column.codes[r] = raw[r] < 0 ? -1 : rank[static_cast<std::size_t>(raw[r])];
  column.numeric = numbers != nullptr;
  if (numbers != nullptr) {
    column.values.resize(rows);
    double* values = column.values.writable();
    for (std::size_t r = 0; r < rows; ++r) {
      // `numbers` is still listed by first appearance, so it is indexed by the raw number and not
      // by the new code.
      values[r] = raw[r] < 0 ? std::nan("") : (*numbers)[static_cast<std::size_t>(raw[r])];
    }
  }
}

ScalarKind scalar_kind(const std::string& kind, std::int64_t item_size) {
  // A float of any size but 4 bytes counts as 64-bit; kind letters not tested here fall through to
  // objects.
  if (kind == "f") return item_size == 4 ? ScalarKind::kFloat32 : ScalarKind::kFloat64;
  if (kind == "i") return ScalarKind::kInt;
  if (kind == "u") return ScalarKind::kUInt;
  if (kind == "b") return ScalarKind::kBool;
  return ScalarKind::kObject;
}

void fill_numeric_columns(const double* data, std::int64_t rows, std::span<TreeColumn> columns, bool in_place) {
  for (std::size_t j = 0; j < columns.size(); ++j) {
    TreeColumn& column = columns[j];
    column.numeric = true;
    const double* first = data + static_cast<std::int64_t>(j) * rows;
    if (in_place) {
      column.values.borrow(std::span<const double>(first, static_cast<std::size_t>(rows)));
    } else {
      column.values.assign(first, first + rows);
    }
  }
}

}  // namespace pellar::core::algorithms::trees
