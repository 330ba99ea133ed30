#include "bindings/nb_common.hpp"
#include "engine/utils/py/unique_columns.hpp"

namespace pellar::bindings {

void bind_engine_utils(nb::module_& engine) {
  nb::module_ utils = def_submodule(engine, "utils");
  nb::module_ data_utils = def_submodule(utils, "data_utils");
  data_utils.def("unique_cols_for_dataframe", &engine::utils::py::unique_cols_for_dataframe, "df"_a,
                 "One distinct text name per column of a pandas frame, in column order.");
}

}  // namespace pellar::bindings
