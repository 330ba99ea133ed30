#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "common/py/nb.hpp"

namespace pellar::core::scans::py {

// The read-back records of stored scans (module core.scans): flat, immutable copies of
// the stored rows of a scan, its segments, issues and issue aggregates, for the user.

inline constexpr const char* kScansModule = "pellar_navlet.core.scans";

using OptionalText = std::optional<std::string>;
using OptionalReal = std::optional<double>;

/// One stored segment of a scan.
struct StoredSegment {
  OptionalText name, business_rule;
  OptionalReal volume, volume_percent_total;
  OptionalText metric_tag;
  static constexpr auto members =
      std::tuple{&StoredSegment::name, &StoredSegment::business_rule, &StoredSegment::volume,
                 &StoredSegment::volume_percent_total, &StoredSegment::metric_tag};
  static constexpr std::size_t required = 5;
};

/// One stored issue of a scan.
struct StoredIssue {
  OptionalText issue, feature, metric;
  OptionalReal metric_value;
  OptionalText measure;
  OptionalReal measure_value, lower_threshold, upper_threshold;
  OptionalText value, record;
  static constexpr auto members = std::tuple{
      &StoredIssue::issue,   &StoredIssue::feature,       &StoredIssue::metric,          &StoredIssue::metric_value,
      &StoredIssue::measure, &StoredIssue::measure_value, &StoredIssue::lower_threshold, &StoredIssue::upper_threshold,
      &StoredIssue::value,   &StoredIssue::record};
  static constexpr std::size_t required = 10;
};

/// One stored issue aggregate of a scan.
struct StoredAggregate {
  OptionalText issue_name;
  OptionalReal feature_count, segment_count, issues_tested_count, issues_found_count;
  OptionalText metric, measure;
  OptionalReal lower_threshold, upper_threshold;
  static constexpr auto members = std::tuple{&StoredAggregate::issue_name,
                                             &StoredAggregate::feature_count,
                                             &StoredAggregate::segment_count,
                                             &StoredAggregate::issues_tested_count,
                                             &StoredAggregate::issues_found_count,
                                             &StoredAggregate::metric,
                                             &StoredAggregate::measure,
                                             &StoredAggregate::lower_threshold,
                                             &StoredAggregate::upper_threshold};
  static constexpr std::size_t required = 9;
};

/// One stored scan with its segments, issues and issue aggregates (lists of the records
/// above); the times are `datetime` values or None, the status the stored status member.
struct StoredScan {
  std::string id;
  OptionalText name;
  nb::object created, modified, start_time, end_time, status;
  OptionalText log;
  nb::object meta;
  OptionalText type;
  nb::object segments, issues, aggregates;
  static constexpr auto members =
      std::tuple{&StoredScan::id,         &StoredScan::name,     &StoredScan::created,  &StoredScan::modified,
                 &StoredScan::start_time, &StoredScan::end_time, &StoredScan::status,   &StoredScan::log,
                 &StoredScan::meta,       &StoredScan::type,     &StoredScan::segments, &StoredScan::issues,
                 &StoredScan::aggregates};
  static constexpr std::size_t required = 13;
};

/// Binds the four record classes and `populate_record` in `module`.
void define_scan_records(nb::module_& module);

/// `populate_record(record_type, record, **extra_properties)`.
nb::object populate_record(nb::handle record_type, nb::handle record, nb::kwargs extra_properties);

/// `Scan.from_record(scan_record)`.
nb::object scan_from_record(nb::handle scan_record);

}  // namespace pellar::core::scans::py
