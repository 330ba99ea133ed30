/*
 * Makes the SegmentSummary class on the first request and keeps one owned reference to it in a
 * static pointer, so later callers get the same class until it is cleared.
 */
#include "core/algorithms/py/segment_types.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {
// Held for the module's life; never destroyed after the interpreter.
PyObject* summary_type = nullptr;
}  // namespace

nb::object segment_summary_type() {
  if (summary_type == nullptr) {
    nb::list fields;
    for (const char* name : {"business_rule_or_mask", "score", "number_of_samples", "total_number_of_samples",
                             "raw_business_rule", "parent_business_rule"}) {
      fields.append(name);
    }
    // namedtuple gives defaults to the rightmost fields, so the two here depend on the order of
    // the list above.
    nb::object type = common::py::cached_module("collections")
                          .attr("namedtuple")("SegmentSummary", fields, "defaults"_a = nb::make_tuple("", nb::none()),
                                              "module"_a = "pellar_navlet.core.algorithms.segment_types");
    summary_type = type.release().ptr();
  }
  return nb::borrow(summary_type);
}

void clear_segment_summary_type() noexcept {
  PyObject* type = summary_type;
  // The pointer is emptied before the release, so code run by the release cannot pick up a dying
  // type.
  summary_type = nullptr;
  Py_XDECREF(type);
}

}  // namespace pellar::core::algorithms::py
