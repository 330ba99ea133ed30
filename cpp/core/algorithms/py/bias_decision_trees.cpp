/*
 * Scores the nodes and candidate splits of three kinds of bias tree: proxy, correlation difference
 * and skew. On the Python route, calculate_score and score_split fetch a node's masked columns and
 * hand them to side_value, which picks the formula by kind; score_split then joins the scores of
 * the two sides. On the native route, split_sweeper offers the tree itself to the engine, working
 * from row flags and codes that prepare_native builds over whole columns and keeps until the
 * measure or the scored feature changes. Proxy and correlation trees need `measure` set before
 * either route can score them.
 */
#include "core/algorithms/py/bias_decision_trees.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/py/issue_tree_base.hpp"
#include "core/algorithms/py/rca_tree_support.hpp"
#include "core/metrics/py/group_metrics.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }

std::string score_text(double value) {
  std::string out;
  common::append_float_text(out, value);
  return out;
}

// The measure returns a record whose `value` attribute holds the number. Going through Python's
// float accepts other numeric types too, and a NaN comes through unchanged, which is why callers
// test for it.
double value_of(nb::handle measure, nb::handle first, nb::handle second) {
  return nb::cast<double>(nb::float_(measure(first, second).attr("value")));
}

std::int64_t count_true(nb::handle mask) { return nb::cast<std::int64_t>(numpy().attr("count_nonzero")(mask)); }

nb::object selected(nb::handle values, nb::handle selection) { return values[selection]; }

// The number of entries of a category set, or a KeyError naming the column.
std::size_t categories(const PellarBaseDecisionTree& tree, const std::string& name) {
  // Built from pointer and length, so that a name holding a null character is looked up whole.
  nb::str key(name.data(), name.size());
  if (!tree.cat_sets().contains(key)) throw common::NotFound(name);
  return nb::len(nb::object(tree.cat_sets()[key]));
}

}  // namespace

// Stores the inputs without choosing a measure. `measure` starts as None and the four candidate
// measures as empty objects, so they have to be assigned before choose_bias_measure can return
// something usable.
BiasDecisionTree::BiasDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                   PellarSettings settings, IssueKind kind_, std::string score_feature_,
                                   nb::object bias_params_)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      kind(kind_),
      score_feature(std::move(score_feature_)),
      bias_params(std::move(bias_params_)) {}

// Decides by the kinds of the two columns: both categorical, both continuous, or one of each,
// where the category count separates a binary variable from one with more values. The result is
// returned and not stored, so the caller has to put it in `measure`. A proxy tree takes its second
// column from the bias settings and ignores `target_continuous`.
nb::object choose_bias_measure(BiasDecisionTree& tree, bool target_continuous) {
  const auto& categorical = tree.categorical();
  const bool feature_categorical =
      std::find(categorical.begin(), categorical.end(), tree.score_feature) != categorical.end();
  if (tree.kind == IssueKind::kProxy) {
    const std::string protected_name = plain_text(tree.bias_params.attr("protected"));
    const bool protected_categorical =
        std::find(categorical.begin(), categorical.end(), protected_name) != categorical.end();
    if (feature_categorical && protected_categorical) return tree.cat_cat_measure;
    // The category count comes from whichever column is categorical. With neither categorical it
    // falls to the protected column, and `categories` throws NotFound if that has no category set.
    const std::string& counted = feature_categorical ? tree.score_feature : protected_name;
    return categories(tree, counted) > 2 ? tree.cat_cont_measure : tree.binary_cont_measure;
  }
  if (feature_categorical && !target_continuous) return tree.cat_cat_measure;
  if (feature_categorical) {
    return categories(tree, tree.score_feature) > 2 ? tree.cat_cont_measure : tree.binary_cont_measure;
  }
  if (target_continuous) return tree.cont_cont_measure;
  // Here the target is the categorical side, so its own distinct values are counted: labels 0, 1
  // and 2 give 3 and the multi-category measure, labels 0 and 1 give 2 and the binary one.
  const std::size_t targets = distinct_present(tree.y_frame().native.columns.at(0), tree.y_frame().native.rows);
  return targets > 2 ? tree.cat_cont_measure : tree.binary_cont_measure;
}

// Settles the argument order of the measure: a categorical scored feature goes first, otherwise
// the other column does. With a continuous feature and a categorical target, the categorical
// column therefore still comes first. The hooks and prepare_native both ask here, and they must
// agree, or the two routes would score different things.
bool BiasDecisionTree::feature_first() const {
  const auto& names = categorical();
  return std::find(names.begin(), names.end(), score_feature) != names.end();
}

// The protected column is never a split candidate: a tree that scores the groups it defines
// would otherwise cut the groups apart and score each side's lone group.
bool BiasDecisionTree::is_split_feature(const std::string& column) {
  // This narrows what the base class allows and adds nothing to it. The scored feature is barred
  // as well, since a cut on it would restrict the very column whose relation is being measured.
  if (!PellarBaseDecisionTree::is_split_feature(column) || column == score_feature) return false;
  return column != plain_text(bias_params.attr("protected"));
}

// Unfolds the setting named by `group` into a plain list and lets group_mask compare it with the
// values. The mask has one entry per value passed in, so callers pass protected values already cut
// to the rows they are scoring.
nb::object BiasDecisionTree::group_flags(nb::handle protected_values, const char* group) {
  nb::list members;
  for (const nb::object& member : decisiontree::setting_members(bias_params.attr(group))) members.append(member);
  return metrics::py::group_mask(protected_values, members);
}

// Takes the measure once on the privileged rows and once on the unprivileged rows, and returns the
// size of the gap. The signs are kept until the subtraction: 0.5 and -0.2 give 0.7, where absolute
// values would give 0.3. A NaN from either group makes the result NaN.
double BiasDecisionTree::corr_diff_abs(nb::handle x_mask, nb::handle y_mask, nb::handle mask_priv,
                                       nb::handle mask_unpriv) {
  // A binary variable of texts is measured by the codes the native sweeps give it (ascending
  // by value over the node's rows): the two groups' signed coefficients then read one coding,
  // so that their gap is a gap.
  nb::object x_values = nb::borrow(x_mask);
  nb::object y_values = nb::borrow(y_mask);
  bool binary_measure = false;
  if (decisiontree::native_measure(measure, binary_measure) && binary_measure) {
    // A reference to whichever local is passed first to the measure. Writing the codes through it
    // replaces what the lambda below selects from, while the caller's arrays stay as they were.
    nb::object& binary = feature_first() ? x_values : y_values;
    const ConvertedFrame converted = convert_values(binary);
    // The coding is settled over the rows of both groups together. Coded group by group, a text
    // could get one code where both values occur and another where it occurs alone.
    std::vector<std::int64_t> every(static_cast<std::size_t>(converted.native.rows));
    std::iota(every.begin(), every.end(), std::int64_t{0});
    std::optional<nb::object> codes;
    if (!converted.native.columns.empty()) {
      codes = decisiontree::binary_codes(measure, converted.native.columns[0], every);
    }
    // Without codes the values go to the measure as they came.
    if (codes) binary = *codes;
  }
  auto value = [&](nb::handle rows) {
    nb::object feature = selected(x_values, rows);
    nb::object target = selected(y_values, rows);
    return feature_first() ? value_of(measure, feature, target) : value_of(measure, target, feature);
  };
  // The conversion to booleans matters: an integer mask [0, 1, 1] would pick rows by position (row
  // 0, then row 1 twice), while the boolean one keeps rows 1 and 2.
  const double a = value(numpy().attr("asarray")(mask_priv, "dtype"_a = "bool"));
  const double b = value(numpy().attr("asarray")(mask_unpriv, "dtype"_a = "bool"));
  return std::fabs(a - b);
}

double BiasDecisionTree::skew_calculation(nb::handle y_mask, nb::handle mask_priv, nb::handle mask_unpriv) {
  // The rows' outcome and groups as flags, the positive rates of the groups counted from them.
  const ConvertedFrame outcomes = convert_values(y_mask);
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(outcomes.native.rows), 0);
  // The label is wrapped in a tuple of one, because mark_members is given a group of values, as it
  // is for the privileged and unprivileged settings.
  decisiontree::mark_members(outcomes, 0, nb::make_tuple(nb::object(bias_params.attr("positive_outcome_label"))),
                             issue_flag::kPositive, flags);
  for (auto [mask, flag] : {std::pair{mask_priv, issue_flag::kPrivileged}, {mask_unpriv, issue_flag::kUnprivileged}}) {
    const RowMask rows = mask_from_object(mask);
    // The positions below index `flags` directly, so a longer mask would write past its end. The
    // check has to come before the loop.
    if (rows.length() != static_cast<std::int64_t>(flags.size())) {
      throw common::InvalidArgument("a group mask holds one entry per outcome");
    }
    // The group bit is added with OR, which keeps the outcome bit set above.
    for (std::int64_t row : rows.positions()) flags[static_cast<std::size_t>(row)] |= flag;
  }
  std::vector<std::int64_t> every(flags.size());
  std::iota(every.begin(), every.end(), std::int64_t{0});
  return skew_of(flags, every);
}

// Scores one set of rows, with None as the selection meaning the whole node. Each branch cuts just
// the arrays its kind uses: callers pass None for the feature of a skew tree and for the protected
// values of a proxy tree, and indexing None would raise.
double BiasDecisionTree::side_value(nb::handle feature, nb::handle other, nb::handle protected_values,
                                    nb::handle selection) {
  auto pick = [&](nb::handle values) { return selection.is_none() ? nb::borrow(values) : selected(values, selection); };
  if (kind == IssueKind::kProxy) {
    nb::object a = pick(feature);
    nb::object b = pick(other);
    // The sign is dropped, so a coefficient of -0.8 counts as strongly as 0.8.
    return std::fabs(feature_first() ? value_of(measure, a, b) : value_of(measure, b, a));
  }
  // The groups are worked out on the values already cut to the side, so that their masks line up
  // row by row with the cut outcome and feature.
  nb::object privileged = group_flags(pick(protected_values), "privileged");
  nb::object unprivileged = group_flags(pick(protected_values), "unprivileged");
  if (kind == IssueKind::kCorrelation) return corr_diff_abs(pick(feature), pick(other), privileged, unprivileged);
  return skew_calculation(pick(other), privileged, unprivileged);
}

nb::object BiasDecisionTree::calculate_score(nb::handle node) {
  nb::object target = get_y_masked_feature(node, nb::none());
  nb::object feature =
      kind == IssueKind::kSkew ? nb::none() : get_x_masked_feature(node, nb::str(score_feature.c_str()));
  nb::object protected_values =
      kind == IssueKind::kProxy ? nb::none() : get_x_masked_feature(node, bias_params.attr("protected"));
  const double value = side_value(feature, target, protected_values, nb::none());
  // A NaN becomes None for proxy and skew trees. A correlation tree passes it on as a float, so
  // readers of its node scores have to expect NaN.
  if ((kind == IssueKind::kProxy || kind == IssueKind::kSkew) && std::isnan(value)) return nb::none();
  return nb::float_(value);
}

// Splits the node's rows into two masks, scores the sides apart and joins the scores. None means
// that the split cannot be scored, because a side is too small or the joint score has no value.
nb::object BiasDecisionTree::score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                                         nb::handle split_value, const std::string& split_symbol) {
  nb::object split_values = get_x_masked_feature(node, nb::str(split_feature.c_str()));
  // The two children's rows: a row missing the value is on neither side.
  auto [left, right] = rca_support::split_sides(split_values, split_function, split_value, split_symbol);
  // Both sides are counted from their masks, not one by subtraction: 10 rows with 3 missing values
  // may give 4 and 3, not 4 and 6.
  const std::int64_t num_lhs = count_true(left);
  const std::int64_t num_rhs = count_true(right);
  // Sides of 1 and 99 rows give None here, before the other columns are fetched or the measure is
  // called.
  if (num_lhs < 2 || num_rhs < 2) return nb::none();
  nb::object target = get_y_masked_feature(node, nb::none());
  nb::object feature =
      kind == IssueKind::kSkew ? nb::none() : get_x_masked_feature(node, nb::str(score_feature.c_str()));
  nb::object protected_values =
      kind == IssueKind::kProxy ? nb::none() : get_x_masked_feature(node, bias_params.attr("protected"));
  // The columns are fetched once for the node and cut twice. This relies on the masks and columns
  // listing the node's rows in the same order.
  const double left_score = side_value(feature, target, protected_values, left);
  const double right_score = side_value(feature, target, protected_values, right);
  // The texts are put together just when a debug record is wanted, as this runs for each candidate
  // split.
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + plain_text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + " members ,                          not " + condition + " = " +
          std::to_string(num_rhs) + " members");
    debug("Score for feature " + score_feature + " where " + condition + " is " + score_text(left_score));
    debug("Score for feature " + score_feature + " where not (" + condition + " is " + score_text(right_score));
  }
  const std::optional<double> score = engine_split_score(left_score, right_score, num_lhs, num_rhs, min_samples);
  return score ? nb::object(nb::float_(*score)) : nb::object(nb::none());
}

std::string BiasDecisionTree::get_title() {
  switch (kind) {
    case IssueKind::kProxy:
      return "Proxy RCA Decision Tree " + plain_text(bias_params.attr("protected")) + "/" + score_feature;
    case IssueKind::kCorrelation:
      return "Correlation RCA Decision Tree " + score_feature;
    case IssueKind::kSkew:
      return "Skew RCA Decision Tree " + score_feature;
  }
  // Reached when `kind` matches no case above.
  return score_feature;
}

// Builds the whole-column flags, codes and numbers that the native sweeps read. The result is kept
// while `measure` is the same object and the scored feature has the same name. The kind and the
// bias settings are not part of that check, so they must be settled before the first call.
void BiasDecisionTree::prepare_native() const {
  if (prepared_ && measure.is(prepared_measure_) && score_feature == prepared_feature_) return;
  prepared_ = true;
  prepared_measure_ = measure;
  prepared_feature_ = score_feature;
  // Set to false before the early returns below, so that a refusal is remembered too and not
  // worked out again until the measure or feature changes.
  native_ok_ = false;
  if (disjoint_mask || y_frame().native.columns.empty()) return;
  const ConvertedFrame& x = x_frame();
  const ConvertedFrame& y = y_frame();
  scoring_ = IssueScoring{};
  scoring_.kind = kind;
  // One byte per row of x. Marks taken from y go into the same bytes by row number, so both frames
  // must list the same rows in the same order.
  flags_.assign(static_cast<std::size_t>(x.native.rows), 0);
  if (kind != IssueKind::kProxy) {
    const auto found = std::find(x.columns.begin(), x.columns.end(), plain_text(bias_params.attr("protected")));
    // A protected column that is not in x leaves the native route off, and the scores then come
    // from the hooks.
    if (found == x.columns.end()) return;
    const auto j = static_cast<std::size_t>(found - x.columns.begin());
    decisiontree::mark_members(x, j, bias_params.attr("privileged"), issue_flag::kPrivileged, flags_);
    decisiontree::mark_members(x, j, bias_params.attr("unprivileged"), issue_flag::kUnprivileged, flags_);
  }
  // The skew is counted from flags alone. It needs no measure, so this branch cannot refuse the
  // native route.
  if (kind == IssueKind::kSkew) {
    decisiontree::mark_members(y, 0, nb::make_tuple(nb::object(bias_params.attr("positive_outcome_label"))),
                               issue_flag::kPositive, flags_);
  } else {
    const auto found = std::find(x.columns.begin(), x.columns.end(), score_feature);
    if (found == x.columns.end()) return;
    const auto j = static_cast<std::size_t>(found - x.columns.begin());
    decisiontree::MeasureStorage storage;
    // The same column order as the measure gets in side_value and corr_diff_abs.
    const bool ok = feature_first()
                        ? decisiontree::native_measure_columns(measure, x, j, y, 0, scoring_.measure, storage)
                        : decisiontree::native_measure_columns(measure, y, 0, x, j, scoring_.measure, storage);
    if (!ok) return;
    // The local storage ends with this block. Its buffers move into members that live as long as
    // the tree, and the scoring is then set from the members, not from the storage.
    first_codes_ = std::move(storage.first_codes);
    second_codes_ = std::move(storage.second_codes);
    if (!first_codes_.empty()) scoring_.measure.first_codes = first_codes_;
    if (!second_codes_.empty()) scoring_.measure.second_codes = second_codes_;
    if (!storage.first_numbers.empty()) {
      first_numbers_ = std::move(storage.first_numbers);
      scoring_.measure.first_values = first_numbers_;
    }
  }
  scoring_.flags = flags_;
  // Set last, so that leaving early at any point above counts as not ready.
  native_ok_ = true;
}

bool BiasDecisionTree::native_ready() const {
  // Debug records are written by score_split, which the native route does not go through. The
  // check stands outside the kept result, so switching debug on or off takes effect at the next
  // call.
  if (debug_enabled()) return false;
  prepare_native();
  return native_ok_;
}

// Returns the tree itself as the sweeper, or null where its splits cannot be swept natively.
const SplitSweeper* BiasDecisionTree::split_sweeper() const {
  if (!native_ready()) return nullptr;
  // Copied on each request because min_samples is not among the things prepare_native checks for
  // change.
  scoring_.min_samples = min_samples;
  return this;
}

// The node and the target's side are not used: `scoring_` already carries the outcome or the
// second column by row.
std::unique_ptr<ContinuousSweep> BiasDecisionTree::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                    const SortedSide&) const {
  return issue_continuous_sweep(scoring_, x);
}

std::unique_ptr<CategoricalSweep> BiasDecisionTree::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                      const GroupedSide&) const {
  return issue_categorical_sweep(scoring_, x);
}

// Reports the Python objects held here to the garbage collector, after the base class's own, and
// stops at the first nonzero result. A new nb::object member has to be added here and in clear(),
// or a reference cycle through it could not be collected.
int BiasDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, bias_params, cont_cont_measure, cat_cat_measure, cat_cont_measure,
                               binary_cont_measure, measure, prepared_measure_);
}

// Drops the references that can form cycles, including the second one to the measure in
// `prepared_measure_`. The bias settings are gone afterwards, so the tree can no longer score.
void BiasDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  bias_params = nb::object();
  cont_cont_measure = cat_cat_measure = cat_cont_measure = binary_cont_measure = nb::object();
  measure = nb::none();
  prepared_measure_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
