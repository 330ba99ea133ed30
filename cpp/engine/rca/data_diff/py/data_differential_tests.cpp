// The per-feature significance tables of a child frame against its parent's: the
// coefficient-of-variation z-test and Fisher's test of the target correlations.
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/column_statistics.hpp"
#include "engine/rca/data_diff/differential_stats.hpp"
#include "engine/rca/data_diff/py/data_differential.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;

nb::object without(nb::handle df, nb::handle column) {
  if (!excluding(column) || PySequence_Contains(df.attr("columns").ptr(), column.ptr()) != 1) return nb::borrow(df);
  return df.attr("drop")("columns"_a = one_label(column));
}

/// The labels of `wanted` that are also in `among`, in the order of `wanted`.
nb::list common_labels(nb::handle wanted, nb::handle among) {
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
  nb::list features =
      sorted_labels(common_labels(numeric_labels(child, nb::none()), numeric_labels(parent, nb::none())));
  ColumnBlock child_block(child, features);
  ColumnBlock parent_block(parent, features);
  std::vector<std::size_t> kept;
  std::vector<CvTest> rows;
  {
    nb::gil_scoped_release release;
    for (std::size_t i = 0; i < child_block.columns(); ++i) {
      const std::vector<double> c = core::datasets::present_numbers(child_block.column(i));
      const std::vector<double> p = core::datasets::present_numbers(parent_block.column(i));
      if (c.size() < 2 || p.size() < 2) continue;
      kept.push_back(i);
      rows.push_back(cv_test(c, p, alpha));
    }
  }
  if (rows.empty()) return pandas().attr("DataFrame")();
  nb::list feature, significant;
  std::vector<double> columns[5];
  for (std::size_t r = 0; r < rows.size(); ++r) {
    feature.append(features[kept[r]]);
    columns[0].push_back(rows[r].cv_parent);
    columns[1].push_back(rows[r].cv_child);
    columns[2].push_back(rows[r].cv_diff);
    columns[3].push_back(rows[r].z);
    columns[4].push_back(rows[r].p);
    significant.append(rows[r].significant);
  }
  nb::dict data;
  data["feature"] = pandas().attr("Series")(feature, "dtype"_a = "object");
  const char* names[] = {"cv_parent", "cv_child", "cv_diff", "z_stat", "p_value"};
  for (int i = 0; i < 5; ++i) data[names[i]] = float_array(columns[i]);
  data["significant_10"] = common::py::cached_module("numpy").attr("asarray")(significant, "dtype"_a = "int64");
  return pandas().attr("DataFrame")(data);
}

nb::object DataDifferential::diff_target_corr_fisher(nb::handle df_child, nb::handle df_parent, nb::handle target) {
  if (PySequence_Contains(df_child.attr("columns").ptr(), target.ptr()) != 1 ||
      PySequence_Contains(df_parent.attr("columns").ptr(), target.ptr()) != 1) {
    return pandas().attr("DataFrame")();
  }
  nb::list child_features = sorted_labels(numeric_labels(df_child, target));
  nb::list features = common_labels(child_features, numeric_labels(df_parent, target));
  nb::list with_target;
  with_target.append(target);
  ColumnBlock child_target(df_child, with_target);
  ColumnBlock parent_target(df_parent, with_target);
  ColumnBlock child_block(df_child, features);
  ColumnBlock parent_block(df_parent, features);
  struct Row {
    std::size_t feature;
    PairCorrelation child, parent;
    FisherTest test;
  };
  std::vector<Row> rows;
  {
    nb::gil_scoped_release release;
    for (std::size_t i = 0; i < child_block.columns(); ++i) {
      const PairCorrelation c = paired_pearson(child_target.column(0), child_block.column(i));
      const PairCorrelation p = paired_pearson(parent_target.column(0), parent_block.column(i));
      if (c.n < 4 || p.n < 4) continue;
      rows.push_back(Row{i, c, p, fisher_test(c.r, c.n, p.r, p.n)});
    }
  }
  if (rows.empty()) return pandas().attr("DataFrame")();
  nb::list feature, n_child, n_parent;
  std::vector<double> columns[5];
  for (const Row& row : rows) {
    feature.append(features[row.feature]);
    columns[0].push_back(row.child.r);
    columns[1].push_back(row.parent.r);
    columns[2].push_back(row.test.z_diff);
    columns[3].push_back(row.test.z);
    columns[4].push_back(row.test.p);
    n_child.append(row.child.n);
    n_parent.append(row.parent.n);
  }
  nb::dict data;
  const char* names[] = {"child_corr", "parent_corr", "z_diff", "z_stat", "p_value"};
  for (int i = 0; i < 5; ++i) data[names[i]] = float_array(columns[i]);
  nb::handle numpy = common::py::cached_module("numpy");
  data["n_child"] = numpy.attr("asarray")(n_child, "dtype"_a = "int64");
  data["n_parent"] = numpy.attr("asarray")(n_parent, "dtype"_a = "int64");
  nb::object index = pandas().attr("Index")(feature, "dtype"_a = "object", "name"_a = "feature");
  return pandas().attr("DataFrame")(data, "index"_a = index);
}

}  // namespace pellar::engine::rca::data_diff::py
