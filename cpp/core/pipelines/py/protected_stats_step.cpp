/*
 * Runs one pass of a pipeline step that tests the segments of a dataset for low volume, sampling
 * problems, proxy features, correlation differences and limited features. A short-lived StatsRun
 * copies the step's thresholds and passes through stages that share its labels, row positions,
 * aggregates and result tables. The order is fixed: the group threshold is resolved before it is
 * recorded, the segments are read before they are sampled, and the sampling rows feed the feature
 * stages. Findings reach the aggregates and the pipeline while a stage runs, but the tables are
 * written to the store once, after the last stage.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/family_level.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/algorithms/segment_sizes.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/finding_test_classes.hpp"
#include "core/pipelines/protected_stats_findings.hpp"
#include "core/pipelines/protected_stats_rows.hpp"
#include "core/pipelines/segment_labels.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

// First element of each (step, setting, value) tuple that open_aggregates appends to the
// thresholds list.
constexpr const char* kStep = "ProtectedStatsStep";

// Goes through Python's float, so an int or a NumPy scalar is accepted as well as a float. None or
// a text that is no number raises here, which is where a bad threshold first shows.
double real(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

// The candidate sides the labelling step compared on the way to the segment `label` (its
// store entry `segment_chosen_among`); 1 for a segment chosen among no others.
std::int64_t chosen_among_of(nb::handle chosen, nb::handle label) {
  // The absent store entry arrives as None, the default read_segments asks for. The lookup below
  // then runs only for a label known to be present.
  if (chosen.is_none() || !common::py::sequence_contains(chosen, label)) return 1;
  return nb::cast<std::int64_t>(nb::int_(chosen[label]));
}

// The rows held out of the clustering that drew the segment `label` (its store entry
// `segment_held_out_rows`: the rows in its region and all of them); none for a segment that
// no clustering drew.
std::optional<HeldOutRows> held_out_of(nb::handle held_out, nb::handle label) {
  // An empty optional is not the same as zero held-out rows: it tells low_volume_group that there
  // is no such evidence at all.
  if (held_out.is_none() || !common::py::sequence_contains(held_out, label)) return std::nullopt;
  nb::object pair = held_out[label];
  return HeldOutRows{nb::cast<std::int64_t>(nb::int_(pair[nb::int_(0)])),
                     nb::cast<std::int64_t>(nb::int_(pair[nb::int_(1)]))};
}

// The step's thresholds, read once from its members, in the order they are recorded.
constexpr nb::object ProtectedStatsStep::* kRecorded[kStatsSettings] = {
    &ProtectedStatsStep::group_threshold,
    &ProtectedStatsStep::low_priv_sample_threshold,
    &ProtectedStatsStep::low_unpriv_sample_threshold,
    &ProtectedStatsStep::priv_skew_threshold,
    &ProtectedStatsStep::unpriv_skew_threshold,
    &ProtectedStatsStep::correlation_threshold,
    &ProtectedStatsStep::limited_features_threshold,
    &ProtectedStatsStep::proxy_threshold};

// One run of the step: the findings are recorded with the pipeline as each stage decides
// them; the rows of the result tables are collected for the end of the run.
class StatsRun {
 public:
  StatsRun(nb::handle self, nb::handle log, nb::handle pipeline)
      : step_(native<ProtectedStatsStep>(self)), log_(log), calls_(pipeline), store_(store_of(pipeline)) {
    // Position i is both the place in kRecorded and the value of StatsSetting that setting() looks
    // up, so the two orders must agree. The copies let a run replace a setting without changing
    // the step.
    for (std::size_t i = 0; i < kStatsSettings; ++i) settings_[i] = step_.*kRecorded[i];
  }

  void run();

 private:
  void resolve_group_threshold();
  void open_aggregates();
  void read_segments();
  void sampling_stage();
  void record_sampling(nb::handle label, const std::vector<SamplingStep>& steps);
  void feature_stages();
  void record_stage(const std::vector<FeatureRow>& rows, const std::vector<MeasureCall>& calls, const char* name);
  void limited_features_stage();
  bool rates_differ(nb::handle label, double level);

  // Needs the interval of `name`, so open_aggregates must have run. The builder is shared by the
  // whole run and is reset first, so that a feature, measure or metric of an earlier finding is
  // not carried into this one.
  nb::object issue_of(const char* name, nb::handle segment) {
    builder_.reset();
    builder_.issue_name = nb::str(name);
    builder_.threshold = threshold_dict_[name];
    builder_.segment = nb::borrow(segment);
    return builder_.build();
  }
  // The aggregate and the pipeline receive the same issue object.
  void found(const char* name, nb::handle segment) {
    nb::object issue = issue_of(name, segment);
    aggregate(name).add_issue_found(issue);
    add_issue(issue);
  }
  // The pipeline's own operation, which a subclass may replace.
  void add_issue(nb::handle issue) { calls_.add_issue(issue); }
  // Works for the issues that open_aggregates gave an aggregate. Findings per measure keep theirs
  // in a dict local to record_stage, so their names are not keys of aggregates_.
  void tested(const char* name) { aggregate(name).add_issue_tested(); }
  // The aggregates are the library's own records: their counters are updated directly.
  issues::py::IssueAggregate& aggregate(const char* name) { return issues::py::issue_aggregate_of(aggregates_[name]); }
  // The aggregate of a stage's findings by one measure, made on first use.
  issues::py::IssueAggregate& measure_aggregate(nb::dict& made, const char* name, nb::handle measure);
  void record_measured(issues::py::IssueAggregate& aggregate, const FeatureRow& row, std::size_t segment,
                       const char* name, nb::handle measure);

  // A reference into the Python step, and log_ below is a borrowed handle: both must outlive the
  // run, which ProtectedStatsStep::run makes and finishes within one call.
  const ProtectedStatsStep& step_;
  nb::handle log_;
  PipelineCalls calls_;
  nb::object store_;
  // Indexed by StatsSetting. The group entry may be None until resolve_group_threshold has run.
  nb::object settings_[kStatsSettings];
  const nb::object& setting(StatsSetting which) const { return settings_[static_cast<std::size_t>(which)]; }
  // Both are keyed by issue name. threshold_dict_ holds a (lower, upper) tuple for each finding,
  // aggregates_ only the findings that are not counted per measure.
  nb::dict threshold_dict_, aggregates_;
  issues::py::IssueBuilder builder_;
  // Empty until read_segments fills it; the later stages dereference it without a check.
  std::optional<BiasSplit> split_;
  // labels_, segments_, chosen_among_ and low_volume_found_ run in parallel: index s means the
  // same segment in all four, so they must grow together.
  nb::list labels_;
  std::vector<std::vector<std::int64_t>> segments_;
  std::vector<std::int64_t> chosen_among_;  // by segment
  std::vector<bool> low_volume_found_;      // by segment: a low-volume group beyond chance
  // The sampling rows must be complete before feature_stages, which builds on them.
  ProtectedStatsTables tables_;
};

// Records the settings, turns the finding intervals into Python tuples and opens the shared
// aggregates. It comes after resolve_group_threshold so that the group threshold on record is the
// one the run uses.
void StatsRun::open_aggregates() {
  nb::object thresholds = thresholds_list(store_);
  for (std::size_t i = 0; i < kStatsSettings; ++i) {
    thresholds.attr("append")(nb::make_tuple(kStep, setting_name(static_cast<StatsSetting>(i)), settings_[i]));
  }
  // A setting is passed on as the caller's own Python object, not as a converted double. With a
  // setting of 0.3 as the lower end and kInfinity as the upper, the interval becomes (0.3, inf).
  auto end_of = [&](const IntervalEnd& end) -> nb::object {
    switch (end.kind) {
      case IntervalEnd::Kind::kSetting:
        return settings_[static_cast<std::size_t>(end.setting)];
      case IntervalEnd::Kind::kInfinity:
        return nb::float_(std::numeric_limits<double>::infinity());
      case IntervalEnd::Kind::kZero:
        break;
    }
    return nb::float_(0.0);
  };
  // Findings per measure are included here although they get no aggregate below: record_measured
  // looks their intervals up later.
  for (const FindingInterval& finding : finding_intervals()) {
    threshold_dict_[finding.issue] = nb::make_tuple(end_of(finding.lower), end_of(finding.upper));
  }
  for (const FindingInterval& finding : finding_intervals()) {
    // measure_aggregate opens these when a stage first meets the measure.
    if (finding.per_measure) continue;
    nb::object made = issues::py::new_issue_aggregate(nb::str(finding.issue));
    aggregates_[finding.issue] = made;
    calls_.add_aggregate_issue(made);
    issues::py::issue_aggregate_of(made).threshold = threshold_dict_[finding.issue];
  }
}

// Fills the lists held by segment and decides the low-volume finding in the same pass. A segment
// is registered with the pipeline before any finding that refers to it.
void StatsRun::read_segments() {
  split_.emplace(store_entry(store_, "dataset"), store_entry(store_, "bias_params"));
  nb::object masks = store_entry(store_, "segment_masks");
  nb::object rules = store_entry(store_, "segment_business_rules");
  labels_ = current_segment_labels(masks, split_->rows(), log_);
  // Both entries are optional. With None, each segment counts as chosen among one candidate and
  // has no held-out rows.
  nb::object chosen = store_get(store_, "segment_chosen_among", nb::none());
  nb::object held_out = store_get(store_, "segment_held_out_rows", nb::none());
  const double group_threshold = real(setting(StatsSetting::kGroup));
  // Taken once from the number of segments, so that all of them are judged at the same level
  // whatever their order.
  const double level = algorithms::family_level(nb::len(labels_));
  const auto segmented = static_cast<std::int64_t>(split_->rows());
  issues::py::SegmentBuilder segment_builder;
  for (nb::handle label : labels_) {
    segments_.push_back(split_->positions(masks[label]));
    chosen_among_.push_back(chosen_among_of(chosen, label));
    segment_builder.reset();
    segment_builder.name = nb::borrow(label);
    segment_builder.business_rule = rules[label];
    segment_builder.add_mask(masks[label]);
    calls_.add_segment(segment_builder.build());
    // Counts the positions pushed at the top of this pass, so the push has to come first.
    const auto volume = static_cast<std::int64_t>(segments_.back().size());
    const bool low = low_volume_group(volume, segmented, group_threshold, held_out_of(held_out, label), level);
    // Kept as well as recorded, because the sampling table that shows the flag does not exist yet;
    // sampling_stage copies it over by index.
    low_volume_found_.push_back(low);
    if (low) {
      found("low_volume_group", label);
    } else {
      tested("low_volume_group");
    }
  }
}

// The free function decides everything at once. This method replays its steps into the aggregates
// and the pipeline, then completes the rows with the segment number and the low-volume flag.
void StatsRun::sampling_stage() {
  SamplingThresholds limits;
  limits.low_priv_sample = real(setting(StatsSetting::kLowPriv));
  limits.low_unpriv_sample = real(setting(StatsSetting::kLowUnpriv));
  limits.priv_skew = real(setting(StatsSetting::kPrivSkew));
  limits.unpriv_skew = real(setting(StatsSetting::kUnprivSkew));
  // The qualifier is needed: inside this class the bare name would find the member function and
  // not the free one.
  SamplingStage stage = pipelines::sampling_stage(segments_, split_->flags(), limits, chosen_among_);
  for (std::size_t s = 0; s < segments_.size(); ++s) record_sampling(labels_[s], stage.steps[s]);
  tables_.sampling = std::move(stage.rows);
  const std::vector<std::int64_t> numbers = segment_numbers(labels_);
  // Rows and numbers both follow labels_: with labels 3 and 7 in that order, row 0 gets segment 3
  // and row 1 segment 7.
  for (std::size_t s = 0; s < numbers.size(); ++s) {
    tables_.sampling[s].segment = numbers[s];
    tables_.sampling[s].low_volume_found = low_volume_found_[s];
  }
}

// `issue` is declared outside the loop because a kReported step sends the pipeline the issue that
// the latest kFound step built. A kReported step must therefore follow a kFound one. For the steps
// found, found, reported, the aggregates take in two issues and the pipeline gets only the second.
void StatsRun::record_sampling(nb::handle label, const std::vector<SamplingStep>& steps) {
  nb::object issue;
  for (const SamplingStep& step : steps) {
    switch (step.kind) {
      case SamplingStep::Kind::kTested:
        tested(step.issue);
        break;
      case SamplingStep::Kind::kFound:
        issue = issue_of(step.issue, label);
        aggregate(step.issue).add_issue_found(issue);
        break;
      case SamplingStep::Kind::kReported:
        add_issue(issue);
        break;
    }
  }
}

// The key is the callable's name, so two measures of the same name share one aggregate, which
// carries the first of them. `made` belongs to one stage, so the proxy and the correlation stage
// hold separate aggregates for the same measure. The dict keeps the aggregate alive while the
// returned reference is in use.
issues::py::IssueAggregate& StatsRun::measure_aggregate(nb::dict& made, const char* name, nb::handle measure) {
  const std::string key = callable_name(measure);
  if (!made.contains(key.c_str())) {
    nb::object aggregate = issues::py::new_issue_aggregate(nb::str(name), nb::none(), nb::borrow(measure));
    made[key.c_str()] = aggregate;
    calls_.add_aggregate_issue(aggregate);
  }
  return issues::py::issue_aggregate_of(made[key.c_str()]);
}

// A finding of a feature's measure in a segment is recorded in its aggregate and with the
// pipeline; a test without finding is counted.
void StatsRun::record_measured(issues::py::IssueAggregate& aggregate, const FeatureRow& row, std::size_t segment,
                               const char* name, nb::handle measure) {
  if (!row.issue) {
    aggregate.add_issue_tested();
    return;
  }
  // Fills the same shared builder as issue_of, with the feature, the measure and its value added.
  // `segment` is an index into labels_, not the label itself.
  builder_.reset();
  builder_.issue_name = nb::str(name);
  builder_.threshold = threshold_dict_[name];
  builder_.feature_name = split_->feature_names()[row.feature];
  builder_.segment = labels_[segment];
  builder_.measure = nb::borrow(measure);
  builder_.measure_value = nb::float_(row.value);
  nb::object issue = builder_.build();
  aggregate.add_issue_found(issue);
  add_issue(issue);
}

// The proxy stage measures each feature against the protected values within each segment;
// the correlation stage measures it against the target within each group, and its test
// compares the target's classes within the feature's classes between the groups.
void StatsRun::feature_stages() {
  StatsMeasureSettings measures;
  measures.measure_dict = store_get(store_, "measure_dict", nb::none());
  // The list is positional, so the order of these four kinds matters.
  measures.by_kind = {step_.continuous_continuous_measure, step_.categorical_categorical_measure,
                      step_.binary_continuous_measure, step_.categorical_continuous_measure};
  const StageMeasures calls = stage_measures(measures, *split_);
  // Indexed by feature like split_'s names. The vector is moved into the stages below and must not
  // be read after that.
  std::vector<TestClasses> classes(split_->feature_count());
  for (std::size_t f = 0; f < classes.size(); ++f) {
    split_->ensure_codes(f);
    classes[f] = test_classes(split_->measured_variable(f));
  }
  // Takes the sampling rows as an input, so this method cannot run before sampling_stage.
  const FeatureStages stages(segments_, tables_.sampling, split_->flags(), std::move(classes), chosen_among_);
  const auto proxy_values = stage_values(*split_, calls.proxy, split_->protected_values(), segments_);
  tables_.proxy = stages.proxy_rows(proxy_values, real(setting(StatsSetting::kProxy)));
  record_stage(tables_.proxy, calls.proxy, "proxy_issue");
  const TestClasses target_classes = test_classes(split_->target().view());
  // The groups' signed correlations are compared: each reads a category (a text label's "yes")
  // as the other does, whichever of its values comes first among its own rows.
  const auto privileged =
      stage_values(*split_, calls.correlation, split_->target(), stages.groups().privileged, CategoryOrder::kCodes);
  const auto unprivileged =
      stage_values(*split_, calls.correlation, split_->target(), stages.groups().unprivileged, CategoryOrder::kCodes);
  tables_.correlation =
      stages.correlation_rows(target_classes, privileged, unprivileged, real(setting(StatsSetting::kCorrelation)));
  // Comes after the proxy findings, so the pipeline receives the correlation findings of all
  // segments last of the two.
  record_stage(tables_.correlation, calls.correlation, "correlation_issue");
}

// Each (segment, feature) row of a stage is recorded in the aggregate of its feature's measure.
void StatsRun::record_stage(const std::vector<FeatureRow>& rows, const std::vector<MeasureCall>& calls,
                            const char* name) {
  nb::dict made;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MeasureCall& call = calls[rows[i].feature];
    // The rows lie segment by segment with one row for each feature, and `calls` has one entry for
    // each feature, so the quotient is the segment index. With 4 features, row 9 belongs to
    // segment 9 / 4 = 2. Without features there are no rows, and the division is not reached.
    record_measured(measure_aggregate(made, name, call.measure), rows[i], i / calls.size(), name, call.measure);
  }
}

// The limited-features difference is one of true positive rates on the segment's validation
// rows; its test is the chi-square of homogeneity of the two groups' rates there.
bool StatsRun::rates_differ(nb::handle label, double level) {
  nb::object segment_data = store_get(store_, "segment_data", nb::none());
  // Without validation data for the segment the test cannot be made. The answer true then leaves
  // the decision to the threshold alone.
  if (segment_data.is_none() || !common::py::sequence_contains(segment_data, label)) return true;
  std::size_t s = 0;
  while (s < labels_.size() && !labels_[s].equal(label)) ++s;
  // `s` is the index into the parallel lists, found by Python equality. A label that is not among
  // the run's segments has no positions to test, so here too the threshold decides.
  if (s == labels_.size()) return true;
  nb::object entry = segment_data[label];
  nb::handle numpy = common::py::cached_module("numpy");
  // ravel makes an array of shape (n, 1) into n plain values, so column-shaped entries are read
  // like flat ones.
  const std::vector<std::int64_t> valid = int64_values(numpy.attr("ravel")(entry[1]));
  nb::object predicted = numpy.attr("ravel")(entry[2]);
  // The predictions become flags for the positive label: with "yes" as the positive label, yes,
  // no, yes is read as 1, 0, 1.
  const std::vector<std::int64_t> predicted_positive =
      int64_values(values_equal(predicted, bias_labels(store_entry(store_, "bias_params")).positive));
  return true_positive_rates_differ(valid, predicted_positive, segments_[s], split_->flags(), level,
                                    chosen_among_at(chosen_among_, s));
}

// Limited-features check over the segments' bias differences.
void StatsRun::limited_features_stage() {
  nb::object differences = store_get(store_, "segment_bias_metrics", nb::none());
  // With an empty dict the loop below makes no rows, and nothing is counted as tested.
  if (differences.is_none()) differences = nb::dict();
  const double limited = real(setting(StatsSetting::kLimited));
  nb::object equal_opportunity = builtin_metric("equal_opportunity");
  issues::py::IssueAggregate& limited_aggregate = aggregate("limited_features_issue");
  // The family here is the segments that have a difference, which need not be as many as labels_.
  const double level = algorithms::family_level(nb::len(differences));
  // Collects the labels in the dict's order, the order in which the rows are pushed, so that the
  // numbers can be matched by index after the loop.
  nb::list segments;
  for (auto [label, value] : nb::borrow<nb::dict>(differences)) {
    segments.append(label);
    LimitedRow row;
    row.difference = real(value);
    // The issue table and the summary hold the finding, not the crossing alone.
    row.issue = row.difference > limited && rates_differ(label, level);
    tables_.limited.push_back(row);
    if (row.issue) {
      builder_.reset();
      builder_.issue_name = nb::str("limited_features_issue");
      builder_.threshold = threshold_dict_["limited_features_issue"];
      builder_.segment = nb::borrow(label);
      builder_.metric = equal_opportunity;
      builder_.metric_value = nb::borrow(value);
      nb::object issue = builder_.build();
      add_issue(issue);
      limited_aggregate.add_issue_found(issue);
    } else {
      limited_aggregate.metric = equal_opportunity;
      limited_aggregate.add_issue_tested();
    }
  }
  const std::vector<std::int64_t> numbers = segment_numbers(segments);
  for (std::size_t i = 0; i < numbers.size(); ++i) tables_.limited[i].segment = numbers[i];
}

// A step given no smallest segment takes the scans' default of the rows it segments.
void StatsRun::resolve_group_threshold() {
  // A reference to the run's copy, so that the assignment at the end replaces the setting for this
  // run alone.
  nb::object& group = settings_[static_cast<std::size_t>(StatsSetting::kGroup)];
  if (!group.is_none()) return;
  nb::object dataset = store_get(store_, "dataset", nb::none());
  if (dataset.is_none()) return;
  const double training = real(dataset.attr("number_of_training_samples"));
  // The validation rows count only when there are no training rows: 0 training and 500 validation
  // samples give 500.
  const double segmented = training > 0 ? training : real(dataset.attr("number_of_validation_samples"));
  group = nb::float_(algorithms::default_minimum_segment(segmented));
}

void StatsRun::run() {
  resolve_group_threshold();
  open_aggregates();
  read_segments();
  sampling_stage();
  feature_stages();
  limited_features_stage();
  tables_.feature_names = split_->feature_names();
  tables_.group_threshold = real(setting(StatsSetting::kGroup));
  // Written only when all stages have finished. If a stage throws, the findings already sent to
  // the pipeline stay there, but no table is stored.
  write_issue_tables(store_, tables_);
}

}  // namespace

// The thresholds are stored as given, without conversion or a range check; one that is no number
// fails in run, where it is converted. A group threshold of None is allowed and is resolved from
// the dataset at run time.
void ProtectedStatsStep::init(nb::handle self, nb::object low_priv_sample_threshold,
                              nb::object low_unpriv_sample_threshold, nb::object priv_skew_threshold,
                              nb::object unpriv_skew_threshold, nb::object limited_features_threshold,
                              nb::object correlation_threshold, nb::object proxy_threshold, nb::object group_threshold,
                              nb::object continuous_continuous_measure, nb::object categorical_categorical_measure,
                              nb::object binary_continuous_measure, nb::object categorical_continuous_measure) {
  Step::check_concrete(self);
  ProtectedStatsStep& step = being_set_up<ProtectedStatsStep>(self);
  step.low_priv_sample_threshold = low_priv_sample_threshold;
  step.low_unpriv_sample_threshold = low_unpriv_sample_threshold;
  step.priv_skew_threshold = priv_skew_threshold;
  step.unpriv_skew_threshold = unpriv_skew_threshold;
  step.limited_features_threshold = limited_features_threshold;
  step.correlation_threshold = correlation_threshold;
  step.proxy_threshold = proxy_threshold;
  step.group_threshold = group_threshold;
  set_measures(step, continuous_continuous_measure, categorical_categorical_measure, binary_continuous_measure,
               categorical_continuous_measure);
}

// A fresh StatsRun for each call, so no labels, aggregates or rows carry over from one run to the
// next.
void ProtectedStatsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  StatsRun(self, log, pipeline).run();
}

}  // namespace pellar::core::pipelines::py
