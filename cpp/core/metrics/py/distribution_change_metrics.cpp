#include "core/metrics/py/distribution_change_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/quiet_warnings.hpp"
#include "common/py/text_cells.hpp"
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

// Two samples of texts (NumPy object columns, or what `numpy.asarray` makes of a Series of
// texts or of categories over texts) as the ranks of their texts among the distinct texts of
// both, in the order Python compares texts (by code points): the tests depend on the values'
// order alone, so they answer on the ranks what they answer on the texts. None when a cell is
// anything but a text (a missing value included: the texts' order has no place for it, and the
// test's own failure on it stays the answer).
std::optional<std::pair<std::vector<double>, std::vector<double>>> text_ranks(nb::handle first, nb::handle second) {
  nb::handle numpy = common::py::cached_module("numpy");
  std::optional<common::py::TextCodes> codes[2];
  nb::handle samples[2] = {first, second};
  nb::object arrays[2];
  for (int side = 0; side < 2; ++side) {
    nb::object array = numpy.attr("asarray")(samples[side]);
    if (nb::cast<int>(array.attr("ndim")) != 1) return std::nullopt;
    arrays[side] = numpy.attr("ascontiguousarray")(array);
    const bool read = common::py::read_object_cells(arrays[side], [&](std::span<PyObject* const> cells) {
      codes[side] = common::py::factorise_text_cells(cells, true);
    });
    if (!read || !codes[side]) return std::nullopt;
    for (std::int64_t code : codes[side]->codes) {
      if (code < 0) return std::nullopt;
    }
  }
  // The distinct texts of both sides, sorted as Python sorts them; equal texts share a rank.
  std::vector<PyObject*> distinct(codes[0]->firsts);
  distinct.insert(distinct.end(), codes[1]->firsts.begin(), codes[1]->firsts.end());
  std::vector<std::size_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return PyUnicode_Compare(distinct[a], distinct[b]) < 0; });
  std::vector<double> rank_of(distinct.size());
  double rank = 0.0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && PyUnicode_Compare(distinct[order[k - 1]], distinct[order[k]]) != 0) rank += 1.0;
    rank_of[order[k]] = rank;
  }
  std::pair<std::vector<double>, std::vector<double>> ranks;
  const std::size_t offset = codes[0]->firsts.size();
  for (int side = 0; side < 2; ++side) {
    std::vector<double>& out = side == 0 ? ranks.first : ranks.second;
    out.reserve(codes[side]->codes.size());
    for (std::int64_t code : codes[side]->codes) {
      out.push_back(rank_of[static_cast<std::size_t>(code) + (side == 0 ? 0 : offset)]);
    }
  }
  return ranks;
}

// Two samples as the native tests read them: both numbers (`native_sample`), or both texts
// as their ranks (`text_ranks`); `read` is false where they are neither, or hold a NaN.
struct NativeSamples {
  std::optional<calculation_handlers::py::DoubleSample> first, second;
  std::optional<std::pair<std::vector<double>, std::vector<double>>> ranks;
  std::span<const double> first_values, second_values;

  bool read() const {
    return !first_values.empty() && !second_values.empty() && !holds_nan(first_values) && !holds_nan(second_values);
  }
};

NativeSamples native_samples(nb::handle dataset, nb::handle comparison_dataset) {
  NativeSamples samples;
  samples.first = native_sample(dataset);
  samples.second = samples.first ? native_sample(comparison_dataset) : std::nullopt;
  if (samples.first && samples.second) {
    samples.first_values = samples.first->values;
    samples.second_values = samples.second->values;
  } else if (!samples.first && (samples.ranks = text_ranks(dataset, comparison_dataset))) {
    samples.first_values = samples.ranks->first;
    samples.second_values = samples.ranks->second;
  }
  return samples;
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
  const NativeSamples samples = native_samples(dataset, comparison_dataset);
  // A NaN has no place in the order the test ranks by; SciPy's answer on such samples
  // (NaN sorted last, all NaNs one value) stays the answer.
  if (!samples.read()) return scipy_anderson_darling(dataset, comparison_dataset);
  AndersonDarlingResult result;
  std::optional<TiedCounts>* tied = open_counts != nullptr ? &open_counts->counts() : nullptr;
  {
    nb::gil_scoped_release release;
    result = anderson_darling_two_sample(samples.first_values, samples.second_values, tied);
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
    // Texts: the statistic of their ranks is theirs.
    const NativeSamples samples = native_samples(dataset, comparison_dataset);
    if (samples.read()) {
      std::optional<double> p;
      {
        nb::gil_scoped_release release;
        const std::optional<measures::KsBucketed> found =
            measures::ks_statistic_by_buckets(samples.first_values, samples.second_values);
        if (found) p = measures::ks_asymptotic_pvalue(found->statistic, found->n1, found->n2);
      }
      if (p) return nb::float_(*p);
    }
  }
  const QuietWarnings quiet(PyExc_RuntimeWarning, common::py::kKsMethodSwitch);
  return common::py::cached_module("scipy.stats").attr("ks_2samp")(dataset, comparison_dataset).attr("pvalue");
}

}  // namespace pellar::core::metrics::py
