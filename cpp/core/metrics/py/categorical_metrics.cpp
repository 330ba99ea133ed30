#include "core/metrics/py/categorical_metrics.hpp"

#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::core::metrics::py {
namespace {

nb::object categories_of(nb::handle sample) { return sample.attr("astype")("category").attr("cat").attr("categories"); }

}  // namespace

nb::object missing_categories(nb::handle dataset, nb::handle comparison_dataset) {
  nb::handle series = common::py::cached_module("pandas").attr("Series");
  if (!nb::isinstance(dataset, series) || !nb::isinstance(comparison_dataset, series)) {
    // The scans hand the two samples on by position, past the named dispatch: samples of
    // another kind (Spark frames) go to the handler registered for their class.
    nb::object handler =
        family_module(kCategoricalModule).attr("get_proxy_metric_handler")("check_missing_categories", dataset.type());
    if (!handler.is_none() && comparison_dataset.type().is(dataset.type())) {
      return handler(nb::arg("dataset") = dataset, nb::arg("comparison_dataset") = comparison_dataset);
    }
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
