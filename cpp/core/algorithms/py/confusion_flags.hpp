#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

/// The outcomes and groups a row's confusion flags are worked out against.
struct FlagSettings {
  nb::object positive, negative;
  /// The protected values, none for flags without groups.
  nb::object protected_values;
  nb::object privileged, unprivileged;
};

/// The confusion flags (`row_flag`) of each row of `predictions` against `labels` (one
/// column each), compared as the metrics compare a column pair or a column and an outcome:
/// numbers natively, else with ==, element by element, so the flags of any set of rows are
/// the ones the metrics find on them. With protected values, the rows of each group as the
/// group difference selects them. None where the columns differ in length or the groups
/// cannot be read (the metric itself then reports what is wrong).
std::optional<std::vector<std::uint8_t>> confusion_row_flags(nb::handle predictions, nb::handle labels,
                                                             const FlagSettings& settings);

}  // namespace pellar::core::algorithms::py
