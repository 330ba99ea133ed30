#include "common/errors.hpp"
#include "common/py/value_order.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/typed_attributes.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/factorized_values.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/values_internal.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/datasets/duplicate_candidates.hpp"
#include "core/datasets/record_ids.hpp"
#include "core/datasets/py/frame_table.hpp"

#include <optional>
#include <span>

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

nb::object range_of(std::size_t count) { return common::py::cached_module("builtins").attr("range")(count); }

// The storage of a column's values (kind and item size) as a row writes them, from its
// dtype alone.
std::pair<StorageKind, int> storage_of_dtype(nb::handle dtype) {
  const int itemsize = common::py::attribute_as<int>(dtype, "itemsize", nb::int_(8), "an integer");
  const bool numpy_typed = nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"));
  return storage_of_kind(numpy_typed, numpy_typed ? nb::cast<std::string>(dtype.attr("kind")) : std::string(),
                         itemsize);
}

nb::object features_and_target(nb::handle self) {
  nb::list parts = common::py::new_list();
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  parts.append(dataset.all_features());
  parts.append(dataset.all_target());
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

// The rows `rows` (positions) of the features joined with the target, labelled as in the
// whole joined frame.
nb::object features_and_target_rows(nb::handle self, nb::handle rows) {
  nb::list parts = common::py::new_list();
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  parts.append(dataset.stacked_rows(BasePandasDatasetMixin::kFeaturesPart, rows));
  parts.append(dataset.stacked_rows(BasePandasDatasetMixin::kTargetPart, rows));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

// A table column of one column for hashing: numeric, boolean and date-time NumPy columns
// over their values, object columns as the codes pandas factorises them to (so that values
// equal in Python, such as 1, 1.0 and True, share one code; texts natively, distinct lone
// surrogates kept apart), time deltas as their int64 ticks, any other column as its
// factorised codes too.
TableColumn hash_column(nb::handle series, std::vector<nb::object>& owners) {
  nb::object dtype = series.attr("dtype");
  if (numpy_kind_in(dtype, "iufbM")) {
    nb::object array;
    if (std::optional<TableColumn> column = numeric_table_column(series, array)) {
      owners.push_back(array);
      return std::move(*column);
    }
  }
  nb::object array =
      numpy_kind_in(dtype, "Mm") ? series.attr("to_numpy")().attr("view")("int64") : factorize_values(series)[0];
  nb::object owner;
  const std::span<const std::int64_t> values = positions_view(array, owner);
  owners.push_back(owner);
  return TableColumn::borrow_int64(std::string(), values.data(), static_cast<std::int64_t>(values.size()), 1);
}

std::vector<const TableColumn*> pointers_to(const std::vector<TableColumn>& columns) {
  std::vector<const TableColumn*> pointers;
  for (const TableColumn& column : columns) pointers.push_back(&column);
  return pointers;
}

// Positions of the rows of the joined frame that share their hash over `compared` with
// another row. A compared name that is neither a feature nor the target fails as the
// frame's own selection does.
// The same over the source frame's columns in place, for a dataset whose splits hold each
// source row once: candidate source rows, then their stacked positions in order.
std::optional<std::vector<std::int64_t>> source_hash_candidates(const BasePandasDatasetMixin& dataset,
                                                                nb::handle compared) {
  if (!dataset.covers_source()) return std::nullopt;
  nb::handle features = dataset.source(BasePandasDatasetMixin::kFeaturesPart);
  nb::handle target = dataset.source(BasePandasDatasetMixin::kTargetPart);
  nb::object columns = features.attr("columns");
  std::vector<nb::object> owners;
  std::vector<TableColumn> columns_read;
  for (nb::handle name : compared) {
    nb::object series;
    if (common::py::sequence_contains(columns, name)) {
      series = features[name];
      if (!nb::isinstance(series, pandas().attr("Series"))) return std::nullopt;  // repeated names
    } else if (!target.is_none() && same(name, target.attr("name"))) {
      series = nb::borrow(target);
    } else {
      return std::nullopt;  // fails below as the stacked frame's selection does
    }
    columns_read.push_back(hash_column(series, owners));
  }
  std::span<const std::int64_t> order = dataset.stacked_order().rows;
  nb::gil_scoped_release release;
  return stacked_duplicate_candidates(pointers_to(columns_read), order);
}

// The protected values of all rows (labelled by their stacked positions) when `compared`
// names the protected attribute of a bias dataset that keeps it apart from its features:
// the rows the user gave hold it, so two rows that differ in it are no duplicates.
nb::object compared_protected(nb::handle self, nb::handle compared) {
  const auto* bias = dynamic_cast<const BiasPandasDataset*>(&dataset_state(self));
  if (bias == nullptr || bias->protected_name.is_none()) return nb::object();
  if (!common::py::sequence_contains(compared, bias->protected_name)) return nb::object();
  if (common::py::sequence_contains(bias->feature_names, bias->protected_name)) return nb::object();
  nb::object values = stacked_protected(*bias).attr("reset_index")("drop"_a = true);
  values.attr("name") = bias->protected_name;
  return values;
}

std::vector<std::int64_t> hash_candidates(nb::handle self, nb::handle compared, nb::handle protected_values) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  if (!protected_values.is_valid()) {
    if (auto found = source_hash_candidates(dataset, compared)) return std::move(*found);
  }
  nb::object target_name = dataset.all_target().attr("name");
  std::vector<nb::object> owners;
  std::vector<TableColumn> columns_read;
  for (nb::handle name : compared) {
    // A feature's column alone (gathered from the source frame while the stacked frame is
    // not made); the target when no feature has the name; the protected attribute kept apart.
    nb::object series = dataset.stacked_column(name);
    if (!series.is_valid() && protected_values.is_valid() && same(name, protected_values.attr("name"))) {
      series = nb::borrow(protected_values);
    } else if (series.is_valid() && nb::isinstance(series, pandas().attr("Series"))) {
    } else if (!series.is_valid() && same(name, target_name) &&
               (dataset.cut_from_source() ||
                !common::py::truth(dataset.all_features().attr("columns").attr("__contains__")(name)))) {
      series = dataset.all_target();
    } else {
      // The column itself (a view of the frame's block), or the first of several so named.
      series = dataset.all_features()[name];
      if (!nb::isinstance(series, pandas().attr("Series"))) {
        series = series.attr(
            "iloc")[common::py::tuple_of(common::py::cached_module("builtins").attr("slice")(nb::none()), 0)];
      }
    }
    columns_read.push_back(hash_column(series, owners));
  }
  const auto rows = number_of_samples(dataset);
  nb::gil_scoped_release release;
  return duplicate_candidates(pointers_to(columns_read), rows);
}

nb::object with_column(nb::handle frame, const char* name, nb::handle values) {
  nb::dict columns = common::py::new_dict();
  columns[name] = values;
  return frame.attr("assign")(**columns);
}

}  // namespace

nb::list record_ids(nb::handle frame, nb::handle ids) {
  nb::list names = nb::list(ids);
  // The presentation of a row follows every column of the frame (integers beside floats
  // are written as floats); the values are read from the id columns.
  std::vector<std::pair<StorageKind, int>> sources;
  for (nb::handle dtype : frame.attr("dtypes")) sources.push_back(storage_of_dtype(dtype));
  const Presentation presentation = common_presentation(sources);
  const FrameTable columns = frame_table(frame[names]);
  std::vector<std::string> written(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) append_object_text(written[i], names[i]);
  nb::list result = common::py::new_list();
  for (const std::string& text : record_id_texts(*columns.table, written, presentation)) {
    result.append(nb::str(text.data(), text.size()));
  }
  return result;
}

nb::list checked_ids(nb::handle self, nb::handle ids) {
  nb::object id_names = names_at(dataset_state(self), dataset_state(self).id_indices);
  if (ids.is_none()) return nb::list(id_names);
  nb::list checked = common::py::new_list();
  for (nb::handle name : ids) {
    if (!common::py::sequence_contains(id_names, name)) {
      throw common::InvalidArgument(text_of(name) + " is not a valid id feature.");
    }
    checked.append(name);
  }
  return checked;
}

void check_ordered_columns(nb::handle self, nb::handle gt_feature, nb::handle lt_feature, nb::handle also) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  for (nb::handle feature : {gt_feature, lt_feature}) {
    if (!common::py::sequence_contains(dataset.feature_names, feature) && !same(feature, dataset.target_name) &&
        !(also.is_valid() && same(feature, also))) {
      throw common::InvalidArgument("Feature or target " + text_of(feature) + " does not exist.");
    }
  }
}

Mask ordering_violations(nb::handle frame, nb::handle lt_feature, nb::handle gt_feature) {
  return compare_series(frame[lt_feature], CompareOp::kGt, frame[gt_feature]);
}

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids) {
  check_ordered_columns(self, gt_feature, lt_feature, nb::handle());
  nb::object work = features_and_target(self);
  nb::list id_names = checked_ids(self, ids);
  const Mask violations = ordering_violations(work, lt_feature, gt_feature);
  nb::object flags = mask_to_numpy(violations);
  // Record ids are written for the violating rows alone, in the presentation of the rows of
  // the whole frame; without ids a record is its row number.
  nb::object kept = work.attr("loc")[flags];
  nb::object record = id_names.size() > 0 ? nb::object(record_ids(kept, id_names))
                                          : nb::object(common::py::cached_module("numpy").attr("flatnonzero")(flags));
  nb::list values = common::py::new_list();
  values.append(lt_feature);
  values.append(gt_feature);
  nb::object rows = kept[values];
  rows.attr("insert")(0, "order_violation_id", record);
  return nb::cast(FrameRowPairs(rows));
}

nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids) {
  nb::list id_names = checked_ids(self, ids);
  nb::object source = duplicate_features_subset.is_none()
                          ? nb::object(common::py::as_tuple(dataset_state(self).feature_names))
                          : nb::borrow(duplicate_features_subset);
  nb::handle builtins = common::py::cached_module("builtins");
  // Names of numbers and of texts side by side (columns 0 and "y") are ordered kind by kind.
  nb::list compared = common::py::ascending_values(builtins.attr("set")(source));
  if (compared.size() == 0) throw common::InvalidArgument("No group keys passed!");
  // Only the rows whose hash over the compared columns another row shares can repeat;
  // pandas decides among those alone which rows repeat their values over the compared
  // features. A missing value in any of them puts a row in no group.
  nb::object protected_values = compared_protected(self, compared);
  nb::object rows = pandas().attr("Index")(int64_numpy(hash_candidates(self, compared, protected_values)));
  nb::object work = features_and_target_rows(self, rows);
  if (protected_values.is_valid()) {
    nb::list parts = common::py::new_list();
    parts.append(work);
    parts.append(protected_values.attr("take")(rows).attr("set_axis")(rows));
    work = pandas().attr("concat")(parts, "axis"_a = 1);
  }
  nb::object repeated = work.attr("duplicated")("subset"_a = compared, "keep"_a = false);
  nb::object complete = work[compared].attr("notna")().attr("all")("axis"_a = 1);
  nb::object kept = work[repeated.attr("__and__")(complete)].attr("reset_index")("drop"_a = true);
  nb::object record = id_names.size() > 0 ? nb::object(record_ids(kept, id_names)) : range_of(nb::len(kept));
  return nb::cast(FrameRowPairs(with_column(kept, "duplicate_record_id", record)));
}

nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids) {
  nb::list primary = common::py::new_list();
  if (primary_ids.is_none()) {
    for (nb::handle name : names_at(dataset_state(self), dataset_state(self).id_indices)) {
      if (!same(name, id_feature)) primary.append(name);
    }
  } else {
    primary = nb::list(primary_ids);
  }
  nb::object work = dataset_state(self).all_features().attr("copy")();
  if (primary.size() == 0) work = with_column(work, "missing_record_id", range_of(nb::len(work)));
  nb::object kept = work[work[id_feature].attr("isna")()];
  if (primary.size() > 0) kept = with_column(kept, "missing_record_id", record_ids(kept, primary));
  return nb::cast(FrameRowPairs(kept));
}

nb::tuple get_metric_calculation_params(nb::handle self, nb::handle mask) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  nb::object features = columns_at(dataset.x_valid(), dataset.non_date_id_indices);
  nb::object predictions = dataset.has_predictions() ? dataset.prediction_valid() : nb::none();
  nb::object target = dataset.y_valid();
  const bool everything = nb::isinstance<nb::str>(mask) && nb::len(mask) == 0;
  nb::object rows;
  if (!everything) {
    nb::object segment = segment_object(DatasetSegment::VALIDATION);
    rows = get_eval(self, segment, mask).attr("to_numpy")("dtype"_a = "bool");
  }
  const auto count = static_cast<std::int64_t>(nb::len(features));
  auto restricted = [&](nb::handle part) -> nb::object {
    if (part.is_none()) return nb::none();
    nb::object whole = padded_part(part, count);
    if (rows.is_valid()) whole = whole[rows];
    return whole.attr("reset_index")("drop"_a = true);
  };
  return common::py::tuple_of(restricted(features), restricted(predictions), restricted(target), nb::none());
}

}  // namespace pellar::core::datasets::py
