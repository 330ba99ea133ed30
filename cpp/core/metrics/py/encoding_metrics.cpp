/*
 * Measures how far two tables of embedding vectors differ, and how large a difference chance would
 * give. The column of vectors is picked from the base table and read under the same name in both,
 * each cell as contiguous float64 values. Drift, box overlap and the refusal check feed the cells
 * into one running summary per table. The permutation test and the spread need all vectors at
 * once, so they go through a pool that keeps the arrays alive. Tables that are not both pandas
 * frames pass the check unexamined, get no p-values, and have their spread read by a registered
 * function, if there is one.
 */
#include "core/metrics/py/encoding_metrics.hpp"

#include <nanobind/ndarray.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// Random splits of the pooled vectors behind each p-value: the smallest p-value is 1/200.
constexpr std::size_t kChancePermutations = 199;

using Vector = nb::ndarray<const double, nb::ndim<1>, nb::c_contig>;

// Each cell of the column as one contiguous vector of doubles, handed to `take`.
template <class Take>
void each_vector(nb::handle column, Take take) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object as_array = numpy.attr("asarray");
  nb::object float64 = numpy.attr("float64");
  nb::object cells = column.attr("to_numpy")();
  for (nb::handle cell : cells) {
    nb::object vector = as_array(cell, "dtype"_a = float64);
    // A scalar cell has no dimension and a nested list has two; both are refused here, before the
    // cast to a one-dimensional view.
    if (nb::cast<int>(vector.attr("ndim")) != 1) throw common::InvalidArgument("an embedding must be one vector");
    // The view type demands adjacent doubles. A strided array, such as one column of a matrix, is
    // copied here, while an array that is already contiguous is not.
    vector = numpy.attr("ascontiguousarray")(vector);
    take(vector, nb::cast<Vector>(vector));
  }
}

void add_cells(EmbeddingSummary& summary, nb::handle column) {
  each_vector(column, [&](const nb::object&, const Vector& view) { summary.add({view.data(), view.shape(0)}); });
}

// The name of the column of vectors: the base table's first column other than the index.
nb::object embeddings_column(nb::handle base_embedding, nb::handle index_feature) {
  nb::list columns = common::py::as_list(base_embedding.attr("columns"));
  // The removal raises ValueError when the index column is absent, so the base table must hold it.
  // With columns id, vec, other and index id, vec is then first.
  columns.attr("remove")(index_feature);
  PyObject* first = PySequence_GetItem(columns.ptr(), 0);
  // A table with nothing but the index column leaves an empty list, and its IndexError is passed
  // on.
  if (first == nullptr) throw nb::python_error();
  return nb::steal(first);
}

// The vectors of both tables as contiguous doubles, the base's first, with the arrays that
// hold them.
struct PooledVectors {
  // Owns the memory that the pointers in vectors refer to, so it must live as long as they are
  // read.
  std::vector<nb::object> kept;
  std::vector<const double*> vectors;
  std::size_t base_rows = 0;
  // Taken from the vector read last; this one length is handed to the kernels for the whole pool.
  std::size_t dimensions = 0;
};

PooledVectors pooled_vectors(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature) {
  nb::object column = embeddings_column(base_embedding, index_feature);
  PooledVectors pooled;
  auto take = [&](const nb::object& array, const Vector& view) {
    pooled.kept.push_back(array);
    pooled.vectors.push_back(view.data());
    pooled.dimensions = view.shape(0);
  };
  each_vector(base_embedding[column], take);
  // Counted between the two reads, so it marks the border: three base rows and two comparison rows
  // give five vectors, of which 0 to 2 are the base's.
  pooled.base_rows = pooled.vectors.size();
  each_vector(comparison_embedding[column], take);
  return pooled;
}

// Shared by the whole process and null until a backend registers its function.
ComponentSquaresReader g_squares_reader = nullptr;

bool both_pandas(nb::handle base_embedding, nb::handle comparison_embedding) {
  nb::object frame = common::py::cached_module("pandas").attr("DataFrame");
  return nb::isinstance(base_embedding, frame) && nb::isinstance(comparison_embedding, frame);
}

// The two tables' summaries, read through the base table's first non-index column.
std::pair<EmbeddingSummary, EmbeddingSummary> summarise(nb::handle base_embedding, nb::handle comparison_embedding,
                                                        nb::handle index_feature) {
  nb::object embeddings_col = embeddings_column(base_embedding, index_feature);
  std::pair<EmbeddingSummary, EmbeddingSummary> summaries;
  nb::object base_column = base_embedding[embeddings_col];
  add_cells(summaries.first, base_column);
  nb::object comparison_column = comparison_embedding[embeddings_col];
  add_cells(summaries.second, comparison_column);
  return summaries;
}

}  // namespace

void check_embedding_tables(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature) {
  if (!both_pandas(base_embedding, comparison_embedding)) return;
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  const std::string refusal = metrics::embedding_sets_refusal(base, comparison);
  // An empty sentence means that the two sets can be compared.
  if (!refusal.empty()) throw common::InvalidArgument(refusal);
}

nb::dict embedding_chance_pvalues(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                                  const std::vector<std::string>& names, double level) {
  nb::dict pvalues;
  if (names.empty() || !both_pandas(base_embedding, comparison_embedding)) return pvalues;
  const PooledVectors pooled = pooled_vectors(base_embedding, comparison_embedding, index_feature);
  const EmbeddingChance chance =
      metrics::embedding_chance(pooled.vectors, pooled.dimensions, pooled.base_rows, kChancePermutations, level, 0);
  for (const std::string& name : names) {
    // Both p-values come from the same run of permutations, whichever names are asked for. A name
    // other than these two adds no entry.
    if (name == "encoding_drift") pvalues["encoding_drift"] = chance.drift_pvalue;
    if (name == "hypercube_iou") pvalues["hypercube_iou"] = chance.iou_pvalue;
  }
  return pvalues;
}

void set_component_squares_reader(ComponentSquaresReader reader) { g_squares_reader = reader; }

std::optional<double> embedding_spread(nb::handle base_embedding, nb::handle comparison_embedding,
                                       nb::handle index_feature) {
  if (both_pandas(base_embedding, comparison_embedding)) {
    const PooledVectors pooled = pooled_vectors(base_embedding, comparison_embedding, index_feature);
    // The span only borrows the pool's pointers; base_rows splits it into the base's part and the
    // comparison's.
    const std::span<const double* const> all(pooled.vectors);
    return pooled_component_spread(component_squares(all.first(pooled.base_rows), pooled.dimensions),
                                   component_squares(all.subspan(pooled.base_rows), pooled.dimensions));
  }
  if (g_squares_reader == nullptr) return std::nullopt;
  const auto squares = g_squares_reader(base_embedding, comparison_embedding, index_feature);
  if (!squares) return std::nullopt;
  return pooled_component_spread(squares->first, squares->second);
}

nb::object encoding_drift(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                          nb::kwargs) {
  // The table type is not checked here: summarise needs only a columns attribute, lookup by column
  // name and to_numpy on the column.
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  return nb::float_(metrics::encoding_drift(base, comparison));
}

nb::object hypercube_iou(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                         nb::kwargs) {
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  BoxOverlap overlap = metrics::hypercube_iou(base, comparison);
  // Identical boxes are reported as the Python integer 1, every other result as a float, so the
  // type alone tells them apart.
  if (overlap.identical) return nb::int_(1);
  return nb::float_(overlap.value);
}

}  // namespace pellar::core::metrics::py
