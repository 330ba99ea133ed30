/*
 * Holds the helpers that scans share: choosing metrics and measures by name, deciding how a column
 * may be tested, building and trimming result tuples, and installing the common members on a scan
 * class. Column questions go through ScanDataset or the dataset helpers, so pandas datasets and
 * other backends are asked in the same way. Results are not edited in place: trimming or counting
 * makes a new tuple around the parts that stay the same. add_scan_members sets the class's `log`,
 * which the info helpers read, so a class needs that attribute before they are called on it.
 */
#include "core/snapshots/py/scan_support.hpp"
#include "common/py/checked_objects.hpp"

#include <optional>

#include "common/errors.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/text_codec.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/issues/py/issue_records.hpp"
#include "core/issues/py/issues.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/drift_prefetch.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots::py {
namespace {}  // namespace

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

// Native measure and metric functions answer from their own record. Other callables must have
// `__name__`; a functools.partial, for example, has none and raises AttributeError.
nb::object callable_name(nb::handle callable) {
  if (nb::isinstance<measures::py::MeasureFunction>(callable)) {
    return nb::cast<const measures::py::MeasureFunction&>(callable).name;
  }
  if (nb::isinstance<metrics::py::MetricFunction>(callable)) {
    return nb::cast<const metrics::py::MetricFunction&>(callable).name;
  }
  return callable.attr("__name__");
}

// The result follows the registry's order, not that of `names`, and names the registry lacks are
// ignored: registry a, b, c with names c, a, z gives a, c. None selects the whole registry, while
// an empty list selects nothing.
nb::list named_entries(nb::handle registry, nb::handle names) {
  nb::list chosen = common::py::new_list();
  for (nb::handle entry : registry) {
    if (names.is_none() || common::py::sequence_contains(names, callable_name(entry))) chosen.append(entry);
  }
  return chosen;
}

// PyType_GetName returns a new reference, hence the steal. The cast is unchecked, so `type` must
// really be a type object.
nb::str type_name_of(nb::handle type) {
  PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type.ptr()));
  if (name == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(name);
}

// 10 is the numeric value of logging.DEBUG.
bool debug_on(nb::handle log) { return common::py::logger_enabled_for(log, 10); }

bool numeric_on_both(nb::handle base, nb::handle comparison, nb::handle name) {
  // Once the base column is numerical, the comparison column alone decides. A number on one side
  // and a datetime on the other therefore gives false, because the fallback below needs datetimes
  // on both.
  if (ScanDataset(base).is_numerical(name)) return ScanDataset(comparison).is_numerical(name);
  return datetimes_on_both(base, comparison, name);
}

bool tested_as_numbers(nb::handle base, nb::handle comparison, nb::handle name) {
  // A backend that has an answer, true or false, settles the question; only an empty optional
  // falls through to the type checks.
  if (const std::optional<bool> ordered = backend_ordered_on_both(base, comparison, name)) return *ordered;
  return numeric_on_both(base, comparison, name);
}

bool datetimes_on_both(nb::handle base, nb::handle comparison, nb::handle name) {
  return datasets::py::holds_datetimes(base, name) && datasets::py::holds_datetimes(comparison, name);
}

nb::list without_datetimes(nb::handle names, nb::handle dataset) {
  nb::list kept = common::py::new_list();
  for (nb::handle name : names) {
    if (!datasets::py::holds_datetimes(dataset, name)) kept.append(name);
  }
  return kept;
}

// Keeps the order of `names`, and any repeats in it. The feature names are put in a set once, so
// the names tested must be hashable.
nb::list features_among(nb::handle names, nb::handle dataset) {
  const nb::set features = common::py::as_set(ScanDataset(dataset).all_feature_names());
  nb::list kept = common::py::new_list();
  for (nb::handle name : names) {
    if (features.contains(name)) kept.append(name);
  }
  return kept;
}

// A dataset without the attribute and one whose value is None both count as having no id columns.
bool takes_as_id(nb::handle dataset, nb::handle name) {
  if (!nb::hasattr(dataset, "id_feature_names")) return false;
  nb::object ids = dataset.attr("id_feature_names");
  return !ids.is_none() && common::py::sequence_contains(ids, name);
}

// The target is checked before the features, so a name that is both is judged as the target.
// Datetimes, unknown columns and features that are neither categorical nor continuous return
// early, before `numbers` is set.
datasets::ColumnStanding standing_of(nb::handle dataset, nb::handle name, bool with_numbers) {
  const ScanDataset reads(dataset);
  datasets::ColumnStanding standing;
  if (reads.target_name().equal(name)) {
    standing.categorical = reads.target_categorical();
    standing.continuous = !standing.categorical;
  } else if (common::py::sequence_contains(reads.all_feature_names(), name)) {
    if (datasets::py::holds_datetimes(dataset, name)) return standing;
    standing.categorical = common::py::sequence_contains(reads.categorical_features(), name);
    // Categorical wins when a feature is listed as both, so the two flags are not set together.
    standing.continuous =
        !standing.categorical && common::py::sequence_contains(dataset.attr("continuous_features"), name);
    if (!standing.categorical && !standing.continuous) return standing;
  } else {
    return standing;
  }
  standing.numbers = with_numbers && reads.is_numerical(name);
  return standing;
}

std::string repr_of(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

// Conversion goes through Python's float(), so text such as "0.5" and objects with `__float__` are
// accepted.
double real_of(nb::handle value) { return nb::cast<double>(builtin("float")(value)); }

// Accepts any iterable and consumes it whole before counting. The messages follow Python's own
// unpacking errors: one item gives "not enough values to unpack (expected 2, got 1)".
std::pair<nb::object, nb::object> split_pair(nb::handle pair) {
  nb::list items = nb::borrow<nb::list>(builtin("list")(pair));
  const std::size_t n = nb::len(items);
  if (n != 2) {
    throw common::InvalidArgument(n < 2 ? "not enough values to unpack (expected 2, got " + std::to_string(n) + ")"
                                        : "too many values to unpack (expected 2)");
  }
  return {items[0], items[1]};
}

nb::object new_scan_result(nb::handle segments, nb::handle issues, nb::handle aggregates, nb::handle metrics) {
  // tuple.__new__, as the named tuple's own __new__ does, without its Python frame.
  nb::object type = common::py::held_object(kScanResultKey);
  // The inner tuple is the single iterable argument that tuple.__new__ accepts; four separate
  // arguments would raise TypeError. Its order must match the fields of the named tuple.
  PyObject* made = PyTuple_Type.tp_new(
      reinterpret_cast<PyTypeObject*>(type.ptr()),
      common::py::tuple_of(common::py::tuple_of(segments, issues, aggregates, metrics)).ptr(), nullptr);
  if (made == nullptr) throw nb::python_error();
  return nb::steal(made);
}

// A limit of None sets no bound; any other goes through int(), so 2.7 becomes 2. The input needs a
// length, and the result is a new list even when nothing is cut.
nb::object kept_issues(nb::handle issues, nb::handle limit) {
  std::optional<long> bound;
  if (!limit.is_none()) bound = nb::cast<long>(builtin("int")(limit));
  const std::size_t kept = kept_issue_count(nb::len(issues), bound);
  nb::list result = common::py::new_list();
  std::size_t i = 0;
  for (nb::handle issue : issues) {
    if (i++ >= kept) break;
    result.append(issue);
  }
  return result;
}

// Only the issue list is cut. The aggregates pass through as they are, so their found counts can
// exceed the number of issues returned.
nb::object limited_result(nb::handle tested, nb::handle limit) {
  return new_scan_result(tested.attr("segments"), kept_issues(tested.attr("issues"), limit),
                         tested.attr("aggregate_issues"), tested.attr("metrics"));
}

// The row count and the global flag are not set here, because no dataset is at hand;
// counted_global_segment can fill in both later.
nb::object global_segment(nb::handle names) {
  nb::set tags = common::py::new_set();
  for (nb::handle name : names) tags.add(name);
  issues::py::SegmentBuilder builder;
  builder.name = nb::str("all");
  builder.tags = tags;
  builder.business_rule = nb::str("all");
  builder.add_mask(nb::list());
  return builder.build();
}

// Fills in the row count of placeholder segments, those named "all" with an empty mask and a count
// of zero. For a dataset of 1000 rows, such a segment comes back global with both counts at 1000.
// When there is no dataset, no `segments` attribute or no placeholder, the very same result object
// is returned.
nb::object counted_global_segment(nb::handle result, nb::handle snapshot) {
  nb::object dataset = nb::getattr(snapshot, "dataset", nb::none());
  if (dataset.is_none() || !nb::hasattr(result, "segments")) return nb::borrow(result);
  nb::object rows;
  nb::list segments = common::py::new_list();
  bool changed = false;
  for (nb::handle segment : result.attr("segments")) {
    nb::object mask = segment.attr("mask");
    // The order of the tests matters: None has no length, and an empty string would otherwise pass
    // for an empty mask.
    const bool placeholder = text_of(segment.attr("name")) == "all" && !mask.is_none() &&
                             !PyUnicode_Check(mask.ptr()) && nb::len(mask) == 0 &&
                             nb::cast<long long>(common::py::as_int(segment.attr("number_of_samples"))) == 0;
    if (!placeholder) {
      segments.append(segment);
      continue;
    }
    using namespace nb::literals;
    // The rows are counted only when the first placeholder turns up, and the count is reused for
    // later ones.
    if (!rows.is_valid()) rows = nb::int_(ScanDataset(dataset).number_of_samples());
    if (nb::isinstance<issues::py::SegmentRecord>(segment)) {
      // The record's own copy with the three fields replaced, as dataclasses.replace makes it.
      issues::py::SegmentRecord counted = nb::cast<const issues::py::SegmentRecord&>(segment);
      counted.is_global = true;
      counted.number_of_samples = counted.total_number_of_samples = nb::cast<std::int64_t>(common::py::as_int(rows));
      segments.append(nb::cast(std::move(counted)));
    } else {
      // Segments of another class must be dataclass instances, as dataclasses.replace raises
      // TypeError for anything else.
      segments.append(common::py::cached_module("dataclasses")
                          .attr("replace")(segment, "is_global"_a = true, "number_of_samples"_a = rows,
                                           "total_number_of_samples"_a = rows));
    }
    changed = true;
  }
  if (!changed) return nb::borrow(result);
  return new_scan_result(segments, result.attr("issues"), result.attr("aggregate_issues"), result.attr("metrics"));
}

// Does nothing unless both datasets are present. `texts` and `shown` run in parallel, entry i of
// each describing the same column; the repr lets the message tell the integer 1 from the string
// '1'. The target name is taken from the base dataset.
void refuse_columns_written_alike(const char* operation, nb::handle base, nb::handle comparison, bool with_target) {
  if (base.is_none() || comparison.is_none()) return;
  nb::list names = datasets::py::shared_measured_feature_names(base, comparison);
  if (with_target) names.append(ScanDataset(base).target_name());
  std::vector<std::string> texts;
  std::vector<std::string> shown;
  for (nb::handle name : names) {
    texts.push_back(algorithms::py::plain_text(name));
    shown.push_back(repr_of(name));
  }
  if (auto refusal = written_alike_refusal(operation, texts, shown)) throw common::InvalidArgument(*refusal);
}

// The fallback applies only when the key is absent; an explicit None counts as given and is
// returned.
nb::object argument(const nb::kwargs& kwargs, const char* name, nb::object fallback) {
  return kwargs.contains(name) ? nb::object(kwargs[name]) : std::move(fallback);
}

// 20 is logging.INFO. Asking first spares the caller from building a line that would be dropped.
bool info_on(nb::handle cls) { return common::py::logger_enabled_for(nb::getattr(cls, "log"), 20); }

void log_info(nb::handle cls, const std::string& line) {
  nb::object log = nb::getattr(cls, "log");
  if (common::py::logger_enabled_for(log, 20)) log.attr("info")(line);
}

void add_scan_members(nb::handle cls, const ScanRow& row, std::string description, nb::object execute,
                      nb::object signature, config::py::UndeclaredPolicy policy,
                      config::py::ConfigFilledCall::NativeBody body) {
  using namespace nb::literals;
  const char* scan_name = row.scan_name;
  cls.attr("SCAN_NAME") = scan_name;
  // getLogger returns the same logger for the same name, so scan classes that share a scan name
  // also share its level and handlers.
  cls.attr("log") = common::py::cached_module("logging").attr("getLogger")(scan_name);
  // A null `signature` selects the overload that is given none. The native body has to be attached
  // before `configured` is moved into the class.
  nb::object configured =
      signature.is_valid()
          ? config::py::configured_operation(std::move(execute), std::move(signature), scan_name, false, policy)
          : config::py::configured_operation(std::move(execute), scan_name, false, policy);
  // The arguments are bound once, by the configured call, and reach the body as it bound them.
  if (body) nb::cast<config::py::ConfigFilledCall&>(configured).set_native_body(std::move(body));
  common::py::def_class_operation(cls, "execute", std::move(configured));
  // The name is copied into a string that the lambda owns, because the lambda outlives this call
  // and must not refer to `row`.
  std::string type_name(scan_type(row.kind).name);
  common::py::def_class_operation(
      cls, "get_scan_type", [type_name](nb::handle) { return scan_type_member(type_name.c_str()); }, "cls"_a,
      "The SnapshotScanType recorded for the scan.");
  // Reads SCAN_NAME at call time from the class it is given, so a later change to the attribute
  // shows, unlike the type and description, which are fixed here.
  common::py::def_class_operation(
      cls, "get_scan_name", [](nb::handle cls) { return cls.attr("SCAN_NAME"); }, "cls"_a, "The scan's name.");
  common::py::def_class_operation(
      cls, "get_description", [description = std::move(description)](nb::handle) { return description; }, "cls"_a,
      "What the scan looks for.");
}

void add_features_parameters(nb::handle cls) {
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle) {
        // Each call builds a new dict, so a caller may change the one it gets without affecting
        // the next.
        nb::dict parameters = common::py::new_dict();
        parameters["features"] = nb::none();
        return parameters;
      },
      nb::arg("cls"));
}

// Answers true for a parameter of that name or for a catch-all: with f(x, **options), any name
// gives true.
bool takes_keyword(nb::handle callable, const char* name) {
  nb::object inspect = common::py::cached_module("inspect");
  nb::object parameters;
  // inspect.signature raises for callables it cannot describe, such as some builtins; these count
  // as not taking the keyword, and the error goes no further.
  try {
    parameters = inspect.attr("signature")(callable).attr("parameters");
  } catch (const nb::python_error&) {
    return false;
  }
  if (common::py::sequence_contains(parameters, nb::str(name))) return true;
  nb::object any_keyword = inspect.attr("Parameter").attr("VAR_KEYWORD");
  for (nb::handle parameter : parameters.attr("values")()) {
    if (parameter.attr("kind").equal(any_keyword)) return true;
  }
  return false;
}

}  // namespace pellar::core::snapshots::py
