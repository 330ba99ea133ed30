#pragma once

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
#include "core/issues/py/issue_aggregate.hpp"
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

namespace pellar::core::pipelines::py::rca {

// What the root-cause steps share: the tree modules, the naming and recording of a tree's
// segments, and the run that grows a step's trees a few at a time.

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::real_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;


constexpr const char* kDriftTreeModule = "pellar_navlet._native.core.algorithms.drift_decision_tree";
constexpr const char* kMetricTreeModule = "pellar_navlet._native.core.algorithms.metric_decision_tree";
constexpr const char* kConceptTreeModule = "pellar_navlet._native.core.algorithms.concept_drift_decision_tree";
constexpr const char* kDatasetDriftTreeModule = "pellar_navlet._native.core.algorithms.drift_dataset_decision_tree";
constexpr const char* kDatasetMetricTreeModule = "pellar_navlet._native.core.algorithms.metric_dataset_decision_tree";
constexpr const char* kAccuracyModule = "pellar_navlet._native.core.metrics.accuracy";
constexpr const char* kBiasModule = "pellar_navlet._native.core.metrics.bias";

inline bool contains(nb::handle container, nb::handle key) {
  return !container.is_none() && common::py::truth(container.attr("__contains__")(key));
}

// ceil(0.02 * rows), the product first.
inline nb::object default_size(nb::handle rows) {
  return nb::int_(static_cast<long long>(std::ceil(0.02 * nb::cast<double>(nb::float_(rows)))));
}

inline std::string name_of(nb::handle callable) { return text_of(callable.attr("__name__")); }

inline bool is_pandas(nb::handle dataset) {
  return dataset.attr("data_backend").equal(nb::cast(core::datasets::DataBackend::PANDAS));
}

inline void refuse_backend(nb::handle dataset) {
  throw common::NotSupported("Segment trees over datasets of the " + text_of(dataset.attr("data_backend")) +
                               " backend are not available yet; only pandas datasets can be searched.");
}

// Calls `cls(**named, **extras)`; a name in both is refused as Python refuses it.
inline nb::object build_tree(const char* module, const char* cls, nb::dict named, nb::handle extras) {
  return call_with_extras(common::py::import_module(module).attr(cls), nb::tuple(), std::move(named), extras,
                          (std::string(cls) + ".__init__").c_str());
}

// Gives each rule of `all_segments` its run-wide name; answers (segment masks, rules).
inline std::pair<nb::dict, nb::dict> name_segments(nb::handle all_segments, nb::dict& existing, long& next) {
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

inline nb::object new_aggregate(nb::handle pipeline, const std::string& issue_name, const char* kind, nb::handle callable,
                         nb::handle interval) {
  nb::dict named;
  named["name"] = nb::str(issue_name.c_str());
  named[kind] = callable;
  nb::object aggregate = call_with_extras(::pellar::core::issues::py::issue_aggregate_type(),
                                          nb::tuple(), named, nb::none(), "IssueAggregate");
  aggregate.attr("threshold") = interval;
  pipeline.attr("add_aggregate_issue")(aggregate);
  return aggregate;
}

// Grows a tree and reads its segments. A drift tree's segments that cross the threshold are
// kept among the critical ones only where their difference is more than chance at their size:
// every segment of each of the step's `trees` trees counts as tested (the rest stay in the
// tree, its DOT text and the segments).
inline void grow(nb::handle tree, nb::object& critical, nb::object& all, std::size_t trees) {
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
inline bool fully_native(nb::handle tree) {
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
inline std::vector<bool> sides_of(nb::handle self) {
  std::vector<bool> sides;
  if (!common::py::truth(self.attr("ignore_lower"))) sides.push_back(false);
  if (!common::py::truth(self.attr("ignore_upper"))) sides.push_back(true);
  return sides;
}

inline void check_sides(nb::handle ignore_upper, nb::handle ignore_lower) {
  if (common::py::truth(ignore_upper) && common::py::truth(ignore_lower)) throw common::InvalidArgument("Both thresholds cannot be ignored.");
}

// The extra tree settings of a pipeline's further keywords: the ones the pipeline base
// takes for itself stay there.
inline nb::dict tree_extras(const nb::kwargs& kwargs) {
  nb::dict extras;
  for (auto [key, value] : kwargs) {
    const std::string name = text_of(key);
    if (name == "name" || name == "inherit_store" || name == "record_to_db" || name == "issue_storage_limit") continue;
    extras[key] = value;
  }
  return extras;
}


}  // namespace pellar::core::pipelines::py::rca
