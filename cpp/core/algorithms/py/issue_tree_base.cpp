/*
 * Holds the shared behaviour of the issue trees: settling their settings, searching for splits,
 * deciding when a node stops and growing the tree. Settings are resolved first and end in one
 * vector of row flags, which children share through `inherit` instead of computing it again. A
 * node then grows in one of two ways: natively, where the whole tree is computed without Python
 * and its node objects are built afterwards, or through the overridable hooks, with
 * `find_best_split` choosing one split at a time. Both ways keep the same running count of
 * compared sides, which `segment_chosen_among` reports for the listed segments.
 */
#include "core/algorithms/py/issue_tree_base.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/issue_tree_growth.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/trees/drawn_pair.hpp"
#include "core/algorithms/trees/tree_row_sets.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/algorithms/trees/split_choice.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::algorithms::py::decisiontree {

namespace {

using common::float_list_text;
using common::float_text;

// The numeric value of Python's `logging.DEBUG`.
constexpr int kDebug = 10;
constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();

// A setting is given when present and not None; a list when it also holds an entry.
bool given(const nb::dict& config, const char* key) {
  // An empty list or tuple counts as absent, so `continuous=[]` leads to the same defaults as
  // leaving the keyword out. Other empty values, such as an empty text, still count as given.
  if (!config.contains(key)) return false;
  nb::object value = config[key];
  if (value.is_none()) return false;
  if (nb::isinstance<nb::list>(value) || nb::isinstance<nb::tuple>(value)) return nb::len(value) > 0;
  return true;
}

// The fallback is an ordinary argument, so callers work it out even when the key is given.
nb::object setting(const nb::dict& config, const char* key, nb::object fallback) {
  return given(config, key) ? nb::object(config[key]) : std::move(fallback);
}

std::set<std::string> texts_of(nb::handle names) {
  std::set<std::string> out;
  for (nb::handle name : names) out.insert(plain_text(name));
  return out;
}

// None matches nothing, not even another None, so an unset score feature or protected attribute
// excludes no column.
bool same_label(nb::handle a, nb::handle b) {
  if (a.is_none() || b.is_none()) return false;
  return plain_text(a) == plain_text(b);
}

}  // namespace

// The order matters. `config` is stored first because the later steps read from it, the protected
// attribute has to be known before its groups can be drawn, and the flags come last since they are
// computed from the groups and the positive class.
void IssueTreeBase::resolve_settings(nb::dict settings) {
  config = std::move(settings);
  const std::pair<const char*, nb::object*> measures[] = {{"cont_cont_measure", &cont_cont_measure},
                                                          {"cat_cat_measure", &cat_cat_measure},
                                                          {"cat_cont_measure", &cat_cont_measure},
                                                          {"binary_cont_measure", &binary_cont_measure}};
  // Paired by position with `measures` above, so the two arrays must keep the same order and
  // length.
  const char* defaults[] = {"pearsons", "cramersv", "rankbiserial", "pointbiserial"};
  for (std::size_t k = 0; k < 4; ++k) {
    *measures[k].second = setting(config, measures[k].first, core::measures::py::library_measure(defaults[k]));
    config[measures[k].first] = *measures[k].second;
  }
  complete_kinds();
  // The field holds the number as a double, while `config` keeps the object as given: a threshold
  // of integer 1 is 1.0 in the field and stays 1 in `config`.
  nb::object threshold_setting = setting(config, "threshold", nb::float_(0.5));
  threshold = nb::cast<double>(nb::float_(threshold_setting));
  config["threshold"] = threshold_setting;
  score_feature = setting(config, "score_feature", nb::none());
  config["score_feature"] = score_feature;
  // With no protected attribute given, the first column of x takes its place; a table without
  // columns leaves it None.
  protected_attribute =
      setting(config, "protected", nb::len(table().labels) > 0 ? nb::object(table().labels[0]) : nb::none());
  config["protected"] = protected_attribute;
  if (draws_groups()) {
    const std::int64_t j = table().find(protected_attribute);
    // When x lacks the protected column there are no values to draw from. The groups stay as
    // given, possibly None, and `compute_flags` marks no row as belonging to either.
    if (j < 0) {
      privileged = setting(config, "privileged", nb::none());
      unprivileged = setting(config, "unprivileged", nb::none());
    } else {
      draw("unprivileged", "privileged", unprivileged, privileged, table().columns[static_cast<std::size_t>(j)],
           "the protected column " + table().names[static_cast<std::size_t>(j)]);
    }
    // The negative class is passed first and so takes the first value drawn: for labels 0 and 1
    // with neither given, 0 becomes negative and 1 positive.
    draw("negative_class", "positive_class", negative_class, positive_class, table().y_values, "the labels of y");
  }
  compute_flags();
}

// Settles which columns are split by value and which by threshold. Two given lists are taken as
// they are, so a column in neither is not split on, and one in both is treated as categorical
// because the searches test that first. One given list makes the other its complement: with
// columns a, b, c and `continuous=[a]`, the categorical ones are b and c. With neither, the kinds
// are guessed from the data.
void IssueTreeBase::complete_kinds() {
  const bool has_continuous = given(config, "continuous");
  const bool has_categorical = given(config, "categorical");
  if (has_continuous && has_categorical) {
    continuous = common::py::as_list(config["continuous"]);
    categorical = common::py::as_list(config["categorical"]);
  } else {
    auto others = [&](const nb::list& taken) {
      const std::set<std::string> names = texts_of(taken);
      nb::list rest;
      for (nb::handle label : table().labels) {
        if (names.count(plain_text(label)) == 0) rest.append(label);
      }
      return rest;
    };
    if (has_continuous) {
      continuous = common::py::as_list(config["continuous"]);
      categorical = others(continuous);
    } else if (has_categorical) {
      categorical = common::py::as_list(config["categorical"]);
      continuous = others(categorical);
    } else {
      // The guess returns the categorical columns first and the continuous ones second.
      nb::tuple guessed = core::datasets::py::guess_cont_cat_col(table().x, table().labels);
      categorical = common::py::as_list(guessed[0].attr("tolist")());
      continuous = common::py::as_list(guessed[1].attr("tolist")());
    }
    config["continuous"] = continuous;
    config["categorical"] = categorical;
  }
  // The membership tests run for each column at every node, so the names are kept as sets of texts
  // beside the Python lists. Changing `continuous` or `categorical` later does not change these
  // sets.
  categorical_names_ = texts_of(categorical);
  continuous_names_ = texts_of(continuous);
}

// Draws the first and second value of a pair (groups, or labels) that are not both given:
// ascending among the distinct values (first appearance when they do not compare), the
// given one's members left out; the drawn values are logged, and a given value that no row
// holds is warned of (once, at the root).
void IssueTreeBase::draw(const char* first_key, const char* second_key, nb::object& first, nb::object& second,
                         const ConvertedFrame& values, const std::string& what) {
  // Both outputs are overwritten here, None standing for a value still to be drawn.
  first = setting(config, first_key, nb::none());
  second = setting(config, second_key, nb::none());
  const bool has_first = !first.is_none();
  const bool has_second = !second.is_none();
  // Compares by the column's key, the same form in which `mark_members` later looks for the value.
  auto held_by_rows = [&](nb::handle member) {
    return trees::holds_key(values.native.columns[0], values.native.rows, values.key_of(0, member));
  };
  if (depth == 0) {
    for (const auto& [key, value, present] :
         {std::tuple{first_key, first, has_first}, std::tuple{second_key, second, has_second}}) {
      if (!present) continue;
      bool held = false;
      // One member found among the rows is enough: a given ["a", "z"] raises no warning when some
      // row holds "a", even if none holds "z".
      for (const nb::object& member : setting_members(value)) held = held || held_by_rows(member);
      if (!held)
        root_logger().warning(std::string("No row holds the given ") + key + " " + plain_text(value) + " of " + what +
                              ".");
    }
  }
  // Two given values need no drawing, and `config` already holds them.
  if (has_first && has_second) return;
  // Nothing and an empty list of keys differ here: nothing means that this side has to be drawn,
  // whereas keys belong to a given side and are kept out of the draw.
  auto member_keys = [&](bool given_value, nb::handle value) -> std::optional<std::vector<double>> {
    if (!given_value) return std::nullopt;
    std::vector<double> keys;
    for (const nb::object& member : setting_members(value)) keys.push_back(values.key_of(0, member));
    return keys;
  };
  const TreeColumn& column = values.native.columns[0];
  const trees::DrawnPair drawn =
      trees::draw_pair(trees::drawable_keys(column), member_keys(has_first, first), member_keys(has_second, second));
  // Happens, for example, when the column holds only "a" and "a" is given as the one group:
  // nothing remains for the other. Stopping here avoids a tree with a group that has no value.
  if (drawn.empty != trees::DrawnPair::Empty::kNone) {
    const char* key = drawn.empty == trees::DrawnPair::Empty::kFirst ? first_key : second_key;
    throw common::InvalidArgument("There is no value left in " + what + " to draw the " + key + " from.");
  }
  // A drawn value as the column's own list of values holds it (a float32 as a float).
  auto value_of = [&](double key) {
    return values.native.kind == ScalarKind::kFloat32 && !column.encoded ? nb::object(nb::float_(key))
                                                                         : values.value_object(0, key);
  };
  // Only drawn sides are replaced, so a given collection keeps its original object and all its
  // members.
  if (drawn.first) first = value_of(*drawn.first);
  if (drawn.second) second = value_of(*drawn.second);
  config[second_key] = second;
  config[first_key] = first;
  if (depth == 0) {
    root_logger().info(std::string("Drew the ") + first_key + " " + plain_text(first) + " and the " + second_key + " " +
                       plain_text(second) + " from " + what + ".");
  }
}

// Builds one byte per row of the whole table, not of this node, so the positions stay right for
// every descendant. The negative class gets no bit: with labels 0, 1 and 2 and positive class 1,
// rows of 0 and 2 look alike in the flags. Rows whose protected value is in neither group carry no
// group bit.
void IssueTreeBase::compute_flags() {
  auto flags = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(table().rows), 0);
  const std::int64_t j = table().find(protected_attribute);
  if (j >= 0) {
    const ConvertedFrame& column = table().columns[static_cast<std::size_t>(j)];
    mark_members(column, 0, privileged, issue_flag::kPrivileged, *flags);
    mark_members(column, 0, unprivileged, issue_flag::kUnprivileged, *flags);
  }
  mark_members(table().y_values, 0, positive_class, issue_flag::kPositive, *flags);
  // A fresh vector replaces the old one instead of being edited, so nodes that share the earlier
  // flags keep them unchanged.
  flags_ = std::move(flags);
}

// Copies the resolved settings so that a child neither draws nor guesses again; a new setting must
// be added here to reach the children. The cast is unchecked and relies on the parent being an
// issue tree. The flags and the unsplit names are shared by pointer, not copied. The side counters
// are left out on purpose of the copy, as they belong to one node and are set by `child_made` or
// `grow_natively`.
void IssueTreeBase::inherit(const RecursiveTree& parent_node) {
  RecursiveTree::inherit(parent_node);
  const auto& parent = static_cast<const IssueTreeBase&>(parent_node);
  continuous = parent.continuous;
  categorical = parent.categorical;
  cont_cont_measure = parent.cont_cont_measure;
  cat_cat_measure = parent.cat_cat_measure;
  cat_cont_measure = parent.cat_cont_measure;
  binary_cont_measure = parent.binary_cont_measure;
  threshold = parent.threshold;
  score_feature = parent.score_feature;
  protected_attribute = parent.protected_attribute;
  privileged = parent.privileged;
  unprivileged = parent.unprivileged;
  positive_class = parent.positive_class;
  negative_class = parent.negative_class;
  score_feature_idx = parent.score_feature_idx;
  score_measure = parent.score_measure;
  categorical_names_ = parent.categorical_names_;
  continuous_names_ = parent.continuous_names_;
  flags_ = parent.flags_;
  unsplit_ = parent.unsplit_;
}

// A score feature that is None or not a column of x leaves the measure None, and
// `score_feature_idx` keeps its former value. The measure itself comes from `get_measure`, which
// returns None unless a concrete tree overrides it.
void IssueTreeBase::initialize_score_measure() {
  const std::int64_t j = score_feature.is_none() ? -1 : table().find(score_feature);
  if (j < 0) {
    score_measure = nb::none();
    return;
  }
  score_feature_idx = j;
  score_measure = get_measure(j);
  if (root_logger().enabled_for(kDebug)) {
    const std::string name = score_measure.is_none() ? "None" : plain_text(score_measure.attr("__name__"));
    root_logger().debug("Scoring for feature " + plain_text(score_feature) + " with index " + std::to_string(j) +
                        " using measure " + name);
  }
}

// Besides the general stop rules, a node stops once its score passes the threshold: it already
// shows the issue, so splitting it further is not needed.
bool IssueTreeBase::isleaf() {
  return RecursiveTree::isleaf() || measures::beyond(score, threshold, trees::kIssueScoreSide);
}

// Uses the same threshold and side as `isleaf`, so the score that stops a node is judged alike
// when segments are listed. The sample count is passed as well, because a score alone does not
// make a segment.
bool IssueTreeBase::is_valid_segment() {
  return trees::recursive_segment(score, threshold, trees::kIssueScoreSide, number_of_samples, min_samples);
}

nb::object IssueTreeBase::get_measure(std::int64_t) { return nb::none(); }

bool IssueTreeBase::excluded_column(std::size_t j) const {
  nb::handle label = table().labels[j];
  if (unsplit_ && unsplit_->count(table().names[j]) != 0) return true;
  return same_label(label, protected_attribute) || same_label(label, score_feature);
}

std::size_t IssueTreeBase::protected_column() const {
  const std::int64_t j = table().find(protected_attribute);
  if (j < 0) throw common::NotFound(plain_text(protected_attribute));
  return static_cast<std::size_t>(j);
}

// The positions are copied out because `mask` is local and the span would not outlive it.
std::vector<std::int64_t> IssueTreeBase::segment_rows(nb::handle segment) const {
  RowMask mask = mask_from_object(segment);
  const std::span<const std::int64_t> rows = mask.positions();
  return {rows.begin(), rows.end()};
}

// Tries the columns in table order and returns the best score, the column's position or None, and
// the split items. A categorical split lists one item per value, a continuous one holds a single
// threshold. Changes to the order, the exclusions or the counting here have to be matched in the
// native growth, which must give the same tree.
nb::object IssueTreeBase::find_best_split() {
  const bool debug_on = root_logger().enabled_for(kDebug);
  trees::SplitChoice choice({}, kNegativeInfinity);
  nb::list best_items;
  std::int64_t sides = 0;
  const auto& positions = rows().positions();
  for (std::size_t j = 0; j < table().names.size(); ++j) {
    const std::string& name = table().names[j];
    if (excluded_column(j)) continue;
    const TreeColumn& column = table().columns[j].native.columns[0];
    if (is_categorical_column(j)) {
      if (debug_on) root_logger().debug("Testing split on categorical colummn " + name);
      nb::list items;
      // The values come from this node's rows alone, so a category that no longer occurs here does
      // not get an empty child.
      const std::vector<double> keys = keys_in_order(column, positions);
      for (double key : keys) items.append(table().item(j, key));
      // A single value would put every row in one child, so the column is passed over before its
      // sides are counted.
      if (nb::len(items) <= 1) {
        if (debug_on) root_logger().debug("No split");
        continue;
      }
      // Counted whether or not this column wins, since the count measures how much was searched,
      // not what was chosen.
      sides += categorical_sides(keys);
      const double split_score = score_split_categorical(static_cast<std::int64_t>(j));
      if (debug_on) root_logger().debug("Split Score = " + float_text(split_score));
      // The items change only together with an accepted offer, which keeps them matched to the
      // chosen column and score.
      if (choice.offer(j, 0, split_score)) best_items = items;
    } else if (is_continuous_column(j)) {
      if (debug_on) root_logger().debug("Testing split on continuous colummn " + name);
      if (!column.numeric) throw common::TypeMismatch("continuous column " + name + " holds texts");
      // Candidates are drawn from the sorted values of this node, with the minimum segment size
      // taken into account, so they differ from node to node even for the same column.
      const ContinuousCandidates candidates =
          linear_quantile_candidates(sort_side(column, rows()).values, min_samples, number_of_samples);
      if (candidates.values.empty()) {
        if (debug_on) root_logger().debug("No split");
        continue;
      }
      if (debug_on) {
        root_logger().debug("Quantile Step = " + float_text(candidates.grid.step));
        root_logger().debug(name + " split values =  " + float_list_text(candidates.values));
      }
      sides += continuous_sides(candidates.values.size());
      // Every candidate threshold is scored and offered by itself, so one column can replace its
      // own earlier best.
      for (double value : candidates.values) {
        const double split_score = score_split_continuous(value, static_cast<std::int64_t>(j));
        if (debug_on) root_logger().debug("Split Score = " + float_text(split_score));
        if (choice.offer(j, 0, split_score)) best_items = nb::list(nb::make_tuple(nb::float_(value)));
      }
    }
  }
  sides_compared = sides;
  // With no accepted offer the column is None and the list of items stays empty.
  nb::object best_column = choice.found() ? nb::object(nb::int_(choice.column())) : nb::none();
  return nb::make_tuple(nb::float_(choice.score()), best_column, best_items);
}

// Scores every listed segment against every column, including the columns left out of splitting. A
// segment can therefore appear under several features, and a feature without any issue has no key
// at all.
nb::dict IssueTreeBase::get_issue_segments_by_feature() {
  nb::dict out;
  for (auto [name, segment] : get_segments()) {
    for (std::size_t j = 0; j < table().names.size(); ++j) {
      if (!measures::beyond(score_segment(static_cast<std::int64_t>(j), segment), threshold, trees::kIssueScoreSide)) {
        continue;
      }
      nb::handle label = table().labels[j];
      if (!out.contains(label)) out[label] = nb::list();
      nb::borrow<nb::list>(out[label]).append(name);
    }
  }
  return out;
}

// The order of the two variables matters to the asymmetric measures: rank-biserial wants its
// categories first and its numbers second. A categorical feature against a numeric y is therefore
// read feature first, and a numeric feature against a categorical y the other way round.
bool IssueTreeBase::measure_columns(std::size_t feature, bool feature_first, IssueScoring& scoring,
                                    MeasureStorage& storage) const {
  const ConvertedFrame& feature_frame = table().columns[feature];
  const ConvertedFrame& y_frame = table().y_values;
  return feature_first ? native_measure_columns(score_measure, feature_frame, 0, y_frame, 0, scoring.measure, storage)
                       : native_measure_columns(score_measure, y_frame, 0, feature_frame, 0, scoring.measure, storage);
}

// Every `false` is returned before the node is changed, so the caller can still grow it through
// the hooks. A Python subclass may override those hooks, and at debug level the search has to log
// each score, so both cases are refused at once.
bool IssueTreeBase::grow_natively() {
  if (nb::detail::nb_inst_python_derived(self().ptr()) || root_logger().enabled_for(kDebug)) return false;
  IssueScoring scoring;
  MeasureStorage storage;
  if (!native_scoring(scoring, storage)) return false;
  scoring.flags = *flags_;
  scoring.min_samples = min_samples;
  std::vector<GrowthColumn> columns(table().names.size());
  std::vector<std::vector<std::int32_t>> codes(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    columns[j].column = &table().columns[j].native.columns[0];
    // Excluded columns are skipped before the check for numbers, so an excluded text column listed
    // as continuous does not prevent native growth.
    if (excluded_column(j)) continue;
    columns[j].categorical = is_categorical_column(j);
    // Categorical wins for a column in both lists, as in `find_best_split`.
    columns[j].continuous = !columns[j].categorical && is_continuous_column(j);
    // Giving up here leaves it to `find_best_split` to raise its error about a continuous column
    // of texts.
    if (columns[j].continuous && !columns[j].column->numeric) return false;
    if (columns[j].categorical) {
      columns[j].categories = trees::column_codes(*columns[j].column, codes[j]);
      columns[j].codes = codes[j];
    }
  }
  GrowthSettings settings{min_samples, max_depth, threshold};
  std::vector<GrownNode> grown;
  {
    // Other Python threads may run during the growth, so nothing inside this block may touch a
    // Python object; the columns, codes and flags were prepared above for that reason.
    nb::gil_scoped_release release;
    grown = grow_issue_tree(scoring, columns, settings, std::make_shared<const RowMask>(rows()), score, depth);
  }
  std::vector<nb::object> objects(grown.size());
  // The first grown node is this tree itself. The loop below relies on each parent coming before
  // its children, because a child's object is made while its parent is handled.
  objects[0] = nb::borrow(self());
  // Read before the loop, whose first pass writes `sides_before` of this same node.
  const std::int64_t root_before = sides_before;
  nb::object encoders = config.contains("encoders") ? nb::object(config["encoders"]) : nb::object();
  for (std::size_t i = 0; i < grown.size(); ++i) {
    const GrownNode& node = grown[i];
    auto& tree = static_cast<IssueTreeBase&>(as_recursive(objects[i]));
    tree.children = nb::list();
    tree.sides_before = root_before + node.sides_before;
    // A node that stopped without a search keeps an empty list of children and its split fields as
    // they were.
    if (!node.searched) continue;
    tree.sides_compared = node.split.sides_compared;
    const FoundSplit& split = node.split;
    tree.split_column = split.column < 0 ? nb::object(nb::none()) : nb::object(nb::int_(split.column));
    tree.split_items = nb::list();
    // A missing split has a negative column, which would turn into a huge index when cast; it is
    // clamped to 0 here, while `split_column` above still becomes None.
    const auto j = static_cast<std::size_t>(std::max<std::int64_t>(split.column, 0));
    std::vector<std::string> texts;
    for (double key : split.keys) {
      nb::object item = split.categorical ? table().item(j, key) : nb::object(nb::float_(key));
      texts.push_back(split_value_text(encoders, table().labels[j], item, split.categorical));
      tree.split_items.append(item);
    }
    for (std::size_t c = 0; c < node.children.size(); ++c) {
      const GrownNode& child = grown[node.children[c]];
      // Categorical children follow the order of the keys, one text for each. A continuous split
      // has one key and two children: a threshold of 3.5 names the first with "<=" and the second
      // with ">", both with the text of 3.5.
      const char* symbol = split.categorical ? "==" : (c == 0 ? "<=" : ">");
      const std::string& text = split.categorical ? texts[c] : texts.front();
      objects[node.children[c]] = tree.adopt_child(
          child.segment.x, child_segment_name(tree.segment_name, table().names[j], symbol, text), child.score);
      tree.children.append(objects[node.children[c]]);
    }
  }
  return true;
}

// Adds up the search along the path from the root: if the root compared 12 sides and its child 8,
// the grandchild gets 20. This node's own search must be finished before, as it sets
// `sides_compared`.
void IssueTreeBase::child_made(nb::handle child, std::size_t /*k*/) {
  static_cast<IssueTreeBase&>(as_recursive(child)).sides_before = sides_before + sides_compared;
}

nb::dict IssueTreeBase::segment_chosen_among() {
  nb::dict out;
  // Lists nodes by the same validity rule as the segments, so that the keys agree.
  visit_listed([](RecursiveTree& node) { return node.is_valid_segment(); },
               [&out](const char* key, RecursiveTree& node) {
                 // A root that is itself a segment has no earlier search, and its 0 is raised to
                 // 1.
                 out[key] = std::max<std::int64_t>(static_cast<IssueTreeBase&>(node).sides_before, 1);
               });
  return out;
}

// Reports the Python objects held by this class to the garbage collector. A new `nb::object` or
// `nb::list` member has to be added here and in `clear`, or reference cycles through it could not
// be found and broken. A nonzero result is passed on at once, as the collector's protocol
// requires.
int IssueTreeBase::traverse(visitproc visit, void* arg) const {
  if (int result = RecursiveTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, continuous, categorical, cont_cont_measure, cat_cat_measure,
                               cat_cont_measure, binary_cont_measure, score_feature, protected_attribute, privileged,
                               unprivileged, positive_class, negative_class, score_measure);
}

// Drops the references that may form a cycle. The lists are replaced by empty ones and most other
// members by None, whereas the four measures become null handles, so they must not be used as
// Python objects afterwards.
void IssueTreeBase::clear() {
  RecursiveTree::clear();
  continuous = nb::list();
  categorical = nb::list();
  cont_cont_measure = cat_cat_measure = cat_cont_measure = binary_cont_measure = nb::object();
  score_feature = protected_attribute = privileged = unprivileged = nb::none();
  positive_class = negative_class = score_measure = nb::none();
}

}  // namespace pellar::core::algorithms::py::decisiontree
