#include "core/models/py/base_model.hpp"

#include <new>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/uuid.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/models/model_inputs.hpp"

namespace pellar::core::models::py {
namespace {

using namespace nb::literals;

BaseModel& state(nb::handle self) {
  if (!nb::isinstance<BaseModel>(self)) throw nb::type_error("a BaseModel is required");
  return *nb::inst_ptr<BaseModel>(self);
}

nb::object default_label(nb::handle self) {
  nb::object name = self.type().attr("NAME");
  return nb::str("{}_{}").format(name, common::uuid_text(common::time_uuid1()));
}

// The estimator that `fit` trains: a clone with the architecture's parameters and no
// fitted state, so that the user's object is never retrained in place.
nb::object trainable_copy(nb::handle architecture) {
  if (nb::hasattr(architecture, "get_params") && !PyType_Check(architecture.ptr())) {
    return common::py::cached_module("sklearn.base").attr("clone")(architecture);
  }
  return common::py::cached_module("copy").attr("deepcopy")(architecture);
}

bool satisfies_scorer(nb::handle estimator) { return !nb::getattr(estimator, "score", nb::none()).is_none(); }

// The share of rows whose prediction equals the label, NumPy's equality; NaN for no rows.
double accuracy(nb::handle predictions, nb::handle labels) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object predicted = numpy.attr("asarray")(predictions).attr("reshape")(-1);
  nb::object actual = numpy.attr("asarray")(labels).attr("reshape")(-1);
  const std::size_t rows = nb::len(actual);
  if (nb::len(predicted) != rows) {
    throw nb::value_error("predictions and labels must have the same number of rows");
  }
  if (rows == 0) return NAN;
  PyObject* compared = PyObject_RichCompare(predicted.ptr(), actual.ptr(), Py_EQ);
  if (compared == nullptr) throw nb::python_error();
  nb::object equal = nb::steal(compared);
  const auto matches = nb::cast<double>(numpy.attr("count_nonzero")(equal));
  return matches / static_cast<double>(rows);
}

// Whether the wrapper is one of the library's default estimators (whose settings the user
// did not choose, so the library owes a sentence when they cannot be trained).
bool default_estimator(nb::handle self) {
  return nb::isinstance<DefaultRandomForestClassifier>(self) || nb::isinstance<DefaultLogisticRegression>(self);
}

// A default estimator refused `X`: when a feature of the frame holds texts, other objects or
// date-times, the refusal names that feature; otherwise the estimator's own error stands.
[[noreturn]] void refused_features(nb::handle self, nb::handle X, nb::python_error& error) {
  if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
  if (!nb::hasattr(X, "columns") || !nb::hasattr(X, "iloc")) throw;
  std::optional<datasets::py::FrameTable> table;
  try {
    table = datasets::py::frame_table(X);
  } catch (const nb::python_error&) {
    throw error;
  }
  const std::optional<UnfittableColumn> column = first_unfittable_column(*table->table);
  if (!column) throw;
  const std::string feature = nb::cast<std::string>(nb::str(X.attr("columns")[nb::int_(column->column)]));
  const std::string model = nb::cast<std::string>(nb::str(self.type().attr("NAME")));
  nb::raise_from(error, PyExc_ValueError, "%s", unfittable_feature_message(model, feature, column->values).c_str());
}

// A text vectorizer (one that builds an analyzer), or a pipeline that starts with one, is
// fitted on a sequence of documents, not on a table: given a frame it would read the frame's
// column names as its documents.
bool reads_documents(nb::handle estimator) {
  nb::object step = nb::borrow(estimator);
  // Pipelines nest; a cycle of steps is not followed past any sensible depth.
  for (int depth = 0; depth < 32 && nb::hasattr(step, "steps"); ++depth) {
    nb::object steps = step.attr("steps");
    if (!nb::isinstance<nb::list>(steps) || nb::len(steps) == 0) break;
    step = steps[0][1];
  }
  return nb::hasattr(step, "build_analyzer");
}

// What an estimator fitted on an array predicts from: a frame's values, in its column order,
// where the estimator knows its number of inputs but no names (scikit-learn would warn that
// the frame's names, x0, x1 ... of the array the dataset was built from, were never fitted);
// a frame's one column of texts, where the estimator reads documents.
nb::object fitted_input(nb::handle fitted, nb::handle X) {
  if (!nb::isinstance(X, common::py::cached_module("pandas").attr("DataFrame"))) return nb::borrow(X);
  if (nb::len(nb::object(X.attr("columns"))) == 1 && reads_documents(fitted))
    return X.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
  if (!nb::hasattr(fitted, "n_features_in_") || nb::hasattr(fitted, "feature_names_in_")) return nb::borrow(X);
  return X.attr("to_numpy")();
}

}  // namespace

void BaseModel::init(BaseModel* self, nb::object model_fitted, nb::object model_architecture, nb::object model_label) {
  new (self) BaseModel();
  setup(self, model_fitted, model_architecture, model_label);
}

void BaseModel::setup(BaseModel* self, nb::object model_fitted, nb::object model_architecture, nb::object model_label) {
  // The Python object is known by then: nanobind registers an instance before __init__ runs.
  nb::handle owner = nb::find(self);
  set_model_architecture(owner, model_architecture);
  set_model_fitted(owner, model_fitted);
  self->model_fit_run = false;
  self->model_label = model_label.is_none() ? default_label(owner) : model_label;
}

nb::object BaseModel::model_architecture(nb::handle self) {
  const BaseModel& model = state(self);
  if (model.architecture_is_self_) return nb::borrow(self);
  return model.model_architecture_.is_valid() ? model.model_architecture_ : nb::none();
}

void BaseModel::set_model_architecture(nb::handle self, nb::object value) {
  BaseModel& model = state(self);
  model.architecture_is_self_ = value.is(self);
  model.model_architecture_ = model.architecture_is_self_ ? nb::none() : value;
}

nb::object BaseModel::model_fitted(nb::handle self) {
  const BaseModel& model = state(self);
  if (model.fitted_is_self_) return nb::borrow(self);
  return model.model_fitted_.is_valid() ? model.model_fitted_ : nb::none();
}

void BaseModel::set_model_fitted(nb::handle self, nb::object value) {
  BaseModel& model = state(self);
  model.fitted_is_self_ = value.is(self);
  model.model_fitted_ = model.fitted_is_self_ ? nb::none() : value;
}

nb::object BaseModel::fit(nb::handle self, nb::handle X, nb::handle y) {
  nb::object architecture = model_architecture(self);
  if (architecture.is_none()) return nb::borrow(self);
  nb::object fitted;
  try {
    fitted = trainable_copy(architecture).attr("fit")(X, y);
  } catch (nb::python_error& error) {
    if (!default_estimator(self)) throw;
    refused_features(self, X, error);
  }
  set_model_fitted(self, fitted);
  state(self).model_fit_run = true;
  return nb::borrow(self);
}

nb::object BaseModel::predict(nb::handle self, nb::handle X) {
  nb::object fitted = model_fitted(self);
  if (fitted.is_none()) throw nb::value_error("Model not fitted");
  return fitted.attr("predict")(fitted_input(fitted, X));
}

nb::object BaseModel::score(nb::handle self, nb::handle x, nb::handle y) {
  nb::object fitted = model_fitted(self);
  if (fitted.is_none()) throw nb::value_error("Fit model before calculating the score.");
  if (!fitted.is(self) && satisfies_scorer(fitted)) return fitted.attr("score")(fitted_input(fitted, x), y);
  return nb::float_(accuracy(self.attr("predict")(x), y));
}

bool BaseModel::has_model_fit_run(nb::handle self) { return state(self).model_fit_run; }

nb::object BaseModel::copy(nb::handle self) {
  nb::object out = nb::inst_alloc(self.type());
  nb::inst_copy(out, self);
  PyObject** source = _PyObject_GetDictPtr(self.ptr());
  if (source != nullptr && *source != nullptr) {
    PyObject** target = _PyObject_GetDictPtr(out.ptr());
    if (target == nullptr) throw common::TypeMismatch("the copy of a model has no room for its attributes");
    Py_XSETREF(*target, PyDict_Copy(*source));
    if (*target == nullptr) throw nb::python_error();
  }
  return out;
}

bool BaseModel::isfitted(nb::handle self) { return !model_fitted(self).is_none(); }

int BaseModel::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, model_architecture_, model_fitted_, model_label);
}

void BaseModel::clear() {
  model_architecture_.reset();
  model_fitted_.reset();
  model_label.reset();
}

void Model::init(Model* self, nb::object model_architecture, nb::object model_fitted, nb::object model_label) {
  if (model_architecture.is_none() && model_fitted.is_none()) {
    throw nb::value_error("model_architecture or model_fitted must be provided");
  }
  new (self) Model();
  BaseModel::setup(self, model_fitted, model_architecture, model_label);
}

void DefaultRandomForestClassifier::init(DefaultRandomForestClassifier* self, nb::object model_label, nb::kwargs) {
  nb::object forest = common::py::cached_module("sklearn.ensemble")
                          .attr("RandomForestClassifier")("n_estimators"_a = 100, "min_samples_leaf"_a = 3,
                                                          "max_features"_a = 0.5, "max_depth"_a = 30, "n_jobs"_a = -1,
                                                          "oob_score"_a = false, "random_state"_a = 4);
  new (self) DefaultRandomForestClassifier();
  BaseModel::setup(self, nb::none(), forest, model_label);
}

void DefaultLogisticRegression::init(DefaultLogisticRegression* self, nb::object model_label) {
  nb::object regression = common::py::cached_module("sklearn.linear_model")
                              .attr("LogisticRegression")("max_iter"_a = 1000, "random_state"_a = 4);
  new (self) DefaultLogisticRegression();
  BaseModel::setup(self, nb::none(), regression, model_label);
}

}  // namespace pellar::core::models::py
