#include "spark/metrics/py/individual_fairness.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/model_features.hpp"
#include "core/datasets/table.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/fairness_rows.hpp"
#include "spark/metrics/neighbour_rows.hpp"
#include "spark/models/py/spark_model.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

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

nb::object int64_array(const std::vector<std::int64_t>& values) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("empty")(values.size(), "dtype"_a = nb::object(numpy.attr("int64")));
  auto view = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
  std::copy(values.begin(), values.end(), view.data());
  return array;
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
  std::vector<FeatureColumn> features;
  nb::list selected;
  selected.append(f.attr("monotonically_increasing_id")().attr("alias")("row"));
  selected.append(nb::none());  // the prediction, once its type is known
  for (nb::handle field : nb::object(data.attr("schema").attr("fields"))) {
    nb::object name = field.attr("name");
    const std::string type = nb::cast<std::string>(field.attr("dataType").attr("typeName")());
    if (name.equal(pred)) {
      pred_type = type;
      continue;
    }
    if (name.equal(label)) continue;
    std::optional<FeatureKind> kind = feature_kind(type);
    if (!kind) continue;
    features.push_back({nb::cast<std::string>(name), *kind});
    selected.append(plans::py::realize(collected_feature(features.back(), type)));
  }
  if (features.empty()) return kNaN;  // nothing to compare rows by
  selected[1] = prediction_value(pred, pred_type, kwargs).attr("alias")("prediction");

  // Both passes read one cached frame; each row carries its id, so the neighbour answers
  // find their rows whatever order the second pass reads them in.
  nb::object rows_frame = data.attr("select")(*selected).attr("cache")();
  ReleaseOnExit uncache(rows_frame, "unpersist");

  // The one pass that brings rows to the driver: the features are prepared there, as the
  // in-memory metric prepares a frame's columns, and the scaler and the search fitted.
  std::vector<plans::Row> collected = plans::py::rows_cells(rows_frame.attr("collect")());
  const std::size_t rows = collected.size();
  if (rows < kNeighbours) return kNaN;
  const IdsAndPredictions read = ids_and_predictions(collected);
  const std::vector<std::int64_t>& ids = read.ids;
  const std::vector<double>& predictions = read.predictions;
  core::datasets::Table table = collected_table(collected, features, 2);
  collected = {};
  core::datasets::FeatureMatrix prepared;
  {
    nb::gil_scoped_release unlocked;
    prepared = core::datasets::prepare_model_features(table);
  }
  table = core::datasets::Table();
  const std::size_t width = prepared.kept().size();
  if (width == 0) return kNaN;  // no feature holds a value
  nb::object matrix = as_matrix(prepared.values, rows, width);
  prepared = {};
  core::metrics::py::NeighbourSearch fitted = core::metrics::py::fitted_neighbour_search(matrix);
  matrix = nb::none();

  // The executors look their rows up by id among the sorted ids, whose scaled rows travel
  // with the search.
  const SortedRowIds sorted = sort_row_ids(ids);
  nb::object sorted_scaled = fitted.scaled[int64_array(sorted.positions)];
  models::py::refuse_workers_without_package(data.attr("sparkSession"));
  nb::object broadcast = data.attr("sparkSession")
                             .attr("sparkContext")
                             .attr("broadcast")(nb::make_tuple(fitted.search, int64_array(sorted.ids), sorted_scaled));
  ReleaseOnExit destroy(broadcast, "destroy");
  fitted = {};
  sorted_scaled = nb::none();

  nb::object body = nb::cast(NeighbourQueries{broadcast});
  nb::list answers =
      nb::borrow<nb::list>(rows_frame.attr("select")("row").attr("rdd").attr("mapPartitions")(body).attr("collect")());

  NeighbourAnswers gathered(ids, kNeighbours);
  for (nb::handle answer : answers) {
    auto answer_ids = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(answer[nb::int_(0)]);
    auto found = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<2>, nb::c_contig>>(answer[nb::int_(1)]);
    gathered.add({answer_ids.data(), answer_ids.shape(0)}, {found.data(), found.size()});
  }
  return core::metrics::neighbourhood_consistency(predictions, gathered.take(), kNeighbours);
}

nb::object NeighbourQueries::operator()(nb::handle rows) const {
  std::vector<std::int64_t> ids;
  for (nb::handle row : rows) ids.push_back(nb::cast<std::int64_t>(row[nb::int_(0)]));
  nb::list answers;
  if (ids.empty()) return answers;
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object shared = broadcast.attr("value");
  nb::object id_array = int64_array(ids);
  nb::object sorted_ids = shared[nb::int_(1)];
  nb::object at = numpy.attr("searchsorted")(sorted_ids, id_array);
  const std::size_t known = nb::len(sorted_ids);
  auto at_view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(
      numpy.attr("ascontiguousarray")(at, "dtype"_a = nb::object(numpy.attr("int64"))));
  auto sorted_view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(sorted_ids);
  check_ids_found({sorted_view.data(), known}, {at_view.data(), at_view.shape(0)}, ids);
  nb::object found = shared[nb::int_(0)].attr("kneighbors")(shared[nb::int_(2)][at], "return_distance"_a = false);
  answers.append(
      nb::make_tuple(id_array, numpy.attr("ascontiguousarray")(found, "dtype"_a = nb::object(numpy.attr("int64")))));
  return answers;
}

nb::tuple NeighbourQueries::reduce(nb::handle self) const {
  return nb::make_tuple(self.type(), nb::make_tuple(broadcast));
}

int NeighbourQueries::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, broadcast);
}

void NeighbourQueries::clear() { broadcast.reset(); }

nb::object partition_signature() {
  nb::module_ inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter")("rows", inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD"));
  return inspect.attr("Signature")(nb::make_tuple(parameter));
}

}  // namespace pellar::spark::metrics::py
