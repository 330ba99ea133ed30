#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/py/held_objects.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/algorithms/py/drift_dataset_tree.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/measures/measure_registry.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_rows.hpp"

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

bool DriftDatasetTree::tests_ahead(nb::handle node_handle) {
  const SplitStatistics& statistics = split_statistics();
  if (statistics.claims_ks == nullptr || statistics.ks_sides == nullptr) return false;
  if (replaced_search_hooks().any()) return false;
  if (!as_dataset_node(node_handle).x_dataset.is(base_dataset)) return false;
  // A score feature read as numbers.
  if (kwargs.contains("is_categorical") && !kwargs["is_categorical"].is(Py_False)) return false;
  return asked_once(GrowthQuestion::kBackendKs, base_dataset, comparison_dataset,
                    [&] { return statistics.claims_ks(base_dataset, comparison_dataset); });
}

bool DriftDatasetTree::ks_ahead(nb::handle node_handle) {
  // The library's own test of the values.
  const measures::MeasureRow* row = measures::py::measure_row(drift_measure);
  return row != nullptr && measures::is_kolmogorov_smirnov(*row) && tests_ahead(node_handle);
}

DriftSidesRequest DriftDatasetTree::sides_request() const {
  DriftSidesRequest request;
  request.base = base_dataset;
  request.comparison = comparison_dataset;
  request.segment = dataset_segment;
  request.score_feature = score_feature;
  return request;
}

std::unordered_map<std::string, DriftSideTest> DriftDatasetTree::side_tests(std::vector<std::string> conditions) {
  std::unordered_map<std::string, DriftSideTest> out;
  DriftSideMemo* shared = memo();
  DriftSidesRequest request = sides_request();
  request.number_of_bins = Py_None;
  for (std::string& condition : conditions) {
    if (out.count(condition) != 0) continue;
    if (shared != nullptr) {
      if (auto found = shared->tests.find(score_feature + '\x1f' + condition); found != shared->tests.end()) {
        out.emplace(condition, found->second);
        continue;
      }
    }
    request.conditions.push_back(std::move(condition));
  }
  if (request.conditions.empty()) return out;
  if (shared != nullptr && shared->collecting) {
    shared->pending.push_back({std::move(request), score_feature + '\x1f', true});
    return out;
  }
  // The backend answers every side at once (its jobs hold a bounded number of sides each, run
  // side by side); an answer short of any side leaves them all to the hooks.
  const std::vector<DriftSideTest> answers = split_statistics().ks_sides(request);
  if (answers.size() != request.conditions.size()) return out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    out.emplace(request.conditions[i], answers[i]);
    if (shared != nullptr) shared->tests[score_feature + '\x1f' + request.conditions[i]] = answers[i];
  }
  return out;
}

bool DriftDatasetTree::answers_ahead(nb::handle node_handle) {
  return drift_ahead(node_handle) || ks_ahead(node_handle) || PellarDatasetTree::answers_ahead(node_handle);
}

NodeAnswersMemo* DriftDatasetTree::shared_node_answers(nb::handle dataset) {
  if (!side_memo || !side_memo->base.is(base_dataset) || !side_memo->comparison.is(comparison_dataset)) return nullptr;
  return dataset.is(base_dataset) ? &side_memo->nodes : nullptr;
}

DriftSideMemo* DriftDatasetTree::memo() {
  if (!side_memo || !side_memo->base.is(base_dataset) || !side_memo->comparison.is(comparison_dataset)) return nullptr;
  if (side_memo->feature != score_feature && !side_memo->side_by_side) {
    side_memo->feature = score_feature;
    side_memo->shares.clear();
    side_memo->tests.clear();
  }
  return side_memo.get();
}

void DriftDatasetTree::answer_ahead(const std::vector<PlannedNode>& nodes) {
  if (nodes.empty()) return;
  nb::handle node_handle = nodes.front().node;
  if (!drift_ahead(node_handle) && !ks_ahead(node_handle)) {
    PellarDatasetTree::answer_ahead(nodes);
    return;
  }
  // The node's sides and those of the siblings planned with it, in one question: the backend
  // measures nodes without a row in common in the same jobs.
  std::vector<std::string> conditions;
  for (const PlannedNode& planned : nodes) {
    for (std::string& condition : side_conditions(as_dataset_node(planned.node), planned.candidates, false))
      conditions.push_back(std::move(condition));
  }
  answer_conditions(node_handle, std::move(conditions));
}

void DriftDatasetTree::answer_conditions(nb::handle node_handle, std::vector<std::string> conditions) {
  if (!known_rows_dataset.is(base_dataset)) {
    known_rows.clear();
    known_rows_dataset = base_dataset;
  }
  std::erase_if(conditions, [&](const std::string& condition) { return known_scores_.count(condition) != 0; });
  if (conditions.empty()) return;
  if (!drift_ahead(node_handle)) {
    if (!ks_ahead(node_handle)) return;
    for (const auto& [condition, side] : side_tests(std::move(conditions))) {
      known_rows[condition] = side.base_rows;
      // No values on either side: no drift to measure.
      known_scores_[condition] = side.base_rows == 0 || side.comparison_rows == 0
                                     ? nb::object(nb::none())
                                     : nb::object(nb::float_(side.p_value));
    }
    return;
  }
  DriftSidesRequest request = sides_request();
  request.categorical = kwargs.contains("is_categorical") && kwargs["is_categorical"].is(Py_True);
  request.number_of_bins =
      kwargs.contains("number_of_bins") ? nb::handle(kwargs["number_of_bins"]) : nb::handle(Py_None);
  // The memo's key of a condition: the feature, and what the shares depend on beside it.
  std::string kind = score_feature + '\x1f';
  kind += request.categorical ? "categories" : "bins " + utf8_of(nb::repr(request.number_of_bins));
  kind += '\x1f';
  DriftSideMemo* shared = memo();
  nb::object function = shares_function(drift_measure);
  const auto know = [&](const std::string& condition, const DriftSideShares& side) {
    known_rows[condition] = side.base_rows;
    // No values on either side: no drift to measure.
    if (side.base_rows == 0 || side.comparison_rows == 0) {
      known_scores_[condition] = nb::none();
      return;
    }
    if (!side.base_shares.is_valid() || !side.comparison_shares.is_valid()) return;
    try {
      known_scores_[condition] = function(side.base_shares, side.comparison_shares, **kwargs).attr("value");
    } catch (nb::python_error& error) {
      // The side's own score meets the fault, should the search ask for it.
      if (!error.matches(PyExc_Exception)) throw;
    }
  };
  for (std::string& condition : conditions) {
    if (shared != nullptr) {
      if (auto found = shared->shares.find(kind + condition); found != shared->shares.end()) {
        know(condition, found->second);
        continue;
      }
    }
    request.conditions.push_back(std::move(condition));
  }
  if (request.conditions.empty()) return;
  if (shared != nullptr && shared->collecting) {
    shared->pending.push_back({std::move(request), std::move(kind), false});
    return;
  }
  // The backend answers every side at once (its jobs hold a bounded number of sides each, run
  // side by side); an answer short of any side leaves the node's sides to the hooks, as an
  // unanswered node does.
  const std::vector<DriftSideShares> answers = split_statistics().drift_sides(request);
  if (answers.size() != request.conditions.size()) return;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    know(request.conditions[i], answers[i]);
    if (shared != nullptr) shared->shares[kind + request.conditions[i]] = answers[i];
  }
}

const DriftSideShares* DriftDatasetTree::known_categories(const std::string& condition) {
  DriftSideMemo* shared = memo();
  if (shared == nullptr) return nullptr;
  auto found = shared->shares.find(score_feature +
                                   "\x1f"
                                   "categories\x1f" +
                                   condition);
  return found == shared->shares.end() ? nullptr : &found->second;
}

bool DriftDatasetTree::grows_beside_others() {
  return side_memo && side_memo->side_by_side && !debug_enabled() && !python_overrides(hook::build_decision_tree);
}

void DriftDatasetTree::plan_root_score(nb::handle root) {
  const std::string& condition = as_dataset_node(root).x_mask;
  if (!debug_enabled() && known_scores_.count(condition) == 0) answer_conditions(root, {condition});
}

namespace {

// Asks `requests` of the backend, together where it answers several at once, and keeps each side
// answered in `into` under its request's kind and its condition. A question not answered in full
// is left to its tree, which asks it itself.
template <class Answer>
void ask_and_keep(std::unordered_map<std::string, Answer>& into, const std::vector<DriftSidesRequest>& requests,
                  const std::vector<std::string>& kinds,
                  std::vector<std::vector<Answer>> (*together)(const std::vector<DriftSidesRequest>&),
                  std::vector<Answer> (*alone)(const DriftSidesRequest&)) {
  std::vector<std::vector<Answer>> answers;
  if (together != nullptr && requests.size() > 1) {
    answers = together(requests);
  } else if (alone != nullptr) {
    for (const DriftSidesRequest& request : requests) answers.push_back(alone(request));
  }
  for (std::size_t i = 0; i < requests.size() && i < answers.size(); ++i) {
    if (answers[i].size() != requests[i].conditions.size()) continue;
    for (std::size_t k = 0; k < answers[i].size(); ++k) into[kinds[i] + requests[i].conditions[k]] = answers[i][k];
  }
}

}  // namespace

void DriftSideMemo::answer() {
  std::vector<Pending> asked = std::move(pending);
  pending.clear();
  // Each side once: a later tree's sides that an earlier one asked are left out of its question.
  std::unordered_set<std::string> seen;
  std::vector<DriftSidesRequest> share_requests, test_requests;
  std::vector<std::string> share_kinds, test_kinds;
  for (Pending& one : asked) {
    std::erase_if(one.request.conditions, [&](const std::string& condition) {
      std::string key = one.kind + condition;
      const bool known = one.test ? tests.count(key) != 0 : shares.count(key) != 0;
      return known || !seen.insert(std::move(key)).second;
    });
    if (one.request.conditions.empty()) continue;
    (one.test ? test_requests : share_requests).push_back(std::move(one.request));
    (one.test ? test_kinds : share_kinds).push_back(std::move(one.kind));
  }
  const SplitStatistics& statistics = split_statistics();
  ask_and_keep(shares, share_requests, share_kinds, statistics.drift_sides_together, statistics.drift_sides);
  ask_and_keep(tests, test_requests, test_kinds, statistics.ks_sides_together, statistics.ks_sides);
}

void grow_drift_trees_side_by_side(const std::vector<nb::handle>& trees, const std::shared_ptr<DriftSideMemo>& memo) {
  std::vector<DatasetDecisionTree*> own;
  for (nb::handle tree : trees) {
    DriftDatasetTree* drift = nullptr;
    if (nb::try_cast<DriftDatasetTree*>(tree, drift) && drift != nullptr && drift->side_memo == memo)
      own.push_back(drift);
  }
  // The answers of every score feature stay for the rest of the search: the trees' segment
  // tests read the categories' shares their growth asked.
  memo->side_by_side = true;
  DatasetDecisionTree::grow_side_by_side(own, *memo);
}

void DriftSideMemo::next_level() { pending.clear(); }

}  // namespace pellar::core::algorithms::py
