#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/algorithms/trees/candidate_questions.hpp"
#include "spark/calculation_handlers/side_cell_plans.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

// What a dataset tree asks about a node's features before it scores any candidate, for one or
// more nodes in one aggregate over the split's rows: each categorical feature's categories, and
// whether each continuous feature holds one value only and its quantiles. The answers are those
// the dataset's own questions give for the node's rows (`get_feature_categories`, `all_identical`,
// `quantiles`): the categories are the distinct present values and one missing category, a
// feature's sameness is that of its distinct rows (a null and a NaN two of them), and the
// quantiles are the same approximate percentiles of the present values.

using core::algorithms::trees::CandidateFeature;
using core::algorithms::trees::CandidateNode;

/// The cells one feature of one node takes in the aggregate's row.
std::size_t candidate_cells(const CandidateFeature& feature, const CandidateNode& node);

/// The aggregate over input frame 0: for each node, then each feature (of the Spark type at the
/// same place in `feature_types`), its cells. A
/// categorical feature: the set of its present values, then its rows missing the value. A
/// continuous one: the node's rows, its rows holding a non-null value, whether its least and
/// greatest value are equal, and where asked the quantiles (where none are, the median and the
/// greatest of its present values).
/// Where `cells` is given, its frame is read instead and a node's rows are those of its
/// membership there (the nodes' conditions as cells of their features).
plans::Expr node_candidates_plan(const std::vector<CandidateNode>& nodes, const std::vector<CandidateFeature>& features,
                                 const std::vector<std::string>& feature_types, const plans::ColumnTypes& types,
                                 const CellMembership* cells = nullptr);

/// Whether a continuous feature's rows hold one distinct row only: some rows, all of them
/// null, or none null and the extremes equal.
bool one_distinct_row(std::int64_t rows, std::int64_t non_null, std::optional<bool> extremes_equal);

}  // namespace pellar::spark::calculation_handlers
