/*
 * Turns a frame, Series or array-like into a float64 NumPy matrix with a row per record and a
 * column per kept feature. Numeric and boolean arrays are converted directly, while other input
 * goes through a native table and `prepare_model_features`, which also gives the summary that is
 * logged as a warning.
 */
#include "core/datasets/py/model_feature_matrix.hpp"
#include "common/py/checked_objects.hpp"

#include <nanobind/ndarray.h>

#include <cstring>

#include "common/py/import_cache.hpp"
#include "core/datasets/model_features.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

ModelFeatureMatrix model_feature_matrix(nb::handle data, const std::string& purpose, TextCodes texts) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  ModelFeatureMatrix out;
  const bool frame = nb::isinstance(data, pandas.attr("DataFrame")) || nb::isinstance(data, pandas.attr("Series"));
  nb::object given = nb::borrow(data);
  if (!frame) {
    nb::object array = numpy.attr("asarray")(data);
    // A flat array of n values becomes n rows of one feature, so shape (5,) turns into (5, 1).
    if (nb::cast<int>(array.attr("ndim")) == 1) array = array.attr("reshape")(-1, 1);
    const std::string kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") {
      // An array that is already float64 comes back without a copy, so the matrix can share the
      // caller's memory.
      out.matrix = numpy.attr("asarray")(array, "dtype"_a = nb::object(numpy.attr("float64")));
      // No column is dropped on this path, and the summary is left unset, so nothing is logged.
      out.kept = out.requested = nb::cast<std::size_t>(out.matrix.attr("shape")[1]);
      return out;
    }
    // An array of texts or mixed values (a tree's rows) is prepared as the frame of its columns.
    given = pandas.attr("DataFrame")(array);
  }
  FrameTable table = frame_table(given);
  FeatureMatrix prepared;
  {
    // The preparation runs without the GIL, so it must touch no Python object; `table` outlives it
    // and keeps the borrowed column buffers alive. The lock is held again at the closing brace,
    // before NumPy is called.
    nb::gil_scoped_release unlocked;
    prepared = prepare_model_features(*table.table, {}, texts);
  }
  out.requested = prepared.columns.size();
  out.kept = prepared.width();
  out.summary = prepared.summary(purpose);
  out.infinite = prepared.infinite_columns();
  const auto rows = static_cast<std::size_t>(prepared.rows);
  out.matrix = numpy.attr("empty")(common::py::tuple_of(rows, out.kept), "dtype"_a = nb::object(numpy.attr("float64")));
  auto view = nb::cast<nb::ndarray<double, nb::ndim<2>, nb::c_contig>>(out.matrix);
  // `numpy.empty` leaves its cells uninitialised, so this copy has to fill them all: 3 rows with 2
  // kept columns take 6 doubles, row by row.
  if (!prepared.values.empty())
    std::memcpy(view.data(), prepared.values.data(), prepared.values.size() * sizeof(double));
  return out;
}

void log_feature_summary(const ModelFeatureMatrix& prepared, nb::handle logger, const char* logger_name) {
  if (prepared.summary.empty()) return;
  // An unset handle and None both fall back to the logger named `logger_name`.
  nb::object log = logger.is_valid() && !logger.is_none()
                       ? nb::borrow(logger)
                       : nb::object(common::py::cached_module("logging").attr("getLogger")(logger_name));
  log.attr("warning")(prepared.summary);
}

nb::object logged_model_feature_matrix(nb::handle data, const std::string& purpose, nb::handle logger,
                                       const char* logger_name, TextCodes texts) {
  ModelFeatureMatrix prepared = model_feature_matrix(data, purpose, texts);
  log_feature_summary(prepared, logger, logger_name);
  return prepared.matrix;
}

}  // namespace pellar::core::datasets::py
