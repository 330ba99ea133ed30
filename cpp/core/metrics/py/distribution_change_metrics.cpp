#include "core/metrics/py/distribution_change_metrics.hpp"

#include <limits>

#include "common/py/import_cache.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

bool is_empty(nb::handle sample) {
  const Py_ssize_t size = PyObject_Length(sample.ptr());
  if (size < 0) throw nb::python_error();
  return size == 0;
}

nb::object not_a_number() { return nb::float_(std::numeric_limits<double>::quiet_NaN()); }

// SciPy warns when it caps the significance level; the cap is this metric's convention.
class QuietCapWarnings {
 public:
  QuietCapWarnings() {
    nb::handle warnings = common::py::cached_module("warnings");
    context_ = warnings.attr("catch_warnings")();
    context_.attr("__enter__")();
    warnings.attr("simplefilter")("ignore", "category"_a = nb::handle(PyExc_UserWarning));
  }
  ~QuietCapWarnings() {
    // Leaving the context only restores the filters; an error being raised stays pending.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* result = PyObject_CallMethod(context_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    Py_XDECREF(result);
    if (result == nullptr) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  QuietCapWarnings(const QuietCapWarnings&) = delete;
  QuietCapWarnings& operator=(const QuietCapWarnings&) = delete;

 private:
  nb::object context_;
};

}  // namespace

nb::object anderson_darling(nb::handle dataset, nb::handle comparison_dataset) {
  if (is_empty(dataset) || is_empty(comparison_dataset)) return not_a_number();
  nb::handle stats = common::py::cached_module("scipy.stats");
  nb::list samples;
  samples.append(dataset);
  samples.append(comparison_dataset);
  // SciPy 1.17 names the midrank form by `variant`; earlier releases by `midrank`.
  static const bool has_variant = common::py::sequence_contains(
      common::py::cached_module("inspect").attr("signature")(stats.attr("anderson_ksamp")).attr("parameters"),
      nb::str("variant"));
  QuietCapWarnings quiet;
  try {
    if (has_variant) return stats.attr("anderson_ksamp")(samples, "variant"_a = "midrank").attr("pvalue");
    return stats.attr("anderson_ksamp")(samples, "midrank"_a = true).attr("pvalue");
  } catch (nb::python_error& error) {
    // SciPy refuses samples that hold a single distinct value between them.
    if (!error.matches(PyExc_ValueError)) throw;
    return nb::float_(1.0);
  }
}

nb::object kolmogorov_smirnov(nb::handle dataset, nb::handle comparison_dataset) {
  if (is_empty(dataset) || is_empty(comparison_dataset)) return not_a_number();
  return common::py::cached_module("scipy.stats").attr("ks_2samp")(dataset, comparison_dataset).attr("pvalue");
}

}  // namespace pellar::core::metrics::py
