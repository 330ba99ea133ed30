#pragma once

#include <optional>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

// Models that hold their own data: a statsmodels model is made with its data
// (`sm.OLS(y, X)`, `smf.ols(formula, data)`) and fitted without any (`.fit()`), and what
// predicts is the results of that fit, which keep the model that made them
// (`results.model`) but cannot be fitted themselves. Only a statsmodels already imported is
// looked at.

/// The features and the labels a model reads of a table.
struct ModelData {
  nb::object features;
  nb::object labels;
};

/// Whether `value` is a statsmodels model (`statsmodels.base.model.Model`).
bool is_statsmodels_model(nb::handle value);

/// The model of statsmodels fitted results (`value.model`), when `value` is results of
/// statsmodels (`statsmodels.base.model.Results`) whose model is one; else an invalid object.
nb::object results_model(nb::handle value);

/// The data a statsmodels model was made with: for a formula model the columns of its table
/// that the formula names (the right side's as features, the left side's as labels); for
/// the others the features and labels as the script gave them. Nothing for any other model,
/// or when they cannot be read.
std::optional<ModelData> held_model_data(nb::handle model);

/// What a formula model's results read of `table` when they predict it: its columns named
/// right of the formula's "~", and the left side's when the table holds them (else None);
/// nothing for a model without a formula or a table that is not a frame.
std::optional<ModelData> formula_reads(nb::handle model, nb::handle table);

}  // namespace pellar::engine::implementations::scanner::py
