#include "core/snapshots/py/metric_scan_declarations.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/issues/py/issues.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

using Run = std::function<nb::object(nb::kwargs)>;

template <std::size_t>
using OptionHandle = nb::handle;

// `execute(cls, *, <options>, **_)`, handing `cls`, every option and the further ones to `run` by name.
template <std::size_t... I, typename... Options>
nb::object execute_of(std::index_sequence<I...>, Run run, const Options&... options) {
  const std::array<const char*, sizeof...(Options)> names{options.name_...};
  return nb::cpp_function(
      [names, run = std::move(run)](nb::handle cls, OptionHandle<I>... values, nb::kwargs further) {
        nb::kwargs all;
        all["cls"] = cls;
        ((all[names[I]] = values), ...);
        for (auto [key, value] : further) all[key] = value;
        return run(std::move(all));
      },
      nb::name("execute"), "cls"_a, nb::kw_only(), options..., "_"_a);
}

template <typename... Options>
nb::object execute_of(Run run, const Options&... options) {
  return execute_of(std::index_sequence_for<Options...>{}, std::move(run), options...);
}

}  // namespace

nb::object metric_execute_declaration(const MetricExecuteForm& form, Run run) {
  const long limit = issues::py::kDefaultIssueLimit;
  const nb::object none = nb::none();
  if (form.per_feature) {
    return execute_of(std::move(run), "snapshot"_a, "thresholds"_a = none,
                      "ignore_lower_threshold"_a.none() = form.ignore_lower,
                      "ignore_upper_threshold"_a.none() = form.ignore_upper, "features"_a.none(),
                      "metric_filter"_a = none, "positive_outcome_label"_a.none() = 1,
                      "negative_outcome_label"_a.none() = 0, "issue_storage_limit"_a.none() = limit);
  }
  if (form.outcome_labels) {
    return execute_of(std::move(run), "snapshot"_a, "thresholds"_a = none,
                      "ignore_lower_threshold"_a.none() = form.ignore_lower,
                      "ignore_upper_threshold"_a.none() = form.ignore_upper, "metric_filter"_a = none,
                      "positive_outcome_label"_a.none() = 1, "negative_outcome_label"_a.none() = 0,
                      "issue_storage_limit"_a.none() = limit);
  }
  return execute_of(std::move(run), "snapshot"_a, "thresholds"_a = none,
                    "ignore_lower_threshold"_a.none() = form.ignore_lower,
                    "ignore_upper_threshold"_a.none() = form.ignore_upper, "metric_filter"_a = none,
                    "issue_storage_limit"_a.none() = limit);
}

}  // namespace pellar::core::snapshots::py
