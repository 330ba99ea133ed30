#include "core/snapshots/py/metric_findings.hpp"
#include "common/py/checked_objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/spark_name.hpp"
#include "core/algorithms/family_level.hpp"
#include "core/algorithms/py/confusion_flags.hpp"
#include "core/algorithms/py/rca_metric_tree.hpp"
#include "core/metrics/anderson_darling.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

// Values held in memory (arrays, pandas columns, lists): the counts are taken of these only;
// another backend's frames are measured by their own handlers.
bool in_memory(nb::handle values) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  return nb::isinstance(values, numpy.attr("ndarray")) || nb::isinstance(values, pandas.attr("Series")) ||
         nb::isinstance(values, pandas.attr("DataFrame")) || nb::isinstance<nb::list>(values) ||
         nb::isinstance<nb::tuple>(values);
}

nb::object column_of(nb::handle values) {
  nb::object array = common::py::cached_module("numpy").attr("asarray")(values);
  return array.attr("ravel")();
}

// The value a scan computed for a metric, as a number (NaN for none or a value that is no
// number).
double computed_value(nb::handle computed, nb::handle name) {
  if (!common::py::sequence_contains(computed, name)) return std::nan("");
  nb::object value = computed[name];
  if (value.is_none()) return std::nan("");
  try {
    return real_of(value);
  } catch (nb::python_error& error) {
    // A value that is no number is not tested; an interruption ends the scan.
    if (!error.matches(PyExc_Exception)) throw;
    return std::nan("");
  }
}

// The first line of a Python error as "Type: message" (a Spark error's text goes on with the
// JVM's stack).
std::string error_line(const nb::python_error& error) {
  std::string text = text_of(nb::str(error.value()));
  if (const std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  std::string type = text_of(error.type().attr("__name__"));
  return text.empty() ? type : type + ": " + text;
}

// What the scan says when it cannot count the rows a finding's chance test reads: the findings
// stay, each without that test.
void warn_uncounted(nb::handle cls, const std::string& words, const std::string& where, const std::string& cause) {
  log_warning(cls, "The " + words + " scan could not count " + where + " to test its findings against chance (" +
                       cause + "): its findings are kept without that test.");
}

nb::object rate_record(algorithms::RateTrials rate) {
  return common::py::tuple_of(nb::int_(rate.successes), nb::int_(rate.trials));
}

nb::dict finding_record(const MeasuredMetric& measured, double p_value, double level) {
  nb::dict record = common::py::new_dict();
  record["rows"] = nb::int_(measured.rows);
  if (measured.bounded_mean) {
    record["privileged_rows"] = nb::int_(measured.privileged.trials);
    record["unprivileged_rows"] = nb::int_(measured.unprivileged.trials);
  } else if (measured.gap) {
    record["privileged"] = rate_record(measured.privileged);
    record["unprivileged"] = rate_record(measured.unprivileged);
    record["direction"] = nb::str(gap_direction(measured).c_str());
  } else {
    record["counted"] = rate_record(measured.all);
  }
  record["p_value"] = nb::float_(p_value);
  record["level"] = nb::float_(level);
  return record;
}

// The issue (a frozen record) with its record and overview set; an issue of another kind (a
// user's `update_issues` may append any object) is kept as it is.
// An issue chance explains: its aggregate counts it tested, not found (and, with
// `per_feature`, no longer names its feature where no other issue of it does).
void count_not_found(nb::handle aggregates, nb::handle issue, bool per_feature) {
  nb::object issue_name = issue.attr("name");
  for (nb::handle aggregate : aggregates) {
    if (!aggregate.attr("name").equal(issue_name)) continue;
    const auto issues_found = nb::cast<std::int64_t>(aggregate.attr("issues_found"));
    aggregate.attr("issues_found") = nb::int_(issues_found - 1);
    if (per_feature) {
      nb::object features = aggregate.attr("features");
      if (nb::hasattr(features, "discard")) features.attr("discard")(issue.attr("feature"));
    }
    if (issues_found - 1 <= 0) {
      nb::object segments = aggregate.attr("segments");
      if (nb::hasattr(segments, "discard")) segments.attr("discard")(issue.attr("segment"));
    }
    return;
  }
}

nb::object with_record(nb::handle issue, nb::handle record, nb::handle overview) {
  nb::handle dataclasses = common::py::cached_module("dataclasses");
  if (!common::py::truth(dataclasses.attr("is_dataclass")(issue))) return nb::borrow(issue);
  nb::dict changes = common::py::new_dict();
  changes["record"] = record;
  if (!overview.is_none()) changes["error_overview"] = overview;
  return dataclasses.attr("replace")(issue, **changes);
}

}  // namespace

CountedValues counted_values(nb::handle functions, nb::handle computed, const MetricInputs& inputs,
                             nb::handle bias_params, bool gap, nb::handle cls, const std::string& words) {
  CountedValues counted;
  if (!inputs.predictions.is_valid() || inputs.predictions.is_none() || !inputs.labels.is_valid() ||
      inputs.labels.is_none()) {
    return counted;
  }
  if (gap && (!inputs.protected_values.is_valid() || inputs.protected_values.is_none())) return counted;
  // Columns named in a frame of another backend (a Spark frame) are counted there: one row per
  // distinct (prediction, label, group) with its number of rows, flagged as the rows would be.
  nb::object predictions = inputs.predictions, labels = inputs.labels, protected_values = inputs.protected_values;
  std::vector<std::int64_t> multiplicity;
  const bool named = nb::isinstance<nb::str>(predictions) && nb::isinstance<nb::str>(labels) &&
                     (!gap || nb::isinstance<nb::str>(protected_values)) && inputs.data.is_valid() &&
                     nb::hasattr(inputs.data, "groupBy");
  try {
    if (named) {
      // Each name quoted, so that a dot or a backquote in it names that column, not a field.
      nb::object spark_col = common::py::cached_module("pyspark.sql.functions").attr("col");
      nb::list keys = common::py::new_list();
      const auto key = [&](nb::handle name) {
        keys.append(spark_col(common::spark_quoted_name(nb::cast<std::string>(name))));
      };
      key(predictions);
      key(labels);
      if (gap) key(protected_values);
      nb::list rows =
          nb::borrow<nb::list>(builtin("list")(inputs.data.attr("groupBy")(*keys).attr("count")().attr("collect")()));
      nb::list column[3];
      for (nb::handle row : rows) {
        for (std::size_t k = 0; k < nb::len(keys); ++k) column[k].append(row[nb::int_(k)]);
        multiplicity.push_back(nb::cast<std::int64_t>(row[nb::str("count")]));
      }
      nb::handle numpy = common::py::cached_module("numpy");
      predictions = numpy.attr("asarray")(column[0], "dtype"_a = "object");
      labels = numpy.attr("asarray")(column[1], "dtype"_a = "object");
      if (gap) protected_values = numpy.attr("asarray")(column[2], "dtype"_a = "object");
    } else if (!in_memory(predictions) || !in_memory(labels) || (gap && !in_memory(protected_values))) {
      return counted;
    }
  } catch (nb::python_error& error) {
    // An interruption ends the scan; a failed count leaves its findings untested, and says so.
    if (!error.matches(PyExc_Exception)) throw;
    warn_uncounted(cls, words, "the rows of its predictions and labels on Spark", error_line(error));
    return counted;
  }
  std::optional<std::vector<std::uint8_t>> flags;
  try {
    flags = algorithms::py::confusion_row_flags(
        column_of(predictions), column_of(labels),
        {bias_params.attr("positive_outcome_label"), bias_params.attr("negative_outcome_label"),
         gap ? column_of(protected_values) : nb::object(nb::none()),
         gap ? nb::object(bias_params.attr("privileged")) : nb::object(nb::none()),
         gap ? nb::object(bias_params.attr("unprivileged")) : nb::object(nb::none())});
  } catch (nb::python_error& error) {
    // Rows the counts cannot read are not tested.
    if (!error.matches(PyExc_Exception)) throw;
    warn_uncounted(cls, words, "the outcomes of its rows", error_line(error));
    return counted;
  } catch (std::exception& error) {
    warn_uncounted(cls, words, "the outcomes of its rows", error.what());
    return counted;
  }
  if (!flags) return counted;
  algorithms::GroupedConfusion counts;
  for (std::size_t i = 0; i < flags->size(); ++i) {
    const std::int64_t times = named ? multiplicity[i] : 1;
    for (std::int64_t t = 0; t < times; ++t) counts.add((*flags)[i]);
  }
  for (nb::handle function : functions) {
    nb::object name = callable_name(function);
    if (gap && metrics::py::compares_neighbours(function)) {
      // A gap of the groups' mean consistency, each row's in [0, 1].
      const double found = computed_value(computed, name);
      if (std::isnan(found)) continue;
      MeasuredMetric measured = measured_metric(algorithms::CountedRate::kAccuracy, true, counts);
      measured.bounded_mean = true;
      measured.bounded_value = found;
      measured.privileged = {0, counts.privileged.rows};
      measured.unprivileged = {0, counts.unprivileged.rows};
      counted.emplace(text_of(name), measured);
      continue;
    }
    const std::optional<algorithms::CountedRate> rate = algorithms::py::counted_rate_of(function);
    if (!rate) continue;
    const MeasuredMetric measured = measured_metric(*rate, gap, counts);
    const double value = gap ? std::fabs(measured_value(measured)) : measured_value(measured);
    const double found = computed_value(computed, name);
    // Only where the counts give the very value computed (a handler of the user's may have
    // computed it otherwise).
    if (std::isnan(value) || std::isnan(found) || std::fabs(value - found) > 1e-9) continue;
    counted.emplace(text_of(name), measured);
  }
  return counted;
}

nb::object judged_against_chance(nb::handle result, nb::handle computed, const CountedValues& counted,
                                 long rows_measured) {
  std::size_t tested = 0;
  for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(computed))) {
    if (!std::isnan(computed_value(computed, name))) ++tested;
  }
  const double level = algorithms::family_level(tested);
  nb::list aggregates = nb::borrow<nb::list>(builtin("list")(result.attr("aggregate_issues")));
  nb::list kept = common::py::new_list();
  for (nb::handle issue : nb::borrow<nb::list>(builtin("list")(result.attr("issues")))) {
    nb::object metric = issue.attr("metric");
    const std::string name = metric.is_none() ? std::string() : text_of(callable_name(metric));
    const auto found = counted.find(name);
    if (found == counted.end()) {
      if (rows_measured > 0) {
        nb::dict record = common::py::new_dict();
        record["rows"] = nb::int_(rows_measured);
        kept.append(with_record(issue, record, nb::none()));
      } else {
        kept.append(issue);
      }
      continue;
    }
    nb::object threshold = issue.attr("threshold");
    auto [lower, upper] = split_pair(threshold);
    const Interval bounds{real_of(lower), real_of(upper)};
    const double p_value = crossing_pvalue(found->second, bounds);
    if (p_value < level) {
      kept.append(with_record(issue, finding_record(found->second, p_value, level),
                              nb::str(finding_overview(name, found->second, bounds, p_value, level).c_str())));
      continue;
    }
    count_not_found(aggregates, issue, false);
  }
  return new_scan_result(result.attr("segments"), kept, result.attr("aggregate_issues"), result.attr("metrics"));
}

nb::object ties_judged(nb::handle result, const TiedFeatureCounts& counted, double level, nb::handle cls) {
  nb::list aggregates = nb::borrow<nb::list>(builtin("list")(result.attr("aggregate_issues")));
  nb::list kept = common::py::new_list();
  bool dropped = false;
  for (nb::handle issue : nb::borrow<nb::list>(builtin("list")(result.attr("issues")))) {
    nb::object metric = issue.attr("metric");
    nb::object feature = issue.attr("feature");
    const auto counts = std::find_if(counted.begin(), counted.end(), [&](const auto& entry) {
      return !feature.is_none() && entry.feature.equal(feature);
    });
    if (metric.is_none() || text_of(callable_name(metric)) != "anderson_darling" || counts == counted.end()) {
      kept.append(issue);
      continue;
    }
    if (!counts->counts) {
      // The table gives no significance below its floor of 0.001, so a level below the floor
      // (a scan of more than 50 features) is judged by the statistic's tail beyond the table.
      constexpr double kTableFloor = 0.001;
      const std::optional<double> beyond = metrics::anderson_darling_significance_beyond_table(counts->statistic);
      if (!(level < kTableFloor) || !beyond || *beyond < level) {
        kept.append(issue);
        continue;
      }
      log_info(cls, "Distribution change 'anderson_darling' for " + text_of(feature) + " = " +
                        text_of(issue.attr("metric_value")) +
                        " is at the floor of its table, but the statistic's significance beyond the table (" +
                        text_of(nb::float_(*beyond)) + ") is not below the scan's level " + text_of(nb::float_(level)) +
                        ": the change is within chance and is not reported.");
      count_not_found(aggregates, issue, true);
      dropped = true;
      continue;
    }
    // The splits judge at the scan's family-wise level: the issue's threshold holds the
    // table's floor of 0.001 in its place above 50 features, which the splits need not keep.
    auto [lower, upper] = split_pair(issue.attr("threshold"));
    const double issue_level = std::min(real_of(lower), level);
    double p_value = 1.0;
    {
      nb::gil_scoped_release release;
      // A fixed seed: the same samples give the same answer on every run.
      p_value = metrics::anderson_darling_split_pvalue(*counts->counts, issue_level, 0);
    }
    if (p_value < issue_level) {
      kept.append(issue);
      continue;
    }
    log_info(cls, "Distribution change 'anderson_darling' for " + text_of(feature) + " = " +
                      text_of(issue.attr("metric_value")) +
                      " crosses its default threshold, but the feature holds few distinct values and random splits "
                      "of them give as large a statistic (p of at least " +
                      text_of(nb::float_(p_value)) + "): the change is within chance and is not reported.");
    count_not_found(aggregates, issue, true);
    dropped = true;
  }
  if (!dropped) return nb::borrow(result);
  return new_scan_result(result.attr("segments"), kept, result.attr("aggregate_issues"), result.attr("metrics"));
}

nb::object categories_judged(nb::handle result, nb::handle snapshot, std::size_t tested, nb::handle cls) {
  nb::list issues = nb::borrow<nb::list>(builtin("list")(result.attr("issues")));
  nb::list flagged = common::py::new_list();
  for (nb::handle issue : issues) {
    nb::object metric = issue.attr("metric");
    if (metric.is_none() || issue.attr("feature").is_none()) continue;
    if (text_of(callable_name(metric)) == "missing_categories") flagged.append(issue.attr("feature"));
  }
  if (flagged.size() == 0) return nb::borrow(result);
  nb::tuple found = nb::borrow<nb::tuple>(categories_of_one_side(snapshot, flagged, tested));
  nb::dict categories = nb::borrow<nb::dict>(found[0]);
  nb::list aggregates = nb::borrow<nb::list>(builtin("list")(result.attr("aggregate_issues")));
  nb::list kept = common::py::new_list();
  bool dropped = false;
  for (nb::handle issue : issues) {
    nb::object metric = issue.attr("metric");
    nb::object feature = issue.attr("feature");
    if (metric.is_none() || text_of(callable_name(metric)) != "missing_categories" || !categories.contains(feature)) {
      kept.append(issue);
      continue;
    }
    const double beyond = static_cast<double>(nb::len(nb::object(categories[feature][nb::int_(1)])));
    auto [lower, upper] = split_pair(issue.attr("threshold"));
    if (beyond > real_of(upper) || beyond < real_of(lower)) {
      kept.append(issue);
      continue;
    }
    log_info(cls, "Categorical data 'missing_categories' for " + text_of(feature) + " = " +
                      text_of(issue.attr("metric_value")) +
                      " crosses its default threshold, but the base's values seen once explain all but " +
                      std::to_string(static_cast<long long>(beyond)) +
                      " of them (two samples of a long list share few values): the change is within chance and is "
                      "not reported.");
    count_not_found(aggregates, issue, true);
    dropped = true;
  }
  if (!dropped) return nb::borrow(result);
  return new_scan_result(result.attr("segments"), kept, result.attr("aggregate_issues"), result.attr("metrics"));
}

}  // namespace pellar::core::snapshots::py
