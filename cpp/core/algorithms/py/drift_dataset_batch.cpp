#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/py/held_objects.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/algorithms/py/drift_dataset_tree.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/measures/py/measure_function.hpp"

namespace pellar::core::algorithms::py {

// The drift tree over a backend that answers the sides of all candidates of a node at once
// (their buckets, or their categories for a categorical score feature): their rows and share
// lists come from the backend, and each side's score is the measure's
// own function of those shares, as the binning measure computes it from the handler's.

namespace {

bool is_exact_int(nb::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

// The function a binning measure applies to the handler's shares, or none.
nb::object shares_function(nb::handle measure) {
  measures::py::MeasureFunction* wrapper = nullptr;
  if (!nb::try_cast<measures::py::MeasureFunction*>(measure, wrapper) || wrapper == nullptr) return nb::object();
  if (wrapper->kind != measures::py::MeasureKind::kBinning || !wrapper->function.is_valid()) return nb::object();
  return wrapper->function;
}

}  // namespace

bool DriftDatasetTree::drift_ahead(nb::handle node_handle) {
  const SplitStatistics& statistics = split_statistics();
  if (statistics.claims_drift == nullptr || statistics.drift_sides == nullptr) return false;
  if (replaced_search_hooks().any()) return false;
  if (!as_dataset_node(node_handle).x_dataset.is(base_dataset)) return false;
  if (!shares_function(drift_measure).is_valid()) return false;
  // The handler's default buckets only: equal widths between the sides' extremes.
  for (const char* sample : {"expected_dist", "new_dist"}) {
    if (kwargs.contains(sample)) return false;
  }
  if (kwargs.contains("breakpoints") && !kwargs["breakpoints"].is_none()) return false;
  // Categorical shares or the handler's buckets, asked by the measure's own flag.
  if (kwargs.contains("is_categorical") && !kwargs["is_categorical"].is(Py_False) &&
      !kwargs["is_categorical"].is(Py_True)) {
    return false;
  }
  if (kwargs.contains("bucket_type")) {
    nb::object bucket_type = kwargs["bucket_type"];
    if (!nb::isinstance<nb::str>(bucket_type) || nb::cast<std::string>(bucket_type) != "bins") return false;
  }
  if (kwargs.contains("number_of_bins")) {
    nb::object bins = kwargs["number_of_bins"];
    if (!bins.is_none() &&
        (!is_exact_int(bins) || nb::cast<std::int64_t>(bins) < 1 || nb::cast<std::int64_t>(bins) > 1000000)) {
      return false;
    }
  }
  return asked_once(GrowthQuestion::kBackendDrift, base_dataset, comparison_dataset,
                    [&] { return statistics.claims_drift(base_dataset, comparison_dataset); });
}

bool DriftDatasetTree::answers_ahead(nb::handle node_handle) {
  return drift_ahead(node_handle) || PellarDatasetTree::answers_ahead(node_handle);
}

void DriftDatasetTree::answer_ahead(const std::vector<PlannedNode>& nodes) {
  if (nodes.empty()) return;
  nb::handle node_handle = nodes.front().node;
  const std::vector<FeatureCandidates>& candidates = nodes.front().candidates;
  if (!drift_ahead(node_handle)) {
    PellarDatasetTree::answer_ahead(nodes);
    return;
  }
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  DriftSidesRequest request;
  request.base = base_dataset;
  request.comparison = comparison_dataset;
  request.segment = dataset_segment;
  request.score_feature = score_feature;
  request.categorical = kwargs.contains("is_categorical") && kwargs["is_categorical"].is(Py_True);
  request.number_of_bins =
      kwargs.contains("number_of_bins") ? nb::handle(kwargs["number_of_bins"]) : nb::handle(Py_None);
  for (std::string& condition : side_conditions(node, candidates, false)) {
    if (known_scores_.count(condition) == 0) request.conditions.push_back(std::move(condition));
  }
  if (request.conditions.empty()) return;
  // The backend answers every side at once (its jobs hold a bounded number of sides each, run
  // side by side); an answer short of any side leaves the node's sides to the hooks, as an
  // unanswered node does.
  const std::vector<DriftSideShares> answers = split_statistics().drift_sides(request);
  if (answers.size() != request.conditions.size()) return;
  if (!known_rows_dataset.is(base_dataset)) {
    known_rows.clear();
    known_rows_dataset = base_dataset;
  }
  nb::object function = shares_function(drift_measure);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const DriftSideShares& side = answers[i];
    const std::string& condition = request.conditions[i];
    known_rows[condition] = side.base_rows;
    // No values on either side: no drift to measure.
    if (side.base_rows == 0 || side.comparison_rows == 0) {
      known_scores_[condition] = nb::none();
      continue;
    }
    if (!side.base_shares.is_valid() || !side.comparison_shares.is_valid()) continue;
    try {
      known_scores_[condition] = function(side.base_shares, side.comparison_shares, **kwargs).attr("value");
    } catch (nb::python_error& error) {
      // The side's own score meets the fault, should the search ask for it.
      if (!error.matches(PyExc_Exception)) throw;
    }
  }
}

}  // namespace pellar::core::algorithms::py
