#include "core/metrics/py/categorical_metrics.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::core::metrics::py {
namespace {

nb::object categories_of(nb::handle sample) { return sample.attr("astype")("category").attr("cat").attr("categories"); }

}  // namespace

nb::object missing_categories(nb::handle dataset, nb::handle comparison_dataset) {
  nb::handle series = common::py::cached_module("pandas").attr("Series");
  if (!nb::isinstance(dataset, series) || !nb::isinstance(comparison_dataset, series)) {
    throw nb::type_error("Both dataset and comparison_dataset must be of type pandas Series.");
  }
  nb::object base = categories_of(dataset);
  nb::object comparison = categories_of(comparison_dataset);
  // Categories are distinct within each sample, so counting the comparison's categories
  // absent from the base is the size of the set difference.
  nb::object absent = comparison.attr("isin")(base).attr("__invert__")();
  return nb::int_(nb::cast<Py_ssize_t>(absent.attr("sum")()));
}

}  // namespace pellar::core::metrics::py
