/*
 * Defines the built-in correlation measures and fills the native module with them. Each body
 * converts two Python sequences to numeric or coded samples, checks their lengths, releases the
 * GIL and calls a numeric kernel. Installation binds the record class, creates the registry list
 * and keeps both, then passes each body through the same wrap-and-register operation that custom
 * measures use. The contingency-table function stands apart: it is a plain computation and is not
 * registered here.
 */
#include "core/measures/py/measures.hpp"

#include <limits>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/measures/correlation_kernels.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"

namespace pellar::core::measures::py {
namespace {

using namespace nb::literals;
using calculation_handlers::py::coded_sample;
using calculation_handlers::py::CodedSample;
using calculation_handlers::py::double_sample;
using calculation_handlers::py::DoubleSample;
// The result for a sample too short to correlate, where mismatched lengths raise instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require_equal_lengths(std::size_t x, std::size_t y) {
  if (x != y) {
    throw nb::value_error(
        ("x and y must have the same length, got " + std::to_string(x) + " and " + std::to_string(y)).c_str());
  }
}

double pearsons_body(nb::handle x, nb::handle y) {
  const DoubleSample xs = double_sample(x);
  // The short-sample tests come before the length comparison, so one value against five gives NaN,
  // while three against five raises ValueError.
  if (xs.values.size() < 2) return kNaN;
  const DoubleSample ys = double_sample(y);
  if (ys.values.size() < 2) return kNaN;
  require_equal_lengths(xs.values.size(), ys.values.size());
  // Declared after the samples, so it is destroyed first: the GIL is held again by the time xs and
  // ys are destroyed.
  nb::gil_scoped_release release;
  return pearson(xs.values, ys.values);
}

// Whether a sample holds text or other objects rather than numbers (its dtype's kind).
bool holds_text(nb::handle values) {
  // An object with its own dtype is not converted; anything else goes through numpy, so a list
  // such as ["yes", "no"] reports kind U and counts as text, while [0, 1] does not.
  nb::object dtype = nb::hasattr(values, "dtype")
                         ? nb::object(values.attr("dtype"))
                         : nb::object(common::py::cached_module("numpy").attr("asarray")(values).attr("dtype"));
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  return kind == "O" || kind == "U" || kind == "S";
}

// A binary variable given as numbers is used as it is; given as text (a yes/no label), its two
// categories are coded 0 and 1 in order of first appearance, a missing value as NaN.
double pointbiserial_body(nb::handle x, nb::handle y) {
  if (!holds_text(x)) return pearsons_body(x, y);
  const CodedSample xs = coded_sample(x);
  // Only more than two categories are refused; a sample with a single category passes on to the
  // kernel.
  if (xs.count > 2) {
    throw common::InvalidArgument("pointbiserial needs a binary variable; x holds " + std::to_string(xs.count) +
                                  " categories.");
  }
  std::vector<double> coded(xs.codes.size());
  // Negative codes mark missing values: codes 0, 1, -1, 0 become 0.0, 1.0, NaN, 0.0, which keeps
  // every position aligned with y.
  for (std::size_t i = 0; i < coded.size(); ++i) coded[i] = xs.codes[i] < 0 ? kNaN : static_cast<double>(xs.codes[i]);
  if (coded.size() < 2) return kNaN;
  const DoubleSample ys = double_sample(y);
  if (ys.values.size() < 2) return kNaN;
  require_equal_lengths(coded.size(), ys.values.size());
  nb::gil_scoped_release release;
  return pearson(coded, ys.values);
}

double spearmans_body(nb::handle x, nb::handle y) {
  const DoubleSample xs = double_sample(x);
  const DoubleSample ys = double_sample(y);
  // Unlike Pearson's body, this one has no short-sample test, so one value against five raises,
  // and short samples of equal length are left to the kernel.
  require_equal_lengths(xs.values.size(), ys.values.size());
  nb::gil_scoped_release release;
  return spearman(xs.values, ys.values);
}

double cramersv_body(nb::handle x, nb::handle y) {
  // Only x is tested, before any coding is done; a y of another length is caught by the comparison
  // below once x has two or more values.
  if (nb::len(x) < 2) return kNaN;
  const CodedSample xs = coded_sample(x);
  const CodedSample ys = coded_sample(y);
  require_equal_lengths(xs.codes.size(), ys.codes.size());
  nb::gil_scoped_release release;
  return cramers_v(xs.codes, xs.count, ys.codes, ys.count);
}

// A measure of categories in x against numbers in y.
template <double (*Kernel)(std::span<const std::int64_t>, std::int64_t, std::span<const double>)>
double categories_against_numbers(nb::handle x, nb::handle y) {
  if (nb::len(x) < 2) return kNaN;
  const CodedSample xs = coded_sample(x);
  const DoubleSample ys = double_sample(y);
  require_equal_lengths(xs.codes.size(), ys.values.size());
  nb::gil_scoped_release release;
  // The kernel is a template argument, so each instantiation is a plain function whose address
  // measure_body can take.
  return Kernel(xs.codes, xs.count, ys.values);
}

nb::object measure_body(double (*body)(nb::handle, nb::handle), const char* name, const char* doc) {
  return nb::cpp_function(body, nb::arg("x"), nb::arg("y"), nb::name(name), doc);
}

}  // namespace

nb::object correlation_measure(nb::object custom_measure_callable) {
  // Looks the registry up through the held-object store, so it works only after
  // keep_measures_module has run.
  return register_measure(correlation_measures_registry(),
                          MeasureFunction::wrap(MeasureKind::kCorrelation, custom_measure_callable));
}

double association(nb::handle contingency_table) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object table = numpy.attr("asarray")(contingency_table, "dtype"_a = nb::object(numpy.attr("float64")));
  // Must precede the shape reads, since a one-dimensional array has no shape[1]. A 2 by 3 table
  // passes on as rows 2, columns 3 and six cells.
  if (nb::cast<int>(table.attr("ndim")) != 2) throw nb::value_error("a contingency table has two dimensions");
  const auto rows = nb::cast<std::size_t>(table.attr("shape")[0]);
  const auto columns = nb::cast<std::size_t>(table.attr("shape")[1]);
  const DoubleSample cells = double_sample(table);
  // The qualifier is needed: inside this namespace the bare name finds this function, not the
  // kernel.
  return measures::association(cells.values, rows, columns);
}

void install_correlation_measures(nb::module_& module) {
  nb::object measure = bind_measure_class(module);
  nb::handle typing = common::py::cached_module("typing");
  nb::object sequence = typing.attr("Sequence")[typing.attr("Any")];
  // The outer tuple holds the two items of the subscript, the parameter types and the result; the
  // inner one holds the two parameter types. The record class is bound first because the alias
  // refers to it.
  module.attr("MeasureCallback") = typing.attr("Callable")[nb::make_tuple(nb::make_tuple(sequence, sequence), measure)];
  module.attr("CORRELATION_MEASURES") = nb::list();
  // Has to come after the class and the list are set and before the first registration below,
  // which fetches this list from the store.
  keep_measures_module(module);

  // Each assignment also registers its measure, so the order of these statements is the order of
  // the registry; moving one changes what callers see when they iterate over it.
  module.attr("pearsons") = correlation_measure(measure_body(
      &pearsons_body, "pearsons", "Pearson's product-moment correlation of two numeric sequences (-1 to 1)."));
  module.attr("spearmans") = correlation_measure(measure_body(
      &spearmans_body, "spearmans", "Spearman's rank correlation of two sequences, ties given average ranks."));
  module.attr("cramersv") = correlation_measure(
      measure_body(&cramersv_body, "cramersv", "Cramér's V of two categorical sequences (0 to 1)."));
  module.attr("pointbiserial") = correlation_measure(
      measure_body(&pointbiserial_body, "pointbiserial",
                   "Point-biserial correlation of a binary variable with a continuous one; a binary variable given "
                   "as text is coded 0 and 1 in order of first appearance."));
  module.attr("rankbiserial") = correlation_measure(measure_body(
      &categories_against_numbers<rank_biserial>, "rankbiserial",
      "The signed rank-biserial correlation of the pair of categories of x that differ most in y (-1 to 1)."));
  module.attr("epsilonSquare") =
      correlation_measure(measure_body(&categories_against_numbers<epsilon_squared>, "epsilonSquare",
                                       "Epsilon-squared effect size of the Kruskal-Wallis test of y grouped by x."));
}

}  // namespace pellar::core::measures::py
