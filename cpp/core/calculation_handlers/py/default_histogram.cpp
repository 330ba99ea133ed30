#include "core/calculation_handlers/py/default_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::core::calculation_handlers::py {
namespace {


nb::dict count_values(nb::handle values) {
  nb::dict counts;
  nb::object zero = nb::int_(0);
  nb::object one = nb::int_(1);
  for (nb::handle value : values) {
    nb::object current = counts.attr("get")(value, zero);
    counts[value] = current + one;
  }
  return counts;
}

nb::list categorical_shares(const nb::dict& counts, const nb::list& categories, std::size_t samples) {
  nb::list shares;
  if (samples == 0) return shares;
  for (nb::handle category : categories) {
    const double count = counts.contains(category) ? nb::cast<double>(counts[category]) : 0.0;
    shares.append(count / static_cast<double>(samples));
  }
  return shares;
}

nb::object numeric_shares(std::span<const double> sample, const std::vector<double>& edges) {
  if (sample.empty()) return datasets::py::to_numpy({});
  std::vector<std::int64_t> counts;
  {
    nb::gil_scoped_release release;
    counts = bucket_counts(sample, edges);
  }
  std::vector<double> shares(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = static_cast<double>(counts[i]) / static_cast<double>(sample.size());
  }
  return datasets::py::to_numpy(shares);
}

}  // namespace

nb::tuple default_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                    const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                    nb::kwargs) {
  const std::size_t expected_count = nb::len(expected_dist);
  const std::size_t new_count = nb::len(new_dist);
  const std::size_t combined_count = expected_count + new_count;

  int bins = 0;
  if (number_of_bins.is_none() && breakpoints.is_none()) {
    // Two empty samples have no shares (rather than a failing logarithm of zero).
    if (combined_count == 0) return nb::make_tuple(nb::list(), nb::list());
    bins = default_bucket_count(static_cast<std::int64_t>(combined_count));
  } else if (!number_of_bins.is_none()) {
    bins = nb::cast<int>(number_of_bins);
  }

  if (is_categorical) {
    nb::list expected_values = nb::list(expected_dist);
    nb::list new_values = nb::list(new_dist);
    nb::dict expected_counts = count_values(expected_values);
    nb::dict new_counts = count_values(new_values);
    nb::list combined = nb::list(expected_values);
    combined.extend(new_values);
    nb::list categories = nb::list(count_values(combined).attr("keys")());
    return nb::make_tuple(categorical_shares(expected_counts, categories, expected_count),
                          categorical_shares(new_counts, categories, new_count));
  }

  // Read in place: float64 samples are not copied.
  const DoubleSample expected_sample = double_sample(expected_dist);
  const DoubleSample actual_sample = double_sample(new_dist);
  const std::span<const double> expected = expected_sample.values;
  const std::span<const double> actual = actual_sample.values;
  std::vector<double> edges;
  if (!breakpoints.is_none()) {
    const DoubleSample given = double_sample(breakpoints);
    edges.assign(given.values.begin(), given.values.end());
  } else {
    if (bins < 1) throw common::InvalidArgument("number_of_bins must be at least 1");
    if (bucket_type == "bins") {
      double lo = NAN;
      double hi = NAN;
      {
        nb::gil_scoped_release release;
        std::tie(lo, hi) = value_range(expected, actual);
      }
      edges = equal_width_edges(bins, lo, hi);
    } else if (bucket_type == "quantiles") {
      std::vector<double> combined(expected.begin(), expected.end());
      combined.insert(combined.end(), actual.begin(), actual.end());
      std::vector<double> fractions;
      for (double position : percent_positions(bins)) fractions.push_back(position / 100.0);
      edges = quantiles_of(combined, fractions);
    } else if (bucket_type == "fixed") {
      edges = percent_positions(bins);
    } else {
      throw common::InvalidArgument("Unknown bucket type '" + bucket_type +
                                    "': use 'bins', 'quantiles' or 'fixed' (edges 0 to 100).");
    }
  }
  return nb::make_tuple(numeric_shares(expected, edges), numeric_shares(actual, edges));
}

nb::object scale_range(nb::object input, double min, double max) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(input.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    throw nb::python_error();
  }
  const bool is_double = buffer.itemsize == 8 && buffer.format != nullptr && std::string(buffer.format) == "d";
  if (is_double) {
    calculation_handlers::scale_range(
        std::span<double>(static_cast<double*>(buffer.buf), static_cast<std::size_t>(buffer.len / 8)), min, max);
  }
  PyBuffer_Release(&buffer);
  if (!is_double) throw common::TypeMismatch("scale_range needs a float64 array");
  return input;
}

}  // namespace pellar::core::calculation_handlers::py
