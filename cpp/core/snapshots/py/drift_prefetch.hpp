#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/snapshots/drift_chance.hpp"

namespace pellar::core::snapshots::py {

// A data backend whose every drift-measure call is a job of its own (Spark) may compute the
// aggregates of all features of a drift scan at once, before the scan's plain loop runs:
// the loop then measures the very frames it was told of, and each handler finds its answer
// kept instead of running a job. The loop, its calls, results and log lines are unchanged.

/// One feature as the loop measures it: the two samples it hands to the measures.
struct DriftFeatureFrames {
  nb::object name;
  nb::object base_values;
  nb::object comparison_values;
  bool categorical = false;
  /// Dates or times on both sides: the values are already their nanoseconds, as the
  /// measures read them (the frames a backend keeps its answers for).
  bool datetimes = false;
};

/// What a backend is told before the loop.
struct DriftPrefetchRequest {
  nb::handle base;
  nb::handle comparison;
  std::vector<DriftFeatureFrames> features;
  bool shares = false;  ///< psi or Jensen-Shannon is among the measures
  bool ks = false;      ///< the built-in Kolmogorov-Smirnov test is among them
  /// The breakpoints the loop will use for a numeric feature (the same call, without its log line).
  std::function<nb::object(nb::handle name)> breakpoints;
  /// The features a later loop of the same scan measures with shares (see `DriftLaterLoop`),
  /// whose jobs the backend may start now, to run beside this loop's; what it starts goes in
  /// `*started`, which that loop's request hands back as `ahead`.
  std::vector<nb::object> later;
  std::shared_ptr<void>* started = nullptr;
  std::shared_ptr<void> ahead;
};

/// Keeps a backend's answers while it lives (dropped with the interpreter lock held).
using DriftPrefetchScope = std::shared_ptr<void>;

/// While it lives, a scan that measures `names` in a loop of their own after the loop it runs
/// first tells the first loop's backend of them (when `drift_functions` hold a measure of
/// shares), and hands what the backend started for them to the loop that measures exactly
/// `names`. What was started and not taken is dropped with it. One at a time (the interpreter
/// lock held).
class DriftLaterLoop {
 public:
  DriftLaterLoop(nb::handle names, nb::handle drift_functions);
  ~DriftLaterLoop();
  DriftLaterLoop(const DriftLaterLoop&) = delete;
  DriftLaterLoop& operator=(const DriftLaterLoop&) = delete;

  /// Fills `request`'s `later`/`started` for the first loop, or its `ahead` for the later one.
  static void fill(DriftPrefetchRequest& request);

 private:
  std::vector<nb::object> names_;
  bool told_ = false;
  std::shared_ptr<void> started_;
  DriftLaterLoop* outer_ = nullptr;
};

struct DriftPrefetcher {
  /// Whether the backend computes these two datasets (asked before any frame is fetched).
  bool (*claims)(nb::handle base, nb::handle comparison) = nullptr;
  DriftPrefetchScope (*prefetch)(const DriftPrefetchRequest& request) = nullptr;
  /// The missing cells of one sample of the backend's (a feature's values as the dataset hands
  /// them), or none for a sample of another kind.
  std::optional<std::int64_t> (*missing_cells)(nb::handle values) = nullptr;
  /// Whether feature `name` of two datasets of the backend's holds ordered values of one kind
  /// in both (numbers or booleans, or dates and times), which the tests on numbers compare;
  /// none for datasets of another kind.
  std::optional<bool> (*ordered_on_both)(nb::handle base, nb::handle comparison, nb::handle name) = nullptr;
  /// Whether feature `name` holds dates or times in both datasets of the backend's, which the
  /// loop measures as numbers; none for datasets of another kind.
  std::optional<bool> (*datetimes_on_both)(nb::handle base, nb::handle comparison, nb::handle name) = nullptr;
  /// A sample of such a feature (its values as the dataset hands them) as the nanoseconds
  /// since 1970, and the breakpoints of two such samples for `samples` rows of both datasets.
  nb::object (*datetime_numbers)(nb::handle values) = nullptr;
  nb::object (*numbers_breakpoints)(nb::handle base_numbers, nb::handle comparison_numbers,
                                    std::int64_t samples) = nullptr;
  /// Two samples of the backend's binned as its own histogram handler bins them for the
  /// binning measures (read from the aggregates computed ahead where the loop has them);
  /// none for samples of another kind, or while another handler is registered.
  std::optional<BinnedSamples> (*binned_samples)(nb::handle base_values, nb::handle comparison_values, bool categorical,
                                                 nb::handle breakpoints) = nullptr;
  /// Opens a scope in which the backend keeps what its handlers count, for the later calls
  /// of the same samples (none while another is open).
  DriftPrefetchScope (*open_scope)() = nullptr;
};

/// Installed by a backend when its package is imported.
void set_drift_prefetcher(DriftPrefetcher prefetcher);

/// The installed backend's count of the missing cells of `values`, or none.
std::optional<std::int64_t> backend_missing_cells(nb::handle values);

/// The installed backend's answer of whether feature `name` holds ordered values of one kind
/// in both datasets, or none.
std::optional<bool> backend_ordered_on_both(nb::handle base, nb::handle comparison, nb::handle name);

/// The installed backend's date-times: whether feature `name` holds them in both datasets
/// (none for datasets of another kind), a sample of them as nanoseconds, and the breakpoints
/// of two such samples.
std::optional<bool> backend_datetimes_on_both(nb::handle base, nb::handle comparison, nb::handle name);
nb::object backend_datetime_numbers(nb::handle values);
nb::object backend_numbers_breakpoints(nb::handle base_numbers, nb::handle comparison_numbers, std::int64_t samples);

/// The installed backend's binned samples, or none.
std::optional<BinnedSamples> backend_binned_samples(nb::handle base_values, nb::handle comparison_values,
                                                    bool categorical, nb::handle breakpoints);

/// The installed backend's scope of counts kept for later calls, or none.
DriftPrefetchScope open_backend_scope();

/// The features the loop will measure, with their frames fetched, and the backend's scope;
/// empty when no backend claims the datasets or the call has options of its own. A feature
/// whose frames cannot be fetched ends the list: the loop meets the error itself.
struct DriftPrefetch {
  std::vector<DriftFeatureFrames> features;
  DriftPrefetchScope scope;
};
DriftPrefetch prefetch_drift(nb::handle base, nb::handle comparison, nb::handle features, nb::handle drift_functions,
                             const nb::kwargs& kwargs, std::function<nb::object(nb::handle name)> breakpoints);

}  // namespace pellar::core::snapshots::py
