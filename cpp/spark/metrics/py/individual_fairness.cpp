#include "spark/metrics/py/individual_fairness.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::metrics::py {

using namespace nb::literals;
using calculation_handlers::py::value_or_nan;
using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNeighbours = static_cast<std::size_t>(core::metrics::py::kNumberOfNearestNeighbors);

// Calls `method` of `target` when the scope ends, whatever ends it: the cached frame and the
// broadcast search are freed even when a pass fails.
class ReleaseOnExit {
 public:
  ReleaseOnExit(nb::object target, const char* method) : target_(std::move(target)), method_(method) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() {
    if (!target_.is_valid()) return;
    nb::error_scope keep_pending;
    PyObject* result = PyObject_CallMethod(target_.ptr(), method_, nullptr);
    if (result == nullptr) {
      PyErr_Clear();  // a stopped session has nothing left to free
    } else {
      Py_DECREF(result);
    }
  }

 private:
  nb::object target_;
  const char* method_;
};

// Row-major values of a rows x columns matrix as a new NumPy array of doubles.
nb::object as_matrix(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object matrix = numpy.attr("empty")(nb::make_tuple(rows, columns), "dtype"_a = nb::object(numpy.attr("float64")));
  auto view = nb::cast<nb::ndarray<double, nb::ndim<2>, nb::c_contig>>(matrix);
  std::copy(values.begin(), values.end(), view.data());
  return matrix;
}

// One row's feature values appended to `values`; the first row fixes the width.
void append_features(nb::handle features, std::vector<double>& values, std::size_t& width, bool first) {
  const std::size_t before = values.size();
  for (nb::handle value : features) values.push_back(value_or_nan(value));
  if (first) width = values.size() - before;
}

// The prediction as a number: numeric and boolean predictions as they are, any other one 1
// where it equals the positive outcome label and 0 elsewhere (a null one counts 0).
nb::object prediction_value(nb::handle pred, const std::string& type, const nb::kwargs& kwargs) {
  nb::object column = column_of(pred);
  // A missing column takes the numeric way, where Spark reports it.
  if (type.empty() || datasets::py::is_numeric_type(type) || type == "boolean") return column.attr("cast")("double");
  if (!kwargs.contains("positive_outcome_label") || kwargs["positive_outcome_label"].is_none()) {
    throw common::InvalidArgument(
        "individual_fairness compares label predictions through the positive outcome label; none was given.");
  }
  nb::object positive = column.attr("__eq__")(lit(kwargs["positive_outcome_label"]));
  return functions().attr("when")(positive, lit(nb::float_(1.0))).attr("otherwise")(lit(nb::float_(0.0)));
}

}  // namespace

double spark_individual_fairness(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs) {
  nb::module_ f = functions();
  std::string pred_type;
  nb::list features;
  for (nb::handle field : data.attr("schema").attr("fields")) {
    nb::object name = field.attr("name");
    const std::string type = nb::cast<std::string>(field.attr("dataType").attr("typeName")());
    if (name.equal(pred)) {
      pred_type = type;
    } else if (!name.equal(label) && (datasets::py::is_numeric_type(type) || type == "boolean")) {
      features.append(column_of(name).attr("cast")("double"));
    }
  }
  if (nb::len(features) == 0) return kNaN;  // nothing to compare rows by

  // Both passes read one cached frame; each row carries its id, so the neighbour answers
  // find their rows whatever order the second pass reads them in.
  nb::object rows_frame = data.attr("select")(f.attr("monotonically_increasing_id")().attr("alias")("row"),
                                              prediction_value(pred, pred_type, kwargs).attr("alias")("prediction"),
                                              f.attr("array")(*features).attr("alias")("feature"))
                              .attr("cache")();
  ReleaseOnExit uncache(rows_frame, "unpersist");

  // The one pass that brings rows to the driver: the scaler and the search are fitted there.
  nb::list collected = nb::borrow<nb::list>(rows_frame.attr("collect")());
  const std::size_t rows = nb::len(collected);
  if (rows < kNeighbours) return kNaN;
  std::vector<double> predictions;
  std::vector<double> values;
  std::unordered_map<std::int64_t, std::size_t> position;
  predictions.reserve(rows);
  position.reserve(rows);
  std::size_t width = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    nb::object row = collected[i];
    position.emplace(nb::cast<std::int64_t>(row[nb::int_(0)]), i);
    predictions.push_back(value_or_nan(row[nb::int_(1)]));
    append_features(nb::object(row[nb::int_(2)]), values, width, i == 0);
  }
  // Column-major, as a pandas frame hands its values to the in-memory metric: the scaler's
  // sums then run in the same order, so equidistant rows tie, or do not, alike on both paths.
  nb::object matrix = common::py::cached_module("numpy").attr("asfortranarray")(as_matrix(values, rows, width));
  values = {};

  // Scaled and searched exactly as the in-memory metric does.
  nb::object scaler = common::py::import_module("sklearn.preprocessing").attr("StandardScaler")().attr("fit")(matrix);
  nb::object search = common::py::import_module("sklearn.neighbors")
                          .attr("NearestNeighbors")("n_neighbors"_a = kNeighbours, "algorithm"_a = "ball_tree")
                          .attr("fit")(scaler.attr("transform")(matrix));
  matrix = nb::none();
  nb::object broadcast =
      data.attr("sparkSession").attr("sparkContext").attr("broadcast")(nb::make_tuple(scaler, search));
  ReleaseOnExit destroy(broadcast, "destroy");

  nb::object body = nb::cast(NeighbourQueries{broadcast});
  nb::list answers = nb::borrow<nb::list>(
      rows_frame.attr("select")("row", "feature").attr("rdd").attr("mapPartitions")(body).attr("collect")());

  std::vector<std::int64_t> neighbours(rows * kNeighbours, -1);
  std::size_t answered = 0;
  for (nb::handle answer : answers) {
    auto ids = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(answer[nb::int_(0)]);
    auto found = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<2>, nb::c_contig>>(answer[nb::int_(1)]);
    for (std::size_t i = 0; i < ids.shape(0); ++i) {
      auto at = position.find(ids(i));
      if (at == position.end() || neighbours[at->second * kNeighbours] != -1) {
        throw common::Error("The frame's rows changed between the two passes of individual_fairness.");
      }
      for (std::size_t j = 0; j < kNeighbours; ++j) neighbours[at->second * kNeighbours + j] = found(i, j);
      ++answered;
    }
  }
  if (answered != rows) throw common::Error("The frame's rows changed between the two passes of individual_fairness.");
  return core::metrics::neighbourhood_consistency(predictions, neighbours, kNeighbours);
}

nb::object NeighbourQueries::operator()(nb::handle rows) const {
  std::vector<std::int64_t> ids;
  std::vector<double> values;
  std::size_t width = 0;
  for (nb::handle row : rows) {
    append_features(nb::object(row[nb::int_(1)]), values, width, ids.empty());
    ids.push_back(nb::cast<std::int64_t>(row[nb::int_(0)]));
  }
  nb::list answers;
  if (ids.empty()) return answers;
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object model = broadcast.attr("value");
  nb::object scaled = model[nb::int_(0)].attr("transform")(as_matrix(values, ids.size(), width));
  nb::object found = model[nb::int_(1)].attr("kneighbors")(scaled, "return_distance"_a = false);
  nb::object id_array = numpy.attr("empty")(ids.size(), "dtype"_a = nb::object(numpy.attr("int64")));
  auto id_view = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(id_array);
  std::copy(ids.begin(), ids.end(), id_view.data());
  answers.append(nb::make_tuple(id_array, numpy.attr("ascontiguousarray")(found, "dtype"_a = nb::object(numpy.attr("int64")))));
  return answers;
}

nb::tuple NeighbourQueries::reduce(nb::handle self) const { return nb::make_tuple(self.type(), nb::make_tuple(broadcast)); }

int NeighbourQueries::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, broadcast); }

void NeighbourQueries::clear() { broadcast.reset(); }

nb::object partition_signature() {
  nb::module_ inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter")("rows", inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD"));
  return inspect.attr("Signature")(nb::make_tuple(parameter));
}

}  // namespace pellar::spark::metrics::py
