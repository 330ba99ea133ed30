#include "core/metrics/py/categorical_metrics.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/py/import_cache.hpp"
#include "common/py/text_cells.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

nb::object categories_of(nb::handle sample) { return sample.attr("astype")("category").attr("cat").attr("categories"); }

// The values of a column of NumPy signed integers, which are its categories and never
// missing, as one contiguous array of 64-bit integers; nothing for any other column.
std::optional<nb::object> signed_integers(nb::handle series) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, numpy.attr("dtype")) || nb::cast<std::string>(dtype.attr("kind")) != "i") {
    return std::nullopt;
  }
  return numpy.attr("ascontiguousarray")(series.attr("to_numpy")(), "dtype"_a = "int64");
}

using TextSet = std::unordered_set<common::py::TextUnits, common::py::TextUnitsHash>;

// The distinct texts of a column of NumPy objects that holds only texts and missing values
// (None, NaN), which are its categories; nothing for any other column. The texts stay alive
// in the column while the set is used.
std::optional<TextSet> distinct_texts(nb::handle series) {
  nb::handle numpy = common::py::cached_module("numpy");
  if (!series.attr("dtype").equal(numpy.attr("dtype")("O"))) return std::nullopt;
  nb::object values = series.attr("to_numpy")();
  std::optional<TextSet> texts;
  common::py::read_object_cells(values, [&](std::span<PyObject* const> cells) {
    const std::optional<common::py::TextCodes> factorised = common::py::factorise_text_cells(cells, false);
    if (!factorised) return;
    texts.emplace();
    for (PyObject* text : factorised->firsts) texts->insert(common::py::text_units(text));
  });
  return texts;
}

std::span<const std::int64_t> int64_span(nb::handle array) {
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
  return {view.data(), view.shape(0)};
}

}  // namespace

nb::object missing_categories(nb::handle dataset, nb::handle comparison_dataset) {
  nb::handle series = common::py::cached_module("pandas").attr("Series");
  if (!nb::isinstance(dataset, series) || !nb::isinstance(comparison_dataset, series)) {
    throw nb::type_error("Both dataset and comparison_dataset must be of type pandas Series.");
  }
  const std::optional<nb::object> base_integers = signed_integers(dataset);
  const std::optional<nb::object> comparison_integers = signed_integers(comparison_dataset);
  if (base_integers && comparison_integers) {
    const std::span<const std::int64_t> base = int64_span(*base_integers);
    const std::span<const std::int64_t> comparison = int64_span(*comparison_integers);
    std::int64_t absent = 0;
    {
      nb::gil_scoped_release release;
      absent = values_absent_from(base, comparison);
    }
    return nb::int_(absent);
  }
  // Two columns of texts: the texts are compared as Python compares them, without pandas
  // factorising every row.
  const std::optional<TextSet> base_texts = distinct_texts(dataset);
  const std::optional<TextSet> comparison_texts = base_texts ? distinct_texts(comparison_dataset) : std::nullopt;
  if (base_texts && comparison_texts) {
    std::int64_t absent = 0;
    for (const common::py::TextUnits& text : *comparison_texts) absent += base_texts->contains(text) ? 0 : 1;
    return nb::int_(absent);
  }
  nb::object base = categories_of(dataset);
  nb::object comparison = categories_of(comparison_dataset);
  // Categories are distinct within each sample, so counting the comparison's categories
  // absent from the base is the size of the set difference.
  nb::object absent = comparison.attr("isin")(base).attr("__invert__")();
  return nb::int_(nb::cast<Py_ssize_t>(absent.attr("sum")()));
}

}  // namespace pellar::core::metrics::py
