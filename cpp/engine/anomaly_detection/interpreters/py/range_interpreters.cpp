/*
 * Interprets numeric ranges, date ranges, correlations and feature anomalies, each into a tuple of
 * findings or texts and a dict for lookup. Each function first stores the results on the
 * interpreter, then walks them and skips the entries it cannot use. The sentences come from the
 * finding texts; the summaries keep the original Python objects. Unlike the expectation
 * interpreters, these produce no expectation records.
 */
#include <string>

#include "common/py/conversions.hpp"
#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/interpreters/py/result_interpreters.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

using common::py::text_of;
namespace {

BaseInterpreter& base_state(nb::handle self) { return *nb::inst_ptr<BaseInterpreter>(self); }

/// The distinct items of `values`, in order of first appearance.
nb::list distinct(nb::handle values) {
  // A dict keeps the first of equal keys in insertion order, which does the work here. The items
  // must therefore be hashable.
  return nb::list(common::py::cached_module("builtins").attr("dict").attr("fromkeys")(values));
}

/// A value as a tuple: a list or tuple becomes the tuple of its elements, anything else a
/// one-element tuple.
nb::tuple wrapped(nb::handle value) {
  // Lists are not hashable, so `interpret_feature_anomalies` passes its values through here before
  // `distinct`.
  if (nb::isinstance<nb::tuple>(value)) return nb::borrow<nb::tuple>(value);
  if (nb::isinstance<nb::list>(value)) return nb::steal<nb::tuple>(PyList_AsTuple(value.ptr()));
  return nb::make_tuple(value);
}

nb::object first_element(nb::handle value) {
  // Gives the same element as `wrapped(value)[0]`, so a raw value can be compared with an extreme
  // taken from the wrapped ones. An empty list or tuple raises an index error.
  if (nb::isinstance<nb::list>(value) || nb::isinstance<nb::tuple>(value)) return value[0];
  return nb::borrow(value);
}

}  // namespace

int CorrelationInterpreter::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, results);
}
void CorrelationInterpreter::clear() { results = nb::object(); }

// The length of a frame is its row count. Taking it here means that a value without a length, None
// included, already fails at construction.
MultivariateFeatureAnomalyInterpreter::MultivariateFeatureAnomalyInterpreter(nb::object data_)
    : BaseInterpreter(data_), total_data_points(static_cast<std::int64_t>(nb::len(data_))) {}

nb::tuple interpret_numeric_range(nb::handle self, nb::handle results) {
  base_state(self).results = nb::borrow(results);
  nb::list findings;
  nb::dict summary;
  for (nb::handle item : results.attr("items")()) {
    nb::handle column = item[0];
    nb::handle result = item[1];
    if (!is_mapping(result)) continue;
    const std::string column_text = text_of(column);
    nb::dict entry;
    // The presence of the key decides, not its value: with a false flag the column gets a summary
    // entry but no finding, and its minimum and maximum are not looked at.
    if (nb::cast<bool>(result.attr("__contains__")("all_positive"))) {
      nb::object flag = result["all_positive"];
      entry["all_positive"] = flag;
      if (common::py::truth(flag)) {
        entry["recommendation"] = ">0";
        findings.append(as_tuple(positive_finding(column_text)));
      }
      summary[column] = entry;
      continue;
    }
    nb::object low = get_or(result, "min_value", nb::none());
    nb::object high = get_or(result, "max_value", nb::none());
    // Both limits are needed. A result with a minimum of 3 and no maximum takes the default range,
    // and the 3 does not appear in the output.
    if (!low.is_none() && !high.is_none()) {
      const std::string range = range_text(text_of(low), text_of(high));
      findings.append(as_tuple(within_range_finding(column_text, range)));
      entry["min_value"] = low;
      entry["max_value"] = high;
      entry["recommendation"] = range;
    } else {
      findings.append(as_tuple(default_range_finding(column_text)));
      entry["min_value"] = -10;
      entry["max_value"] = 10;
      entry["recommendation"] = "[-10, 10]";
    }
    summary[column] = entry;
  }
  return nb::make_tuple(findings, summary);
}

nb::tuple interpret_date_range(nb::handle self, nb::handle results) {
  base_state(self).results = nb::borrow(results);
  nb::list findings;
  nb::dict summary;
  for (nb::handle item : results.attr("items")()) {
    nb::handle column = item[0];
    nb::handle result = item[1];
    // The outlier values decide whether a result is a date-range one. The median and both bounds
    // are then read by subscript, so a result that has the first key must have the other three or
    // the lookup raises.
    if (!is_mapping(result) || !nb::cast<bool>(result.attr("__contains__")("outlier_values"))) continue;
    nb::object values = result["outlier_values"];
    // Counts flagged values with their repeats: two equal dates and a third give a count of 3 and
    // a unique list of 2.
    const std::size_t count = nb::len(values);
    nb::list unique = distinct(values);
    nb::object median = result["median_date"];
    nb::object lower = result["lower_bound"];
    nb::object upper = result["upper_bound"];
    nb::dict entry;
    entry["outlier_count"] = count;
    entry["unique_outlier_values"] = unique;
    entry["median_date"] = median;
    entry["lower_bound"] = lower;
    entry["upper_bound"] = upper;
    summary[column] = entry;
    // The bounds are converted even for a count of 0, because both sentences name the range.
    findings.append(as_tuple(date_range_finding(count, text_of(column), calendar_date(lower), calendar_date(upper),
                                                count == 0 ? "" : nb::cast<std::string>(nb::repr(unique)))));
  }
  return nb::make_tuple(findings, summary);
}

nb::tuple interpret_correlation(nb::handle self, nb::handle results, nb::handle target_variable,
                                nb::handle input_features) {
  nb::inst_ptr<CorrelationInterpreter>(self)->results = nb::borrow(results);
  nb::list findings;
  nb::list high;
  nb::dict summary;
  // The list goes into the summary while still empty; the later appends reach it there because
  // both names refer to one object.
  summary["high_correlations"] = high;
  // None and an empty collection both count as not given, which rules out the redundancy advice;
  // the target is treated the same way below.
  const bool features_given = !input_features.is_none() && common::py::truth(input_features);
  const bool target_given = !target_variable.is_none() && common::py::truth(target_variable);
  nb::object correlations = results["correlations"];
  for (nb::handle entry : correlations) {
    // Whether a correlation is high was settled by the test; here its flag is followed and no
    // threshold is applied.
    if (!common::py::truth(nb::object(entry["warning"]))) continue;
    auto [first, second] = unpack_pair(nb::object(entry["columns"]));
    nb::object value = entry["correlation_value"];
    const double correlation = number_of(value);
    // For the pair (age, price) with target price and input features [age], the pair is not made
    // of two inputs, so the advice is leakage. With [age, price] it would be redundancy.
    const CorrelationAdvice advice =
        correlation_advice(features_given && common::py::sequence_contains(input_features, first) &&
                               common::py::sequence_contains(input_features, second),
                           target_given && (target_variable.equal(first) || target_variable.equal(second)));
    // The leakage sentence needs the partner of the target: if the second column equals the target
    // it is the first one, otherwise the second. The target is converted to text in this case
    // alone.
    const std::string text =
        advice == CorrelationAdvice::kLeakage
            ? correlation_warning(text_of(first), text_of(second), correlation, advice, text_of(target_variable),
                                  text_of(second.equal(target_variable) ? first : second))
            : correlation_warning(text_of(first), text_of(second), correlation, advice);
    findings.append(finding(true, text));
    nb::dict record;
    record["features"] = nb::make_tuple(first, second);
    record["correlation_value"] = value;
    record["interpretation"] = text;
    high.append(record);
  }
  return nb::make_tuple(findings, summary);
}

nb::tuple interpret_feature_anomalies(nb::handle self, nb::handle results) {
  BaseInterpreter& state = base_state(self);
  state.results = nb::borrow(results);
  // The results are already stored at this point, so they stay on the interpreter even when this
  // raises.
  if (!state.data || state.data->is_none()) throw common::InvalidArgument("No data available to interpret.");
  nb::object data = *state.data;
  nb::handle is_numeric = common::py::cached_module("pandas.api.types").attr("is_numeric_dtype");
  nb::list texts;
  nb::dict analysis;
  for (nb::handle item : results.attr("items")()) {
    nb::handle feature = item[0];
    nb::handle entry = item[1];
    if (!is_mapping(entry)) continue;
    nb::object count = get_or(entry, "outlier_count", nb::int_(0));
    // Copied into a list because it is walked several times: once to wrap the values and again for
    // each extreme whose label is sought.
    nb::object raw = nb::list(get_or(entry, "outlier_values", nb::list()));
    nb::object indices = get_or(entry, "outlier_indices", nb::list());
    nb::list wrapped_values;
    for (nb::handle value : raw) wrapped_values.append(wrapped(value));
    nb::list reported = distinct(wrapped_values);
    // pandas leaves missing values out of `nunique`, so a column holding nothing else gives 0 and
    // is skipped too when its result lists no values.
    nb::object column = data[feature];
    // A feature in which every distinct value was flagged says nothing about outliers.
    if (nb::len(reported) == nb::cast<std::size_t>(column.attr("nunique")())) continue;
    nb::object reported_indices = indices;
    // A numeric feature is reported by its extremes only. Raw values 9, -4, 9, 12 with indices 3,
    // 5, 8, 11 become the values (-4,), (12,) and the indices 5, 11. The length test keeps min and
    // max from being called on an empty list, which raises.
    if (nb::cast<bool>(is_numeric(column)) && nb::len(reported) > 0) {
      nb::list firsts;
      for (nb::handle value : reported) firsts.append(value[0]);
      nb::handle builtins = common::py::cached_module("builtins");
      nb::object low = builtins.attr("min")(firsts);
      nb::object high = builtins.attr("max")(firsts);
      // Finds the first raw value equal to the extreme and takes the index at the same position,
      // so values and indices must run in parallel. For a repeated extreme the earliest row is
      // named.
      auto label_of = [&](nb::handle extreme) -> nb::object {
        std::size_t position = 0;
        for (nb::handle value : raw) {
          if (first_element(value).equal(extreme)) break;
          ++position;
        }
        return indices[position];
      };
      nb::list extremes;
      // One-element tuples keep the form that `wrapped` gives to plain values, so reports of
      // numeric and other features look alike.
      extremes.append(nb::make_tuple(low));
      extremes.append(nb::make_tuple(high));
      nb::list extreme_indices;
      extreme_indices.append(label_of(low));
      extreme_indices.append(label_of(high));
      reported = extremes;
      reported_indices = extreme_indices;
    }
    // The stated count decides the sentence, not the number of values: a result without a count
    // reads as having no outliers, while its record still carries the values.
    const bool any = count > nb::int_(0);
    texts.append(feature_outliers_text(any, text_of(feature), any ? text_of(count) : "",
                                       any ? nb::cast<std::string>(nb::repr(reported)) : ""));
    nb::dict record;
    record["outlier_count"] = count;
    record["outlier_values"] = reported;
    record["outlier_indices"] = reported_indices;
    analysis[feature] = record;
  }
  return nb::make_tuple(texts, analysis);
}

}  // namespace pellar::engine::anomaly_detection::interpreters::py
