#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/py/nb.hpp"

namespace pellar::core::calculation_handlers::py {

// The edge of the histogram and measure kernels: a sample given as a list, NumPy array or
// pandas Series becomes a contiguous float64 buffer (without a copy when it already is one)
// or factorised codes, kept alive by the NumPy array that owns it, so that kernels can run
// with the GIL released.

/// A one-dimensional float64 view of any sequence of numbers.
struct DoubleSample {
  nb::object owner;
  std::span<const double> values;
  /// Values gathered natively, when `values` views no buffer of `owner`.
  std::shared_ptr<const void> storage;
};

/// Codes 0..count-1 in order of first appearance (Python equality), -1 for a missing value.
struct CodedSample {
  nb::object owner;
  std::span<const std::int64_t> codes;
  std::int64_t count = 0;
};

/// `numpy.ascontiguousarray(values, dtype=float64)`, flattened; text raises ValueError.
DoubleSample double_sample(nb::handle values);

/// `pandas.factorize(values)`.
CodedSample coded_sample(nb::handle values);

}  // namespace pellar::core::calculation_handlers::py
