#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// A backend whose datasets hold their rows elsewhere (Spark) counts what the category scan
// judges where the rows are, and judges it by the same rule (`categories_beyond_chance`)
// before only the categories found come back as Python values.

/// One feature's categories only one side holds that are beyond chance, and how many
/// categories each side holds (the missing value counted once).
struct BackendCategories {
  nb::set missing;
  nb::set unknown;
  std::int64_t base_count = 0;
  std::int64_t comparison_count = 0;
};

/// For each of `names`, its categories beyond chance at the one-sided `level`, or none where
/// the backend does not count that feature of these datasets (the scan then reads the
/// datasets' own categories).
using CategoryCounter = std::vector<std::optional<BackendCategories>> (*)(nb::handle base, nb::handle comparison,
                                                                          const std::vector<nb::object>& names,
                                                                          double level);

/// Installed by a backend when its package is imported.
void set_category_counter(CategoryCounter counter);

}  // namespace pellar::core::snapshots::py
