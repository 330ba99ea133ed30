/*
 * Exposes two native structs as Python record classes. Each binder builds a field table and hands
 * it to `bind_record`, which adds the constructor, attributes, pickling and equality. Table rows
 * and the struct's `members` are paired by position, so both must keep the same order and length.
 */
#include "core/config/py/config_records.hpp"

#include <vector>

#include "common/py/import_cache.hpp"
#include "core/config/py/record_class.hpp"

namespace pellar::core::config::py {

nb::object bind_bias_params(nb::handle scope, const char* module) {
  nb::module_ typing = common::py::cached_module("typing");
  nb::object optional_str = typing.attr("Optional")[common::py::cached_module("builtins").attr("str")];
  nb::object any = typing.attr("Any");
  // The first row fills `protected_attribute`: the Python name is a C++ keyword and cannot name
  // the member. An unset `nb::object()` means no default, so leaving a field out is refused, while
  // an explicit None is accepted.
  std::vector<RecordField> fields = {{"protected", optional_str, nb::object(), false},
                                     {"privileged", any, nb::object(), false},
                                     {"unprivileged", any, nb::object(), false},
                                     {"positive_outcome_label", any, nb::object(), false},
                                     {"negative_outcome_label", any, nb::object(), false}};
  return bind_record<BiasParams>(
      scope, "BiasParams", module,
      "Which attribute is protected, its privileged and unprivileged values, and the favourable and unfavourable "
      "outcome labels.",
      fields, {.frozen = false, .eq = true});
}

nb::object bind_pipeline_details(nb::handle scope, const char* module) {
  nb::object text = common::py::cached_module("builtins").attr("str");
  // Both members are `std::string`, so None is refused here, unlike in the bias record.
  std::vector<RecordField> fields = {{"name", text, nb::object(), false}, {"run_id", text, nb::object(), false}};
  return bind_record<PipelineDetails>(scope, "PipelineDetails", module,
                                      "The pipeline name and run id of the current pipeline run.", fields,
                                      {.frozen = true, .eq = true});
}

}  // namespace pellar::core::config::py
