/*
 * Exposes the model wrappers to Python as `models.model`: two protocols, a base wrapper and four
 * subclasses of it. The base carries the fitted estimator, the architecture and the label, along
 * with fit, predict and score, which the subclasses inherit unless they bind their own. BaseModel
 * is registered first because nanobind must know a base type before a class derived from it is
 * created.
 */
#include "bindings/nb_common.hpp"
#include "bindings/typed_args.hpp"
#include "common/py/gc_slots.hpp"
#include "core/models/py/base_model.hpp"

namespace pellar::bindings::core_models_bind {

void bind_core_models(nb::module_& core) {
  using namespace core::models::py;
  nb::module_ models = def_submodule(core, "models");
  nb::module_ model = def_submodule(models, "model");
  // Both protocols are objects returned by factory functions and stored as plain attributes, not
  // types registered through nb::class_.
  model.attr("ClassifierProtocol") = make_classifier_protocol();
  model.attr("ScorerProtocol") = make_scorer_protocol();

  nb::class_<BaseModel> base(model, "BaseModel", nb::type_slots(common::py::gc_slots<BaseModel>),
                             nb::is_weak_referenceable(),
                             "The wrapper of a model: an architecture to train, a fitted estimator and a label.");
  base.attr("NAME") = "BaseModel";
  // kw_only makes positional arguments a TypeError here, whereas the Model subclass accepts them
  // with the architecture first. The setters carry none() so that assigning None can clear the
  // architecture, the fitted model or the label.
  base.def("__init__", &BaseModel::init, nb::kw_only(), "model_fitted"_a.none() = nb::none(),
           "model_architecture"_a.none() = nb::none(), "model_label"_a.none() = nb::none())
      .def_prop_rw("model_architecture", &BaseModel::model_architecture, &BaseModel::set_model_architecture,
                   nb::arg("value").none())
      .def_prop_rw("model_fitted", &BaseModel::model_fitted, &BaseModel::set_model_fitted, nb::arg("value").none())
      .def_rw("_model_fit_run", &BaseModel::model_fit_run)
      .def_rw("model_label", &BaseModel::model_label, nb::arg("value").none())
      .def("fit", &BaseModel::fit, "X"_a.none(), "y"_a.none(),
           "Trains a clone of the architecture and keeps it as the fitted model; returns the wrapper.")
      .def("predict", &BaseModel::predict, "X"_a.none(), "The fitted model's predictions.")
      .def("score", &BaseModel::score, "x"_a.none(), "y"_a.none(),
           "The fitted model's own score, else the accuracy of the wrapper's predictions.")
      .def_prop_ro("has_model_fit_run", &BaseModel::has_model_fit_run)
      .def("__copy__", &BaseModel::copy)
      .def_prop_ro("isfitted", &BaseModel::isfitted);
  set_public_module(base, kModelModule);

  // Uses the collector slots of BaseModel, as the forest and logistic classes do.
  // PrecalculatedModel has fields of its own and passes its own type instead; a subclass that
  // gains Python object fields needs the same.
  nb::class_<Model, BaseModel> user(model, "Model", nb::type_slots(common::py::gc_slots<BaseModel>),
                                    nb::is_weak_referenceable(),
                                    "A model that the user supplies: an architecture, a fitted estimator, or both.");
  user.attr("NAME") = "UserModel";
  user.def(
      "__init__",
      [](Model* self, nb::object model_architecture, nb::object model_fitted, TextArg model_label) {
        // TextArg is turned into an owned nb::object here, because init is handed the label in the
        // same form as the other two values.
        Model::init(self, model_architecture, model_fitted, nb::borrow(model_label));
      },
      "model_architecture"_a.none() = nb::none(), "model_fitted"_a.none() = nb::none(),
      "model_label"_a.none() = nb::none());
  set_public_module(user, kModelModule);

  nb::class_<DefaultRandomForestClassifier, BaseModel> forest(
      model, "DefaultRandomForestClassifier", nb::type_slots(common::py::gc_slots<BaseModel>),
      nb::is_weak_referenceable(), "The default random-forest classifier, untrained.");
  forest.attr("NAME") = "RandomForest";
  // Extra keyword arguments are collected and handed to init. The logistic class below has no
  // kwargs, so an unknown keyword raises TypeError there.
  forest.def("__init__", &DefaultRandomForestClassifier::init, "model_label"_a.none() = nb::none(), "kwargs"_a);
  set_public_module(forest, kModelModule);

  nb::class_<DefaultLogisticRegression, BaseModel> logistic(
      model, "DefaultLogisticRegression", nb::type_slots(common::py::gc_slots<BaseModel>), nb::is_weak_referenceable(),
      "The default logistic-regression classifier, untrained.");
  logistic.attr("NAME") = "LogisticRegression";
  logistic.def("__init__", &DefaultLogisticRegression::init, "model_label"_a.none() = nb::none());
  set_public_module(logistic, kModelModule);

  nb::class_<PrecalculatedModel, BaseModel> precalculated(
      model, "PrecalculatedModel", nb::type_slots(common::py::gc_slots<PrecalculatedModel>),
      nb::is_weak_referenceable(), "A model answered from a table of precomputed predictions.");
  precalculated.attr("NAME") = "Precalculated";
  // Binding fit and predict again makes Python find these before the versions of BaseModel, while
  // score and the properties stay inherited. X has no none() in predict, so None raises TypeError
  // before the table is consulted; the base class lets None through to its own predict. features
  // and prediction_label are required and may not be None in the constructor.
  precalculated
      .def("__init__", &PrecalculatedModel::init, "features"_a, "prediction_label"_a,
           "model_label"_a.none() = nb::none())
      .def_rw("features", &PrecalculatedModel::features)
      .def_rw("prediction_label", &PrecalculatedModel::prediction_label)
      .def("fit", &PrecalculatedModel::fit, "X"_a.none(), "y"_a.none(), "Changes nothing; returns the wrapper.")
      .def("predict", &PrecalculatedModel::predict, "X"_a,
           "The stored predictions of X's rows, in X's order, as a Series indexed from 0.");
  set_public_module(precalculated, kModelModule);
}

}  // namespace pellar::bindings::core_models_bind
