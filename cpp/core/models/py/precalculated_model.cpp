#include <new>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/models/py/base_model.hpp"

namespace pellar::core::models::py {
namespace {

using namespace nb::literals;

PrecalculatedModel& state(nb::handle self) {
  if (!nb::isinstance<PrecalculatedModel>(self)) throw nb::type_error("a PrecalculatedModel is required");
  return *nb::inst_ptr<PrecalculatedModel>(self);
}

// The request as a table: a DataFrame as it is, anything else with the stored feature
// columns (all but the prediction column) as its column names.
nb::object request_table(const PrecalculatedModel& model, nb::handle X) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (nb::isinstance(X, pandas.attr("DataFrame"))) return nb::borrow(X);
  nb::list columns;
  for (nb::handle column : model.features.attr("columns")) {
    if (!column.equal(model.prediction_label)) columns.append(column);
  }
  return pandas.attr("DataFrame")(X, "columns"_a = columns);
}

}  // namespace

void PrecalculatedModel::init(PrecalculatedModel* self, nb::object features, nb::object prediction_label,
                              nb::object model_label) {
  new (self) PrecalculatedModel();
  self->features = features.attr("reset_index")("drop"_a = true);
  self->prediction_label = prediction_label;
  nb::handle owner = nb::find(self);
  nb::object itself = nb::borrow(owner);
  BaseModel::setup(self, itself, itself, model_label);
}

nb::object PrecalculatedModel::fit(nb::handle self, nb::handle, nb::handle) { return nb::borrow(self); }

nb::object PrecalculatedModel::predict(nb::handle self, nb::handle X) {
  const PrecalculatedModel& model = state(self);
  nb::object request = request_table(model, X);
  nb::list join = common::py::as_list(request.attr("columns"));
  // The last stored row of each combination of join values wins; the left join keeps
  // every request row once, in request order.
  nb::object reduced = model.features.attr("drop_duplicates")("subset"_a = join, "keep"_a = "last");
  nb::object joined =
      request.attr("reset_index")("drop"_a = true).attr("merge")(reduced, "on"_a = join, "how"_a = "left");
  nb::object predictions = joined[model.prediction_label];
  if (common::py::truth(predictions.attr("isna")().attr("any")())) {
    throw nb::value_error("Attempt to predict for non-precalculated value(s).");
  }
  return predictions.attr("reset_index")("drop"_a = true);
}

int PrecalculatedModel::traverse(visitproc visit, void* arg) const {
  const int result = BaseModel::traverse(visit, arg);
  return result != 0 ? result : common::py::visit_all(visit, arg, features, prediction_label);
}

void PrecalculatedModel::clear() {
  BaseModel::clear();
  features.reset();
  prediction_label.reset();
}

}  // namespace pellar::core::models::py
