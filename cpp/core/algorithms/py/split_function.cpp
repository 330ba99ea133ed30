#include "core/algorithms/py/split_function.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::core::algorithms::py {

const char* split_symbol(SplitOp op) {
  switch (op) {
    case SplitOp::kEq: return "==";
    case SplitOp::kNe: return "!=";
    case SplitOp::kLe: return "<=";
    case SplitOp::kGt: return ">";
  }
  return "==";
}

nb::object SplitFunction::call(nb::handle values, nb::handle split_value) const {
  nb::object array = common::py::cached_module("numpy").attr("asarray")(values);
  nb::module_ ops = common::py::cached_module("operator");
  switch (op) {
    case SplitOp::kEq: return ops.attr("eq")(array, split_value);
    case SplitOp::kNe: return ops.attr("ne")(array, split_value);
    case SplitOp::kLe: return ops.attr("le")(array, split_value);
    case SplitOp::kGt: return ops.attr("gt")(array, split_value);
  }
  return nb::none();
}

nb::object make_split_function(SplitOp op) { return nb::cast(SplitFunction(op)); }

}  // namespace pellar::core::algorithms::py
