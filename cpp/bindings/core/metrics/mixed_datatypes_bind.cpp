/*
 * Builds the `mixed_datatypes` submodule, generating its built-in checks from a table instead of
 * writing them out. For each entry a Python function is created, wrapped with the handler for that
 * entry's key, and recorded together with its enum value. The default date formats and the email
 * pattern are published as module attributes.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"

namespace pellar::bindings::core_metrics_mixed_datatypes_bind {

void bind_core_metrics_mixed_datatypes(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kMixedDatatypes),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kMixedDatatypesMetric>};
  nb::module_ mixed = def_submodule(metrics, "mixed_datatypes");
  install_family(mixed, family);
  mixed.attr("DATE_FORMATS") = default_date_formats();
  mixed.attr("EMAIL_PATTERN") = nb::str(kEmailPattern);
  install_dataset_dispatch(mixed);
  // The index is cast straight to the enum, so the MixedCheck values have to run from 0 to
  // kMixedCheckCount - 1 without gaps.
  for (std::size_t i = 0; i < core::metrics::kMixedCheckCount; ++i) {
    const auto check = static_cast<core::metrics::MixedCheck>(i);
    const core::metrics::MixedCheckEntry& entry = core::metrics::mixed_check(check);
    nb::object body =
        nb::cpp_function(builtin_check_body(check), "dataset"_a.none() = nb::none(), nb::name(entry.name), entry.doc);
    // `with_handler` is called once per check because the key differs. The wrapper, not the bare
    // body, is remembered, as it is the object `declare_builtin` returns.
    nb::object wrapper = declare_builtin(mixed, family, mixed.attr("with_handler")(entry.handler_key), body);
    remember_builtin_check(mixed, wrapper, check);
  }
  finish_family(mixed, family);
}

}  // namespace pellar::bindings::core_metrics_mixed_datatypes_bind
