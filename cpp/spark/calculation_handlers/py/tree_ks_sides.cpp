#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/algorithms/py/split_statistics.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/ks_side_plans.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/calculation_handlers/side_cell_answers.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

// The Kolmogorov-Smirnov tests of a drift tree's candidate sides over two Spark datasets: one
// job counts every side's rows of each distinct value of the score feature over both datasets,
// each row tagged with the sides it falls in; each side's statistic and p-value are the
// `ks_2samp` handler's for the side's two samples.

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

// The columns of a `node_values_plan` job's Arrow table.
kernels::NodeValueRows node_value_rows(nb::handle table) {
  kernels::NodeValueRows out;
  if (nb::cast<std::size_t>(table.attr("num_columns")) != 5) return out;
  out.dataset = plans::py::long_column(table, 0);
  out.side = plans::py::long_column(table, 1);
  out.missing = plans::py::long_column(table, 2);
  out.values = plans::py::double_column(table, 3);
  out.rows = plans::py::long_column(table, 4);
  return out;
}

// The columns of a `cell_values_plan` job's Arrow table.
kernels::CellValueRows cell_value_rows(nb::handle table) {
  kernels::CellValueRows out;
  if (nb::cast<std::size_t>(table.attr("num_columns")) != 6) return out;
  out.dataset = plans::py::long_column(table, 0);
  out.feature = plans::py::long_column(table, 1);
  out.cell = plans::py::long_column(table, 2);
  out.missing = plans::py::long_column(table, 3);
  out.values = plans::py::double_column(table, 4);
  out.rows = plans::py::long_column(table, 5);
  return out;
}

std::vector<algorithms::DriftSideTest> answer_ks_sides(const algorithms::DriftSidesRequest& request) {
  if (request.categorical) return {};
  const DatasetSegment segment = nb::cast<DatasetSegment>(request.segment);
  nb::str name(request.score_feature.c_str(), request.score_feature.size());
  const nb::handle datasets[] = {request.base, request.comparison};
  std::vector<nb::object> frames;
  std::vector<kernels::SideFrame> plans_of;
  for (nb::handle dataset : datasets) {
    // Every distinct value of a dataset comes to the driver: a large one is tested side by side.
    if (nb::cast<std::int64_t>(dataset.attr("number_of_samples")) > kernels::kMostSideValueRows) return {};
    nb::object frame = spark_state(dataset).split_frame(segment);
    if (!kernels::double_score_type(column_type(frame, name))) return {};
    plans_of.push_back({request.score_feature, datasets::py::column_types(frame), request.conditions});
    frames.push_back(std::move(frame));
  }
  // Every side over both datasets in one job: its rows of each value.
  const nb::handle inputs[] = {frames[0], frames[1]};
  const std::size_t sides = request.conditions.size();
  // The sides as cells of their features where both datasets read the features alike: a plan
  // whose code is the same from node to node.
  std::optional<kernels::CellLayout> layout = kernels::cell_layout(request.conditions, plans_of[0].types);
  if (layout && !kernels::same_cell_types(*layout, plans_of[1].types)) layout.reset();
  kernels::NodeValueRows rows;
  {
    // The projections' aggregates stay apart, each with its own small code.
    const AggregateJobSettings settings(frames[0].attr("sparkSession"), /*aggregates_apart=*/true);
    import_ks_distribution_ahead();
    if (layout) {
      nb::object table =
          plans::py::realize(kernels::cell_values_plan(*layout, request.score_feature, plans_of[0].types, 2), inputs)
              .attr("toArrow")();
      rows = kernels::side_value_rows(*layout, cell_value_rows(table));
    } else {
      rows = node_value_rows(plans::py::realize(kernels::node_values_plan(plans_of), inputs).attr("toArrow")());
    }
  }
  const std::vector<kernels::SideValueCounts> counted = kernels::node_value_counts_from(rows, 2, sides);
  std::vector<algorithms::DriftSideTest> out;
  for (const kernels::SideKs& side : kernels::side_ks(counted[0], counted[1], sides)) {
    algorithms::DriftSideTest test{side.base_rows, side.comparison_rows, std::nan("")};
    // A sample without a present value leaves nothing to compare, as the handler answers.
    if (side.extremes) test.p_value = ks_result(side.base_present, side.comparison_present, *side.extremes).p_value;
    out.push_back(test);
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
