/*
 * Builds and runs two-step metric scans: a calculation step writes its results to the pipeline's
 * store under "metrics", and a threshold step reads them back and records issues. The store is the
 * link between the two, so the calculation has to come first in the step list. The time-series
 * calculation also stores "within_chance", the default-bound crossings that chance explains, which
 * the threshold step consults when it uses the default table. The pipelines' constructors create
 * the store and keep the arguments; `init_steps` later turns those arguments into the two steps.
 */
#include "core/pipelines/py/domain_metric_pipelines.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issues.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/timeseries_metrics.hpp"
#include "core/pipelines/domain_metric_tables.hpp"
#include "core/pipelines/timeseries_chance.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/metric_issues_pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::real_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

namespace {

constexpr const char* kRecommenderMetrics = "pellar_navlet._native.core.metrics.recommender";
constexpr const char* kTimeseriesMetrics = "pellar_navlet._native.core.metrics.timeseries";
// Shared by the recommender threshold step and its pipeline, which both refuse this combination,
// so the caller reads the same message from either.
constexpr const char* kBothIgnored = "Both the upper and lower threshold cannot be ignored.";

// The key object itself is the exception's argument, so Python code that catches the KeyError gets
// the original key back rather than a text of it.
[[noreturn]] void raise_key_error(nb::handle key) {
  PyErr_SetObject(PyExc_KeyError, key.ptr());
  throw nb::python_error();
}

nb::object registry(const char* module, const char* name) { return metrics::py::family_module(module).attr(name); }

// The data arguments among `data_names` that `metric` requires and the call would give as
// None or not at all. A built-in is read from the table; a user's function from its
// signature (one that cannot be read needs nothing).
std::vector<std::string> absent_data(nb::handle metric, const nb::dict& call,
                                     std::initializer_list<const char*> data_names) {
  // Decorators made with `functools.wraps` leave the inner function in `__wrapped__`. Following
  // the chain to its end lets a decorated built-in still be recognised by its type below.
  nb::object target = nb::borrow(metric);
  while (nb::hasattr(target, "__wrapped__")) target = target.attr("__wrapped__");
  // A key that is missing and a key set to None count alike, so callers may fill `named` with None
  // for data they don't have.
  auto absent = [&](const char* name) { return !call.contains(name) || nb::object(call[name]).is_none(); };
  std::vector<std::string> missing;
  const std::string_view type_name = Py_TYPE(target.ptr())->tp_name;
  // nanobind's function type carries "nb_func" in its name. For such a function the built-in table
  // alone decides, and `data_names` is not consulted.
  if (type_name.find("nb_func") != std::string_view::npos) {
    for (std::string_view name : pipelines::builtin_data_arguments(text_of(target.attr("__name__")))) {
      if (absent(std::string(name).c_str())) missing.emplace_back(name);
    }
    return missing;
  }
  nb::object parameters;
  try {
    parameters = common::py::cached_module("inspect").attr("signature")(target).attr("parameters");
  } catch (nb::python_error& error) {
    // `inspect.signature` raises ValueError or TypeError for callables it cannot describe. These
    // are reported as lacking nothing, so the metric is still called; other errors go on to the
    // caller.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    return missing;
  }
  // `Parameter.empty` is the marker for "no default". It is compared by identity, because a
  // default may be an object whose `==` does not give a plain bool.
  nb::object empty = common::py::cached_module("inspect").attr("Parameter").attr("empty");
  for (const char* name : data_names) {
    nb::object parameter = parameters.attr("get")(name);
    // Only a parameter without a default is required. For `def f(dataset, predictions=None)` with
    // both data given as None, just `dataset` is reported; a name the function doesn't take gives
    // None from `get` and is passed over.
    if (parameter.is_none() || !parameter.attr("default").is(empty)) continue;
    if (absent(name)) missing.emplace_back(name);
  }
  return missing;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  // The separator goes in only once something has been written: {"pred", "label"} becomes "pred,
  // label", and an empty list gives an empty text.
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// None reads as an empty mapping, so a loop over the result simply does nothing.
nb::dict as_dict(nb::handle mapping) { return mapping.is_none() ? nb::dict() : common::py::as_dict(mapping); }

// The value of each selected metric under its name, each called with `named` and the step's
// extra keywords; a metric whose data is not given is skipped, with a line naming what it lacks.
nb::dict metric_values(nb::handle selected, const nb::dict& named, nb::handle extras,
                       std::initializer_list<const char*> data_names, nb::handle log) {
  nb::dict values;
  for (nb::handle metric : selected) {
    nb::object name = metric.attr("__name__");
    nb::dict call = common::py::as_dict(named);
    // The merged dictionary serves the check for missing data. The extras go in last and win over
    // a named value, so data passed only as a step keyword counts as given. `borrow` neither
    // checks nor converts the type, so `extras` must already be a dict.
    call.update(nb::borrow<nb::dict>(extras));
    const std::vector<std::string> missing = absent_data(metric, call, data_names);
    if (!missing.empty()) {
      // A skipped metric gets no key in the result at all, rather than a None value, so a later
      // step that walks the results never meets it.
      log.attr("info")("Skipped " + text_of(name) + ": no " + joined(missing) + " given.");
      continue;
    }
    // What gets stored is the `value` of the object the metric returns, not that object. Two
    // selected metrics with the same `__name__` would share one key, and the later one would stay.
    values[name] =
        call_with_extras(metric, nb::tuple(), common::py::as_dict(named), extras, text_of(name).c_str()).attr("value");
  }
  return values;
}

// The default time-series threshold table, a fresh copy on every call.
nb::dict default_timeseries_thresholds() {
  auto bound = [](std::optional<double> value) -> nb::object {
    if (!value) return nb::none();
    if (*value == 0.0) return nb::int_(0);  // the table's zeros are integers
    return nb::float_(*value);
  };
  nb::dict table;
  for (const pipelines::ProfileBound& row : pipelines::default_timeseries_bounds()) {
    // The text is built from pointer and length because a `string_view` need not end in a null
    // character.
    nb::str profile(row.profile.data(), row.profile.size());
    // The rows are flat, one for each (profile, key), so a profile can come up again. Its inner
    // dictionary is made at the first row only; making it again would drop the keys already
    // entered.
    if (!table.contains(profile)) table[profile] = nb::dict();
    table[profile][nb::str(row.key.data(), row.key.size())] = nb::make_tuple(bound(row.lower), bound(row.upper));
  }
  return table;
}

// The values of a profile's series as numbers; none when they are not numbers.
std::optional<std::vector<double>> numbers_of(nb::handle data) {
  try {
    nb::object series = metrics::py::to_series(data);
    // The conversion to float64 is what rejects series that hold no numbers: it raises, and the
    // handlers below turn that into an empty result.
    nb::object array =
        common::py::cached_module("numpy").attr("ascontiguousarray")(series.attr("to_numpy")("dtype"_a = "float64"));
    return nb::cast<std::vector<double>>(array.attr("tolist")());
  } catch (nb::python_error& error) {
    // Errors outside `Exception`, such as KeyboardInterrupt, are passed on, so a user can still
    // stop the run here.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (nb::cast_error&) {
  }
  return std::nullopt;
}

// A period's values and its residuals (predictions minus values, aligned as the over-fitting
// check aligns them) as numbers; none when either is not given or not numbers.
std::optional<std::pair<std::vector<double>, std::vector<double>>> period_of(nb::handle data, nb::handle predictions) {
  // Tested before any conversion, so a model without predictions, or a run without a comparison
  // dataset, takes the quiet way out.
  if (data.is_none() || predictions.is_none()) return std::nullopt;
  std::optional<std::vector<double>> actual = numbers_of(data);
  std::optional<std::vector<double>> residuals;
  try {
    // Python's own subtraction is used so that the series' alignment rules apply. Subtracting the
    // converted vectors would pair values by position instead.
    residuals = numbers_of(common::py::cached_module("operator")
                               .attr("sub")(metrics::py::to_series(predictions), metrics::py::to_series(data)));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
  if (!actual || !residuals) return std::nullopt;
  return std::pair{std::move(*actual), std::move(*residuals)};
}

// The upper bound of the default table's entry for `key` of `profile`.
double default_upper_bound(std::string_view profile, std::string_view key) {
  for (const ProfileBound& bound : default_timeseries_bounds()) {
    // A matching row without an upper bound is passed over. If no row qualifies, the function
    // throws rather than returning a number that could be mistaken for a bound.
    if (bound.profile == profile && bound.key == key && bound.upper) return *bound.upper;
  }
  throw common::InvalidArgument("The default time-series table has no upper bound for " + std::string(key) + ".");
}

// The default bounds' crossings that chance explains on the series of `named` (profile name
// -> result keys): the seasonal shares of a series whose places in the season do not differ,
// the z-score outliers of a series whose values a clean sample reaches, the unit root of a
// seasonal series that its levelled places do not keep, and the training
// error of a model whose test error is not beyond it.
nb::dict timeseries_within_chance(const nb::dict& results, const nb::dict& named, const nb::dict& extras) {
  nb::dict within;
  // The step's keyword when given, else the fallback. A keyword given as None stays None and then
  // fails the type checks below, which leaves out the tests that depend on it.
  auto option = [&](const char* name, nb::object fallback) {
    return extras.contains(name) ? nb::object(extras[name]) : fallback;
  };
  // True only when the profile ran, returned a dict and holds a number under the key. Bools are
  // excluded by hand because Python counts them as numbers.
  auto computed = [&](const char* profile, const char* key) {
    if (!results.contains(profile) || !PyDict_Check(nb::object(results[profile]).ptr())) return false;
    nb::object value = results[profile].attr("get")(key);
    return !value.is_none() && PyNumber_Check(value.ptr()) && !PyBool_Check(value.ptr());
  };
  constexpr const char* kOverfitting = "rca_model_overfitting_check_profile";
  // This comes first because it does its own conversion of both periods. Its entry therefore
  // survives the early return below, which is taken when the main series is not numeric.
  if (computed(kOverfitting, "wMAPE_train")) {
    const auto train = period_of(named["dataset"], named["predictions"]);
    const auto test = period_of(named["comparison_dataset"], named["comparison_dataset_predictions"]);
    if (train && test && training_error_within_chance(train->first, train->second, test->first, test->second)) {
      // The keys are kept in a tuple, even a single one, because the threshold step asks whether a
      // key is contained in the entry.
      within[kOverfitting] = nb::make_tuple("wMAPE_train");
    }
  }
  const std::optional<std::vector<double>> values = numbers_of(named["dataset"]);
  if (!values) return within;
  nb::object period = option("period", nb::int_(7));
  // Python's bool is a subclass of int, so without the second check `True` would pass as a period
  // of 1.
  if (PyLong_Check(period.ptr()) && !PyBool_Check(period.ptr())) {
    const auto seasonal = {std::pair{"regularity_stl_decomposition_profile", "seasonality_ratio"},
                           std::pair{"rca_seasonality_strength_check_profile", "stvr"}};
    std::optional<double> pvalue;
    // Computed at the first request and then kept, so the seasonal shares and the stationarity
    // check use one value, and nothing is computed when none of those profiles ran.
    auto places_pvalue = [&] {
      if (!pvalue) pvalue = seasonal_places_pvalue(*values, nb::cast<std::int64_t>(period));
      return *pvalue;
    };
    for (auto [profile, key] : seasonal) {
      if (!computed(profile, key)) continue;
      // A p-value above the level means that differences between the season's places are no more
      // than chance would give, so the seasonal share is excused. The stationarity check below
      // asks for the opposite (`<=`), so one series never gets both kinds of excuse.
      if (places_pvalue() > kTimeseriesChanceLevel) within[profile] = nb::make_tuple(key);
    }
    // A unit root the Dickey-Fuller test keeps by the season alone: the series has a season
    // beyond chance, and with its seasons' places levelled the test rejects the unit root.
    constexpr const char* kStationarity = "regularity_stationarity_checks_profile";
    // The level comes from the default table, so the check follows a change made there. It is
    // looked up before asking whether the profile ran, so the table must keep an upper bound for
    // this key.
    const double level = default_upper_bound(kStationarity, "adf_pvalue");
    // The conditions run from cheap to costly: a stored value above the level, then a season
    // beyond chance. Only then is the series levelled and the Dickey-Fuller test run again.
    if (computed(kStationarity, "adf_pvalue") && real_of(results[kStationarity].attr("get")("adf_pvalue")) > level &&
        places_pvalue() <= kTimeseriesChanceLevel) {
      const std::vector<double> levelled = without_seasonal_places(*values, nb::cast<std::int64_t>(period));
      nb::object adf = common::py::cached_module("statsmodels.tsa.stattools")
                           .attr("adfuller")(nb::cast(levelled), "autolag"_a = "AIC", "result_object"_a = false);
      // Index 1 of the `adfuller` result is the p-value. At or below the level, the unit root is
      // rejected once the season is levelled out, so the season accounts for the stored crossing.
      if (real_of(adf[1]) <= level) within[kStationarity] = nb::make_tuple("adf_pvalue");
    }
  }
  constexpr const char* kConsistency = "anomalies_value_consistency_profile";
  nb::object method = option("method", nb::str("zscore"));
  nb::object threshold = option("z_threshold", nb::float_(3.0));
  // The order matters: `lower()` is called only on a string. The comparison ignores case, so
  // "ZScore" qualifies, while another outlier method leaves its count to the plain bounds.
  if (computed(kConsistency, "num_of_outliers") && nb::isinstance<nb::str>(method) &&
      text_of(method.attr("lower")()) == "zscore" && PyNumber_Check(threshold.ptr())) {
    if (zscore_outliers_within_chance(*values, real_of(threshold))) {
      within[kConsistency] = nb::make_tuple("num_of_outliers");
    }
  }
  return within;
}

}  // namespace

// ---------------------------------------------------------------- the interval form

void RecommenderTestMetricIssue::init(nb::handle self, nb::object threshold_interval, nb::object metric_thresholds,
                                      nb::object metrics_list, nb::object ignore_lower_threshold,
                                      nb::object ignore_upper_threshold) {
  Step::check_concrete(self);
  // Both sides ignored would leave a low value without an aggregate to count it.
  if (common::py::truth(ignore_lower_threshold) && common::py::truth(ignore_upper_threshold))
    throw common::InvalidArgument(kBothIgnored);
  // The right-hand side of an assignment is evaluated first, so `metric_test` can throw before the
  // native part exists. The cast limits the assignment to the `MetricTest` base and leaves the
  // `Step` part as it was constructed.
  static_cast<MetricTest&>(being_set_up<RecommenderTestMetricIssue>(self)) =
      metric_test(std::move(threshold_interval), std::move(metric_thresholds), std::move(metrics_list),
                  std::move(ignore_lower_threshold), std::move(ignore_upper_threshold));
}

void RecommenderTestMetricIssue::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  run_metric_test(native<RecommenderTestMetricIssue>(self), log, pipeline, false);
}

// ---------------------------------------------------------------- the profile form

void TimeseriesTestMetricIssue::init(nb::handle self, nb::object threshold_lookup, nb::object metrics_list) {
  Step::check_concrete(self);
  // An empty lookup counts as none given, so `{}` selects the default table rather than switching
  // the tests off.
  const bool no_lookup = threshold_lookup.is_none() || !common::py::truth(threshold_lookup);
  TimeseriesTestMetricIssue& step = being_set_up<TimeseriesTestMetricIssue>(self);
  step.metrics_list = metrics_list;
  step.threshold_lookup = no_lookup ? nb::object(default_timeseries_thresholds()) : threshold_lookup;
  // Remembered because the threshold table alone no longer tells where it came from, and `run`
  // applies the chance results to the default table only.
  step.default_table = no_lookup;
}

void TimeseriesTestMetricIssue::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const TimeseriesTestMetricIssue& step = native<TimeseriesTestMetricIssue>(self);
  nb::dict metrics_lookup;
  // Indexed by `__name__`, the same key the calculation step stores results under. With two
  // metrics of one name, the later one is used.
  for (nb::handle metric : step.metrics_list) metrics_lookup[metric.attr("__name__")] = metric;
  nb::object store = store_of(pipeline);
  add_metric_segments(store, pipeline, metrics_lookup.keys());

  // The table's (profile, key) entries of every computed profile, in the store's order.
  std::vector<ProfileEntry> entries;
  // Runs parallel to `entries`: the same index means the same (profile, key). The two must be
  // appended together, since the plan refers to entries by index.
  std::vector<MetricIssueSource> sources;
  nb::object lookup = step.threshold_lookup;
  // The default table's crossings that chance explains on the series; a caller's own bounds
  // are taken as given.
  nb::object chance = step.default_table ? store_get(store, "within_chance", nb::none()) : nb::none();
  const nb::dict within = chance.is_none() ? nb::dict() : common::py::as_dict(chance);
  for (auto [profile, result] : as_dict(store_entry(store, "metrics"))) {
    // A stored profile that the table doesn't mention is not tested. A table profile without a
    // stored result is never reached, because the loop walks the stored results.
    if (!common::py::sequence_contains(lookup, profile)) continue;
    for (auto [key, pair] : as_dict(lookup[profile])) {
      // A profile that is both stored and in the table must also be in the metrics list, as its
      // metric object is needed for the issue record. The check sits in the inner loop, so a
      // profile with no keys in the table passes.
      if (!metrics_lookup.contains(profile)) raise_key_error(profile);
      ProfileEntry entry{text_of(key), std::nullopt, std::nullopt, std::nullopt};
      auto [lower, upper] = split_pair(pair);
      // With both bounds None there is nothing to compare, so the value is neither read nor warned
      // about; the entry still goes to the plan without value or bounds.
      if (!lower.is_none() || !upper.is_none()) {
        // A result without `get`, such as a plain number or None, is treated like a dict that
        // lacks the key: a warning, and no test.
        nb::object value = nb::hasattr(result, "get") ? nb::object(result.attr("get")(key)) : nb::none();
        if (value.is_none()) {
          log.attr("warning")("The value " + entry.key + " of " + text_of(profile) +
                              " was not computed; it is not tested.");
        } else {
          entry.value = real_of(value);
        }
        // The bounds of an entry that is not tested are never read.
        auto bound = [&](nb::handle given) -> std::optional<double> {
          if (given.is_none()) return std::nullopt;
          // NaN records that a bound was given without converting it, so an unreadable bound
          // cannot stop the run here. For the pair (None, 5) and a value that was not computed,
          // `lower` stays empty and `upper` is NaN.
          return entry.value ? real_of(given) : NAN;
        };
        entry.lower = bound(lower);
        entry.upper = bound(upper);
        // The entry is marked, not dropped, so the plan can still count it as tested.
        entry.within_chance = within.contains(profile) && common::py::sequence_contains(within[profile], key);
      }
      entries.push_back(std::move(entry));
      sources.push_back({nb::borrow(key), nb::borrow(result), nb::borrow(pair), metrics_lookup[profile]});
    }
  }
  const ProfilePlan profile = plan_profile_issues(entries);

  const PipelineCalls calls(pipeline);
  nb::list rows;
  for (std::size_t t = 0; t < profile.tested_entries.size(); ++t) {
    const std::string& issue = profile.plan.outcomes[t].issue_name;
    // `outcomes` is indexed by test, `sources` by entry, and `tested_entries` leads from one to
    // the other. If entry 1 of three was not tested, `tested_entries` is {0, 2} and outcome 1
    // belongs to `sources[2]`. An empty issue name means nothing to record.
    if (!issue.empty()) record_metric_issue(calls, rows, issue, sources[profile.tested_entries[t]]);
  }
  record_metric_aggregates(calls, profile.plan.aggregates, sources);
  // Stored even when no issue was found, in which case the rows are empty.
  store_issue_summary(store, rows);
}

// ---------------------------------------------------------------- the calculation steps

void CalculateTimeseriesMetrics::init(nb::handle self, nb::object dataset, nb::object comparison_dataset,
                                      nb::object metric_filter, nb::kwargs kwargs) {
  Step::check_concrete(self);
  CalculateTimeseriesMetrics& step = being_set_up<CalculateTimeseriesMetrics>(self);
  step.dataset = dataset;
  step.comparison_dataset = comparison_dataset;
  step.metric_filter = metric_filter;
  step.kwargs = nb::dict(kwargs);
}

void CalculateTimeseriesMetrics::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  CalculateTimeseriesMetrics& step = native<CalculateTimeseriesMetrics>(self);
  nb::object profiles = select_metrics(registry(kTimeseriesMetrics, "TIMESERIES_METRICS_REGISTRY"), step.metric_filter);
  // Written back to the step on every run, before the metrics are called, so the selection can be
  // read even if one of them throws.
  step.metrics = profiles;
  nb::object dataset = step.dataset;
  nb::object comparison = step.comparison_dataset;
  nb::dict named;
  // `data` is required, and its absence raises AttributeError. Predictions and the time column are
  // optional and become None, which the check for missing data understands.
  named["dataset"] = nb::object(dataset.attr("data"));
  named["predictions"] = nb::getattr(dataset, "predictions", nb::none());
  named["date_col"] = nb::getattr(dataset, "time_identifier", nb::none());
  named["comparison_dataset"] = comparison.is_none() ? nb::none() : nb::object(comparison.attr("data"));
  named["comparison_dataset_predictions"] =
      comparison.is_none() ? nb::none() : nb::getattr(comparison, "predictions", nb::none());
  // `date_col` is not in this list, so for a user's function a missing time column is no reason to
  // skip; the function is called with None.
  nb::dict results =
      metric_values(profiles, named, step.kwargs,
                    {"dataset", "predictions", "comparison_dataset", "comparison_dataset_predictions"}, log);
  nb::object store = store_of(pipeline);
  // Stored before the chance tests below, so the results are already in place should one of those
  // raise.
  set_store_entry(store, "metrics", results);
  log.attr("info")("Computed drift metrics for the encodings dataset " + text_of(store_entry(store, "metrics")));
  nb::dict within = timeseries_within_chance(results, named, nb::borrow<nb::dict>(step.kwargs));
  // Stored even when empty, so that a repeated run on the same store doesn't leave the threshold
  // step with the entry of the run before.
  set_store_entry(store, "within_chance", within);
  if (within.size() > 0) {
    log.attr("info")("Chance explains these values on the series; they are counted tested, not reported: " +
                     text_of(within));
  }
}

void CalculateRecommenderAccuracyMetrics::init(nb::handle self, nb::object pred, nb::object label,
                                               nb::object item_metadata, nb::object relevance_threshold,
                                               nb::object metric_filter, nb::kwargs kwargs) {
  Step::check_concrete(self);
  // Predictions and labels are checked here, ahead of the native part, so a dataset without them
  // fails while the steps are being built and not during the run.
  if (pred.is_none()) throw common::InvalidArgument("Input dataset needs to have recommendation predictions.");
  if (label.is_none()) {
    throw common::InvalidArgument("Output labels/values need to be specified in order to  calculate accuracy metrics.");
  }
  CalculateRecommenderAccuracyMetrics& step = being_set_up<CalculateRecommenderAccuracyMetrics>(self);
  step.pred = pred;
  step.label = label;
  step.item_metadata = item_metadata;
  step.relevance_threshold = relevance_threshold;
  step.metric_filter = metric_filter;
  step.kwargs = nb::dict(kwargs);
}

void CalculateRecommenderAccuracyMetrics::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  CalculateRecommenderAccuracyMetrics& step = native<CalculateRecommenderAccuracyMetrics>(self);
  nb::object metrics =
      select_metrics(registry(kRecommenderMetrics, "RECOMMENDER_METRICS_REGISTRY"), step.metric_filter);
  step.metrics = metrics;
  nb::dict named;
  named["pred"] = step.pred;
  named["label"] = step.label;
  named["item_metadata"] = step.item_metadata;
  named["relevance_threshold"] = step.relevance_threshold;
  // `pred_test` and `label_test` are not in `named`, so they count as given only when they arrive
  // through the step's keywords.
  nb::dict values =
      metric_values(metrics, named, step.kwargs, {"pred", "label", "item_metadata", "pred_test", "label_test"}, log);
  nb::object store = store_of(pipeline);
  set_store_entry(store, "metrics", values);
  log.attr("info")("Computed accuracy metrics for the recommender dataset " + text_of(store_entry(store, "metrics")));
}

// ---------------------------------------------------------------- the pipelines

void TimeseriesPipeline::init(nb::handle self, nb::object dataset, nb::object issue_storage_limit,
                              nb::object metric_filter, nb::object threshold_lookup, nb::object comparison_dataset,
                              nb::kwargs kwargs) {
  nb::object store = core::store::py::new_store();
  nb::dict named;
  named["store"] = store;
  named["issue_storage_limit"] = issue_storage_limit;
  // The keywords go to the base here and are also kept below, because `init_steps` hands them on
  // as extras to both steps. The tag is added after this call, once the base has been set up.
  initialize_base(self, named, kwargs);
  PipelineCalls(self).add_tag(nb::str("Timeseries pipeline."));
  TimeseriesPipeline& own = being_set_up<TimeseriesPipeline>(self);
  own.dataset = dataset;
  own.comparison_dataset = comparison_dataset;
  own.metric_filter = metric_filter;
  own.threshold_lookup = threshold_lookup;
  own.kwargs = nb::dict(kwargs);
}

void TimeseriesPipeline::init_steps(nb::handle self) {
  // Steps already present are kept, so calling this again neither rebuilds nor replaces them.
  if (Pipeline::has_steps(self)) return;
  const TimeseriesPipeline& own = native<TimeseriesPipeline>(self);
  nb::object extras = own.kwargs;
  nb::dict calculate;
  calculate["dataset"] = own.dataset;
  calculate["comparison_dataset"] = own.comparison_dataset;
  calculate["metric_filter"] = own.metric_filter;
  nb::list built;
  built.append(call_with_extras(nb::type<CalculateTimeseriesMetrics>(), nb::tuple(), calculate, extras, "__init__"));
  nb::dict test;
  // The test gets the whole registry, not the filtered selection. That is harmless for profiles
  // the filter left out: they have no stored result, so the step never reaches them.
  test["metrics_list"] = registry(kTimeseriesMetrics, "TIMESERIES_METRICS_REGISTRY");
  // May be None, in which case the step takes the default table and applies the chance results.
  test["threshold_lookup"] = own.threshold_lookup;
  built.append(call_with_extras(nb::type<TimeseriesTestMetricIssue>(), nb::tuple(), test, extras, "__init__"));
  // Set only after both steps are built; if either constructor throws, the pipeline still has no
  // steps and a later call starts afresh.
  Pipeline::set(self, &Pipeline::steps, built);
}

void RecommenderAccuracyMetricsScanPipeline::init(nb::handle self, nb::object dataset, nb::object issue_storage_limit,
                                                  nb::object metric_kwargs, nb::kwargs kwargs) {
  nb::object options = metric_kwargs.is_none() ? nb::object(nb::dict()) : metric_kwargs;
  // The lower side is ignored by default, so {"ignore_upper_threshold": True} alone is refused;
  // testing only the lower side also needs "ignore_lower_threshold" set to False. These defaults
  // serve this check and are not written into the options.
  const bool ignore_lower = common::py::truth(options.attr("get")("ignore_lower_threshold", true));
  const bool ignore_upper = common::py::truth(options.attr("get")("ignore_upper_threshold", false));
  if (ignore_lower && ignore_upper) throw common::InvalidArgument(kBothIgnored);
  if (dataset.is_none()) {
    throw common::InvalidArgument("A " + class_name_of(self) + " object needs a Dataset object to read data from.");
  }
  nb::object store = core::store::py::new_store();
  // The dataset is kept in the store and not as a member; `init_steps` reads it back from there,
  // so this entry must be set before the steps are built.
  set_store_entry(store, "dataset", dataset);
  nb::dict named;
  named["store"] = store;
  named["issue_storage_limit"] = issue_storage_limit;
  initialize_base(self, named, kwargs);
  PipelineCalls(self).add_tag(nb::str("scan recommender accuracy metrics pipeline"));
  being_set_up<RecommenderAccuracyMetricsScanPipeline>(self).metric_kwargs = options;
}

void RecommenderAccuracyMetricsScanPipeline::init_steps(nb::handle self) {
  if (Pipeline::has_steps(self)) return;
  nb::object dataset = store_entry(Pipeline::get(self, &Pipeline::store), "dataset");
  nb::object options = native<RecommenderAccuracyMetricsScanPipeline>(self).metric_kwargs;
  nb::dict calculate;
  calculate["pred"] = nb::object(dataset.attr("recommendation_scores"));
  calculate["label"] = nb::object(dataset.attr("engagement_scores"));
  calculate["item_metadata"] = nb::object(dataset.attr("item_metadata"));
  // The step's constructor has no parameter for this column or the user column, so both land in
  // its keywords and reach the metrics as extras.
  calculate["item_col"] = nb::object(dataset.attr("item_identifier"));
  calculate["user_col"] = nb::object(dataset.attr("user_identifier"));
  nb::list built;
  // The same options go to both steps, so one dictionary carries the metrics' keywords as well as
  // the threshold settings.
  built.append(
      call_with_extras(nb::type<CalculateRecommenderAccuracyMetrics>(), nb::tuple(), calculate, options, "__init__"));
  nb::dict test;
  test["metrics_list"] = registry(kRecommenderMetrics, "RECOMMENDER_METRICS_REGISTRY");
  built.append(call_with_extras(nb::type<RecommenderTestMetricIssue>(), nb::tuple(), test, options, "__init__"));
  Pipeline::set(self, &Pipeline::steps, built);
}

}  // namespace pellar::core::pipelines::py
