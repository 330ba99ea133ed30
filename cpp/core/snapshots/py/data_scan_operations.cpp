#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/expectations/py/expectations_bridge.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/annotated_objects.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot_operations.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/snapshots/missing_share_margin.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/snapshots/scan_registry.hpp"
#include "core/config/py/config_stacks.hpp"

// The snapshot operations over the data themselves: data issues, expectations, data changes
// and fingerprints. Each makes its checks and makes sure its pipeline exists (refusing
// before any event while it is still a stand-in), then runs in the pipeline scan frame.

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

constexpr const char* kExpectations = "data-issues and expectations pipelines";
constexpr const char* kDataQuality = "data-quality scans and expectations";
constexpr const char* kFingerprints = "dataset fingerprints";

// Each operation's body takes its options by name, a text given for a list of names read
// as that one name.

// Whether the loaded configuration's section `section` holds `option`: one section serves the
// snapshots of one dataset and of two alike, so an option it holds is not refused where the
// snapshot's datasets give it nothing to do.
bool configured_option(const char* section, nb::handle option) {
  nb::object config = config::py::get_config();
  if (!nb::isinstance<nb::dict>(config) || !nb::borrow<nb::dict>(config).contains(section)) return false;
  nb::object entries = config[section];
  return nb::isinstance<nb::dict>(entries) && nb::borrow<nb::dict>(entries).contains(option);
}

// Refuses, before the scan starts, an option the snapshot's datasets give nothing to do
// (the row checks beside a comparison dataset, the comparison's filters without one): the
// scan would run as if it had not been given.
void refuse_options_without_use(const nb::kwargs& kwargs, bool comparison) {
  for (auto [key, value] : kwargs) {
    // An empty list asks for nothing either way.
    if (value.is_none() || (nb::hasattr(value, "__len__") && nb::len(value) == 0)) continue;
    const std::optional<std::string> refusal = data_issues_option_refusal(comparison, common::py::text_of(key));
    if (refusal && !configured_option("scan_data_issues", key)) throw common::InvalidArgument(*refusal);
  }
}

nb::object data_issues(nb::handle self, nb::kwargs kwargs) {
  read_texts_as_lists(kwargs);
  check_option_values(kwargs, "for scan_data_issues");
  nb::object dataset = snapshot_field(self, &Snapshot::dataset);
  nb::object comparison = snapshot_field(self, &Snapshot::comparison_dataset);
  if (!dataset.is_none()) refuse_options_without_use(kwargs, !comparison.is_none());
  nb::object pipeline;
  // Unlike the other scans, the pipeline is built before the start event: a refused
  // build leaves no scan row.
  if (!dataset.is_none() && !comparison.is_none()) {
    nb::object cls =
        later_pipeline("data_issues_pipeline.data_issues_pipeline", "IdentifyDataIssuesPipeline", kExpectations);
    nb::list pair = common::py::new_list();
    pair.append(dataset);
    pair.append(comparison);
    pipeline = cls("datasets"_a = pair, "identical_feature_filter"_a = kwargs["identical_feature_filter"],
                   "search_for_missing_features"_a = kwargs["search_for_missing_features"],
                   "search_for_unknown_features"_a = kwargs["search_for_unknown_features"],
                   "missing_category_feature_filter"_a = kwargs["missing_category_feature_filter"],
                   "unknown_category_feature_filter"_a = kwargs["unknown_category_feature_filter"],
                   "range_feature_filter"_a = kwargs["range_feature_filter"],
                   "issue_storage_limit"_a = kwargs["issue_storage_limit"]);
  } else if (dataset.is_none()) {
    throw common::InvalidArgument("The data scan requires at least a base dataset.");
  } else {
    nb::object cls =
        later_pipeline("data_issues_pipeline.data_issues_pipeline", "IdentifySoloDatasetIssuesPipeline", kExpectations);
    pipeline = cls("adataset"_a = dataset, "orderings"_a = kwargs["orderings"], "filter_ids"_a = kwargs["filter_ids"],
                   "duplicate_features_subset"_a = kwargs["duplicate_features_subset"],
                   "issue_storage_limit"_a = kwargs["issue_storage_limit"]);
  }
  return run_pipeline_scan(self, scan_kind_name("scan_data_issues"), scan_row("scan_data_issues").scan_name,
                           RecordTaken::kAtStart, [&]() { return run_single_pipeline(pipeline); });
}

// The dataset of the snapshot an operation compares with. Anything that holds no dataset
// (a number, a frame, None) is refused before the scan starts, with what was given.
nb::object compared_dataset(nb::handle other, const char* operation, const char* option) {
  if (!nb::isinstance<Snapshot>(other) && !nb::hasattr(other, "dataset")) {
    throw common::TypeMismatch(std::string(operation) + " compares with another snapshot, but its option '" + option +
                               "' is a " + common::py::text_of(nb::type_name(other.type())) +
                               ", which holds no dataset.");
  }
  return snapshot_field(other, &Snapshot::dataset);
}

// The columns the expectations of a JSON suite name: the column of each entry (given as its
// text or under "column", "column_A", "column_B") and those of its "column_list".
std::vector<std::string> suite_columns(nb::handle json_suite) {
  std::vector<std::string> names;
  nb::handle dict_type = nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type));
  for (nb::handle entry : json_suite) {
    if (!nb::isinstance(entry, dict_type)) continue;
    nb::list values = nb::borrow<nb::dict>(entry).values();
    for (nb::handle arguments : values) {
      if (!nb::isinstance(arguments, dict_type)) {
        names.push_back(common::py::text_of(arguments));
        continue;
      }
      nb::dict named = nb::borrow<nb::dict>(arguments);
      for (const char* key : {"column", "column_A", "column_B"}) {
        if (named.contains(key)) names.push_back(common::py::text_of(named[key]));
      }
      if (named.contains("column_list")) {
        nb::object listed = named["column_list"];
        for (nb::handle column : listed) names.push_back(common::py::text_of(column));
      }
    }
  }
  return names;
}

// The names of the columns of a dataset's table (features, label and the rest).
std::vector<std::string> table_columns(nb::handle dataset) {
  std::vector<std::string> known;
  nb::object frame = dataset.attr("to_dataframe")();
  nb::object columns = frame.attr("columns");
  for (nb::handle column : columns) known.push_back(common::py::text_of(column));
  return known;
}

bool holds_table(nb::handle dataset) { return !dataset.is_none() && nb::hasattr(dataset, "to_dataframe"); }

// An expectation on a column the dataset lacks checks nothing and would pass unseen: the
// suite's columns are checked against the dataset's table before the scan starts.
void refuse_unknown_suite_columns(nb::handle dataset, nb::handle json_suite) {
  if (json_suite.is_none()) return;
  ::pellar::core::expectations::py::check_suite_shape(json_suite);
  if (!holds_table(dataset)) return;
  const std::vector<std::string> named = suite_columns(json_suite);
  if (named.empty()) return;
  common::refuse_unknown_names("column", named, table_columns(dataset), "in the expectations of scan_expectations",
                               "Name columns of the snapshot's dataset in the expectations.");
}

nb::object expectations(nb::handle self, nb::kwargs kwargs) {
  read_texts_as_lists(kwargs);
  nb::object cls = later_pipeline("ge_pipeline", "GEPipeline", kExpectations);
  require_pandas_datasets("scan_expectations", {snapshot_field(self, &Snapshot::dataset)});
  refuse_unknown_suite_columns(snapshot_field(self, &Snapshot::dataset), kwargs["json_suite"]);
  return run_pipeline_scan(self, scan_kind_name("scan_expectations"), nullptr, RecordTaken::kBeforeFinish, [&]() {
    return run_single_pipeline(cls("dataset"_a = snapshot_field(self, &Snapshot::dataset),
                                   "validator"_a = kwargs["validator"], "context"_a = kwargs["context"],
                                   "suite_name"_a = kwargs["suite_name"], "results"_a = kwargs["results"],
                                   "json_suite"_a = kwargs["json_suite"]));
  });
}

// The rows a feature profile was taken over: its missing cells over their share (none when
// it missed nothing).
std::int64_t profile_rows(nb::handle feature_profile) {
  const double share = nb::cast<double>(common::py::as_float(feature_profile.attr("missing_values_percentage")));
  const auto missing = nb::cast<std::int64_t>(common::py::as_int(feature_profile.attr("missing_values")));
  if (!(share > 0.0)) return 0;
  return static_cast<std::int64_t>(std::llround(static_cast<double>(missing) / share));
}

// The not-null expectation of a profile that missed some values allows this dataset the
// profile's share widened by the sampling error of two shares (`allowed_missing_share`), so
// that a random half of the same table is no failure. The rows checked are this dataset's,
// or for a group its share of the group's rows.
void widen_not_null(nb::handle entries, nb::handle feature_profile, std::int64_t profile_samples,
                    std::int64_t checked_samples, std::size_t checks) {
  const std::int64_t rows = profile_rows(feature_profile);
  if (rows <= 0 || profile_samples <= 0) return;
  nb::object condition = feature_profile.attr("condition");
  const bool group = !condition.is_none() && common::py::truth(condition);
  const std::int64_t checked =
      group ? static_cast<std::int64_t>(std::llround(static_cast<double>(rows) * static_cast<double>(checked_samples) /
                                                     static_cast<double>(profile_samples)))
            : checked_samples;
  const double share = nb::cast<double>(common::py::as_float(feature_profile.attr("missing_values_percentage")));
  const double allowed = allowed_missing_share(share, rows, checked, checks);
  for (nb::handle entry : entries) {
    if (!nb::isinstance<nb::dict>(entry)) continue;
    nb::object arguments = nb::borrow<nb::dict>(entry).get("expect_column_values_to_not_be_null", nb::none());
    if (!nb::isinstance<nb::dict>(arguments) || !nb::borrow<nb::dict>(arguments).contains("mostly")) continue;
    arguments["mostly"] = nb::float_(1.0 - allowed);
  }
}

// The columns a grouping option names (one name or a list of names; a grouping function
// names none), each refused unless every dataset of `datasets` holds it, with the columns
// they hold.
void refuse_unknown_grouping(nb::handle grouping, const char* option, const char* operation,
                             std::initializer_list<nb::handle> datasets) {
  if (grouping.is_none() || (PyCallable_Check(grouping.ptr()) && !nb::isinstance<nb::str>(grouping))) return;
  std::vector<std::string> named;
  if (nb::isinstance<nb::list>(grouping) || nb::isinstance<nb::tuple>(grouping)) {
    for (nb::handle name : grouping) named.push_back(common::py::text_of(name));
  } else {
    named.push_back(common::py::text_of(grouping));
  }
  for (nb::handle dataset : datasets) {
    if (!holds_table(dataset)) continue;
    common::refuse_unknown_names("column", named, table_columns(dataset),
                                 std::string("in ") + option + " for " + operation,
                                 std::string(datasets.size() > 1 ? "Name columns both datasets hold"
                                                                 : "Name columns of the other snapshot's dataset") +
                                     ", or leave " + option + " out.");
  }
}

nb::object data_changes(nb::handle self, nb::kwargs kwargs) {
  read_texts_as_lists(kwargs);
  check_option_values(kwargs, "for scan_data_changes");
  nb::object from_profile =
      later_part("pellar_navlet.core.expectations", "expectations_from_data_profile", kDataQuality);
  later_pipeline("ge_pipeline", "GEPipeline", kExpectations);
  nb::object other = compared_dataset(kwargs["snapshot"], "scan_data_changes", "snapshot");
  require_pandas_datasets("scan_data_changes", {snapshot_field(self, &Snapshot::dataset), other});
  refuse_unknown_grouping(kwargs["group_by"], "group_by", "scan_data_changes", {other});
  nb::object profile = other.attr("generate_data_profile")("group_by"_a = kwargs["group_by"]);
  nb::object given = kwargs["margin_per_field"];
  nb::object margins = (!given.is_none() && nb::len(given) > 0) ? given : nb::object(nb::dict());
  nb::list suite = common::py::new_list();
  // A column of the other snapshot's profile that this dataset lacks is left out of the
  // expectations, with a warning (scan_expectations refuses a column it cannot check).
  nb::object dataset = snapshot_field(self, &Snapshot::dataset);
  std::vector<std::string> known;
  const bool checked = holds_table(dataset);
  if (checked) known = table_columns(dataset);
  nb::list kept = common::py::new_list();
  auto left_out = [](nb::handle feature, const char* why) {
    common::py::cached_module("logging")
        .attr("getLogger")("scan_data_changes")
        .attr("warning")(
            nb::str((std::string("The column '{}' ") + why + "; it is left out of the expectations.").c_str())
                .format(feature));
  };
  for (nb::handle feature_profile : profile.attr("feature_profiles")) {
    nb::object feature = feature_profile.attr("feature");
    if (checked && !common::unknown_names({common::py::text_of(feature)}, known).empty()) {
      left_out(feature, "of the other snapshot's profile is not in this snapshot's dataset");
      continue;
    }
    datasets::ColumnStanding mine;
    datasets::ColumnStanding profiled;
    mine.id = takes_as_id(dataset, feature);
    profiled.id = takes_as_id(other, feature);
    if (datasets::compared_as_id(mine, profiled)) {
      left_out(feature,
               "is taken as an id column (a distinct value in every row) by this snapshot's dataset or the other's");
      continue;
    }
    kept.append(feature_profile);
  }
  // The not-null checks of columns with gaps are tested together.
  std::size_t gap_checks = 0;
  for (nb::handle feature_profile : kept) gap_checks += profile_rows(feature_profile) > 0 ? 1 : 0;
  const std::int64_t profile_samples = ScanDataset(other).number_of_samples();
  const std::int64_t checked_samples = ScanDataset(dataset).number_of_samples();
  for (nb::handle feature_profile : kept) {
    nb::object feature = feature_profile.attr("feature");
    nb::object margin = common::py::sequence_contains(margins.attr("keys")(), feature) ? nb::object(margins[feature])
                                                                                       : nb::object(kwargs["margin"]);
    nb::object entries = from_profile(feature_profile, "margin"_a = margin);
    widen_not_null(entries, feature_profile, profile_samples, checked_samples, gap_checks);
    for (nb::handle entry : entries) suite.append(entry);
  }
  return self.attr("scan_expectations")("json_suite"_a = suite);
}

// Refuses a metric name that no row of the fingerprint metrics' table bears: the comparison
// would select nothing for it and pass every feature.
void refuse_unknown_fingerprint_metrics(nb::handle metrics) {
  if (metrics.is_none()) return;
  std::vector<std::string> named;
  for (nb::handle name : metrics) named.push_back(common::py::text_of(name));
  std::vector<std::string> known;
  for (nb::handle row :
       later_part("pellar_navlet.core.pipelines.fingerprint.fingerprint", "FINGERPRINT_METRICS", kFingerprints)) {
    known.push_back(common::py::text_of(row.attr("name")));
  }
  common::refuse_unknown_names("fingerprint metric", named, known, "in metrics for scan_fingerprints",
                               "Name metrics of FINGERPRINT_METRICS, or leave metrics out.");
}

nb::object fingerprints(nb::handle self, nb::kwargs kwargs) {
  read_texts_as_lists(kwargs);
  check_option_values(kwargs, "for scan_fingerprints");
  refuse_unknown_fingerprint_metrics(kwargs["metrics"]);
  nb::object cls = later_pipeline("fingerprint", "FingerprintPipeline", kFingerprints);
  nb::object other_dataset = compared_dataset(kwargs["other"], "scan_fingerprints", "other");
  require_pandas_datasets("scan_fingerprints", {snapshot_field(self, &Snapshot::dataset), other_dataset});
  refuse_unknown_grouping(kwargs["grouping"], "grouping", "scan_fingerprints",
                          {other_dataset, snapshot_field(self, &Snapshot::dataset)});
  return run_pipeline_scan(self, scan_kind_name("scan_fingerprints"), nullptr, RecordTaken::kBeforeFinish, [&]() {
    nb::object other_frame = other_dataset.attr("to_dataframe")();
    nb::object frame = snapshot_field(self, &Snapshot::dataset).attr("to_dataframe")();
    nb::handle frame_type = common::py::cached_module("pandas").attr("DataFrame");
    if (!nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(other_frame.ptr()))).is(frame_type)) {
      throw common::InvalidArgument("Unable convert other snapshot dataset into a pandas dataframe.");
    }
    if (!nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr()))).is(frame_type)) {
      throw common::InvalidArgument("Unable convert base snapshot dataset into a pandas dataframe.");
    }
    nb::object margins =
        kwargs["margin_per_field"].is_none() ? nb::object(nb::dict()) : nb::object(kwargs["margin_per_field"]);
    return run_single_pipeline(cls("df1"_a = other_frame, "df2"_a = frame, "margin"_a = kwargs["margin"],
                                   "margin_per_field"_a = margins, "grouping"_a = kwargs["grouping"],
                                   "metrics"_a = kwargs["metrics"]));
  });
}

}  // namespace

void add_data_scan_operations(nb::handle cls) {
  const nb::object none = nb::none();
  const char* doc = "Compare the comparison dataset with the base dataset, or check the base dataset alone.";
  add_declared_operation(
      cls, "scan_data_issues", doc,
      declared_function<false, ScanResultObject>(
          "scan_data_issues", doc, [](nb::handle self, nb::kwargs all, nb::kwargs) { return data_issues(self, all); },
          "orderings"_a = none, "filter_ids"_a = none, "search_for_missing_features"_a.none() = true,
          "search_for_unknown_features"_a.none() = true, "identical_feature_filter"_a = none,
          "missing_category_feature_filter"_a = none, "unknown_category_feature_filter"_a = none,
          "range_feature_filter"_a = none, "duplicate_features_subset"_a = none,
          "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit));
  const char* expectations_doc = "Run each of the given expectations against the current data source";
  add_declared_operation(
      cls, "scan_expectations", expectations_doc,
      declared_function<false, ScanResultObject>(
          "scan_expectations", expectations_doc,
          [](nb::handle self, nb::kwargs all, nb::kwargs) { return expectations(self, all); }, nb::kw_only(),
          "validator"_a = none, "context"_a = none, "suite_name"_a = none, "results"_a = none, "json_suite"_a = none));
  const char* changes_doc =
      "Validate this snapshot's data against expectations made from another snapshot's data profile.";
  add_declared_operation(
      cls, "scan_data_changes", changes_doc,
      declared_function<false, ScanResultObject>(
          "scan_data_changes", changes_doc,
          [](nb::handle self, nb::kwargs all, nb::kwargs) { return data_changes(self, all); }, "snapshot"_a.none(),
          "group_by"_a = none, typed_option<FloatObject>("margin"_a.none() = 0.1), "margin_per_field"_a = none));
  const char* fingerprints_doc = "Compare two data sources returning the scan result";
  add_declared_operation(cls, "scan_fingerprints", fingerprints_doc,
                         declared_function<false, ScanResultObject>(
                             "scan_fingerprints", fingerprints_doc,
                             [](nb::handle self, nb::kwargs all, nb::kwargs) { return fingerprints(self, all); },
                             "other"_a.none(), typed_option<FloatObject>("margin"_a.none() = 0.99),
                             "margin_per_field"_a = none, "grouping"_a = none, "metrics"_a = none));
}

}  // namespace pellar::core::snapshots::py
