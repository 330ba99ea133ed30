#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

nb::handle pandas() { return common::py::cached_module("pandas"); }

// The duplicate rows the dataset answers, as one table (labels dropped); with none, an
// empty table of the compared columns.
nb::object duplicate_table(nb::handle pairs, nb::handle compared) {
  // The pandas datasets answer their rows over a frame, which is read as it is.
  if (nb::isinstance<datasets::py::FrameRowPairs>(pairs)) {
    return nb::cast<datasets::py::FrameRowPairs&>(pairs).frame;
  }
  nb::list rows;
  for (nb::handle pair : pairs) rows.append(pair[nb::int_(1)]);
  if (rows.size() == 0) return pandas().attr("DataFrame")("columns"_a = compared);
  // Rows of a mixed frame arrive as object values; the columns get their own kinds back.
  return pandas().attr("DataFrame")(rows).attr("reset_index")("drop"_a = true).attr("infer_objects")();
}

// One row per group of the compared values, in their ascending order: the compared values,
// how many rows of the group hold a value in every other column, and `duplicate_count`, the
// group's rows (whether or not a dataset writes record ids: a Spark dataset comparing every
// feature has none). Only the values present form groups: a categorical column's unused
// categories form none.
nb::object group_table(nb::handle table, nb::handle compared) {
  nb::object grouped = table.attr("groupby")(compared, "observed"_a = true);
  nb::object counted = grouped.attr("count")();
  if (common::py::sequence_contains(counted.attr("columns"), nb::str("duplicate_record_id"))) {
    counted["duplicate_record_id"] = grouped.attr("size")();
  }
  nb::dict renamed;
  renamed["duplicate_record_id"] = "duplicate_count";
  // The group keys come back as columns in front, joined at once (inserting them one by
  // one fragments a wide table).
  nb::list parts;
  parts.append(counted.attr("index").attr("to_frame")("index"_a = false));
  parts.append(counted.attr("rename")("columns"_a = renamed).attr("reset_index")("drop"_a = true));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

nb::object duplicate_execute(nb::handle cls, nb::handle snapshot, nb::handle features, nb::handle limit, nb::kwargs) {
  nb::object dataset = snapshot.attr("dataset");
  nb::list compared;
  if (features.is_none()) {
    compared = common::py::as_list(dataset.attr("all_feature_names"));
    compared.append(dataset.attr("target_name"));
  } else {
    compared = common::py::as_list(features);
  }
  std::optional<long> bound;
  if (!limit.is_none()) bound = nb::cast<long>(common::py::as_int(limit));
  log_info(cls, "Getting duplicate rows for the base dataset of snapshot " + snapshot_name(snapshot) + ".");
  nb::object pairs = dataset.attr("check_duplicate_row_violations")("duplicate_features_subset"_a = compared);
  nb::object segment = global_segment(list_of({nb::str("duplicate_rows")}));
  nb::object pair = nb::make_tuple(0, 1);
  const AggregateRecord aggregate = make_aggregate(nb::str("duplicate_row_issue"), pair);
  nb::object groups = group_table(duplicate_table(pairs, compared), compared);
  const std::size_t group_count = nb::len(groups);
  log_info(cls, "Found " + std::to_string(group_count) + " case(s) of duplicate rows.");
  // Issues are kept up to the storage limit; the aggregate counts every group.
  const std::size_t kept = kept_issue_count(group_count, bound);
  nb::list issues;
  if (kept > 0) {
    const auto count_at = nb::cast<std::size_t>(common::py::as_list(groups.attr("columns")).attr("index")("duplicate_count"));
    IssueFields fields;
    fields.name = nb::str("duplicate_row_issue");
    fields.threshold = pair;
    nb::list records;
    for (nb::handle row : groups.attr("head")(kept).attr("itertuples")("index"_a = false)) {
      fields.value = common::py::as_int(row[nb::int_(count_at)]);
      fields.record = nb::str(row);
      records.append(fields.record);
      nb::object issue = make_global_issue(fields);
      issues.append(issue);
      aggregate.found(issue);
    }
    if (debug_enabled(cls)) log_debug(cls, "Duplicate row groups = " + text_of(records));
  }
  if (group_count > kept) {
    aggregate.record->issues_found += static_cast<std::int64_t>(group_count - kept);
    nb::borrow<nb::set>(aggregate.record->segments).add(nb::str("all"));
  }
  aggregate.record->total_issues_tested = nb::cast<std::int64_t>(dataset.attr("number_of_samples"));
  return new_scan_result(list_of({segment}), issues, list_of({aggregate.object}), nb::dict());
}

}  // namespace

void add_duplicate_row_scan_members(nb::handle cls) {
  add_scan_members(cls, "scan_duplicate_rows", "DUPLICATE_ROWS",
                   "Scan for duplicate rows. This scans the base dataset for duplicate rows. By default every "
                   "feature, the id and date features included, and the target are compared, so rows whose ids or "
                   "targets differ are never duplicates; name the compared columns with features to leave some out.",
                   nb::cpp_function(&duplicate_execute, nb::name("execute"), "cls"_a, nb::kw_only(),
                                    "snapshot"_a, "features"_a.none() = nb::none(),
                                    "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit, "kwargs"_a));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle) {
        nb::dict parameters;
        parameters["features"] = nb::none();
        return parameters;
      },
      "cls"_a);
}

}  // namespace pellar::core::snapshots::py
