/*
 * Recognises the built-in measures by their registered kernel, so that the issue trees can work on
 * plain numbers and codes, and turns group or label settings into bits per row. The path for
 * scoring runs from a measure object to its native kind and then to the two columns it reads,
 * taken as the column's own numbers or as codes put in the caller's storage. Measures or columns
 * that do not fit are reported with an empty result or false instead of an exception, which leaves
 * the choice of another way to the caller.
 */
#include "core/algorithms/py/issue_tree_base.hpp"

#include <limits>

#include "common/py/import_cache.hpp"
#include "core/algorithms/trees/tree_row_sets.hpp"
#include "core/measures/py/measure_rows.hpp"

// The issue trees' measures and group settings in native form: which built-in measure a
// measure object is and the columns it reads, and the rows a group or label setting marks.

namespace pellar::core::algorithms::py::decisiontree {

// The point-biserial coefficient is Pearson's coefficient with one variable coded 0 and 1, so both
// share one native kind and `binary` tells them apart. The flag is cleared first, which gives it a
// value on every way out.
std::optional<NativeMeasure> native_measure(nb::handle measure, bool& binary) {
  binary = false;
  const measures::MeasureRow* row = measures::py::measure_row(measure);
  if (row == nullptr) return std::nullopt;
  switch (row->kernels.correlation) {
    case measures::CorrelationKernel::kPearson:
      return NativeMeasure::kPearson;
    case measures::CorrelationKernel::kPointBiserial:
      binary = true;
      return NativeMeasure::kPearson;
    case measures::CorrelationKernel::kCramersV:
      return NativeMeasure::kCramersV;
    case measures::CorrelationKernel::kRankBiserial:
      return NativeMeasure::kRankBiserial;
    // A registered measure with some other kernel is answered like an unregistered one.
    default:
      return std::nullopt;
  }
}

bool object_column(const ConvertedFrame& frame) { return frame.native.kind == ScalarKind::kObject; }

std::optional<nb::object> binary_codes(nb::handle measure, const TreeColumn& column,
                                       std::span<const std::int64_t> rows) {
  bool binary = false;
  if (!native_measure(measure, binary) || !binary || column.numeric) return std::nullopt;
  std::vector<std::int32_t> codes;
  if (trees::column_codes(column, codes) > 2) return std::nullopt;  // the measure refuses it itself
  std::vector<double> at(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // `rows` holds positions in the whole column, while the result follows the order of `rows`:
    // codes {1, 0, -1, 1} read at rows {3, 2} give {1.0, NaN}.
    const std::int32_t code = codes[static_cast<std::size_t>(rows[i])];
    at[i] = code < 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(code);
  }
  return float64_array(at);
}

std::vector<nb::object> setting_members(nb::handle value) {
  std::vector<nb::object> out;
  // Texts and bytes can be iterated too, so without these checks the label "yes" would become the
  // members "y", "e" and "s".
  const bool scalar = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !nb::hasattr(value, "__iter__") ||
                      nb::isinstance(value, common::py::cached_module("numpy").attr("generic"));
  if (scalar) {
    out.push_back(nb::borrow(value));
    return out;
  }
  for (nb::handle item : value) out.push_back(nb::borrow(item));
  return out;
}

void mark_members(const ConvertedFrame& frame, std::size_t j, nb::handle setting_value, std::uint8_t bit,
                  std::vector<std::uint8_t>& flags) {
  if (setting_value.is_none()) return;
  std::vector<double> keys;
  // Members are turned into keys of this column first, because the rows are compared by key and
  // not as Python objects.
  for (const nb::object& member : setting_members(setting_value)) keys.push_back(frame.key_of(j, member));
  trees::mark_keys(frame.native.columns[j], keys, bit, flags);
}

bool native_measure_columns(nb::handle measure, const ConvertedFrame& first, std::size_t first_j,
                            const ConvertedFrame& second, std::size_t second_j, MeasureColumns& m,
                            MeasureStorage& storage) {
  bool binary = false;
  const std::optional<NativeMeasure> kind = native_measure(measure, binary);
  if (!kind) return false;
  const TreeColumn& a = first.native.columns[first_j];
  const TreeColumn& b = second.native.columns[second_j];
  m.measure = *kind;
  if (*kind == NativeMeasure::kPearson && binary && object_column(first)) {
    // A binary variable of objects (a label of "yes" and "no") read as its codes: one numbering
    // for every set of rows, so that the signed coefficients of a segment's two groups read a
    // value alike whichever of the two comes first among each group's rows.
    if (!b.numeric || trees::column_codes(a, storage.first_codes) > 2) return false;
    storage.first_numbers.resize(storage.first_codes.size());
    for (std::size_t row = 0; row < storage.first_codes.size(); ++row) {
      const std::int32_t code = storage.first_codes[row];
      storage.first_numbers[row] = code < 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(code);
    }
    m.first_values = storage.first_numbers;
    m.second_values = b.values.in_place();
    return true;
  }
  if (*kind == NativeMeasure::kPearson) {
    if (!a.numeric || !b.numeric || (binary && object_column(first))) return false;
    m.first_values = a.values.in_place();
    m.second_values = b.values.in_place();
    return true;
  }
  // The first variable only names groups, so it is coded even when numeric; the second is ranked
  // and has to hold numbers.
  if (*kind == NativeMeasure::kRankBiserial) {
    if (!b.numeric) return false;
    m.first_categories = trees::column_codes(a, storage.first_codes);
    m.first_codes = storage.first_codes;
    m.second_values = b.values.in_place();
    return true;
  }
  // Just Cramér's V gets this far. It needs categories on both sides, so any two columns suit it.
  m.first_categories = trees::column_codes(a, storage.first_codes);
  m.second_categories = trees::column_codes(b, storage.second_codes);
  m.first_codes = storage.first_codes;
  m.second_codes = storage.second_codes;
  return true;
}

}  // namespace pellar::core::algorithms::py::decisiontree
