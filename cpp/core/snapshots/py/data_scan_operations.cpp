#include <string>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot_operations.hpp"

// The snapshot operations over the data themselves: data issues, expectations, data changes
// and fingerprints. Each makes its checks and makes sure its pipeline exists (refusing
// before any event while it is still a stand-in), then runs in the pipeline scan frame.

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

constexpr const char* kExpectations = "data-issues and expectations pipelines";
constexpr const char* kDataQuality = "data-quality scans and expectations";
constexpr const char* kFingerprints = "dataset fingerprints";

nb::object field(nb::handle self, const char* name) { return self.attr(name); }

PipelineScanOutcome run_one(nb::object pipeline) { return run_single_pipeline(std::move(pipeline)); }

nb::object pipeline_class(const char* module, const char* name, const char* subsystem) {
  return later_pipeline(module, name, subsystem);
}

OperationDeclaration data_issues() {
  OperationDeclaration declaration;
  declaration.name = "scan_data_issues";
  declaration.doc = "Compare the comparison dataset with the base dataset, or check the base dataset alone.";
  nb::object none = nb::none();
  declaration.options = {{"orderings", none},
                         {"filter_ids", none},
                         {"search_for_missing_features", nb::bool_(true)},
                         {"search_for_unknown_features", nb::bool_(true)},
                         {"identical_feature_filter", none},
                         {"missing_category_feature_filter", none},
                         {"unknown_category_feature_filter", none},
                         {"range_feature_filter", none},
                         {"duplicate_features_subset", none},
                         {"issue_storage_limit", issue_limit_default()}};
  declaration.body = [](nb::handle self, nb::kwargs kwargs) -> nb::object {
    nb::object dataset = field(self, "dataset");
    nb::object comparison = field(self, "comparison_dataset");
    nb::object pipeline;
    // Unlike the other scans, the pipeline is built before the start event: a refused
    // build leaves no scan row.
    if (!dataset.is_none() && !comparison.is_none()) {
      nb::object cls = pipeline_class("data_issues_pipeline.data_issues_pipeline", "IdentifyDataIssuesPipeline",
                                      kExpectations);
      nb::list pair;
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
      nb::object cls = pipeline_class("data_issues_pipeline.data_issues_pipeline", "IdentifySoloDatasetIssuesPipeline",
                                      kExpectations);
      pipeline = cls("adataset"_a = dataset, "orderings"_a = kwargs["orderings"], "filter_ids"_a = kwargs["filter_ids"],
                     "duplicate_features_subset"_a = kwargs["duplicate_features_subset"],
                     "issue_storage_limit"_a = kwargs["issue_storage_limit"]);
    }
    return run_pipeline_scan(self, "DATA_ISSUES", "scan_data_issues", RecordTaken::kAtStart,
                             [&]() { return run_one(pipeline); });
  };
  return declaration;
}

OperationDeclaration expectations() {
  OperationDeclaration declaration;
  declaration.name = "scan_expectations";
  declaration.doc = "Run each of the given expectations against the current data source";
  nb::object none = nb::none();
  declaration.options = {{"validator", none}, {"context", none}, {"suite_name", none}, {"results", none}, {"json_suite", none}};
  declaration.keyword_only = true;
  declaration.body = [](nb::handle self, nb::kwargs kwargs) -> nb::object {
    nb::object cls = pipeline_class("ge_pipeline", "GEPipeline", kExpectations);
    return run_pipeline_scan(self, "DATA_ISSUES", nullptr, RecordTaken::kBeforeFinish, [&]() {
      return run_one(cls("dataset"_a = field(self, "dataset"), "validator"_a = kwargs["validator"],
                         "context"_a = kwargs["context"], "suite_name"_a = kwargs["suite_name"],
                         "results"_a = kwargs["results"], "json_suite"_a = kwargs["json_suite"]));
    });
  };
  return declaration;
}

OperationDeclaration data_changes() {
  OperationDeclaration declaration;
  declaration.name = "scan_data_changes";
  declaration.doc = "Validate this snapshot's data against expectations made from another snapshot's data profile.";
  declaration.options = {{"snapshot", nb::object()}, {"group_by", nb::none()}, {"margin", nb::float_(0.1), "float | None"},
                         {"margin_per_field", nb::none()}};
  declaration.body = [](nb::handle self, nb::kwargs kwargs) -> nb::object {
    nb::object from_profile = later_part("pellar_navlet.core.expectations", "expectations_from_data_profile", kDataQuality);
    pipeline_class("ge_pipeline", "GEPipeline", kExpectations);
    nb::object profile = field(kwargs["snapshot"], "dataset").attr("generate_data_profile")("group_by"_a = kwargs["group_by"]);
    nb::object given = kwargs["margin_per_field"];
    nb::object margins = (!given.is_none() && nb::len(given) > 0) ? given : nb::object(nb::dict());
    nb::list suite;
    for (nb::handle feature_profile : profile.attr("feature_profiles")) {
      nb::object feature = feature_profile.attr("feature");
      nb::object margin = common::py::sequence_contains(margins.attr("keys")(), feature) ? nb::object(margins[feature])
                                                                                          : nb::object(kwargs["margin"]);
      for (nb::handle entry : from_profile(feature_profile, "margin"_a = margin)) suite.append(entry);
    }
    return self.attr("scan_expectations")("json_suite"_a = suite);
  };
  return declaration;
}

OperationDeclaration fingerprints() {
  OperationDeclaration declaration;
  declaration.name = "scan_fingerprints";
  declaration.doc = "Compare two data sources returning the scan result";
  declaration.options = {{"other", nb::object()}, {"margin", nb::float_(0.99), "float | None"}, {"margin_per_field", nb::none()},
                         {"grouping", nb::none()}, {"metrics", nb::none()}};
  declaration.body = [](nb::handle self, nb::kwargs kwargs) -> nb::object {
    nb::object cls = pipeline_class("fingerprint", "FingerprintPipeline", kFingerprints);
    return run_pipeline_scan(self, "DATA_ISSUES", nullptr, RecordTaken::kBeforeFinish, [&]() {
      nb::object other_frame = field(kwargs["other"], "dataset").attr("to_dataframe")();
      nb::object frame = field(self, "dataset").attr("to_dataframe")();
      nb::handle frame_type = common::py::cached_module("pandas").attr("DataFrame");
      if (!nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(other_frame.ptr()))).is(frame_type)) {
        throw common::InvalidArgument("Unable convert other snapshot dataset into a pandas dataframe.");
      }
      if (!nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr()))).is(frame_type)) {
        throw common::InvalidArgument("Unable convert base snapshot dataset into a pandas dataframe.");
      }
      nb::object margins = kwargs["margin_per_field"].is_none() ? nb::object(nb::dict()) : nb::object(kwargs["margin_per_field"]);
      return run_one(cls("df1"_a = other_frame, "df2"_a = frame, "margin"_a = kwargs["margin"],
                         "margin_per_field"_a = margins, "grouping"_a = kwargs["grouping"],
                         "metrics"_a = kwargs["metrics"]));
    });
  };
  return declaration;
}

}  // namespace

void add_data_scan_operations(nb::handle cls) {
  add_operation(cls, data_issues());
  add_operation(cls, expectations());
  add_operation(cls, data_changes());
  add_operation(cls, fingerprints());
}

}  // namespace pellar::core::snapshots::py
