#include "core/pipelines/py/drift_pipelines.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/scan_engine.hpp"
#include "core/snapshots/threshold_engine.hpp"
#include "core/snapshots/threshold_run.hpp"

// The three drift test steps: the store's drift values against their threshold intervals,
// decided by the threshold engine under the drift rule.

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::real_of;
using snapshots::py::repr_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

namespace {

// The concept-drift measures that come with the library share one default interval.
constexpr const char* kBuiltInConceptMeasures[] = {"earth_mover_distance", "jensen_shannon_distance", "kl_divergence"};

// ---------------------------------------------------------------- per-family texts

struct FamilyTexts {
  const char* opening;
  const char* prefix;  // of the aggregate and issue names
  const char* entry;   // the store entry tested
  const char* measures_field;
};

FamilyTexts texts_of(DriftFamily family) {
  switch (family) {
    case DriftFamily::kFeature:
      return {"Identifying drift measure issues.", "feature_drift", "drift_measures", "drift_measures"};
    case DriftFamily::kTarget:
      return {"Identifying target drift measure issues.", "target_drift", "target_drift_measure_values",
              "drift_measures"};
    case DriftFamily::kConcept:
      break;
  }
  return {"Identifying concept drift issues.", "concept_drift", "concept_drift_measure_values",
          "concept_drift_measures"};
}

// While the constructor runs the native part exists but is not marked ready yet.
DriftFamily family_of(nb::handle self, bool constructing = false) {
  if (constructing || nb::inst_ready(self)) return nb::inst_ptr<DriftTestStep>(self)->family();
  throw common::InvalidArgument("The drift test step was not initialised.");
}

// The default-table entry of a measure for a family: built-in concept measures share the
// concept entry; every other name is looked up as it stands.
std::optional<snapshots::DefaultThreshold> table_entry(DriftFamily family, const std::string& name) {
  if (family == DriftFamily::kConcept) {
    for (const char* builtin_name : kBuiltInConceptMeasures) {
      if (name == builtin_name) return snapshots::default_threshold("concept_drift");
    }
    return std::nullopt;
  }
  return snapshots::default_threshold(name);
}

// A measure's interval and tested sides, by the scan engine's resolver: the lookup's pair,
// else the step's interval, else (the step was given none) the default table's entry, else
// the family's own default. The interval object is the one given, or the resolved pair.
struct MeasureThreshold {
  nb::object interval;
  snapshots::ResolvedThreshold resolved;
};

std::optional<snapshots::Interval> pair_of(nb::handle interval) {
  if (!interval.is_valid() || interval.is_none()) return std::nullopt;
  auto [lower, upper] = split_pair(interval);
  return snapshots::Interval{real_of(lower), real_of(upper)};
}

MeasureThreshold threshold_of(DriftFamily family, nb::handle name, nb::handle lookup, nb::handle interval,
                              nb::handle ignore_lower, nb::handle ignore_upper) {
  MeasureThreshold result;
  snapshots::ThresholdSources sources;
  if (common::py::truth(lookup.attr("__contains__")(name))) {
    result.interval = lookup[name];
    sources.given = pair_of(result.interval);
  } else if (!interval.is_none()) {
    result.interval = nb::borrow(interval);
    sources.fallback = pair_of(result.interval);
  }
  const std::string text = text_of(name);
  sources.table = table_entry(family, text);
  sources.last_resort =
      family == DriftFamily::kConcept ? snapshots::Interval{0.05, 1.0} : snapshots::Interval{0.5, 1.0};
  if (!ignore_lower.is_none()) sources.ignore_lower = common::py::truth(ignore_lower);
  if (!ignore_upper.is_none()) sources.ignore_upper = common::py::truth(ignore_upper);
  sources.unset = snapshots::UnsetSides::kOwnSideWhenBothUnset;
  sources.p_value = family != DriftFamily::kConcept && snapshots::is_p_value(text);
  result.resolved = snapshots::resolve_threshold(sources);
  if (!result.interval.is_valid()) {
    result.interval = nb::make_tuple(result.resolved.interval.lower, result.resolved.interval.upper);
  }
  return result;
}

std::string pair_text(nb::handle interval) {
  auto [lower, upper] = split_pair(interval);
  return "(" + repr_of(lower) + ", " + repr_of(upper) + ")";
}

// One stored value on its way through the test.
struct StoredValue {
  nb::object feature, name, value;
  bool first_of_feature = false;
  bool known = false;
  std::size_t ruled = 0;  // index into the engine's values
};

}  // namespace

// ---------------------------------------------------------------- the drift test steps

void DriftTestStep::init(nb::handle self, nb::object threshold_interval, nb::object threshold_lookup,
                         nb::object ignore_upper_threshold, nb::object ignore_lower_threshold, nb::object measures) {
  Step::check_concrete(self);
  self.attr("threshold_interval") = threshold_interval;
  self.attr("threshold_lookup") =
      (threshold_lookup.is_none() || !common::py::truth(threshold_lookup)) ? nb::object(nb::dict()) : threshold_lookup;
  self.attr("ignore_upper_threshold") = ignore_upper_threshold;
  self.attr("ignore_lower_threshold") = ignore_lower_threshold;
  self.attr(texts_of(family_of(self, true)).measures_field) = measures;
}

void DriftTestStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const DriftFamily family = family_of(self);
  const FamilyTexts texts = texts_of(family);
  log.attr("info")(texts.opening);
  nb::object measures = self.attr(texts.measures_field);
  if (measures.is_none()) {
    throw common::InvalidArgument("The drift test step needs a list of drift measures to test.");
  }
  // Measures by name, in list order; a later namesake replaces the earlier one in place.
  nb::dict measures_lookup;
  for (nb::handle measure : measures) measures_lookup[measure.attr("__name__")] = measure;
  nb::list names = common::py::as_list(measures_lookup.keys());
  nb::dict position;
  snapshots::ScanPlan plan;
  plan.rule = snapshots::kDriftRule;
  std::vector<nb::object> intervals;
  nb::object lookup = self.attr("threshold_lookup");
  if (lookup.is_none()) lookup = nb::dict();
  nb::object interval = self.attr("threshold_interval");
  nb::object ignore_lower = self.attr("ignore_lower_threshold");
  nb::object ignore_upper = self.attr("ignore_upper_threshold");
  for (std::size_t i = 0; i < names.size(); ++i) {
    MeasureThreshold threshold = threshold_of(family, names[i], lookup, interval, ignore_lower, ignore_upper);
    position[names[i]] = nb::int_(i);
    intervals.push_back(threshold.interval);
    plan.measures.push_back({text_of(names[i]), threshold.resolved});
  }

  // One segment per stored label, tagged with every measure name.
  nb::object store = pipeline.attr("store");
  nb::object masks = store.attr("segment_masks");
  nb::object rules = store.attr("segment_business_rules");
  issues::py::SegmentBuilder segment_builder;
  for (nb::handle label : common::py::as_list(masks)) {
    segment_builder.reset();
    segment_builder.name = nb::borrow(label);
    segment_builder.tags = common::py::as_set(names);
    segment_builder.business_rule = rules[label];
    segment_builder.add_mask(masks[label]);
    if (family != DriftFamily::kConcept) {
      const bool global = nb::str(label).equal(nb::str("all"));
      segment_builder.is_global = nb::bool_(global);
      segment_builder.number_of_samples = global ? nb::object(store.attr("global_segment_size")) : nb::int_(0);
    }
    pipeline.attr("add_segment")(segment_builder.build());
  }

  // Concept drift: a value of a feature whose change is within chance is no issue (a store
  // without the features' p-values, or a feature it does not name, is judged by the
  // threshold alone).
  nb::dict feature_pvalues;
  if (family == DriftFamily::kConcept) {
    nb::object given = store.attr("get")("concept_drift_pvalues", nb::none());
    if (!given.is_none()) feature_pvalues = nb::borrow<nb::dict>(builtin("dict")(given));
  }
  const nb::dict within_chance = snapshots::py::features_within_chance(feature_pvalues);

  // The stored values in order, then the engine's decisions on them.
  std::vector<StoredValue> stored;
  std::vector<snapshots::RuledValue> ruled;
  std::vector<nb::object> features;  // by engine feature index
  auto take = [&](nb::handle feature, nb::handle name, nb::handle value, bool first) {
    StoredValue item{nb::borrow(feature), nb::borrow(name), nb::borrow(value), first, false, 0};
    if (common::py::truth(position.attr("__contains__")(name))) {
      item.known = true;
      item.ruled = ruled.size();
      snapshots::RuledValue tested;
      tested.feature = features.size() - 1;
      tested.metric = nb::cast<std::size_t>(position[name]);
      tested.absent = value.is_none();
      if (!tested.absent) tested.value = real_of(value);
      tested.within_chance = within_chance.contains(feature);
      ruled.push_back(tested);
    }
    stored.push_back(std::move(item));
  };
  nb::object entry = store.attr(texts.entry);
  if (family == DriftFamily::kTarget) {
    features.push_back(nb::none());
    for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(entry))) take(nb::none(), name, value, false);
  } else {
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(entry))) {
      features.push_back(nb::borrow(feature));
      bool first = true;
      nb::dict values = nb::borrow<nb::dict>(builtin("dict")(inner));
      if (values.size() == 0) stored.push_back({nb::borrow(feature), nb::none(), nb::none(), true, false, 0});
      for (auto [name, value] : values) {
        take(feature, name, value, first);
        first = false;
      }
    }
  }
  const snapshots::ScanRecords records = snapshots::run_scan(plan, ruled);
  const snapshots::RuledRun& run = records.run;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A family-wise interval is the level for the whole run, known once the values are counted.
    if (plan.measures[i].threshold.family_wise) {
      intervals[i] = nb::make_tuple(records.intervals[i].lower, records.intervals[i].upper);
    }
  }

  const std::string below_name = std::string(texts.prefix) + "_below_threshold";
  const std::string above_name = std::string(texts.prefix) + "_above_threshold";
  issues::py::IssueBuilder issue_builder;
  for (const StoredValue& item : stored) {
    if (family == DriftFamily::kConcept && item.first_of_feature) {
      log.attr("info")("Testing concept drift for " + text_of(item.feature));
    }
    if (item.name.is_none() && !item.known) continue;  // a feature without values
    const std::string where = family == DriftFamily::kTarget ? std::string("the target") : text_of(item.feature);
    if (!item.known) {
      log.attr("warning")("Drift measure '" + text_of(item.name) + "' for " + where +
                          " is not among the step's measures; its value is not tested.");
      continue;
    }
    const std::size_t metric = ruled[item.ruled].metric;
    if (family == DriftFamily::kFeature) {
      log.attr("info")(text_of(item.name) + " for " + text_of(item.feature) + " = " + text_of(item.value));
      log.attr("info")("Threshold = " + pair_text(intervals[metric]));
    }
    if (ruled[item.ruled].absent) {
      log.attr("warning")("Drift measure '" + text_of(item.name) + "' for " + where +
                          " has no value; it is tested as NaN.");
    }
    const snapshots::ValueDecision& decision = run.decisions[item.ruled];
    if (decision.within_chance) {
      log.attr("info")("Concept drift measure '" + text_of(item.name) + "' for " + where + " = " + repr_of(item.value) +
                       " crosses its threshold, but the change of the target's distribution "
                       "is within chance (p = " +
                       repr_of(within_chance[item.feature]) + "); it is counted as tested without an issue.");
    }
    if (decision.unreported) {
      log.attr("warning")("Drift measure '" + text_of(item.name) + "' for " + where +
                          " is NaN and its upper side is not tested; it is counted as tested without an issue.");
    }
    if (!decision.issue) continue;
    issue_builder.reset();
    issue_builder.issue_name =
        nb::str((decision.verdict == snapshots::Verdict::kAbove ? above_name : below_name).c_str());
    if (family != DriftFamily::kTarget) issue_builder.feature_name = item.feature;
    issue_builder.measure = measures_lookup[item.name];
    issue_builder.measure_value = item.value.is_none() ? nb::object(nb::float_(NAN)) : item.value;
    issue_builder.segment = nb::str("all");
    issue_builder.threshold = intervals[metric];
    pipeline.attr("add_issue")(issue_builder.build());
  }

  nb::handle aggregate_type = ::pellar::core::issues::py::issue_aggregate_type();
  for (const snapshots::AggregateEntry& counted : run.aggregates) {
    nb::object aggregate =
        aggregate_type("name"_a = counted.above ? above_name : below_name,
                       "measure"_a = measures_lookup[names[counted.metric]], "threshold"_a = intervals[counted.metric]);
    aggregate.attr("total_issues_tested") = nb::int_(counted.count.tested);
    aggregate.attr("issues_found") = nb::int_(counted.count.found);
    if (counted.count.found > 0) {
      if (family != DriftFamily::kTarget) {
        for (std::size_t feature : counted.features) aggregate.attr("features").attr("add")(features[feature]);
      }
      aggregate.attr("segments").attr("add")("all");
    }
    pipeline.attr("add_aggregate_issue")(aggregate);
  }
}

}  // namespace pellar::core::pipelines::py
