/*
 * Assembles the `core` Python module by creating it and passing it to one binder per area. The
 * binders are declared here by hand instead of through headers, and `bind_core` calls them in a
 * fixed order. An area appears in Python only if its binder is both declared and called here.
 */
#include "bindings/nb_common.hpp"

namespace pellar::bindings::core_config_bind {
// The namespace, name and parameter type must match the definition in the binder's own source
// file. A mismatch still compiles here, but fails when the library is linked.
void bind_core_config(nb::module_& core);
}  // namespace pellar::bindings::core_config_bind

namespace pellar::bindings::core_calculation_handlers_bind {
// Each binder sits in a namespace of its own, which keeps helpers of the same name in different
// areas apart.
void bind_core_calculation_handlers(nb::module_& core);
}  // namespace pellar::bindings::core_calculation_handlers_bind

namespace pellar::bindings::core_store_bind {
void bind_core_store(nb::module_& core);
}  // namespace pellar::bindings::core_store_bind

namespace pellar::bindings::core_datasets_bind {
void bind_core_datasets(nb::module_& core);
}  // namespace pellar::bindings::core_datasets_bind

namespace pellar::bindings::core_utils_bind {
void bind_core_utils(nb::module_& core);
}  // namespace pellar::bindings::core_utils_bind

namespace pellar::bindings::core_measures_bind {
void bind_core_measures(nb::module_& core);
}  // namespace pellar::bindings::core_measures_bind

namespace pellar::bindings::core_models_bind {
void bind_core_models(nb::module_& core);
}  // namespace pellar::bindings::core_models_bind

namespace pellar::bindings::core_metrics_bind {
void bind_core_metrics(nb::module_& core);
}  // namespace pellar::bindings::core_metrics_bind

namespace pellar::bindings::core_issues_bind {
void bind_core_issues(nb::module_& core);
}  // namespace pellar::bindings::core_issues_bind

namespace pellar::bindings::core_pipelines_bind {
void bind_core_pipelines(nb::module_& core);
}  // namespace pellar::bindings::core_pipelines_bind

namespace pellar::bindings::core_db_bind {
void bind_core_db(nb::module_& core);
}  // namespace pellar::bindings::core_db_bind

namespace pellar::bindings::core_charting_bind {
void bind_core_charting(nb::module_& core);
}  // namespace pellar::bindings::core_charting_bind

namespace pellar::bindings::core_snapshots_bind {
void bind_core_snapshots(nb::module_& core);
}  // namespace pellar::bindings::core_snapshots_bind

namespace pellar::bindings::core_data_quality_scans_bind {
void bind_core_data_quality_scans(nb::module_& core);
}  // namespace pellar::bindings::core_data_quality_scans_bind

namespace pellar::bindings::core_expectations_bind {
void bind_core_expectations(nb::module_& core);
}  // namespace pellar::bindings::core_expectations_bind

namespace pellar::bindings::core_algorithms_bind {
void bind_core_algorithms(nb::module_& core);
}  // namespace pellar::bindings::core_algorithms_bind

namespace pellar::bindings::core_projects_bind {
void bind_core_projects(nb::module_& core);
}  // namespace pellar::bindings::core_projects_bind

namespace pellar::bindings::core_bind {

// The binder namespaces are siblings of `core_bind` inside `pellar::bindings`, so the calls need
// no longer qualification.
void bind_core(nb::module_& m) {
  // The same module object is passed by reference to every binder, so whatever they add ends up
  // below one `core`.
  nb::module_ core = def_submodule(m, "core");
  // An exception from a binder leaves this function at once and the later ones do not run. If
  // `bind_core_db` threw, for instance, the binders from config to pipelines would have finished,
  // while those from charting to projects would never start.
  core_config_bind::bind_core_config(core);
  core_calculation_handlers_bind::bind_core_calculation_handlers(core);
  core_store_bind::bind_core_store(core);
  core_datasets_bind::bind_core_datasets(core);
  core_utils_bind::bind_core_utils(core);
  core_measures_bind::bind_core_measures(core);
  core_models_bind::bind_core_models(core);
  core_metrics_bind::bind_core_metrics(core);
  core_issues_bind::bind_core_issues(core);
  core_pipelines_bind::bind_core_pipelines(core);
  core_db_bind::bind_core_db(core);
  core_charting_bind::bind_core_charting(core);
  core_snapshots_bind::bind_core_snapshots(core);
  core_data_quality_scans_bind::bind_core_data_quality_scans(core);
  core_expectations_bind::bind_core_expectations(core);
  core_algorithms_bind::bind_core_algorithms(core);
  // Runs when all the other binders have returned. A new area needs its own call in this list; a
  // declaration alone compiles and links, but leaves the area out of the module without an error.
  core_projects_bind::bind_core_projects(core);
}

}  // namespace pellar::bindings::core_bind
