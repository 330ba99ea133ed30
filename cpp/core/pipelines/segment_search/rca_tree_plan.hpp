#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::pipelines::segment_search {

// The trees a root-cause step grows, in the order it grows them: for each feature (or
// metric), each measure and each side the step searches, the bound of the threshold interval
// the tree is cut at, whether it searches for high scores, and the issue name and aggregate
// its segments are recorded under. The step's edge builds and grows the trees this plan names.

/// The three drift searches, which differ in the score column, the tree and their texts.
enum class RcaFamily { kFeature, kTarget, kConcept };

/// The texts of a drift family: its step's class name, the tag it puts on its pipeline, the
/// prefix of its issue names and the class of its pipeline's step.
struct RcaFamilyTexts {
  const char* step_class;
  const char* tag;
  const char* issue_prefix;
};

const RcaFamilyTexts& rca_family_texts(RcaFamily family);

/// The sides a step searches, lower (false) before upper (true), given its two flags.
std::vector<bool> searched_sides(bool ignore_lower, bool ignore_upper);

/// Where a tree's threshold interval comes from: the step's lookup under the measure's (or
/// metric's) name, the table of defaults (a measure that falls with drift, as a p-value), or
/// the step's own interval.
enum class IntervalSource { kLookup, kDefault, kStep };

/// One tree of a measure or metric: the side searched and its records.
struct SideTree {
  bool maximize = true;  // searched for scores above the threshold (else below)
  bool upper = true;     // cut at the interval's upper bound (else its lower)
  std::string issue_name;
  std::size_t aggregate = 0;  // the aggregate its segments count in, numbered in first-use order
};

/// The trees of one measure (or metric) of one feature, with the interval they share.
struct MeasureTrees {
  IntervalSource source = IntervalSource::kStep;
  snapshots::Interval default_interval;  // read when `source` is kDefault
  std::vector<SideTree> trees;
};

/// A measure a feature is searched with: its name and whether the step's lookup names it.
struct SearchedMeasure {
  std::string name;
  bool in_lookup = false;
};

/// The trees of a drift step: `feature_measures[f]` are the measures feature f is searched
/// with; `plan[f][m]` the trees of its measure m. Aggregates are shared by the trees of one
/// measure name and side, across features.
struct DriftTreePlan {
  std::vector<std::vector<MeasureTrees>> features;
  std::size_t trees = 0;
  std::size_t aggregates = 0;
};

DriftTreePlan plan_drift_trees(RcaFamily family, std::span<const std::vector<SearchedMeasure>> feature_measures,
                               bool ignore_lower, bool ignore_upper);

/// A metric a metric step may search: its name, whether the step's filter keeps it and
/// whether the step's lookup names it.
struct SearchedMetric {
  std::string name;
  bool kept = true;
  bool in_lookup = false;
};

/// The trees of a metric step, one entry per metric (empty trees for a metric the filter
/// drops); each tree has an aggregate of its own.
struct MetricTreePlan {
  std::vector<MeasureTrees> metrics;
  std::size_t trees = 0;
};

MetricTreePlan plan_metric_trees(std::span<const SearchedMetric> metrics, bool ignore_lower, bool ignore_upper);

/// The log line of a tree about to grow: "Searching for segments above the threshold 0.5".
std::string search_line(bool maximize, const std::string& threshold);

/// The name of a tree in its timing line: "The tree of <subject> above the threshold", where
/// the subject is the metric, or "<feature> for <measure>".
std::string tree_label(const std::string& subject, bool maximize);

}  // namespace pellar::core::pipelines::segment_search
