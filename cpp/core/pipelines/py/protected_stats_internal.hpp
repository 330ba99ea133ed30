#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// What the protected statistics stages hand to the issue tables at the end of the step.
struct ProtectedStatsTables {
  nb::object sampling;           // all segments
  nb::object sampling_clean;
  nb::object sampling_json;
  nb::object proxy;              // all segments, sorted
  nb::object proxy_clean;
  nb::object proxy_json;
  nb::object correlation;        // all segments, sorted
  nb::object correlation_clean;
  nb::object correlation_json;
  nb::object bias_metrics;       // equal_opp_diff, segment, limited_features_issue
  nb::object group_threshold;
};

/// Joins the findings into the issue table and its summary and writes every result of the
/// step to the store, in order.
void write_issue_tables(nb::handle store, const ProtectedStatsTables& tables);

}  // namespace pellar::core::pipelines::py
