#include "spark/metrics/py/accuracy_bias_handlers.hpp"

#include <limits>
#include <unordered_map>

#include "core/metrics/py/group_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::metrics::py {

using datasets::py::column_of;
using datasets::py::lit;

namespace {

// The rate as one job: adaptive execution would run the partial average's shuffle as a job of
// its own.
double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit) {
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  return calculation_handlers::py::indicator_rate(frame, rows, hit);
}

// Among the rows labelled `outcome`, the share whose prediction equals the label.
double outcome_rate(nb::handle pred, nb::handle label, nb::handle outcome, nb::handle data) {
  nb::object labelled = column_of(label).attr("__eq__")(lit(outcome));
  return indicator_rate(data, labelled, column_of(pred).attr("__eq__")(column_of(label)));
}

}  // namespace

double spark_accuracy(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs) {
  return indicator_rate(data, nb::none(), column_of(pred).attr("__eq__")(column_of(label)));
}

double spark_true_pos_rate(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::handle data,
                           nb::kwargs) {
  return outcome_rate(pred, label, positive_outcome_label, data);
}

double spark_true_neg_rate(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::handle data,
                           nb::kwargs) {
  return outcome_rate(pred, label, negative_outcome_label, data);
}

double spark_demographic_parity(nb::handle pred, nb::handle positive_outcome_label, nb::handle data, nb::kwargs) {
  return indicator_rate(data, nb::none(), column_of(pred).attr("__eq__")(lit(positive_outcome_label)));
}

double spark_metric_diff(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_column,
                         nb::handle data, nb::handle privileged, nb::handle unprivileged,
                         nb::handle positive_outcome_label, nb::handle negative_outcome_label, nb::args, nb::kwargs) {
  if (nb::getattr(metric, "__name__").equal(nb::str(core::metrics::py::kCounterfactualMetric))) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  auto group_value = [&](nb::handle members) {
    nb::object group = data.attr("filter")(column_of(protected_column).attr("isin")(members));
    nb::dict arguments;
    arguments["data"] = group;
    arguments["pred"] = pred;
    arguments["label"] = label;
    arguments["positive_outcome_label"] = positive_outcome_label;
    arguments["negative_outcome_label"] = negative_outcome_label;
    PyObject* record = PyObject_Call(metric.ptr(), nb::tuple().ptr(), arguments.ptr());
    if (record == nullptr) throw nb::python_error();
    return calculation_handlers::py::value_or_nan(nb::steal(record).attr("value"));
  };
  const double privileged_value = group_value(privileged);
  const double unprivileged_value = group_value(unprivileged);
  // The plain difference: a group whose value is 0 is the largest disparity, not an unknown.
  return privileged_value - unprivileged_value;
}

}  // namespace pellar::spark::metrics::py
