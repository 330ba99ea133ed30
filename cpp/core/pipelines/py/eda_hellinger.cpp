/*
 * Measures how far apart the value frequencies of two samples are, and how unusual that distance
 * is among random subsets of the first sample. Samples become pandas Series, then category counts
 * or codes, read natively where possible and through pandas' factorisation otherwise. The distance
 * needs only the counts, while the subset draws need the first sample's codes. Seeds come from
 * NumPy's global generator, so the number and order of those draws are part of the behaviour.
 */
#include "core/pipelines/py/eda_hellinger.hpp"

#include <nanobind/ndarray.h>
#include "common/py/container_casters.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/measures/hellinger.hpp"
#include "core/pipelines/sample_codes.hpp"
#include "core/pipelines/subset_draws.hpp"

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
  // Codes run from 0 to categories - 1 and index the count vectors. The spans below point into
  // this vector, so they end with it and must not be kept across a resize.
  std::vector<std::int64_t> codes;
  std::int64_t first = 0;
  std::int64_t categories = 0;
  std::span<const std::int64_t> one() const { return {codes.data(), static_cast<std::size_t>(first)}; }
  std::span<const std::int64_t> two() const {
    return {codes.data() + first, codes.size() - static_cast<std::size_t>(first)};
  }
};

// Brings a sample to one dimension with a plain index. An array of shape (2, 3) becomes six
// values; other sequences are held as objects, so [1, None] is not turned into floats.
nb::object as_series(nb::handle sample) {
  nb::object series_type = pandas().attr("Series");
  if (nb::isinstance(sample, series_type)) return sample.attr("reset_index")("drop"_a = true);
  if (nb::isinstance(sample, numpy().attr("ndarray"))) return series_type(sample.attr("reshape")(-1));
  return series_type(common::py::as_list(sample), "dtype"_a = "object");
}

// The codes of both samples by pandas' own factorisation, for the values only Python compares.
Coded coded(nb::handle one, nb::handle two) {
  nb::list parts;
  parts.append(one);
  if (two.is_valid()) parts.append(two);
  nb::object joined = pandas().attr("concat")(parts, "ignore_index"_a = true);
  // Missing values get a category of their own; the sentinel would be -1, which cannot index the
  // counts.
  nb::tuple factorized = common::py::as_tuple(pandas().attr("factorize")(joined, "use_na_sentinel"_a = false));
  nb::object contiguous = numpy().attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(contiguous);
  Coded out;
  // Copied out, because the view reads memory owned by a Python array that goes away with this
  // call.
  out.codes.assign(view.data(), view.data() + view.shape(0));
  out.first = static_cast<std::int64_t>(nb::len(nb::handle(parts[0])));
  out.categories = static_cast<std::int64_t>(nb::len(nb::handle(factorized[1])));
  return out;
}

datasets::py::FrameTable sample_table(nb::handle series) {
  datasets::py::FrameTable table;
  datasets::py::add_columns(table, series);
  return table;
}

// One sample's codes read natively, where its values compare as numbers or as texts.
std::optional<Coded> native_coded(const datasets::py::FrameTable& table) {
  std::optional<SampleCodes> codes = first_appearance_codes(table.table->column(0));
  if (!codes) return std::nullopt;
  Coded out;
  out.codes = std::move(codes->codes);
  out.first = static_cast<std::int64_t>(out.codes.size());
  out.categories = codes->categories;
  return out;
}

// Both samples' category counts read natively, or nothing when only Python compares their values.
std::optional<calculation_handlers::CategoryCounts> native_counts(const datasets::py::FrameTable& first,
                                                                  const datasets::py::FrameTable& second) {
  return calculation_handlers::table_category_counts(first.table->column(0), {}, second.table->column(0), {});
}

// Sets Python's error first, since python_error takes over the error that is pending when it is
// constructed.
[[noreturn]] void zero_division() {
  PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
  throw nb::python_error();
}

double counted_distance(std::span<const std::int64_t> counts1, std::int64_t n1, std::span<const std::int64_t> counts2,
                        std::int64_t n2) {
  // Raises when exactly one sample is empty, since its frequencies would divide by zero. Two empty
  // samples pass on to hellinger_from_counts.
  if ((n1 == 0) != (n2 == 0)) zero_division();
  return hellinger_from_counts(counts1, n1, counts2, n2);
}

double distance_of(const Coded& samples) {
  const auto n1 = samples.first;
  const auto n2 = static_cast<std::int64_t>(samples.codes.size()) - n1;
  return counted_distance(category_counts(samples.one(), samples.categories), n1,
                          category_counts(samples.two(), samples.categories), n2);
}

// The distance of two samples and the codes of the first, as the significance draws from it.
struct Measured {
  double distance = 0.0;
  Coded first;  // the first sample's codes only
  std::int64_t n2 = 0;
};

// Takes the native route only if both the counts and the first sample's codes can be read that
// way; otherwise both samples are coded together.
Measured measured(nb::handle dist1, nb::handle dist2) {
  nb::object one = as_series(dist1);
  nb::object two = as_series(dist2);
  Measured out;
  out.n2 = static_cast<std::int64_t>(nb::len(two));
  const datasets::py::FrameTable first_table = sample_table(one);
  if (const auto counts = native_counts(first_table, sample_table(two))) {
    if (std::optional<Coded> first = native_coded(first_table)) {
      out.first = std::move(*first);
      out.distance = counted_distance(counts->first, out.first.first, counts->second, out.n2);
      return out;
    }
  }
  out.first = coded(one, two);
  out.distance = distance_of(out.first);
  // Drops the second sample's codes, which distance_of needed just before. The category count
  // stays joint: codes 0, 1, 1, 2 with first 2 shrink to 0, 1, and categories remains 3.
  out.first.codes.resize(static_cast<std::size_t>(out.first.first));
  return out;
}

// One draw from NumPy's global generator: the seed of a run's subsets.
std::uint64_t next_seed() { return nb::cast<std::uint64_t>(numpy().attr("random").attr("randint")(0, 2147483647LL)); }

}  // namespace

double calculate_hellinger_distance(nb::handle dist1, nb::handle dist2) {
  nb::object one = as_series(dist1);
  nb::object two = as_series(dist2);
  if (const auto counts = native_counts(sample_table(one), sample_table(two))) {
    return counted_distance(counts->first, static_cast<std::int64_t>(nb::len(one)), counts->second,
                            static_cast<std::int64_t>(nb::len(two)));
  }
  return distance_of(coded(one, two));
}

nb::object calculate_subset_distance_dist(nb::handle parent_dist, nb::handle dist2, nb::handle distance_statistic,
                                          std::int64_t num_samples) {
  const auto parent_length = static_cast<std::int64_t>(nb::len(parent_dist));
  const auto other_length = static_cast<std::int64_t>(nb::len(dist2));
  const SubsetDrawPlan plan = plan_subset_draws(parent_length, other_length, num_samples);
  // Drawn before the refusal and the empty result, so NumPy's generator moves on by one draw in
  // those cases too.
  const std::uint64_t seed = next_seed();
  if (plan.refusal) throw common::InvalidArgument(*plan.refusal);
  const std::int64_t entries = plan.entries;
  nb::object null = numpy().attr("empty")(entries, "dtype"_a = "float64");
  if (entries == 0) return null;
  // Identity with the held function selects the native draws. Any other callable, even a wrapper
  // around the same function, takes the loop below.
  if (distance_statistic.is(common::py::held_object(kHellingerStatisticKey))) {
    nb::object series = as_series(parent_dist);
    std::optional<Coded> native = native_coded(sample_table(series));
    const Coded parent = native ? std::move(*native) : coded(series, nb::handle());
    const std::vector<double> values = hellinger_null(parent.codes, parent.categories, plan.shorter, entries, seed);
    return numpy().attr("array")(nb::cast(values), "dtype"_a = "float64");
  }
  nb::handle source = parent_dist;
  nb::object converted;
  // A plain sequence cannot be indexed by a boolean array, so the subsets are cut from an object
  // array. The statistic still receives parent_dist as it was passed.
  if (!nb::isinstance(parent_dist, numpy().attr("ndarray")) && !nb::isinstance(parent_dist, pandas().attr("Series"))) {
    converted = numpy().attr("asarray")(common::py::as_list(parent_dist), "dtype"_a = "object");
    source = converted;
  }
  SubsetDraws draws(plan.shorter, plan.longer, seed);
  for (std::int64_t i = 0; i < entries; ++i) {
    const std::vector<std::uint8_t> mask = draws.next_mask();
    // The bool type matters: the mask 1, 0, 1 selects elements 0 and 2, whereas as integers it
    // would pick positions 1, 0 and 1.
    nb::object selector = numpy().attr("asarray")(nb::cast(mask), "dtype"_a = "bool");
    // Fills one slot of the uninitialised array per draw. The result must convert to a float, and
    // an exception from the statistic ends the run.
    null[nb::int_(i)] = distance_statistic(parent_dist, source[selector]);
  }
  return null;
}

// The distance comes first, so an error in measuring leaves NumPy's generator untouched; the seed
// is then taken before the size check.
nb::tuple hellinger_distance(nb::handle dist1, nb::handle dist2) {
  const Measured samples = measured(dist1, dist2);
  const std::uint64_t seed = next_seed();
  const std::int64_t n1 = samples.first.first;
  const std::int64_t n2 = samples.n2;
  // This plan is made for its refusal alone, with a single subset requested; the actual draws
  // happen in hellinger_null_count.
  if (const SubsetDrawPlan plan = plan_subset_draws(n1, n2, 1); plan.refusal)
    throw common::InvalidArgument(*plan.refusal);
  // Categories of the second sample alone count nothing in either draw: the first's suffice.
  const measures::NullCount count = measures::hellinger_null_count(samples.first.one(), samples.first.categories, n2,
                                                                   measures::kHellingerSubsets, seed, samples.distance);
  return nb::make_tuple(samples.distance, count.share());
}

}  // namespace pellar::core::pipelines::py
