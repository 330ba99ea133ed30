#include "core/pipelines/py/eda_hellinger.hpp"

#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using measures::category_counts;
using measures::hellinger_from_counts;
using measures::hellinger_null;
using measures::SubsetDraws;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }
nb::object pandas() { return common::py::cached_module("pandas"); }

// The values of both samples as shared category codes, the first sample's first.
struct Coded {
  std::vector<std::int64_t> codes;
  std::int64_t first = 0;
  std::int64_t categories = 0;
  std::span<const std::int64_t> one() const { return {codes.data(), static_cast<std::size_t>(first)}; }
  std::span<const std::int64_t> two() const {
    return {codes.data() + first, codes.size() - static_cast<std::size_t>(first)};
  }
};

nb::object as_series(nb::handle sample) {
  nb::object series_type = pandas().attr("Series");
  if (nb::isinstance(sample, series_type)) return sample.attr("reset_index")("drop"_a = true);
  if (nb::isinstance(sample, numpy().attr("ndarray"))) return series_type(sample.attr("reshape")(-1));
  return series_type(common::py::as_list(sample), "dtype"_a = "object");
}

Coded coded(nb::handle dist1, nb::handle dist2) {
  nb::list parts;
  parts.append(as_series(dist1));
  if (dist2.is_valid()) parts.append(as_series(dist2));
  nb::object joined = pandas().attr("concat")(parts, "ignore_index"_a = true);
  nb::tuple factorized = common::py::as_tuple(pandas().attr("factorize")(joined, "use_na_sentinel"_a = false));
  nb::object contiguous = numpy().attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(contiguous);
  Coded out;
  out.codes.assign(view.data(), view.data() + view.shape(0));
  out.first = static_cast<std::int64_t>(nb::len(nb::handle(parts[0])));
  out.categories = static_cast<std::int64_t>(nb::len(nb::handle(factorized[1])));
  return out;
}

[[noreturn]] void zero_division() {
  PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
  throw nb::python_error();
}

double distance_of(const Coded& samples) {
  const auto n1 = samples.first;
  const auto n2 = static_cast<std::int64_t>(samples.codes.size()) - n1;
  if ((n1 == 0) != (n2 == 0)) zero_division();
  return hellinger_from_counts(category_counts(samples.one(), samples.categories), n1,
                               category_counts(samples.two(), samples.categories), n2);
}

// One draw from NumPy's global generator: the seed of a run's subsets.
std::uint64_t next_seed() { return nb::cast<std::uint64_t>(numpy().attr("random").attr("randint")(0, 2147483647LL)); }

[[noreturn]] void longer_subset(std::int64_t parent, std::int64_t subset) {
  throw common::InvalidArgument("boolean index did not match indexed array along dimension 0; dimension is " +
                                std::to_string(parent) + " but corresponding boolean dimension is " +
                                std::to_string(subset));
}

}  // namespace

double calculate_hellinger_distance(nb::handle dist1, nb::handle dist2) { return distance_of(coded(dist1, dist2)); }

nb::object calculate_subset_distance_dist(nb::handle parent_dist, nb::handle dist2, nb::handle distance_statistic,
                                          std::int64_t num_samples) {
  const auto parent_length = static_cast<std::int64_t>(nb::len(parent_dist));
  const auto other_length = static_cast<std::int64_t>(nb::len(dist2));
  const std::int64_t longer = std::max(parent_length, other_length);
  const std::int64_t shorter = std::min(parent_length, other_length);
  const std::uint64_t seed = next_seed();
  const std::int64_t entries = std::max<std::int64_t>(num_samples, 0);
  if (entries > 0 && longer != parent_length) longer_subset(parent_length, longer);
  nb::object null = numpy().attr("empty")(entries, "dtype"_a = "float64");
  if (entries == 0) return null;
  if (distance_statistic.is(common::py::held_object(kHellingerStatisticKey))) {
    const Coded parent = coded(parent_dist, nb::handle());
    const std::vector<double> values = hellinger_null(parent.codes, parent.categories, shorter, entries, seed);
    return numpy().attr("array")(nb::cast(values), "dtype"_a = "float64");
  }
  nb::handle source = parent_dist;
  nb::object converted;
  if (!nb::isinstance(parent_dist, numpy().attr("ndarray")) && !nb::isinstance(parent_dist, pandas().attr("Series"))) {
    converted = numpy().attr("asarray")(common::py::as_list(parent_dist), "dtype"_a = "object");
    source = converted;
  }
  SubsetDraws draws(shorter, longer, seed);
  for (std::int64_t i = 0; i < entries; ++i) {
    const std::vector<std::uint8_t> mask = draws.next_mask();
    nb::object selector = numpy().attr("asarray")(nb::cast(mask), "dtype"_a = "bool");
    null[nb::int_(i)] = distance_statistic(parent_dist, source[selector]);
  }
  return null;
}

nb::tuple hellinger_distance(nb::handle dist1, nb::handle dist2) {
  const Coded samples = coded(dist1, dist2);
  const double distance = distance_of(samples);
  const std::uint64_t seed = next_seed();
  const std::int64_t n1 = samples.first;
  const auto n2 = static_cast<std::int64_t>(samples.codes.size()) - n1;
  if (n2 > n1) longer_subset(n1, n2);
  const measures::NullCount count = measures::hellinger_null_count(samples.one(), samples.categories, n2,
                                                                   measures::kHellingerSubsets, seed, distance);
  return nb::make_tuple(distance, count.share());
}

}  // namespace pellar::core::pipelines::py
