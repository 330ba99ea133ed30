#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "common/parallel.hpp"
#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/measures/hellinger.hpp"
#include "core/measures/ks_exact.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/snapshots/drift_columns.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }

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

nb::list labels_not_in(const RecursiveTable& table, nb::handle names) {
  nb::list out;
  for (nb::handle label : table.labels) {
    if (!contains(names, label)) out.append(label);
  }
  return out;
}

std::shared_ptr<const EdaShared> shared_settings(nb::handle self, const RecursiveTable& table, nb::handle categorical,
                                                 nb::handle continuous, nb::handle cat_sets, nb::handle metric) {
  auto shared = std::make_shared<EdaShared>();
  for (nb::handle label : table.labels) {
    shared->categorical.push_back(contains(categorical, label) ? 1 : 0);
    shared->continuous.push_back(contains(continuous, label) ? 1 : 0);
  }
  for (nb::handle name : categorical) {
    if (!nb::isinstance<nb::str>(name)) continue;
    const std::string text = nb::cast<std::string>(name);
    shared->rule_columns.categorical.push_back(text);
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
  if (nb::detail::nb_inst_python_derived(self.ptr()) || !nb::isinstance<PellarEdaTree>(self)) return shared;
  const TreeColumn& y = table.y_values.native.columns[0];
  if (metric.is(common::py::cached_module("scipy.stats").attr("ks_2samp")) && y.numeric && !y.encoded) {
    std::vector<double> sorted(y.values.begin(), y.values.end());
    if (std::any_of(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); })) return shared;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> distinct;
    for (const double v : sorted) {
      if (distinct.empty() || distinct.back() != v) {
        distinct.push_back(v);
        shared->at_or_below.push_back(0);
      }
      ++shared->at_or_below.back();
    }
    for (std::size_t r = 1; r < shared->at_or_below.size(); ++r) shared->at_or_below[r] += shared->at_or_below[r - 1];
    shared->y_rank.reserve(y.values.size());
    for (const double v : y.values) {
      shared->y_rank.push_back(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
    }
    shared->whole_cdf = eda_whole_cdf(shared->at_or_below, static_cast<std::int64_t>(y.values.size()));
    shared->fast = EdaFastMetric::kKs;
  } else if (metric.is(common::py::held_object(measures::kHellingerDistanceKey))) {
    nb::tuple factorized = common::py::as_tuple(
        common::py::cached_module("pandas").attr("factorize")(table.y_array, "use_na_sentinel"_a = false));
    nb::object codes = numpy().attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
    for (nb::handle code : codes) shared->y_code.push_back(nb::cast<std::int64_t>(code));
    shared->y_counts =
        measures::category_counts(shared->y_code, static_cast<std::int64_t>(nb::len(nb::handle(factorized[1]))));
    shared->fast = EdaFastMetric::kHellinger;
  }
  return shared;
}

}  // namespace

void PellarEdaTreeBase::resolve_settings(nb::dict settings) {
  config = std::move(settings);
  const RecursiveTable& frame = table();
  continuous = config.contains("continuous") ? nb::object(config["continuous"]) : nb::object(nb::list());
  categorical = config.contains("categorical") ? nb::object(config["categorical"]) : nb::object(nb::list());
  distance_metric = config.contains("distance_metric")
                        ? nb::object(config["distance_metric"])
                        : nb::object(common::py::cached_module("scipy.stats").attr("ks_2samp"));
  config["distance_metric"] = distance_metric;
  const bool has_continuous = given(continuous);
  const bool has_categorical = given(categorical);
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
    config["cat_sets"] = sets;
    nb::object encoders = config.contains("encoders") ? nb::object(config["encoders"]) : nb::object();
    for (nb::handle name : categorical) {
      nb::object column = frame.x[name];
      if (encoders.is_valid() && !encoders.is_none() && common::py::truth(encoders.attr("__contains__")(name))) {
        sets[name] = nb::set(encoders[name].attr("inverse_transform")(column));
      } else {
        sets[name] = nb::set(column.attr("unique")());
      }
    }
  }
  threshold = config.contains("threshold") ? nb::cast<double>(nb::float_(config["threshold"])) : 0.05;
  config["threshold"] = nb::float_(threshold);
  shared_ = shared_settings(self(), frame, categorical, continuous, config["cat_sets"], distance_metric);
}

void PellarEdaTreeBase::inherit(const RecursiveTree& parent) {
  EdaTreeBase::inherit(parent);
  const auto& node = static_cast<const PellarEdaTreeBase&>(parent);
  continuous = node.continuous;
  categorical = node.categorical;
  distance_metric = node.distance_metric;
  threshold = node.threshold;
}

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

bool PellarEdaTreeBase::is_valid_segment() { return significance < threshold && number_of_samples >= min_samples; }

double PellarEdaTreeBase::score_split_categorical(nb::handle, std::int64_t) {
  throw common::NotSupported("score_split_categorical is abstract in this class");
}
double PellarEdaTreeBase::score_split_continuous(nb::handle, std::int64_t) {
  throw common::NotSupported("score_split_continuous is abstract in this class");
}
nb::object PellarEdaTreeBase::score_segment(nb::handle) {
  throw common::NotSupported("score_segment is abstract in this class");
}

namespace {

// The candidates of a categorical column at a node: the first row of each distinct key in
// row order (a missing value counting as one key), and each key's number of rows.
struct CategoryCandidates {
  std::vector<std::int64_t> first_rows;
  std::vector<double> keys;  // NaN for the missing value
  std::vector<std::int64_t> counts;
};

CategoryCandidates category_candidates(const TreeColumn& column, const std::vector<std::int64_t>& node_rows) {
  CategoryCandidates out;
  std::unordered_map<double, std::size_t> seen;
  std::size_t missing_at = SIZE_MAX;
  for (const std::int64_t row : node_rows) {
    const double key = column.key(row);
    if (TreeColumn::is_missing(key)) {
      if (missing_at == SIZE_MAX) {
        missing_at = out.keys.size();
        out.first_rows.push_back(row);
        out.keys.push_back(TreeColumn::missing_key());
        out.counts.push_back(0);
      }
      ++out.counts[missing_at];
      continue;
    }
    auto [at, added] = seen.emplace(key, out.keys.size());
    if (added) {
      out.first_rows.push_back(row);
      out.keys.push_back(key);
      out.counts.push_back(0);
    }
    ++out.counts[at->second];
  }
  return out;
}

// The candidates of a continuous column at a node: the distinct quantiles of its present
// values at the node's levels, or, when these give a single value, every distinct present
// value (each with the first row holding it, whose own value is the candidate).
struct ThresholdCandidates {
  bool searched = false;  // more than one distinct value, a missing value counting as one
  double step = 0.0;
  std::vector<double> present;     // ascending
  std::vector<double> values;      // ascending
  std::vector<std::int64_t> rows;  // with every distinct value: the row of each value
};

ThresholdCandidates threshold_candidates(const TreeColumn& column, const std::vector<std::int64_t>& node_rows,
                                         std::int64_t min_samples, std::int64_t number_of_samples) {
  ThresholdCandidates out;
  bool missing = false;
  out.present.reserve(node_rows.size());
  for (const std::int64_t row : node_rows) {
    const double v = column.values[static_cast<std::size_t>(row)];
    if (std::isnan(v)) {
      missing = true;
    } else {
      out.present.push_back(v);
    }
  }
  std::sort(out.present.begin(), out.present.end());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < out.present.size(); ++i) {
    if (i == 0 || out.present[i] != out.present[i - 1]) ++distinct;
  }
  if (distinct + (missing ? 1 : 0) <= 1) return out;
  out.searched = true;
  out.step = std::max(static_cast<double>(min_samples) / static_cast<double>(number_of_samples), 0.01);
  const auto k = static_cast<std::int64_t>(std::floor(1.0 / out.step));
  std::vector<double> thresholds;
  for (std::int64_t i = 1; i < k; ++i) {
    thresholds.push_back(calculation_handlers::quantile_of_sorted(out.present, out.step * static_cast<double>(i)));
  }
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  if (thresholds.empty()) {
    const std::size_t m = out.present.size();
    thresholds.push_back(m % 2 == 1 ? out.present[m / 2] : (out.present[m / 2 - 1] + out.present[m / 2]) / 2.0);
  }
  if (thresholds.size() == 1) {
    // Every distinct value, as the column holds it.
    std::map<double, std::int64_t> first_row;
    for (const std::int64_t row : node_rows) {
      const double v = column.values[static_cast<std::size_t>(row)];
      if (!std::isnan(v)) first_row.emplace(v, row);
    }
    for (const auto& [v, row] : first_row) {
      out.values.push_back(v);
      out.rows.push_back(row);
    }
  } else {
    out.values = std::move(thresholds);
  }
  return out;
}

// Nodes from this many rows sweep their columns on several threads.
constexpr std::int64_t kParallelEdaSweepRows = 5000;

}  // namespace

nb::object PellarEdaTreeBase::find_best_split() {
  const common::py::Logger& log = root_logger();
  const bool debug_on = log.enabled_for(kEdaDebug);
  // The built-in scoring sweeps each column once; with debug lines on, every candidate is
  // scored (and logged) on its own.
  if (shared_ && shared_->fast != EdaFastMetric::kNone && !debug_on) return swept_best_split();
  double best = -std::numeric_limits<double>::infinity();
  nb::object best_column = nb::none();
  nb::object best_value = nb::none();
  const RecursiveTable& frame = table();
  const std::vector<std::int64_t>& node_rows = rows().positions();
  splits_compared = 0;
  auto consider = [&](double s, std::size_t j, nb::handle v) {
    ++splits_compared;
    if (s > best) {
      best = s;
      best_column = nb::int_(j);
      best_value = nb::borrow(v);
    }
  };
  for (std::size_t j = 0; j < frame.labels.size(); ++j) {
    nb::handle label = frame.labels[j];
    const std::string& name = frame.names[j];
    const TreeColumn& column = frame.columns[j].native.columns[0];
    if (is_categorical(label)) {
      if (debug_on) log.debug("Testing split on categorical colummn " + name);
      const CategoryCandidates found = category_candidates(column, node_rows);
      nb::list candidates;
      for (const std::int64_t row : found.first_rows) candidates.append(frame.arrays[j][nb::int_(row)]);
      if (debug_on) log.debug(name + " split values =  " + eda_value_text(candidates));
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
  return nb::make_tuple(nb::float_(best), best_column, best_value);
}

nb::object PellarEdaTreeBase::swept_best_split() {
  const RecursiveTable& frame = table();
  const std::vector<std::int64_t>& node_rows = rows().positions();
  struct Planned {
    std::size_t column = 0;
    bool categorical = false;
    CategoryCandidates categories;
    ThresholdCandidates thresholds;
    std::vector<double> scores;
  };
  std::vector<Planned> plan;
  for (std::size_t j = 0; j < frame.labels.size(); ++j) {
    nb::handle label = frame.labels[j];
    const TreeColumn& column = frame.columns[j].native.columns[0];
    Planned entry;
    entry.column = j;
    if (is_categorical(label)) {
      entry.categorical = true;
      entry.categories = category_candidates(column, node_rows);
      if (entry.categories.keys.size() < 2) continue;
    } else if (is_continuous(label)) {
      if (!column.numeric) throw common::TypeMismatch("continuous column " + frame.names[j] + " holds texts");
      entry.thresholds = threshold_candidates(column, node_rows, min_samples, number_of_samples);
      if (!entry.thresholds.searched) continue;
    } else {
      continue;
    }
    plan.push_back(std::move(entry));
  }
  EdaTarget target;
  target.rows = frame.rows;
  if (shared_->fast == EdaFastMetric::kKs) {
    target.distance = EdaTarget::Distance::kKs;
    target.rank = shared_->y_rank;
    target.at_or_below = shared_->at_or_below;
    target.whole_cdf = shared_->whole_cdf;
  } else {
    target.distance = EdaTarget::Distance::kHellinger;
    target.code = shared_->y_code;
    target.counts = shared_->y_counts;
  }
  const EdaSweeper sweeper(target);
  NodeMemo memo;
  const SweepNode node{rows(), rows(), false, nullptr, &memo};
  auto sweep = [&](Planned& entry) {
    const TreeColumn& column = frame.columns[entry.column].native.columns[0];
    if (entry.categorical) {
      const ColumnSweep swept = sweep_column(sweeper, node, column, column, true, min_samples);
      for (const double key : entry.categories.keys) {
        if (TreeColumn::is_missing(key)) {
          entry.scores.push_back(0.0);  // no row equals a missing value
          continue;
        }
        const auto at = std::lower_bound(swept.keys.begin(), swept.keys.end(), key) - swept.keys.begin();
        entry.scores.push_back(*swept.scores[static_cast<std::size_t>(at)]);
      }
      return;
    }
    // A NaN threshold (a quantile between infinities) holds no row on either side: 0.0.
    std::vector<double> cuts;
    for (const double t : entry.thresholds.values) {
      if (!std::isnan(t)) cuts.push_back(t);
    }
    const std::vector<SplitSides> sides = sweep_thresholds(sweeper, node, column.values, column.values, cuts);
    std::size_t next = 0;
    for (const double t : entry.thresholds.values) entry.scores.push_back(std::isnan(t) ? 0.0 : *sides[next++].split);
  };
  {
    auto run = [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) sweep(plan[k]);
    };
    nb::gil_scoped_release unlocked;
    if (plan.size() > 1 && number_of_samples >= kParallelEdaSweepRows) {
      common::parallel_blocks(plan.size(), 1, run);
    } else {
      run(0, plan.size());
    }
  }
  // The candidates in the search's order; the first of equal scores wins.
  double best = -std::numeric_limits<double>::infinity();
  const Planned* best_entry = nullptr;
  std::size_t best_at = 0;
  std::int64_t scored_sides = 0;
  splits_compared = 0;
  for (const Planned& entry : plan) {
    for (std::size_t c = 0; c < entry.scores.size(); ++c) {
      ++splits_compared;
      std::int64_t left_rows = 0;
      std::int64_t right_rows = 0;
      if (entry.categorical) {
        left_rows = TreeColumn::is_missing(entry.categories.keys[c]) ? 0 : entry.categories.counts[c];
        right_rows = number_of_samples - left_rows;
      } else {
        const std::vector<double>& present = entry.thresholds.present;
        const double t = entry.thresholds.values[c];
        if (!std::isnan(t)) {
          left_rows = std::upper_bound(present.begin(), present.end(), t) - present.begin();
          right_rows = static_cast<std::int64_t>(present.size()) - left_rows;
        }
      }
      if (eda_sides_scored(left_rows, right_rows)) scored_sides += 2;
      if (entry.scores[c] > best) {
        best = entry.scores[c];
        best_entry = &entry;
        best_at = c;
      }
    }
  }
  if (shared_->fast == EdaFastMetric::kHellinger && scored_sides > 0) {
    // Each side the full metric scores would draw its subsets' seed: drawn here in one go,
    // the same numbers in the same order, so that later draws stay in step.
    numpy().attr("random").attr("randint")(0, 2147483647LL, "size"_a = scored_sides);
  }
  if (best_entry == nullptr) return nb::make_tuple(nb::float_(best), nb::none(), nb::none());
  const std::size_t j = best_entry->column;
  nb::object value;
  if (best_entry->categorical) {
    value = frame.arrays[j][nb::int_(best_entry->categories.first_rows[best_at])];
  } else if (!best_entry->thresholds.rows.empty()) {
    value = frame.arrays[j][nb::int_(best_entry->thresholds.rows[best_at])];
  } else {
    value = nb::float_(best_entry->thresholds.values[best_at]);
  }
  return nb::make_tuple(nb::float_(best), nb::int_(j), value);
}

nb::object PellarEdaTree::new_node() const { return nb::cast(new PellarEdaTree(), nb::rv_policy::take_ownership); }

}  // namespace pellar::core::algorithms::py::decisiontree
