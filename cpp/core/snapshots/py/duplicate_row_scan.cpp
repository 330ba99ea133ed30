#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/duplicate_groups.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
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
  nb::list rows = common::py::new_list();
  for (nb::handle pair : pairs) rows.append(pair[nb::int_(1)]);
  if (rows.size() == 0) return pandas().attr("DataFrame")("columns"_a = compared);
  // Rows of a mixed frame arrive as object values; the columns get their own kinds back.
  return pandas().attr("DataFrame")(rows).attr("reset_index")("drop"_a = true).attr("infer_objects")();
}

// The values of an array-like as a contiguous NumPy array of `dtype` (kept in `owners`).
template <class T>
std::span<const T> array_view(nb::handle values, const char* dtype, std::vector<nb::object>& owners) {
  nb::object array = common::py::cached_module("numpy").attr("ascontiguousarray")(values, "dtype"_a = dtype);
  auto view = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig>>(array);
  owners.push_back(std::move(array));
  return {view.data(), view.shape(0)};
}

// The counts of a column's values typed as pandas' group-by types them: its masked arrays'
// (nullable numbers and truth values) as nullable integers, Arrow arrays' other than texts
// as Arrow integers, any other column's as int64.
nb::object typed_counts(nb::handle column, nb::object counts) {
  nb::handle arrays = common::py::cached_module("pandas.arrays");
  nb::object values = column.attr("array");
  for (const char* masked : {"IntegerArray", "FloatingArray", "BooleanArray"}) {
    if (nb::isinstance(values, arrays.attr(masked))) return pandas().attr("array")(counts, "dtype"_a = "Int64");
  }
  if (nb::isinstance(values, arrays.attr("ArrowExtensionArray")) &&
      !nb::isinstance(column.attr("dtype"), pandas().attr("StringDtype"))) {
    return pandas().attr("array")(counts, "dtype"_a = "int64[pyarrow]");
  }
  return counts;
}

// One row per group of the compared values, in their ascending order: the compared values,
// how many rows of the group hold a value in every other column, and `duplicate_count`, the
// group's rows (whether or not a dataset writes record ids: a Spark dataset comparing every
// feature has none). Only the values present form groups: a categorical column's unused
// categories form none. Each compared column is coded by pandas as its group-by codes it
// (factorised in sorted order, a missing value in no group); the groups are found natively.
nb::object group_table(nb::handle table, nb::handle compared) {
  std::vector<nb::object> owners;
  std::vector<std::span<const std::int64_t>> keys;
  std::vector<nb::object> uniques;
  for (nb::handle name : compared) {
    nb::tuple factorized = nb::borrow<nb::tuple>(pandas().attr("factorize")(table[name], "sort"_a = true));
    keys.push_back(array_view<std::int64_t>(factorized[0], "int64", owners));
    uniques.push_back(factorized[1]);
  }
  nb::list counted_names = common::py::new_list();
  std::vector<std::span<const std::uint8_t>> counted;
  for (nb::handle label : table.attr("columns")) {
    if (common::py::sequence_contains(compared, label)) continue;
    counted_names.append(label);
    counted.push_back(array_view<std::uint8_t>(table[label].attr("notna")(), "uint8", owners));
  }
  const auto rows = static_cast<std::int64_t>(nb::len(table));
  DuplicateGroups groups;
  {
    nb::gil_scoped_release release;
    groups = group_rows(keys, counted, rows);
  }
  auto as_array = [](const std::vector<std::int64_t>& values) {
    nb::object array = common::py::cached_module("numpy").attr("empty")(values.size(), "dtype"_a = "int64");
    auto out = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
    std::copy(values.begin(), values.end(), out.data());
    return array;
  };
  // The group keys come in front as one frame, the counts beside them (inserting them one by
  // one fragments a wide table).
  nb::dict counts = common::py::new_dict();
  for (std::size_t c = 0; c < counted.size(); ++c) {
    nb::handle label = counted_names[c];
    const bool ids = nb::isinstance<nb::str>(label) && nb::cast<std::string>(label) == "duplicate_record_id";
    counts[ids ? nb::object(nb::str("duplicate_count")) : nb::borrow(label)] =
        ids ? as_array(groups.sizes) : typed_counts(table[label], as_array(groups.present[c]));
  }
  // A group shows each key as that column's factorised value (equal values of other kinds,
  // 1 and 1.0 and True, show as the first of them in the column).
  nb::dict key_values = common::py::new_dict();
  std::size_t k = 0;
  for (nb::handle name : compared) {
    std::vector<std::int64_t> codes;
    codes.reserve(groups.first_rows.size());
    for (std::int64_t row : groups.first_rows) codes.push_back(keys[k][static_cast<std::size_t>(row)]);
    key_values[name] = uniques[k++].attr("take")(as_array(codes));
  }
  nb::list parts = common::py::new_list();
  parts.append(pandas().attr("DataFrame")(key_values));
  parts.append(pandas().attr("DataFrame")(counts));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

nb::object duplicate_execute(nb::handle cls, nb::handle snapshot, nb::handle features, nb::handle limit, nb::kwargs) {
  nb::object dataset = snapshot_dataset(snapshot);
  nb::list compared = common::py::new_list();
  if (features.is_none()) {
    const ScanDataset reads(dataset);
    compared = common::py::as_list(reads.all_feature_names());
    compared.append(reads.target_name());
    nb::object kept_apart = reads.protected_kept_apart();
    if (!kept_apart.is_none()) compared.append(kept_apart);
  } else {
    compared = common::py::as_list(features);
    // Rows compared on no column are all alike: nothing to find, and pandas has no answer for it.
    if (compared.size() == 0) {
      throw common::InvalidArgument(
          "features for scan_duplicate_rows names no column: name the columns whose values make two rows "
          "duplicates, or leave features out to compare every column.");
    }
  }
  std::optional<long> bound;
  if (!limit.is_none()) bound = nb::cast<long>(common::py::as_int(limit));
  log_info(cls, "Getting duplicate rows for the base dataset of snapshot " + snapshot_name(snapshot) + ".");
  nb::object pairs = dataset.attr("check_duplicate_row_violations")("duplicate_features_subset"_a = compared);
  nb::object segment = global_segment(list_of({nb::str("duplicate_rows")}));
  nb::object pair = common::py::tuple_of(0, 1);
  const AggregateRecord aggregate = make_aggregate(nb::str("duplicate_row_issue"), pair);
  nb::object groups = group_table(duplicate_table(pairs, compared), compared);
  const std::size_t group_count = nb::len(groups);
  log_info(cls, "Found " + std::to_string(group_count) + " case(s) of duplicate rows.");
  // Issues are kept up to the storage limit; the aggregate counts every group.
  const std::size_t kept = kept_issue_count(group_count, bound);
  nb::list issues = common::py::new_list();
  if (kept > 0) {
    const auto count_at =
        nb::cast<std::size_t>(common::py::as_list(groups.attr("columns")).attr("index")("duplicate_count"));
    IssueFields fields;
    fields.name = nb::str("duplicate_row_issue");
    fields.threshold = pair;
    nb::list records = common::py::new_list();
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
  aggregate.record->total_issues_tested = ScanDataset(dataset).number_of_samples();
  return new_scan_result(list_of({segment}), issues, list_of({aggregate.object}), nb::dict());
}

}  // namespace

void add_duplicate_row_scan_members(nb::handle cls) {
  add_scan_members(cls, scan_row("scan_duplicate_rows"),
                   "Scan for duplicate rows. This scans the base dataset for duplicate rows. By default every "
                   "feature, the id and date features included, and the target are compared, so rows whose ids or "
                   "targets differ are never duplicates (nor, on a bias dataset, rows of different protected "
                   "groups); name the compared columns with features to leave some out.",
                   bound_execute(&duplicate_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                                 "features"_a.none() = nb::none(),
                                 "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit, "kwargs"_a));
  add_features_parameters(cls);
}

}  // namespace pellar::core::snapshots::py
