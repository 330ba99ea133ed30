/*
 * Turns two Python samples into two sequences of bucket shares, and rescales a float64 buffer in
 * place. Categorical samples are first read into C++ vectors and counted there; when either cannot
 * be read that way, or their kinds differ, both are counted again with Python dicts. Numeric
 * samples are viewed as doubles, get common edges and one common rule for infinities, and are then
 * divided into shares. Python objects are touched only while the interpreter lock is held; the
 * counting in between runs without it.
 */
#include "core/calculation_handlers/py/default_histogram.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/numeric_shares.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/py/column_views.hpp"
#include "common/py/conversions.hpp"
#include "common/py/missing_markers.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::calculation_handlers::py {

using namespace nb::literals;

namespace {

// Counts per value by Python's equality, every missing marker counted as one value (None):
// NaN equals nothing, not even itself, and would otherwise make a category of each cell.
nb::dict count_values(nb::handle values) {
  // A dict keeps its keys in order of first insertion, and the handler relies on this to take the
  // category order from the combined sample.
  nb::dict counts;
  nb::object zero = nb::int_(0);
  nb::object one = nb::int_(1);
  const common::py::MissingMarkers markers;
  for (nb::handle value : values) {
    nb::handle key = markers.is_missing(value) ? nb::none() : value;
    nb::object current = counts.attr("get")(key, zero);
    counts[key] = current + one;
  }
  return counts;
}

// Walks the shared category list rather than the sample's own counts, so that both sides' results
// line up; a category absent from this sample gets 0.0. An empty sample gives an empty list, not
// zeros.
nb::list categorical_shares(const nb::dict& counts, const nb::list& categories, std::size_t samples) {
  nb::list shares;
  if (samples == 0) return shares;
  for (nb::handle category : categories) {
    const double count = counts.contains(category) ? nb::cast<double>(counts[category]) : 0.0;
    shares.append(count / static_cast<double>(samples));
  }
  return shares;
}

// A sample's values as the categorical counting sees them, read natively: integers and
// truth values (equal as Python numbers exactly when their int64 forms are equal), floats
// (NaN the missing category), and texts that are all plain `str` (equal exactly when their
// UTF-8 bytes are) or missing markers. Anything else (mixed objects, plain sequences) is
// counted through Python's own equality.
// Date-times (naive or zoned, by their instants) and durations, each as nanoseconds: two
// are equal as pandas' time stamps and time deltas are, exactly when their nanoseconds are,
// and never equal a number or each other's kind; NaT is missing.
struct CategoricalSample {
  enum class Kind { kIntegers, kFloats, kTexts, kDateTimes, kDurations } kind = Kind::kTexts;
  std::vector<std::int64_t> numbers;
  std::vector<double> floats;
  std::vector<std::string_view> texts;
  std::vector<std::uint8_t> missing;  // texts, date-times and durations: the missing values among them
  // Keeps the Python strings alive that `texts` points into: the views borrow each string's own
  // UTF-8 buffer, so they must not outlive this list.
  nb::object owner;
  std::size_t size() const {
    return kind == Kind::kFloats ? floats.size() : kind == Kind::kTexts ? texts.size() : numbers.size();
  }
};

// A sample of date-times or durations (a pandas category of them too, through its codes) as
// their nanoseconds, without a Python object per value; nothing for any other sample, or one
// whose instants do not fit in nanoseconds.
std::optional<CategoricalSample> instant_sample(nb::handle values) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object dtype = values.attr("dtype");
  nb::object instants = nb::borrow(values);
  nb::object codes;
  // For a category only the distinct categories are converted to nanoseconds; the codes are kept
  // to spread them over the rows further down.
  if (nb::isinstance(dtype, pandas.attr("CategoricalDtype"))) {
    codes = values.attr("cat").attr("codes").attr("to_numpy")("dtype"_a = "int64");
    instants = dtype.attr("categories");
    dtype = instants.attr("dtype");
  }
  // Converting to no zone leaves naive UTC times, so 12:00+02:00 and 10:00+00:00 become the same
  // number. A Series offers this through `dt`, the index of a category's values directly.
  if (nb::isinstance(dtype, pandas.attr("DatetimeTZDtype"))) {
    instants = nb::isinstance(instants, pandas.attr("Series")) ? instants.attr("dt").attr("tz_convert")(nb::none())
                                                               : instants.attr("tz_convert")(nb::none());
    dtype = instants.attr("dtype");
  }
  if (!datasets::py::numpy_kind_in(dtype, "Mm")) return std::nullopt;
  const bool durations = datasets::py::numpy_kind_in(dtype, "m");
  nb::object nanoseconds;
  try {
    // The cast to nanoseconds puts every input unit on one scale before the bits are viewed as
    // integers; without it equal instants stored in seconds and in milliseconds would differ.
    nanoseconds = numpy.attr("ascontiguousarray")(
        numpy.attr("asarray")(instants).attr("astype")(durations ? "m8[ns]" : "M8[ns]").attr("view")("int64"));
  } catch (nb::python_error& error) {
    // Only ordinary exceptions mean "use the fallback"; a KeyboardInterrupt, which does not derive
    // from Exception, goes on to the caller.
    if (!error.matches(PyExc_Exception)) throw;
    return std::nullopt;  // beyond the nanoseconds' range: compared as pandas compares them
  }
  auto read = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(nanoseconds);
  // NumPy stores NaT as the smallest int64, in date-times and durations alike.
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  CategoricalSample sample;
  sample.kind = durations ? CategoricalSample::Kind::kDurations : CategoricalSample::Kind::kDateTimes;
  if (codes.is_valid()) {
    auto coded = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
    const auto known = static_cast<std::int64_t>(read.shape(0));
    sample.numbers.resize(coded.shape(0));
    for (std::size_t row = 0; row < sample.numbers.size(); ++row) {
      const std::int64_t code = coded.data()[row];
      // Pandas marks a missing cell with code -1, which must not be used as an index. With
      // categories [d0, d1], the codes [1, -1, 0] give [d1, NaT, d0].
      sample.numbers[row] = code < 0 || code >= known ? kNaT : read.data()[code];
    }
  } else {
    sample.numbers.assign(read.data(), read.data() + read.shape(0));
  }
  sample.missing.resize(sample.numbers.size());
  for (std::size_t row = 0; row < sample.numbers.size(); ++row) sample.missing[row] = sample.numbers[row] == kNaT;
  return sample;
}

// Picks the native form from the array's dtype kind. An empty result is no error: it tells the
// caller to count through Python instead.
std::optional<CategoricalSample> categorical_sample(nb::handle values) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object array;
  const bool series = nb::isinstance(values, pandas.attr("Series"));
  if ((series || nb::isinstance(values, numpy.attr("ndarray"))) && nb::cast<std::int64_t>(values.attr("ndim")) == 1) {
    // Tried before the dtype checks below, because zoned and category Series have dtypes that are
    // not NumPy's and would be turned away there.
    if (std::optional<CategoricalSample> instants = instant_sample(values)) return instants;
  }
  if (nb::isinstance(values, numpy.attr("ndarray"))) {
    array = nb::borrow(values);
  } else if (series) {
    // Series with a pandas extension dtype are left to Python's equality.
    if (!nb::isinstance(values.attr("dtype"), numpy.attr("dtype"))) return std::nullopt;
    array = values.attr("to_numpy")();
  } else {
    return std::nullopt;
  }
  if (nb::cast<std::int64_t>(array.attr("ndim")) != 1) return std::nullopt;
  const auto kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
  CategoricalSample sample;
  if (kind == "f") {
    sample.kind = CategoricalSample::Kind::kFloats;
    nb::object numbers = numpy.attr("ascontiguousarray")(array, "dtype"_a = "float64");
    auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(numbers);
    sample.floats.assign(view.data(), view.data() + view.shape(0));
    return sample;
  }
  if (kind == "i" || kind == "u" || kind == "b") {
    sample.kind = CategoricalSample::Kind::kIntegers;
    nb::object numbers = numpy.attr("ascontiguousarray")(array, "dtype"_a = "int64");
    auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(numbers);
    sample.numbers.assign(view.data(), view.data() + view.shape(0));
    return sample;
  }
  if (kind != "O") return std::nullopt;
  nb::list objects = nb::list(array.attr("tolist")());
  sample.texts.reserve(objects.size());
  sample.missing.reserve(objects.size());
  const common::py::MissingMarkers markers;
  for (nb::handle value : objects) {
    // The exact check turns away subclasses of str, which may define an equality of their own that
    // a comparison of bytes would ignore.
    if (!PyUnicode_CheckExact(value.ptr())) {
      if (!markers.is_missing(value)) return std::nullopt;
      // An empty view holds the missing value's place, so that `texts` and `missing` keep the same
      // length: ["a", None, "b"] gives the flags 0, 1, 0.
      sample.texts.emplace_back();
      sample.missing.push_back(1);
      continue;
    }
    sample.missing.push_back(0);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    // A string with a lone surrogate has no UTF-8 form. The pending Python error must be cleared,
    // since returning nothing is a normal outcome here and later Python calls would otherwise run
    // with an error set.
    if (utf8 == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    sample.texts.emplace_back(utf8, static_cast<std::size_t>(size));
  }
  sample.owner = objects;
  return sample;
}

// Counterpart of `categorical_shares` for counts already aligned by category; an empty sample
// likewise gives an empty list.
nb::list shares_of(const std::vector<std::int64_t>& counts, std::size_t samples) {
  nb::list shares;
  if (samples == 0) return shares;
  for (std::int64_t count : counts) shares.append(static_cast<double>(count) / static_cast<double>(samples));
  return shares;
}

// The categorical shares counted natively, or nothing when the samples need Python's equality.
std::optional<nb::tuple> native_categorical_shares(nb::handle expected_dist, nb::handle new_dist) {
  std::optional<CategoricalSample> expected = categorical_sample(expected_dist);
  if (!expected) return std::nullopt;
  std::optional<CategoricalSample> actual = categorical_sample(new_dist);
  // Samples of different kinds go to Python, where an integer 1 and a float 1.0 are one category;
  // their native forms sit in different vectors and cannot be matched here.
  if (!actual || actual->kind != expected->kind) return std::nullopt;
  CategoryCounts counts;
  {
    // The counting reads only C++ vectors and the text buffers held by `owner`, so it needs no
    // lock. The block ends before the result lists are built, because creating Python objects
    // needs the lock again.
    nb::gil_scoped_release release;
    switch (expected->kind) {
      case CategoricalSample::Kind::kIntegers:
        // Integers and truth values have no missing form, so no flags are passed; for floats NaN
        // itself marks the missing values.
        counts = category_counts(expected->numbers, actual->numbers);
        break;
      case CategoricalSample::Kind::kFloats:
        counts = category_counts(expected->floats, actual->floats);
        break;
      case CategoricalSample::Kind::kTexts:
        counts = category_counts(expected->texts, actual->texts, expected->missing, actual->missing);
        break;
      case CategoricalSample::Kind::kDateTimes:
      case CategoricalSample::Kind::kDurations:
        counts = category_counts(expected->numbers, actual->numbers, expected->missing, actual->missing);
        break;
    }
  }
  return nb::make_tuple(shares_of(counts.first, expected->size()), shares_of(counts.second, actual->size()));
}

}  // namespace

nb::tuple default_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                    const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                    nb::kwargs) {
  const std::size_t expected_count = nb::len(expected_dist);
  const std::size_t new_count = nb::len(new_dist);
  const std::size_t combined_count = expected_count + new_count;

  // Stays 0 when only breakpoints are given; it is then never read, since the edges come from the
  // breakpoints.
  int bins = 0;
  if (number_of_bins.is_none() && breakpoints.is_none()) {
    // Two empty samples have no shares (rather than a failing logarithm of zero).
    if (combined_count == 0) return nb::make_tuple(nb::list(), nb::list());
    // For 10000 values together, 1 + 3.322 * 4 = 14.288 gives 14 buckets; for 100 values, 7.644
    // rounds to 8 and is raised to 10.
    bins = default_bucket_count(static_cast<std::int64_t>(combined_count));
  } else if (!number_of_bins.is_none()) {
    bins = nb::cast<int>(number_of_bins);
  }

  if (is_categorical) {
    if (std::optional<nb::tuple> shares = native_categorical_shares(expected_dist, new_dist)) return *shares;
    nb::list expected_values = nb::list(expected_dist);
    nb::list new_values = nb::list(new_dist);
    nb::dict expected_counts = count_values(expected_values);
    nb::dict new_counts = count_values(new_values);
    // Expected values go first, so they lead the category order. Expected [b, a] and new [c, a]
    // give the categories b, a, c and the shares [0.5, 0.5, 0] and [0, 0.5, 0.5].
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
    // Copied, because `given` ends with this block while the edges are used after it.
    edges.assign(given.values.begin(), given.values.end());
  }
  std::vector<double> expected_shares;
  std::vector<double> actual_shares;
  {
    nb::gil_scoped_release release;
    if (breakpoints.is_none()) edges = numeric_bucket_edges(expected, actual, bins, bucket_type);
    // Decided once from both samples, so that an infinity is treated alike on each side. With
    // breakpoints from 0 to 10 and a greatest finite value of 9, +inf is counted in the last
    // bucket; if either sample holds 12, +inf is dropped from both.
    const OuterInfinities outer = outer_infinities(value_range(expected, actual), edges);
    expected_shares = bucket_shares(expected, edges, outer);
    actual_shares = bucket_shares(actual, edges, outer);
  }
  // A sample without any present value gives an array of length 0, whatever the length of the
  // other.
  return nb::make_tuple(datasets::py::to_numpy(expected_shares), datasets::py::to_numpy(actual_shares));
}

nb::object scale_range(nb::object input, double min, double max) {
  Py_buffer buffer;
  // Asks for a writable, C-contiguous buffer, so a read-only or strided array fails here with
  // Python's own error before anything is changed.
  if (PyObject_GetBuffer(input.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    throw nb::python_error();
  }
  const bool is_double = buffer.itemsize == 8 && buffer.format != nullptr && std::string(buffer.format) == "d";
  if (is_double) {
    // The qualified name reaches the span version in the enclosing namespace, which this
    // function's own name hides. `len` is in bytes, hence the division by 8; an array of several
    // dimensions is scaled as one flat run.
    calculation_handlers::scale_range(
        std::span<double>(static_cast<double*>(buffer.buf), static_cast<std::size_t>(buffer.len / 8)), min, max);
  }
  // Released before the type check throws, since an acquired buffer has to be given back on the
  // mismatch path too.
  PyBuffer_Release(&buffer);
  if (!is_double) throw common::TypeMismatch("scale_range needs a float64 array");
  return input;
}

}  // namespace pellar::core::calculation_handlers::py
