/*
 * Measures a metric function on a privileged and an unprivileged group of rows and reports both
 * values or their difference; it also counts predictions that changed between two columns. A
 * boolean mask over the protected values picks each group's rows from the predictions, the labels
 * and the optional data. A caller with several metrics can cut the groups once and reuse the cuts,
 * while the one-metric functions cut them on each call. Group results are dictionaries keyed by
 * the metric's name, and the metric named by kCounterfactualMetric gets NaN instead of a
 * measurement.
 */
#include "core/metrics/py/group_metrics.hpp"

#include <nanobind/ndarray.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/label_columns.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

nb::object not_a_number() { return nb::float_(std::numeric_limits<double>::quiet_NaN()); }

// The name of the metric function a group comparison measures; an object without one (no
// metric, a metric's name as text) is refused, as reading its name fails, with a sentence.
nb::object metric_name(nb::handle metric) {
  if (!nb::hasattr(metric, "__name__")) {
    const std::string sentence =
        "A group comparison measures a metric function, such as accuracy of "
        "pellar_navlet.core.metrics.accuracy or demographic_parity of "
        "pellar_navlet.core.metrics.bias; got " +
        nb::cast<std::string>(nb::repr(metric)) + ".";
    PyErr_SetString(PyExc_AttributeError, sentence.c_str());
    throw nb::python_error();
  }
  return metric.attr("__name__");
}

// The protected values, predictions and labels are read row by row together.
void check_lengths(nb::handle pred, nb::handle label, nb::handle protected_values) {
  // Gives -1 for a value whose length cannot be told, which leaves that column out of the
  // comparison instead of refusing it.
  const auto length = [](nb::handle values) -> Py_ssize_t {
    if (values.is_none() || (!PySequence_Check(values.ptr()) && !nb::hasattr(values, "__len__"))) return -1;
    const Py_ssize_t size = PyObject_Length(values.ptr());
    // The failure is treated as an unknown length, so the pending Python error must go; left set,
    // it would surface in a later, unrelated call.
    if (size < 0) PyErr_Clear();
    return size;
  };
  const Py_ssize_t rows = length(protected_values);
  for (auto [values, what] : {std::pair{pred, "predictions"}, {label, "labels"}}) {
    const Py_ssize_t other = length(values);
    // Both lengths must be known to be compared: 100 protected values against 99 labels are
    // refused, 100 against an unknown length (-1) pass.
    if (rows >= 0 && other >= 0 && other != rows) {
      throw common::InvalidArgument("The protected values and the " + std::string(what) +
                                    " are read row by row together, but they hold " + std::to_string(rows) + " and " +
                                    std::to_string(other) + " rows.");
    }
  }
}

// Plain sequences are read as arrays; Series, frames and arrays take the mask themselves.
nb::object cut(nb::handle values, nb::handle mask) {
  nb::object sliceable = nb::borrow(values);
  // A Python list or tuple cannot be indexed by a mask array and would raise TypeError.
  if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) sliceable = as_array(values);
  PyObject* rows = PyObject_GetItem(sliceable.ptr(), mask.ptr());
  if (rows == nullptr) throw nb::python_error();
  return nb::steal(rows);
}

GroupRows group_rows(nb::handle mask, nb::handle pred, nb::handle label, nb::handle data) {
  // Absent data stays None, which group_value takes as the sign to leave the argument out.
  return {cut(pred, mask), cut(label, mask), data.is_none() ? nb::none() : cut(data, mask)};
}

// The metric's value on the rows of one group, with only these named arguments.
nb::object group_value(nb::handle metric, const GroupRows& rows, nb::handle positive_outcome_label,
                       nb::handle negative_outcome_label) {
  nb::dict arguments;
  arguments["pred"] = rows.pred;
  arguments["label"] = rows.label;
  // Without data the argument is omitted rather than passed as None, so a metric's own default for
  // it applies.
  if (!rows.data.is_none()) arguments["data"] = rows.data;
  arguments["positive_outcome_label"] = positive_outcome_label;
  arguments["negative_outcome_label"] = negative_outcome_label;
  // The result must carry a value attribute; that attribute, not the result object, is what the
  // groups are compared on.
  return call_metric(metric, nb::tuple(), arguments).attr("value");
}

struct GroupValues {
  nb::object privileged;
  nb::object unprivileged;
};

GroupValues group_values(nb::handle metric, const GroupCuts& cuts, nb::handle positive_outcome_label,
                         nb::handle negative_outcome_label) {
  // Braced initialisation runs left to right, so the privileged group is measured first; if its
  // metric raises, the other group is not measured.
  return {group_value(metric, cuts.privileged, positive_outcome_label, negative_outcome_label),
          group_value(metric, cuts.unprivileged, positive_outcome_label, negative_outcome_label)};
}

// Each group is cut just before its metric is measured, as the one-metric calls always have.
GroupValues group_values(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_values,
                         nb::handle data, nb::handle privileged, nb::handle unprivileged,
                         nb::handle positive_outcome_label, nb::handle negative_outcome_label) {
  // Checked before the first cut, so a mismatch is reported before the metric has run on either
  // group.
  check_lengths(pred, label, protected_values);
  GroupValues values;
  values.privileged = group_value(metric, group_rows(group_mask(protected_values, privileged), pred, label, data),
                                  positive_outcome_label, negative_outcome_label);
  values.unprivileged = group_value(metric, group_rows(group_mask(protected_values, unprivileged), pred, label, data),
                                    positive_outcome_label, negative_outcome_label);
  return values;
}

nb::object difference(nb::handle a, nb::handle b) {
  // Python's own subtraction keeps the type of the values: two integers give an integer, and
  // arrays are subtracted element by element.
  PyObject* result = PyNumber_Subtract(a.ptr(), b.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// The "metric_diff" calculation handler of the data's exact type (the predictions' without data).
nb::object diff_handler(nb::handle pred, nb::handle data) {
  nb::handle handler_type = data.is_none() ? pred.type() : data.type();
  // The callers take None as no handler for this type and measure the two groups themselves.
  return calculation_handlers::py::get_calculation_handler("metric_diff", handler_type);
}

}  // namespace

GroupCuts cut_groups(nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                     nb::handle privileged, nb::handle unprivileged) {
  check_lengths(pred, label, protected_values);
  // The rows of both groups are held together from here on, so that further metrics can be
  // measured without building the masks again.
  return {group_rows(group_mask(protected_values, privileged), pred, label, data),
          group_rows(group_mask(protected_values, unprivileged), pred, label, data)};
}

nb::dict metric_diff_of_groups(nb::handle metric, const GroupCuts& cuts, nb::handle pred, nb::handle label,
                               nb::handle protected_values, nb::handle data, nb::handle privileged,
                               nb::handle unprivileged, nb::handle positive_outcome_label,
                               nb::handle negative_outcome_label) {
  nb::object name = metric_name(metric);
  // The cuts serve only the plain comparison. The counterfactual metric and a registered handler
  // are answered by metric_diff from the whole columns, which is why these are passed along with
  // the cuts.
  if (name.equal(nb::str(kCounterfactualMetric)) || !diff_handler(pred, data).is_none()) {
    return metric_diff(metric, pred, label, protected_values, data, privileged, unprivileged, positive_outcome_label,
                       negative_outcome_label, nb::args(), nb::kwargs());
  }
  GroupValues values = group_values(metric, cuts, positive_outcome_label, negative_outcome_label);
  nb::dict result;
  // Privileged minus unprivileged: 0.8 against 0.6 gives about 0.2, and a negative result means
  // that the unprivileged group has the higher value.
  result[name] = difference(values.privileged, values.unprivileged);
  return result;
}

nb::dict metric_protected_of_groups(nb::handle metric, const GroupCuts& cuts, nb::handle positive_outcome_label,
                                    nb::handle negative_outcome_label) {
  nb::object name = metric_name(metric);
  nb::dict result;
  if (name.equal(nb::str(kCounterfactualMetric))) {
    // The tuple alternates names and values, so the values sit at positions 1 and 3; the measured
    // result below has the same shape.
    result[name] = nb::make_tuple("privileged", not_a_number(), "unprivileged", not_a_number());
    return result;
  }
  GroupValues values = group_values(metric, cuts, positive_outcome_label, negative_outcome_label);
  result[name] = nb::make_tuple("privileged", values.privileged, "unprivileged", values.unprivileged);
  return result;
}

nb::object group_mask(nb::handle values, nb::handle members) {
  nb::handle numpy = common::py::cached_module("numpy");
  // Flattening turns a column of shape (n, 1) into n values, so the mask has one flag per row.
  nb::object array = as_array(values).attr("ravel")();
  const std::string values_kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
  if (is_numeric_kind(values_kind)) {
    LabelColumn column = read_labels(array);
    nb::object listed = numpy.attr("asarray")(members);
    const std::string kind = nb::cast<std::string>(listed.attr("dtype").attr("kind"));
    // The dtype alone does not decide: read_labels must also report the column as numeric, and the
    // members must be numbers too. If either fails, control falls through to the pandas match
    // below.
    if (column.numeric && is_numeric_kind(kind)) {
      // A single member such as 1 becomes an array without dimensions; flattening makes it one
      // element long, as the view requires. As float64, the integer 1 and 1.0 are the same member.
      listed = numpy.attr("ascontiguousarray")(listed.attr("ravel")(), "dtype"_a = nb::object(numpy.attr("float64")));
      auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(listed);
      std::vector<double> wanted(view.data(), view.data() + view.shape(0));
      std::vector<std::uint8_t> flags;
      {
        // The kernel reads only C++ vectors and no Python object, which is what permits running it
        // without the interpreter lock.
        nb::gil_scoped_release unlocked;
        flags = isin_flags(column.values, wanted);
      }
      return flags_to_numpy(flags);
    }
  }
  // Any other column is matched as pandas matches it: a missing cell (None, NaN, pandas' NA) is in
  // no group, where NumPy's element comparisons stop at pandas' NA.
  nb::object listed = numpy.attr("atleast_1d")(numpy.attr("asarray")(members, "dtype"_a = "object")).attr("ravel")();
  // Members are held as objects, so a mixed list such as 1 and 'a' is not turned into texts first,
  // and the number 1 can still match. The result is a plain boolean array, which cut can use as an
  // index.
  return common::py::cached_module("pandas")
      .attr("Series")(array, "dtype"_a = "object", "copy"_a = false)
      .attr("isin")(listed)
      .attr("to_numpy")("dtype"_a = "bool");
}

nb::dict metric_diff(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                     nb::handle privileged, nb::handle unprivileged, nb::handle positive_outcome_label,
                     nb::handle negative_outcome_label, nb::args args, nb::kwargs kwargs) {
  nb::object name = metric_name(metric);
  nb::dict result;
  // Answered before the handler lookup, so this metric gives NaN even for data whose type has a
  // handler.
  if (name.equal(nb::str(kCounterfactualMetric))) {
    result[name] = not_a_number();
    return result;
  }
  nb::object handler = diff_handler(pred, data);
  // A handler takes over the whole comparison: it receives the uncut columns and both group
  // definitions, and its result is stored as it comes, with no subtraction here.
  if (!handler.is_none()) {
    nb::dict arguments;
    arguments["metric"] = metric;
    arguments["pred"] = pred;
    arguments["label"] = label;
    arguments["protected"] = protected_values;
    arguments["data"] = data;
    arguments["privileged"] = privileged;
    arguments["unprivileged"] = unprivileged;
    arguments["positive_outcome_label"] = positive_outcome_label;
    arguments["negative_outcome_label"] = negative_outcome_label;
    // Copied last, so an extra keyword with the name of an entry above replaces that entry.
    for (auto [key, value] : kwargs) arguments[key] = value;
    result[name] = call_metric(handler, args, arguments);
    return result;
  }
  // Extra positional and named arguments go to a handler only; on this path the metric gets the
  // fixed set that group_value builds.
  GroupValues values = group_values(metric, pred, label, protected_values, data, privileged, unprivileged,
                                    positive_outcome_label, negative_outcome_label);
  // The plain difference: a group whose value is 0 is the largest disparity, not an unknown.
  result[name] = difference(values.privileged, values.unprivileged);
  return result;
}

nb::dict metric_protected(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_values,
                          nb::handle data, nb::handle privileged, nb::handle unprivileged,
                          nb::handle positive_outcome_label, nb::handle negative_outcome_label, nb::args, nb::kwargs) {
  nb::object name = metric_name(metric);
  nb::dict result;
  if (name.equal(nb::str(kCounterfactualMetric))) {
    result[name] = nb::make_tuple("privileged", not_a_number(), "unprivileged", not_a_number());
    return result;
  }
  // No handler is looked up here, whatever the type of the data: the metric is measured on the cut
  // rows directly.
  GroupValues values = group_values(metric, pred, label, protected_values, data, privileged, unprivileged,
                                    positive_outcome_label, negative_outcome_label);
  result[name] = nb::make_tuple("privileged", values.privileged, "unprivileged", values.unprivileged);
  return result;
}

nb::dict predictions_changed(nb::handle predi, nb::handle predf, nb::handle positive_outcome_label,
                             nb::handle negative_outcome_label) {
  LabelColumn initial = read_labels(predi);
  LabelColumn final_ = read_labels(predf);
  // Rows are paired by position, so columns of different length have no meaningful comparison and
  // are refused before any flag is computed.
  if (initial.size() != final_.size()) {
    throw common::InvalidArgument("the two prediction columns differ in length: " + std::to_string(initial.size()) +
                                  " and " + std::to_string(final_.size()));
  }
  // Each outcome gets its own flags instead of one being the negation of the other, because a
  // column may hold further values: with outcomes 1 and 0, a 2 sets neither flag.
  std::vector<std::uint8_t> initial_pos = flags_equal(initial, positive_outcome_label);
  std::vector<std::uint8_t> initial_neg = flags_equal(initial, negative_outcome_label);
  std::vector<std::uint8_t> final_pos = flags_equal(final_, positive_outcome_label);
  std::vector<std::uint8_t> final_neg = flags_equal(final_, negative_outcome_label);
  OutcomeChanges changes;
  {
    // The labels are Python objects and were compared above under the lock; what remains works on
    // byte flags alone.
    nb::gil_scoped_release unlocked;
    changes = outcome_changes(initial_pos, initial_neg, final_pos, final_neg);
  }
  nb::dict counts;
  counts["pos_outcome_changed"] = changes.pos_outcome_changed;
  counts["neg_outcome_changed"] = changes.neg_outcome_changed;
  // The total is the sum of the two directions, so 3 and 2 give 5.
  counts["all_outcome_changed"] = changes.pos_outcome_changed + changes.neg_outcome_changed;
  counts["count_all_pos_changed"] = changes.count_all_pos_changed;
  counts["count_all_neg_changed"] = changes.count_all_neg_changed;
  return counts;
}

}  // namespace pellar::core::metrics::py
