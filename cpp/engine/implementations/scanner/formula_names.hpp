#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::scanner {

// The columns a model formula reads ("income ~ age + C(region)", as statsmodels' formula
// models take it): the table columns named on each side of its "~".

struct FormulaColumns {
  /// The columns named left of the "~" (what the model predicts).
  std::vector<std::string> labels;
  /// The columns named right of it, in the order the formula first names them; a label
  /// named there too stays a label only.
  std::vector<std::string> features;
};

/// The columns of `columns` that `formula` names as whole words (a name may hold letters,
/// digits, "_" and "."; `Q("a name")` quotes any other). A name that a bracket follows is a
/// function's (`C(region)`, `np.log(income)`), never a column. A formula without "~" has no
/// labels.
FormulaColumns formula_columns(std::string_view formula, const std::vector<std::string>& columns);

}  // namespace pellar::engine::implementations::scanner
