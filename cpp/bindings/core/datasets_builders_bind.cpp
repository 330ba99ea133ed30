#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/dataset_builders.hpp"

namespace pellar::bindings {

using namespace core::datasets::py;

namespace {
constexpr const char* kSimple = "pellar_navlet.core.datasets.builders.simple_dataset_builder";
constexpr const char* kBias = "pellar_navlet.core.datasets.builders.bias_dataset_builder";
}  // namespace

void bind_core_datasets_builders(nb::module_& datasets) {
  nb::module_ builders = def_submodule(datasets, "builders");
  nb::module_ simple = def_submodule(builders, "simple_dataset_builder");
  simple.attr("__doc__") = "The builder of plain pandas datasets.";
  nb::object dataset_error = new_exception(simple, "pellar_navlet.core.datasets.builders.simple_dataset_builder.DatasetError",
                                           "Base class for dataset errors", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kDatasetError, dataset_error);
  nb::object simple_builder = make_simple_dataset_builder(kSimple);
  simple.attr("SimpleDatasetBuilder") = simple_builder;
  nb::module_ bias = def_submodule(builders, "bias_dataset_builder");
  bias.attr("__doc__") = "The builder of pandas datasets with a protected attribute.";
  bias.attr("BiasDatasetBuilder") = make_bias_dataset_builder(kBias, simple_builder);
}

}  // namespace pellar::bindings
