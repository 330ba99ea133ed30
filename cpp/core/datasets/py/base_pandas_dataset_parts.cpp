#include "core/datasets/py/base_pandas_dataset.hpp"
#include "common/py/checked_objects.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/values_internal.hpp"
#include "core/datasets/segment_layout.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

// The parts of a pandas dataset: each split's features, target and predictions, cut from
// the source frames by row positions on first access, and the stacked and joined views.

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

nb::object side_by_side(nb::list parts) { return pandas().attr("concat")(parts, "axis"_a = 1); }

// A part taken by row positions: a new frame (or series) of its own, so it is renumbered in place.
nb::object rows_renumbered(nb::handle source, nb::handle positions) {
  nb::object part = source.attr("iloc")[positions];
  nb::setattr(part, "index", pandas().attr("RangeIndex")(nb::len(part)));
  return part;
}

}  // namespace

const BasePandasDatasetMixin::StackedOrder& BasePandasDatasetMixin::stacked_order() const {
  if (!stacked_order_) {
    StackedOrder order;
    order.rows = positions_view(stacked_positions(), order.owner);
    order.in_source_order = rows_in_source_order(order.rows, rows_of(sources_[kFeaturesPart]));
    stacked_order_ = std::move(order);
  }
  return *stacked_order_;
}

nb::object BasePandasDatasetMixin::joined_input(int which) const {
  // A frame joined from stacked parts copies their values: while a stacked part of a dataset
  // cut from one frame is not made, the join reads the source's rows without keeping a stacked
  // copy (without any copy when the stacked rows are the source's in order).
  if (stacked_[which].is_valid() || !cut_from_source() || sources_[which].is_none()) return stacked(which);
  nb::handle source = sources_[which];
  if (!stacked_order().in_source_order) return rows_renumbered(source, stacked_order().owner);
  nb::object view = source.attr("copy")("deep"_a = false);
  nb::setattr(view, "index", pandas().attr("RangeIndex")(nb::len(view)));
  return view;
}

nb::object padded_part(nb::handle part, std::int64_t rows) {
  if (rows_of(part) == 0 && rows > 0) {
    return part.attr("reindex")(common::py::cached_module("builtins").attr("range")(rows));
  }
  return nb::borrow(part);
}

nb::object stack_parts(nb::list parts) {
  nb::list kept = common::py::new_list();
  for (nb::handle part : parts) {
    if (rows_of(part) > 0) kept.append(part);
  }
  // Parts without rows would only turn the stacked columns into objects.
  if (kept.size() == 0) kept = parts;
  return pandas().attr("concat")(kept, "ignore_index"_a = true);
}

nb::object BasePandasDatasetMixin::part(int kind, int split) const {
  nb::object& made = parts_[kind][split];
  if (made.is_valid()) return made;
  if (sources_[kind].is_none()) {
    // A frame cut without predictions: its prediction parts are empty, of the target's type.
    made = pandas().attr("Series")(nb::list(), "dtype"_a = nb::object(sources_[kTargetPart].attr("dtype")),
                                   "name"_a = prediction_name);
  } else {
    made = rows_renumbered(sources_[kind], positions_[split]);
  }
  return made;
}

void BasePandasDatasetMixin::read_pandas_columns() {
  bool sources_changed = false;
  for (nb::object& source : sources_) {
    if (source.is_none()) continue;
    nb::object read = with_pandas_columns(source, id_features);
    sources_changed = sources_changed || !read.is(source);
    source = std::move(read);
  }
  for (auto& kind : parts_) {
    for (nb::object& made : kind) {
      if (made.is_valid() && !made.is_none()) made = with_pandas_columns(made, id_features);
    }
  }
  // The table of a cut dataset (its checksums read) is read again from the new columns.
  if (sources_changed && table.table->size() > 0) {
    table.clear();
    for (const nb::object& source : sources_) {
      if (!source.is_none()) add_columns(table, source);
    }
  }
}

void BasePandasDatasetMixin::set_part(int kind, int split, nb::object value) {
  // A replaced part no longer follows the source: every part is made now and kept.
  if (cut_from_source()) {
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) part(k, i);
    }
    for (nb::object& source : sources_) source = nb::none();
  }
  parts_[kind][split] = std::move(value);
}

std::int64_t BasePandasDatasetMixin::split_rows(int split) const {
  if (cut_from_source()) return static_cast<std::int64_t>(nb::len(positions_[split]));
  return rows_of(parts_[kFeaturesPart][split]);
}

nb::object BasePandasDatasetMixin::stacked(int which) const {
  nb::object& made = stacked_[which];
  if (made.is_valid()) return made;
  const bool with_predictions = has_predictions();
  if (which <= kPredictionPart) {
    if (cut_from_source() && !sources_[which].is_none()) {
      made = rows_renumbered(sources_[which], stacked_order().owner);
      return made;
    }
    // Missing targets and predictions are padded with missing values so that row i is
    // always one record.
    nb::list parts = common::py::new_list();
    for (int i = 0; i < 3; ++i) {
      const bool padded = which == kTargetPart || (which == kPredictionPart && with_predictions);
      parts.append(padded ? padded_part(part(which, i), split_rows(i)) : part(which, i));
    }
    made = stack_parts(parts);
    return made;
  }
  nb::list parts = common::py::new_list();
  if (which == 3) {
    parts.append(joined_input(kFeaturesPart));
    parts.append(joined_input(kTargetPart));
    if (with_predictions) parts.append(joined_input(kPredictionPart));
  } else {
    const int split = which - 4;
    parts.append(part(kFeaturesPart, split));
    parts.append(part(kTargetPart, split));
    if (with_predictions) parts.append(part(kPredictionPart, split));
    made = side_by_side(parts);
    complete_joined(split, made);
    return made;
  }
  made = side_by_side(parts);
  return made;
}

nb::object BasePandasDatasetMixin::stacked_column(nb::handle name, bool shared_values) const {
  const nb::object& made = stacked_[kFeaturesPart];
  if (made.is_valid()) {
    if (!common::py::sequence_contains(made.attr("columns"), name)) return nb::object();
    return made[name];
  }
  if (!cut_from_source()) return nb::object();
  nb::handle source = sources_[kFeaturesPart];
  if (!common::py::sequence_contains(source.attr("columns"), name)) return nb::object();
  const StackedOrder& order = stacked_order();
  if (!order.in_source_order) return rows_renumbered(source[name], order.owner);
  nb::object column = shared_values ? source[name].attr("copy")("deep"_a = false) : source[name].attr("copy")();
  nb::setattr(column, "index", pandas().attr("RangeIndex")(nb::len(column)));
  return column;
}

nb::object BasePandasDatasetMixin::stacked_positions() const {
  // The rows of the splits that have rows, in split order (all of them when none has).
  nb::list kept = common::py::new_list();
  for (const nb::object& rows : positions_) {
    if (nb::len(rows) > 0) kept.append(rows);
  }
  if (kept.size() == 0) {
    for (const nb::object& rows : positions_) kept.append(rows);
  }
  return common::py::cached_module("numpy").attr("concatenate")(kept);
}

nb::object BasePandasDatasetMixin::stacked_rows(int which, nb::handle rows) const {
  if (stacked_[which].is_valid() || !cut_from_source() || sources_[which].is_none()) {
    return stacked(which).attr("take")(rows);
  }
  nb::object taken =
      sources_[which].attr("take")(common::py::cached_module("numpy").attr("take")(stacked_order().owner, rows));
  nb::setattr(taken, "index", pandas().attr("Index")(rows));
  return taken;
}

bool BasePandasDatasetMixin::covers_source() const {
  if (!cut_from_source()) return false;
  std::size_t rows = 0;
  for (const nb::object& positions : positions_) rows += nb::len(positions);
  return rows == nb::len(sources_[kFeaturesPart]);
}

void BasePandasDatasetMixin::set_stacked(int which, nb::object value) {
  stacked_[which] = std::move(value);
  replaced_stacked_ = true;
}

nb::object BasePandasDatasetMixin::all_features() const { return stacked(kFeaturesPart); }
nb::object BasePandasDatasetMixin::all_target() const { return stacked(kTargetPart); }
nb::object BasePandasDatasetMixin::all_prediction() const { return stacked(kPredictionPart); }
nb::object BasePandasDatasetMixin::all_data() const { return stacked(3); }
nb::object BasePandasDatasetMixin::joined_split(int split) const { return stacked(4 + split); }

}  // namespace pellar::core::datasets::py
