#include "core/db/py/handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/scan_results.hpp"

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

nb::object function_name(nb::handle fn) { return attr(fn, "__name__"); }

std::string text_or_empty_when_none(nb::handle value) {
  return value.is_none() ? std::string() : std::string(nb::str(value).c_str());
}

}  // namespace

nb::object create_segment_record(nb::handle asegment) {
  std::vector<std::string> tags;
  nb::object tag_set = attr(asegment, "tags");
  if (!tag_set.is_none()) {
    for (nb::handle tag : tag_set) {
      if (!nb::isinstance<nb::str>(tag)) throw common::TypeMismatch("sequence item: expected str instance");
      tags.push_back(nb::cast<std::string>(tag));
    }
  }
  nb::dict values;
  values["name"] = nb::str(attr(asegment, "name"));
  values["business_rule"] = nb::str(attr(asegment, "business_rule"));
  values["volume"] = attr(asegment, "volume");
  values["volume_percent_total"] = attr(asegment, "volume_percent_total");
  values["metric_tag"] = nb::str(segment_tag_text(std::move(tags)).c_str());
  return cls("segment")(**values);
}

std::string metric_name(nb::handle issue_metric) {
  if (!common::py::truth(issue_metric)) return std::string();
  if (nb::isinstance<nb::str>(issue_metric)) return nb::cast<std::string>(issue_metric);
  return nb::cast<std::string>(function_name(issue_metric));
}

namespace {
nb::object measure_name(nb::handle measure) {
  if (!common::py::truth(measure)) return nb::str("");
  return function_name(measure);
}
}  // namespace

nb::object create_issue_record(nb::handle segments, nb::handle aissue) {
  nb::str segment_name = nb::str(attr(aissue, "segment"));
  nb::object segment_row = nb::none();
  for (nb::handle row : segments) {
    if (nb::str(attr(row, "name")).equal(segment_name)) {
      segment_row = nb::borrow(row);
      break;
    }
  }
  nb::object feature = attr(aissue, "feature");
  nb::object threshold = attr(aissue, "threshold");
  nb::dict values;
  values["issue"] = nb::str(attr(aissue, "name"));
  // Column names of any kind are stored as their text (an integer name 0 as "0").
  values["feature"] = feature.is_none() || (!common::py::truth(feature) && PyUnicode_Check(feature.ptr()))
                          ? nb::str("")
                          : nb::str(feature);
  values["metric"] = nb::str(metric_name(attr(aissue, "metric")).c_str());
  values["metric_value"] = attr(aissue, "metric_value");
  values["measure"] = measure_name(attr(aissue, "measure"));
  values["measure_value"] = attr(aissue, "measure_value");
  values["segment"] = segment_row;
  values["lower_threshold"] = threshold[0];
  values["upper_threshold"] = threshold[1];
  values["value"] = nb::str(text_or_empty_when_none(attr(aissue, "value")).c_str());
  values["record"] = nb::str(text_or_empty_when_none(attr(aissue, "record")).c_str());
  return cls("issue")(**values);
}

nb::object create_issueaggregate_record(nb::handle aissue_aggregate) {
  nb::object features = attr(aissue_aggregate, "features");
  nb::object threshold = attr(aissue_aggregate, "threshold");
  nb::dict values;
  values["issue_name"] = nb::str(attr(aissue_aggregate, "name"));
  values["feature_count"] = nb::len(features);
  values["segment_count"] = nb::len(attr(aissue_aggregate, "segments"));
  values["issues_tested_count"] = attr(aissue_aggregate, "total_issues_tested");
  values["issues_found_count"] = attr(aissue_aggregate, "issues_found");
  values["metric"] = nb::str(metric_name(attr(aissue_aggregate, "metric")).c_str());
  values["measure"] = measure_name(attr(aissue_aggregate, "measure"));
  values["lower_threshold"] = threshold[0];
  values["upper_threshold"] = threshold[1];
  // The feature names as JSON holds them: NumPy scalars (integer column names) as Python values.
  nb::list params;
  nb::object generic = common::py::cached_module("numpy").attr("generic");
  for (nb::handle name : features)
    params.append(nb::isinstance(name, generic) ? name.attr("item")() : nb::borrow(name));
  values["params"] = params;
  return cls("issueaggregate")(**values);
}

nb::object create_metric_record(nb::handle metric_dict) {
  if (nb::len(metric_dict) == 0) {
    throw common::InvalidArgument("Empty Metric: " + std::string(nb::str(metric_dict).c_str()));
  }
  nb::object first = nb::borrow(*nb::iter(metric_dict.attr("items")()));
  nb::object name = first[0];
  nb::object value = first[1];
  check_metric_value(name, value);
  nb::dict values;
  values["name"] = name;
  if (is_real_number(value)) {
    values["value"] = nb::float_(value);
  } else {
    values["privileged"] = value[1];
    values["unprivileged"] = value[3];
  }
  return cls("metric")(**values);
}

}  // namespace pellar::core::db::py
