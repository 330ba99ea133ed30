#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::issues::py {

// The result vocabulary of scans, pipelines and native tests (module core.issues.issues):
// the records Issue and Segment (issue_records.hpp) keep the data-class protocol, so that
// they compare, hash and expand into frame columns as data classes do; the builders hold
// the caller's objects as given and return themselves from every add.

inline constexpr const char* kIssuesModule = "pellar_navlet.core.issues.issues";
inline constexpr long kDefaultIssueLimit = 10000;

/// The Issue and Segment classes bound with the module.
nb::object issue_type();
nb::object segment_type();

/// The first segment of `segment_list` whose raw business rule is the parent rule of
/// `asegment`, or None (also when it has no parent rule).
nb::object find_segment_parent(nb::handle asegment, nb::handle segment_list);

// Fluent builder of one Issue; every value is held as given.
class IssueBuilder {
 public:
  IssueBuilder() { reset(); }

  void reset();
  void add_upper_threshold(nb::handle upper);
  void add_lower_threshold(nb::handle lower);
  nb::object build() const;
  static nb::object from_issue(nb::handle builder_type, nb::handle aissue);

  int traverse(visitproc visit, void* arg) const;
  void clear();

  nb::object issue_name, feature_name, segment, measure, measure_value, metric, metric_value, threshold, value, record,
      error_overview, impact_analysis, recommended_actions, potential_causes;
};

/// The bound IssueBuilder class.
inline nb::handle issue_builder_type() { return nb::type<IssueBuilder>(); }

// Fluent builder of one Segment; the mask and the tag set are held as given.
class SegmentBuilder {
 public:
  SegmentBuilder() { reset(); }

  void reset();
  void add_mask(nb::handle mask);
  nb::object build() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  nb::object name, business_rule, raw_business_rule, parent_business_rule, mask, tags, is_global, number_of_samples,
      total_number_of_samples;
};

/// The bound SegmentBuilder class.
inline nb::handle segment_builder_type() { return nb::type<SegmentBuilder>(); }

}  // namespace pellar::core::issues::py
