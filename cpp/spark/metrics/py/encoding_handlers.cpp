/*
 * Compares two Spark frames of embedding vectors by reducing each to a few per-component
 * statistics, so no embedding rows are collected on the driver. Both metrics pick the vector
 * column from the base frame, summarise the base and then the comparison frame, and hand the two
 * summaries to a core kernel. A separate path computes sums of squared deviations; core code
 * reaches it through a function pointer that has to be installed first.
 */
#include "spark/metrics/py/encoding_handlers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/encoding_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::metrics::py {

using core::metrics::EmbeddingSummary;
using datasets::py::column_of;

namespace {

constexpr const char* kIncorrectFormat = "The embeddings are in the incorrect format.";
constexpr const char* kEmptyEmbeddings = "Empty embeddings.";

// Takes the first column whose name differs from `index_feature`: columns (id, vec, extra) with
// index id give vec. The callers use this name for both frames, so the comparison frame needs a
// column of the same name.
nb::object embedding_column(nb::handle base_embedding, nb::handle index_feature) {
  for (nb::handle name : base_embedding.attr("columns")) {
    if (!name.equal(index_feature)) return nb::borrow(name);
  }
  throw nb::value_error("No encoding columns found.");
}

std::vector<double> dense_values(nb::handle vector) {
  nb::object dense = common::py::import_module("pyspark.ml.linalg").attr("DenseVector");
  // The type must be exactly DenseVector: a sparse vector or a subclass is refused, not converted.
  if (!vector.type().is(dense)) throw nb::value_error(kIncorrectFormat);
  std::vector<double> out;
  for (nb::handle value : vector.attr("toArray")().attr("tolist")()) out.push_back(nb::cast<double>(value));
  return out;
}

// One frame's embeddings summarised in one aggregate; `empty_message` when it has no row
// (checked first: the summariser fails on an empty frame).
EmbeddingSummary summarise(nb::handle frame, nb::handle column, const char* empty_message) {
  // Each aggregate as one job: adaptive execution would run its shuffle as a job of its own.
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  // The limit lets Spark stop after one row instead of counting the whole frame.
  if (nb::cast<std::int64_t>(frame.attr("limit")(1).attr("count")()) == 0) throw nb::value_error(empty_message);
  nb::object summarizer = common::py::import_module("pyspark.ml.stat").attr("Summarizer");
  nb::object summary = summarizer.attr("metrics")("count", "sum", "min", "max").attr("summary")(column_of(column));
  nb::object row = frame.attr("select")(summary.attr("alias")("s")).attr("first")();
  if (row.is_none() || row[nb::int_(0)].is_none()) throw nb::value_error(empty_message);
  nb::object fields = row[nb::int_(0)];
  // The fields are read by key because a Spark Row is a tuple, whose own `count` method would
  // answer an attribute lookup of that name.
  const auto rows = nb::cast<std::int64_t>(fields.attr("__getitem__")("count"));
  return EmbeddingSummary(static_cast<std::size_t>(rows), dense_values(fields.attr("__getitem__")("sum")),
                          dense_values(fields.attr("__getitem__")("min")),
                          dense_values(fields.attr("__getitem__")("max")));
}

// One frame's spread from one aggregate: its rows and per-component sums of squared deviations
// (the sample variance times rows - 1).
core::metrics::ComponentSquares squares_of(nb::handle frame, nb::handle column) {
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  nb::object summarizer = common::py::import_module("pyspark.ml.stat").attr("Summarizer");
  nb::object summary = summarizer.attr("metrics")("count", "variance").attr("summary")(column_of(column));
  nb::object row = frame.attr("select")(summary.attr("alias")("s")).attr("first")();
  if (row.is_none() || row[nb::int_(0)].is_none()) return {};
  nb::object fields = row[nb::int_(0)];
  const auto rows = static_cast<std::size_t>(nb::cast<std::int64_t>(fields.attr("__getitem__")("count")));
  core::metrics::ComponentSquares out{rows, dense_values(fields.attr("__getitem__")("variance"))};
  // Undoes the division by rows - 1: the values 1 to 5 have variance 2.5, and 2.5 * 4 gives back
  // 10. With one row there is no spread, so the result is 0; the test also keeps the unsigned rows
  // - 1 from wrapping at zero rows.
  for (double& square : out.squares) square = rows > 1 ? square * static_cast<double>(rows - 1) : 0.0;
  return out;
}

bool spark_frame(nb::handle frame) {
  return nb::isinstance(frame, calculation_handlers::py::classic_frame_class()) ||
         nb::isinstance(frame, calculation_handlers::py::frame_class());
}

std::optional<std::pair<core::metrics::ComponentSquares, core::metrics::ComponentSquares>> spark_component_squares(
    nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature) {
  // Declines with an empty optional, before any column is looked up, unless both inputs are Spark
  // frames.
  if (!spark_frame(base_embedding) || !spark_frame(comparison_embedding)) return std::nullopt;
  nb::object column = embedding_column(base_embedding, index_feature);
  return std::make_pair(squares_of(base_embedding, column), squares_of(comparison_embedding, column));
}

}  // namespace

// Until this runs, core code has no pointer to the Spark reader above.
void install_spark_component_squares() { core::metrics::py::set_component_squares_reader(&spark_component_squares); }

double spark_encoding_drift(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                            nb::kwargs) {
  nb::object column = embedding_column(base_embedding, index_feature);
  // The base frame is summarised first, so when both frames are empty the error names the base.
  EmbeddingSummary base = summarise(base_embedding, column, "No means calculated for base embeddings");
  EmbeddingSummary comparison =
      summarise(comparison_embedding, column, "No means calculated for comparison embeddings.");
  return core::metrics::encoding_drift(base, comparison);
}

double spark_hypercube_iou(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                           nb::kwargs) {
  nb::object column = embedding_column(base_embedding, index_feature);
  EmbeddingSummary base = summarise(base_embedding, column, kEmptyEmbeddings);
  EmbeddingSummary comparison = summarise(comparison_embedding, column, kEmptyEmbeddings);
  const core::metrics::BoxOverlap overlap = core::metrics::hypercube_iou(base, comparison);
  // The kernel reports identical boxes through a flag, which takes precedence over its computed
  // value.
  return overlap.identical ? 1.0 : overlap.value;
}

}  // namespace pellar::spark::metrics::py
