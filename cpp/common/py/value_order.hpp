#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// A new list of `values` in ascending order, as `sorted` gives it where the values compare
/// with one another. Values of mixed types (numbers beside the text "n/a", column names 0 and
/// "a") have no such order: numbers come first, then texts, then the values of each other type
/// by the type's name, each group ascending, or in its order of first appearance where its own
/// values cannot be compared.
nb::list ascending_values(nb::handle values);

}  // namespace pellar::common::py
