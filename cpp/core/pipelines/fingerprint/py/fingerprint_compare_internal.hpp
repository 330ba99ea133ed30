#pragma once

// The records the fingerprint comparison prepares for each feature of both tables, shared by
// the comparison and its chance rule.

#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/fingerprint/coded_statistics.hpp"
#include "core/pipelines/fingerprint/py/fingerprint.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_records.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// One feature of both frames, typed, with native statistics where the storage allows.
struct PreparedSide {
  nb::object series;
  FeatureType type = FeatureType::kContinuous;
  std::optional<NativeColumn> native;
  ColumnStatistics stats;
  std::vector<ColumnStatistics> grouped;
};

struct PreparedFeature {
  nb::object name;
  PreparedSide side[2];
};

/// Whether `value` is a real number of Python or NumPy (a complex number is none).
bool is_plain_number(nb::handle value);
/// `value` as a C double (Python's float()).
double as_double(nb::handle value);

}  // namespace pellar::core::pipelines::fingerprint::py
