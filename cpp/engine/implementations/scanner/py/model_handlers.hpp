#pragma once

#include <cstddef>
#include <optional>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The length that marks a single `fit` argument as a (features, labels) pair.
inline constexpr std::size_t kBinaryParamLength = 2;

// The handlers of a model's fit, predict and evaluate calls, run at the call event of the
// method (its parameters hold the call's values): they link the data given to the model
// to its state in `scan_results` (a CodeScannerResult) as training or validation data
// and mark each data state as features (DATASET) or targets (LABELS). Parameters are
// read by name ("self", "x"/"X", "y"), never by position.

/// How a scanner reads a fit call's features when labels are given: "x" unless it is
/// missing or None (the trace hook), or "X" when it is a parameter (the profile hook).
enum class FitFeatures : bool { kLowerFirst, kUpperFirst };

/// Training data: "x" (or "X" when "x" is missing or None) and "y"; a single "x" that is
/// a pair of iterables is split with its `map`. Replaces both training fields.
void handle_model_fit(nb::handle frame, nb::handle scan_results);
/// `handle_model_fit` with the given reading of the features.
void link_model_fit(nb::handle frame, nb::handle scan_results, FitFeatures features);
/// Validation data: "X" when it is a parameter, else "x"; the labels are the store's guess.
/// The input gets a data state even when the model has none; repeated data is listed once.
void handle_model_predict(nb::handle frame, nb::handle scan_results);
/// `handle_model_predict`, answering the input's data state when the call attached nothing
/// to a model (no model state is recorded for "self", or the input is listed already), else None.
nb::object link_model_predict(nb::handle frame, nb::handle scan_results);
/// Validation data of a `score` call: "X" when it is a parameter, else "x", with the labels
/// "y" when they are given (else the store's guess, as for predict); repeated data is listed once.
void handle_model_score(nb::handle frame, nb::handle scan_results);
/// Validation data and labels: "X"/"x" and "y", or the pairs of "x" when "y" is None.
void handle_model_evaluate(nb::handle frame, nb::handle scan_results);

class CodeScannerResult;

/// What a model that has no state was fitted on inside another model's method (a search's
/// refit of its best estimator): the data states of the features and, when they have one,
/// of the labels. The model is held so that its identity stays its own.
struct LibraryFit {
  nb::object model;
  nb::object dataset;
  nb::object labels;
};

/// The fit whose parameters `locals` holds, when "self" has no model state and its features
/// ("x", or "X" when "x" is missing or None) have a data state; else nothing.
std::optional<LibraryFit> library_fit(const nb::dict& locals, const CodeScannerResult& store);

/// The model state of a model that the user's code calls without its having a state (one read
/// from an attribute or a container), made at the calling line: not stored, without parents,
/// its training data what `fit` recorded inside a library, when it did.
nb::object reached_model_state(nb::handle model, long line_no, nb::handle stack, nb::handle node,
                               const LibraryFit* fit);

}  // namespace pellar::engine::implementations::scanner::py
