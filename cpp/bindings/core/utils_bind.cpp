/*
 * Publishes the core helper functions as the Python submodule `core.utils`. The entries defined
 * here wrap C++ functions directly, while two more are function objects borrowed from
 * `core.datasets.utils`, so that module must be filled before this runs.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/utils/py/library_utils.hpp"

namespace pellar::bindings::core_utils_bind {

void bind_core_utils(nb::module_& core) {
  using namespace core::utils::py;
  nb::module_ utils = def_submodule(core, "utils");
  utils.def("abscorrcoef", &abscorrcoef, "x"_a, "y"_a, "Absolute correlation coefficient; 0.0 when undefined.");
  utils.def("safecorrcoef", &safecorrcoef, "x"_a, "y"_a, "Correlation coefficient; 0.0 when undefined.");
  utils.def("flag_biased_groups", &flag_biased_groups, "metric_group"_a, "cutoff"_a,
            "The most biased groups: the top share `cutoff` by value, those above 0.");
  // `.none()` lets None itself be pickled; without it nanobind would reject the call with a
  // TypeError.
  utils.def("save_obj", &save_obj, "obj"_a.none(), "name"_a, "path"_a, "Pickle an object to path/name.pkl.");
  utils.def("load_obj", &load_obj, "name"_a, "path"_a, "Load the object pickled in path/name.pkl.");
  utils.def("_get_sample_data_path", &get_sample_data_path, "folder_name"_a = "sample_data",
            "A data folder of the library's core package.");
  utils.def("load_sample", &load_sample, "filename"_a, "Load a packaged sample (.pkl before .csv).");
  // These are aliases, not second bindings: both modules share one function object, and a missing
  // attribute raises here and stops the import.
  nb::object dataset_utils = core.attr("datasets").attr("utils");
  utils.attr("guess_cont_cat_col") = dataset_utils.attr("guess_cont_cat_col");
  utils.attr("split_dataset") = dataset_utils.attr("split_dataset");
}

}  // namespace pellar::bindings::core_utils_bind
