/*
 * Creates the nodes of a dataset tree, ties them into Python's garbage collection and writes a
 * split as condition text. A node is a Python object from the start: `make_dataset_node` creates
 * it and then fills its fields through the reference that `as_dataset_node` gives. The clause
 * writer picks the text form by the Python type of the split value.
 */
#include "core/algorithms/py/dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/uuid.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

// True for a Python bool too, since bool derives from int, so truth values have to be sorted out
// before this is asked. NumPy integers do not derive from int and need the second test.
bool is_integer_value(nb::handle value) {
  return PyLong_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("integer"));
}
// A decimal (what Spark answers for a quantile of a decimal column) is a number too: a split
// on it compares as one, never as a text.
bool is_float_value(nb::handle value) {
  return PyFloat_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("floating")) ||
         nb::isinstance(value, common::py::cached_module("decimal").attr("Decimal"));
}

}  // namespace

std::string condition_clause(const std::string& feature, const std::string& symbol, nb::handle value) {
  std::string text;
  bool quote = false;
  // Has to stay ahead of the integer branch, which would write True as 1.
  if (common::py::is_truth_value(value)) {
    common::append_bool_text(text, common::py::truth(value));
  } else if (is_integer_value(value)) {
    // Going through Python's own int keeps every digit, even of a value beyond 64 bits.
    text = utf8_of(nb::int_(value));
  } else if (is_float_value(value)) {
    common::append_float_text(text, nb::cast<double>(nb::float_(value)));
  } else {
    // Whatever is neither truth value nor number ends here: the text red is passed on with `quote`
    // true, where the number 3 goes unquoted.
    text = utf8_of(value);
    quote = true;
  }
  return algorithms::condition_clause(feature, symbol, text, quote);
}

// --- nodes

int DatasetTreeNode::traverse(visitproc visit, void* arg) const {
  // Lists the fields that hold Python references. A new field of that kind belongs here and in
  // `clear`, or a cycle through it may never be collected.
  return common::py::visit_all(visit, arg, x_dataset, y_dataset, y_mask, child_indices, score);
}

// `child_indices` becomes an empty list, while the other fields become null objects, which are not
// None.
void DatasetTreeNode::clear() {
  x_dataset = nb::object();
  y_dataset = nb::object();
  y_mask = nb::object();
  child_indices = nb::list();
  score = nb::object();
}

// The reference points into the Python object, so the caller must keep that object alive while
// using it.
DatasetTreeNode& as_dataset_node(nb::handle node) { return *nb::cast<DatasetTreeNode*>(node); }

nb::object make_dataset_node(nb::handle x_dataset, const std::string& x_mask, nb::handle y_dataset, nb::handle y_mask,
                             std::int64_t depth, const std::string& segment_name, nb::handle dataset_segment,
                             nb::handle number_of_samples) {
  nb::object created = nb::cast(DatasetTreeNode{}, nb::rv_policy::move);
  DatasetTreeNode& node = as_dataset_node(created);
  node.x_dataset = nb::borrow(x_dataset);
  node.x_mask = x_mask;
  node.y_dataset = nb::borrow(y_dataset);
  node.y_mask = nb::borrow(y_mask);
  node.segment_name = segment_name;
  // A given count is stored as it is, 0 included; only None makes the dataset count the rows. The
  // segment serves that count and is not kept in the node.
  if (!number_of_samples.is_none()) {
    node.number_of_samples = nb::cast<std::int64_t>(number_of_samples);
  } else {
    node.number_of_samples =
        nb::cast<std::int64_t>(x_dataset.attr("filter_count")(text_object(x_mask), dataset_segment));
  }
  node.depth = depth;
  return created;
}

}  // namespace pellar::core::algorithms::py
