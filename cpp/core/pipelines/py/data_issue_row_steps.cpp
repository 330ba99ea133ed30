#include "core/pipelines/py/data_issues_pipeline.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/data_issues_support.hpp"
#include "core/pipelines/issue_room.hpp"
#include "core/pipelines/py/checked_dataset.hpp"
#include "core/pipelines/py/global_segment.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"

// The single-dataset steps of the data-issue pipeline: missing ids, ordering and duplicate
// rows, each turning the rows a dataset check answers into issues.

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using common::py::sequence_contains;
using snapshots::py::text_of;

namespace {

using namespace data_issues;

// How a row check's issues take their value.
enum class ValueKind { kNone, kColumn, kColumns };

struct RowIssues {
  const char* name;
  nb::object feature;  // None for the duplicate check
  const char* record_column;
  ValueKind value_kind = ValueKind::kNone;
  nb::object value_columns = nb::none();  // a column name, or a list of them
};

// Turns the rows a dataset check answered into issues on the pipeline and counts on the
// aggregate. Issues are made only while the pipeline keeps them; the rest are counted.
// Rows of the library's pandas datasets are read as columns of the frame behind them.
void record_rows(const PipelineCalls& calls, nb::handle aggregate, nb::handle rows, const RowIssues& kind) {
  issues::py::IssueAggregate& counts = issues::py::issue_aggregate_of(aggregate);
  issues::py::IssueBuilder builder;
  auto make_issue = [&](nb::handle value, nb::handle record) {
    builder.reset();
    builder.issue_name = nb::str(kind.name);
    builder.feature_name = kind.feature;
    builder.value = nb::borrow(value);
    builder.segment = nb::str("all");
    builder.threshold = nan_pair();
    builder.record = nb::borrow(record);
    nb::object issue = builder.build();
    calls.add_issue(issue);
    counts.add_issue_found(issue);
  };
  std::int64_t room = calls.issue_room();
  std::int64_t extra = 0;
  if (nb::isinstance<datasets::py::FrameRowPairs>(rows) &&
      !nb::inst_ptr<datasets::py::FrameRowPairs>(rows)->rows.is_valid()) {
    nb::object frame = nb::inst_ptr<datasets::py::FrameRowPairs>(rows)->frame;
    const pipelines::IssueShare share = pipelines::share_issues(static_cast<std::int64_t>(nb::len(frame)), room);
    const std::int64_t made = share.made;
    extra = share.counted;
    if (made > 0) {
      nb::object head = frame.attr("iloc")[nb::slice(nb::int_(0), nb::int_(made), nb::none())];
      nb::list records = nb::borrow<nb::list>(head[kind.record_column].attr("tolist")());
      nb::list values;
      if (kind.value_kind == ValueKind::kColumn) {
        values = nb::borrow<nb::list>(head[kind.value_columns].attr("tolist")());
      } else if (kind.value_kind == ValueKind::kColumns) {
        values =
            common::py::as_list(head[kind.value_columns].attr("itertuples")("index"_a = false, "name"_a = nb::none()));
      }
      for (std::int64_t i = 0; i < made; ++i) {
        const auto at = static_cast<std::size_t>(i);
        make_issue(kind.value_kind == ValueKind::kNone ? nb::none() : nb::object(values[at]), records[at]);
      }
    }
  } else {
    nb::str record_column(kind.record_column);
    for (nb::handle pair : rows) {
      if (room <= 0) {
        ++extra;
        continue;
      }
      nb::object row = pair[nb::int_(1)];
      nb::object value = nb::none();
      if (kind.value_kind == ValueKind::kColumn) {
        value = row[kind.value_columns];
      } else if (kind.value_kind == ValueKind::kColumns) {
        nb::list items;
        for (nb::handle column : kind.value_columns) items.append(row[column]);
        value = nb::tuple(items);
      }
      make_issue(value, row[record_column]);
      --room;
    }
  }
  if (extra > 0) {
    counts.issues_found += extra;
    counts.total_issues_tested += extra;
    if (!kind.feature.is_none()) counts.features.attr("add")(kind.feature);
    counts.segments.attr("add")("all");
  }
}

// The frame of the single-dataset steps: the aggregate first, then (when there is work)
// the segment "all". Answers the aggregate, or an invalid object when there is nothing to do.
nb::object open_check(nb::handle pipeline, const PipelineCalls& calls, const snapshots::py::ScanDataset& dataset,
                      const char* name, bool nothing_to_do) {
  nb::object aggregate = new_aggregate(name);
  calls.add_aggregate_issue(aggregate);
  if (nothing_to_do) return nb::object();
  record_global_segment(pipeline, nb::int_(dataset.number_of_samples()), GlobalSampleCount::kDatasetCount);
  return aggregate;
}

}  // namespace

// ---------------------------------------------------------------- the single-dataset steps

void TestMissingIDIssues::init(nb::handle self, nb::object adataset, nb::object filter_ids, nb::object primary_ids) {
  nb::list ids = common::py::as_list(CheckedDataset(adataset).id_feature_names());
  nb::list kept;
  nb::list unknown;
  if (filter_ids.is_none()) {
    kept = ids;
  } else {
    nb::object primary = primary_ids.is_none() ? nb::object(nb::list()) : primary_ids;
    for (nb::handle name : ids) {
      if (sequence_contains(filter_ids, name) && !sequence_contains(primary, name)) kept.append(name);
    }
    for (nb::handle name : filter_ids) {
      if (!sequence_contains(ids, name)) unknown.append(name);
    }
  }
  TestMissingIDIssues& step = being_set_up<TestMissingIDIssues>(self);
  step.adataset = adataset;
  step.primary_ids = primary_ids;
  step.filter_ids = kept;
  step.unknown_filter_ids = unknown;
}

void TestMissingIDIssues::run(nb::handle self, nb::handle, nb::handle pipeline) {
  const TestMissingIDIssues& step = native<TestMissingIDIssues>(self);
  const PipelineCalls calls(pipeline);
  nb::object dataset = step.adataset;
  const snapshots::py::ScanDataset read(dataset);
  const CheckedDataset checks(dataset);
  nb::object filter_ids = step.filter_ids;
  // A step pickled before it kept the unknown names has none.
  nb::object unknown = step.unknown_filter_ids.is_none() ? nb::object(nb::list()) : step.unknown_filter_ids;
  for (nb::handle name : unknown) {
    calls.log().attr("warning")("Missing-id check: " + snapshots::py::repr_of(name) +
                                " is not an id feature of the dataset; it is not checked.");
  }
  nb::object aggregate = open_check(pipeline, calls, read, "missing_id", nb::len(filter_ids) == 0);
  if (!aggregate.is_valid()) return;
  issues::py::IssueAggregate& counts = issues::py::issue_aggregate_of(aggregate);
  counts.total_issues_tested = 0;
  nb::object primary = step.primary_ids;
  for (nb::handle name : common::py::as_list(filter_ids)) {
    nb::object rows = checks.missing_ids(name, primary);
    record_rows(calls, aggregate, rows, {"missing_id", nb::borrow(name), "missing_record_id"});
  }
  counts.total_issues_tested = static_cast<std::int64_t>(nb::len(filter_ids)) * read.number_of_samples();
}

void TestDataOrderingIssues::init(nb::handle self, nb::object adataset, nb::object orderings) {
  nb::set pairs;
  if (!orderings.is_none()) {
    for (nb::handle ordering : orderings) {
      // A text would be read as the pair of its first two letters.
      if (PyUnicode_Check(ordering.ptr()) || !PySequence_Check(ordering.ptr()) || nb::len(ordering) < 2) {
        throw common::TypeMismatch(
            "Each ordering is a pair of feature names, the one expected lower first, such as "
            "(\"start\", \"end\"); got " +
            snapshots::py::repr_of(ordering) + ".");
      }
      // Each item is read here: a failing read is an error of this call, not of the tuple's making.
      nb::object first = ordering[nb::int_(0)];
      nb::object second = ordering[nb::int_(1)];
      pairs.add(nb::make_tuple(first, second));
    }
  }
  TestDataOrderingIssues& step = being_set_up<TestDataOrderingIssues>(self);
  step.adataset = adataset;
  step.orderings = pairs;
}

void TestDataOrderingIssues::run(nb::handle self, nb::handle, nb::handle pipeline) {
  const TestDataOrderingIssues& step = native<TestDataOrderingIssues>(self);
  const PipelineCalls calls(pipeline);
  nb::object dataset = step.adataset;
  const snapshots::py::ScanDataset read(dataset);
  const CheckedDataset checks(dataset);
  nb::object orderings = step.orderings;
  nb::object aggregate = open_check(pipeline, calls, read, "order_violation", nb::len(orderings) == 0);
  if (!aggregate.is_valid()) return;
  nb::object names = read.all_feature_names();
  // The pairs are worked through sorted by name, so issues come in a fixed order.
  for (nb::handle pair : sorted(orderings)) {
    nb::object first = pair[nb::int_(0)];
    nb::object second = pair[nb::int_(1)];
    bool skipped = false;
    for (nb::handle name : {nb::handle(first), nb::handle(second)}) {
      if (!sequence_contains(names, name)) {
        calls.log().attr("warning")("Ordering check (" + snapshots::py::repr_of(first) + ", " +
                                    snapshots::py::repr_of(second) + "): " + snapshots::py::repr_of(name) +
                                    " is not a feature of the dataset; the pair is not checked.");
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    nb::object rows = checks.ordering_violations(first, second);
    record_rows(calls, aggregate, rows, {"order_violation", first, "order_violation_id", ValueKind::kColumn, first});
    issues::py::issue_aggregate_of(aggregate).total_issues_tested = read.number_of_samples();
  }
}

namespace {

// Refuses a compared column the dataset lacks, listing the ones it holds.
void refuse_unknown_subset(const snapshots::py::ScanDataset& read, nb::handle columns) {
  std::vector<std::string> known;
  for (nb::handle name : read.all_feature_names()) known.push_back(snapshots::py::text_of(name));
  for (nb::handle name : {read.target_name(), read.protected_kept_apart()}) {
    if (!name.is_none()) known.push_back(snapshots::py::text_of(name));
  }
  std::vector<std::string> given;
  for (nb::handle name : columns) given.push_back(snapshots::py::text_of(name));
  common::refuse_unknown_names("feature", given, known, "in duplicate_features_subset",
                               "Name columns of the dataset, or leave the option out to compare every feature.");
}

}  // namespace

void TestDataDuplicationIssues::init(nb::handle self, nb::object dataset, nb::object duplicate_features_subset,
                                     nb::object id_features) {
  nb::list ids =
      common::py::as_list(id_features.is_none() ? CheckedDataset(dataset).id_feature_names() : nb::object(id_features));
  nb::set subset;
  if (duplicate_features_subset.is_none()) {
    const snapshots::py::ScanDataset read(dataset);
    for (nb::handle name : read.all_feature_names()) {
      if (!sequence_contains(ids, name)) subset.add(name);
    }
    // The protected attribute a bias dataset keeps apart is still a column of the rows given.
    nb::object kept_apart = read.protected_kept_apart();
    if (!kept_apart.is_none()) subset.add(kept_apart);
  } else {
    subset = common::py::as_set(duplicate_features_subset);
  }
  TestDataDuplicationIssues& step = being_set_up<TestDataDuplicationIssues>(self);
  step.dataset = dataset;
  step.id_features = ids;
  step.duplicate_features_subset = subset;
}

void TestDataDuplicationIssues::run(nb::handle self, nb::handle, nb::handle pipeline) {
  const TestDataDuplicationIssues& step = native<TestDataDuplicationIssues>(self);
  const PipelineCalls calls(pipeline);
  nb::object dataset = step.dataset;
  const snapshots::py::ScanDataset read(dataset);
  nb::object subset = step.duplicate_features_subset;
  nb::object aggregate = open_check(pipeline, calls, read, "duplicate_record", nb::len(subset) == 0);
  if (!aggregate.is_valid()) return;
  // The subset is passed and read sorted by name: value tuples follow that order.
  nb::list columns = sorted(subset);
  refuse_unknown_subset(read, columns);
  nb::object rows = CheckedDataset(dataset).duplicate_rows(columns, step.id_features);
  record_rows(calls, aggregate, rows,
              {"duplicate_record", nb::none(), "duplicate_record_id", ValueKind::kColumns, columns});
  issues::py::issue_aggregate_of(aggregate).total_issues_tested = read.number_of_samples();
}

}  // namespace pellar::core::pipelines::py
