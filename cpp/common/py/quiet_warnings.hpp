#pragma once

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {

/// Keeps the warnings of `category` whose text starts with `message` from the user while it
/// lives (the warnings filters as they were are restored when it ends, an error being raised
/// staying pending). For the warnings SciPy gives of a choice this package makes for the user:
/// the Kolmogorov-Smirnov test's switch from its exact p-value to the asymptotic one, which
/// it takes where the exact one does not converge (the p-value is the same with the warning
/// kept), and the cap of the Anderson-Darling level.
class QuietWarnings {
 public:
  QuietWarnings(nb::handle category, const char* message) {
    nb::handle warnings = cached_module("warnings");
    context_ = warnings.attr("catch_warnings")();
    context_.attr("__enter__")();
    warnings.attr("filterwarnings")("ignore", nb::arg("message") = message, nb::arg("category") = category);
  }
  ~QuietWarnings() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* result = PyObject_CallMethod(context_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    Py_XDECREF(result);
    if (result == nullptr) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  QuietWarnings(const QuietWarnings&) = delete;
  QuietWarnings& operator=(const QuietWarnings&) = delete;

 private:
  nb::object context_;
};

/// The text SciPy's two-sample Kolmogorov-Smirnov test warns with when it switches methods.
inline constexpr const char* kKsMethodSwitch = "ks_2samp: Exact calculation unsuccessful";

/// The text statsmodels' KPSS test warns with when its statistic lies beyond its table of
/// p-values: the p-value is then the table's end (0.1 meaning at least, 0.01 at most), which
/// the stationarity profile reads on its own side of its bound.
inline constexpr const char* kKpssTableEnd = "The test statistic is outside of the range of p-values";

/// The text SciPy's moments warn with on values too close to tell apart, given also for a
/// sample of one repeated value, whose moments are exact.
inline constexpr const char* kMomentPrecisionLoss = "Precision loss occurred in moment calculation";

}  // namespace pellar::common::py
