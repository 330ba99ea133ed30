#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/snapshots/scan_engine.hpp"
#include "core/snapshots/threshold_run.hpp"

namespace pellar::core::pipelines {

// The drift test steps' decisions, without the stored objects: how each measure's interval
// and tested sides are chosen, and which stored values the scan engine judges.

/// The three kinds of drift test, which differ only in texts, the store entry they read and
/// the segment fields they set.
enum class DriftFamily { kFeature, kTarget, kConcept };

/// What a drift test step was told about one measure's threshold.
struct DriftThresholdInput {
  std::string name;
  /// The step's lookup entry for the measure, when it has one.
  std::optional<snapshots::Interval> given;
  /// The step's interval for every measure, when it has one and its lookup has no entry
  /// for the measure.
  std::optional<snapshots::Interval> fallback;
  std::optional<bool> ignore_lower, ignore_upper;
};

/// A measure's interval and tested sides: the lookup's pair, else the step's interval, else
/// the default table's entry (the library's concept measures share the concept entry), else
/// the family's own default; p-values of feature and target drift are tested family-wise
/// when everything is left to the table.
snapshots::ResolvedThreshold drift_threshold(DriftFamily family, const DriftThresholdInput& input);

/// The position of a feature's concept drift among a measure's distances over the target's
/// value classes: the largest one, the first of equals; a NaN class (a measure undefined on
/// it) is passed over, so the answer is a NaN only when every class is NaN (then the first).
std::size_t largest_class_distance(const std::vector<double>& distances);

/// One stored entry of a drift test, in the store's order.
struct StoredDrift {
  std::size_t feature = 0;  // the target's values all have feature 0
  /// The entry's position among the step's measures; none for a name the step does not
  /// test, or for a feature stored without values (`named` false).
  std::optional<std::size_t> measure;
  bool named = true;
  std::optional<double> value;  // none: stored as None (tested as NaN)
  bool within_chance = false;
};

/// The engine's run over the stored entries the step tests, and for each stored entry its
/// index into the run's values (none: not tested).
struct DriftTestRun {
  snapshots::ScanRecords records;
  std::vector<std::optional<std::size_t>> ruled;
};

DriftTestRun run_drift_test(const snapshots::ScanPlan& plan, const std::vector<StoredDrift>& stored);

/// The texts of a family's test step: its opening log line, the prefix of its aggregate and
/// issue names, and the store entry it tests.
struct FamilyTexts {
  const char* opening;
  const char* prefix;
  const char* entry;
};
FamilyTexts texts_of(DriftFamily family);

/// A line a drift test step writes to its log.
struct DriftLogLine {
  bool warning = false;
  std::string text;
};

/// The texts of one stored drift value that its log lines show. `value` and `interval` (the
/// measure's interval as "(lower, upper)") are read for the feature family only;
/// `value_repr` and `p_value` only for a value judged within chance.
struct DriftValueTexts {
  std::string name;   // the measure's name
  std::string where;  // the feature's name, or "the target"
  std::string value, interval;
  std::string value_repr, p_value;
};

/// The log lines of a stored value the step tests, in order, before its issue (if any):
/// the feature family shows the value and its interval; a value stored as None, a change
/// within chance and a NaN on an untested side are each explained.
std::vector<DriftLogLine> drift_value_lines(DriftFamily family, bool has_value,
                                            const snapshots::ValueDecision& decision, const DriftValueTexts& texts);

/// The warning of a stored value whose measure is not among the step's.
DriftLogLine untested_measure_line(const std::string& name, const std::string& where);

}  // namespace pellar::core::pipelines
