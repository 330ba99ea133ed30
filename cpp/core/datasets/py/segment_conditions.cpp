#include <optional>
#include <string>
#include <vector>

#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/segment_layout.hpp"
#include "core/datasets/table_conditions.hpp"

namespace pellar::core::datasets::py {

// Conditions of a dataset cut from one frame are answered from its table at the segment's
// rows: the segment's frame (for ALL the joined frame of every feature, the target and the
// prediction) is not made for them. A name that is not exactly one text label of the
// segment's columns, and a comparison the table does not answer the frame library's way,
// leave the condition to the frame.

namespace {

// A label as text, or nothing when it is no text.
std::optional<std::string> text_label(nb::handle value) {
  if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// The source rows of a segment, and whether they are the source's rows in order.
struct SegmentRows {
  nb::object owner;
  std::span<const std::int64_t> rows;
  bool in_source_order = false;
};

SegmentRows segment_rows(const BasePandasDatasetMixin& dataset, DatasetSegment segment) {
  SegmentRows out;
  if (segment == DatasetSegment::ALL) {
    const BasePandasDatasetMixin::StackedOrder& order = dataset.stacked_order();
    out.rows = order.rows;
    out.in_source_order = order.in_source_order;
    return out;
  }
  out.rows = positions_view(dataset.positions(static_cast<int>(segment) - 1), out.owner);
  out.in_source_order = rows_in_source_order(out.rows, dataset.table.table->rows());
  return out;
}

// The columns of a segment's frame and where they stand in the table: the source features,
// and for ALL the target and the prediction after them.
class SegmentColumns {
 public:
  SegmentColumns(BasePandasDatasetMixin& dataset, DatasetSegment segment)
      : dataset_(dataset), segment_(segment), features_(dataset.source(BasePandasDatasetMixin::kFeaturesPart)) {
    for (nb::handle label : features_.attr("columns")) {
      labels_.push_back(text_label(label));
      kinds_.push_back(BasePandasDatasetMixin::kFeaturesPart);
    }
    if (segment_ != DatasetSegment::ALL) return;
    for (int kind : {BasePandasDatasetMixin::kTargetPart, BasePandasDatasetMixin::kPredictionPart}) {
      const nb::object& series = dataset_.source(kind);
      if (series.is_none()) continue;
      // The joined frame holds the prediction only when the dataset declares one.
      const bool joined = kind == BasePandasDatasetMixin::kTargetPart || dataset_.has_predictions();
      labels_.push_back(joined ? text_label(series.attr("name")) : std::nullopt);
      kinds_.push_back(kind);
    }
  }

  struct Found {
    std::size_t position = 0;
    int kind = BasePandasDatasetMixin::kFeaturesPart;
  };

  // The column `name`, or nothing when the name is not exactly one text label of the frame.
  std::optional<Found> find(const std::string& name) const {
    const std::optional<std::size_t> position = unique_text_position(labels_, name);
    if (!position || *position >= dataset_.table.table->size()) return std::nullopt;
    return Found{*position, kinds_[*position]};
  }

  // The mask of one comparison at the segment's rows, or nothing.
  std::optional<Mask> leaf(const ConditionNode& node) const {
    const std::optional<Found> left = find(node.left.column);
    if (!left) return std::nullopt;
    const TableColumn& column = dataset_.segment_column(segment_, left->position);
    const TableColumn* right = nullptr;
    if (node.kind == ConditionNode::Kind::kCompare && node.right.is_column) {
      const std::optional<Found> other = find(node.right.column);
      if (!other) return std::nullopt;
      right = &dataset_.segment_column(segment_, other->position);
    }
    std::optional<Mask> mask;
    {
      nb::gil_scoped_release release;
      mask = compare_table_columns(node, column, right);
    }
    if (mask || right != nullptr || node.kind != ConditionNode::Kind::kCompare) return mask;
    if (column.type() != ColumnType::kCategorical) return std::nullopt;
    return object_leaf(node, *left);
  }

 private:
  // An object column of other values than texts compares its distinct values with Python's
  // operators, through pandas' codes of the source column (kept by the dataset).
  std::optional<Mask> object_leaf(const ConditionNode& node, const Found& left) const {
    const ColumnEntry& entry = left.kind == BasePandasDatasetMixin::kFeaturesPart
                                   ? dataset_.native.column(features_, node.left.column)
                                   : dataset_.native.series_column(dataset_.source(left.kind));
    if (entry.form != ColumnEntry::Form::kCodes) return std::nullopt;
    Mask source_mask;
    try {
      source_mask = compare_with_codes(entry, node.op, node.right.literal);
    } catch (nb::python_error& error) {
      // A value that refuses the comparison may lie outside the segment's rows: whether it
      // fails is the segment frame's to say.
      if (!error.matches(PyExc_Exception)) throw;
      return std::nullopt;
    }
    const SegmentRows rows = segment_rows(dataset_, segment_);
    if (rows.in_source_order) return source_mask;
    nb::gil_scoped_release release;
    return take_mask(source_mask, rows.rows);
  }

  BasePandasDatasetMixin& dataset_;
  DatasetSegment segment_;
  nb::object features_;
  // The segment frame's column labels as texts, and the part each column comes from.
  std::vector<std::optional<std::string>> labels_;
  std::vector<int> kinds_;
};

}  // namespace

const TableColumn& BasePandasDatasetMixin::segment_column(DatasetSegment segment, std::size_t position) const {
  const TableColumn& column = table.table->column(position);
  const std::pair<DatasetSegment, std::size_t> key{segment, position};
  auto found = segment_columns_.find(key);
  if (found == segment_columns_.end()) {
    // Kept either way, so that the rows' order is looked at once: nothing when they are the
    // source's rows in order (the table's own column is read).
    std::optional<TableColumn> taken;
    const SegmentRows rows = segment_rows(*this, segment);
    if (!rows.in_source_order) {
      nb::gil_scoped_release release;
      taken = column.taken(rows.rows);
    }
    found = segment_columns_.emplace(key, std::move(taken)).first;
  }
  return found->second ? *found->second : column;
}

std::optional<Mask> source_condition_mask(BasePandasDatasetMixin& dataset, DatasetSegment segment,
                                          const ConditionTree& tree) {
  if (!dataset.cut_from_source() || dataset.table.table->size() == 0) return std::nullopt;
  if (segment == DatasetSegment::ALL) {
    // The joined frame must be the source's rows: none of its parts replaced, and a target
    // (and prediction) of the source's, whose labels are known here.
    if (dataset.stacked_replaced()) return std::nullopt;
    if (dataset.source(BasePandasDatasetMixin::kTargetPart).is_none()) return std::nullopt;
    if (dataset.has_predictions() && dataset.source(BasePandasDatasetMixin::kPredictionPart).is_none()) {
      return std::nullopt;
    }
  }
  const SegmentColumns columns(dataset, segment);
  const std::int64_t rows = segment == DatasetSegment::ALL
                                ? static_cast<std::int64_t>(dataset.stacked_order().rows.size())
                                : dataset.split_rows(static_cast<int>(segment) - 1);
  return combine_condition(tree, rows, [&](const ConditionNode& node) { return columns.leaf(node); });
}

Mask segment_condition_mask(BasePandasDatasetMixin& dataset, DatasetSegment segment, const ConditionTree& tree) {
  if (std::optional<Mask> mask = source_condition_mask(dataset, segment, tree)) return std::move(*mask);
  return evaluate_mask(dataset.native, segment_frame(dataset, segment), tree);
}

}  // namespace pellar::core::datasets::py
