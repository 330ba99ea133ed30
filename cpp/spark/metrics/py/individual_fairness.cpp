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

namespace {

// What the executors need to answer one group's rows, and what the driver needs to score the
// answers.
struct FittedGroup {
  std::vector<std::int64_t> ids;    ///< the group's row ids, by collected position
  std::vector<double> predictions;  ///< and their predictions
  nb::object shared;                ///< (search, sorted ids, their scaled rows); none: no value
};

// Prepares the features of the collected `rows` (features from position `first`) as the
// in-memory metric prepares a frame's columns, and fits the scaler and the search; the shared
// part is none under 10 rows or without a feature that holds a value.
FittedGroup fitted_group(std::vector<plans::Row> rows, const std::vector<FeatureColumn>& features, std::size_t first) {
  FittedGroup out;
  out.shared = nb::none();
  const std::size_t count = rows.size();
  if (count < kNeighbours) return out;
  IdsAndPredictions read = ids_and_predictions(rows);
  core::datasets::Table table = collected_table(rows, features, first);
  rows = {};
  core::datasets::FeatureMatrix prepared;
  {
    nb::gil_scoped_release unlocked;
    prepared = core::datasets::prepare_model_features(table);
  }
  table = core::datasets::Table();
  const std::size_t width = prepared.width();
  if (width == 0) return out;  // no feature holds a value
  nb::object matrix = as_matrix(prepared.values, count, width);
  prepared = {};
  core::metrics::py::NeighbourSearch fitted = core::metrics::py::fitted_neighbour_search(matrix);
  matrix = nb::none();
  // The executors look their rows up by id among the sorted ids, whose scaled rows travel
  // with the search.
  const SortedRowIds sorted = sort_row_ids(read.ids);
  out.shared = nb::make_tuple(fitted.search, int64_array(sorted.ids), fitted.scaled[int64_array(sorted.positions)]);
  out.ids = std::move(read.ids);
  out.predictions = std::move(read.predictions);
  return out;
}

// The consistency of each group of `data`'s rows, each group's features prepared, scaled and
// searched on its own as if its rows were the whole frame; `groups` are boolean Columns that
// mark each group's rows (none: all rows, one group). One pass brings the rows of every group
// to the driver, and one pass on the executors answers every group's neighbour queries.
std::vector<double> consistency_by_group(nb::handle pred, nb::handle label, nb::handle data, const nb::kwargs& kwargs,
                                         const std::vector<nb::object>& groups) {
  const std::size_t marks = groups.size();
  const std::size_t group_count = std::max<std::size_t>(marks, 1);
  std::vector<double> values(group_count, kNaN);
  nb::module_ f = functions();
  std::string pred_type;
  std::vector<FeatureColumn> features;
  nb::list selected;
  nb::list queried;  // the columns the executors read: the id and the group marks
  selected.append(f.attr("monotonically_increasing_id")().attr("alias")("row"));
  queried.append("row");
  selected.append(nb::none());  // the prediction, once its type is known
  for (std::size_t g = 0; g < marks; ++g) {
    const std::string mark = "group" + std::to_string(g);
    selected.append(f.attr("coalesce")(groups[g], lit(nb::bool_(false))).attr("alias")(mark));
    queried.append(mark);
  }
  const std::size_t first_feature = 2 + marks;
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
  if (features.empty()) return values;  // nothing to compare rows by
  selected[1] = prediction_value(pred, pred_type, kwargs).attr("alias")("prediction");

  // Only the rows of some group take part.
  nb::object source = nb::borrow(data);
  if (marks != 0) {
    nb::object any = groups[0];
    for (std::size_t g = 1; g < marks; ++g) any = any.attr("__or__")(groups[g]);
    source = source.attr("filter")(any);
  }
  // Both passes read one cached frame; each row carries its id, so the neighbour answers
  // find their rows whatever order the second pass reads them in.
  nb::object rows_frame = source.attr("select")(*selected).attr("cache")();
  ReleaseOnExit uncache(rows_frame, "unpersist");

  // The one pass that brings rows to the driver: each group's features are prepared there, as
  // the in-memory metric prepares a frame's columns, and its scaler and search fitted.
  std::vector<plans::Row> collected = plans::py::rows_cells(rows_frame.attr("collect")());
  std::vector<FittedGroup> fitted;
  for (std::size_t g = 0; g < group_count; ++g) {
    std::vector<plans::Row> members;
    if (marks == 0) {
      members = std::move(collected);
    } else {
      for (const plans::Row& row : collected) {
        if (plans::cell_at(row, 2 + g).as_int() != 0) members.push_back(row);
      }
    }
    fitted.push_back(fitted_group(std::move(members), features, first_feature));
  }
  collected = {};
  nb::list shared;
  bool any_search = false;
  for (const FittedGroup& group : fitted) {
    shared.append(group.shared);
    any_search = any_search || !group.shared.is_none();
  }
  if (!any_search) return values;
  models::py::refuse_workers_without_package(data.attr("sparkSession"));
  nb::object broadcast = data.attr("sparkSession").attr("sparkContext").attr("broadcast")(nb::tuple(shared));
  ReleaseOnExit destroy(broadcast, "destroy");
  shared = nb::list();
  for (FittedGroup& group : fitted) group.shared = nb::none();

  nb::object body = nb::cast(NeighbourQueries{broadcast});
  nb::list answers = nb::borrow<nb::list>(
      rows_frame.attr("select")(*queried).attr("rdd").attr("mapPartitions")(body).attr("collect")());

  std::vector<std::optional<NeighbourAnswers>> gathered;
  for (const FittedGroup& group : fitted) {
    gathered.emplace_back();
    if (!group.ids.empty()) gathered.back().emplace(group.ids, kNeighbours);
  }
  for (nb::handle answer : answers) {
    const auto g = nb::cast<std::size_t>(answer[nb::int_(0)]);
    if (g >= gathered.size() || !gathered[g])
      throw common::Error("A neighbour answer of individual_fairness names a group that was not searched.");
    auto answer_ids = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(answer[nb::int_(1)]);
    auto found = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<2>, nb::c_contig>>(answer[nb::int_(2)]);
    gathered[g]->add({answer_ids.data(), answer_ids.shape(0)}, {found.data(), found.size()});
  }
  for (std::size_t g = 0; g < group_count; ++g) {
    if (!gathered[g]) continue;
    values[g] = core::metrics::neighbourhood_consistency(fitted[g].predictions, gathered[g]->take(), kNeighbours);
  }
  return values;
}

}  // namespace

double spark_individual_fairness(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs) {
  return consistency_by_group(pred, label, data, kwargs, {}).front();
}

std::pair<double, double> spark_individual_fairness_of_groups(nb::handle pred, nb::handle label, nb::handle data,
                                                              nb::handle protected_column, nb::handle privileged,
                                                              nb::handle unprivileged, const nb::kwargs& kwargs) {
  nb::object column = column_of(protected_column);
  const std::vector<double> values = consistency_by_group(
      pred, label, data, kwargs, {column.attr("isin")(privileged), column.attr("isin")(unprivileged)});
  return {values[0], values[1]};
}

nb::object NeighbourQueries::operator()(nb::handle rows) const {
  // A row is (id) when the rows are one group, else (id, whether in group 0, in group 1, ...).
  std::vector<nb::object> read;
  for (nb::handle row : rows) read.push_back(nb::borrow(row));
  if (read.empty()) return nb::list();  // an empty partition asks nothing of the broadcast
  nb::object shared = broadcast.attr("value");
  const std::size_t groups = nb::len(shared);
  std::vector<std::vector<std::int64_t>> ids(groups);
  for (const nb::object& row : read) {
    const std::int64_t id = nb::cast<std::int64_t>(row[nb::int_(0)]);
    const std::size_t width = nb::len(row);
    if (width == 1) {
      if (groups != 0) ids[0].push_back(id);
      continue;
    }
    for (std::size_t g = 0; g < groups && g + 1 < width; ++g) {
      const int marked = PyObject_IsTrue(nb::object(row[nb::int_(g + 1)]).ptr());
      if (marked < 0) throw nb::python_error();
      if (marked == 1) ids[g].push_back(id);
    }
  }
  nb::list answers;
  nb::handle numpy = common::py::cached_module("numpy");
  for (std::size_t g = 0; g < groups; ++g) {
    nb::object group = shared[nb::int_(g)];
    if (ids[g].empty() || group.is_none()) continue;
    nb::object id_array = int64_array(ids[g]);
    nb::object sorted_ids = group[nb::int_(1)];
    nb::object at = numpy.attr("searchsorted")(sorted_ids, id_array);
    const std::size_t known = nb::len(sorted_ids);
    auto at_view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(
        numpy.attr("ascontiguousarray")(at, "dtype"_a = nb::object(numpy.attr("int64"))));
    auto sorted_view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(sorted_ids);
    check_ids_found({sorted_view.data(), known}, {at_view.data(), at_view.shape(0)}, ids[g]);
    nb::object found = group[nb::int_(0)].attr("kneighbors")(group[nb::int_(2)][at], "return_distance"_a = false);
    answers.append(nb::make_tuple(g, id_array,
                                  numpy.attr("ascontiguousarray")(found, "dtype"_a = nb::object(numpy.attr("int64")))));
  }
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
