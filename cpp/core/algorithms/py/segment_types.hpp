#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// `SegmentSummary`: the immutable named 6-tuple every segment tree reports a segment as
// (business_rule_or_mask, score, number_of_samples, total_number_of_samples,
// raw_business_rule="", parent_business_rule=None). It is a real tuple subclass, made once
// by `collections.namedtuple` under the public module path.

/// Makes the type (once) and answers it.
nb::object segment_summary_type();

/// Drops the type (when the module is torn down).
void clear_segment_summary_type() noexcept;

}  // namespace pellar::core::algorithms::py
