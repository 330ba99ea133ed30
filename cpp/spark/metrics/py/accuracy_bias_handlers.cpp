#include "spark/metrics/py/accuracy_bias_handlers.hpp"

#include <limits>
#include <unordered_map>

#include "core/metrics/py/group_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::metrics::py {

using calculation_handlers::py::indicator_rate;
using datasets::py::column_of;
using datasets::py::lit;

namespace {

// Among the rows labelled `outcome`, the share whose prediction equals the label.
double outcome_rate(nb::handle pred, nb::handle label, nb::handle outcome, nb::handle data) {
  nb::object labelled = column_of(label).attr("__eq__")(lit(outcome));
  return indicator_rate(data, labelled, column_of(pred).attr("__eq__")(column_of(label)));
}

// Accuracies kept for frames, with the column names they were computed for.
struct KeptAccuracy {
  nb::object frame;
  std::string pred;
  std::string label;
  double value = 0.0;
};
std::unordered_map<PyObject*, KeptAccuracy> g_kept_accuracies;

std::string name_text(nb::handle name) { return nb::cast<std::string>(nb::str(name)); }

}  // namespace

std::shared_ptr<void> keep_accuracies(nb::handle cache, const std::vector<std::string>& conditions) {
  nb::module_ f = datasets::py::functions();
  nb::object frame = cache.attr("_cache");
  nb::object pred = cache.attr("get_predicted")(nb::none());
  nb::object label = cache.attr("get_target")(nb::none());
  // As the rate counts it: a hit is 1, a miss or a null comparison 0, over the condition's rows.
  nb::object hit = f.attr("when")(column_of(pred).attr("__eq__")(column_of(label)), lit(nb::int_(1)))
                       .attr("otherwise")(lit(nb::int_(0)));
  nb::list aggregates;
  std::vector<nb::object> frames;
  for (const std::string& condition : conditions) {
    nb::str text(condition.c_str(), condition.size());
    frames.push_back(cache.attr("get_data")(text));
    aggregates.append(f.attr("avg")(f.attr("when")(datasets::py::condition_column(frame, condition), hit)));
  }
  nb::object row = frame.attr("agg")(*aggregates).attr("first")();
  std::vector<PyObject*> keys;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    PyObject* key = frames[i].ptr();
    if (g_kept_accuracies.count(key) != 0) continue;
    g_kept_accuracies[key] = {frames[i], name_text(pred), name_text(label),
                              calculation_handlers::py::value_or_nan(row[nb::int_(static_cast<std::int64_t>(i))])};
    keys.push_back(key);
  }
  return std::shared_ptr<void>(nullptr, [keys](void*) {
    for (PyObject* key : keys) g_kept_accuracies.erase(key);
  });
}

double spark_accuracy(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs) {
  if (auto kept = g_kept_accuracies.find(data.ptr()); kept != g_kept_accuracies.end()) {
    if (nb::isinstance<nb::str>(pred) && nb::isinstance<nb::str>(label) && kept->second.pred == name_text(pred) &&
        kept->second.label == name_text(label)) {
      return kept->second.value;
    }
  }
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
