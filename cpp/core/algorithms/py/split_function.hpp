#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "core/algorithms/segment_node.hpp"

namespace pellar::core::algorithms::py {

// A split function: called with a column's values and a split value it answers one
// boolean per value (NumPy's element-wise comparison, value on the left). Native code
// that receives one applies the same comparison to its native columns instead.
class SplitFunction {
 public:
  explicit SplitFunction(SplitOp op) : op(op) {}
  nb::object call(nb::handle values, nb::handle split_value) const;
  SplitOp op;
};

/// A new split function object.
nb::object make_split_function(SplitOp op);

}  // namespace pellar::core::algorithms::py
