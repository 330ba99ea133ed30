// The per-feature significance tables of a child frame against its parent's: the
// coefficient-of-variation z-test and Fisher's test of the target correlations.
#include <vector>

#include "engine/rca/data_diff/differential_tables.hpp"
#include "engine/rca/data_diff/py/data_differential.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;

// Returns the same frame when there is nothing to drop. The membership test comes first because
// pandas raises an error when asked to drop a label that is not there.
nb::object without(nb::handle df, nb::handle column) {
  if (!excluding(column) || PySequence_Contains(df.attr("columns").ptr(), column.ptr()) != 1) return nb::borrow(df);
  return df.attr("drop")("columns"_a = one_label(column));
}

/// The labels of `wanted` that are also in `among`, in the order of `wanted`.
nb::list common_labels(nb::handle wanted, nb::handle among) {
  // The set makes each membership test quick and requires hashable labels, which pandas column
  // labels are.
  nb::set others(among);
  nb::list out;
  for (nb::handle label : wanted) {
    if (others.contains(label)) out.append(label);
  }
  return out;
}

}  // namespace

nb::object DataDifferential::diff_cv(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col, double alpha) {
  if (frame_empty(df_child) || frame_empty(df_parent)) return pandas().attr("DataFrame")();
  nb::object child = without(df_child, exclude_col);
  nb::object parent = without(df_parent, exclude_col);
  // Both blocks are built from this one sorted list, so column i is the same feature in each,
  // however the two frames order their columns.
  nb::list features =
      sorted_labels(common_labels(numeric_labels(child, nb::none()), numeric_labels(parent, nb::none())));
  ColumnBlock child_block(child, features);
  ColumnBlock parent_block(parent, features);
  std::vector<CvRow> rows;
  {
    // The blocks were filled beforehand and the kernel fills plain C++ rows, so no Python object
    // is touched while the lock is released.
    nb::gil_scoped_release release;
    rows = cv_rows(child_block.spans(), parent_block.spans(), alpha);
  }
  if (rows.empty()) return pandas().attr("DataFrame")();
  nb::list feature;
  std::vector<double> columns[5];
  std::vector<long> significant;
  for (const CvRow& row : rows) {
    // A row names its feature by position in the shared list, so labels stay right even if the
    // rows do not cover every feature.
    feature.append(features[row.column]);
    // The order here has to match the names listed below, since values and names are joined by
    // position only.
    const double values[5] = {row.test.cv_parent, row.test.cv_child, row.test.cv_diff, row.test.z, row.test.p};
    for (int i = 0; i < 5; ++i) columns[i].push_back(values[i]);
    significant.push_back(row.test.significant);
  }
  ResultColumns out;
  out.labels("feature", feature);
  const char* names[] = {"cv_parent", "cv_child", "cv_diff", "z_stat", "p_value"};
  for (int i = 0; i < 5; ++i) out.floats(names[i], columns[i]);
  // The name stays the same whatever alpha is passed. evaluate_cv and make_decisions look the
  // column up by this name and count the value 1 as significant.
  out.integers("significant_10", significant);
  return out.frame();
}

nb::object DataDifferential::diff_target_corr_fisher(nb::handle df_child, nb::handle df_parent, nb::handle target) {
  // Without the target on both sides there is nothing to correlate, and the result is a frame
  // without columns.
  if (PySequence_Contains(df_child.attr("columns").ptr(), target.ptr()) != 1 ||
      PySequence_Contains(df_parent.attr("columns").ptr(), target.ptr()) != 1) {
    return pandas().attr("DataFrame")();
  }
  nb::list child_features = sorted_labels(numeric_labels(df_child, target));
  // common_labels keeps the order of its first argument, so sorting the child's labels is enough
  // to have the shared ones sorted. The target was left out of both lists and is not compared with
  // itself.
  nb::list features = common_labels(child_features, numeric_labels(df_parent, target));
  nb::list with_target;
  with_target.append(target);
  // The target gets a block of its own on each side, converted in the same way as the features, so
  // its element r belongs to the same row as element r of every feature column.
  ColumnBlock child_target(df_child, with_target);
  ColumnBlock parent_target(df_parent, with_target);
  ColumnBlock child_block(df_child, features);
  ColumnBlock parent_block(df_parent, features);
  std::vector<FisherRow> rows;
  {
    nb::gil_scoped_release release;
    rows = fisher_rows(child_target.column(0), child_block.spans(), parent_target.column(0), parent_block.spans());
  }
  if (rows.empty()) return pandas().attr("DataFrame")();
  nb::list feature;
  std::vector<double> columns[5];
  std::vector<long> n_child, n_parent;
  for (const FisherRow& row : rows) {
    feature.append(features[row.column]);
    // As in diff_cv, these values are paired with the names below by position.
    const double values[5] = {row.child.r, row.parent.r, row.test.z_diff, row.test.z, row.test.p};
    for (int i = 0; i < 5; ++i) columns[i].push_back(values[i]);
    n_child.push_back(static_cast<long>(row.child.n));
    n_parent.push_back(static_cast<long>(row.parent.n));
  }
  ResultColumns out;
  const char* names[] = {"child_corr", "parent_corr", "z_diff", "z_stat", "p_value"};
  for (int i = 0; i < 5; ++i) out.floats(names[i], columns[i]);
  out.integers("n_child", n_child);
  out.integers("n_parent", n_parent);
  // The feature labels become the index here, whereas diff_cv returns them as an ordinary column.
  return out.frame(pandas().attr("Index")(feature, "dtype"_a = "object", "name"_a = "feature"));
}

}  // namespace pellar::engine::rca::data_diff::py
