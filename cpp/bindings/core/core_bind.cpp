#include "bindings/nb_common.hpp"

namespace pellar::bindings {

void bind_core_config(nb::module_& core);
void bind_core_calculation_handlers(nb::module_& core);
void bind_core_store(nb::module_& core);
void bind_core_datasets(nb::module_& core);
void bind_core_utils(nb::module_& core);
void bind_core_measures(nb::module_& core);
void bind_core_models(nb::module_& core);
void bind_core_metrics(nb::module_& core);
void bind_core_issues(nb::module_& core);
void bind_core_pipelines(nb::module_& core);
void bind_core_db(nb::module_& core);
void bind_core_charting(nb::module_& core);
void bind_core_snapshots(nb::module_& core);
void bind_core_data_quality_scans(nb::module_& core);
void bind_core_expectations(nb::module_& core);
void bind_core_algorithms(nb::module_& core);
void bind_core_projects(nb::module_& core);

void bind_core(nb::module_& m) {
  nb::module_ core = def_submodule(m, "core");
  bind_core_config(core);
  bind_core_calculation_handlers(core);
  bind_core_store(core);
  bind_core_datasets(core);
  bind_core_utils(core);
  bind_core_measures(core);
  bind_core_models(core);
  bind_core_metrics(core);
  bind_core_issues(core);
  bind_core_pipelines(core);
  bind_core_db(core);
  bind_core_charting(core);
  bind_core_snapshots(core);
  bind_core_data_quality_scans(core);
  bind_core_expectations(core);
  bind_core_algorithms(core);
  bind_core_projects(core);
}

}  // namespace pellar::bindings
