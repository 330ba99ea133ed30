/*
 * Plans aggregates over one or several Spark frames, runs them as jobs and reads the collected
 * rows back into C++ values. The column helpers describe one named column per frame, pass that
 * description to a plan builder, realize the plan over the same frames and decode the answer by
 * frame position. Independent jobs can overlap: `planned_action` wraps a plan as a Python
 * callable, and `ActionsAhead` runs such callables in a thread pool and returns their results in
 * starting order. `AggregateJobSettings` changes the session's settings for as long as it lives,
 * so it has to outlive the jobs meant to run under them.
 */
#include "spark/calculation_handlers/py/spark_aggregates.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <string>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

nb::object classic_frame_class() {
  return common::py::import_module("pyspark.sql.classic.dataframe").attr("DataFrame");
}

nb::object frame_class() { return common::py::import_module("pyspark.sql.dataframe").attr("DataFrame"); }

nb::object first_column_name(nb::handle frame) { return frame.attr("schema").attr("fields")[nb::int_(0)].attr("name"); }

// An SQL average over no non-null values is null, which becomes NaN here. Other values go through
// Python's `float`, so a `Decimal` is accepted too.
double value_or_nan(nb::handle value) {
  if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
  return nb::cast<double>(common::py::cached_module("builtins").attr("float")(value));
}

// A single action runs on the calling thread without a pool; with more, results keep the order of
// `actions`, whichever ends first.
std::vector<nb::object> run_together(nb::handle session, const std::vector<nb::object>& actions) {
  if (actions.size() <= 1) {
    std::vector<nb::object> results;
    for (const nb::object& action : actions) results.push_back(action());
    return results;
  }
  return ActionsAhead(session, actions).results();
}

// Nothing is planned until the returned callable is invoked, so planning happens on the thread
// that runs it. `built`, which may be a null handle, is set once the plan is realized and before
// the job starts: a waiter resumes while the job is still running.
nb::object planned_action(plans::Expr plan, std::span<const nb::handle> frames, const char* method, nb::handle built) {
  std::vector<nb::object> held;
  // The callable can outlive the caller's handles, so it owns a reference to each frame.
  for (nb::handle frame : frames) held.push_back(nb::borrow(frame));
  nb::object run = nb::cpp_function(
      [plan = std::move(plan), held = std::move(held), name = std::string(method), built = nb::borrow(built)]() {
        std::vector<nb::handle> inputs(held.begin(), held.end());
        nb::object frame;
        try {
          frame = plans::py::realize(plan, inputs);
        } catch (...) {
          // The error is held by its exception object: the waiting thread is let go first.
          if (built.is_valid()) built.attr("set")();
          throw;
        }
        if (built.is_valid()) built.attr("set")();
        return frame.attr(name.c_str())();
      },
      nb::name("planned_action"));
  // In a partial, which names no function: the pool's wrapper copies a function's names.
  return common::py::cached_module("functools").attr("partial")(run);
}

ActionsAhead::ActionsAhead(nb::handle session, const std::vector<nb::object>& actions)
    : ActionsAhead(session, actions.size()) {
  for (const nb::object& action : actions) start(action);
}

// The pool's size is kept between 1 and 8: 0 actions give 1 thread, 20 give 8, and the remaining
// 12 queue.
ActionsAhead::ActionsAhead(nb::handle session, std::size_t threads)
    : session_(nb::borrow(session)), threads_(std::clamp<std::size_t>(threads, 1, 8)) {}

// The pool is created by the first action, so an object that starts nothing costs no threads. Each
// action is wrapped on the calling thread, which lets the pool's thread inherit that thread's
// Spark local properties.
void ActionsAhead::start(nb::handle action) {
  try {
    if (!pool_.is_valid()) {
      inherit_ = common::py::cached_module("pyspark.util").attr("inheritable_thread_target")(session_);
      pool_ = common::py::cached_module("concurrent.futures")
                  .attr("ThreadPoolExecutor")(nb::int_(static_cast<std::int64_t>(threads_)));
    }
    pending_.push_back(pool_.attr("submit")(inherit_(action)));
  } catch (...) {
    shut_down();
    throw;
  }
}

// Watches only the action started last, so `event` must be the one that action sets.
void ActionsAhead::wait_for(nb::handle event) {
  if (pending_.empty()) return;
  // An action that ends before it sets the event (its thread's set-up failed) sets it as it ends.
  nb::object set = event.attr("set");
  // A future that has already ended calls this back at once, so the wait below cannot miss it.
  pending_.back().attr("add_done_callback")(nb::cpp_function([set](nb::handle) { set(); }, nb::name("set_when_done")));
  event.attr("wait")();
}

ActionsAhead::~ActionsAhead() { shut_down(); }

// Waits in starting order. When one action fails, the pool is shut down first, which waits for the
// others, and then the error is raised.
std::vector<nb::object> ActionsAhead::results() {
  std::vector<nb::object> results;
  try {
    for (const nb::object& future : pending_) results.push_back(future.attr("result")());
  } catch (...) {
    shut_down();
    throw;
  }
  shut_down();
  return results;
}

void ActionsAhead::shut_down() noexcept {
  if (!pool_.is_valid()) return;
  try {
    // `True` waits for running and queued actions alike, so none outlives this object.
    pool_.attr("shutdown")(true);
  } catch (nb::python_error& error) {
    error.discard_as_unraisable("ending the pool of Spark actions");
  }
  // Makes a second call do nothing, as when the destructor follows `results`.
  pool_.reset();
}

std::int64_t whole_stage_max_fields(nb::handle session) {
  return nb::cast<std::int64_t>(nb::int_(session.attr("conf").attr("get")("spark.sql.codegen.maxFields", "100")));
}

// The settings belong to the session, so its other queries see them as well while this object
// lives.
AggregateJobSettings::AggregateJobSettings(nb::handle session, bool aggregates_apart) : conf_(session.attr("conf")) {
  nb::str adaptive("spark.sql.adaptive.enabled");
  nb::str partitions("spark.sql.shuffle.partitions");
  const auto cores = nb::cast<std::int64_t>(session.attr("sparkContext").attr("defaultParallelism"));
  const auto split = nb::cast<std::int64_t>(nb::int_(conf_.attr("get")(partitions)));
  const auto keep = [&](nb::str key, nb::str value) {
    // The old value is recorded before the change, so `restore` also covers a `set` that fails.
    saved_.emplace_back(key, conf_.attr("get")(key, nb::none()));
    conf_.attr("set")(key, value);
  };
  try {
    keep(adaptive, nb::str("false"));
    // Only ever lowers the number: 200 partitions on 8 cores become 8, while 4 stay 4.
    if (cores >= 1 && split > cores) keep(partitions, nb::str(std::to_string(cores).c_str()));
    if (aggregates_apart) {
      // Added to the rules the session already leaves out (a rule this Spark lacks is ignored).
      constexpr std::string_view kMerging = "org.apache.spark.sql.execution.planmerging.MergeSubplans";
      nb::str excluded("spark.sql.optimizer.excludedRules");
      nb::object before = conf_.attr("get")(excluded, nb::none());
      std::string rules = before.is_none() ? std::string() : nb::cast<std::string>(nb::str(before));
      // A rule already excluded is left alone and nothing is saved; otherwise "a.Rule" becomes
      // "a.Rule," followed by this name.
      if (rules.find(kMerging) == std::string::npos) {
        if (!rules.empty()) rules += ',';
        rules += kMerging;
        keep(excluded, nb::str(rules.data(), rules.size()));
      }
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the settings already changed
    // are put back here.
    restore();
    throw;
  }
}

AggregateJobSettings::~AggregateJobSettings() { restore(); }

void AggregateJobSettings::restore() {
  // Goes backwards, each key in its own `try`, so one failure does not keep the others from being
  // restored. A saved None means the key had no value and is unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    try {
      if (it->second.is_none()) {
        conf_.attr("unset")(it->first);
      } else {
        conf_.attr("set")(it->first, it->second);
      }
    } catch (nb::python_error&) {
      // A session stopped meanwhile has no settings left to put back.
    }
  }
  saved_.clear();
}

nb::object present_values(nb::handle frame, nb::handle name) {
  nb::object column = column_of(name);
  return frame.attr("select")(column).attr("filter")(datasets::py::present_cell(frame, name));
}

namespace {

// `k` is the frame's position and must match the order of the frames given to `realize`. The type
// is read per frame, as the same name may have different types.
std::vector<SampleColumnInput> samples_of(std::span<const nb::handle> frames, nb::handle name) {
  const std::string text = core::datasets::py::object_text(name);
  std::vector<SampleColumnInput> out;
  for (std::size_t k = 0; k < frames.size(); ++k) out.push_back({k, text, datasets::py::column_type(frames[k], name)});
  return out;
}

}  // namespace

std::vector<ColumnSummary> summarize_columns(std::span<const nb::handle> frames, nb::handle name) {
  if (frames.empty()) return {};
  const std::vector<SampleColumnInput> samples = samples_of(frames, name);
  nb::object row = plans::py::realize(summary_plan(samples), frames).attr("first")();
  return summaries_from(plans::py::row_cells(row), samples.size());
}

std::vector<BucketCounts> counts_on_edges(std::span<const nb::handle> frames, nb::handle name,
                                          std::span<const double> edges) {
  const std::vector<SampleColumnInput> samples = samples_of(frames, name);
  const std::optional<plans::Expr> plan = bucket_counts_plan(samples, edges);
  // Without a plan no job runs, and each frame gets default counts.
  if (!plan) return std::vector<BucketCounts>(frames.size());
  return bucket_counts_from(plans::py::rows_cells(plans::py::realize(*plan, frames).attr("collect")()), edges,
                            samples.size());
}

std::int64_t missing_count(nb::handle frame, nb::handle name) {
  nb::handle frames[] = {frame};
  const plans::Expr plan =
      missing_count_plan(core::datasets::py::object_text(name), datasets::py::column_type(frame, name));
  return missing_count_from(plans::py::first_cells(plans::py::realize(plan, frames).attr("first")()));
}
double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit) {
  return indicator_rates(frame, {nb::borrow(rows)}, hit).front();
}

// Computes all rates in one job, as averages of a 1/0 indicator. With 5 rows, 4 of them considered
// and 3 of those hits, the rate is 3/4 = 0.75. A null `hit` falls to `otherwise` and counts as 0;
// a None entry in `rows` considers the whole frame; no considered row gives NaN.
std::vector<double> indicator_rates(nb::handle frame, const std::vector<nb::object>& rows, nb::handle hit) {
  nb::module_ f = functions();
  nb::object indicator = f.attr("when")(hit, lit(nb::int_(1))).attr("otherwise")(lit(nb::int_(0)));
  // A row outside the considered ones (a null condition among them) averages as null: not counted.
  nb::list averages;
  for (const nb::object& considered : rows) {
    averages.append(f.attr("avg")(considered.is_none() ? indicator : f.attr("when")(considered, indicator)));
  }
  nb::object row = nb::borrow(frame).attr("select")(averages).attr("first")();
  std::vector<double> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back(row.is_none() ? std::numeric_limits<double>::quiet_NaN() : value_or_nan(row[nb::int_(i)]));
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers::py
