#include "core/metrics/py/encoding_metrics.hpp"

#include <nanobind/ndarray.h>

#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

void add_cells(EmbeddingSummary& summary, nb::handle column) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object as_array = numpy.attr("asarray");
  nb::object float64 = numpy.attr("float64");
  nb::object cells = column.attr("to_numpy")();
  for (nb::handle cell : cells) {
    nb::object vector = as_array(cell, "dtype"_a = float64);
    if (nb::cast<int>(vector.attr("ndim")) != 1) throw common::InvalidArgument("an embedding must be one vector");
    vector = numpy.attr("ascontiguousarray")(vector);
    auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(vector);
    summary.add({view.data(), view.shape(0)});
  }
}

// The two tables' summaries, read through the base table's first non-index column.
std::pair<EmbeddingSummary, EmbeddingSummary> summarise(nb::handle base_embedding, nb::handle comparison_embedding,
                                                        nb::handle index_feature) {
  nb::list columns = common::py::as_list(base_embedding.attr("columns"));
  columns.attr("remove")(index_feature);
  PyObject* first = PySequence_GetItem(columns.ptr(), 0);
  if (first == nullptr) throw nb::python_error();
  nb::object embeddings_col = nb::steal(first);
  std::pair<EmbeddingSummary, EmbeddingSummary> summaries;
  nb::object base_column = base_embedding[embeddings_col];
  add_cells(summaries.first, base_column);
  nb::object comparison_column = comparison_embedding[embeddings_col];
  add_cells(summaries.second, comparison_column);
  return summaries;
}

}  // namespace

void check_embedding_tables(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature) {
  nb::object frame = common::py::cached_module("pandas").attr("DataFrame");
  if (!nb::isinstance(base_embedding, frame) || !nb::isinstance(comparison_embedding, frame)) return;
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  const std::string refusal = metrics::embedding_sets_refusal(base, comparison);
  if (!refusal.empty()) throw common::InvalidArgument(refusal);
}

nb::object encoding_drift(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                          nb::kwargs) {
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  return nb::float_(metrics::encoding_drift(base, comparison));
}

nb::object hypercube_iou(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                         nb::kwargs) {
  auto [base, comparison] = summarise(base_embedding, comparison_embedding, index_feature);
  BoxOverlap overlap = metrics::hypercube_iou(base, comparison);
  if (overlap.identical) return nb::int_(1);
  return nb::float_(overlap.value);
}

}  // namespace pellar::core::metrics::py
