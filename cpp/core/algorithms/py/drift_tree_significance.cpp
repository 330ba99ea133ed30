/*
 * Picks out the segments of a drift tree whose difference between the base and comparison frames
 * is not significant at a given level. The kind of test is settled once for the whole tree from
 * the config, the score columns and the measure: counts of categories, counts of ordered buckets,
 * a score that already is a p-value, or a Kolmogorov-Smirnov test of raw values. Ids are computed
 * once for whole columns, and each valid segment then reads them through its own row positions.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/typed_attributes.hpp"
#include "core/algorithms/py/rca_drift_tree.hpp"
#include "core/algorithms/py/tree_node.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_rows.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

// What a segment is tested on: a category (bin) per row of each frame, or the raw values.
struct SegmentTest {
  // When true, the id vectors and `categories` are filled; when false, the two value pointers are.
  bool counts = false;
  bool buckets = false;  // the ids are ordered buckets, not categories
  std::vector<std::int32_t> x_ids;
  std::vector<std::int32_t> y_ids;
  std::size_t categories = 0;
  // Borrowed from the frames' native columns, so they hold only while those frames do.
  const TreeColumn* x_values = nullptr;
  const TreeColumn* y_values = nullptr;
  bool score_is_pvalue = false;
};

// Copies one value per row position, in the mask's order, so the test sees only the segment's
// rows.
nb::object present_values(const RowMask& rows, const TreeColumn& column) {
  std::vector<double> values;
  values.reserve(rows.positions().size());
  for (std::int64_t row : rows.positions()) values.push_back(column.values[static_cast<std::size_t>(row)]);
  return datasets::py::to_numpy(values);
}

}  // namespace

// Fills one id per row of each frame, numbered alike in both, and returns how many ids there are.
// Without score columns it returns 0 and leaves both vectors untouched.
std::size_t DriftDecisionTree::score_category_ids(std::vector<std::int32_t>& x_ids, std::vector<std::int32_t>& y_ids) {
  const auto indices = score_column_indices();
  if (!indices) return 0;
  const std::size_t xj = indices->first;
  const std::size_t yj = indices->second;
  const TreeColumn& y_column = y_frame().native.columns[yj];
  // The comparison's keys are translated to the base's through their values.
  const std::vector<double> y_keys = trees::keys_by_first_row(y_column);
  // Runs parallel to `y_keys`: entry i is the base frame's key for the value that `y_keys[i]`
  // stands for in the comparison frame.
  std::vector<double> y_as_x;
  y_as_x.reserve(y_keys.size());
  for (double key : y_keys) y_as_x.push_back(x_frame().key_of(xj, y_frame().value_object(yj, key)));
  trees::SharedCategoryIds ids = trees::shared_category_ids(x_frame().native.columns[xj], y_column, y_keys, y_as_x);
  x_ids = std::move(ids.x_ids);
  y_ids = std::move(ids.y_ids);
  return ids.categories;
}

// An empty result has two readings: every tested segment was rejected, or there was nothing to
// test (no nodes, no score columns, too few edges).
std::vector<std::string> DriftDecisionTree::segments_within_chance(double level) {
  std::vector<std::string> within;
  if (nb::len(nodes) == 0) return within;
  const auto indices = score_column_indices();
  if (!indices) return within;
  const TreeColumn& x_column = x_frame().native.columns[indices->first];
  const TreeColumn& y_column = y_frame().native.columns[indices->second];
  const bool declared_categorical = config.contains("is_categorical") && common::py::truth(config["is_categorical"]);
  const bool has_edges = config.contains("breakpoints") && !config["breakpoints"].is_none();
  const bool numeric = x_column.numeric && y_column.numeric;

  SegmentTest test;
  // A categorical declaration wins over numeric storage, and one text column is enough to force
  // counts, since raw values can only be compared when both sides are numeric.
  if (declared_categorical || !numeric) {
    test.counts = true;
    test.categories = score_category_ids(test.x_ids, test.y_ids);
  } else if (measures::py::bins_samples(measure) && has_edges) {
    test.counts = true;
    test.buckets = true;
    std::vector<double> edges;
    for (nb::handle edge : common::py::cached_module("numpy")
                               .attr("asarray")(config["breakpoints"], "dtype"_a = "float64")
                               .attr("ravel")()) {
      edges.push_back(nb::cast<double>(edge));
    }
    // Buckets lie between neighbouring edges, so edges 0, 10, 20 give 2 buckets, while a single
    // edge bounds none. Returning here also keeps the subtraction below from wrapping around.
    if (edges.size() < 2) return within;
    test.categories = edges.size() - 1;
    test.x_ids = trees::bucket_ids(x_column.values, edges);
    test.y_ids = trees::bucket_ids(y_column.values, edges);
  } else {
    test.x_values = &x_column;
    test.y_values = &y_column;
    // A score its measure's row marks as a p-value is the segment's evidence itself.
    const measures::MeasureRow* row = measures::py::drift_measure_row(measure);
    test.score_is_pvalue = row != nullptr && row->p_value;
  }

  nb::object ks = measures::py::library_measure("kolmogorov_smirnov");
  for_each_valid_segment([&](TreeNode& node) {
    double p = 1.0;
    if (test.counts) {
      const auto pvalue = test.buckets ? trees::shared_buckets_pvalue : trees::shared_categories_pvalue;
      p = pvalue(test.x_ids, test.y_ids, test.categories, node.x_rows().positions(), node.y_rows().positions());
    } else if (test.score_is_pvalue && nb::isinstance<nb::float_>(node.score)) {
      // A score that is not a Python float does not reach this line; its segment takes the
      // Kolmogorov-Smirnov test instead.
      p = nb::cast<double>(node.score);
    } else {
      nb::object record =
          ks(present_values(node.x_rows(), *test.x_values), present_values(node.y_rows(), *test.y_values));
      p = common::py::attribute_as<double>(record, "value", record, "a number (the test's p-value)");
    }
    // A segment's rule is the best of the candidate splits its parent's search compared: the
    // test's level is divided by their number too, on top of the segments tested.
    if (!rejects_chosen_split(p, level, chosen_among(node))) within.push_back(segment_key(node, true));
  });
  return within;
}

}  // namespace pellar::core::algorithms::py
