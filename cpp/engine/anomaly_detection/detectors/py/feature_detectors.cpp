/*
 * Turns pandas frames into native matrices, flags whole rows as outliers and reports them as
 * Python dictionaries. Each detector prepares its matrix while holding the GIL, obtains a list of
 * flagged row positions, and uses those positions to fetch the reported values from the frame. The
 * two Mahalanobis paths release the GIL around the native kernels, so any warning or Python object
 * has to wait until that block has closed. The Isolation Forest path stays in Python and calls
 * scikit-learn. Settings and frames are held as Python objects, which is why the classes take part
 * in garbage collection.
 */
#include "engine/anomaly_detection/detectors/py/feature_detectors.hpp"

#include <nanobind/ndarray.h>

#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "engine/anomaly_detection/detectors/mahalanobis_distances.hpp"
#include "engine/anomaly_detection/detectors/min_cov_det.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {
namespace {

using namespace nb::literals;
using Doubles = nb::ndarray<const double, nb::ndim<2>, nb::f_contig>;

/// The frame's values as one column-major float64 matrix (missing values NaN).
nb::object column_major(nb::handle frame) {
  nb::handle numpy = common::py::cached_module("numpy");
  // The `Doubles` view accepts only Fortran-contiguous float64, so the layout is settled here,
  // before any caller casts the result.
  return numpy.attr("asfortranarray")(
      frame.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nb::object(numpy.attr("nan"))));
}

/// One record per column of `numeric`, all with the rows `flagged`.
nb::dict feature_records(nb::handle numeric, nb::handle indices, const std::vector<std::int64_t>& flagged) {
  nb::dict result;
  nb::list labels = nb::borrow<nb::list>(numeric.attr("columns").attr("tolist")());
  nb::object positions = pellar::core::datasets::py::int64_numpy(flagged);
  // Columns are picked by position `j`, so two columns with the same label are still read
  // separately, though the later record replaces the earlier one under that key. With rows {2, 5}
  // flagged, every column reports a count of 2 and the same `indices` list object; only
  // `outlier_values` differs.
  for (std::size_t j = 0; j < labels.size(); ++j) {
    nb::dict record;
    record["outlier_count"] = flagged.size();
    record["outlier_indices"] = indices;
    record["outlier_values"] = numeric.attr("iloc")[nb::make_tuple(positions, j)].attr("tolist")();
    result[labels[j]] = record;
  }
  return result;
}

/// The chosen columns as one column-major float64 matrix, converted as NumPy converts them
/// (numbers written as text are read; other text fails); complex values, dates and time spans
/// are no numbers here and fail.
nb::object feature_matrix(nb::handle chosen) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object raw = chosen.attr("to_numpy")();
  // The kind is checked before the conversion because a cast from complex to float64 would drop
  // the imaginary part. A frame of mixed dtypes arrives as kind "O" and passes on to NumPy's own
  // conversion.
  const std::string kind = nb::cast<std::string>(raw.attr("dtype").attr("kind"));
  const char* refusal = kind == "c"                  ? "Complex data not supported"
                        : kind == "M" || kind == "m" ? "Dates and time spans are not numbers to fit a covariance to."
                                                     : nullptr;
  if (refusal != nullptr) {
    // Raised as a Python error rather than `nb::type_error`, because `run_test` catches
    // `nb::python_error` and turns it into a warning; the other type would get past that handler.
    PyErr_SetString(PyExc_TypeError, refusal);
    throw nb::python_error();
  }
  return numpy.attr("asfortranarray")(raw, "dtype"_a = "float64");
}

}  // namespace

MahalanobisTest::MahalanobisTest(nb::object data_, nb::handle features_) : data(std::move(data_)) {
  const bool given = !features_.is_none() && nb::len(features_) > 0;
  // Reads the member `data`, since `data_` has already been moved from. Without given features the
  // labels are fixed now, so a column added to the frame later is not tested.
  features = given ? nb::borrow(features_) : nb::object(data.attr("columns").attr("tolist")());
}
// Every Python object the struct owns must be passed on here, or a reference cycle running through
// it could not be collected.
int MahalanobisTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, data, features);
}
void MahalanobisTest::clear() {
  data = nb::object();
  features = nb::object();
}

nb::dict MahalanobisTest::run_test() const {
  nb::object chosen;
  nb::object matrix;
  try {
    // The list matters: pandas would take a tuple of labels as one single key. An unknown label
    // raises a Python error, which the handler below turns into a warning.
    chosen = data[nb::list(features)];
    matrix = feature_matrix(chosen);
  } catch (const nb::python_error& error) {
    // No result, but not silently: a broken run must not read as a clean frame.
    warn_runtime("MahalanobisTest found no result: " + std::string(error.what()));
    return nb::dict();
  }
  // The view borrows the memory of `matrix`, which therefore has to stay alive until the kernels
  // are done.
  auto view = nb::cast<Doubles>(matrix);
  const auto rows = static_cast<std::int64_t>(view.shape(0));
  const auto columns = static_cast<std::int64_t>(view.shape(1));
  RobustCovariance estimate;
  std::vector<std::int64_t> flagged;
  // Carries the error text out of the block below, because emitting a warning needs the GIL again.
  std::string failure;
  {
    nb::gil_scoped_release release;
    try {
      estimate =
          min_cov_det(std::span<const double>(view.data(), static_cast<std::size_t>(rows * columns)), rows, columns);
      // The cut is relative to this frame's own distances: among 1000 distinct ones about 25 rows
      // are flagged, however close together they lie. If all distances are equal, none is strictly
      // above the cut and the record has a count of 0, unlike the empty dictionary of a failed
      // run.
      flagged = positions_above_percentile(estimate.squared_distances, 97.5);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) {
    warn_runtime("MahalanobisTest found no result: " + failure);
    return nb::dict();
  }
  // Rank deficiency only warns, since the precision is a pseudo-inverse and the distances exist
  // anyway. A nonzero return means a warning filter turned the warning into an exception, which
  // must be passed on.
  if (!estimate.full_rank) {
    if (PyErr_WarnEx(PyExc_UserWarning, "The covariance matrix associated to your dataset is not full rank", 1) != 0) {
      throw nb::python_error();
    }
  }
  nb::list indices;
  for (std::int64_t p : flagged) indices.append(p);
  nb::dict record;
  record["outlier_count"] = flagged.size();
  record["outlier_indices"] = indices;
  // `take` selects by position, as do the reported indices, so the nth index belongs to the nth
  // row of values. The values come from `chosen`, so numbers written as text are reported as text.
  record["outlier_values"] =
      chosen.attr("take")(pellar::core::datasets::py::int64_numpy(flagged)).attr("to_numpy")().attr("tolist")();
  nb::dict result;
  result["mahalanobis"] = record;
  return result;
}

IsolationForestFeatureDetector::IsolationForestFeatureDetector(nb::handle params, nb::object test_type_,
                                                               nb::object multiplier)
    : test_type(std::move(test_type_)), iqr_multiplier(std::move(multiplier)) {
  // Given settings are kept by reference and are not checked until `run_test` needs them.
  if (params.is_none()) {
    nb::dict defaults;
    defaults["contamination"] = 0.1;
    isolation_forest_params = defaults;
  } else {
    isolation_forest_params = nb::borrow(params);
  }
}
int IsolationForestFeatureDetector::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, isolation_forest_params, test_type, iqr_multiplier);
}
void IsolationForestFeatureDetector::clear() {
  isolation_forest_params = nb::object();
  test_type = nb::object();
  iqr_multiplier = nb::object();
}

nb::dict IsolationForestFeatureDetector::run_test(nb::handle data) const {
  nb::object numeric = number_subframe(data);
  // An empty frame returns before the settings are looked at, so even settings that are not a
  // mapping raise nothing in that case.
  if (empty_frame(numeric)) return nb::dict();
  if (!nb::isinstance(isolation_forest_params, common::py::cached_module("collections.abc").attr("Mapping"))) {
    throw nb::type_error("isolation_forest_params must be a mapping of Isolation Forest settings");
  }
  nb::object forest_type = common::py::cached_module("sklearn.ensemble").attr("IsolationForest");
  // `PyObject_Call` needs a real dict for keyword arguments, so any other mapping is copied into
  // one.
  nb::object settings = common::py::cached_module("builtins").attr("dict")(isolation_forest_params);
  PyObject* built = PyObject_Call(forest_type.ptr(), nb::tuple().ptr(), settings.ptr());
  if (built == nullptr) throw nb::python_error();
  nb::object forest = nb::steal(built);
  // One conversion of the frame serves both the fit and the scoring; predict() labels a row -1
  // exactly when its decision score is below 0, so one scoring pass decides the rows.
  nb::object matrix = numeric.attr("to_numpy")();
  // The forest is random: unless the settings include `random_state`, two runs on the same frame
  // may flag different rows.
  forest.attr("fit")(matrix);
  const std::vector<std::int64_t> flagged = negative_positions(forest.attr("decision_function")(matrix));
  // The indices reported here are index labels, while the values are still fetched by position.
  // Both agree because `numeric` keeps every row of `data` in order.
  return feature_records(numeric, labels_at(data, flagged), flagged);
}

int MahalanobisFeatureDetector::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, threshold, test_type, mad_threshold);
}
void MahalanobisFeatureDetector::clear() {
  threshold = nb::object();
  test_type = nb::object();
  mad_threshold = nb::object();
}

nb::dict MahalanobisFeatureDetector::run_test(nb::handle data) const {
  nb::object numeric = validate_numeric_features(data);
  if (empty_frame(numeric)) return nb::dict();
  // Reading the threshold before the conversion makes an unusable setting fail before the costly
  // work starts.
  const double cut = setting_number(threshold);
  nb::object matrix = column_major(numeric);
  auto view = nb::cast<Doubles>(matrix);
  const auto rows = static_cast<std::int64_t>(view.shape(0));
  const auto columns = static_cast<std::int64_t>(view.shape(1));
  // Column-major order puts row r of column c at c * rows + r; with 3 rows, row 1 of column 2 is
  // element 7.
  const std::span<const double> values(view.data(), static_cast<std::size_t>(rows * columns));
  CovarianceInverse inverse;
  std::vector<double> distances;
  {
    nb::gil_scoped_release release;
    inverse = inverse_covariance(values, rows, columns);
    // Distances are computed only from a usable inverse; otherwise the vector stays empty and the
    // outcome is reported once the GIL is held again.
    if (inverse.outcome == InverseOutcome::kInverted) {
      distances = mahalanobis_distances(values, rows, columns, column_means(values, rows, columns), inverse.inverse);
    }
  }
  if (inverse.outcome != InverseOutcome::kInverted) {
    const char* cause = inverse.outcome == InverseOutcome::kTooFewColumns ? "it has fewer than two numeric columns"
                        : inverse.outcome == InverseOutcome::kTooFewRows
                            ? "it has fewer than two rows"
                            : "the covariance matrix of its numeric columns is singular";
    warn_runtime(std::string("MahalanobisFeatureDetector found no outliers: ") + cause + ".");
    return nb::dict();
  }
  // Only the upper bound can flag a row: with a cut of 3.0, distances 1.2, 3.0 and 4.5 give
  // position 2 alone.
  const std::vector<std::int64_t> flagged = flagged_outside(distances, -std::numeric_limits<double>::infinity(), cut);
  nb::list indices;
  for (std::int64_t p : flagged) indices.append(p);
  // `indices` holds row positions here, not index labels as in the Isolation Forest detector.
  return feature_records(numeric, indices, flagged);
}

nb::object validate_numeric_features(nb::handle data) { return number_subframe(data); }

nb::object compute_mahalanobis_distance(nb::handle data, nb::handle mean_vals, nb::handle inv_cov_matrix) {
  nb::handle numpy = common::py::cached_module("numpy");
  if (!nb::isinstance(data, common::py::cached_module("pandas").attr("DataFrame"))) {
    throw nb::type_error(("The Mahalanobis distance takes a DataFrame of numbers, not a '" +
                          std::string(Py_TYPE(data.ptr())->tp_name) + "'.")
                             .c_str());
  }
  nb::object labels = data.attr("columns");
  // Labelled means are put in the frame's column order: means b=2, a=1 for columns a, b become [1,
  // 2], and a column without a mean gets NaN. The inverse covariance is not reordered, so its rows
  // and columns must already follow the frame.
  nb::object means = nb::hasattr(mean_vals, "reindex") ? mean_vals.attr("reindex")(labels) : nb::borrow(mean_vals);
  nb::object mean_array = numpy.attr("ascontiguousarray")(means, "dtype"_a = "float64");
  nb::object inverse_array = numpy.attr("asfortranarray")(inv_cov_matrix, "dtype"_a = "float64");
  // Checking the dimensions before the casts below gives the caller a ValueError with a reason
  // instead of a failed cast.
  if (nb::cast<int>(mean_array.attr("ndim")) != 1) {
    throw nb::value_error("The means of the Mahalanobis distance are one value per column, not a table.");
  }
  if (nb::cast<int>(inverse_array.attr("ndim")) != 2) {
    throw nb::value_error("The inverse covariance of the Mahalanobis distance is a square matrix of numbers.");
  }
  nb::object matrix = column_major(data);
  auto view = nb::cast<Doubles>(matrix);
  auto mu = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(mean_array);
  auto inv = nb::cast<Doubles>(inverse_array);
  const auto rows = static_cast<std::int64_t>(view.shape(0));
  const auto columns = static_cast<std::int64_t>(view.shape(1));
  std::vector<double> distances;
  {
    nb::gil_scoped_release release;
    distances = mahalanobis_distances(std::span<const double>(view.data(), static_cast<std::size_t>(rows * columns)),
                                      rows, columns, std::span<const double>(mu.data(), mu.shape(0)),
                                      std::span<const double>(inv.data(), inv.shape(0) * inv.shape(1)));
  }
  // NumPy allocates the result so that the array owns its memory after `distances` is gone. For
  // zero rows the copy is skipped, as an empty vector may have a null data pointer.
  nb::object out = numpy.attr("empty")(distances.size(), "dtype"_a = "float64");
  auto target = nb::cast<nb::ndarray<double, nb::ndim<1>, nb::c_contig>>(out);
  if (!distances.empty()) std::memcpy(target.data(), distances.data(), distances.size() * sizeof(double));
  return out;
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
