#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// The categories of one sample as the value-frequency measures count them: each value's
// category numbered in order of first appearance, every missing value one category placed
// where the first of them appears (the codes of pandas' `factorize(use_na_sentinel=False)`).

struct SampleCodes {
  std::vector<std::int64_t> codes;  // per row
  std::int64_t categories = 0;
  std::vector<std::int64_t> first_rows;  // per category, the row where it first appears
};

/// The codes of `column`'s values, equal values one category: numbers (integers, truth
/// values, floats and codes over numbers; 1, 1.0 and True are one value, 0.0 and -0.0 too)
/// by their value, codes over texts by their text. Nothing for date-times, for integers
/// beyond 2^53 (where two of them may share a double) and for values that compare neither
/// as numbers nor as texts: the caller then codes them itself.
std::optional<SampleCodes> first_appearance_codes(const datasets::TableColumn& column);

}  // namespace pellar::core::pipelines
