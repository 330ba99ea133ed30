#pragma once

#include <optional>

namespace pellar::engine::implementations::scanner {

// Which variable a model goes by. A model whose fit returns itself (a scikit-learn estimator)
// is bound as the model; a fit that returns a new object (statsmodels' results of a model made
// with its data) leaves the model unbound (`smf.ols(...).fit()`) or bound beside its results
// (`m = smf.ols(...)` then `res = m.fit()`). The user reads the model as the results they hold.

/// What the variable a model is named by holds.
enum class ModelBinding { kModel, kFitResults };

/// Whether a variable holding `candidate` names a model that `current` named so far (nothing
/// when it is unnamed): the first variable names it, except that the first variable holding
/// its fit's results names it over one holding the model.
bool names_model(std::optional<ModelBinding> current, ModelBinding candidate);

}  // namespace pellar::engine::implementations::scanner
