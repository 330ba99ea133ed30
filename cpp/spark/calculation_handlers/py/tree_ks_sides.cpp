#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/trees/condition_groups.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/ks_side_plans.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

// The Kolmogorov-Smirnov tests of a drift tree's candidate sides over two Spark datasets: per
// group of a node's sides and dataset one job counts every side's rows of each distinct value
// of the score feature, all groups' jobs side by side; each side's statistic and p-value are
// the `ks_2samp` handler's for the side's two samples.

namespace algorithms = core::algorithms::py;
namespace kernels = calculation_handlers;
using core::datasets::DatasetSegment;
using datasets::py::column_type;
using datasets::py::spark_state;

namespace {

// The dataset members whose answers the tests replace; a class replacing one is asked itself.
constexpr const char* kReadMembers[] = {"get_segment_data", "filter_count", "feature", "data_backend"};

bool claims_ks(nb::handle base, nb::handle comparison) {
  for (nb::handle dataset : {base, comparison}) {
    if (!keeps_library_members(dataset, kReadMembers)) return false;
    if (!default_spark_ks(spark_state(dataset).all_data.type())) return false;
  }
  return true;
}

kernels::SideValueCounts value_counts_from(nb::handle table, std::size_t sides) {
  kernels::SideValueCounts out;
  if (nb::cast<std::size_t>(table.attr("num_columns")) != sides + 2) return out;
  out.missing = plans::py::long_column(table, 0);
  out.values = plans::py::double_column(table, 1);
  for (std::size_t s = 0; s < sides; ++s) out.counts.push_back(plans::py::long_column(table, s + 2));
  return out;
}

std::vector<algorithms::DriftSideTest> answer_ks_sides(const algorithms::DriftSidesRequest& request) {
  if (request.categorical) return {};
  const DatasetSegment segment = nb::cast<DatasetSegment>(request.segment);
  nb::str name(request.score_feature.c_str(), request.score_feature.size());
  const nb::handle datasets[] = {request.base, request.comparison};
  std::vector<nb::object> frames;
  for (nb::handle dataset : datasets) {
    // Every distinct value of a dataset comes to the driver: a large one is tested side by side.
    if (nb::cast<std::int64_t>(dataset.attr("number_of_samples")) > kernels::kMostSideValueRows) return {};
    nb::object frame = spark_state(dataset).split_frame(segment);
    if (!datasets::py::is_numeric_type(column_type(frame, name))) return {};
    frames.push_back(std::move(frame));
  }
  // The conditions in groups, one job per group and dataset (a job's code grows with its
  // conditions): a count per condition, as many as a job counts the rows of.
  const auto groups = core::algorithms::trees::condition_groups(request.conditions.size(),
                                                                core::algorithms::trees::kCountedConditionsPerJob);
  std::vector<nb::object> actions;
  for (const auto& group : groups) {
    const std::vector<std::string> conditions(request.conditions.begin() + static_cast<std::ptrdiff_t>(group.begin),
                                              request.conditions.begin() + static_cast<std::ptrdiff_t>(group.end));
    for (const nb::object& frame : frames) {
      const kernels::SideFrame plan_of{request.score_feature, datasets::py::column_types(frame), conditions};
      nb::handle inputs[] = {frame};
      actions.push_back(plans::py::realize(kernels::side_values_plan(plan_of), inputs).attr("toArrow"));
    }
  }
  nb::object session = frames[0].attr("sparkSession");
  std::vector<nb::object> collected;
  {
    const AggregateJobSettings settings(session);
    import_ks_distribution_ahead();
    collected = run_together(session, actions);
  }
  std::vector<algorithms::DriftSideTest> out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t sides = groups[g].end - groups[g].begin;
    const kernels::SideValueCounts base = value_counts_from(collected[2 * g], sides);
    const kernels::SideValueCounts comparison = value_counts_from(collected[2 * g + 1], sides);
    if (base.counts.size() != sides || comparison.counts.size() != sides) return {};
    for (const kernels::SideKs& side : kernels::side_ks(base, comparison, sides)) {
      algorithms::DriftSideTest test{side.base_rows, side.comparison_rows, std::nan("")};
      // A sample without a present value leaves nothing to compare, as the handler answers.
      if (side.extremes) test.p_value = ks_result(side.base_present, side.comparison_present, *side.extremes).p_value;
      out.push_back(test);
    }
  }
  return out;
}

std::vector<algorithms::DriftSideTest> ks_sides(const algorithms::DriftSidesRequest& request) {
  try {
    return answer_ks_sides(request);
  } catch (nb::python_error& error) {
    // The hooks ask the datasets themselves and meet a real fault there; an interruption ends
    // the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

void install_spark_ks_sides() {
  algorithms::SplitStatistics statistics = algorithms::split_statistics();
  statistics.claims_ks = &claims_ks;
  statistics.ks_sides = &ks_sides;
  algorithms::set_split_statistics(statistics);
}

}  // namespace pellar::spark::calculation_handlers::py
