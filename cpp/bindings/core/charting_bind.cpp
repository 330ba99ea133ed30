/*
 * Publishes the data profile and summary histogram functions as `core.charting`, and holds the
 * module object under a key for C++ code to find.
 */
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "core/db/py/charting.hpp"
#include "core/db/py/handlers.hpp"

namespace pellar::bindings::core_charting_bind {

void bind_core_charting(nb::module_& core) {
  namespace dbpy = core::db::py;
  nb::module_ m = def_submodule(core, "charting");
  common::py::hold_object(dbpy::kChartingModuleKey, m);
  m.def("create_data_profile_records", &dbpy::create_data_profile_records, "adata_profile"_a);
  // Without `group_by` the function receives None.
  m.def("generate_data_profile", &dbpy::generate_data_profile, "dataset"_a, "group_by"_a.none() = nb::none());
  m.def("generate_summary_histograms", &dbpy::generate_summary_histograms, "dataset"_a, "bins"_a = 15,
        "Generates summary histograms of a dataframe");
  // `index` may be None but must still be passed, as must `use_int_bins`; neither has a default.
  m.def("str_index", &dbpy::str_index, "index"_a.none(), "use_int_bins"_a, "Convert index value to a string");
  m.def("record_dataprofile", &dbpy::record_dataprofile, "snapshot"_a,
        "Record and submit data profiles for datasets belonging to a snapshot");
  m.def("record_distributions", &dbpy::record_distributions, "snapshot"_a);
}

}  // namespace pellar::bindings::core_charting_bind
