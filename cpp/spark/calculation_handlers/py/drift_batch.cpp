#include "spark/calculation_handlers/py/drift_batch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/text_codec.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "spark/calculation_handlers/datetime_numbers.hpp"
#include "spark/calculation_handlers/drift_batch_plans.hpp"
#include "spark/calculation_handlers/ks_batch_exprs.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_calculations.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/bias_spark_dataset.hpp"
#include "spark/datasets/py/simple_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using common::py::text_of;
using datasets::py::column_type;
using datasets::py::KeptAggregates;
using datasets::py::spark_state;
namespace snapshots = core::snapshots::py;

// Whether `dataset` is of the library's Spark dataset classes, or of a subclass that keeps
// each of `members` as that class has it.
bool keeps_library_members(nb::handle dataset, std::span<const char* const> members) {
  if (!nb::isinstance<datasets::py::BaseSparkDatasetMixin>(dataset)) return false;
  nb::handle type = dataset.type();
  for (nb::handle cls : type.attr("__mro__")) {
    if (cls.is(nb::type<datasets::py::SimpleSparkDataset>()) || cls.is(nb::type<datasets::py::BiasSparkDataset>())) {
      return common::py::keeps_members(type, cls, members);
    }
  }
  return false;
}

namespace {

constexpr const char* kHeldHistogram = "spark.histogram_handler";
constexpr const char* kHeldKs = "spark.ks_2samp";
bool g_handlers_kept = false;

// The dataset members the loop's aggregates come from; a class that replaces one of them is
// left to the loop.
constexpr const char* kReadMembers[] = {"feature",      "get_segment_data",    "feature_combined_std",
                                        "feature_max",  "feature_min",         "number_of_samples",
                                        "data_backend", "categorical_features"};

// A Spark dataset of the library's classes, or of a class that keeps every member the
// aggregates read.
bool plain_spark_dataset(nb::handle dataset) { return keeps_library_members(dataset, kReadMembers); }

// The kinds of ordered values feature `name` holds in two Spark datasets of the library's
// classes (that keep how they type a feature); none for datasets of other classes, which
// answer for themselves.
std::optional<std::array<OrderedKind, 2>> ordered_kinds(nb::handle base, nb::handle comparison, nb::handle name) {
  static const char* const kTyping[] = {"is_numerical", "feature"};
  const nb::handle datasets[] = {base, comparison};
  std::array<OrderedKind, 2> kinds = {OrderedKind::kNone, OrderedKind::kNone};
  for (std::size_t side = 0; side < 2; ++side) {
    if (!keeps_library_members(datasets[side], kTyping)) return std::nullopt;
    kinds[side] = ordered_kind(column_type(spark_state(datasets[side]).all_data, name));
  }
  return kinds;
}

// Ordered values of one kind in both: numbers or booleans, or dates and times.
std::optional<bool> ordered_on_both(nb::handle base, nb::handle comparison, nb::handle name) {
  const auto kinds = ordered_kinds(base, comparison, name);
  if (!kinds) return std::nullopt;
  return (*kinds)[0] != OrderedKind::kNone && (*kinds)[0] == (*kinds)[1];
}

std::optional<bool> datetimes_on_both(nb::handle base, nb::handle comparison, nb::handle name) {
  const auto kinds = ordered_kinds(base, comparison, name);
  if (!kinds) return std::nullopt;
  return (*kinds)[0] == OrderedKind::kTimes && (*kinds)[1] == OrderedKind::kTimes;
}

// A feature's sample of dates or times as nanoseconds since 1970, in a column of its name.
nb::object datetime_numbers(nb::handle values) {
  nb::object name = first_column_name(values);
  nb::handle frames[] = {values};
  return plans::py::realize(datetime_numbers_plan(text_of(name), column_type(values, name)), frames);
}

// Scott's breakpoints over the present nanoseconds of both samples, in one aggregate.
nb::object numbers_breakpoints(nb::handle base_numbers, nb::handle comparison_numbers, std::int64_t samples) {
  nb::handle frames[] = {base_numbers, comparison_numbers};
  const plans::Expr plan = numbers_statistics_plan(text_of(first_column_name(base_numbers)));
  return core::datasets::py::to_numpy(
      numbers_breakpoints_from(plans::py::first_cells(plans::py::realize(plan, frames).attr("first")()), samples));
}

// The statistics of the finite values of a feature of two Spark datasets, in one aggregate:
// the edges of a feature holding an infinite cell are made of them.
std::optional<core::datasets::CombinedFeatureStatistics> finite_statistics(nb::handle base, nb::handle comparison,
                                                                           nb::handle name, std::int64_t samples) {
  if (!nb::isinstance<datasets::py::BaseSparkDatasetMixin>(base) ||
      !nb::isinstance<datasets::py::BaseSparkDatasetMixin>(comparison) || !nb::isinstance<nb::str>(name)) {
    return std::nullopt;
  }
  nb::object base_values = base.attr("feature")(name);
  nb::object comparison_values = comparison.attr("feature")(name);
  nb::handle frames[] = {base_values, comparison_values};
  const plans::Expr plan = numbers_statistics_plan(text_of(name));
  return numbers_statistics_from(plans::py::first_cells(plans::py::realize(plan, frames).attr("first")()), samples);
}

// The p-value the scan's test kept for two samples, where the handler asked is the library's own.
std::optional<double> kept_ks_p_value(nb::handle handler, nb::handle first, nb::handle second) {
  if (!g_handlers_kept || !handler.is(common::py::held_object(kHeldKs))) return std::nullopt;
  const KeptAggregates* kept = datasets::py::kept_aggregates();
  if (kept == nullptr) return std::nullopt;
  return kept->ks_p_value(first, second);
}

bool claims(nb::handle base, nb::handle comparison) {
  return g_handlers_kept && plain_spark_dataset(base) && plain_spark_dataset(comparison);
}

bool atomic_type(const std::string& type) {
  static const char* const kAtomic[] = {"string", "boolean", "date", "timestamp", "timestamp_ntz", "binary"};
  if (datasets::py::is_numeric_type(type)) return true;
  for (const char* name : kAtomic) {
    if (type == name) return true;
  }
  return false;
}

// The features as the plans read them: names and both frames' types.
std::vector<DriftColumn> drift_columns(nb::handle base_frame, nb::handle comparison_frame,
                                       const std::vector<nb::object>& names) {
  std::vector<DriftColumn> out;
  for (const nb::object& name : names) {
    out.push_back({text_of(name), column_type(base_frame, name), column_type(comparison_frame, name)});
  }
  return out;
}

// The features' statistics of a dataset as its build measured them (its `numeric_statistics`, with
// the rows its checksum counted), or none when the build did not measure every one of them.
std::optional<DriftSampleCounts> measured_by_build(KeptAggregates& store, nb::handle dataset,
                                                   const std::vector<nb::object>& names) {
  const datasets::py::BaseSparkDatasetMixin& d = spark_state(dataset);
  if (!d.union_rows) return std::nullopt;
  std::vector<nb::handle> measured;
  for (const nb::object& name : names) {
    PyObject* found = PyDict_GetItemWithError(d.numeric_statistics.ptr(), name.ptr());
    if (found == nullptr) {
      if (PyErr_Occurred()) throw nb::python_error();
      return std::nullopt;
    }
    measured.push_back(found);
  }
  DriftSampleCounts counts{*d.union_rows, {}, {}};
  bool moments = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    store.put_extremes(dataset, text_of(names[i]), measured[i][nb::int_(0)], measured[i][nb::int_(1)]);
    // (min, max, present values[, sum, variance])
    const plans::Row cells = plans::py::row_cells(measured[i]);
    counts.present.push_back(cells.at(2).as_int());
    moments = moments && cells.size() == 5;
    if (moments) counts.moments.push_back(sample_moments_of(cells[0], cells[2], cells[3], cells[4]));
  }
  if (!moments) counts.moments.clear();
  return counts;
}

// Extremes, present values and moments of every numeric feature of each dataset and its rows, as
// the datasets' builds measured them or else one aggregate over each frame, side by side; the
// features' combined deviations over both follow from the moments, without a job, or where a
// read had no room for the moments from one aggregate over both frames beside. Each feature's
// present values per dataset come back through `present`. `tests_ks`: the Kolmogorov-Smirnov
// test follows, whose first passes wait for these statistics: while the aggregates' jobs run, if
// any, its first pass's kind of plan is planned once.
SampleRows keep_statistics(KeptAggregates& store, nb::handle base, nb::handle comparison,
                           const std::vector<nb::object>& names, std::vector<SampleRows>& present, bool tests_ks) {
  nb::handle frames[] = {spark_state(base).all_data, spark_state(comparison).all_data};
  const nb::handle datasets[] = {base, comparison};
  const std::vector<DriftColumn> columns = drift_columns(frames[0], frames[1], names);
  // A dataset whose build measured the features needs no aggregate of its own.
  std::array<std::optional<DriftSampleCounts>, 2> counts = {measured_by_build(store, base, names),
                                                            measured_by_build(store, comparison, names)};
  // Each plan is built on the thread that runs its job, so that they are analysed side by side.
  std::vector<nb::object> actions;
  // The deviations are merged from both datasets' moments where every read has room for them.
  bool merged = true;
  for (std::size_t side = 0; side < 2; ++side) merged = merged && (!counts[side] || !counts[side]->moments.empty());
  if (merged && (!counts[0] || !counts[1])) {
    merged = moments_fit(names.size(), false, whole_stage_max_fields(frames[0].attr("sparkSession")));
  }
  for (std::size_t side = 0; side < 2; ++side) {
    if (!counts[side]) {
      actions.push_back(planned_action(drift_sample_statistics_plan(columns, side, merged), frames, "first"));
    }
  }
  if (!merged) actions.push_back(planned_action(drift_deviations_plan(columns), frames, "first"));
  std::vector<nb::object> rows;
  if (tests_ks && !actions.empty()) {
    ActionsAhead jobs(frames[0].attr("sparkSession"), actions);
    rehearse_ks_pass_one(frames[0], frames[1], columns);
    rows = jobs.results();
  } else if (!actions.empty()) {
    rows = run_together(frames[0].attr("sparkSession"), actions);
  }
  for (std::size_t side = 0, next = 0; side < 2; ++side) {
    if (counts[side]) continue;
    // The extremes stay the values Spark gives (an integer column's are integers).
    const nb::object& row = rows[next++];
    for (std::size_t i = 0; i < names.size(); ++i) {
      store.put_extremes(datasets[side], text_of(names[i]), row[nb::int_(2 * i)], row[nb::int_(2 * i + 1)]);
    }
    counts[side] = drift_counts_from(plans::py::row_cells(row), names.size(), merged);
  }
  present.assign(names.size(), SampleRows{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    present[i] = {counts[0]->present[i], counts[1]->present[i]};
    if (!merged) {
      store.put_combined_std(base, comparison, text_of(names[i]), rows.back()[nb::int_(i)]);
    } else if (auto deviation = combined_deviation(counts[0]->moments[i], counts[1]->moments[i])) {
      // A deviation not merged here is Spark's own, asked by the dataset when the scan needs it.
      store.put_combined_std(base, comparison, text_of(names[i]), nb::float_(*deviation));
    }
  }
  return {counts[0]->rows, counts[1]->rows};
}

// A feature's (present, value, count) rows as (value, count) in value order, missing first. One
// feature's values are of one type, which orders them as Spark does (texts by their code points,
// as by their UTF-8 bytes); no two rows hold the same value. A feature has a few hundred
// categories at most where this runs, so sorting them here spares the sampling job of Spark's
// global sort.
nb::list in_value_order(nb::list keyed) {
  keyed.attr("sort")();
  nb::list out;
  for (nb::handle row : keyed) out.append(nb::make_tuple(row[nb::int_(1)], row[nb::int_(2)]));
  return out;
}

// Category counts of the categorical features, ordered by value (missing first), for both datasets in one
// group-by per column type (one column of rows holds one type): features of one type in both datasets
// are counted over both frames in one job, the others in one job a dataset, side by side. The jobs
// start when this is made, to run beside the numeric features' jobs; `keep` waits for them.
class CategoryCounts {
 public:
  CategoryCounts(nb::handle base, nb::handle comparison, const std::vector<nb::object>& names)
      : base_(nb::borrow(base)), comparison_(nb::borrow(comparison)), names_(names) {
    nb::handle frames[] = {spark_state(base).all_data, spark_state(comparison).all_data};
    const std::vector<DriftColumn> columns = drift_columns(frames[0], frames[1], names);
    std::array<std::map<std::string, std::vector<std::size_t>>, 2> typed;
    for (std::size_t side = 0; side < 2; ++side) {
      std::vector<std::string> types;
      for (const nb::object& name : names) {
        types.push_back(
            nb::cast<std::string>(frames[side].attr("schema")[name].attr("dataType").attr("simpleString")()));
      }
      typed[side] = by_type(types);
    }
    std::vector<nb::object> actions;
    for (auto& [type, members] : typed[0]) {
      auto same = typed[1].find(type);
      if (same == typed[1].end() || same->second != members) continue;
      actions.push_back(planned_action(category_counts_of_both_plan(columns, members), frames, "collect"));
      groups_.push_back({kBothSides, members});
      typed[1].erase(same);
      members.clear();
    }
    for (std::size_t side = 0; side < 2; ++side) {
      for (auto& [type, members] : typed[side]) {
        if (members.empty()) continue;
        actions.push_back(planned_action(category_counts_plan(columns, members, side), frames, "collect"));
        groups_.push_back({side, std::move(members)});
      }
    }
    jobs_.emplace(frames[0].attr("sparkSession"), actions);
  }

  /// Whether these are the counts of `names` of these two datasets.
  bool counts(nb::handle base, nb::handle comparison, const std::vector<nb::object>& names) const {
    if (!base_.is(base) || !comparison_.is(comparison) || names.size() != names_.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!names[i].equal(names_[i])) return false;
    }
    return true;
  }

  /// Keeps the counts for the features' samples, `frames[0]` of the base dataset and
  /// `frames[1]` of the comparison one, in the order of the names.
  void keep(KeptAggregates& store, const std::array<std::vector<nb::object>, 2>& frames) {
    const std::vector<nb::object> collected = jobs_->results();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const Group& group = groups_[g];
      const std::size_t members = group.members.size();
      const bool both = group.side == kBothSides;
      // The categories stay the values Spark gives; only their feature's position is read (a
      // comparison feature's counted after the base's ones where both are counted together).
      std::vector<nb::list> keyed(both ? 2 * members : members);
      for (nb::handle row : collected[g]) {
        nb::handle value = row[nb::int_(1)];
        keyed.at(nb::cast<std::size_t>(row[nb::int_(0)]))
            .append(nb::make_tuple(nb::bool_(!value.is_none()), value, row[nb::int_(2)]));
      }
      for (std::size_t k = 0; k < keyed.size(); ++k) {
        const std::size_t side = both ? k / members : group.side;
        store.put_categories(frames[side][group.members[k % members]], in_value_order(keyed[k]));
      }
    }
  }

 private:
  static constexpr std::size_t kBothSides = 2;
  struct Group {
    std::size_t side;  ///< 0 or 1, or kBothSides
    std::vector<std::size_t> members;
  };
  nb::object base_, comparison_;
  std::vector<nb::object> names_;
  std::vector<Group> groups_;
  std::optional<ActionsAhead> jobs_;
};

// The features a later loop of the scan measures that are categorical, of one atomic type in
// both datasets: those whose category counts can start now.
std::vector<nb::object> later_categories(const snapshots::DriftPrefetchRequest& request) {
  nb::object base_frame = spark_state(request.base).all_data;
  nb::object comparison_frame = spark_state(request.comparison).all_data;
  nb::handle categorical = spark_state(request.base).categorical_features;
  std::vector<nb::object> out;
  for (const nb::object& name : request.later) {
    if (!nb::isinstance<nb::str>(name) || !common::py::sequence_contains(categorical, name)) continue;
    if (atomic_type(column_type(base_frame, name)) && atomic_type(column_type(comparison_frame, name))) {
      out.push_back(name);
    }
  }
  return out;
}

// Starts the category counts of a later loop's features, kept in the request's slot for it.
void start_later_categories(const snapshots::DriftPrefetchRequest& request) {
  if (request.started == nullptr || request.later.empty()) return;
  try {
    const std::vector<nb::object> names = later_categories(request);
    if (!names.empty()) *request.started = std::make_shared<CategoryCounts>(request.base, request.comparison, names);
  } catch (nb::python_error& error) {
    // The later loop counts them itself, and meets a real fault there.
    if (!error.matches(PyExc_Exception)) throw;
  }
}

void fill(KeptAggregates& store, const snapshots::DriftPrefetchRequest& request) {
  nb::object base_frame = spark_state(request.base).all_data;
  nb::object comparison_frame = spark_state(request.comparison).all_data;
  nb::handle frame_type = request.features.empty() ? nb::handle() : request.features.front().base_values.type();
  if (!frame_type.is_valid() || !core::calculation_handlers::py::get_histogram_calculator(frame_type)
                                     .is(common::py::held_object(kHeldHistogram))) {
    return;
  }
  // The columns each computation can take: numeric features of a numeric type on both
  // sides, categorical ones of one atomic type on both sides.
  std::vector<const snapshots::DriftFeatureFrames*> numeric, categorical, datetimes;
  for (const snapshots::DriftFeatureFrames& feature : request.features) {
    if (!nb::isinstance<nb::str>(feature.name)) continue;
    if (feature.datetimes) {
      datetimes.push_back(&feature);
      continue;
    }
    const std::string base_type = column_type(base_frame, feature.name);
    const std::string comparison_type = column_type(comparison_frame, feature.name);
    if (feature.categorical) {
      if (atomic_type(base_type) && atomic_type(comparison_type)) categorical.push_back(&feature);
    } else if (datasets::py::is_numeric_type(base_type) && datasets::py::is_numeric_type(comparison_type)) {
      numeric.push_back(&feature);
    }
  }
  // The categories' jobs first: they run while the numeric features' plans are built and run.
  // An earlier loop of the scan may have started them already.
  std::shared_ptr<CategoryCounts> categories;
  std::array<std::vector<nb::object>, 2> category_frames;
  if (request.shares && !categorical.empty()) {
    std::vector<nb::object> category_names;
    for (const auto* feature : categorical) {
      category_names.push_back(feature->name);
      category_frames[0].push_back(feature->base_values);
      category_frames[1].push_back(feature->comparison_values);
    }
    if (request.ahead) {
      auto ahead = std::static_pointer_cast<CategoryCounts>(request.ahead);
      if (ahead->counts(request.base, request.comparison, category_names)) categories = std::move(ahead);
    }
    if (!categories) categories = std::make_shared<CategoryCounts>(request.base, request.comparison, category_names);
  }
  start_later_categories(request);
  std::vector<nb::object> names;
  for (const auto* feature : numeric) names.push_back(feature->name);
  const bool tests_ks = request.ks && core::calculation_handlers::py::get_calculation_handler("ks_2samp", frame_type)
                                          .is(common::py::held_object(kHeldKs));
  SampleRows rows;
  std::vector<SampleRows> present;
  if (!names.empty()) rows = keep_statistics(store, request.base, request.comparison, names, present, tests_ks);

  // The numeric features as the tests read them, with their breakpoints when shares are asked;
  // their missing cells, which the loop logs as left out.
  std::vector<KsFeature> measured;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    const auto* feature = numeric[i];
    store.put_missing(feature->base_values, rows.base - present[i].base);
    store.put_missing(feature->comparison_values, rows.comparison - present[i].comparison);
    KsFeature one{feature->name, feature->base_values, feature->comparison_values};
    one.present = {present[i].base, present[i].comparison};
    if (request.shares) {
      nb::object breakpoints = request.breakpoints(feature->name);
      if (!breakpoints.is_none()) {
        for (nb::handle edge : breakpoints) one.share_edges.push_back(value_or_nan(edge));
      }
    }
    measured.push_back(std::move(one));
  }

  // Kolmogorov-Smirnov, whose first pass counts the shares' buckets as well.
  if (tests_ks) {
    std::vector<KsFeature> tested;
    std::vector<std::pair<double, double>> extremes;
    for (const KsFeature& feature : measured) {
      const auto base_extremes = store.extremes(request.base, text_of(feature.name));
      const auto comparison_extremes = store.extremes(request.comparison, text_of(feature.name));
      if (!base_extremes || !comparison_extremes) continue;
      // A side without values has no extremes (None, read as NaN): the other side's count.
      const double low = std::fmin(value_or_nan(base_extremes->first), value_or_nan(comparison_extremes->first));
      const double high = std::fmax(value_or_nan(base_extremes->second), value_or_nan(comparison_extremes->second));
      tested.push_back(feature);
      extremes.emplace_back(low, high);
    }
    if (!tested.empty()) keep_ks_tests(store, base_frame, comparison_frame, tested, extremes, rows);
    // Dates and times as their days or microseconds, in their own jobs: the other features'
    // statistics keep each feature's extremes in its own values.
    std::vector<KsFeature> dated;
    for (const auto* feature : datetimes)
      dated.push_back({feature->name, feature->base_values, feature->comparison_values});
    if (!dated.empty()) keep_datetime_ks_tests(store, base_frame, comparison_frame, dated);
  }

  if (request.shares) {
    // The numeric features whose buckets the test's pass did not count, one job each for both
    // samples; then the categories.
    std::vector<KsFeature> binned;
    for (const KsFeature& feature : measured) {
      if (feature.share_edges.size() >= 2 && store.buckets(feature.base_values, feature.share_edges) == nullptr) {
        binned.push_back(feature);
      }
    }
    if (!binned.empty()) keep_share_buckets(store, base_frame, comparison_frame, binned);
  }
  if (categories) categories->keep(store, category_frames);
}

snapshots::DriftPrefetchScope prefetch(const snapshots::DriftPrefetchRequest& request) {
  KeptAggregates* store = nullptr;
  snapshots::DriftPrefetchScope scope = datasets::py::open_kept_aggregates(store);
  if (store == nullptr) return scope;
  try {
    const AggregateJobSettings settings(spark_state(request.base).all_data.attr("sparkSession"));
    fill(*store, request);
  } catch (nb::python_error& error) {
    // What was kept stays; the handlers compute the rest, and meet a real fault themselves.
    // An interruption is not a fault of the aggregates: it ends the scan.
    if (!error.matches(PyExc_Exception)) throw;
  }
  return scope;
}

// A Spark sample's missing cells: kept by the scan's aggregates, or one aggregate of its own.
std::optional<std::int64_t> spark_missing_cells(nb::handle values) {
  if (!nb::isinstance(values, classic_frame_class()) && !nb::isinstance(values, frame_class())) return std::nullopt;
  if (const KeptAggregates* kept = datasets::py::kept_aggregates()) {
    if (auto counted = kept->missing(values)) return counted;
  }
  return missing_count(values, first_column_name(values));
}

// Two Spark samples binned as the library's handler bins them for the binning measures: the
// loop's samples read their counts from the aggregates computed ahead.
std::optional<core::snapshots::BinnedSamples> binned_samples(nb::handle base_values, nb::handle comparison_values,
                                                             bool categorical, nb::handle breakpoints) {
  const bool spark = nb::isinstance(base_values, classic_frame_class()) || nb::isinstance(base_values, frame_class());
  if (!spark || !default_spark_histogram(base_values.type())) return std::nullopt;
  // Each aggregate of the two samples as one job, as the histogram handler asks them.
  const AggregateJobSettings one_job(base_values.attr("sparkSession"));
  const SideShares shares =
      spark_histogram_shares(base_values, comparison_values, nb::none(), "bins", categorical, breakpoints);
  core::snapshots::BinnedSamples out;
  out.base_shares = shares.base_shares;
  out.base_rows = static_cast<std::size_t>(std::max<std::int64_t>(shares.base_rows, 0));
  out.comparison_shares = shares.comparison_shares;
  out.comparison_rows = static_cast<std::size_t>(std::max<std::int64_t>(shares.comparison_rows, 0));
  out.categories = categorical;
  return out;
}

snapshots::DriftPrefetchScope open_scope() {
  KeptAggregates* store = nullptr;
  return datasets::py::open_kept_aggregates(store);
}

}  // namespace

nb::object present_column(nb::handle frame, nb::handle name) {
  return plans::py::realize(plans::present_column(text_of(name), column_type(frame, name)));
}

void keep_spark_drift_handlers(nb::handle histogram, nb::handle ks) {
  common::py::hold_object(kHeldHistogram, histogram);
  common::py::hold_object(kHeldKs, ks);
  g_handlers_kept = true;
}

bool default_spark_histogram(nb::handle frame_type) {
  return g_handlers_kept && core::calculation_handlers::py::get_histogram_calculator(frame_type)
                                .is(common::py::held_object(kHeldHistogram));
}

bool default_spark_ks(nb::handle frame_type) {
  return g_handlers_kept && core::calculation_handlers::py::get_calculation_handler("ks_2samp", frame_type)
                                .is(common::py::held_object(kHeldKs));
}

void install_spark_drift_prefetcher() {
  snapshots::set_drift_prefetcher({&claims, &prefetch, &spark_missing_cells, &ordered_on_both, &datetimes_on_both,
                                   &datetime_numbers, &numbers_breakpoints, &binned_samples, &open_scope});
  core::datasets::py::set_finite_statistics_reader(&finite_statistics);
  core::calculation_handlers::py::set_kept_p_value_reader(&kept_ks_p_value);
}

}  // namespace pellar::spark::calculation_handlers::py
