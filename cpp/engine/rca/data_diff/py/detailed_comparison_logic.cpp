/*
 * Walks the results of a chain analysis and decides for each metric of each step whether the
 * difference counts as significant. make_decisions picks a branch by metric name and value type,
 * checks that there is something to judge, and passes the value to the matching evaluate operation
 * or compares it with a threshold itself. Each evaluate operation returns a pair of a flag and a
 * list of records, which becomes one decision entry with a message and the states' metadata.
 * Moments are the exception to judging stored values: their tests are run afresh on the data
 * frames of both states.
 */
#include "engine/rca/data_diff/py/detailed_comparison_logic.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "engine/rca/data_diff/comparison_decisions.hpp"
#include "engine/rca/data_diff/differential_tables.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;

// make_decisions reads the flag at position 0 and the records at position 1, so a Python
// replacement of an evaluate operation has to return the same shape.
nb::tuple verdict(bool triggered, nb::list details) { return nb::make_tuple(triggered, details); }
nb::tuple nothing() { return verdict(false, nb::list()); }

/// The rows of `table` that `mask` keeps, as records, and whether there is one.
nb::tuple records_where(nb::handle table, nb::handle mask) {
  // to_dict with "records" gives one dict per kept row and leaves the index out; whatever should
  // appear in a record has to be a column.
  nb::list details = nb::borrow<nb::list>(table.attr("__getitem__")(mask).attr("to_dict")("records"));
  return verdict(nb::len(details) > 0, details);
}

// Anything with a columns attribute passes through unchanged, None becomes an empty frame, and
// other data is handed to the DataFrame constructor.
nb::object as_frame(nb::handle data) {
  if (nb::hasattr(data, "columns")) return nb::borrow(data);
  if (data.is_none()) return pandas().attr("DataFrame")();
  return pandas().attr("DataFrame")(data);
}

nb::object drop_if_present(nb::object df, nb::handle column) {
  if (!excluding(column) || PySequence_Contains(df.attr("columns").ptr(), column.ptr()) != 1) return df;
  return df.attr("drop")("columns"_a = one_label(column));
}

bool is_frame(nb::handle value) { return nb::isinstance(value, pandas().attr("DataFrame")); }
bool is_series(nb::handle value) { return nb::isinstance(value, pandas().attr("Series")); }

/// Whether a table has no rows or no columns.
bool table_empty(nb::handle table) { return frame_empty(table); }

/// Whether every value of the named columns is missing (a table that lacks them counts).
bool all_missing(nb::handle table, std::initializer_list<const char*> columns) {
  for (const char* column : columns) {
    if (PySequence_Contains(table.attr("columns").ptr(), nb::str(column).ptr()) != 1) continue;
    // A column without rows also counts as missing, because all() over nothing is true. One
    // present value in any of the named columns is enough to return false.
    if (!common::py::truth(table.attr("__getitem__")(column).attr("isna")().attr("all")())) return false;
  }
  return true;
}

// Attributes are copied only where the state has them, so the result may hold fewer keys or none.
// The identifier is turned into text, while the other values are passed on as they are.
nb::dict metadata(nb::handle state) {
  nb::dict out;
  if (state.is_none()) return out;
  if (nb::hasattr(state, "state_id")) out["uuid"] = common::py::to_str(state.attr("state_id"));
  if (nb::hasattr(state, "line_no")) out["line_no"] = state.attr("line_no");
  if (nb::hasattr(state, "state_name")) out["state_name"] = state.attr("state_name");
  return out;
}

/// Each state's frame view, read once per call.
class Views {
 public:
  nb::object of(nb::handle state) {
    if (state.is_none()) return pandas().attr("DataFrame")();
    // The key is the state's address, so the state itself need not be hashable or comparable. A
    // state that is the child of one step and the parent of another is found again as the same
    // object.
    nb::object key = nb::steal(PyLong_FromVoidPtr(state.ptr()));
    if (views_.contains(key)) return views_[key];
    nb::object view = state.attr("dataframe");
    views_[key] = view;
    kept_.append(state);
    return view;
  }

 private:
  nb::dict views_;
  nb::list kept_;  // holds the states, so that their addresses stay theirs
};

}  // namespace

nb::object DetailedComparisonLogic::diff_moments_significance(nb::handle df_child, nb::handle df_parent,
                                                              nb::handle exclude_col, double alpha) {
  nb::object child = drop_if_present(as_frame(df_child), exclude_col);
  nb::object parent = drop_if_present(as_frame(df_parent), exclude_col);
  nb::set parent_numeric(numeric_labels(parent, nb::none()));
  nb::list common;
  for (nb::handle label : numeric_labels(child, nb::none())) {
    if (parent_numeric.contains(label)) common.append(label);
  }
  // The set removes repeated labels and sorting fixes the order. Both blocks use this list, so
  // column i means the same feature on either side and result row i belongs to label i.
  nb::list features = sorted_labels(nb::set(common));
  if (nb::len(features) == 0) return pandas().attr("DataFrame")();
  ColumnBlock child_block(child, features);
  ColumnBlock parent_block(parent, features);
  std::vector<MomentSignificance> rows;
  {
    nb::gil_scoped_release release;
    rows = moment_significance(child_block.spans(), parent_block.spans(), alpha);
  }
  // The order follows the slots of the arrays in MomentSignificance, which are read with the same
  // index m below.
  static const char* kNames[4] = {"mean", "var", "skew", "kurt"};
  ResultColumns out;
  out.labels("feature", features);
  // Every moment adds five columns, such as mean_child, mean_parent, mean_diff, mean_p_value and
  // mean_significant. evaluate_moments and make_decisions look some of them up by these names, so
  // a change of suffix has to be made there too.
  for (std::size_t m = 0; m < 4; ++m) {
    std::vector<double> child_values, parent_values, diffs, p_values;
    std::vector<long> flags;
    for (const MomentSignificance& row : rows) {
      child_values.push_back(row.child[m]);
      parent_values.push_back(row.parent[m]);
      diffs.push_back(row.child[m] - row.parent[m]);
      p_values.push_back(row.p[m]);
      flags.push_back(row.significant[m] ? 1 : 0);
    }
    const std::string name = kNames[m];
    out.floats((name + "_child").c_str(), child_values);
    out.floats((name + "_parent").c_str(), parent_values);
    out.floats((name + "_diff").c_str(), diffs);
    out.floats((name + "_p_value").c_str(), p_values);
    out.integers((name + "_significant").c_str(), flags);
  }
  return out.frame();
}

nb::tuple DetailedComparisonLogic::evaluate_moments(nb::handle diff_df) {
  if (table_empty(diff_df)) return nothing();
  // Turns the index into a column so that its labels survive in the records, which do not include
  // the index.
  nb::object table = diff_df.attr("reset_index")();
  nb::object mask = nb::none();
  // A feature is kept when at least one of these three flags is 1. The var flag is not consulted,
  // so a change in variance alone does not trigger here, though the record still shows its
  // columns.
  for (const char* flag : {"mean_significant", "skew_significant", "kurt_significant"}) {
    nb::object set = table.attr("__getitem__")(flag).attr("__eq__")(1);
    // The first flag starts the mask and the following ones are joined to it row by row.
    mask = mask.is_none() ? set : mask.attr("__or__")(set);
  }
  return records_where(table, mask);
}

nb::tuple DetailedComparisonLogic::evaluate_mi(nb::handle diff_series, double threshold) {
  if (nb::len(diff_series) == 0) return nothing();
  nb::list features = nb::borrow<nb::list>(diff_series.attr("index").attr("tolist")());
  nb::list values = nb::borrow<nb::list>(diff_series.attr("tolist")());
  std::vector<double> numbers;
  numbers.reserve(nb::len(values));
  // The kernel works on a plain copy of the numbers and returns positions; the records below take
  // the original Python values at those positions.
  for (nb::handle value : values) numbers.push_back(nb::cast<double>(value));
  nb::list details;
  for (std::size_t i : beyond_threshold(numbers, threshold)) {
    nb::dict record;
    record["feature"] = features[i];
    record["mi_diff"] = values[i];
    details.append(record);
  }
  return verdict(nb::len(details) > 0, details);
}

nb::tuple DetailedComparisonLogic::evaluate_corr(nb::handle diff_df, double threshold) {
  if (table_empty(diff_df)) return nothing();
  nb::list rows = nb::borrow<nb::list>(diff_df.attr("index").attr("tolist")());
  nb::list columns = nb::borrow<nb::list>(diff_df.attr("columns").attr("tolist")());
  // One read of the whole matrix; the cells that pass keep the frame's own scalars.
  nb::object cells = diff_df.attr("to_numpy")();
  // The matrix is flattened row by row, so cell (i, j) sits at i * columns + j. Missing cells
  // become NaN, and the positions returned are valid for the untouched array above as well.
  const std::vector<double> matrix = core::datasets::py::to_doubles(
      diff_df.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = common::py::cached_module("numpy").attr("nan"))
          .attr("ravel")());
  nb::list details;
  for (const auto& [i, j] : upper_cells_beyond(matrix, nb::len(rows), nb::len(columns), threshold)) {
    nb::dict record;
    record["feature_pair"] = nb::make_tuple(rows[i], columns[j]);
    record["corr_diff"] = cells[nb::make_tuple(i, j)];
    details.append(record);
  }
  return verdict(nb::len(details) > 0, details);
}

nb::tuple DetailedComparisonLogic::evaluate_cv(nb::handle cv_df) {
  // diff_cv returns a frame without columns when it has nothing to compare, and selecting the flag
  // column from that would raise an error.
  if (table_empty(cv_df) || PySequence_Contains(cv_df.attr("columns").ptr(), nb::str("significant_10").ptr()) != 1) {
    return nothing();
  }
  return records_where(cv_df, cv_df.attr("__getitem__")("significant_10").attr("__eq__")(1));
}

nb::tuple DetailedComparisonLogic::evaluate_target_corr(nb::handle df, double threshold) {
  if (table_empty(df) || PySequence_Contains(df.attr("columns").ptr(), nb::str("p_value").ptr()) != 1) return nothing();
  // The comparison is strict: with a threshold of 0.05, a p-value of exactly 0.05 is left out. A
  // missing p-value compares as false and is left out too.
  return records_where(df, df.attr("__getitem__")("p_value").attr("__lt__")(threshold));
}

// The result is nested as chain, step, "decisions" and metric name. Only steps that carry an
// "info" entry differ: they keep that entry and get no decisions.
nb::dict DetailedComparisonLogic::make_decisions(double moments_threshold, double corr_threshold, double mi_threshold,
                                                 double target_corr_threshold, nb::handle exclude_col) {
  // The operations run as Python sees them on this instance, so that a replaced one is called.
  nb::handle self = nb::find(this);
  // Lives for one call only, so a later call reads the states' frames again.
  Views views;
  nb::dict decisions;
  for (nb::handle chain_item : chain_results.attr("items")()) {
    nb::dict steps;
    // The dict is stored before it is filled; both names refer to the same object, so the entries
    // added below appear in the result.
    decisions[chain_item[0]] = steps;
    for (nb::handle step_item : chain_item[1].attr("items")()) {
      nb::object record = step_item[1];
      if (PySequence_Contains(record.ptr(), nb::str("info").ptr()) == 1) {
        nb::dict info;
        info["info"] = record["info"];
        steps[step_item[0]] = info;
        continue;
      }
      nb::object child = record.attr("get")("child_state");
      nb::object parent = record.attr("get")("parent_state");
      // A record without diffs yields a step with an empty decisions dict and not an error.
      nb::object diffs = record.attr("get")("diffs", nb::dict());
      nb::dict metric_decisions;
      for (nb::handle metric_item : diffs.attr("items")()) {
        nb::object name = metric_item[0];
        nb::object result = metric_item[1];
        // A name that is not a string cannot be one of the known metrics; it goes to the last
        // branch and is reported as not evaluated.
        const DiffMetric metric =
            nb::isinstance<nb::str>(name) ? diff_metric(nb::cast<std::string>(name)) : DiffMetric::kOther;
        // Two separate facts are tracked: whether there was anything to judge, and whether it
        // triggered. The message depends on both, so a metric without usable data reads
        // differently from one that was tested and found unchanged.
        bool evaluated = true;
        nb::tuple outcome = nothing();
        if (metric == DiffMetric::kMoments && is_frame(result)) {
          // The stored result only shows that the metric was computed. The significance test needs
          // the raw columns, so it runs on the frames of both states.
          nb::object table = self.attr("diff_moments_significance")(
              views.of(child), views.of(parent), "exclude_col"_a = exclude_col, "alpha"_a = moments_threshold);
          // A table whose p-values are all missing says nothing about significance and is not
          // passed on. One p-value present in any of the four columns is enough to go ahead.
          evaluated = !table_empty(table) &&
                      !all_missing(table, {"mean_p_value", "var_p_value", "skew_p_value", "kurt_p_value"});
          if (evaluated) outcome = nb::borrow<nb::tuple>(self.attr("evaluate_moments")(table));
        } else if (metric == DiffMetric::kMi && is_series(result)) {
          evaluated = nb::len(result) > 0 && !common::py::truth(result.attr("isna")().attr("all")());
          if (evaluated) outcome = nb::borrow<nb::tuple>(self.attr("evaluate_mi")(result, mi_threshold));
        } else if (metric == DiffMetric::kCorr && is_frame(result)) {
          // The first all() gives one flag per column and the second joins them into one for the
          // whole matrix.
          evaluated = !table_empty(result) && !common::py::truth(result.attr("isna")().attr("all")().attr("all")());
          if (evaluated) outcome = nb::borrow<nb::tuple>(self.attr("evaluate_corr")(result, corr_threshold));
        } else if ((metric == DiffMetric::kCorrDet || metric == DiffMetric::kCorrAvg) && PyFloat_Check(result.ptr())) {
          // Only floats get here, including numpy's float64, which derives from the Python float;
          // an integer result falls through to the last branch.
          const double value = PyFloat_AsDouble(result.ptr());
          evaluated = !std::isnan(value);
          // Both scalar metrics share the correlation threshold and are judged by size. With a
          // threshold of 0.1, a value of -0.25 triggers and 0.1 itself does not.
          if (evaluated && std::fabs(value) > corr_threshold) {
            nb::dict detail;
            detail[name] = result;
            nb::list details;
            details.append(detail);
            outcome = verdict(true, details);
          }
        } else if (metric == DiffMetric::kCv && is_frame(result)) {
          // These checks set evaluated, which evaluate_cv cannot report: its empty answer looks
          // the same whether the flag column is absent or no row is significant.
          evaluated = !table_empty(result) &&
                      PySequence_Contains(result.attr("columns").ptr(), nb::str("significant_10").ptr()) == 1 &&
                      !all_missing(result, {"p_value"});
          if (evaluated) outcome = nb::borrow<nb::tuple>(self.attr("evaluate_cv")(result));
        } else if (metric == DiffMetric::kTargetCorr && is_frame(result)) {
          evaluated = !table_empty(result) &&
                      PySequence_Contains(result.attr("columns").ptr(), nb::str("p_value").ptr()) == 1 &&
                      !all_missing(result, {"p_value"});
          if (evaluated)
            outcome = nb::borrow<nb::tuple>(self.attr("evaluate_target_corr")(result, target_corr_threshold));
        } else {
          evaluated = false;
        }
        // The flag is read by Python truth, so a replaced evaluate operation may return any truthy
        // value here.
        const bool triggered = evaluated && common::py::truth(outcome[0]);
        nb::dict decision;
        decision["triggered"] = triggered;
        decision["message"] = decision_message(metric, common::py::text_of(name), evaluated, triggered);
        // Features and metadata are filled in only for a triggered decision. Otherwise the keys
        // are still there with empty values, so readers need not test for them.
        decision["triggered_features"] = triggered ? nb::object(outcome[1]) : nb::object(nb::list());
        decision["child_metadata"] = triggered ? metadata(child) : nb::dict();
        decision["parent_metadata"] = triggered ? metadata(parent) : nb::dict();
        metric_decisions[name] = decision;
      }
      nb::dict step;
      step["decisions"] = metric_decisions;
      steps[step_item[0]] = step;
    }
  }
  return decisions;
}

}  // namespace pellar::engine::rca::data_diff::py
