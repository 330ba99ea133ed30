/*
 * Exposes histogram and other calculation handlers to Python, together with the dictionaries that
 * serve as their registries. The dictionaries start empty and are attributes of the module, so
 * Python code can see them. The register functions add handlers by data type, and the two lookup
 * functions find them again, differing in what they give for an unregistered type.
 */
#include "bindings/nb_common.hpp"
#include "core/calculation_handlers/py/default_histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"

namespace pellar::bindings::core_calculation_handlers_bind {

// The parameter `core` does not hide the namespace `core` in the next line, since a name before
// `::` is looked up only among namespaces and types.
void bind_core_calculation_handlers(nb::module_& core) {
  using namespace core::calculation_handlers::py;
  nb::module_ handlers = def_submodule(core, "calculation_handlers");
  handlers.attr("GENERIC_CALCULATION_HANDLERS") = nb::dict();
  handlers.attr("HISTOGRAM_CALCULATION_HANDLERS") = nb::dict();
  // Comes after both dictionaries are set, so the module handed over already has them.
  keep_registry_module(handlers);
  // `number_of_bins` and `breakpoints` default to None, which leaves the choice of buckets to the
  // handler.
  handlers.def("default_histogram_handler", &default_histogram_handler, "expected_dist"_a, "new_dist"_a,
               "number_of_bins"_a.none() = nb::none(), "bucket_type"_a = "bins", "is_categorical"_a = false,
               "breakpoints"_a.none() = nb::none(), "kwargs"_a,
               "Bucket shares (expected, new) of two samples: equal-width ('bins'), equal-frequency ('quantiles') or "
               "fixed 0-100 ('fixed') buckets, or shares of distinct values when categorical.");
  handlers.def("scale_range", &scale_range, "input"_a, "min"_a, "max"_a,
               "Rescale a float64 array in place to run from min to max; returns it.");
  handlers.def("register_histogram_handler", &register_histogram_handler, "atype"_a, "handler"_a,
               "Register the histogram handler for exactly this data type.");
  handlers.def("proxy_calculation_for_type", &proxy_calculation_for_type, "calculation_name"_a, "atype"_a,
               "A decorator registering a handler of the named calculation for exactly this data type.");
  handlers.def("get_histogram_calculator", &get_histogram_calculator, "atype"_a,
               "The histogram handler of this data type, else the default one.");
  handlers.def("get_calculation_handler", &get_calculation_handler, "calculation_name"_a, "atype"_a,
               "The handler of the named calculation for this data type, or None.");
}

}  // namespace pellar::bindings::core_calculation_handlers_bind
