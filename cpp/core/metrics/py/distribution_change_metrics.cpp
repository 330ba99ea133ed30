#include "core/metrics/py/distribution_change_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/quiet_warnings.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/ks_exact.hpp"
#include "core/measures/ks_narrowing.hpp"
#include "core/metrics/anderson_darling.hpp"
#include "core/metrics/anderson_darling_ties.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

bool is_empty(nb::handle sample) {
  const Py_ssize_t size = PyObject_Length(sample.ptr());
  if (size < 0) throw nb::python_error();
  return size == 0;
}

thread_local TiedCountsTaken* open_counts = nullptr;

nb::object not_a_number() { return nb::float_(std::numeric_limits<double>::quiet_NaN()); }

using common::py::QuietWarnings;

// A sample the native test orders exactly as NumPy does: a one-dimensional array of
// booleans, integers that float64 holds exactly, or floats of at most double precision.
// Anything else (text, dates, objects, long doubles, integers of 2**53 and beyond) gives
// no value and is left to SciPy.
std::optional<calculation_handlers::py::DoubleSample> native_sample(nb::handle values) {
  nb::object array = common::py::cached_module("numpy").attr("asarray")(values);
  if (nb::cast<int>(array.attr("ndim")) != 1) return std::nullopt;
  nb::object dtype = array.attr("dtype");
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  const auto itemsize = nb::cast<std::size_t>(dtype.attr("itemsize"));
  const bool integer = kind == "i" || kind == "u";
  if (!(kind == "b" || integer || (kind == "f" && itemsize <= sizeof(double)))) return std::nullopt;
  calculation_handlers::py::DoubleSample sample = calculation_handlers::py::double_sample(array);
  if (integer && itemsize >= sizeof(double) && !within_exact_integers(sample.values)) return std::nullopt;
  return sample;
}

nb::object scipy_anderson_darling(nb::handle dataset, nb::handle comparison_dataset) {
  nb::handle stats = common::py::cached_module("scipy.stats");
  nb::list samples;
  samples.append(dataset);
  samples.append(comparison_dataset);
  // SciPy 1.17 names the midrank form by `variant`; earlier releases by `midrank`.
  static const bool has_variant = common::py::sequence_contains(
      common::py::cached_module("inspect").attr("signature")(stats.attr("anderson_ksamp")).attr("parameters"),
      nb::str("variant"));
  const QuietWarnings quiet(PyExc_UserWarning, "");
  try {
    if (has_variant) return stats.attr("anderson_ksamp")(samples, "variant"_a = "midrank").attr("pvalue");
    return stats.attr("anderson_ksamp")(samples, "midrank"_a = true).attr("pvalue");
  } catch (nb::python_error& error) {
    // SciPy refuses samples that hold a single distinct value between them.
    if (!error.matches(PyExc_ValueError)) throw;
    return nb::float_(1.0);
  }
}

}  // namespace

nb::object anderson_darling(nb::handle dataset, nb::handle comparison_dataset) {
  // No observation on one side: the test cannot be computed, and the value is 1.0.
  if (is_empty(dataset) || is_empty(comparison_dataset)) return nb::float_(1.0);
  std::optional<calculation_handlers::py::DoubleSample> first = native_sample(dataset);
  std::optional<calculation_handlers::py::DoubleSample> second =
      first ? native_sample(comparison_dataset) : std::nullopt;
  // A NaN has no place in the order the test ranks by; SciPy's answer on such samples
  // (NaN sorted last, all NaNs one value) stays the answer.
  if (!first || !second || holds_nan(first->values) || holds_nan(second->values)) {
    return scipy_anderson_darling(dataset, comparison_dataset);
  }
  AndersonDarlingResult result;
  std::optional<TiedCounts>* tied = open_counts != nullptr ? &open_counts->counts() : nullptr;
  {
    nb::gil_scoped_release release;
    result = anderson_darling_two_sample(first->values, second->values, tied);
  }
  if (open_counts != nullptr) open_counts->statistic() = result.statistic;
  return nb::float_(result.significance);
}

TiedCountsTaken::TiedCountsTaken() : outer_(open_counts) { open_counts = this; }

TiedCountsTaken::~TiedCountsTaken() { open_counts = outer_; }

nb::object kolmogorov_smirnov(nb::handle dataset, nb::handle comparison_dataset) {
  if (is_empty(dataset) || is_empty(comparison_dataset)) return not_a_number();
  // Beyond the exact distribution's sizes SciPy takes the asymptotic p-value; the statistic
  // then comes from bucket counts (the drift measure's kernel) instead of a search of every
  // value in both sorted samples. A NaN makes SciPy's answer NaN, so such samples stay with it.
  const auto length = [](nb::handle sample) { return static_cast<std::int64_t>(PyObject_Length(sample.ptr())); };
  if (std::max(length(dataset), length(comparison_dataset)) > measures::kKsExactMaxSize) {
    std::optional<calculation_handlers::py::DoubleSample> first = native_sample(dataset);
    std::optional<calculation_handlers::py::DoubleSample> second =
        first ? native_sample(comparison_dataset) : std::nullopt;
    if (first && second && !holds_nan(first->values) && !holds_nan(second->values)) {
      std::optional<double> p;
      {
        nb::gil_scoped_release release;
        const std::optional<measures::KsBucketed> found =
            measures::ks_statistic_by_buckets(first->values, second->values);
        if (found) p = measures::ks_asymptotic_pvalue(found->statistic, found->n1, found->n2);
      }
      if (p) return nb::float_(*p);
    }
  }
  const QuietWarnings quiet(PyExc_RuntimeWarning, common::py::kKsMethodSwitch);
  return common::py::cached_module("scipy.stats").attr("ks_2samp")(dataset, comparison_dataset).attr("pvalue");
}

}  // namespace pellar::core::metrics::py
