#include "core/pipelines/py/rca_pipelines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/rca_trees.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/threshold_engine.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::real_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

namespace {

constexpr const char* kIssuesModule = "pellar_navlet._native.core.issues.issues";
constexpr const char* kDriftTreeModule = "pellar_navlet._native.core.algorithms.drift_decision_tree";
constexpr const char* kMetricTreeModule = "pellar_navlet._native.core.algorithms.metric_decision_tree";
constexpr const char* kConceptTreeModule = "pellar_navlet._native.core.algorithms.concept_drift_decision_tree";
constexpr const char* kDatasetDriftTreeModule = "pellar_navlet._native.core.algorithms.drift_dataset_decision_tree";
constexpr const char* kDatasetMetricTreeModule = "pellar_navlet._native.core.algorithms.metric_dataset_decision_tree";
constexpr const char* kAccuracyModule = "pellar_navlet._native.core.metrics.accuracy";
constexpr const char* kBiasModule = "pellar_navlet._native.core.metrics.bias";

bool contains(nb::handle container, nb::handle key) {
  return !container.is_none() && common::py::truth(container.attr("__contains__")(key));
}

// ceil(0.02 * rows), the product first.
nb::object default_size(nb::handle rows) {
  return nb::int_(static_cast<long long>(std::ceil(0.02 * nb::cast<double>(nb::float_(rows)))));
}

std::string name_of(nb::handle callable) { return text_of(callable.attr("__name__")); }

bool is_pandas(nb::handle dataset) {
  return dataset.attr("data_backend").equal(nb::cast(core::datasets::DataBackend::PANDAS));
}

void refuse_backend(nb::handle dataset) {
  throw common::NotSupported("Segment trees over datasets of the " + text_of(dataset.attr("data_backend")) +
                               " backend are not available yet; only pandas datasets can be searched.");
}

// Calls `cls(**named, **extras)`; a name in both is refused as Python refuses it.
nb::object build_tree(const char* module, const char* cls, nb::dict named, nb::handle extras) {
  return call_with_extras(common::py::import_module(module).attr(cls), nb::tuple(), std::move(named), extras,
                          (std::string(cls) + ".__init__").c_str());
}

// Gives each rule of `all_segments` its run-wide name; answers (segment masks, rules).
std::pair<nb::dict, nb::dict> name_segments(nb::handle all_segments, nb::dict& existing, long& next) {
  nb::dict masks;
  nb::dict rules;
  for (auto [rule, summary] : nb::borrow<nb::dict>(all_segments)) {
    nb::object name;
    if (existing.contains(rule)) {
      name = existing[rule];
    } else {
      name = nb::int_(next++);
      existing[rule] = name;
    }
    masks[name] = summary;
    rules[name] = rule;
  }
  return {masks, rules};
}

nb::object new_aggregate(nb::handle pipeline, const std::string& issue_name, const char* kind, nb::handle callable,
                         nb::handle interval) {
  nb::dict named;
  named["name"] = nb::str(issue_name.c_str());
  named[kind] = callable;
  nb::object aggregate = call_with_extras(common::py::import_module(kIssuesModule).attr("IssueAggregate"),
                                          nb::tuple(), named, nb::none(), "IssueAggregate");
  aggregate.attr("threshold") = interval;
  pipeline.attr("add_aggregate_issue")(aggregate);
  return aggregate;
}

// Grows a tree and reads its segments. A drift tree's segments that cross the threshold are
// kept among the critical ones only where their difference is more than chance at their size:
// every segment of each of the step's `trees` trees counts as tested (the rest stay in the
// tree, its DOT text and the segments).
void grow(nb::handle tree, nb::object& critical, nb::object& all, std::size_t trees) {
  tree.attr("build_decision_tree")();
  critical = tree.attr("get_segments")();
  all = tree.attr("get_all_segments")("include_segments_below_min"_a = true);
  algorithms::py::DriftDecisionTree* drift = nullptr;
  if (nb::len(critical) > 0 && nb::try_cast<algorithms::py::DriftDecisionTree*>(tree, drift) && drift != nullptr) {
    const double level = algorithms::segment_level(nb::len(all) * std::max<std::size_t>(trees, 1));
    nb::dict kept = nb::borrow<nb::dict>(nb::object(critical.attr("copy")()));
    for (const std::string& key : drift->segments_within_chance(level)) {
      nb::str name(key.data(), key.size());
      if (kept.contains(name)) PyDict_DelItem(kept.ptr(), name.ptr());
    }
    critical = kept;
  }
}

// Whether a tree searches its splits natively through and through: a tree of the engine's
// own classes (no Python subclass, so no hook replaced) whose native sweep applies now.
bool fully_native(nb::handle tree) {
  if (nb::detail::nb_inst_python_derived(tree.ptr())) return false;
  algorithms::py::BaseDecisionTree* native = nullptr;
  if (!nb::try_cast<algorithms::py::BaseDecisionTree*>(tree, native) || native == nullptr) return false;
  return native->split_sweeper() != nullptr;
}

// The trees of a step's run, grown a few at a time. A step queues its log lines and its
// trees in order; the trees of a batch grow on worker threads when every one of them takes
// the native search (their sweeps run without the interpreter lock), else one after the
// other; then each tree's log lines are written and its segments and issues recorded in
// the order the step queued them, so the records, their names and the log read as in a
// run that grows and records each tree in turn. A tree that fails is re-raised when its
// turn comes, after the trees before it are recorded.
class TreeRun {
 public:
  using Book = std::function<void(nb::handle critical, nb::handle all)>;

  explicit TreeRun(nb::handle log) : log_(nb::borrow(log)) {}

  void info(std::string line) { lines_.emplace_back(false, std::move(line)); }
  /// The number of trees the run grows in all, which the drift trees' segment tests count.
  void set_trees(std::size_t trees) { trees_ = trees; }
  void debug(std::string line) { lines_.emplace_back(true, std::move(line)); }

  /// Queues the tree `make` builds now; `book` records it once it has grown, and a line
  /// "<what> grown in <s> s" follows the tree's own lines.
  void add(const std::function<nb::object()>& make, Book book, std::string what) {
    Entry entry;
    entry.what = std::move(what);
    entry.lines = std::move(lines_);
    lines_.clear();
    try {
      entry.tree = make();
    } catch (...) {
      entry.error = std::current_exception();
    }
    const bool failed = static_cast<bool>(entry.error);
    entry.book = std::move(book);
    queue_.push_back(std::move(entry));
    if (failed || queue_.size() >= kBatch) flush();
  }

  /// Grows and records what is queued and writes the remaining log lines.
  void finish() {
    flush();
    write(lines_);
    lines_.clear();
  }

 private:
  // Trees grown at once: each holds its own converted frames, so the batch bounds memory.
  static constexpr std::size_t kBatch = 4;

  struct Entry {
    std::vector<std::pair<bool, std::string>> lines;
    nb::object tree;
    Book book;
    nb::object critical;
    nb::object all;
    std::exception_ptr error;
    std::string what;
    double seconds = 0.0;
  };

  void write(const std::vector<std::pair<bool, std::string>>& lines) {
    for (const auto& [is_debug, line] : lines) log_.attr(is_debug ? "debug" : "info")(line);
  }

  void flush() {
    std::vector<Entry> batch = std::move(queue_);
    queue_.clear();
    std::size_t growing = 0;
    bool native = true;
    for (Entry& entry : batch) {
      if (entry.error) break;
      native = native && fully_native(entry.tree);
      ++growing;
    }
    auto grow_entry = [&](Entry& entry) {
      const auto started = std::chrono::steady_clock::now();
      try {
        grow(entry.tree, entry.critical, entry.all, trees_);
      } catch (...) {
        entry.error = std::current_exception();
      }
      entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (native && growing > 1) {
      nb::gil_scoped_release unlocked;
      common::parallel_blocks(growing, 1, [&](std::size_t begin, std::size_t end) {
        nb::gil_scoped_acquire locked;
        for (std::size_t k = begin; k < end; ++k) grow_entry(batch[k]);
      });
    } else {
      for (std::size_t k = 0; k < growing; ++k) {
        grow_entry(batch[k]);
        if (batch[k].error) break;
      }
    }
    for (Entry& entry : batch) {
      write(entry.lines);
      if (entry.error) std::rethrow_exception(entry.error);
      if (entry.tree.is_valid() && !entry.what.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", entry.seconds);
        log_.attr("info")(entry.what + " grown in " + seconds + " s");
      }
      entry.book(entry.critical, entry.all);
    }
  }

  nb::object log_;
  std::size_t trees_ = 1;
  std::vector<std::pair<bool, std::string>> lines_;
  std::vector<Entry> queue_;
};

// The sides a step searches, lower (false) before upper (true).
std::vector<bool> sides_of(nb::handle self) {
  std::vector<bool> sides;
  if (!common::py::truth(self.attr("ignore_lower"))) sides.push_back(false);
  if (!common::py::truth(self.attr("ignore_upper"))) sides.push_back(true);
  return sides;
}

void check_sides(nb::handle ignore_upper, nb::handle ignore_lower) {
  if (common::py::truth(ignore_upper) && common::py::truth(ignore_lower)) throw common::InvalidArgument("Both thresholds cannot be ignored.");
}

// The extra tree settings of a pipeline's further keywords: the ones the pipeline base
// takes for itself stay there.
nb::dict tree_extras(const nb::kwargs& kwargs) {
  nb::dict extras;
  for (auto [key, value] : kwargs) {
    const std::string name = text_of(key);
    if (name == "name" || name == "inherit_store" || name == "record_to_db" || name == "issue_storage_limit") continue;
    extras[key] = value;
  }
  return extras;
}

}  // namespace

// ---------------------------------------------------------------- update_segments

void update_segments(nb::handle segment_masks, nb::handle segment_business_rules, nb::handle all_segments,
                     nb::handle critical_segments, nb::handle pipeline, nb::handle issue_name,
                     nb::handle athreshold_interval, nb::handle feature, nb::handle metric, nb::handle measure,
                     nb::handle issue_aggregate) {
  issues::py::SegmentBuilder segment_builder;
  issues::py::IssueBuilder issue_builder;
  nb::object tag;
  if (!metric.is_none()) {
    tag = metric.attr("__name__");
  } else if (!measure.is_none()) {
    tag = measure.attr("__name__");
  }
  for (nb::handle label : common::py::as_list(segment_masks)) {
    nb::object rule = segment_business_rules[label];
    nb::object summary = all_segments[rule];
    segment_builder.reset();
    segment_builder.name = nb::borrow(label);
    segment_builder.business_rule = rule;
    segment_builder.add_mask(summary.attr("business_rule_or_mask"));
    segment_builder.raw_business_rule = summary.attr("raw_business_rule");
    segment_builder.parent_business_rule = summary.attr("parent_business_rule");
    segment_builder.number_of_samples = summary.attr("number_of_samples");
    segment_builder.total_number_of_samples = summary.attr("total_number_of_samples");
    if (tag.is_valid()) {
      nb::set tags;
      tags.add(tag);
      segment_builder.tags = tags;
    }
    nb::object new_label = pipeline.attr("add_segment")(segment_builder.build());
    if (contains(critical_segments, rule)) {
      issue_builder.reset();
      issue_builder.issue_name = nb::borrow(issue_name);
      issue_builder.segment = new_label;
      issue_builder.threshold = nb::borrow(athreshold_interval);
      if (!metric.is_none()) {
        issue_builder.metric = nb::borrow(metric);
        issue_builder.metric_value = summary.attr("score");
      }
      if (!measure.is_none()) {
        issue_builder.measure = nb::borrow(measure);
        issue_builder.measure_value = summary.attr("score");
      }
      if (!feature.is_none()) issue_builder.feature_name = nb::borrow(feature);
      nb::object issue = issue_builder.build();
      pipeline.attr("add_issue")(issue);
      if (!issue_aggregate.is_none()) issue_aggregate.attr("add_issue_found")(issue);
    } else if (!issue_aggregate.is_none()) {
      issue_aggregate.attr("add_issue_tested")();
    }
  }
}

// ---------------------------------------------------------------- the drift steps

namespace {

const char* class_name(RcaFamily family) {
  switch (family) {
    case RcaFamily::kFeature:
      return "RCAFeatureDriftSegmentsStep";
    case RcaFamily::kTarget:
      return "RCATargetDriftSegmentsStep";
    case RcaFamily::kConcept:
      return "RCAConceptDriftSegmentsStep";
  }
  return "";
}

// Base features plus, when asked, the target column under `target_name`.
nb::object frame_of(nb::handle dataset, nb::handle target_name, bool with_target) {
  nb::object frame = common::py::cached_module("pandas").attr("DataFrame")(dataset.attr("features"),
                                                                           "columns"_a = dataset.attr("feature_names"));
  if (with_target) {
    nb::object target = dataset.attr("target");
    if (!nb::hasattr(target, "index")) target = common::py::cached_module("pandas").attr("Series")(target, "index"_a = frame.attr("index"));
    frame[target_name] = target;
  }
  return frame;
}

// The side a measure is searched on for a requested side: the caller's upper side stands
// for drift, and a measure whose value falls with drift (a p-value) is searched below.
struct MeasureSides {
  bool decreasing = false;
  nb::object interval;
};

MeasureSides measure_sides(nb::handle self, nb::handle measure) {
  MeasureSides result;
  const std::string name = name_of(measure);
  nb::object lookup = self.attr("threshold_lookup");
  const std::optional<snapshots::DefaultThreshold> known = snapshots::default_threshold(name);
  result.decreasing = known && known->side == snapshots::TestedSide::kLower;
  if (contains(lookup, nb::str(name.c_str()))) {
    result.interval = lookup[nb::str(name.c_str())];
  } else if (result.decreasing) {
    result.interval = nb::make_tuple(known->interval.lower, known->interval.upper);
  } else {
    result.interval = self.attr("threshold_interval");
  }
  return result;
}

}  // namespace

void RcaDriftStep::init(nb::handle self, RcaFamily family, nb::object base_dataset, nb::object comparison_dataset,
                        nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                        nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                        nb::object ignore_lower, nb::object encoders, nb::object drift_measures_list,
                        nb::object features, nb::object find_most_granular, nb::kwargs kwargs) {
  Step::check_concrete(self);
  if (base_dataset.is_none() || comparison_dataset.is_none()) {
    throw common::InvalidArgument(std::string("A ") + class_name(family) +
                                  " object needs base and comparison dataset object to read data from.");
  }
  check_sides(ignore_upper, ignore_lower);
  self.attr("base_dataset") = base_dataset;
  self.attr("comparison_dataset") = comparison_dataset;
  self.attr("threshold_interval") = nb::make_tuple(threshold_lower, threshold_upper);
  // Without a size the step takes its pipeline's default: 2% of the base rows.
  self.attr("group_threshold") =
      min_segment_size.is_none() ? default_size(base_dataset.attr("number_of_samples")) : min_segment_size;
  self.attr("max_tree_depth") = max_tree_depth;
  self.attr("threshold_lookup") = threshold_lookup;
  self.attr("ignore_lower") = ignore_lower;
  self.attr("ignore_upper") = ignore_upper;
  self.attr("encoders") = encoders;
  self.attr("measures_list") = drift_measures_list.is_none() ? nb::object(nb::list()) : drift_measures_list;
  self.attr("find_most_granular") = find_most_granular;
  self.attr("kwargs") = nb::dict(kwargs);
  if (family != RcaFamily::kTarget) {
    self.attr("features") = features.is_none() ? nb::object(base_dataset.attr("feature_names")) : features;
  }
}

void RcaDriftStep::run(nb::handle self, RcaFamily family, nb::handle log, nb::handle pipeline) {
  static constexpr const char* kTags[] = {
      "RCADriftSegmentsStep - find measures below or below a threshold",
      "RCATargetDriftSegmentsStep - segments with target drift above/below a threshold.",
      "RCAConceptDriftSegmentsStep - find measures below or below a threshold",
  };
  static constexpr const char* kPrefixes[] = {"feature_drift_RCA", "target_drift_RCA", "concept_drift_RCA"};
  const auto index = static_cast<std::size_t>(family);
  pipeline.attr("add_tag")(kTags[index]);
  nb::object base = self.attr("base_dataset");
  nb::object comparison = self.attr("comparison_dataset");
  // Datasets that are not pandas-backed are searched by the dataset trees, through the
  // dataset interface; the concept-drift tree has no such form.
  const bool pandas_backend = is_pandas(base);
  if (!pandas_backend && family == RcaFamily::kConcept) refuse_backend(base);
  const std::vector<bool> sides = sides_of(self);
  nb::dict existing;
  long next = 0;
  nb::dict aggregates;
  nb::object extras = self.attr("kwargs");
  nb::object encoders = self.attr("encoders");

  nb::object target_name = base.attr("target_name");
  const bool with_target = family != RcaFamily::kFeature;
  nb::object base_frame = pandas_backend ? frame_of(base, target_name, with_target) : nb::none();
  nb::object comparison_frame = pandas_backend ? frame_of(comparison, target_name, with_target) : nb::none();
  nb::object categorical_features = base.attr("categorical_features");
  nb::list categorical;
  for (nb::handle name : nb::object(base.attr("feature_names"))) {
    if (contains(categorical_features, name)) categorical.append(name);
  }
  nb::list continuous = common::py::as_list(base.attr("continuous_features"));
  nb::object group_threshold = builtin("int")(self.attr("group_threshold"));

  nb::list features;
  if (family == RcaFamily::kTarget) {
    features.append(target_name);
    log.attr("info")("RCA target drift scan.");
  } else {
    features = common::py::as_list(self.attr("features"));
  }
  nb::object measures = self.attr("measures_list");
  const bool debug_on = common::py::truth(log.attr("isEnabledFor")(10));
  // The step's frames are converted for the first tree and shared by the others.
  algorithms::py::FrameConversionScope conversions;
  TreeRun run(log);
  run.set_trees(nb::len(features) * nb::len(measures) * sides.size());
  try {
    for (nb::handle feature : features) {
      if (family == RcaFamily::kFeature) run.info("RCA drift scan for feature " + text_of(feature));
      if (family == RcaFamily::kConcept) run.info("RCA concept drift scan for feature " + text_of(feature));
      // The bin edges of a feature, once for all its trees.
      nb::object breakpoints = nb::none();
      nb::object is_categorical = nb::none();
      if (family != RcaFamily::kConcept) {
        const bool categorical_column = family == RcaFamily::kTarget ? common::py::truth(base.attr("target_categorical"))
                                                                     : contains(categorical_features, feature);
        is_categorical = family == RcaFamily::kTarget ? nb::object(base.attr("target_categorical"))
                                                      : nb::object(base.attr("is_categorical_feature")(feature));
        if (!categorical_column && pandas_backend) {
          breakpoints = core::datasets::py::calculate_histogram_bin_breakpoints(base, comparison, feature, "scott");
        }
      }
      for (nb::handle measure : measures) {
        const std::string measure_name = name_of(measure);
        run.info("Measure = " + measure_name);
        const MeasureSides plan = measure_sides(self, measure);
        auto [lower, upper] = split_pair(plan.interval);
        for (const bool requested : sides) {
          const bool maximize = plan.decreasing ? !requested : requested;
          nb::object threshold = maximize ? upper : lower;
          if (!breakpoints.is_none() && debug_on) {
            run.debug("Calculated breakpoints for " + text_of(feature) + " - " + text_of(breakpoints));
          }
          nb::dict config;
          config["x"] = base_frame;
          config["y"] = comparison_frame;
          if (family == RcaFamily::kConcept) {
            config["categorical"] = categorical_features;
            config["continuous"] = continuous;
            config["target_feature"] = target_name;
            config["target_categorical"] = base.attr("target_categorical");
          }
          config["score_feature"] = feature;
          config["threshold"] = threshold;
          config["min_samples"] = group_threshold;
          config["measure"] = measure;
          config["maximize"] = nb::bool_(maximize);
          config["find_most_granular"] = self.attr("find_most_granular");
          if (family != RcaFamily::kConcept) {
            config["breakpoints"] = breakpoints;
            config["is_categorical"] = is_categorical;
          }
          // The step's depth bound is the trees' own unless the caller's settings name one.
          if (!contains(extras, nb::str("max_depth"))) config["max_depth"] = self.attr("max_tree_depth");
          if (!encoders.is_none()) config["encoders"] = encoders;
          if (family != RcaFamily::kConcept) {
            config["continuous"] = continuous;
            config["categorical"] = categorical;
          }
          run.info(std::string("Searching for segments ") + (maximize ? "above" : "below") + " the threshold " +
                   text_of(threshold));
          const std::string what = "The tree of " + text_of(feature) + " for " + measure_name + (maximize ? " above" : " below") +
                                   " the threshold";
          auto make = [&]() -> nb::object {
            nb::object tree;
            if (!pandas_backend) {
              nb::dict named;
              named["base_dataset"] = base;
              named["comparison_dataset"] = comparison;
              named["score_feature"] = feature;
              named["measure"] = measure;
              named["maximize"] = nb::bool_(maximize);
              named["threshold"] = threshold;
              named["min_samples"] = group_threshold;
              named["find_most_granular"] = self.attr("find_most_granular");
              if (!contains(extras, nb::str("max_depth"))) named["max_depth"] = self.attr("max_tree_depth");
              if (!encoders.is_none()) named["encoders"] = encoders;
              tree = build_tree(kDatasetDriftTreeModule, "PellarDriftDecisionTree", named, extras);
            } else {
              tree = family == RcaFamily::kConcept
                         ? build_tree(kConceptTreeModule, "PellarConceptDriftDecisionTree", config, extras)
                         : build_tree(kDriftTreeModule, "PellarDriftDecisionTree", config, extras);
            }
            return tree;
          };
          nb::object feature_object = nb::borrow(feature);
          nb::object measure_object = nb::borrow(measure);
          nb::object interval = plan.interval;
          auto book = [&, feature_object, measure_object, interval, measure_name, maximize](nb::handle critical,
                                                                                         nb::handle all) {
            auto [segment_masks, segment_rules] = name_segments(all, existing, next);
            const std::string issue_name =
                std::string(kPrefixes[index]) + "_" + (maximize ? "above_threshold" : "below_threshold");
            // One aggregate per measure and side, so each counts the issues of its own name.
            nb::object key = nb::make_tuple(nb::str(measure_name.c_str()), nb::bool_(maximize));
            if (!aggregates.contains(key)) {
              aggregates[key] = new_aggregate(pipeline, issue_name, "measure", measure_object, interval);
            }
            nb::object aggregate = aggregates[key];
            if (family == RcaFamily::kTarget) aggregate.attr("features").attr("add")(target_name);
            update_segments(segment_masks, segment_rules, all, critical, pipeline, nb::str(issue_name.c_str()),
                            interval, feature_object, nb::none(), measure_object, aggregate);
          };
          run.add(make, book, what);
        }
      }
    }
  } catch (...) {
    // What was queued before the failure is recorded first, as a run tree by tree would.
    const std::exception_ptr failure = std::current_exception();
    run.finish();
    std::rethrow_exception(failure);
  }
  run.finish();
}

// ---------------------------------------------------------------- the metric steps

namespace {


const char* metric_step_name(nb::handle self) {
  return PyObject_IsInstance(self.ptr(), reinterpret_cast<PyObject*>(nb::type<BiasMetricsSegmentsStep>().ptr())) == 1
             ? "BiasMetricsSegmentsStep"
             : (PyObject_IsInstance(self.ptr(),
                                    reinterpret_cast<PyObject*>(nb::type<AccuracyMetricsSegmentsStep>().ptr())) == 1
                    ? "AccuracyMetricsSegmentsStep"
                    : "AbstractMetricsSegmentsStep");
}

nb::list sorted_list(nb::handle values) { return nb::borrow<nb::list>(builtin("sorted")(values)); }

}  // namespace

void AbstractMetricsSegmentsStep::init(nb::handle self, nb::object model, nb::object dataset, nb::object bias_params,
                                       nb::object min_segment_size, nb::object max_tree_depth,
                                       nb::object threshold_lower, nb::object threshold_upper,
                                       nb::object threshold_lookup, nb::object ignore_upper, nb::object ignore_lower,
                                       nb::object encoders, nb::object metric_filter, nb::object metrics_list,
                                       nb::object use_metric_diff, nb::object find_most_granular,
                                       nb::object split_on_features) {
  Step::check_concrete(self);
  const char* name = metric_step_name(self);
  if (dataset.is_none()) {
    throw common::InvalidArgument(std::string("A ") + name + " object needs a Dataset object to read data from.");
  }
  check_sides(ignore_upper, ignore_lower);
  if (common::py::truth(use_metric_diff)) {
    const bool missing = bias_params.is_none() || nb::getattr(bias_params, "privileged", nb::none()).is_none() ||
                         nb::getattr(bias_params, "unprivileged", nb::none()).is_none();
    if (missing) {
      throw common::InvalidArgument(std::string("A ") + name +
                                    " object needs bias parameters naming the privileged and the unprivileged "
                                    "groups to compare a metric between them.");
    }
  }
  self.attr("dataset") = dataset;
  self.attr("threshold_interval") = nb::make_tuple(threshold_lower, threshold_upper);
  // Without a size the step takes its pipeline's default: 2% of the validation rows.
  self.attr("group_threshold") =
      min_segment_size.is_none() ? default_size(dataset.attr("number_of_validation_samples")) : min_segment_size;
  self.attr("model") = model;
  self.attr("bias_params") = bias_params;
  self.attr("max_tree_depth") = max_tree_depth;
  self.attr("threshold_lookup") = threshold_lookup;
  self.attr("ignore_lower") = ignore_lower;
  self.attr("ignore_upper") = ignore_upper;
  self.attr("encoders") = encoders;
  self.attr("metric_filter") = metric_filter;
  self.attr("metrics_list") = metrics_list;
  self.attr("use_metric_diff") = use_metric_diff;
  self.attr("find_most_granular") = find_most_granular;
  self.attr("split_on_features") = split_on_features;
}

void AbstractMetricsSegmentsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object dataset = self.attr("dataset");
  pipeline.attr("add_tag")("MetricsSegmentsStep - find metrics below or below a threshold");
  const bool pandas_backend = is_pandas(dataset);
  nb::list cont_vars = sorted_list(dataset.attr("continuous_features"));
  nb::object categorical_features = dataset.attr("categorical_features");
  nb::list cat_candidates;
  for (nb::handle name : nb::object(dataset.attr("feature_names"))) {
    if (contains(categorical_features, name)) cat_candidates.append(name);
  }
  nb::list cat_vars = sorted_list(cat_candidates);
  const std::vector<bool> sides = sides_of(self);
  nb::dict existing;
  long next = 0;
  nb::object metrics = self.attr("metrics_list");
  if (metrics.is_none()) throw common::TypeMismatch("'NoneType' object is not iterable");
  nb::object metric_filter = self.attr("metric_filter");
  nb::object lookup = self.attr("threshold_lookup");
  nb::object bias_params = self.attr("bias_params");
  nb::object model = self.attr("model");
  nb::object encoders = self.attr("encoders");
  nb::object protected_values = nb::none();
  nb::object feature_data = nb::none();
  nb::object label_data = nb::none();
  nb::object predictions = nb::none();
  if (pandas_backend) {
    protected_values = datasets::py::is_bias_dataset(dataset) ? nb::object(dataset.attr("protected_validation")) : nb::none();
    // The frames of the validation rows, once per run.
    nb::object pandas = common::py::cached_module("pandas");
    feature_data =
        pandas.attr("DataFrame")(dataset.attr("features_validation"), "columns"_a = dataset.attr("feature_names"));
    nb::dict label_columns;
    label_columns[dataset.attr("target_name")] = common::py::cached_module("numpy").attr("asarray")(
        dataset.attr("target_validation"));
    label_data = pandas.attr("DataFrame")(label_columns);
  }
  if (pandas_backend && model.is_none() && common::py::truth(dataset.attr("has_predictions"))) {
    predictions = common::py::cached_module("numpy").attr("asarray")(dataset.attr("prediction_validation")).attr("ravel")();
  }
  nb::object group_threshold = builtin("int")(self.attr("group_threshold"));
  // The step's frames are converted for the first tree and shared by the others.
  algorithms::py::FrameConversionScope conversions;
  TreeRun run(log);
  try {
    for (nb::handle metric : common::py::as_list(metrics)) {
      nb::object metric_name = metric.attr("__name__");
      if (!metric_filter.is_none() && !contains(metric_filter, metric_name)) continue;
      run.info("Metric = " + text_of(metric_name));
      nb::object interval = contains(lookup, metric_name) ? nb::object(lookup[metric_name]) : self.attr("threshold_interval");
      auto [lower, upper] = split_pair(interval);
      for (const bool maximize : sides) {
        nb::object threshold = maximize ? upper : lower;
        nb::dict config;
        config["x"] = feature_data;
        config["y"] = label_data;
        config["categorical"] = cat_vars;
        config["continuous"] = cont_vars;
        config["threshold"] = threshold;
        config["min_samples"] = group_threshold;
        config["model"] = model;
        config["metric"] = metric;
        config["maximize"] = nb::bool_(maximize);
        config["max_depth"] = self.attr("max_tree_depth");
        config["protected"] = protected_values;
        for (const char* key : {"positive_outcome_label", "negative_outcome_label", "privileged"}) {
          config[key] = bias_params.is_none() ? nb::none() : nb::object(bias_params.attr(key));
        }
        config["find_most_granular"] = self.attr("find_most_granular");
        config["split_on_features"] = self.attr("split_on_features");
        config["use_metric_diff"] = self.attr("use_metric_diff");
        config["unprivileged"] = bias_params.is_none() ? nb::none() : nb::object(bias_params.attr("unprivileged"));
        if (!encoders.is_none()) config["encoders"] = encoders;
        run.info(std::string("Searching for segments ") + (maximize ? "above" : "below") + " the threshold " +
                 text_of(threshold));
        if (!predictions.is_none()) config["predictions"] = predictions;
        auto make = [&]() -> nb::object {
          nb::object tree;
          if (!pandas_backend) {
            // The dataset tree: every count and value through the dataset interface.
            nb::dict named;
            named["x"] = dataset;
            named["model"] = model;
            named["metric"] = metric;
            named["maximize"] = nb::bool_(maximize);
            named["threshold"] = threshold;
            named["min_samples"] = group_threshold;
            named["max_depth"] = self.attr("max_tree_depth");
            named["use_metric_diff"] = self.attr("use_metric_diff");
            named["find_most_granular"] = self.attr("find_most_granular");
            named["split_on_features"] = self.attr("split_on_features");
            named["bias_params"] = bias_params;
            if (!encoders.is_none()) named["encoders"] = encoders;
            tree = build_tree(kDatasetMetricTreeModule, "PellarMetricDecisionTree", named, nb::none());
          } else {
            tree = build_tree(kMetricTreeModule, "PellarMetricDecisionTree", config, nb::none());
          }
          return tree;
        };
        nb::object metric_object = nb::borrow(metric);
        auto book = [&, metric_object, metric_name, interval, maximize](nb::handle critical, nb::handle all) {
          auto [segment_masks, segment_rules] = name_segments(all, existing, next);
          const std::string issue_name =
              text_of(metric_name) + "_RCA_" + (maximize ? "above_threshold" : "below_threshold");
          nb::object aggregate = new_aggregate(pipeline, issue_name, "metric", metric_object, interval);
          update_segments(segment_masks, segment_rules, all, critical, pipeline, nb::str(issue_name.c_str()), interval,
                          nb::none(), metric_object, nb::none(), aggregate);
        };
        run.add(make, book, "The tree of " + text_of(metric_name) + (maximize ? " above" : " below") + " the threshold");
      }
    }
  } catch (...) {
    // What was queued before the failure is recorded first, as a run tree by tree would.
    const std::exception_ptr failure = std::current_exception();
    run.finish();
    std::rethrow_exception(failure);
  }
  run.finish();
}

// ---------------------------------------------------------------- the pipelines

void init_drift_rca_pipeline(nb::handle self, RcaFamily family, nb::object pipeline, nb::object store,
                             nb::dict step_arguments, nb::object min_segment_size, nb::kwargs kwargs) {
  nb::object base = step_arguments["base_dataset"];
  nb::object comparison = step_arguments["comparison_dataset"];
  if (base.is_none() || comparison.is_none()) {
    throw common::InvalidArgument(std::string("A ") + class_name(family) +
                                  " object needs base and comparison dataset object to read data from.");
  }
  nb::object size = min_segment_size;
  if (size.is_none()) {
    size = default_size(base.attr("number_of_samples"));
    if (family == RcaFamily::kFeature) size = nb::float_(size);
  }
  self.attr("min_segment_size") = size;
  step_arguments["min_segment_size"] = size;
  nb::dict extras = tree_extras(kwargs);
  static constexpr const char* kSteps[] = {"RCAFeatureDriftSegmentsStep", "RCATargetDriftSegmentsStep",
                                           "RCAConceptDriftSegmentsStep"};
  const auto index = static_cast<std::size_t>(family);
  nb::handle step_types[] = {nb::type<RCAFeatureDriftSegmentsStep>(), nb::type<RCATargetDriftSegmentsStep>(),
                             nb::type<RCAConceptDriftSegmentsStep>()};
  nb::object step = call_with_extras(step_types[index], nb::tuple(), step_arguments, extras, kSteps[index]);
  nb::list steps;
  steps.append(step);
  nb::dict named;
  named["steps"] = steps;
  named["store"] = chosen_store(store, pipeline);
  named["parent_pipeline"] = pipeline;
  initialize_base(self, named, kwargs);
}

void init_metric_rca_pipeline(nb::handle self, bool bias, nb::object pipeline, nb::object model, nb::object store,
                              nb::object dataset, nb::object bias_params, nb::dict step_arguments,
                              nb::object min_segment_size, nb::kwargs kwargs) {
  self.attr("model") = model;
  self.attr("dataset") = dataset;
  self.attr("bias_params") = bias_params;
  const char* step_name = bias ? "BiasMetricsSegmentsStep" : "AccuracyMetricsSegmentsStep";
  if (dataset.is_none()) {
    throw common::InvalidArgument(std::string("A ") + step_name + " object needs a Dataset object to read data from.");
  }
  nb::object size =
      min_segment_size.is_none() ? default_size(dataset.attr("number_of_validation_samples")) : min_segment_size;
  self.attr("min_segment_size") = size;
  step_arguments["model"] = model;
  step_arguments["dataset"] = dataset;
  step_arguments["bias_params"] = bias_params;
  step_arguments["min_segment_size"] = size;
  nb::handle step_type = bias ? nb::type<BiasMetricsSegmentsStep>() : nb::type<AccuracyMetricsSegmentsStep>();
  nb::object step = call_with_extras(step_type, nb::tuple(), step_arguments, nb::none(), step_name);
  nb::list steps;
  steps.append(step);
  nb::object chosen = chosen_store(store, pipeline);
  chosen.attr("dataset") = dataset;
  chosen.attr("bias_params") = bias_params;
  chosen.attr("model") = model;
  nb::dict named;
  named["steps"] = steps;
  named["store"] = chosen;
  named["parent_pipeline"] = pipeline;
  initialize_base(self, named, kwargs);
}

// Read at each call: a user may replace a registry in its module.
nb::object metrics_registry(bool bias) {
  return bias ? common::py::import_module(kBiasModule).attr("BIAS_METRICS_REGISTRY")
              : common::py::import_module(kAccuracyModule).attr("ACCURACY_METRICS_REGISTRY");
}

}  // namespace pellar::core::pipelines::py
