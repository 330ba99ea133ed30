/*
 * Resolves an EDA tree's settings and searches each node for its best split. Settings are settled
 * once into the config and a shared native form, which also decides between two searches: a native
 * sweep over all columns, or a loop that scores each candidate through the virtual scoring
 * methods. Where a search window is active, a node queues its children's searches ahead; a child
 * takes the queued answer only if it was computed from the same inputs. Both searches return a
 * tuple of score, column index and split value, with None for the last two when no split is found.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/eda/eda_split_plan.hpp"
#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/trees/split_choice.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }

// Uses Python's own `in`, so labels match by equality; an error raised by a comparison is passed
// on and not read as "absent".
bool contains(nb::handle sequence, nb::handle item) {
  const int found = PySequence_Contains(sequence.ptr(), item.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

// A list of names is given when one of its entries is a non-empty name (truthy).
bool given(nb::handle names) {
  for (nb::handle name : names) {
    if (common::py::truth(name)) return true;
  }
  return false;
}

// Keeps the table's column order, whatever the order of `names`.
nb::list labels_not_in(const RecursiveTable& table, nb::handle names) {
  nb::list out;
  for (nb::handle label : table.labels) {
    if (!contains(names, label)) out.append(label);
  }
  return out;
}

// Builds the settings that native code can read without Python objects: per-column kinds, rule
// texts and, where a fast metric applies, the prepared target.
std::shared_ptr<const EdaShared> shared_settings(nb::handle self, const RecursiveTable& table, nb::handle categorical,
                                                 nb::handle continuous, nb::handle cat_sets, nb::handle metric) {
  auto shared = std::make_shared<EdaShared>();
  for (nb::handle label : table.labels) {
    // One flag per label in table order, so a column's index serves both vectors; a label listed
    // in both kinds gets both flags.
    shared->categorical.push_back(contains(categorical, label) ? 1 : 0);
    shared->continuous.push_back(contains(continuous, label) ? 1 : 0);
  }
  for (nb::handle name : categorical) {
    // Only text names enter the rule columns; other labels still have their flags above.
    if (!nb::isinstance<nb::str>(name)) continue;
    const std::string text = nb::cast<std::string>(name);
    shared->rule_columns.categorical.push_back(text);
    // A categorical name without an entry in `cat_sets` is listed without known categories.
    if (common::py::truth(cat_sets.attr("__contains__")(name))) {
      std::vector<KnownCategory> members;
      for (nb::handle member : cat_sets[name])
        members.push_back({eda_value_text(member), nb::isinstance<nb::str>(member)});
      shared->rule_columns.categories.emplace(text, std::move(members));
    }
  }
  for (nb::handle name : continuous) {
    if (nb::isinstance<nb::str>(name)) shared->rule_columns.continuous.push_back(nb::cast<std::string>(name));
  }
  // A class derived in Python may override the scoring methods, which a native sweep would bypass,
  // so no native target is prepared for it.
  if (nb::detail::nb_inst_python_derived(self.ptr()) || !nb::isinstance<PellarEdaTree>(self)) return shared;
  const TreeColumn& y = table.y_values.native.columns[0];
  // The native Kolmogorov-Smirnov target ranks the raw values, so an encoded or text target stays
  // with the Python metric.
  if (is_default_eda_metric(metric) && y.numeric && !y.encoded) {
    eda::set_ks_target(*shared, y.values.in_place());
  } else if (metric.is(common::py::held_object(measures::kHellingerDistanceKey))) {
    // Hellinger compares frequencies, so the target is reduced to codes numbered by first
    // appearance: b, a, b becomes 0, 1, 0.
    trees::FirstAppearanceCodes y_codes = trees::first_appearance_codes(y);
    eda::set_hellinger_target(*shared, std::move(y_codes.codes), y_codes.count);
  }
  return shared;
}

}  // namespace

// `config` is the very dict passed in, not a copy, so the resolved values written below are seen
// by its other holders as well.
void PellarEdaTreeBase::resolve_settings(nb::dict settings) {
  config = std::move(settings);
  const RecursiveTable& frame = table();
  continuous = config.contains("continuous") ? nb::object(config["continuous"]) : nb::object(nb::list());
  categorical = config.contains("categorical") ? nb::object(config["categorical"]) : nb::object(nb::list());
  distance_metric = config.contains("distance_metric") ? nb::object(config["distance_metric"]) : default_eda_metric();
  config["distance_metric"] = distance_metric;
  const bool has_continuous = given(continuous);
  const bool has_categorical = given(categorical);
  // One given list settles the other: with columns a, b, c and continuous [a], categorical becomes
  // [b, c]. When both are given they stand as they are, and a column in neither is not searched.
  if (!has_continuous || !has_categorical) {
    if (has_continuous) {
      categorical = labels_not_in(frame, continuous);
    } else if (has_categorical) {
      continuous = labels_not_in(frame, categorical);
    } else {
      nb::tuple kinds = datasets::py::guess_cont_cat_col(frame.x, frame.labels);
      categorical = kinds[0];
      continuous = kinds[1];
    }
    config["continuous"] = continuous;
    config["categorical"] = categorical;
  }
  if (!config.contains("cat_sets")) {
    nb::dict sets;
    // Stored while still empty; the loop fills the same dict through `sets`.
    config["cat_sets"] = sets;
    nb::object encoders = config.contains("encoders") ? nb::object(config["encoders"]) : nb::object();
    for (nb::handle name : categorical) {
      nb::object column = frame.x[name];
      if (encoders.is_valid() && !encoders.is_none() && common::py::truth(encoders.attr("__contains__")(name))) {
        // Encoded columns are turned back first, so the set holds the original values and not
        // their codes.
        sets[name] = nb::set(encoders[name].attr("inverse_transform")(column));
      } else {
        sets[name] = nb::set(column.attr("unique")());
      }
    }
  }
  threshold = config.contains("threshold") ? nb::cast<double>(nb::float_(config["threshold"])) : 0.05;
  config["threshold"] = nb::float_(threshold);
  // Comes last because it reads the kinds, the category sets and the metric resolved above.
  shared_ = shared_settings(self(), frame, categorical, continuous, config["cat_sets"], distance_metric);
}

// Takes over the parent's resolved settings, so a child does not guess column kinds from its
// smaller set of rows. The parent must itself be a `PellarEdaTreeBase`, as the cast is unchecked.
void PellarEdaTreeBase::inherit(const RecursiveTree& parent) {
  EdaTreeBase::inherit(parent);
  const auto& node = static_cast<const PellarEdaTreeBase&>(parent);
  continuous = node.continuous;
  categorical = node.categorical;
  distance_metric = node.distance_metric;
  threshold = node.threshold;
}

// Reports the Python objects held here to the garbage collector; a member added to this list
// belongs in `clear` too, or a cycle through it cannot be broken. A nonzero status ends the visit
// at once, as the protocol asks.
int PellarEdaTreeBase::traverse(visitproc visit, void* arg) const {
  const int status = EdaTreeBase::traverse(visit, arg);
  if (status != 0) return status;
  return common::py::visit_all(visit, arg, continuous, categorical, distance_metric);
}

void PellarEdaTreeBase::clear() {
  EdaTreeBase::clear();
  continuous = nb::object();
  categorical = nb::object();
  distance_metric = nb::object();
}

bool PellarEdaTreeBase::is_categorical(nb::handle column) { return contains(categorical, column); }
bool PellarEdaTreeBase::is_continuous(nb::handle column) { return contains(continuous, column); }

// Reads `significance`, so where significances are deferred it is meaningful only after they have
// been written back.
bool PellarEdaTreeBase::is_valid_segment() {
  return trees::recursive_segment(significance, threshold, trees::kSignificanceSide, number_of_samples, min_samples);
}

// Reached from the candidate-by-candidate search, so a subclass that takes that path has to
// override it; the native sweep does not call it.
double PellarEdaTreeBase::score_split_categorical(nb::handle, std::int64_t) {
  throw common::NotSupported("score_split_categorical is abstract in this class");
}
double PellarEdaTreeBase::score_split_continuous(nb::handle, std::int64_t) {
  throw common::NotSupported("score_split_continuous is abstract in this class");
}
nb::object PellarEdaTreeBase::score_segment(nb::handle) {
  throw common::NotSupported("score_segment is abstract in this class");
}

using eda::category_candidates;
using eda::CategoryCandidates;
using eda::threshold_candidates;
using eda::ThresholdCandidates;

nb::object PellarEdaTreeBase::find_best_split() {
  const common::py::Logger& log = root_logger();
  const bool debug_on = log.enabled_for(kEdaDebug);
  // The built-in scoring sweeps each column once; with debug lines on, every candidate is
  // scored (and logged) on its own.
  if (shared_ && shared_->fast != EdaFastMetric::kNone && !debug_on) return swept_best_split();
  // Starting at minus infinity lets any ordinary score, including 0 or a negative one, become the
  // first best.
  trees::SplitChoice choice({}, -std::numeric_limits<double>::infinity());
  nb::object best_value = nb::none();
  const RecursiveTable& frame = table();
  const std::span<const std::int64_t> node_rows = ascending_rows().positions();
  // The value is replaced only when the choice accepts the offer, which keeps the column and the
  // value from the same candidate.
  auto consider = [&](double s, std::size_t j, nb::handle v) {
    if (choice.offer(j, 0, s)) best_value = nb::borrow(v);
  };
  for (std::size_t j = 0; j < frame.labels.size(); ++j) {
    nb::handle label = frame.labels[j];
    const std::string& name = frame.names[j];
    const TreeColumn& column = frame.columns[j].native.columns[0];
    // Categorical is asked first, so a column listed under both kinds is searched by category
    // only.
    if (is_categorical(label)) {
      if (debug_on) log.debug("Testing split on categorical colummn " + name);
      const CategoryCandidates found = category_candidates(column, node_rows);
      nb::list candidates;
      // Candidates are read from the column's array and not from native keys, so the scoring
      // methods and the result get the column's own values.
      for (const std::int64_t row : found.first_rows) candidates.append(frame.arrays[j][nb::int_(row)]);
      if (debug_on) log.debug(name + " split values =  " + eda_value_text(candidates));
      // A lone category would put all rows on one side, so there is nothing to compare.
      if (nb::len(candidates) > 1) {
        for (nb::handle v : candidates) {
          const double s = score_split_categorical(v, static_cast<std::int64_t>(j));
          if (debug_on) log.debug("Split Score = " + common::float_text(s));
          consider(s, j, v);
        }
      } else if (debug_on) {
        log.debug("No split");
      }
    } else if (is_continuous(label)) {
      if (debug_on) log.debug("Testing split on continuous colummn " + name);
      if (!column.numeric) throw common::TypeMismatch("continuous column " + name + " holds texts");
      const ThresholdCandidates found = threshold_candidates(column, node_rows, min_samples, number_of_samples);
      if (!found.searched) {
        if (debug_on) log.debug("No split");
        continue;
      }
      if (debug_on) log.debug("Quantile Step = " + common::float_text(found.step));
      nb::list candidates;
      // Candidates come either as rows, whose own values are then used, or as computed thresholds,
      // which become Python floats.
      if (!found.rows.empty()) {
        for (const std::int64_t row : found.rows) candidates.append(frame.arrays[j][nb::int_(row)]);
      } else {
        for (const double t : found.values) candidates.append(nb::float_(t));
      }
      if (debug_on) log.debug(name + " split values =  " + eda_value_text(candidates));
      for (nb::handle v : candidates) {
        const double s = score_split_continuous(v, static_cast<std::int64_t>(j));
        if (debug_on) log.debug("Split Score at " + eda_value_text(v) + " = " + common::float_text(s));
        consider(s, j, v);
      }
    }
  }
  // Kept on the node because the best of many candidates needs stricter evidence than a single
  // test.
  splits_compared = choice.compared();
  nb::object best_column = choice.found() ? nb::object(nb::int_(choice.column())) : nb::none();
  return nb::make_tuple(nb::float_(choice.score()), best_column, best_value);
}

// Gathers what a search reads into one value, which can be run later or compared with another. The
// columns are plain pointers into the table, so the table must outlive the plan. `rows` may be
// null when the caller passes the rows on its own.
eda::PlannedSearch PellarEdaTreeBase::planned_search(std::shared_ptr<const RowMask> rows) {
  const RecursiveTable& frame = table();
  eda::PlannedSearch plan;
  plan.shared = shared_;
  for (std::size_t j = 0; j < frame.labels.size(); ++j) {
    nb::handle label = frame.labels[j];
    plan.columns.push_back(&frame.columns[j].native.columns[0]);
    // The same precedence as in `find_best_split`, so both searches treat a doubly listed column
    // alike.
    plan.kinds.push_back(is_categorical(label)  ? eda::EdaColumnKind::kCategorical
                         : is_continuous(label) ? eda::EdaColumnKind::kContinuous
                                                : eda::EdaColumnKind::kSkipped);
  }
  plan.names = frame.names;
  plan.rows = std::move(rows);
  plan.min_samples = min_samples;
  plan.table_rows = frame.rows;
  plan.depth = depth;
  plan.max_depth = max_depth;
  return plan;
}

namespace {

// Whether a queued search read what a node's own search reads now.
bool same_search(const eda::PlannedSearch& queued, const eda::PlannedSearch& now, const RowMask& rows) {
  // Columns and shared settings are compared by address, which is enough as nodes of one tree
  // point to the same objects. Rows are compared by address first and one by one only if that
  // fails; `now.rows` is not read, so it may be null.
  return queued.shared == now.shared && queued.kinds == now.kinds && queued.min_samples == now.min_samples &&
         queued.names == now.names && queued.columns == now.columns &&
         (queued.rows.get() == &rows || std::ranges::equal(queued.rows->positions(), rows.positions()));
}

}  // namespace

std::optional<RecursiveTree::ChildPlan> PellarEdaTreeBase::plan_children(bool debug_on) {
  std::optional<ChildPlan> plan = EdaTreeBase::plan_children(debug_on);
  // A node left a leaf lets go of its search, and of the searches queued ahead for the
  // children it does not make.
  if (!plan && growth_if_any() != nullptr) {
    growth_if_any()->taken_search = nullptr;
    settle_growth();
  }
  return plan;
}

// Gives each child big enough to split a running search, at the index of its rows in the plan;
// other slots stay empty.
void PellarEdaTreeBase::start_child_searches(const ChildPlan& plan, bool debug_on) {
  Growth& state = growth();
  // Moved out before the early return, so the node lets go of its finished search on every path.
  const std::shared_ptr<eda::PendingSearch> own = std::move(state.taken_search);
  eda::EdaSearchWindow* window = eda::EdaSearchWindow::active();
  if (window == nullptr || debug_on || !shared_ || shared_->fast == EdaFastMetric::kNone) return;
  state.child_searches.resize(plan.rows.size());
  for (std::size_t k = 0; k < plan.rows.size(); ++k) {
    // A child searches when it holds `min_samples` rows (it is then expandable); the search
    // this node's own search queued for the same rows stands.
    if (plan.rows[k]->count() < min_samples) continue;
    eda::PlannedSearch wanted = planned_search(plan.rows[k]);
    // The guess made ahead may have fewer children or other rows than the plan that was settled
    // on, so each one is checked before it is reused.
    if (own && k < own->children().size() && own->children()[k] &&
        same_search(own->children()[k]->plan(), wanted, *plan.rows[k])) {
      state.child_searches[k] = own->children()[k];
    } else {
      // Nothing suitable was queued, so a new search starts from the rows of the actual plan.
      state.child_searches[k] = window->start(std::move(wanted));
    }
  }
}

nb::object PellarEdaTreeBase::swept_best_split() {
  const RecursiveTable& frame = table();
  eda::PlannedSearch plan = planned_search(nullptr);
  std::shared_ptr<eda::PendingSearch> queued =
      growth_if_any() != nullptr ? std::move(growth_if_any()->own_search) : nullptr;
  // The search queued by the parent stands when it read what this node reads now.
  const bool same = queued && same_search(queued->plan(), plan, ascending_rows());
  eda::SweptSplit best;
  {
    // Waiting for a queued search or sweeping the columns needs no Python objects, so other
    // threads may hold the interpreter lock in the meantime.
    nb::gil_scoped_release unlocked;
    if (queued && !same) {
      // It reads this node's range, which the split changes in place: it ends first. Its
      // answer, or its failure, is not this node's.
      try {
        eda::EdaSearchWindow::take(queued);
      } catch (...) {
      }
    }
    best = same ? eda::EdaSearchWindow::take(queued)
                : eda::swept_best_split(*shared_, plan.columns, plan.kinds, plan.names,
                                        {ascending_rows(), min_samples, number_of_samples, frame.rows});
  }
  if (same) {
    // Kept until `start_child_searches`, which may reuse the searches this one queued for the
    // children.
    growth().taken_search = std::move(queued);
  } else if (growth_if_any() != nullptr) {
    growth_if_any()->taken_search = nullptr;
    settle_growth();
  }
  splits_compared = best.splits_compared;
  if (shared_->fast == EdaFastMetric::kHellinger && best.scored_sides > 0) {
    // Each side the full metric scores would draw its subsets' seed: drawn here in one go,
    // the same numbers in the same order, so that later draws stay in step.
    numpy().attr("random").attr("randint")(0, 2147483647LL, "size"_a = best.scored_sides);
  }
  if (!best.column) return nb::make_tuple(nb::float_(best.score), nb::none(), nb::none());
  const std::size_t j = *best.column;
  // A split at an existing row returns that row's own value, type included; a computed threshold
  // has no row and comes back as a float.
  nb::object value = best.value_row ? nb::object(frame.arrays[j][nb::int_(*best.value_row)]) : nb::float_(best.value);
  return nb::make_tuple(nb::float_(best.score), nb::int_(j), value);
}

nb::object PellarEdaTree::new_node() const {
  // Made inside its Python object, which has room for a node in any case: one made apart
  // would take a block of its own beside that room.
  nb::object node = nb::inst_alloc(nb::type<PellarEdaTree>());
  new (nb::inst_ptr<PellarEdaTree>(node)) PellarEdaTree();
  // From here on Python runs the C++ destructor with the object; marked earlier, a throwing
  // constructor would leave it destroying a node that was never built.
  nb::inst_mark_ready(node);
  return node;
}

}  // namespace pellar::core::algorithms::py::decisiontree
