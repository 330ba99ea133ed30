#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/snapshots/py/drift_prefetch.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers::py {

// A drift scan of two Spark datasets asks, per feature, for extremes, a combined deviation,
// bucket counts of each sample and a Kolmogorov-Smirnov test: about twenty jobs a feature.
// Before the scan's loop runs, the same aggregates are computed for all features at once (a
// handful of jobs in all) and kept while the loop reads them. Whatever is not computed ahead
// (a feature of another type, a step that failed) is computed by its handler as usual.

/// Remembers the handlers registered for the Spark frame classes: the loop's frames are
/// computed ahead only while these are the registered ones.
void keep_spark_drift_handlers(nb::handle histogram, nb::handle ks);

/// Installs the drift-scan prefetcher for Spark datasets, and their reader of a feature's
/// finite values' statistics for its bins' edges.
void install_spark_drift_prefetcher();

/// Whether the histogram handler registered for frames of `frame_type` is the library's own.
bool default_spark_histogram(nb::handle frame_type);
/// The same for the `ks_2samp` handler.
bool default_spark_ks(nb::handle frame_type);

/// Remembers the handler `name` of the metric family `family` registered for the Spark frame
/// classes: a metric tree scored with that rate has its sides counted all at once only while
/// it is the registered one.
void keep_spark_rate_handler(const char* family, const char* name, nb::handle handler);
/// The same for the group difference handler of the rates.
void keep_spark_difference_handler(nb::handle handler);
/// Whether the handler `name` of the metric family `family` registered for frames of
/// `frame_type` is the plug-in's own, kept by `keep_spark_rate_handler`.
bool own_spark_rate_handler(const char* family, const char* name, nb::handle frame_type);

/// Installs the answers of dataset trees' split candidates over Spark datasets.
void install_spark_split_statistics();
/// Adds the Kolmogorov-Smirnov tests of drift trees' sides to them.
void install_spark_ks_sides();
/// Adds the sides of several drift trees' nodes asked in the same jobs to them.
void install_spark_drift_sides_together();
/// The sides of a drift tree's nodes over two Spark datasets, as `SplitStatistics::drift_sides`
/// answers them (a Python fault raised).
std::vector<core::algorithms::py::DriftSideShares> answer_drift_sides(
    const core::algorithms::py::DriftSidesRequest& request);
/// Adds the cuts of date-time features of a node, or of several nodes at once, to them.
void install_spark_instant_cuts();

/// Whether `dataset` is of the library's Spark dataset classes, or of a subclass that keeps
/// each of `members` as that class has it.
bool keeps_library_members(nb::handle dataset, std::span<const char* const> members);

/// The rows of the two datasets' frames (missing values included), or another count per side.
struct SampleRows {
  std::int64_t base = 0;
  std::int64_t comparison = 0;
};

/// One numeric feature of both datasets, as the batched Kolmogorov-Smirnov test reads it.
struct KsFeature {
  nb::object name;
  nb::object base_values;  ///< the frames the loop hands the test (the answer's key)
  nb::object comparison_values;
  /// Breakpoints whose bucket counts of both samples are kept as well, from the same pass
  /// (the shares psi and Jensen-Shannon read); none when empty.
  std::vector<double> share_edges = {};
  /// The present values (neither null nor NaN) of both samples, which the shares divide by.
  SampleRows present = {};
};

/// Keeps (D, p) of every feature of `features` whose samples both hold a value, computed over
/// the two frames `base` and `comparison` (which hold every feature as a column), exactly as
/// the one-feature test computes them. Per feature, one job counts both samples in buckets of
/// equal width between its `extremes` (the least and greatest value of both; the frames'
/// `rows` set the number of buckets), and on its `share_edges` when given (kept with its
/// `present` values); one job for all features then reads in order only the values of the
/// buckets that can hold the largest distances, one read of each frame. A feature with an
/// infinite extreme is tested over all its values, range by range.
void keep_ks_tests(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                   const std::vector<KsFeature>& features, const std::vector<std::pair<double, double>>& extremes,
                   SampleRows rows);

/// Keeps (D, p) of every date or time feature of `features` (whose samples are the frames of
/// their nanoseconds the loop hands the test) and each sample's missing cells, tested over the
/// two frames `base` and `comparison` as days or microseconds, whose order is the same: one
/// job over both frames for every feature's sizes and extremes, then the jobs of
/// `keep_ks_tests`.
void keep_datetime_ks_tests(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                            const std::vector<KsFeature>& features);

/// Keeps the counts of both samples of every feature on its `share_edges`, one job a feature
/// over both frames (kept with each feature's `present` values).
void keep_share_buckets(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                        const std::vector<KsFeature>& features);

/// Keeps (D, p) of every feature whose samples both hold a value, over all its values: in three
/// jobs for all features, sizes and cut points of equally filled value ranges, the totals of
/// each range, then the running counts range by range (offset by the totals below, so that
/// no task sorts a whole sample) and their extreme differences per feature. The one-feature
/// test runs it with one feature.
void keep_ks_tests_in_ranges(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                             const std::vector<KsFeature>& features);

/// Rehearses, on the calling thread, the first pass `keep_ks_tests` would run over the first
/// of `features` (a fresh JVM's first analysis and planning of these steps takes seconds):
/// called while a job the caller waits for runs, before the passes' numbers are known. Runs no
/// job; a rehearsal that fails leaves the passes to meet the fault themselves.
void rehearse_ks_pass_one(nb::handle base, nb::handle comparison, const std::vector<plans::PairedColumn>& features);

/// A Column of `name` in `frame` whose floating NaN is null (missing, as in memory).
nb::object present_column(nb::handle frame, nb::handle name);

}  // namespace pellar::spark::calculation_handlers::py
