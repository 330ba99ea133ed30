#include "bindings/nb_common.hpp"
#include "spark/py/plugin_loader.hpp"

namespace pellar::bindings {

void bind_spark_plugin(nb::module_& m) {
  nb::module_ spark = nb::borrow<nb::module_>(m.attr("spark"));
  nb::module_ plugin = def_submodule(spark, "plugin");
  plugin.def("load_calculation_handlers", &spark::py::load_calculation_handlers,
             "Registers the Spark Kolmogorov-Smirnov test; returns the two frame classes and the histogram and "
             "test handlers.");
  plugin.def("load_accuracy_metrics", &spark::py::load_accuracy_metrics,
             "Registers and returns the Spark accuracy handlers.");
  plugin.def("load_bias_metrics", &spark::py::load_bias_metrics,
             "Registers and returns the Spark bias handlers and the Spark metric difference.");
  plugin.def("register_histogram_handlers", &spark::py::register_histogram_handlers, "handler"_a,
             "Registers the Spark histogram handler for both Spark frame classes.");
}

}  // namespace pellar::bindings
