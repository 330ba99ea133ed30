#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"
#include "core/config/py/record_class.hpp"

namespace pellar::core::config::py {

// The frozen (name, value) records of the metric families and measures: the name is the
// metric's or measure's registered name, the value whatever the metric or measure gave
// (a user's metric may give any object), held as given.

struct NamedValue {
  std::string name;
  nb::object value;
  static constexpr auto members = std::tuple{&NamedValue::name, &NamedValue::value};
  static constexpr std::size_t required = 2;
};

/// One bound class per record kind (a native type binds to one Python class).
enum class NamedValueKind {
  kAccuracyMetric,
  kBiasMetric,
  kCategoricalDataMetric,
  kDistributionChangeMetric,
  kEncodingMetric,
  kMixedDatatypesMetric,
  kRecommenderMetric,
  kTimeseriesMetric,
  kDriftMeasure,
  kMeasure,
};

template <NamedValueKind Kind>
struct NamedValueRecord : NamedValue {};

/// Binds the frozen record class `name` over (name: str, value: `value_annotation`) in
/// `scope`, shown in `module` and documented by `doc`.
template <NamedValueKind Kind>
nb::class_<NamedValueRecord<Kind>> bind_named_value(nb::handle scope, const char* name, const char* module,
                                                    const char* doc, nb::handle value_annotation) {
  nb::object text = common::py::cached_module("builtins").attr("str");
  std::vector<RecordField> fields = {{"name", text, nb::object(), false},
                                     {"value", nb::borrow(value_annotation), nb::object(), false}};
  return bind_record<NamedValueRecord<Kind>>(scope, name, module, doc, fields, {.frozen = true, .eq = true});
}

}  // namespace pellar::core::config::py
