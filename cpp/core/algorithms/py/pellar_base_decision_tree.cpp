/*
 * Turns a segment tree's constructor arguments into settings, then answers a split search's
 * questions about columns, scores and stopping. The static prepare runs first, since the base
 * constructor already needs disjoint_mask; the constructor then moves the settings into members.
 * The setters keep each name list in step with its lookup set, and those feeding rule
 * simplification drop the cached RuleColumns, which is rebuilt at the next use. Scores arrive as
 * Python objects and become numbers before the current stop rule judges them. Concrete trees plug
 * in through score_split, which the categorical and continuous hooks both call.
 */
#include "core/algorithms/py/pellar_base_decision_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/column_roles.hpp"
#include "core/algorithms/py/split_function.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/algorithms/trees/split_choice.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::algorithms::py {

namespace {

// None gives the same empty list as an empty sequence, so callers cannot tell the two apart
// afterwards; order and duplicates are kept.
std::vector<std::string> names_of(nb::handle sequence) {
  std::vector<std::string> names;
  if (sequence.is_none()) return names;
  for (nb::handle name : sequence) names.push_back(plain_text(name));
  return names;
}

// The "encoders" setting when it is a mapping with at least one entry, else an invalid object.
nb::object usable_encoders(const nb::dict& config) {
  // The invalid object is a null handle, not Python's None, so callers must test is_valid() before
  // using the result.
  if (!config.contains("encoders")) return nb::object();
  nb::object encoders = config["encoders"];
  if (!nb::isinstance(encoders, common::py::cached_module("collections.abc").attr("Mapping"))) return nb::object();
  if (nb::len(encoders) == 0) return nb::object();
  return encoders;
}

// numpy's bool_ does not derive from Python's bool, so PyBool_Check alone would miss values taken
// from numpy arrays.
bool is_boolean(nb::handle value) {
  return PyBool_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("bool_"));
}

std::set<std::string> to_set(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

}  // namespace

std::vector<std::string> RuleSplitter::split(const std::string& text) const {
  return clauses ? split_rule_clauses(text) : split_rule_tokens(text);
}

const char* RuleSplitter::pattern() const { return clauses ? kAndSplitterPattern : kWhitespaceSplitterPattern; }

// Works on the raw frame, and reads disjoint_mask out of config while config still sits in the
// settings; the constructor moves both on.
PellarSettings PellarBaseDecisionTree::prepare(nb::handle cls, nb::handle x, nb::handle continuous,
                                               nb::handle categorical, double threshold, bool maximize,
                                               bool find_most_granular, nb::handle split_on_features, nb::dict config) {
  if (x.is_none()) throw nb::type_error("a segment tree needs both frames");
  PellarSettings settings;
  settings.config = std::move(config);
  settings.continuous = names_of(continuous);
  settings.categorical = names_of(categorical);
  settings.maximize = maximize;
  settings.find_most_granular = find_most_granular;
  nb::object types = common::py::cached_module("pandas.api.types");
  nb::list x_names;
  std::vector<std::string> x_columns;
  // Two parallel lists: x_names keeps the original labels for Python calls, x_columns their texts
  // for comparisons. Both follow column order, so one position indexes either of them.
  for (nb::handle name : x.attr("columns")) {
    x_names.append(name);
    x_columns.push_back(plain_text(name));
  }
  // Date-times are cut at thresholds over their instants, whichever kind they are listed as.
  std::vector<std::string> dates;
  std::size_t position = 0;
  for (nb::handle dtype : x.attr("dtypes")) {
    // pandas counts bool as a numeric dtype, hence the second test. With columns a (int64), b
    // (bool) and c (object), num_dtypes ends up as just a.
    if (common::py::truth(types.attr("is_numeric_dtype")(dtype)) &&
        !common::py::truth(types.attr("is_bool_dtype")(dtype))) {
      settings.num_dtypes.push_back(x_columns[position]);
    }
    // The values of a column are looked at only when its dtype is object, which spares the other
    // columns a scan. Selecting by position also works when two columns share a label.
    if (datasets::py::is_datetime_type(dtype) ||
        (datasets::py::is_object_type(dtype) &&
         datasets::py::holds_date_objects(
             x.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), position)]))) {
      dates.push_back(x_columns[position]);
    }
    ++position;
  }
  settings.split_on_features =
      split_on_features.is_none() ? nb::object(common::py::as_list(x_names)) : nb::borrow(split_on_features);
  // Both lists are moved out of settings here and must not be read again until the returned roles
  // are assigned back below. The guess is handed over as a callback, so it costs nothing unless
  // column_roles calls it.
  ColumnRoles roles = column_roles(
      x_columns, {std::move(settings.continuous), std::move(settings.categorical)}, dates, [&]() -> ColumnRoles {
        nb::tuple guessed =
            common::py::as_tuple(cls.attr("guess_categorical_continuous")(x, common::py::as_list(x_names)));
        // The guess lists categorical names first while ColumnRoles starts with continuous ones,
        // so the indexes are swapped: (["city"], ["age"]) becomes continuous age, categorical
        // city.
        return {names_of(guessed[1]), names_of(guessed[0])};
      });
  settings.continuous = std::move(roles.continuous);
  settings.categorical = std::move(roles.categorical);
  settings.threshold = threshold;
  nb::object encoders = usable_encoders(settings.config);
  nb::object columns_by_position = x.attr("iloc");
  for (const std::string& name : settings.categorical) {
    auto found = std::find(x_columns.begin(), x_columns.end(), name);
    // A categorical name that x lacks is skipped and gets no entry in cat_sets.
    if (found == x_columns.end()) continue;
    const auto j = static_cast<std::size_t>(found - x_columns.begin());
    nb::object column = columns_by_position[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
    nb::str key(name.data(), name.size());
    if (encoders.is_valid() && common::py::sequence_contains(encoders, key)) {
      // The cells are cast to int and passed as a plain list, repeats included; the set built from
      // the decoded labels removes the repeats, so codes 0, 1, 0 leave at most two labels.
      nb::object codes = column.attr("astype")(common::py::cached_module("builtins").attr("int")).attr("tolist")();
      settings.cat_sets[key] = common::py::as_set(encoders[key].attr("inverse_transform")(codes));
    } else {
      settings.cat_sets[key] = common::py::as_set(column.attr("unique")());
    }
  }
  settings.disjoint_mask =
      settings.config.contains("disjoint_mask") && common::py::truth(settings.config["disjoint_mask"]);
  return settings;
}

nb::tuple PellarBaseDecisionTree::guess_categorical_continuous(nb::handle data, nb::handle columns) {
  return core::datasets::py::guess_cont_cat_col(data, columns);
}

// The base is initialised from settings.disjoint_mask before the other fields are moved out. The
// lists that have lookup sets go through the setters in the body, so that list and set start out
// equal.
PellarBaseDecisionTree::PellarBaseDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples,
                                               std::int64_t max_depth, PellarSettings settings)
    : BaseDecisionTree(x, y, min_samples, max_depth, settings.disjoint_mask),
      config(std::move(settings.config)),
      maximize(settings.maximize),
      find_most_granular(settings.find_most_granular),
      num_dtypes(std::move(settings.num_dtypes)),
      threshold(settings.threshold),
      and_splitter(nb::cast(RuleSplitter(true))),
      whitespace_splitter(nb::cast(RuleSplitter(false))) {
  set_continuous(std::move(settings.continuous));
  set_categorical(std::move(settings.categorical));
  // Reads the member num_dtypes; settings.num_dtypes was already moved from in the initialiser
  // list.
  num_dtype_set_ = to_set(num_dtypes);
  set_split_on_features(std::move(settings.split_on_features));
  set_cat_sets(std::move(settings.cat_sets));
}

// The list, its set and the cache must change together: rule_columns copies the set, so without
// the reset simplify_segment_name would go on using the old column kinds.
void PellarBaseDecisionTree::set_continuous(std::vector<std::string> names) {
  continuous_ = std::move(names);
  continuous_set_ = to_set(continuous_);
  rule_columns_.reset();
}

void PellarBaseDecisionTree::set_categorical(std::vector<std::string> names) {
  categorical_ = std::move(names);
  categorical_set_ = to_set(categorical_);
  rule_columns_.reset();
}

// The cache holds the category values as texts, so new sets have to drop it. Replace the dict
// through this setter, since an entry edited in place does not reset the cache.
void PellarBaseDecisionTree::set_cat_sets(nb::dict sets) {
  cat_sets_ = std::move(sets);
  rule_columns_.reset();
}

// No cache reset is needed, because RuleColumns holds nothing about split features. None leaves
// the set empty, and then is_split_feature answers false for every column.
void PellarBaseDecisionTree::set_split_on_features(nb::object features) {
  split_on_features_ = std::move(features);
  split_on_set_ = to_set(names_of(split_on_features_));
}

// Built at the first call and reused until a setter resets it; the returned reference must not be
// kept across such a call.
const RuleColumns& PellarBaseDecisionTree::rule_columns() {
  if (!rule_columns_) {
    RuleColumns columns;
    columns.categorical = categorical_set_;
    columns.continuous = continuous_set_;
    for (std::size_t j = 0; j < x_frame().columns.size(); ++j) {
      if (x_frame().holds_dates(j)) columns.dates.insert(x_frame().columns[j]);
    }
    for (auto [name, values] : cat_sets_) {
      // Indexing creates the entry even when the column has no values, so such a column appears
      // with an empty set of texts rather than being absent.
      std::set<std::string>& texts = columns.category_texts[plain_text(name)];
      for (nb::handle value : values) texts.insert(plain_text(value));
    }
    rule_columns_ = std::move(columns);
  }
  return *rule_columns_;
}

bool PellarBaseDecisionTree::is_split_feature(const std::string& column) { return split_on_set_.count(column) != 0; }
bool PellarBaseDecisionTree::is_categorical(const std::string& column) { return categorical_set_.count(column) != 0; }
bool PellarBaseDecisionTree::is_continuous(const std::string& column) { return continuous_set_.count(column) != 0; }

// A score that cannot be read as a number becomes NaN. With score1 unreadable the answer is false
// whatever score2 holds; an unreadable score2 reaches better_split as NaN.
bool PellarBaseDecisionTree::better_split_score(nb::handle score1, nb::handle score2) {
  const auto number = [](nb::handle score) {
    double value = 0.0;
    return score_value(score, value) ? value : std::numeric_limits<double>::quiet_NaN();
  };
  // A missing first score loses before the second is read.
  const double first = number(score1);
  if (std::isnan(first)) return false;
  return trees::better_split({maximize, false}, first, number(score2));
}

// The order of the cases matters: an encoded feature is decoded first, then numeric dates are
// written as date texts, then booleans stay bare, and finally other values are quoted unless their
// column is numeric. So 3.5 in a numeric column stays 3.5, while red in a text column is quoted.
std::string PellarBaseDecisionTree::get_real_name(const std::string& feature, nb::handle value) {
  nb::object encoders = usable_encoders(config);
  nb::str key(feature.data(), feature.size());
  if (encoders.is_valid() && common::py::sequence_contains(encoders, key)) {
    nb::list codes;
    // The decoder works on sequences, so the one code is wrapped in a list and the first result
    // taken.
    codes.append(common::py::as_int(value));
    nb::object decoded = encoders[key].attr("inverse_transform")(codes)[0];
    return core::datasets::quote_text(plain_text(decoded));
  }
  // A value that is already text skips this branch, as it needs no conversion from an instant, and
  // is quoted further down unless the column is numeric.
  if (const auto j = date_column(feature); j && !PyUnicode_Check(value.ptr())) {
    return core::datasets::quote_text(x_frame().date_text(*j, nb::cast<double>(nb::float_(value))));
  }
  std::string text = plain_text(value);
  // Must come before the numeric test: prepare leaves bool columns out of num_dtypes, so True
  // would otherwise be written in quotes.
  if (is_boolean(value)) return text;
  if (num_dtype_set_.count(feature) == 0) return core::datasets::quote_text(text);
  return text;
}

// An unknown column and a column without dates both give nothing; among equal names the first
// position is used.
std::optional<std::size_t> PellarBaseDecisionTree::date_column(const std::string& feature) const {
  const auto& names = x_frame().columns;
  const auto found = std::find(names.begin(), names.end(), feature);
  if (found == names.end()) return std::nullopt;
  const auto j = static_cast<std::size_t>(found - names.begin());
  if (!x_frame().holds_dates(j)) return std::nullopt;
  return j;
}

std::string PellarBaseDecisionTree::simplify_segment_name(const std::string& segment_name) {
  return simplify_rule(segment_name, rule_columns());
}

ReplacedSearchHooks PellarBaseDecisionTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks = BaseDecisionTree::probe_search_hooks();
  hooks.score_split = python_overrides(hook::score_split);
  return hooks;
}

// A node without a usable score stops here, whereas exceeds_threshold answers false for it: it is
// neither split further nor reported as a segment.
bool PellarBaseDecisionTree::stop_split(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  double score = 0.0;
  if (!score_value(node.score, score)) return true;
  return trees::stops_split(stop_rule(), score, node.number_of_samples, node.depth);
}

// Assembled anew at each call, so a changed threshold or depth limit takes effect with the next
// question asked.
trees::StopRule PellarBaseDecisionTree::stop_rule() const {
  return {min_samples, max_depth, threshold, maximize, find_most_granular};
}

nb::object PellarBaseDecisionTree::score_split(nb::handle, const std::string&, nb::handle, nb::handle,
                                               const std::string&) {
  return nb::none();
}

// The split function and the symbol describe the same test twice, once for marking rows and once
// for the rule text, so they must change together; the continuous hook pairs kLe with "<="
// likewise.
nb::object PellarBaseDecisionTree::score_split_categorical(nb::handle node, nb::handle split_value,
                                                           const std::string& feature) {
  return score_split(node, feature, make_split_function(SplitOp::kEq), split_value, "==");
}

nb::object PellarBaseDecisionTree::score_split_continuous(nb::handle node, nb::handle split_value,
                                                          const std::string& feature) {
  return score_split(node, feature, make_split_function(SplitOp::kLe), split_value, "<=");
}

bool PellarBaseDecisionTree::exceeds_threshold(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  double score = 0.0;
  if (!score_value(node.score, score)) return false;
  return trees::is_segment(stop_rule(), score, node.number_of_samples);
}

bool PellarBaseDecisionTree::is_node_segment_valid(nb::handle node) { return exceeds_threshold(node); }

// Asks the virtual exceeds_threshold about the nodes below, not is_node_segment_valid, so
// replacing the latter alone does not change this answer.
bool PellarBaseDecisionTree::has_valid_children(nb::handle node_handle) {
  return any_below(nodes, &as_node, as_node(node_handle), [&](nb::handle node) { return exceeds_threshold(node); });
}

// Python's cycle collector must see each Python object held here, so a new nb member belongs both
// in this list and in clear(); a nonzero result has to be passed back at once.
int PellarBaseDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = BaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, config, split_on_features_, cat_sets_, and_splitter, whitespace_splitter);
}

// The dicts are replaced by empty ones, so that lookups such as config.contains still have a dict
// to work on; the other objects become null.
void PellarBaseDecisionTree::clear() {
  BaseDecisionTree::clear();
  config = nb::dict();
  split_on_features_ = nb::object();
  cat_sets_ = nb::dict();
  and_splitter = nb::object();
  whitespace_splitter = nb::object();
}

}  // namespace pellar::core::algorithms::py
