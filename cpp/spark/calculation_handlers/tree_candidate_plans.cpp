#include "spark/calculation_handlers/tree_candidate_plans.hpp"

#include <utility>

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::Expr;
using plans::lit_int;

namespace {

// The approximate percentiles' accuracy, as the dataset's own quantiles ask it.
constexpr std::int64_t kPercentileAccuracy = 1000000;
// The median's accuracy, as the dataset's own median asks it.
constexpr std::int64_t kMedianAccuracy = 10000;

}  // namespace

std::size_t candidate_cells(const CandidateFeature& feature, const CandidateNode& node) {
  if (feature.categorical) return 2;
  return node.fractions.empty() ? 5 : 4;
}

Expr node_candidates_plan(const std::vector<CandidateNode>& nodes, const std::vector<CandidateFeature>& features,
                          const std::vector<std::string>& feature_types, const plans::ColumnTypes& types,
                          const CellMembership* cells) {
  std::vector<Expr> aggregates;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const CandidateNode& node = nodes[n];
    const Expr in_node = cells != nullptr ? cells->in_side.at(n) : plans::condition_expr_of_text(node.condition, types);
    for (std::size_t f = 0; f < features.size(); ++f) {
      const CandidateFeature& feature = features[f];
      const Expr present = plans::present_column(feature.name, feature_types.at(f));
      // Rows outside the node are null here, which every aggregate below skips.
      const Expr value = plans::when(in_node, plans::col(feature.name));
      if (feature.categorical) {
        aggregates.push_back(call("collect_set", {plans::when(in_node, present)}));
        aggregates.push_back(call("count", {plans::when(in_node && present.is_null(), lit_int(1))}));
        continue;
      }
      aggregates.push_back(call("count", {plans::when(in_node, lit_int(1))}));
      aggregates.push_back(call("count", {value}));
      aggregates.push_back(call("min", {value}).eq(call("max", {value})));
      if (node.fractions.empty()) {
        // Cut at no quantile, the node is cut at its median (the dataset's own median and
        // greatest value of the present values).
        aggregates.push_back(
            call("percentile_approx", {plans::when(in_node, present), plans::values({plans::Scalar::real(0.5)}),
                                       plans::value(plans::Scalar::whole(kMedianAccuracy))}));
        aggregates.push_back(call("max", {plans::when(in_node, present)}));
        continue;
      }
      std::vector<plans::Scalar> fractions;
      for (const double fraction : node.fractions) fractions.push_back(plans::Scalar::real(fraction));
      aggregates.push_back(
          call("percentile_approx", {plans::when(in_node, present), plans::values(std::move(fractions)),
                                     plans::value(plans::Scalar::whole(kPercentileAccuracy))}));
    }
  }
  return (cells != nullptr ? cells->frame : plans::input_frame(0)).agg(std::move(aggregates));
}

bool one_distinct_row(std::int64_t rows, std::int64_t non_null, std::optional<bool> extremes_equal) {
  if (rows <= 0) return false;
  if (non_null == 0) return true;
  return non_null == rows && extremes_equal.value_or(false);
}

}  // namespace pellar::spark::calculation_handlers
