#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/calculation_handlers/column_aggregates.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers::py {

// The aggregations several Spark handlers share. Each builds a lazy plan on the frame's own
// session with Column expressions and brings back one aggregated row.

/// `DataFrame` of `pyspark.sql.classic.dataframe` and of `pyspark.sql.dataframe`, imported
/// unconditionally: without the classic module the import fails.
nb::object classic_frame_class();
nb::object frame_class();

/// The name of a frame's first column (an IndexError for a frame without columns).
nb::object first_column_name(nb::handle frame);

/// A value of a collected row as a double; None gives NaN.
double value_or_nan(nb::handle value);

/// The column `name` of `frame` alone, its missing values dropped: nulls, and NaN in a
/// floating column, which counts as missing as it does in memory.
nb::object present_values(nb::handle frame, nb::handle name);

/// Rows, least and greatest finite value of the column `name` of each of `frames`, all from
/// one aggregate (one job).
std::vector<ColumnSummary> summarize_columns(std::span<const nb::handle> frames, nb::handle name);

/// Counts of the column `name`'s values per bucket of `edges` (see `bucket_counts_plan`) in
/// each of `frames`, all from one group-by (one job); fewer than two edges make no bucket and
/// run nothing (present then 0).
std::vector<BucketCounts> counts_on_edges(std::span<const nb::handle> frames, nb::handle name,
                                          std::span<const double> edges);

/// The missing cells (null, or NaN in a floating column) of the column `name` of `frame`:
/// one aggregate.
std::int64_t missing_count(nb::handle frame, nb::handle name);

/// The rate of rows satisfying `hit` among the rows satisfying `rows` (all rows when None):
/// one aggregate of the average of a 0/1 indicator (a null comparison counts 0); NaN when
/// no row is considered.
double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit);
/// The same rate among the rows of each of `rows` (None: all rows), all from one aggregate.
std::vector<double> indicator_rates(nb::handle frame, const std::vector<nb::object>& rows, nb::handle hit);

/// Calls each of `actions` (bound methods such as a frame's `first` or `collect`) and answers
/// their results in order. Two or more run on threads of their own, so that Spark runs their
/// jobs side by side and one job's start-up and last tasks overlap another's work; each thread
/// keeps the calling thread's local properties (job group, scheduler pool) and the tags of
/// `session`. The first error is raised once all have ended. Bound methods of frames built before run
/// only their jobs on the pool's threads; a `planned_action` builds its frame there too.
std::vector<nb::object> run_together(nb::handle session, const std::vector<nb::object>& actions);

/// An action for `run_together` and `ActionsAhead` that builds `plan` over `frames` and calls the
/// built frame's `method` (`first`, `collect`, `toArrow`) on the thread that runs it. Building a
/// plan is a few hundred round trips to the JVM and its analysis of every step, during which the
/// thread leaves the interpreter to the others: the JVM then analyses and plans the actions side
/// by side, and each job starts as soon as its own plan is ready. `built`, when given, is a
/// `threading.Event` set once the plan is built (or its building failed), before the action runs.
nb::object planned_action(plans::Expr plan, std::span<const nb::handle> frames, const char* method,
                          nb::handle built = nb::handle());

/// Actions started on a pool's threads when it is made, as `run_together` runs them, whose
/// results are waited for later: their jobs run beside what the calling thread does meanwhile.
/// Ending it without asking for the results waits for the actions still running.
class ActionsAhead {
 public:
  ActionsAhead(nb::handle session, const std::vector<nb::object>& actions);
  /// No action yet: each `start` adds one, on a pool of at most `threads` threads made at the
  /// first, so that a job starts as soon as its plan is built while the next plan is built.
  ActionsAhead(nb::handle session, std::size_t threads);
  ~ActionsAhead();
  ActionsAhead(const ActionsAhead&) = delete;
  ActionsAhead& operator=(const ActionsAhead&) = delete;

  /// The actions' results in order, once all have ended; the first error is raised once all
  /// have ended.
  std::vector<nb::object> results();

  /// Starts `action` beside the actions already started.
  void start(nb::handle action);

  /// Waits until `event` (a `threading.Event`) is set, or the action started last has ended.
  void wait_for(nb::handle event);

 private:
  void shut_down() noexcept;

  nb::object session_;
  std::size_t threads_ = 0;
  nb::object inherit_;
  nb::object pool_;
  std::vector<nb::object> pending_;
};

/// While it lives, `session` plans queries without adaptive execution (which runs each
/// shuffle's map side as a job of its own, before the rest of the query is planned) and with
/// at most one shuffle partition a core of the session's context: the plug-in's aggregates
/// shuffle few rows, so that a fixed split costs nothing and the jobs halve. Both settings are
/// put back as the session had them (set or not) when it ends, on an error too. With
/// `aggregates_apart`, the optimizer also keeps the aggregates of a union apart: it would merge
/// those over one input into one aggregate, comparing their expressions pair by pair (seconds of
/// planning for a node's few hundred counts, done again on every query) into one aggregate beyond
/// the bounds the counts are grouped by.
/// The most fields a plan's node may have for Spark to generate its stage's code whole
/// (`spark.sql.codegen.maxFields`, 100 unless the session sets it).
std::int64_t whole_stage_max_fields(nb::handle session);

class AggregateJobSettings {
 public:
  explicit AggregateJobSettings(nb::handle session, bool aggregates_apart = false);
  ~AggregateJobSettings();
  AggregateJobSettings(const AggregateJobSettings&) = delete;
  AggregateJobSettings& operator=(const AggregateJobSettings&) = delete;

 private:
  void restore();

  nb::object conf_;
  std::vector<std::pair<nb::object, nb::object>> saved_;  ///< a key and its value before (None: not set)
};

}  // namespace pellar::spark::calculation_handlers::py
