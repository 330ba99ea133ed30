/*
 * Scores a segment by how far the target's distribution within each class of a feature differs
 * between the base rows (x) and the comparison rows (y), keeping the largest distance. Values are
 * first turned into classes, categories or quantile bins, drawn from both frames joined so that
 * the two sides share them. The generic route builds tables as Python objects and calls measure;
 * the native route reads labels counted once into contingency_. native_ready chooses between them
 * and must succeed before contingency_ is read. Both rest on the joined columns that own_columns
 * keeps in step with the feature names.
 */
#include "core/algorithms/py/rca_concept_drift_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/concept_classes.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/algorithms/trees/tree_row_sets.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/datasets/conditional_probs.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"
#include "core/algorithms/py/rca_tree_support.hpp"

// The concept-drift tree: segments where the target's relation to a feature changed.

namespace pellar::core::algorithms::py {

using namespace nb::literals;
using namespace rca_support;

namespace {

// The values of a column with the missing ones left out.
nb::object present(nb::handle values) {
  nb::object array = numpy().attr("asarray")(values);
  nb::object missing = common::py::cached_module("pandas").attr("isna")(array);
  return array[numpy().attr("logical_not")(missing)];
}

// Goes through Python's float(), so integers, numpy scalars and numeric strings are read too, and
// a value that float() refuses raises.
double as_double(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

// The numbers of a column, NaN where pandas finds a value missing (any other value is read
// through float()).
// Whether pandas finds each value of a column missing.
nb::list missing_flags(nb::handle values) {
  // The conversion to a bool array and then to a list gives one Python bool per value, whichever
  // container pandas answers with.
  nb::object missing = common::py::cached_module("pandas").attr("isna")(values);
  return nb::borrow<nb::list>(numpy().attr("asarray")(missing, "dtype"_a = "bool").attr("tolist")());
}

// An iteration that yields another number of values than pandas flags leaves the numbers
// empty.
std::vector<double> numbers_of(nb::handle values) {
  const nb::list flags = missing_flags(values);
  std::vector<double> numbers(flags.size(), std::nan(""));
  std::size_t r = 0;
  for (nb::handle value : values) {
    // Checked before flags[r] is read, since an iteration longer than the flags would index past
    // both the list and the vector.
    if (r >= numbers.size()) return {};
    if (!nb::cast<bool>(flags[r])) numbers[r] = as_double(value);
    ++r;
  }
  if (r != numbers.size()) return {};
  return numbers;
}

}  // namespace

ConceptDriftDecisionTree::ConceptDriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples,
                                                   std::int64_t max_depth, PellarSettings settings,
                                                   std::string score_feature, std::string target_feature,
                                                   nb::object measure, std::int64_t number_of_bins)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      score_feature(std::move(score_feature)),
      target_feature(std::move(target_feature)),
      measure(std::move(measure)),
      number_of_bins(number_of_bins) {
  // The two frames are separate samples with their own row counts, so a node's x rows and y rows
  // are counted and masked apart.
  disjoint_mask = true;
  own_columns();
  // The parameters of the same names were moved from in the initializer list; this-> reaches the
  // members that now hold the text. native_ready compares these copies with the current names.
  built_score_feature_ = this->score_feature;
  built_target_feature_ = this->target_feature;
}

// Joins the score and target columns of both frames, and does so again only when a feature name
// has changed or the arrays have been cleared. Callers run it before using feature_values_all or
// target_values_all, so that these belong to the current names.
void ConceptDriftDecisionTree::own_columns() {
  if (feature_values_all.is_valid() && score_feature == columns_score_feature_ &&
      target_feature == columns_target_feature_) {
    return;
  }
  auto column = [](const ConvertedFrame& frame, const std::string& name) -> nb::object {
    const std::size_t j = frame.column_index(name);
    return frame.values_array()[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
  };
  // The x rows come first and the y rows after them, an order that native_ready and
  // segments_within_chance depend on. With 3 x rows, row 1 of y stands at position 3 + 1 = 4.
  feature_values_all =
      numpy().attr("concatenate")(nb::make_tuple(column(x_frame(), score_feature), column(y_frame(), score_feature)));
  target_values_all =
      numpy().attr("concatenate")(nb::make_tuple(column(x_frame(), target_feature), column(y_frame(), target_feature)));
  columns_score_feature_ = score_feature;
  columns_target_feature_ = target_feature;
  // What was read from the columns before is of other columns now.
  feature_edges_ = target_edges_ = OwnEdges{};
  categories_ = nb::dict();
}

nb::object ConceptDriftDecisionTree::values_all(bool feature) {
  own_columns();
  return feature ? feature_values_all : target_values_all;
}

bool ConceptDriftDecisionTree::is_split_feature(const std::string& column) {
  if (!PellarBaseDecisionTree::is_split_feature(column)) return false;
  // A split on either of these would define a segment by the very values whose relation is being
  // measured.
  return column != score_feature && column != target_feature;
}

bool ConceptDriftDecisionTree::target_categorical() {
  // An explicit setting wins over the tree's own judgement of the column; None leaves the choice
  // to is_categorical.
  if (!target_is_categorical.is_none()) return common::py::truth(target_is_categorical);
  return is_categorical(target_feature);
}

// The ascending bin edges of a column's present values: edge k is the quantile at k / B,
// interpolated linearly between order statistics at h = (N - 1) * k / B.
std::vector<double> ConceptDriftDecisionTree::edges_of(nb::handle all_values) {
  // The tree's own columns are binned once for each number of bins; any other array afresh.
  OwnEdges* own = all_values.is(feature_values_all)  ? &feature_edges_
                  : all_values.is(target_values_all) ? &target_edges_
                                                     : nullptr;
  // The edges depend on number_of_bins as well as the column, so a changed bin count misses the
  // cache and the entry is replaced below.
  if (own != nullptr && own->bins == number_of_bins) return own->edges;
  std::vector<double> edges = concept_bin_edges(numbers_of(all_values), number_of_bins);
  if (own != nullptr) *own = OwnEdges{number_of_bins, edges};
  return edges;
}

// Returns a pair: the rows per class, and the class of each value in row order. Every class found
// in all_values gets an entry, with zero rows if values has none of it. Missing values must be
// filtered out beforehand, as score_masked_segment does, because they would be counted like any
// other value here.
nb::tuple ConceptDriftDecisionTree::get_counter_values(nb::handle values, nb::handle all_values, bool is_categorical) {
  nb::dict counter;
  auto add = [&](nb::handle label) {
    counter[label] = counter.contains(label) ? nb::object(nb::int_(nb::cast<std::int64_t>(counter[label]) + 1))
                                             : nb::object(nb::int_(1));
  };
  if (is_categorical) {
    nb::object labels = nb::borrow(values);
    for (nb::handle value : values) add(value);
    const bool own = all_values.is(feature_values_all) || all_values.is(target_values_all);
    // The address serves as the key only for the tree's own two arrays. They stay alive while
    // cached, and own_columns empties the cache when it replaces them, so a reused address cannot
    // bring up another column's categories.
    nb::object key = nb::int_(reinterpret_cast<std::uintptr_t>(all_values.ptr()));
    nb::object categories;
    if (own && categories_.contains(key)) {
      categories = categories_[key];
    } else {
      nb::dict seen;
      for (nb::handle value : present(all_values)) seen[value] = nb::none();
      categories = nb::list(seen.attr("keys")());
      if (own) categories_[key] = categories;
    }
    for (nb::handle category : categories) {
      // Without the zero entries a category absent from one side would shift the later columns of
      // that side's table, and column j would mean different classes in the two tables.
      if (!counter.contains(category)) counter[category] = nb::int_(0);
    }
    return nb::make_tuple(counter, labels);
  }
  const std::vector<double> edge_values = edges_of(all_values);
  nb::list labels;
  for (nb::handle value : values) {
    // The label is the bin number as a Python int, so it matches the keys that the loop below
    // fills in for the empty bins.
    nb::int_ item(concept_bin(as_double(value), edge_values));
    labels.append(item);
    add(item);
  }
  // Every bin is a class on both sides, so the tables of a node share their columns.
  for (std::int64_t label = 1; label <= number_of_bins; ++label) {
    nb::int_ item(label);
    if (!counter.contains(item)) counter[item] = nb::int_(0);
  }
  return nb::make_tuple(counter, labels);
}

// Builds a table with one row per target class and one column per feature class, holding the share
// of the feature class's rows that fall in the target class. If 3 of the 4 rows of a feature class
// have a given target class, that cell is 0.75. The counters supply the class order and the
// denominators, the value lists supply the pairs of classes.
nb::object ConceptDriftDecisionTree::calculate_conditionals(nb::handle target_counter, nb::handle feature_counter,
                                                            nb::handle target_values, nb::handle feature_values) {
  nb::object sorted = common::py::cached_module("builtins").attr("sorted");
  nb::list targets = nb::borrow<nb::list>(sorted(target_counter));
  nb::list features = nb::borrow<nb::list>(sorted(feature_counter));
  // Each row's class, as the sorted keys of the counters number them.
  const auto indices = [](nb::handle classes, nb::handle values) {
    nb::dict index;
    // Sorting fixes the numbering, so two counters with the same keys give tables whose rows and
    // columns line up. A value that is no key of its counter raises in the lookup below.
    for (std::size_t k = 0; k < nb::len(classes); ++k) index[classes[k]] = nb::int_(k);
    std::vector<std::int64_t> out;
    for (nb::handle value : values) out.push_back(nb::cast<std::int64_t>(index[value]));
    return out;
  };
  const std::vector<std::int64_t> target_index = indices(targets, target_values);
  std::vector<std::int64_t> feature_index = indices(features, feature_values);
  if (!features.empty() && feature_index.empty()) throw common::InvalidArgument("float division by zero");
  // Targets are paired with features by position, so each target needs a feature at the same
  // index; surplus features are allowed.
  if (feature_index.size() < target_index.size()) throw nb::index_error("list index out of range");
  std::vector<std::int64_t> counts;
  for (nb::handle feature : features) counts.push_back(static_cast<std::int64_t>(as_double(feature_counter[feature])));
  // The first rows' classes are counted; the share of a class is over every feature row.
  const std::vector<double> table =
      datasets::conditional_matrix(target_index, feature_index, counts, static_cast<std::int64_t>(targets.size()),
                                   std::numeric_limits<double>::quiet_NaN());
  nb::list flat;
  for (double cell : table) flat.append(cell);
  nb::object array = numpy().attr("array")(flat, "dtype"_a = "float64");
  // The cells arrive as one flat list and are laid out here with target classes down and feature
  // classes across.
  return array.attr("reshape")(nb::make_tuple(targets.size(), features.size()));
}

// Scores a whole node when masks is None, or one side of a split when it is a pair of an x mask
// and a y mask over the node's rows. The result is None when there are too few rows, otherwise the
// largest distance between matching columns of the two tables.
nb::object ConceptDriftDecisionTree::score_masked_segment(nb::handle node, nb::handle masks) {
  nb::str feature(score_feature.c_str());
  nb::str target(target_feature.c_str());
  nb::object base_feature = get_x_masked_feature(node, feature);
  nb::object comparison_feature = get_y_masked_feature(node, feature);
  nb::object base_target = get_x_masked_feature(node, target);
  nb::object comparison_target = get_y_masked_feature(node, target);
  // The names may have been reassigned since the last score; the class lists below must come from
  // the columns now named.
  own_columns();
  if (!masks.is_none()) {
    nb::object base_mask = masks[0];
    nb::object comparison_mask = masks[1];
    base_feature = masked(base_feature, base_mask);
    base_target = masked(base_target, base_mask);
    comparison_feature = masked(comparison_feature, comparison_mask);
    comparison_target = masked(comparison_target, comparison_mask);
  }
  // Rows missing either value take no class: they are left out of both tables.
  nb::object pandas = common::py::cached_module("pandas");
  auto keep = [&](nb::object& values, nb::object& targets) {
    // One mask is worked out from both columns before either is changed. Filtering each by its own
    // missing values would break the pairing of feature and target by row.
    nb::object both = numpy().attr("logical_not")(
        numpy().attr("logical_or")(pandas.attr("isna")(values), pandas.attr("isna")(targets)));
    values = masked(values, both);
    targets = masked(targets, both);
  };
  keep(base_feature, base_target);
  keep(comparison_feature, comparison_target);
  // Too few base rows or no comparison rows: no table can be compared.
  if (nb::len(base_feature) < 2 || nb::len(comparison_feature) == 0) return nb::none();

  const bool target_cat = target_categorical();
  const bool feature_cat = is_categorical(score_feature);
  // Both sides take their classes from the same joined column rather than from their own rows,
  // which is what makes their tables comparable cell by cell.
  nb::tuple base_t = get_counter_values(base_target, target_values_all, target_cat);
  nb::tuple comparison_t = get_counter_values(comparison_target, target_values_all, target_cat);
  nb::tuple base_f = get_counter_values(base_feature, feature_values_all, feature_cat);
  nb::tuple comparison_f = get_counter_values(comparison_feature, feature_values_all, feature_cat);
  nb::object base_table = calculate_conditionals(base_t[0], base_f[0], base_t[1], base_f[1]);
  nb::object comparison_table =
      calculate_conditionals(comparison_t[0], comparison_f[0], comparison_t[1], comparison_f[1]);
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug(text(base_table));
    debug(text(comparison_table));
  }
  const auto columns = nb::cast<std::size_t>(base_table.attr("shape")[1]);
  nb::object every = nb::slice(nb::none(), nb::none(), nb::none());
  auto column = [&](nb::handle table, std::size_t j) -> nb::object { return table[nb::make_tuple(every, j)]; };
  auto has_nan = [&](nb::handle values) { return common::py::truth(numpy().attr("isnan")(values).attr("any")()); };
  auto distance = [&](std::size_t j) -> nb::object {
    return measure(column(base_table, j).attr("tolist")(), column(comparison_table, j).attr("tolist")()).attr("value");
  };
  nb::object running;
  try {
    if (columns == 0 || has_nan(column(base_table, 0)) || has_nan(column(comparison_table, 0))) {
      // Reading column 0 of a table without columns raises numpy's index error, which then passes
      // through the handler below and on to the caller.
      if (columns == 0) (void)column(base_table, 0);
      // A first class that cannot be compared starts the maximum at 0.0. If the later classes are
      // skipped as well, the score is therefore 0.0 and not None.
      running = nb::float_(0.0);
    } else {
      running = distance(0);
    }
  } catch (...) {
    if (debug_on) {
      debug("base cp shape = " + text(base_table.attr("shape")));
      debug("comp cp shape = " + text(comparison_table.attr("shape")));
      debug(text(base_table));
      debug(text(comparison_table));
    }
    throw;
  }
  for (std::size_t j = 1; j < columns; ++j) {
    // A NaN in either column means the class has no usable distribution on that side, so it takes
    // no part in the maximum.
    if (has_nan(column(base_table, j)) || has_nan(column(comparison_table, j))) continue;
    nb::object class_dist = distance(j);
    // Keeps the running maximum: distances 0.1, 0.4 and 0.3 leave 0.1, then 0.4, then 0.4.
    if (!greater(running, class_dist)) running = class_dist;
  }
  return running;
}

nb::object ConceptDriftDecisionTree::calculate_score(nb::handle node) {
  // With a built-in measure the node is scored from its rows' classes, as a side of a split
  // is, unless a replaced accessor answers its values.
  const ReplacedSearchHooks replaced = replaced_search_hooks();
  // native_ready stands last because it may count the whole columns, and because its success is
  // what makes contingency_ fit to read in the branch.
  if (!replaced.get_x_masked_feature && !replaced.get_y_masked_feature && native_ready()) {
    const TreeNode& tree_node = as_node(node);
    const std::optional<double> value =
        contingency_node_score(contingency_, tree_node.x_rows().positions(), tree_node.y_rows().positions());
    return value ? nb::object(nb::float_(*value)) : nb::object(nb::none());
  }
  return score_masked_segment(node, nb::none());
}

// The generic scoring of one candidate split. The same condition divides the x rows and the y
// rows, and each side is scored from its own pair of masks just as a node would be.
nb::object ConceptDriftDecisionTree::score_split(nb::handle node, const std::string& split_feature,
                                                 nb::handle split_function, nb::handle split_value,
                                                 const std::string& split_symbol) {
  nb::str split(split_feature.c_str());
  auto [x_lhs, x_rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  auto [y_lhs, y_rhs] = split_sides(get_y_masked_feature(node, split), split_function, split_value, split_symbol);
  // Only base rows are counted for the side sizes that combine receives; the comparison rows
  // affect the side scores alone.
  const std::int64_t num_lhs = count_true(x_lhs);
  const std::int64_t num_rhs = count_true(x_rhs);
  nb::object left = score_masked_segment(node, nb::make_tuple(x_lhs, y_lhs));
  nb::object right = score_masked_segment(node, nb::make_tuple(x_rhs, y_rhs));
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + "  members, not " + condition + " = " +
          std::to_string(num_rhs) + " members");
    debug("Score for feature " + score_feature + " where " + condition + " is " + text(left));
    debug("Score for feature " + score_feature + " where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

// The class of every value of a column of the tree, as the generic path counts it: the
// index among the sorted categories of the column's present values, or of its quantile bin
// (1 ... number_of_bins); -1 where the value is missing. False when the column cannot be
// counted natively (the generic path then runs, and reports what it finds).
bool ConceptDriftDecisionTree::count_classes(nb::handle all_values, bool categorical, std::vector<std::int32_t>& labels,
                                             std::size_t& classes) {
  if (categorical) {
    // The column converted once: its distinct present values numbered in ascending order.
    const ConvertedFrame converted = convert_values(all_values);
    const TreeColumn& column = converted.native.columns[0];
    // A column whose values have no order cannot be numbered in ascending order, so the generic
    // route has to handle it.
    if (!column.ordered) return false;
    classes = static_cast<std::size_t>(trees::column_codes(column, labels));
    return true;
  }
  if (number_of_bins < 1) return false;
  const std::vector<double> edges = edges_of(all_values);
  if (edges.empty()) return false;
  const std::vector<double> numbers = numbers_of(all_values);
  // numbers_of answers empty both for a column without rows and for one whose iteration disagrees
  // with its missing flags; neither can be labelled.
  if (numbers.empty()) return false;
  std::optional<std::vector<std::int32_t>> binned = concept_bin_classes(numbers, edges, number_of_bins);
  if (!binned) return false;
  labels = std::move(*binned);
  classes = static_cast<std::size_t>(number_of_bins);
  return true;
}

bool ConceptDriftDecisionTree::count_rows(bool feature_categorical, bool target_categorical,
                                          std::vector<std::int32_t>& feature_labels,
                                          std::vector<std::int32_t>& target_labels, std::size_t& features,
                                          std::size_t& targets) {
  own_columns();
  if (!count_classes(feature_values_all, feature_categorical, feature_labels, features)) return false;
  if (!count_classes(target_values_all, target_categorical, target_labels, targets)) return false;
  const auto rows = static_cast<std::size_t>(x_frame().native.rows + y_frame().native.rows);
  // Labels are looked up by row position across both frames, so a shorter list would be read past
  // its end.
  return feature_labels.size() == rows && target_labels.size() == rows;
}

// Tells whether scores may come from contingency_, filling it when needed. The outcome is
// remembered under a key of all the settings that shape the labels, and a failure is remembered
// too, so that an uncountable column is not tried again at every node.
bool ConceptDriftDecisionTree::native_ready() {
  // The native route writes no tables to the debug log, so debugging goes through the generic one.
  if (debug_enabled()) return false;
  // The distance of the measure's row; a measure that is no row's is called as it is.
  const std::optional<measures::ConceptMeasure> row_distance = measures::py::builtin_concept_measure(measure);
  if (!row_distance) return false;
  ConceptDistance distance = ConceptDistance::kKlDivergence;
  switch (*row_distance) {
    case measures::ConceptMeasure::kKullbackLeibler:
      distance = ConceptDistance::kKlDivergence;
      break;
    case measures::ConceptMeasure::kJensenShannon:
      distance = ConceptDistance::kJensenShannon;
      break;
    case measures::ConceptMeasure::kEarthMover:
      distance = ConceptDistance::kEarthMover;
      break;
  }
  ClassesKey key{
      measure, score_feature, target_feature, number_of_bins, is_categorical(score_feature), target_categorical()};
  auto same = [](const ClassesKey& a, const ClassesKey& b) {
    // The measure is compared by identity, without calling into Python equality. counted_key_
    // holds a reference to it, so its address cannot pass to another object in the meantime.
    return a.measure.is(b.measure) && a.score_feature == b.score_feature && a.target_feature == b.target_feature &&
           a.number_of_bins == b.number_of_bins && a.feature_categorical == b.feature_categorical &&
           a.target_categorical == b.target_categorical;
  };
  if (counted_ && same(key, counted_key_)) return counted_ok_;
  counted_ = true;
  counted_key_ = key;
  // Set before the first step that can fail, so each early return, or an exception, leaves the
  // failure on record for this key.
  counted_ok_ = false;
  // The classes are read from the columns taken when the tree was made.
  if (score_feature != built_score_feature_ || target_feature != built_target_feature_) return false;
  std::size_t features = 0;
  std::size_t targets = 0;
  if (!count_rows(key.feature_categorical, key.target_categorical, feature_classes_, target_classes_, features,
                  targets))
    return false;
  const auto nx = static_cast<std::size_t>(x_frame().native.rows);
  // The spans only view the label vectors, which must not be resized while contingency_ is in use.
  // A later recount that fails may have changed them already; counted_ok_ then stays false and
  // keeps callers away from the old views.
  std::span<const std::int32_t> feature_span(feature_classes_);
  std::span<const std::int32_t> target_span(target_classes_);
  contingency_.x_feature = feature_span.first(nx);
  contingency_.y_feature = feature_span.subspan(nx);
  contingency_.x_target = target_span.first(nx);
  contingency_.y_target = target_span.subspan(nx);
  contingency_.features = features;
  contingency_.targets = targets;
  contingency_.distance = distance;
  counted_ok_ = true;
  return true;
}

// Lists the keys of the segments whose drift could be chance at the given level. An empty answer
// can also mean that the tree has no nodes or that its columns could not be counted. It works from
// local labels and does not ask native_ready, so it serves any measure and leaves contingency_ as
// it was.
std::vector<std::string> ConceptDriftDecisionTree::segments_within_chance(double level) {
  std::vector<std::string> within;
  if (nb::len(nodes) == 0) return within;
  std::vector<std::int32_t> feature_labels;
  std::vector<std::int32_t> target_labels;
  std::size_t features = 0;
  std::size_t targets = 0;
  if (!count_rows(is_categorical(score_feature), target_categorical(), feature_labels, target_labels, features,
                  targets))
    return within;
  const auto nx = static_cast<std::size_t>(x_frame().native.rows);
  auto counts_of = [&](const RowMask& rows, std::size_t offset) {
    ClassCounts counted;
    counted.feature_classes = features;
    counted.target_classes = targets;
    counted.counts.assign(features * targets, 0);
    for (std::int64_t row : rows.positions()) {
      const std::size_t at = offset + static_cast<std::size_t>(row);
      const std::int32_t f = feature_labels[at];
      const std::int32_t t = target_labels[at];
      // A negative label marks a missing value; cast to an unsigned index it would land far
      // outside the counts.
      if (f < 0 || t < 0) continue;
      // The counts are stored feature class by feature class: with 3 target classes, f = 2 and t =
      // 1 go to 2 * 3 + 1 = 7.
      ++counted.counts[static_cast<std::size_t>(f) * targets + static_cast<std::size_t>(t)];
    }
    return counted;
  };
  for_each_valid_segment([&](TreeNode& node) {
    // The offsets follow the joined order of the labels: x rows start at 0 and y rows at nx.
    const double p = concept_drift_pvalue(counts_of(node.x_rows(), 0), counts_of(node.y_rows(), nx));
    // A segment's rule is the best of the candidate splits its parent compared.
    if (!rejects_chosen_split(p, level, chosen_among(node))) within.push_back(segment_key(node, true));
  });
  return within;
}

const SplitSweeper* ConceptDriftDecisionTree::split_sweeper() const {
  // Counting classes reads the tree's hooks (which column is categorical), hence not const.
  auto* self = const_cast<ConceptDriftDecisionTree*>(this);
  // A null sweeper tells the search that candidates have to be scored through score_split.
  if (!self->native_ready()) return nullptr;
  // min_samples and maximize are not part of the key in native_ready, as they do not change the
  // labels. They are brought up to date here, so changing them needs no recount.
  if (contingency_.min_samples != min_samples) self->contingency_.min_samples = min_samples;
  if (contingency_.maximize != maximize) self->contingency_.maximize = maximize;
  return this;
}

std::unique_ptr<ContinuousSweep> ConceptDriftDecisionTree::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                            const SortedSide& y) const {
  // The node argument goes unused: contingency_ holds the labels of all rows, and the two sides
  // say which rows are meant.
  return contingency_continuous_sweep(contingency_, x, y);
}

std::unique_ptr<CategoricalSweep> ConceptDriftDecisionTree::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                              const GroupedSide& y) const {
  return contingency_categorical_sweep(contingency_, x, y);
}

bool ConceptDriftDecisionTree::stop_split(nb::handle node) {
  if (PellarBaseDecisionTree::stop_split(node)) return true;
  double score = 0.0;
  // A score of exactly zero means that no compared class showed a distance above zero, or that
  // every class was skipped. A node without a numeric score is not stopped by this test.
  return score_value(as_node(node).score, score) && score == 0.0;
}

std::string ConceptDriftDecisionTree::get_title() {
  return "Concept Drift for feature " + score_feature + " RCA Decision Tree";
}

int ConceptDriftDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  // The collector has to see every reference the tree owns, including the second one to the
  // measure in counted_key_; one left out would keep a cycle through the tree from being freed.
  return common::py::visit_all(visit, arg, measure, feature_values_all, target_values_all, target_is_categorical,
                               categories_, counted_key_.measure);
}

void ConceptDriftDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  measure = nb::object();
  feature_values_all = nb::object();
  target_values_all = nb::object();
  target_is_categorical = nb::object();
  feature_edges_ = target_edges_ = OwnEdges{};
  categories_ = nb::dict();
  counted_key_.measure = nb::object();
  // The remembered outcome belonged to the key whose measure was just dropped, so the next call of
  // native_ready has to count again.
  counted_ = false;
  counted_ok_ = false;
}

}  // namespace pellar::core::algorithms::py
