#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {

// The bodies of the encodings family: two pandas tables of embedding vectors (one vector
// per cell of the first column other than the index column) summarised in one streamed
// pass each.

inline constexpr const char* kEncodingsModule = "pellar_navlet._native.core.metrics.encodings";

/// Refuses, with a sentence, two pandas tables of embeddings that a drift scan cannot compare
/// (`embedding_sets_refusal`); tables of other kinds are left to their handlers.
void check_embedding_tables(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature);

/// The permutation p-values (`embedding_chance`, judged at `level`) of the built-in metrics
/// among `names` for two pandas tables, by metric name; empty for tables of other kinds.
nb::dict embedding_chance_pvalues(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                                  const std::vector<std::string>& names, double level);

/// A backend's reader of the spread of its two tables of embeddings (`ComponentSquares` of
/// the base, then of the comparison), or none for tables it does not hold.
using ComponentSquaresReader = std::optional<std::pair<ComponentSquares, ComponentSquares>> (*)(
    nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature);
void set_component_squares_reader(ComponentSquaresReader reader);

/// The two tables' pooled per-component spread (`pooled_component_spread`), the unit of the
/// mean shift's default bound: pandas tables are read here, others by the backend's reader;
/// none where neither reads them or the sets leave it undefined.
std::optional<double> embedding_spread(nb::handle base_embedding, nb::handle comparison_embedding,
                                       nb::handle index_feature);

/// The mean over the dimensions of |mean base vector - mean comparison vector|.
nb::object encoding_drift(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                          nb::kwargs kwargs);

/// Intersection over union of the two sets' bounding boxes (log space; 1 only for
/// identical boxes, 0 when they are disjoint along a dimension, NaN for NaN).
nb::object hypercube_iou(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                         nb::kwargs kwargs);

}  // namespace pellar::core::metrics::py
