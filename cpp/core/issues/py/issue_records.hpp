#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/py/nb.hpp"
#include "core/issues/py/segment_mask.hpp"

namespace pellar::core::issues::py {

// The frozen result records of scans, pipelines and native tests. Issue names, rules and
// texts are native strings (or nothing), counts native integers; a feature is a column
// label of the user's frame, a segment's name may be a split's label (an integer), and the
// measured values, thresholds, masks and records are the callers' objects, held as given.

/// One finding: a feature of a segment outside its threshold. A new issue must have a
/// non-empty name and a threshold whose lower bound is not above its upper one.
struct IssueRecord {
  std::optional<std::string> name;
  nb::object feature;
  nb::object segment;
  nb::object measure;
  nb::object measure_value;
  nb::object metric;
  nb::object metric_value;
  nb::object threshold;
  nb::object value;
  nb::object record;
  std::optional<std::string> error_overview;
  std::optional<std::string> impact_analysis;
  std::optional<std::string> recommended_actions;
  nb::object potential_causes;
  static constexpr auto members = std::tuple{&IssueRecord::name,
                                             &IssueRecord::feature,
                                             &IssueRecord::segment,
                                             &IssueRecord::measure,
                                             &IssueRecord::measure_value,
                                             &IssueRecord::metric,
                                             &IssueRecord::metric_value,
                                             &IssueRecord::threshold,
                                             &IssueRecord::value,
                                             &IssueRecord::record,
                                             &IssueRecord::error_overview,
                                             &IssueRecord::impact_analysis,
                                             &IssueRecord::recommended_actions,
                                             &IssueRecord::potential_causes};
  static constexpr std::size_t required = 3;
  static void finish(IssueRecord& issue);
};

/// A named subset of a dataset's rows on which issues were looked for. The rows of a tree's
/// segment stay packed until its mask is read.
struct SegmentRecord {
  nb::object name;
  std::optional<std::string> business_rule;
  SegmentMask mask;
  nb::object tags;
  bool is_global = false;
  std::int64_t number_of_samples = 0;
  std::int64_t total_number_of_samples = 0;
  std::optional<std::string> raw_business_rule;
  std::optional<std::string> parent_segment_business_rule;
  static constexpr auto members = std::tuple{&SegmentRecord::name,
                                             &SegmentRecord::business_rule,
                                             &SegmentRecord::mask,
                                             &SegmentRecord::tags,
                                             &SegmentRecord::is_global,
                                             &SegmentRecord::number_of_samples,
                                             &SegmentRecord::total_number_of_samples,
                                             &SegmentRecord::raw_business_rule,
                                             &SegmentRecord::parent_segment_business_rule};
  static constexpr std::size_t required = 4;

  /// The number of rows in the segment.
  nb::object volume() const;
  /// The segment's rows as a fraction of all rows (1.0: all of them).
  nb::object volume_percent_total() const;
};

/// A named problem of one feature of a compared dataset, with its value.
struct DataIssueRecord {
  std::optional<std::string> name;
  nb::object feature;
  nb::object value;
  nb::object segment;
  static constexpr auto members =
      std::tuple{&DataIssueRecord::name, &DataIssueRecord::feature, &DataIssueRecord::value, &DataIssueRecord::segment};
  static constexpr std::size_t required = 4;
};

/// The keys under which the bound classes are held (common/py/held_objects).
inline constexpr const char* kIssueKey = "issues.Issue";
inline constexpr const char* kSegmentKey = "issues.Segment";
inline constexpr const char* kDataIssueKey = "issues.DataIssue";

/// The number of true entries of a mask (NumPy and pandas masks count themselves), as an int.
nb::object true_count(nb::handle mask);

/// Bind the record classes in `scope`, shown in the issues and data-issues modules.
nb::object bind_issue_class(nb::handle scope);
nb::object bind_segment_class(nb::handle scope);
nb::object bind_data_issue_class(nb::handle scope);

}  // namespace pellar::core::issues::py
