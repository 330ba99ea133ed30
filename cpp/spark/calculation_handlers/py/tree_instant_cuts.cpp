#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/trees/instant_quantiles.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/tree_batch_instants.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

// The cuts of a dataset tree's date-time features over a Spark dataset: for one node, an
// aggregate of the feature's present instants under the node's condition and one of the instants
// at the quantiles' ranks; for a node and the siblings planned with it, the same two aggregates
// for every (node, feature) at once, each of a column kept to its node's rows; for a node too
// small for a quantile, its present instants.

namespace algorithms = core::algorithms::py;
namespace kernels = calculation_handlers;
using core::datasets::DatasetSegment;
using datasets::py::spark_state;

namespace {

// The dataset members whose answers a date-time feature's cuts replace; a class replacing one
// is asked itself.
constexpr const char* kInstantReadMembers[] = {"get_segment_data", "filter_count",  "feature",
                                               "data_backend",     "all_identical", "quantiles"};

// The cuts of one column from its summary and the instants at its ranks.
algorithms::InstantCuts cuts_of(const kernels::InstantSummary& summary, const std::vector<double>& fractions,
                                const std::vector<std::int64_t>& ranks, const std::vector<std::int64_t>& instants) {
  algorithms::InstantCuts cuts;
  cuts.identical = summary.identical();
  if (cuts.identical || summary.present == 0) return cuts;
  cuts.nanoseconds = core::algorithms::trees::instant_quantiles(summary.present, fractions, ranks, instants);
  return cuts;
}

bool ranked(const kernels::InstantSummary& summary) { return !summary.identical() && summary.present != 0; }

std::optional<algorithms::InstantCuts> answer_instant_cuts(nb::handle dataset, nb::handle segment,
                                                           const std::string& condition, const std::string& feature,
                                                           const std::vector<double>& fractions) {
  if (!keeps_library_members(dataset, kInstantReadMembers)) return std::nullopt;
  nb::object frame = spark_state(dataset).split_frame(nb::cast<DatasetSegment>(segment));
  const kernels::InstantColumn column{feature, condition, datasets::py::column_types(frame)};
  nb::handle inputs[] = {frame};
  const AggregateJobSettings settings(frame.attr("sparkSession"));
  const kernels::InstantSummary summary = kernels::instant_summary_from(
      plans::py::row_cells(plans::py::realize(kernels::instant_summary_plan(column), inputs).attr("first")()));
  if (!ranked(summary)) return cuts_of(summary, fractions, {}, {});
  const std::vector<std::int64_t> ranks = core::algorithms::trees::quantile_ranks(summary.present, fractions);
  const std::vector<std::int64_t> instants = kernels::ranked_instants_from(
      plans::py::row_cells(
          plans::py::realize(kernels::ranked_instants_plan(column, summary.present, ranks), inputs).attr("first")()),
      ranks.size());
  if (instants.size() != ranks.size()) return std::nullopt;
  return cuts_of(summary, fractions, ranks, instants);
}

std::optional<algorithms::InstantCuts> instant_cuts(nb::handle dataset, nb::handle segment,
                                                    const std::string& condition, const std::string& feature,
                                                    const std::vector<double>& fractions) {
  try {
    return answer_instant_cuts(dataset, segment, condition, feature, fractions);
  } catch (nb::python_error& error) {
    // The dataset answers itself, and meets a real fault there; an interruption ends the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> answer_node_instants(nb::handle dataset, nb::handle segment,
                                                              const std::string& condition,
                                                              const std::string& feature) {
  if (!keeps_library_members(dataset, kInstantReadMembers)) return std::nullopt;
  nb::object frame = spark_state(dataset).split_frame(nb::cast<DatasetSegment>(segment));
  const kernels::InstantColumn column{feature, condition, datasets::py::column_types(frame)};
  nb::handle inputs[] = {frame};
  const AggregateJobSettings settings(frame.attr("sparkSession"));
  return kernels::present_instants_from(
      plans::py::rows_cells(plans::py::realize(kernels::present_instants_plan(column), inputs).attr("collect")()));
}

std::optional<std::vector<std::int64_t>> node_instants(nb::handle dataset, nb::handle segment,
                                                       const std::string& condition, const std::string& feature) {
  try {
    return answer_node_instants(dataset, segment, condition, feature);
  } catch (nb::python_error& error) {
    // The dataset answers itself, and meets a real fault there; an interruption ends the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<algorithms::InstantCuts> answer_nodes_instant_cuts(
    nb::handle dataset, nb::handle segment, const std::vector<algorithms::InstantQuestion>& questions) {
  if (questions.empty() || !keeps_library_members(dataset, kInstantReadMembers)) return {};
  nb::object frame = spark_state(dataset).split_frame(nb::cast<DatasetSegment>(segment));
  const plans::ColumnTypes types = datasets::py::column_types(frame);
  std::vector<kernels::InstantColumn> columns;
  for (const algorithms::InstantQuestion& question : questions)
    columns.push_back({question.feature, question.condition, types});
  nb::handle inputs[] = {frame};
  const AggregateJobSettings settings(frame.attr("sparkSession"));
  const std::vector<kernels::InstantSummary> summaries = kernels::instant_summaries_from(
      plans::py::row_cells(plans::py::realize(kernels::instant_summaries_plan(columns), inputs).attr("first")()),
      columns.size());
  if (summaries.size() != columns.size()) return {};
  std::vector<std::int64_t> present;
  std::vector<std::vector<std::int64_t>> ranks;
  bool any = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    present.push_back(summaries[i].present);
    ranks.push_back(ranked(summaries[i])
                        ? core::algorithms::trees::quantile_ranks(summaries[i].present, questions[i].fractions)
                        : std::vector<std::int64_t>());
    any = any || !ranks.back().empty();
  }
  plans::Row row;
  if (any) {
    row = plans::py::row_cells(
        plans::py::realize(kernels::ranked_instants_of_plan(columns, present, ranks), inputs).attr("first")());
  }
  std::vector<algorithms::InstantCuts> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::vector<std::int64_t> instants;
    if (!ranks[i].empty()) {
      if (at >= row.size()) return {};
      instants = kernels::ranked_instants_from(plans::Row{row[at++]}, ranks[i].size());
      if (instants.size() != ranks[i].size()) return {};
    }
    out.push_back(cuts_of(summaries[i], questions[i].fractions, ranks[i], instants));
  }
  return out;
}

std::vector<algorithms::InstantCuts> nodes_instant_cuts(nb::handle dataset, nb::handle segment,
                                                        const std::vector<algorithms::InstantQuestion>& questions) {
  try {
    return answer_nodes_instant_cuts(dataset, segment, questions);
  } catch (nb::python_error& error) {
    // Each node asks its own, and meets a real fault there; an interruption ends the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

void install_spark_instant_cuts() {
  algorithms::SplitStatistics statistics = algorithms::split_statistics();
  statistics.instant_cuts = &instant_cuts;
  statistics.nodes_instant_cuts = &nodes_instant_cuts;
  statistics.node_instants = &node_instants;
  algorithms::set_split_statistics(statistics);
}

}  // namespace pellar::spark::calculation_handlers::py
