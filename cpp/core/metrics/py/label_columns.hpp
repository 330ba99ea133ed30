#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "common/py/nb.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {

// Predictions, labels and group values as the metrics compare them: read as arrays by
// position (a Series' index plays no part). Numeric columns become doubles and are
// compared natively; any other column keeps its elements, compared with Python's `==`
// as NumPy compares object arrays (1 equals 1.0, texts by content, NaN equals nothing).

struct LabelColumn {
  LabelColumn() = default;
  LabelColumn(LabelColumn&&) = default;
  LabelColumn& operator=(LabelColumn&&) = default;
  LabelColumn(const LabelColumn&) = delete;  // `values` may point into `storage`

  bool numeric = false;
  std::span<const double> values;  // numeric columns: the array's own buffer, or `storage`
  std::vector<double> storage;
  nb::object owner;  // keeps the array behind `values`
  nb::list objects;  // every other column, element by element
  std::size_t size() const { return numeric ? values.size() : static_cast<std::size_t>(nb::len(objects)); }
};

/// `numpy.asarray(values)` as a column (flattened to one dimension).
LabelColumn read_labels(nb::handle values);

/// The elements of a column as Python objects (numbers of a numeric column as floats).
nb::list column_objects(const LabelColumn& column);

/// A value as a number when it is one (bool, int, float, NumPy number), else nothing.
std::optional<double> numeric_value(nb::handle value);

/// One flag per element: whether it equals `value`.
std::vector<std::uint8_t> flags_equal(const LabelColumn& column, nb::handle value);

/// An InvalidArgument naming both lengths unless they are equal.
void require_same_length(std::size_t a, std::size_t b);

/// Elements equal position by position; both columns must have one length.
std::int64_t count_equal(const LabelColumn& pred, const LabelColumn& label);

/// `numpy.asarray(values)`.
nb::object as_array(nb::handle values);

/// A boolean NumPy array of the flags.
nb::object flags_to_numpy(const std::vector<std::uint8_t>& flags);

/// Python's `a == b`, as a truth value.
bool python_equal(nb::handle a, nb::handle b);

}  // namespace pellar::core::metrics::py
