#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::py {

enum class SplitOp { kEq, kNe, kLe, kGt };

/// The symbol a rule writes for `op` ("==", "!=", "<=", ">").
const char* split_symbol(SplitOp op);

// A split function: called with a column's values and a split value it answers one
// boolean per value (NumPy's element-wise comparison, value on the left). Native code
// that receives one applies the same comparison to its native columns instead.
class SplitFunction {
 public:
  explicit SplitFunction(SplitOp op) : op(op) {}
  nb::object call(nb::handle values, nb::handle split_value) const;
  SplitOp op;
};

/// The comparison of one row's key with a split's key (see `ConvertedFrame::key_of`); a
/// missing key on either side is equal to nothing and ordered with nothing.
inline bool split_test(SplitOp op, double row_key, double split_key) {
  switch (op) {
    case SplitOp::kEq: return row_key == split_key;
    case SplitOp::kNe: return !(row_key == split_key);
    case SplitOp::kLe: return row_key <= split_key;
    case SplitOp::kGt: return row_key > split_key;
  }
  return false;
}

/// A new split function object.
nb::object make_split_function(SplitOp op);

}  // namespace pellar::core::algorithms::py
