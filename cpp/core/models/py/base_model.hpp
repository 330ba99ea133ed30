#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::models::py {

// The wrapper through which analyses fit, predict with and score a model: an architecture
// to train, a fitted estimator, whether the wrapper's own fit ran, and a display label.
// Python subclasses override `fit` and `predict`; `score` finds `predict` on the object.

inline constexpr const char* kModelModule = "pellar_navlet.core.models.model";

struct BaseModel {
  nb::object model_architecture_;  // None when absent
  nb::object model_fitted_;        // None when absent
  // A precalculated wrapper is its own architecture and fitted model; flags rather than
  // references keep that from being a reference cycle.
  bool architecture_is_self_ = false;
  bool fitted_is_self_ = false;
  bool model_fit_run = false;
  nb::object model_label;

  /// Stores the estimators, clears the fit flag and sets the label (the class's NAME, "_"
  /// and a version-1 UUID when `label` is None).
  static void init(BaseModel* self, nb::object model_fitted, nb::object model_architecture, nb::object model_label);
  /// The body of `init` for an already constructed wrapper of any subclass.
  static void setup(BaseModel* self, nb::object model_fitted, nb::object model_architecture, nb::object model_label);

  static nb::object model_architecture(nb::handle self);
  static void set_model_architecture(nb::handle self, nb::object value);
  static nb::object model_fitted(nb::handle self);
  static void set_model_fitted(nb::handle self, nb::object value);

  /// Trains a clone of the architecture (scikit-learn's `clone`, else a deep copy) and
  /// keeps the result as the fitted model; the caller's estimator is left untouched.
  static nb::object fit(nb::handle self, nb::handle X, nb::handle y);
  static nb::object predict(nb::handle self, nb::handle X);
  /// The fitted model's own score, else the accuracy of `self.predict(x)` against y.
  static nb::object score(nb::handle self, nb::handle x, nb::handle y);
  static bool has_model_fit_run(nb::handle self);
  /// A shallow copy of a wrapper of any class, a Python subclass's own attributes included:
  /// the same estimators, fit flag and label.
  static nb::object copy(nb::handle self);
  static bool isfitted(nb::handle self);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// A model the user supplies, trained or not.
struct Model : BaseModel {
  static void init(Model* self, nb::object model_architecture, nb::object model_fitted, nb::object model_label);
};

/// The default random forest (100 trees, leaves of at least 3, half the features per
/// split, depth at most 30, all processors, random state 4).
struct DefaultRandomForestClassifier : BaseModel {
  static void init(DefaultRandomForestClassifier* self, nb::object model_label, nb::kwargs ignored);
};

/// The default logistic regression (at most 1000 iterations, random state 4).
struct DefaultLogisticRegression : BaseModel {
  static void init(DefaultLogisticRegression* self, nb::object model_label);
};

/// Answers predictions from a stored table of precomputed predictions.
struct PrecalculatedModel : BaseModel {
  nb::object features;
  nb::object prediction_label;

  static void init(PrecalculatedModel* self, nb::object features, nb::object prediction_label, nb::object model_label);
  static nb::object fit(nb::handle self, nb::handle X, nb::handle y);
  /// The stored predictions of X's rows, in X's order, as a Series indexed 0..n-1.
  static nb::object predict(nb::handle self, nb::handle X);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The structural interfaces `ClassifierProtocol` (fit, predict) and `ScorerProtocol`
/// (score), runtime-checkable.
nb::object make_classifier_protocol();
nb::object make_scorer_protocol();

}  // namespace pellar::core::models::py
