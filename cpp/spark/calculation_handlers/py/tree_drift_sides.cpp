#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/trees/condition_groups.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/cell_value_buckets.hpp"
#include "spark/calculation_handlers/drift_category_plans.hpp"
#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/side_cell_answers.hpp"
#include "spark/calculation_handlers/side_cell_plans.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

// The sides of a drift tree's candidates over two Spark datasets, all sides of a node (or of the
// nodes planned together) in two passes of one query each: the rows, present values and
// extremes of the score feature under every side's condition, then the bucket counts of every
// side on its own edges (the histogram handler's equal widths between the side's extremes over
// both datasets); for a categorical score feature one query counts every side's rows per score
// value. The questions of several trees growing side by side go in the same two queries, each
// tree's aggregates apart under a union, its rows told apart by a tag.

namespace algorithms = core::algorithms::py;
namespace kernels = calculation_handlers;
using core::datasets::DatasetSegment;
using datasets::py::column_type;
using datasets::py::spark_state;

namespace {

nb::list listed(const std::vector<double>& values) {
  nb::list out;
  for (const double value : values) out.append(value);
  return out;
}

// The side answers handed to the tree: rows, and the share lists of a measured side.
std::vector<algorithms::DriftSideShares> side_answers(const std::vector<kernels::SideShares>& shares) {
  std::vector<algorithms::DriftSideShares> out(shares.size());
  for (std::size_t s = 0; s < shares.size(); ++s) {
    out[s].base_rows = shares[s].base_rows;
    out[s].comparison_rows = shares[s].comparison_rows;
    if (!shares[s].measured) continue;
    out[s].base_shares = listed(shares[s].base_shares);
    out[s].comparison_shares = listed(shares[s].comparison_shares);
  }
  return out;
}

// Both datasets' split frames of a node's sides and their plans' inputs; none when the score
// feature is not of a type `counted` takes in either.
struct NodeFrames {
  std::vector<nb::object> frames;
  std::vector<kernels::SideFrame> plans_of;
};

std::optional<NodeFrames> node_frames(const algorithms::DriftSidesRequest& request,
                                      bool (*counted)(const std::string& type)) {
  const DatasetSegment segment = nb::cast<DatasetSegment>(request.segment);
  nb::str name(request.score_feature.c_str(), request.score_feature.size());
  NodeFrames out;
  for (nb::handle dataset : {request.base, request.comparison}) {
    nb::object frame = spark_state(dataset).split_frame(segment);
    if (!counted(column_type(frame, name))) return std::nullopt;
    out.plans_of.push_back({request.score_feature, datasets::py::column_types(frame), request.conditions});
    out.frames.push_back(std::move(frame));
  }
  return out;
}

// A categorical score feature: all sides of a node over both datasets in one query, each row
// tagged with the sides it falls in, counted per score value.
std::vector<algorithms::DriftSideShares> answer_categorical_sides(const algorithms::DriftSidesRequest& request) {
  const std::optional<NodeFrames> node = node_frames(request, &kernels::categorical_side_type);
  if (!node) return {};
  const nb::handle inputs[] = {node->frames[0], node->frames[1]};
  // The projections' aggregates stay apart, each with its own small code.
  const AggregateJobSettings settings(node->frames[0].attr("sparkSession"), /*aggregates_apart=*/true);
  const std::size_t sides = request.conditions.size();
  const std::vector<kernels::SideFrame>& plans_of = node->plans_of;
  const auto collected = [&](const plans::Expr& plan) {
    return plans::py::rows_cells(plans::py::realize(plan, inputs).attr("collect")());
  };
  // The sides as cells of their features where both datasets read the features alike.
  std::optional<kernels::CellLayout> layout = kernels::cell_layout(request.conditions, plans_of[0].types);
  if (layout && !kernels::same_cell_types(*layout, plans_of[1].types)) layout.reset();
  const std::vector<std::vector<plans::Row>> rows = kernels::node_category_rows(
      layout ? kernels::side_category_rows(*layout, collected(kernels::cell_categories_plan(
                                                        *layout, request.score_feature, plans_of[0].types, 2)))
             : collected(kernels::node_categories_plan(plans_of)),
      2, sides);
  return side_answers(kernels::categorical_side_shares(rows[0], rows[1], sides));
}

// A numeric score feature: all sides of a node over both datasets in two jobs, each row tagged
// with the sides it falls in: their rows, present values and extremes, then their bucket counts.
}  // namespace

std::vector<algorithms::DriftSideShares> answer_drift_sides(const algorithms::DriftSidesRequest& request) {
  if (request.categorical) return answer_categorical_sides(request);
  // The score feature as the handler reads it: bucketed as numbers in both datasets.
  const std::optional<NodeFrames> node = node_frames(request, &kernels::binned_score_type);
  if (!node) return {};
  const std::vector<kernels::SideFrame>& plans_of = node->plans_of;
  const nb::handle inputs[] = {node->frames[0], node->frames[1]};
  // The projections' aggregates stay apart, each with its own small code.
  const AggregateJobSettings settings(node->frames[0].attr("sparkSession"), /*aggregates_apart=*/true);
  const std::size_t sides = request.conditions.size();

  const auto collected = [&](const plans::Expr& plan) {
    return plans::py::rows_cells(plans::py::realize(plan, inputs).attr("collect")());
  };
  // The sides as cells of their features where both datasets read the features alike: plans
  // whose code is the same from node to node.
  std::optional<kernels::CellLayout> layout = kernels::cell_layout(request.conditions, plans_of[0].types);
  if (layout && !kernels::same_cell_types(*layout, plans_of[1].types)) layout.reset();

  // Pass one: every side's rows, present values and extremes.
  std::vector<plans::Row> pass_one;
  if (layout) pass_one = collected(kernels::cell_summary_plan(*layout, request.score_feature, plans_of[0].types, 2));
  const std::vector<std::vector<kernels::SideSummary>> summary =
      layout ? kernels::cell_summaries_from(*layout, pass_one, 2)
             : kernels::node_summaries_from(collected(kernels::node_summary_plan(plans_of)), 2, sides);

  // The edges of every side measured (rows on both datasets), as the handler makes them.
  std::optional<int> bins;
  if (!request.number_of_bins.is_none()) bins = nb::cast<int>(request.number_of_bins);
  const kernels::SideEdges edges = kernels::side_edges(summary[0], summary[1], bins);

  // Pass two: the bucket counts of each measured side with present values.
  std::vector<plans::Row> rows;
  kernels::CellBuckets buckets;
  if (layout) buckets = kernels::cell_buckets_plan(*layout, request.score_feature, plans_of[0].types, summary, edges);
  if (buckets.answered && buckets.plan && kernels::few_cell_values(pass_one)) {
    // The cells' values, bucketed here.
    const auto counts = kernels::cell_value_bucket_counts(
        buckets, collected(kernels::cell_values_plan(*layout, request.score_feature, plans_of[0].types, 2)), summary,
        edges);
    return side_answers(kernels::side_shares(summary[0], summary[1], edges, counts[0], counts[1]));
  }
  if (buckets.answered) {
    if (buckets.plan) rows = collected(*buckets.plan);
  } else if (const std::optional<plans::Expr> plan = kernels::node_buckets_plan(plans_of, summary, edges)) {
    rows = collected(*plan);
  }
  const auto counts = kernels::node_counts_from(rows, summary, edges);
  return side_answers(kernels::side_shares(summary[0], summary[1], edges, counts[0], counts[1]));
}

namespace {

// The column that tells apart the rows of the questions asked together.
constexpr const char* kQuestionTag = "question";

// The rows of `rows` tagged `tag` (their last cell), without the tag.
std::vector<std::vector<plans::Row>> rows_by_tag(std::vector<plans::Row> rows, std::size_t tags) {
  std::vector<std::vector<plans::Row>> out(tags);
  for (plans::Row& row : rows) {
    if (row.empty()) continue;
    const std::int64_t tag = row.back().as_int(-1);
    if (tag < 0 || static_cast<std::size_t>(tag) >= tags) continue;
    row.pop_back();
    out[static_cast<std::size_t>(tag)].push_back(std::move(row));
  }
  return out;
}

// The rows of `parts` over `inputs`, the parts unioned in queries of a few each, run side by side:
// each query is analysed and planned on a thread of its own, where one union of every part is
// planned part after part on the driver.
std::vector<plans::Row> collected_in_queries(std::vector<plans::Expr> parts, std::span<const nb::handle> inputs) {
  std::vector<nb::object> actions;
  for (std::size_t begin = 0; begin < parts.size(); begin += core::algorithms::trees::kSideAggregatesPerQuery) {
    const std::size_t end = std::min(parts.size(), begin + core::algorithms::trees::kSideAggregatesPerQuery);
    std::vector<plans::Expr> query(parts.begin() + static_cast<std::ptrdiff_t>(begin),
                                   parts.begin() + static_cast<std::ptrdiff_t>(end));
    actions.push_back(planned_action(kernels::union_of_parts(std::move(query)), inputs, "collect"));
  }
  std::vector<plans::Row> out;
  for (const nb::object& rows : run_together(inputs[0].attr("sparkSession"), actions)) {
    for (plans::Row& row : plans::py::rows_cells(rows)) out.push_back(std::move(row));
  }
  return out;
}

// A question of a numeric score feature whose sides take the cells' form on both datasets.
struct CellQuestion {
  std::size_t at = 0;
  NodeFrames node;
  kernels::CellLayout layout;
  std::vector<std::vector<kernels::SideSummary>> summary;
  kernels::SideEdges edges;
  std::vector<plans::Row> buckets;
  bool buckets_apart = false;
  // The cells' values, to be bucketed here on the edges of `bucketing`.
  std::optional<kernels::CellBuckets> bucketing;
};

// The categorical questions of `together` whose score feature is of one type on both frames, in
// one query.
void answer_categories_together(const std::vector<algorithms::DriftSidesRequest>& requests,
                                std::vector<CellQuestion>& together,
                                std::vector<std::vector<algorithms::DriftSideShares>>& out) {
  const nb::handle inputs[] = {together.front().node.frames[0], together.front().node.frames[1]};
  std::vector<plans::Expr> parts;
  for (std::size_t k = 0; k < together.size(); ++k) {
    const CellQuestion& one = together[k];
    parts.push_back(
        kernels::cell_categories_plan(one.layout, requests[one.at].score_feature, one.node.plans_of[0].types, 2)
            .with_column(kQuestionTag, plans::lit_int(static_cast<std::int64_t>(k))));
  }
  const AggregateJobSettings settings(inputs[0].attr("sparkSession"), /*aggregates_apart=*/true);
  const std::vector<std::vector<plans::Row>> rows =
      rows_by_tag(collected_in_queries(std::move(parts), inputs), together.size());
  for (std::size_t k = 0; k < together.size(); ++k) {
    const CellQuestion& one = together[k];
    const std::size_t sides = requests[one.at].conditions.size();
    const std::vector<std::vector<plans::Row>> counted =
        kernels::node_category_rows(kernels::side_category_rows(one.layout, rows[k]), 2, sides);
    out[one.at] = side_answers(kernels::categorical_side_shares(counted[0], counted[1], sides));
  }
}

std::vector<std::vector<algorithms::DriftSideShares>> answer_together(
    const std::vector<algorithms::DriftSidesRequest>& requests) {
  std::vector<std::vector<algorithms::DriftSideShares>> out(requests.size());
  std::vector<CellQuestion> together;
  // The categorical questions by the score feature's types on both frames.
  std::vector<std::pair<std::string, std::vector<CellQuestion>>> categorical;
  const algorithms::DriftSidesRequest* first = nullptr;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const algorithms::DriftSidesRequest& request = requests[i];
    // The questions over the first one's frames, in the cells' form, go together; any other
    // is answered alone.
    const bool same_frames = first == nullptr || request.same_rows(*first);
    std::optional<NodeFrames> node;
    if (same_frames) {
      node = node_frames(request, request.categorical ? &kernels::categorical_side_type : &kernels::binned_score_type);
    }
    std::optional<kernels::CellLayout> layout;
    if (node) layout = kernels::cell_layout(request.conditions, node->plans_of[0].types);
    if (layout && !kernels::same_cell_types(*layout, node->plans_of[1].types)) layout.reset();
    if (!layout) {
      out[i] = answer_drift_sides(request);
      continue;
    }
    if (first == nullptr) first = &request;
    if (request.categorical) {
      nb::str name(request.score_feature.c_str(), request.score_feature.size());
      const std::string types = column_type(node->frames[0], name) + '\x1f' + column_type(node->frames[1], name);
      auto group =
          std::find_if(categorical.begin(), categorical.end(), [&](const auto& g) { return g.first == types; });
      if (group == categorical.end()) group = categorical.insert(categorical.end(), {types, {}});
      group->second.push_back({i, std::move(*node), std::move(*layout), {}, {}, {}, false, std::nullopt});
      continue;
    }
    together.push_back({i, std::move(*node), std::move(*layout), {}, {}, {}, false, std::nullopt});
  }
  for (auto& [types, group] : categorical) answer_categories_together(requests, group, out);
  if (together.empty()) return out;
  const nb::handle inputs[] = {together.front().node.frames[0], together.front().node.frames[1]};
  // The projections' aggregates stay apart, each with its own small code.
  const AggregateJobSettings settings(inputs[0].attr("sparkSession"), /*aggregates_apart=*/true);
  const auto collected = [&](const plans::Expr& plan) {
    return plans::py::rows_cells(plans::py::realize(plan, inputs).attr("collect")());
  };
  const auto tagged = [](const plans::Expr& plan, std::size_t tag) {
    return plan.with_column(kQuestionTag, plans::lit_int(static_cast<std::int64_t>(tag)));
  };
  // Pass one of every question: its sides' rows, present values and extremes.
  std::vector<plans::Expr> parts;
  for (std::size_t k = 0; k < together.size(); ++k) {
    const CellQuestion& one = together[k];
    parts.push_back(tagged(
        kernels::cell_summary_plan(one.layout, requests[one.at].score_feature, one.node.plans_of[0].types, 2), k));
  }
  const std::vector<std::vector<plans::Row>> summaries =
      rows_by_tag(collected_in_queries(std::move(parts), inputs), together.size());
  // Pass two: the bucket counts of each measured side, on the edges the handler makes.
  std::vector<plans::Expr> bucket_parts, value_parts;
  std::vector<std::size_t> bucket_tags, value_tags;
  for (std::size_t k = 0; k < together.size(); ++k) {
    CellQuestion& one = together[k];
    const algorithms::DriftSidesRequest& request = requests[one.at];
    one.summary = kernels::cell_summaries_from(one.layout, summaries[k], 2);
    std::optional<int> bins;
    if (!request.number_of_bins.is_none()) bins = nb::cast<int>(request.number_of_bins);
    one.edges = kernels::side_edges(one.summary[0], one.summary[1], bins);
    kernels::CellBuckets buckets = kernels::cell_buckets_plan(one.layout, request.score_feature,
                                                              one.node.plans_of[0].types, one.summary, one.edges);
    if (!buckets.answered) {
      one.buckets_apart = true;
    } else if (buckets.plan && kernels::few_cell_values(summaries[k])) {
      value_parts.push_back(
          tagged(kernels::cell_values_plan(one.layout, request.score_feature, one.node.plans_of[0].types, 2),
                 value_tags.size()));
      value_tags.push_back(k);
      one.bucketing = std::move(buckets);
    } else if (buckets.plan) {
      bucket_parts.push_back(tagged(*buckets.plan, bucket_tags.size()));
      bucket_tags.push_back(k);
    }
  }
  for (auto [parts_of, tags] : {std::pair{&bucket_parts, &bucket_tags}, std::pair{&value_parts, &value_tags}}) {
    if (parts_of->empty()) continue;
    std::vector<std::vector<plans::Row>> counted =
        rows_by_tag(collected_in_queries(std::move(*parts_of), inputs), tags->size());
    for (std::size_t t = 0; t < tags->size(); ++t) together[(*tags)[t]].buckets = std::move(counted[t]);
  }
  for (CellQuestion& one : together) {
    if (one.buckets_apart) {
      if (const std::optional<plans::Expr> plan = kernels::node_buckets_plan(one.node.plans_of, one.summary, one.edges))
        one.buckets = collected(*plan);
    }
    const auto counts = one.bucketing
                            ? kernels::cell_value_bucket_counts(*one.bucketing, one.buckets, one.summary, one.edges)
                            : kernels::node_counts_from(one.buckets, one.summary, one.edges);
    out[one.at] = side_answers(kernels::side_shares(one.summary[0], one.summary[1], one.edges, counts[0], counts[1]));
  }
  return out;
}

std::vector<std::vector<algorithms::DriftSideShares>> drift_sides_together(
    const std::vector<algorithms::DriftSidesRequest>& requests) {
  try {
    return answer_together(requests);
  } catch (nb::python_error& error) {
    // Each tree asks its own sides and meets a real fault there; an interruption ends the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

void install_spark_drift_sides_together() {
  algorithms::SplitStatistics statistics = algorithms::split_statistics();
  statistics.drift_sides_together = &drift_sides_together;
  algorithms::set_split_statistics(statistics);
}

}  // namespace pellar::spark::calculation_handlers::py
