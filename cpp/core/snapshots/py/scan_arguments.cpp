#include "core/snapshots/py/scan_arguments.hpp"
#include "common/py/checked_objects.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "common/py/conversions.hpp"
#include "common/py/logging.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/config/py/config_stacks.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/leakage_scans.hpp"
#include "core/snapshots/py/metric_scan_calculations.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/scan_refusals.hpp"

namespace pellar::core::snapshots::py {
namespace {

using common::py::texts_of;

// The operation the user called: the innermost configured call (the snapshot operation
// that runs this scan), else the scan class itself.
std::string operation_name(nb::handle cls) {
  nb::list names = nb::borrow<nb::list>(config::py::config_state("_current_scan_names"));
  if (names.size() > 0) return text_of(names[names.size() - 1]);
  return text_of(nb::getattr(cls, "__name__", nb::str("scan")));
}

bool is_text(nb::handle value) { return nb::isinstance<nb::str>(value) || nb::isinstance<nb::bytes>(value); }

bool is_real(nb::handle value) {
  if (nb::isinstance<nb::bool_>(value)) return false;
  return nb::isinstance(value, common::py::cached_module("numbers").attr("Real"));
}

// What the option rules read of a value.
GivenNumber given_number(nb::handle value) {
  GivenNumber given;
  given.flag = common::py::is_truth_value(value);
  given.real = is_real(value);
  if (!given.real) return given;
  given.whole = nb::isinstance(value, common::py::cached_module("numbers").attr("Integral"));
  given.value = real_of(value);
  return given;
}

// The names of a list option; one text stands for a list of that one name, and anything
// else that is not a list is refused with what to write. A collection of names of another
// kind (a pandas Index, a NumPy array) is a list; a mapping (read key by key), bytes (read
// as numbers) and anything that holds no items are not.
void require_list_shape(nb::handle given, const char* option, const std::string& where, const char* example) {
  if (nb::isinstance<nb::str>(given)) return;
  const nb::handle abc = common::py::cached_module("collections.abc");
  const bool listed = nb::isinstance<nb::list>(given) || nb::isinstance<nb::tuple>(given) ||
                      nb::isinstance<nb::set>(given) || nb::isinstance<nb::frozenset>(given) ||
                      (nb::isinstance(given, abc.attr("Iterable")) && !nb::isinstance<nb::bytes>(given) &&
                       !nb::isinstance(given, abc.attr("Mapping")));
  if (!listed) {
    throw common::InvalidArgument(std::string(option) + " " + where + " must be a list of names, such as [" + example +
                                  "]; got " + repr_of(given) + ".");
  }
}

std::vector<std::string> names_of(nb::handle given, const char* option, const std::string& where, const char* example) {
  if (nb::isinstance<nb::str>(given)) return {text_of(given)};
  require_list_shape(given, option, where, example);
  std::vector<std::string> names;
  for (nb::handle name : given) names.push_back(text_of(name));
  return names;
}

// The parameters the scan lists with their defaults (an empty map for a scan that lists none).
nb::dict scan_parameters(nb::handle cls) {
  try {
    nb::object parameters = cls.attr("get_scan_parameters")();
    if (nb::isinstance<nb::dict>(parameters)) return nb::borrow<nb::dict>(parameters);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_NotImplementedError)) throw;
  }
  return nb::dict();
}

bool given(const nb::kwargs& kwargs, const char* name) { return kwargs.contains(name) && !kwargs[name].is_none(); }

// The names of every feature of the snapshot's base dataset a scan can be pointed at.
std::vector<std::string> column_names(nb::handle dataset) { return texts_of(ScanDataset(dataset).all_feature_names()); }

void check_features(nb::handle snapshot, const nb::kwargs& kwargs, const std::string& where) {
  // The features a scan measures, and those a root-cause search may split on.
  for (const char* option : {"features", "rca_search_features"}) {
    if (!given(kwargs, option)) continue;
    nb::object dataset = nb::getattr(snapshot, "dataset", nb::none());
    if (dataset.is_none()) return;
    const std::vector<std::string> features = names_of(kwargs[option], option, where, "'income', 'age'");
    const std::string name(option);
    common::refuse_unknown_names("feature", features, column_names(dataset), where,
                                 "Name columns of the snapshot's dataset in " + name + ", or leave " + name +
                                     " out to " + (name == "features" ? "scan" : "search") + " them all.");
  }
}

struct MeasureList {
  const char* option;
  const char* kind;
};

constexpr MeasureList kMeasureLists[] = {
    {"drift_measures", "drift measure"},
    {"concept_drift_measures", "concept drift measure"},
    {"metric_filter", "metric"},
};

void check_measure_lists(const nb::dict& parameters, const nb::kwargs& kwargs, const std::string& where) {
  for (const MeasureList& list : kMeasureLists) {
    if (!given(kwargs, list.option) || !parameters.contains(list.option)) continue;
    const std::vector<std::string> names = names_of(kwargs[list.option], list.option, where, "'psi'");
    // An empty list is left to the scan's own refusal; every name given must exist.
    const std::vector<std::string> known = texts_of(parameters[list.option]);
    common::refuse_unknown_names(
        list.kind, names, known, where,
        std::string("Name them in ") + list.option + ", or leave " + list.option + " out to use them all.");
  }
}

void check_thresholds(const nb::dict& parameters, const nb::kwargs& kwargs, const std::string& where) {
  if (!given(kwargs, "thresholds")) return;
  nb::object thresholds = kwargs["thresholds"];
  const bool measures = parameters.contains("drift_measures") || parameters.contains("concept_drift_measures");
  const std::string kind = measures ? "measure" : "metric";
  if (!nb::isinstance(thresholds, common::py::cached_module("collections.abc").attr("Mapping"))) {
    throw common::InvalidArgument("thresholds " + where + " must map each " + kind +
                                  " name to a pair of numbers (lower, upper), such as {'" +
                                  (measures ? "psi" : "accuracy") + "': (0.0, 0.2)}; got " + repr_of(thresholds) + ".");
  }
  if (parameters.contains("thresholds") && nb::isinstance<nb::dict>(parameters["thresholds"])) {
    common::refuse_unknown_names(kind, texts_of(thresholds.attr("keys")()),
                                 texts_of(parameters["thresholds"].attr("keys")()), "in thresholds " + where,
                                 "Give thresholds only for those names.");
  }
  for (nb::handle name : thresholds.attr("keys")()) {
    nb::object pair = thresholds[name];
    const bool is_pair = (nb::isinstance<nb::list>(pair) || nb::isinstance<nb::tuple>(pair)) && nb::len(pair) == 2 &&
                         is_real(pair[0]) && is_real(pair[1]);
    if (!is_pair) {
      throw common::InvalidArgument("The threshold for '" + text_of(name) + "' " + where +
                                    " must be a pair of numbers (lower, upper), such as (0.0, 0.2); got " +
                                    repr_of(pair) + ".");
    }
    const std::optional<std::string> refusal =
        interval_refusal(where, text_of(name), real_of(pair[0]), real_of(pair[1]), repr_of(pair));
    if (refusal) throw common::InvalidArgument(*refusal);
  }
}

// The issue storage limit is a count of issue rows.
void check_issue_storage_limit(const nb::kwargs& kwargs, const std::string& where) {
  if (!given(kwargs, "issue_storage_limit")) return;
  nb::object limit = kwargs["issue_storage_limit"];
  // A number a row count can hold (a negative one is the scan's own refusal); NaN, infinity
  // and numbers beyond 64 bits are refused here, with the option named.
  if (is_real(limit) && nb::isinstance(limit, common::py::cached_module("numbers").attr("Integral"))) {
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(nb::int_(limit).ptr(), &overflow);
    if (overflow == 0) return;
  } else if (is_real(limit)) {
    const double value = real_of(limit);
    if (std::isfinite(value) && std::abs(value) < 9.0e18) return;
  }
  throw common::InvalidArgument("issue_storage_limit " + where +
                                " is the most issue rows kept, a whole number such as 100, or None to keep "
                                "every issue; got " +
                                repr_of(limit) + ".");
}

void check_threshold(nb::handle cls, const nb::kwargs& kwargs, const std::string& where) {
  if (!given(kwargs, "threshold")) return;
  nb::object threshold = kwargs["threshold"];
  const bool real = is_real(threshold);
  nb::object scan = nb::getattr(cls, "SCAN_NAME", nb::none());
  const std::optional<std::string> refusal =
      threshold_refusal(where, real, real ? real_of(threshold) : 0.0,
                        !scan.is_none() && snapshots::threshold_is_share(text_of(scan)), repr_of(threshold));
  if (refusal) throw common::InvalidArgument(*refusal);
}

// The set of the values a column holds: a pandas column's, or a Spark frame's of the one column
// (at most `spark_limit` of them where one is given: a column of many values is read no further
// than a check needs).
nb::object held_values(nb::handle column, std::optional<long> spark_limit = std::nullopt) {
  if (nb::hasattr(column, "distinct") && nb::hasattr(column, "collect")) {
    // A Spark frame of the one column: its distinct values come back, one row each.
    nb::object distinct_rows = column.attr("distinct")();
    if (spark_limit) distinct_rows = distinct_rows.attr("limit")(*spark_limit);
    nb::list distinct = common::py::new_list();
    for (nb::handle row : distinct_rows.attr("collect")()) distinct.append(row[nb::int_(0)]);
    return builtin("set")(distinct);
  }
  nb::handle pandas = common::py::cached_module("pandas");
  return builtin("set")(pandas.attr("unique")(pandas.attr("Series")(column).attr("dropna")()).attr("tolist")());
}

// The sentences naming each group value of the snapshot's bias parameters that no row of the
// protected column holds, and whether a whole group is held by no row.
struct AbsentGroups {
  std::vector<std::string> sentences;
  bool group_without_rows = false;
};

AbsentGroups absent_groups(nb::handle snapshot, const std::string& where) {
  AbsentGroups out;
  nb::object bias_params = nb::getattr(snapshot, "bias_params", nb::none());
  nb::object dataset = nb::getattr(snapshot, "dataset", nb::none());
  if (bias_params.is_none() || dataset.is_none() || !nb::hasattr(dataset, "protected")) return out;
  nb::object protected_values = dataset.attr("protected");
  if (protected_values.is_none()) return out;
  nb::object held = held_values(protected_values);
  const std::string column = text_of(nb::getattr(bias_params, "protected", nb::str("protected")));
  std::vector<nb::object> listed;
  for (const char* group : {"privileged", "unprivileged"}) {
    nb::object values = nb::getattr(bias_params, group, nb::none());
    if (values.is_none()) {
      listed.push_back(common::py::new_list());
      continue;
    }
    if (is_text(values) || !nb::hasattr(values, "__iter__")) values = common::py::tuple_of(values);
    listed.push_back(builtin("list")(values));
    bool any_held = false, any_listed = false;
    for (nb::handle value : listed.back()) {
      any_listed = true;
      if (common::py::truth(held.attr("__contains__")(value))) {
        any_held = true;
        continue;
      }
      out.sentences.push_back("The " + std::string(group) + " value " + repr_of(value) + " " + where +
                              " is held by no row of the protected column '" + column +
                              "'; its values are: " + common::listed_names(texts_of(held)) +
                              ". Change the snapshot's bias parameters to values of that column.");
    }
    out.group_without_rows = out.group_without_rows || (any_listed && !any_held);
  }
  // A value in both groups puts its rows on both sides of every comparison.
  for (nb::handle value : listed[1]) {
    if (!common::py::sequence_contains(listed[0], value)) continue;
    out.sentences.push_back("The value " + repr_of(value) + " " + where +
                            " is listed as privileged and as unprivileged in the snapshot's bias parameters, so its "
                            "rows count in both groups and the groups are not compared apart. Give each value of '" +
                            column + "' to one group only.");
  }
  return out;
}

void warn_absent_groups(nb::handle cls, nb::handle snapshot, const std::string& where) {
  for (const std::string& sentence : absent_groups(snapshot, where).sentences) {
    cls.attr("log").attr("warning")(sentence);
  }
}

// Whether the call names `rate`: a threshold of it, or the metric filter.
bool names_rate(const nb::kwargs& kwargs, std::string_view rate) {
  for (const char* option : {"thresholds", "metric_filter"}) {
    if (!given(kwargs, option)) continue;
    for (nb::handle name : nb::object(kwargs[option])) {
      if (is_text(name) && text_of(name) == rate) return true;
    }
  }
  return false;
}

// The predictions a dataset holds, which the accuracy and bias scans (and their searches) take
// in place of the model's: a prediction counts as a class only where it equals one of the
// label's, so predictions that hold numbers with a fraction (a classifier's probabilities) beside
// a label of classes are refused, and so are predictions none of which is a class of the label.
// A Spark column is read no further than its first distinct values: a column of classes holds few.
void check_stored_predictions(nb::handle dataset, const ScanDataset& reads, nb::handle label_values,
                              const std::string& where) {
  if (!common::py::truth(nb::getattr(dataset, "has_predictions", nb::bool_(false)))) return;
  nb::object predictions = nb::getattr(dataset, "prediction", nb::none());
  if (predictions.is_none()) return;
  constexpr long kSparkValuesRead = 1000;
  nb::object predicted = held_values(predictions, kSparkValuesRead);
  std::vector<double> numbers;
  bool any_class = false;
  for (nb::handle value : predicted) {
    if (is_real(value)) numbers.push_back(real_of(value));
    any_class = any_class || common::py::truth(label_values.attr("__contains__")(value));
  }
  const std::string name = text_of(nb::getattr(dataset, "prediction_name", nb::str("")));
  const std::string target = text_of(reads.target_name());
  const std::optional<std::string> refusal =
      fractional_predictions_refusal(where, name, target, texts_of(label_values), numbers);
  if (refusal) throw common::InvalidArgument(*refusal);
  // Predictions coded apart from the label (0 and 1 beside "yes" and "no") equal none of its classes.
  if (!any_class && nb::len(predicted) > 0 && nb::len(label_values) > 0) {
    throw common::InvalidArgument(
        foreign_predictions_refusal(where, name, target, texts_of(predicted), texts_of(label_values)));
  }
}

// The outcome labels of the accuracy and bias scans (and their segment searches): the
// snapshot's bias parameters' where it has them, else the options' (the accuracy scan's
// `positive_outcome_label`, its search's `positive_outcome_class`, and the negative ones).
// A label no row of the target holds is refused with the values it holds, on pandas and Spark
// datasets alike. A label left at its default (1 or 0), which many a caller of a yes/no label
// never sets, is refused only where the call names the rate that reads it; otherwise the scan
// runs and says that rate is NaN.
void check_outcome_labels(nb::handle cls, nb::handle snapshot, const nb::kwargs& kwargs, const std::string& where) {
  const std::string scan = text_of(nb::getattr(cls, "SCAN_NAME", nb::str("")));
  if (scan != "scan_accuracy_metrics" && scan != "scan_bias_metrics") return;
  nb::object dataset = nb::getattr(snapshot, "dataset", nb::none());
  if (dataset.is_none() || !datasets::py::is_dataset(dataset)) return;
  // The target is read as classes by these scans, whatever kind its values were guessed to be.
  const ScanDataset reads(dataset);
  nb::object bias_params = nb::getattr(snapshot, "bias_params", nb::none());
  struct Label {
    std::string source;
    nb::object value;
    bool positive = true;
    bool left_to_default = false;  // an option at its default, 1 or 0, which many a caller never sets
  };
  std::vector<Label> labels;
  if (!bias_params.is_none()) {
    for (const char* field : {"positive_outcome_label", "negative_outcome_label"}) {
      labels.push_back({std::string(field) + " of the snapshot's bias parameters",
                        nb::getattr(bias_params, field, nb::none()), std::string(field).rfind("positive", 0) == 0});
    }
  } else {
    for (const char* option :
         {"positive_outcome_label", "negative_outcome_label", "positive_outcome_class", "negative_outcome_class"}) {
      if (!given(kwargs, option)) continue;
      nb::object value = kwargs[option];
      const bool positive = std::string(option).rfind("positive", 0) == 0;
      const bool at_default = (nb::isinstance<nb::int_>(value) && !nb::isinstance<nb::bool_>(value)) &&
                              value.equal(nb::int_(positive ? 1 : 0));
      labels.push_back({option, value, positive, at_default});
    }
  }
  if (std::all_of(labels.begin(), labels.end(), [](const Label& label) { return label.value.is_none(); })) return;
  // A regressor's target (numbers with a fraction) has no classes to compare predictions with.
  nb::object held = held_values(reads.target());
  std::vector<double> numbers;
  for (nb::handle value : held) {
    if (is_real(value)) numbers.push_back(real_of(value));
  }
  const std::optional<std::string> fractional = fractional_label_refusal(where, text_of(reads.target_name()), numbers);
  if (fractional) throw common::InvalidArgument(*fractional);
  check_stored_predictions(dataset, reads, held, where);
  for (const Label& label : labels) {
    if (label.value.is_none()) continue;
    if (common::py::truth(held.attr("__contains__")(label.value))) continue;
    const std::string target = text_of(reads.target_name());
    if (!label.left_to_default) {
      throw common::InvalidArgument(
          label_value_refusal(where, label.source, repr_of(label.value), target, texts_of(held)));
    }
    const std::string_view rate = rate_reading_label(label.positive);
    const bool named = names_rate(kwargs, rate);
    const std::string sentence =
        default_label_sentence(where, label.source, repr_of(label.value), target, texts_of(held), rate, named);
    if (named) throw common::InvalidArgument(sentence);
    cls.attr("log").attr("warning")(sentence);
  }
}

// Whether `cls` is, or derives from, the library's scan class `name`.
bool derives_from(nb::handle cls, std::string_view name) {
  for (nb::handle base : nb::borrow<nb::tuple>(cls.attr("__mro__"))) {
    if (text_of(nb::getattr(base, "__name__", nb::str(""))) == name) return true;
  }
  return false;
}

bool is_pandas_only(nb::handle cls) {
  for (nb::handle base : nb::borrow<nb::tuple>(cls.attr("__mro__"))) {
    if (scan_is_pandas_only(text_of(nb::getattr(base, "__name__", nb::str(""))))) return true;
  }
  return false;
}

// Refuses, before the scan is stored, a pandas-only scan of a snapshot whose dataset or
// comparison dataset is of another backend, and a model scan of Spark rows that no
// predictions handler can predict.
void check_backends(nb::handle cls, nb::handle snapshot) {
  if (is_pandas_only(cls)) {
    require_pandas_datasets(operation_name(cls), {nb::getattr(snapshot, "dataset", nb::none()),
                                                  nb::getattr(snapshot, "comparison_dataset", nb::none())});
  }
  if (derives_from(cls, "AccuracyMetricScan") || derives_from(cls, "BiasMetricScan")) {
    require_predictions_handler(snapshot, operation_name(cls));
  }
}

}  // namespace

// The options that name a list of features, measures or metrics.
constexpr const char* kListOptions[] = {
    "features",
    "drift_measures",
    "concept_drift_measures",
    "metric_filter",
    "rca_search_features",
    "filter_ids",
    "identical_feature_filter",
    "missing_category_feature_filter",
    "unknown_category_feature_filter",
    "range_feature_filter",
    "duplicate_features_subset",
    "metrics",
};

// The margins of the comparisons of one feature's values: each a number.
void check_margins(const nb::kwargs& kwargs, const std::string& where) {
  if (!given(kwargs, "margin_per_field")) return;
  nb::object margins = kwargs["margin_per_field"];
  if (!nb::isinstance(margins, common::py::cached_module("collections.abc").attr("Mapping"))) {
    throw common::InvalidArgument("margin_per_field " + where +
                                  " must map each feature name to its margin, such as {'income': 0.2}; got " +
                                  repr_of(margins) + ".");
  }
  for (nb::handle feature : margins.attr("keys")()) {
    nb::object margin = margins[feature];
    if (margin.is_none() || is_real(margin)) continue;
    throw common::InvalidArgument("The margin of " + repr_of(feature) + " in margin_per_field " + where +
                                  " must be a number, such as 0.2; got " + repr_of(margin) + ".");
  }
}

// The example of a list option's refusal: measures and metrics are named as "psi" is.
const char* list_example(std::string_view option) {
  for (const char* measures : {"drift_measures", "concept_drift_measures", "metric_filter"}) {
    if (option == measures) return "'psi'";
  }
  if (option == "metrics") return "'mean', 'missing'";
  return "'income', 'age'";
}

void check_option_values(const nb::kwargs& kwargs, const std::string& where) {
  check_issue_storage_limit(kwargs, where);
  // The shape alone: a list given as an iterator is read once, by the scan.
  for (const char* option : kListOptions) {
    if (given(kwargs, option)) require_list_shape(kwargs[option], option, where, list_example(option));
  }
  check_margins(kwargs, where);
  // Orderings are pairs of names; a text or a pair of texts is told apart by the step itself.
  if (given(kwargs, "orderings") &&
      (!nb::isinstance(kwargs["orderings"], common::py::cached_module("collections.abc").attr("Iterable")) ||
       nb::isinstance<nb::bytes>(kwargs["orderings"]))) {
    throw common::InvalidArgument("orderings " + where +
                                  " must be a list of pairs of feature names, the one expected lower first, such as "
                                  "[('start', 'end')]; got " +
                                  repr_of(kwargs["orderings"]) + ".");
  }
  for (auto [key, value] : kwargs) {
    if (value.is_none()) continue;
    const std::optional<std::string> refusal = option_refusal(where, text_of(key), given_number(value), repr_of(value));
    if (refusal) throw common::InvalidArgument(*refusal);
  }
}

void check_bias_groups_held(nb::handle snapshot, const std::string& where) {
  const AbsentGroups absent = absent_groups(snapshot, where);
  if (absent.group_without_rows) {
    std::string said;
    for (const std::string& sentence : absent.sentences) said.append(said.empty() ? "" : " ").append(sentence);
    throw common::InvalidArgument(said.append(" A group without rows has nothing to compare with the other."));
  }
  static const common::py::Logger log("pellar_navlet.core.snapshots.snapshots");
  for (const std::string& sentence : absent.sentences) log.warning(sentence);
}

// The correlation measures a leakage scan is given by name.
void check_correlation_measures(const nb::dict& parameters, const nb::kwargs& kwargs) {
  if (!parameters.contains("continuous_continuous_measure")) return;
  nb::dict named = common::py::new_dict();
  for (auto [key, value] : kwargs) {
    if (parameters.contains(key) && !value.is_none()) named[key] = value;
  }
  correlation_measures(named, false);
}

void require_pandas_datasets(const std::string& operation, std::initializer_list<nb::handle> candidates) {
  const nb::object pandas = nb::cast(datasets::DataBackend::PANDAS);
  for (nb::handle dataset : candidates) {
    if (dataset.is_none() || !nb::hasattr(dataset, "data_backend")) continue;
    nb::object backend = dataset.attr("data_backend");
    if (backend.equal(pandas)) continue;
    std::string shown = text_of(nb::getattr(backend, "name", backend));
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    throw common::NotSupported(pandas_only_refusal(operation, shown));
  }
}

void read_texts_as_lists(const nb::kwargs& kwargs) {
  nb::dict named = nb::borrow<nb::dict>(kwargs);
  for (const char* option : kListOptions) {
    if (!named.contains(option) || !nb::isinstance<nb::str>(named[option])) continue;
    nb::list one = common::py::new_list();
    one.append(named[option]);
    named[option] = one;
  }
}

// The options whose None a caller writes for "the default" (as `features=None` is every
// feature): the scans declare them with a value of their own, so None is taken out and the
// option is left to its default, as if it had not been given.
constexpr const char* kOptionsNoneLeavesOut[] = {
    "threshold",
    "leakage_threshold",
    "number_of_bins",
    "continuous_continuous_measure",
    "categorical_categorical_measure",
    "categorical_continuous_measure",
    "binary_continuous_measure",
};

void leave_out_options_given_as_none(const nb::kwargs& kwargs) {
  nb::dict named = nb::borrow<nb::dict>(kwargs);
  for (const char* option : kOptionsNoneLeavesOut) {
    if (named.contains(option) && named[option].is_none()) PyDict_DelItemString(named.ptr(), option);
  }
}

void check_scan_arguments(nb::handle cls, nb::handle snapshot, const nb::kwargs& kwargs) {
  read_texts_as_lists(kwargs);
  leave_out_options_given_as_none(kwargs);
  check_backends(cls, snapshot);
  const std::string where = "for " + operation_name(cls);
  const nb::dict parameters = scan_parameters(cls);
  if (!parameters.contains("drift_measures")) {
    check_features(snapshot, kwargs, where);
  } else if (given(kwargs, "features")) {
    // A drift scan's features are those both datasets measure.
    names_of(kwargs["features"], "features", where, "'income', 'age'");
    check_drift_features(snapshot, kwargs["features"]);
  }
  check_measure_lists(parameters, kwargs, where);
  check_thresholds(parameters, kwargs, where);
  check_threshold(cls, kwargs, where);
  check_option_values(kwargs, where);
  check_correlation_measures(parameters, kwargs);
  check_outcome_labels(cls, snapshot, kwargs, where);
  warn_absent_groups(cls, snapshot, where);
}

}  // namespace pellar::core::snapshots::py
