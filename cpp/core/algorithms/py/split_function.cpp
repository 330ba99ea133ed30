#include "core/algorithms/py/split_function.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

nb::object SplitFunction::call(nb::handle values, nb::handle split_value) const {
  nb::module_ np = common::py::cached_module("numpy");
  nb::object array = np.attr("asarray")(values);
  nb::module_ ops = common::py::cached_module("operator");
  nb::object compare = ops.attr(op == SplitOp::kEq   ? "eq"
                                : op == SplitOp::kNe ? "ne"
                                : op == SplitOp::kLe ? "le"
                                                     : "gt");
  // A missing value is simply on no side of "<=" and ">": NumPy's "invalid value" warning
  // for NaN among objects says nothing here.
  nb::object quiet = np.attr("errstate")("invalid"_a = "ignore");
  quiet.attr("__enter__")();
  nb::object result;
  try {
    result = compare(array, split_value);
  } catch (...) {
    quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
  // A missing value is on no side of "!=" either.
  if (op == SplitOp::kNe) {
    nb::object missing = common::py::cached_module("pandas").attr("isna")(array);
    result = np.attr("logical_and")(result, np.attr("logical_not")(missing));
  }
  return result;
}

nb::object make_split_function(SplitOp op) { return nb::cast(SplitFunction(op)); }

}  // namespace pellar::core::algorithms::py
