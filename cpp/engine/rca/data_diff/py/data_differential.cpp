/*
 * Computes moments, mutual information and correlation structure for a data frame, and compares a
 * child frame with its parent on each of them. calc_moments, calc_mi and calc_corr_matrix look in
 * the open AnalysisScope before computing and store what they compute, so a frame met twice under
 * the same argument is worked out once. The comparisons fetch both sides through the Python class.
 * Where the result is a table or series, they align the sides on the union of their labels and
 * subtract. ColumnBlock turns numeric columns into plain buffers, which lets the moment and
 * correlation kernels run without the interpreter lock.
 */
#include "engine/rca/data_diff/py/data_differential.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "engine/rca/data_diff/differential_tables.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;
// The order is that of the four slots in each moment_rows entry: calc_moments names slot m after
// entry m, and diff_moments flattens its table in this order. Reordering the list alone would put
// the numbers under the wrong names.
constexpr const char* kMoments[] = {"mean", "var", "skew", "kurt"};

/// An operation of the class as Python sees it, so that a replaced one is the one called.
nb::object through_class(const char* name) { return nb::type<DataDifferential>().attr(name); }

nb::object empty_frame() { return pandas().attr("DataFrame")(); }

// The dtype is given so that an empty result has the numeric type of a filled one, not whatever
// pandas picks for an empty list.
nb::object empty_series(const char* name) {
  return pandas().attr("Series")(nb::list(), "dtype"_a = "float64", "name"_a = name);
}

nb::list moment_names() {
  nb::list out;
  for (const char* name : kMoments) out.append(name);
  return out;
}

/// The correlation matrix of a frame's selected columns, or an empty frame.
nb::object correlation_frame(nb::handle df, nb::handle exclude_col) {
  if (frame_empty(df)) return empty_frame();
  nb::list labels = numeric_labels(df, exclude_col);
  // Conversion goes through pandas and numpy, so the block is built while the interpreter lock is
  // still held. It also has to outlive the unlocked part, because it owns the memory the kernel
  // reads.
  ColumnBlock block(df, labels);
  std::vector<double> matrix;
  {
    nb::gil_scoped_release release;
    matrix = correlation_matrix(block.values(), block.rows(), block.columns());
  }
  const std::size_t k = block.columns();
  // The kernel returns one flat run of k * k numbers that reshape folds row by row: with 3 labels,
  // element 5 lands in row 1, column 2.
  nb::object values = core::datasets::py::to_numpy(matrix).attr("reshape")(k, k);
  // The object type keeps the labels as the Python objects they were, so later reindex calls match
  // them against the frame's own labels.
  nb::object index = pandas().attr("Index")(labels, "dtype"_a = "object");
  return pandas().attr("DataFrame")(values, "index"_a = index, "columns"_a = index);
}

/// Both matrices laid on the union of their labels, as two row-major arrays.
struct Relaid {
  std::size_t k = 0;
  std::vector<double> child, parent;
};
// A label that one side lacks becomes a row and a column of NaN there. Both arrays therefore have
// k * k elements, and element i * k + j stands for the same pair of labels in each.
Relaid relay(nb::handle child, nb::handle parent) {
  nb::object labels = union_labels(child.attr("index"), parent.attr("index"));
  Relaid out;
  out.k = nb::len(labels);
  for (int side = 0; side < 2; ++side) {
    nb::handle matrix = side == 0 ? child : parent;
    nb::object values =
        matrix.attr("reindex")("index"_a = labels, "columns"_a = labels)
            .attr("to_numpy")("dtype"_a = "float64", "na_value"_a = common::py::cached_module("numpy").attr("nan"));
    (side == 0 ? out.child : out.parent) = core::datasets::py::to_doubles(values.attr("ravel")());
  }
  return out;
}

}  // namespace

// Both arguments pass through the Index constructor, so an Index or a plain list will do. The
// aligned differences take their labels from here, which is why a feature found on one side only
// still gets a row.
nb::object union_labels(nb::handle first, nb::handle second) {
  nb::object a = pandas().attr("Index")(first);
  nb::object b = pandas().attr("Index")(second);
  return a.attr("union")(b);
}

nb::object DataDifferential::calc_moments(nb::handle df, nb::handle exclude_col) {
  if (frame_empty(df)) return empty_frame();
  // An invalid object means that no scope is open or nothing is stored. A hit is a copy, so the
  // caller may change it freely.
  nb::object kept = AnalysisScope::find(df, "calc_moments", exclude_col);
  if (kept.is_valid()) return kept;
  nb::list labels = numeric_labels(df, exclude_col);
  ColumnBlock block(df, labels);
  std::vector<std::array<double, 4>> rows;
  {
    nb::gil_scoped_release release;
    rows = moment_rows(block.spans());
  }
  ResultColumns out;
  out.labels("feature", labels);
  // The kernel yields four numbers per feature, while the result table is built column by column,
  // so the rows are turned into one vector per moment.
  for (std::size_t m = 0; m < 4; ++m) {
    std::vector<double> column;
    for (const auto& row : rows) column.push_back(row[m]);
    out.floats(kMoments[m], column);
  }
  return AnalysisScope::keep(df, "calc_moments", exclude_col, out.frame().attr("set_index")("feature"));
}

// Gives a long table with one row per pair of feature and moment. A feature known to one side only
// gets NaN differences, not the other side's value.
nb::object DataDifferential::diff_moments(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  nb::object child = through_class("calc_moments")(df_child, "exclude_col"_a = exclude_col);
  nb::object parent = through_class("calc_moments")(df_parent, "exclude_col"_a = exclude_col);
  nb::object features = union_labels(child.attr("index"), parent.attr("index"));
  nb::list moments = moment_names();
  // The columns are reindexed along with the rows because calc_moments returns a frame without
  // columns for an empty input. This turns it into a full table of NaN with the shape the
  // subtraction needs.
  nb::object c = child.attr("reindex")("index"_a = features, "columns"_a = moments);
  nb::object p = parent.attr("reindex")("index"_a = features, "columns"_a = moments);
  nb::object diff = c.attr("astype")("float64").attr("__sub__")(p.attr("astype")("float64"));
  // Flattening row by row matches from_product, whose last level varies fastest. With two
  // features, element 5 is the second feature's var, the same place as in the index.
  nb::object values = diff.attr("to_numpy")("dtype"_a = "float64").attr("ravel")();
  nb::object index =
      pandas()
          .attr("MultiIndex")
          .attr("from_product")(nb::make_tuple(features, moments), "names"_a = nb::make_tuple("feature", "moment"));
  nb::dict data;
  data["diff"] = values;
  return pandas().attr("DataFrame")(data, "index"_a = index);
}

nb::object DataDifferential::calc_mi(nb::handle df, nb::handle label_col, nb::handle discrete_features) {
  if (frame_empty(df) || PySequence_Contains(df.attr("columns").ptr(), label_col.ptr()) != 1) return empty_series("MI");
  // The estimate depends on both arguments, so both go into the key; the label alone would mix
  // results for different discrete_features.
  nb::object key = nb::make_tuple(label_col, discrete_features);
  nb::object kept = AnalysisScope::find(df, "calc_mi", key);
  if (kept.is_valid()) return kept;
  // Numeric features; rows with a missing or non-finite value in the label or a feature go.
  nb::object features =
      df.attr("drop")("columns"_a = one_label(label_col)).attr("select_dtypes")("include"_a = "number");
  if (nb::len(nb::object(features.attr("columns"))) == 0) return empty_series("MI");
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object label = df.attr("__getitem__")(label_col);
  // Selecting a label that several columns share gives a frame instead of a series; its first
  // column then serves as the label.
  if (nb::isinstance(label, pandas().attr("DataFrame")))
    label = label.attr("iloc").attr("__getitem__")(nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0));
  nb::object types = pandas().attr("api").attr("types");
  const bool numeric_label = common::py::truth(types.attr("is_numeric_dtype")(label));
  nb::object x = features.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nb::object(numpy.attr("nan")));
  // One flag per row, true when all its features are finite. The label's own condition is joined
  // to it below, and x and y are cut with the same mask so that their rows stay paired.
  nb::object keep = numpy.attr("isfinite")(x).attr("all")("axis"_a = 1);
  nb::object y;
  if (numeric_label) {
    y = label.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nb::object(numpy.attr("nan")));
    keep = keep.attr("__and__")(numpy.attr("isfinite")(y));
  } else {
    // factorize replaces each distinct value by an integer code and gives missing values the code
    // -1, so the test for 0 or more drops the rows without a label.
    y = pandas().attr("factorize")(label)[0];
    keep = keep.attr("__and__")(y.attr("__ge__")(0));
  }
  x = x.attr("__getitem__")(keep);
  y = y.attr("__getitem__")(keep);
  // The estimators need more rows than neighbours.
  if (nb::len(y) <= 3) return empty_series("MI");
  nb::handle selection = common::py::cached_module("sklearn.feature_selection");
  // A numeric label is treated as continuous and any other as classes. pandas counts booleans as
  // numeric, so a boolean label takes the regression estimator.
  nb::object estimate =
      numeric_label ? selection.attr("mutual_info_regression") : selection.attr("mutual_info_classif");
  // The estimators add a little random noise to continuous data; the fixed seed makes equal input
  // give equal results, so a difference between frames does not come from the noise.
  nb::object values = estimate(x, y, "discrete_features"_a = discrete_features, "random_state"_a = 0);
  return AnalysisScope::keep(
      df, "calc_mi", key,
      pandas().attr("Series")(values, "index"_a = nb::object(features.attr("columns")), "name"_a = "MI"));
}

nb::object DataDifferential::diff_mi(nb::handle df_child, nb::handle df_parent, nb::handle label_col) {
  nb::object child = through_class("calc_mi")(df_child, "label_col"_a = label_col).attr("fillna")(0);
  nb::object parent = through_class("calc_mi")(df_parent, "label_col"_a = label_col).attr("fillna")(0);
  nb::object features = union_labels(child.attr("index"), parent.attr("index"));
  // An absent feature counts as zero information, unlike in diff_moments where it gives NaN. A
  // feature with 0.3 in the child and none in the parent yields 0.3. Missing estimates were
  // already set to 0 above.
  nb::object c = child.attr("reindex")(features, "fill_value"_a = 0.0).attr("astype")("float64");
  nb::object p = parent.attr("reindex")(features, "fill_value"_a = 0.0).attr("astype")("float64");
  nb::object out = c.attr("__sub__")(p);
  out.attr("name") = "mi_diff";
  return out;
}

// The lookup comes before the check for an empty frame, so an empty result is stored and found
// again as well.
nb::object DataDifferential::calc_corr_matrix(nb::handle df, nb::handle exclude_col) {
  nb::object kept = AnalysisScope::find(df, "calc_corr_matrix", exclude_col);
  if (kept.is_valid()) return kept;
  return AnalysisScope::keep(df, "calc_corr_matrix", exclude_col, correlation_frame(df, exclude_col));
}

nb::object DataDifferential::diff_corr_matrix(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  nb::object child = through_class("calc_corr_matrix")(df_child, "exclude_col"_a = exclude_col);
  nb::object parent = through_class("calc_corr_matrix")(df_parent, "exclude_col"_a = exclude_col);
  // The matrix carries the same labels on both axes, so the union of the row labels serves for
  // rows and columns. Pairs with a label missing on either side come out as NaN.
  nb::object labels = union_labels(child.attr("index"), parent.attr("index"));
  nb::object c = child.attr("reindex")("index"_a = labels, "columns"_a = labels).attr("astype")("float64");
  nb::object p = parent.attr("reindex")("index"_a = labels, "columns"_a = labels).attr("astype")("float64");
  return c.attr("__sub__")(p);
}

double DataDifferential::calc_corr_det_val(nb::handle df, nb::handle exclude_col) {
  nb::object matrix = through_class("calc_corr_matrix")(df, "exclude_col"_a = exclude_col);
  const std::size_t k = nb::len(nb::object(matrix.attr("columns")));
  // An empty matrix gives NaN, which passes through diff_corr_det and is read by make_decisions as
  // not evaluated.
  if (k == 0 || nb::len(nb::object(matrix.attr("index"))) == 0) return kNaN;
  const std::vector<double> values =
      core::datasets::py::to_doubles(matrix.attr("to_numpy")("dtype"_a = "float64").attr("ravel")());
  return determinant(values, k);
}

double DataDifferential::diff_corr_det(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  const double child = nb::cast<double>(through_class("calc_corr_det_val")(df_child, "exclude_col"_a = exclude_col));
  const double parent = nb::cast<double>(through_class("calc_corr_det_val")(df_parent, "exclude_col"_a = exclude_col));
  // The result is a magnitude: 0.2 in the child and 0.9 in the parent give 0.7, with no sign to
  // show which side was larger.
  return std::fabs(child - parent);
}

double DataDifferential::compute_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  nb::object child = through_class("calc_corr_matrix")(df_child, "exclude_col"_a = exclude_col);
  nb::object parent = through_class("calc_corr_matrix")(df_parent, "exclude_col"_a = exclude_col);
  // A matrix with fewer than two labels has no off-diagonal cell. The answer is then 0.0 and not
  // NaN, so make_decisions counts it as an evaluated distance.
  if (nb::len(nb::object(child.attr("index"))) < 2 || nb::len(nb::object(parent.attr("index"))) < 2) return 0.0;
  const Relaid both = relay(child, parent);
  return mean_off_diagonal_distance(both.child, both.parent, both.k);
}

// Together with diff_corr_avg_distance this forms a chain of forwarding calls down to
// compute_corr_avg_distance. Each link is looked up on the class, so replacing any one of them in
// Python takes effect for those above it.
double DataDifferential::calc_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  return nb::cast<double>(
      through_class("compute_corr_avg_distance")(df_child, df_parent, "exclude_col"_a = exclude_col));
}

double DataDifferential::diff_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col) {
  return nb::cast<double>(through_class("calc_corr_avg_distance")(df_child, df_parent, "exclude_col"_a = exclude_col));
}

}  // namespace pellar::engine::rca::data_diff::py
