#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
#include "spark/calculation_handlers/side_cell_plans.hpp"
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

// A node's sides over both datasets' split frames: their plans' inputs, and the cells' layout of
// the sides where both datasets read the features alike (a plan whose code is the same from node
// to node); none where the backend does not answer.
struct KsQuestion {
  std::vector<nb::object> frames;
  std::vector<kernels::SideFrame> plans_of;
  std::optional<kernels::CellLayout> layout;
};

std::optional<KsQuestion> ks_question(const algorithms::DriftSidesRequest& request) {
  if (request.categorical) return std::nullopt;
  const DatasetSegment segment = nb::cast<DatasetSegment>(request.segment);
  nb::str name(request.score_feature.c_str(), request.score_feature.size());
  const nb::handle datasets[] = {request.base, request.comparison};
  KsQuestion out;
  for (nb::handle dataset : datasets) {
    // Every distinct value of a dataset comes to the driver: a large one is tested side by side.
    if (nb::cast<std::int64_t>(dataset.attr("number_of_samples")) > kernels::kMostSideValueRows) return std::nullopt;
    nb::object frame = spark_state(dataset).split_frame(segment);
    if (!kernels::binned_score_type(column_type(frame, name))) return std::nullopt;
    out.plans_of.push_back({request.score_feature, datasets::py::column_types(frame), request.conditions});
    out.frames.push_back(std::move(frame));
  }
  out.layout = kernels::cell_layout(request.conditions, out.plans_of[0].types);
  if (out.layout && !kernels::same_cell_types(*out.layout, out.plans_of[1].types)) out.layout.reset();
  return out;
}

// Each side's test from its rows of each value.
std::vector<algorithms::DriftSideTest> side_tests_of(const kernels::NodeValueRows& rows, std::size_t sides) {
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

std::vector<algorithms::DriftSideTest> answer_ks_sides(const algorithms::DriftSidesRequest& request) {
  const std::optional<KsQuestion> question = ks_question(request);
  if (!question) return {};
  // Every side over both datasets in one job: its rows of each value.
  const nb::handle inputs[] = {question->frames[0], question->frames[1]};
  kernels::NodeValueRows rows;
  {
    // The projections' aggregates stay apart, each with its own small code.
    const AggregateJobSettings settings(question->frames[0].attr("sparkSession"), /*aggregates_apart=*/true);
    if (question->layout) {
      nb::object table = plans::py::realize(kernels::cell_values_plan(*question->layout, request.score_feature,
                                                                      question->plans_of[0].types, 2),
                                            inputs)
                             .attr("toArrow")();
      rows = kernels::side_value_rows(*question->layout, cell_value_rows(table));
    } else {
      rows =
          node_value_rows(plans::py::realize(kernels::node_values_plan(question->plans_of), inputs).attr("toArrow")());
    }
  }
  return side_tests_of(rows, request.conditions.size());
}

// The questions of several trees over the same frames whose sides take the cells' form: one
// job for all, each question's aggregates apart under a union, its rows told apart by a tag
// column after the six of `cell_values_plan`. Any other question is answered alone.
std::vector<std::vector<algorithms::DriftSideTest>> answer_ks_together(
    const std::vector<algorithms::DriftSidesRequest>& requests) {
  std::vector<std::vector<algorithms::DriftSideTest>> out(requests.size());
  std::vector<std::pair<std::size_t, KsQuestion>> together;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const algorithms::DriftSidesRequest& request = requests[i];
    std::optional<KsQuestion> question;
    const bool same_frames = together.empty() || request.same_rows(requests[together.front().first]);
    if (same_frames) question = ks_question(request);
    if (!question || !question->layout) {
      out[i] = answer_ks_sides(request);
      continue;
    }
    together.emplace_back(i, std::move(*question));
  }
  if (together.empty()) return out;
  const std::vector<nb::object>& frames = together.front().second.frames;
  const nb::handle inputs[] = {frames[0], frames[1]};
  std::vector<plans::Expr> parts;
  for (std::size_t k = 0; k < together.size(); ++k) {
    const auto& [at, question] = together[k];
    parts.push_back(
        kernels::cell_values_plan(*question.layout, requests[at].score_feature, question.plans_of[0].types, 2)
            .with_column("question", plans::lit_int(static_cast<std::int64_t>(k))));
  }
  nb::object table;
  {
    const AggregateJobSettings settings(frames[0].attr("sparkSession"), /*aggregates_apart=*/true);
    table = plans::py::realize(kernels::union_of_parts(std::move(parts)), inputs).attr("toArrow")();
  }
  if (nb::cast<std::size_t>(table.attr("num_columns")) != 7) return out;
  const std::vector<std::int64_t> tags = plans::py::long_column(table, 6);
  nb::list kept;
  for (int column = 0; column < 6; ++column) kept.append(column);
  const kernels::CellValueRows all = cell_value_rows(table.attr("select")(kept));
  std::vector<kernels::CellValueRows> by_tag(together.size());
  for (std::size_t r = 0; r < tags.size(); ++r) {
    if (tags[r] < 0 || static_cast<std::size_t>(tags[r]) >= by_tag.size()) continue;
    kernels::CellValueRows& one = by_tag[static_cast<std::size_t>(tags[r])];
    one.dataset.push_back(all.dataset[r]);
    one.feature.push_back(all.feature[r]);
    one.cell.push_back(all.cell[r]);
    one.missing.push_back(all.missing[r]);
    one.values.push_back(all.values[r]);
    one.rows.push_back(all.rows[r]);
  }
  for (std::size_t k = 0; k < together.size(); ++k) {
    const auto& [at, question] = together[k];
    out[at] = side_tests_of(kernels::side_value_rows(*question.layout, by_tag[k]), requests[at].conditions.size());
  }
  return out;
}

std::vector<std::vector<algorithms::DriftSideTest>> ks_sides_together(
    const std::vector<algorithms::DriftSidesRequest>& requests) {
  try {
    return answer_ks_together(requests);
  } catch (nb::python_error& error) {
    // Each tree asks its own sides and meets a real fault there; an interruption ends the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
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
  statistics.ks_sides_together = &ks_sides_together;
  algorithms::set_split_statistics(statistics);
}

}  // namespace pellar::spark::calculation_handlers::py
