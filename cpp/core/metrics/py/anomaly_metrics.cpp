/*
 * Turns a column of numbers into one anomaly score per row, with the three public functions
 * differing only in the kernel and names they pass to `score`. A handler registered for the data's
 * type takes the whole call; otherwise a pandas Series is copied or viewed as contiguous doubles,
 * run through the kernel and wrapped as a Series again.
 */
#include "core/metrics/py/anomaly_metrics.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <span>
#include <string>

#include "common/py/import_cache.hpp"
#include "core/metrics/anomaly_kernels.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

using Kernel = void (*)(std::span<const double>, std::span<double>);

nb::object score(const char* name, const char* label, Kernel kernel, nb::handle data, nb::kwargs kwargs) {
  nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(data.ptr()));
  nb::object lookup = family_module(MetricFamilyId::kAnomaly).attr("get_proxy_metric_handler");
  nb::object handler = lookup(name, type);
  // Comes before the Series check, so a type pandas knows nothing of can still be scored by its
  // own handler.
  if (!handler.is_none()) return call_metric(handler, nb::make_tuple(data), kwargs);
  nb::handle pandas = common::py::cached_module("pandas");
  if (!nb::isinstance(data, pandas.attr("Series"))) {
    std::string message = "Unable to handle ";
    message += label;
    message += " calculation for type ";
    message += nb::str(type).c_str();
    throw nb::type_error(message.c_str());
  }
  nb::handle numpy = common::py::cached_module("numpy");
  // Missing values become NaN, and the outer call makes a strided column contiguous, without which
  // the `c_contig` cast below would fail.
  nb::object values = numpy.attr("ascontiguousarray")(
      data.attr("to_numpy")("dtype"_a = nb::object(numpy.attr("float64")), "na_value"_a = NAN),
      "dtype"_a = nb::object(numpy.attr("float64")));
  auto in = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(values);
  nb::object result = numpy.attr("empty")(in.shape(0), "dtype"_a = nb::object(numpy.attr("float64")));
  auto out = nb::cast<nb::ndarray<double, nb::ndim<1>, nb::c_contig>>(result);
  {
    // The kernel touches only the two buffers, which `values` and `result` keep alive, so other
    // Python threads can run meanwhile.
    nb::gil_scoped_release release;
    kernel({in.data(), in.shape(0)}, {out.data(), out.shape(0)});
  }
  // The original index is put back so that each score stays aligned with its row, even after
  // filtering or sorting.
  return pandas.attr("Series")(result, "index"_a = nb::object(data.attr("index")));
}

}  // namespace

nb::object zscore(nb::handle data, nb::kwargs kwargs) {
  return score("zscore", "zscore", &zscore_scores, data, std::move(kwargs));
}

nb::object mad(nb::handle data, nb::kwargs kwargs) { return score("mad", "MAD", &mad_scores, data, std::move(kwargs)); }

nb::object iqr(nb::handle data, nb::kwargs kwargs) { return score("iqr", "IQR", &iqr_scores, data, std::move(kwargs)); }

}  // namespace pellar::core::metrics::py
