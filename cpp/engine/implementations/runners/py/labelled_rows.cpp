#include "engine/implementations/runners/py/labelled_rows.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/row_origins.hpp"
#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::implementations::runners::py {
namespace {

using namespace nb::literals;
using core::datasets::RowOrigin;
using core::datasets::RowOrigins;

bool is_instance_of(nb::handle value, const char* type) {
  return nb::isinstance(value, common::py::cached_module("pandas").attr(type));
}

/// Whether each of `wanted` is a label of the unique index `index`.
bool names_rows_of(nb::handle index, nb::handle wanted) {
  return common::py::truth(index.attr("is_unique")) && common::py::truth(wanted.attr("isin")(index).attr("all")());
}

std::vector<std::int64_t> positions_of(nb::handle index, nb::handle wanted) {
  nb::object positions = index.attr("get_indexer")(wanted);
  std::vector<std::int64_t> out;
  out.reserve(nb::len(positions));
  for (nb::handle position : positions) out.push_back(nb::cast<std::int64_t>(position));
  return out;
}

/// The names the labels go by: a Series' name, or a frame's columns.
nb::list label_names(nb::handle labels, bool series) {
  nb::list names;
  if (series) {
    names.append(labels.attr("name"));
  } else {
    for (nb::handle name : labels.attr("columns")) names.append(name);
  }
  return names;
}

/// The positions in the frame `frame` of the rows that `labels` (a Series or a frame) label,
/// when the frame holds the labels as its column(s) there: every row in order where the
/// frame's index is the labels' own (repeated labels too), else the rows of a unique index
/// that carry the labels' labels; nothing where the frame does not hold them.
std::optional<std::vector<std::int64_t>> labelled_positions(nb::handle frame, nb::handle labels) {
  const bool series = is_instance_of(labels, "Series");
  nb::list names = label_names(labels, series);
  nb::object columns = frame.attr("columns");
  for (nb::handle name : names) {
    if (name.is_none() || !common::py::truth(columns.attr("__contains__")(name))) return std::nullopt;
  }
  nb::object held = frame[series ? nb::object(names[0]) : nb::object(names)];
  nb::object index = frame.attr("index");
  nb::object wanted = labels.attr("index");
  if (common::py::truth(index.attr("equals")(wanted))) {
    if (!common::py::truth(held.attr("equals")(labels))) return std::nullopt;
    std::vector<std::int64_t> rows(nb::len(index));
    for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = static_cast<std::int64_t>(row);
    return rows;
  }
  if (!names_rows_of(index, wanted) || !common::py::truth(held.attr("loc")[wanted].attr("equals")(labels))) {
    return std::nullopt;
  }
  return positions_of(index, wanted);
}

/// The labels' home: the nearest table above their state on the lineage that holds them
/// (parents in the order they were recorded), with the positions of the labelled rows in it.
struct Home {
  nb::object state;
  std::vector<std::int64_t> rows;
};
std::optional<Home> home_of(nb::handle label_state, nb::handle labels) {
  std::deque<nb::object> queue;
  std::unordered_set<PyObject*> seen{label_state.ptr()};
  for (nb::object& parent : entities::scanner::py::ordered_parents(label_state)) queue.push_back(std::move(parent));
  while (!queue.empty()) {
    nb::object state = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert(state.ptr()).second) continue;
    nb::object value = state.attr("value");
    if (is_instance_of(value, "DataFrame")) {
      if (std::optional<std::vector<std::int64_t>> rows = labelled_positions(value, labels)) {
        return Home{std::move(state), std::move(*rows)};
      }
    }
    for (nb::object& parent : entities::scanner::py::ordered_parents(state)) queue.push_back(std::move(parent));
  }
  return std::nullopt;
}

/// Whether `ancestor` is `state` or above it on the lineage.
bool at_or_above(nb::handle ancestor, nb::handle state) {
  std::deque<nb::object> queue{nb::borrow(state)};
  std::unordered_set<PyObject*> seen;
  while (!queue.empty()) {
    nb::object current = std::move(queue.front());
    queue.pop_front();
    if (current.is(ancestor)) return true;
    if (!seen.insert(current.ptr()).second) continue;
    for (nb::object& parent : entities::scanner::py::ordered_parents(current)) queue.push_back(std::move(parent));
  }
  return false;
}

/// Whether `value` is a NumPy array of rows and columns.
bool is_table_array(nb::handle value) {
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  if (numpy == nullptr || numpy == Py_None || !nb::isinstance(value, nb::handle(numpy).attr("ndarray"))) return false;
  return nb::len(nb::object(value.attr("shape"))) == 2;
}

/// The table of a scanned state: its frame, or the frame view of an array.
nb::object table_of(nb::handle state) {
  nb::object value = state.attr("value");
  return is_instance_of(value, "DataFrame") ? value : nb::object(state.attr("dataframe"));
}

/// The one frame the scan recorded beside an array of `rows` labels: made on the same line
/// of the same stack, of as many rows (the held-out features that a split returned with the
/// labels, whose rows the labels' rows are, in order), or nothing. With `arrays`, an array of
/// rows and columns counts as such a frame (the features split beside labels as arrays).
std::optional<nb::object> frame_beside(nb::handle scan, nb::handle label_state, std::size_t rows, bool arrays) {
  nb::object line = label_state.attr("line_no");
  nb::object stack = label_state.attr("func_stack");
  std::optional<nb::object> found;
  for (nb::handle state : scan.attr("get_dataframes")()) {
    if (state.is(label_state) || !state.attr("line_no").equal(line) || !state.attr("func_stack").equal(stack)) continue;
    nb::object value = state.attr("value");
    if (!(is_instance_of(value, "DataFrame") || (arrays && is_table_array(value))) || nb::len(value) != rows) continue;
    if (found) return std::nullopt;  // two such frames: which is the labels' cannot be told
    found = nb::borrow(state);
  }
  return found;
}

std::vector<std::int64_t> every_row(std::size_t rows) {
  std::vector<std::int64_t> out(rows);
  for (std::size_t row = 0; row < rows; ++row) out[row] = static_cast<std::int64_t>(row);
  return out;
}

/// The rows of `home` that the labels label, in their order, as the values the earlier
/// table is searched by. Rows split beside the labels carry them too, under the labels' name
/// (those the frame has no column of): rows alike in every other value the two
/// tables share are then told apart by their label, so that each row read is a row with
/// its own label, as the split kept them. Rows alike in that too are interchangeable for
/// everything the later rows hold, and are taken in order.
nb::object beside_rows(const Home& home, nb::handle labels, bool beside_labels, std::vector<std::string>& added) {
  nb::object frame = table_of(home.state);
  if (!beside_labels) return frame;
  const bool series = is_instance_of(labels, "Series");
  nb::list names = label_names(labels, series);
  nb::object columns = frame.attr("columns");
  nb::object rows;
  for (nb::handle name : names) {
    if (name.is_none() || common::py::truth(columns.attr("__contains__")(name))) continue;
    if (!rows.is_valid()) rows = frame.attr("reset_index")("drop"_a = true);
    rows[name] = (series ? nb::object(nb::borrow(labels)) : nb::object(labels[name])).attr("to_numpy")();
    added.push_back(common::py::text_of(nb::str(name)));
  }
  return rows.is_valid() ? rows : frame;
}

}  // namespace

nb::object labelled_rows(nb::object features, nb::handle dataset_state, nb::handle labels, nb::handle label_state,
                         nb::handle scan) {
  // Labels without an index are taken row by row beside a table of as many rows.
  const bool indexed = is_instance_of(labels, "Series") || is_instance_of(labels, "DataFrame");
  if (!indexed && nb::len(features) == nb::len(labels)) return features;
  const bool scanned = entities::scanner::py::as_state(label_state) != nullptr &&
                       entities::scanner::py::as_state(dataset_state) != nullptr;
  nb::object wanted = labels.attr("index");
  std::optional<Home> home;
  // The labels of an array state come here as its frame view, which numbers its rows from
  // 0; the frame split beside them, whose rows are theirs in order, names them instead.
  if (scanned && indexed && !is_instance_of(label_state.attr("value"), "Series") &&
      !is_instance_of(label_state.attr("value"), "DataFrame")) {
    if (std::optional<nb::object> beside = frame_beside(scan, label_state, nb::len(labels), true)) {
      wanted = table_of(*beside).attr("index");
      home = Home{*beside, every_row(nb::len(labels))};
    }
  }
  nb::object index = features.attr("index");
  // Labels on a repeated index (a split of rows several of which share a date) name no row
  // by their labels once they are cut from their table: the frame split beside them, on the
  // same index in the same order, holds their rows, which the earlier table's values find.
  bool beside_labels = false;
  if (scanned && !home) home = home_of(label_state, labels);
  if (scanned && indexed && !home && !common::py::truth(wanted.attr("is_unique"))) {
    std::optional<nb::object> beside = frame_beside(scan, label_state, nb::len(labels), false);
    if (beside && common::py::truth(beside->attr("value").attr("index").attr("equals")(wanted))) {
      home = Home{*beside, every_row(nb::len(labels))};
      beside_labels = true;
    }
  }
  const bool same = common::py::truth(index.attr("equals")(wanted));
  const bool named = same || names_rows_of(index, wanted);
  // The rows the labels name by their index labels.
  auto by_labels = [&] { return same || !named ? features : nb::object(features.attr("loc")[wanted]); };
  if (!scanned) return by_labels();
  // A table made from the labels' home (or the home itself) numbers its rows as the home does.
  if (!home || at_or_above(home->state, dataset_state)) return by_labels();
  nb::object table = dataset_state.attr("dataframe");
  if (!is_instance_of(table, "DataFrame")) return by_labels();
  std::vector<std::string> added;
  core::datasets::py::FrameTable later =
      core::datasets::py::frame_table(beside_rows(*home, labels, beside_labels, added));
  core::datasets::py::FrameTable earlier = core::datasets::py::frame_table(table);
  // The rows the labels name by their index labels, as `by_labels` reads them: the table's
  // own rows in order where its index is the labels'.
  std::vector<std::int64_t> same_labels;
  if (same) {
    same_labels = every_row(nb::len(wanted));
  } else if (named) {
    same_labels = positions_of(table.attr("index"), wanted);
  }
  const RowOrigins origins = core::datasets::row_origins(*later.table, home->rows, *earlier.table, same_labels, added);
  if (origins.origin != RowOrigin::kMatched) return by_labels();
  nb::list rows;
  for (std::int64_t row : origins.rows) rows.append(row);
  return features.attr("iloc")[rows];
}

}  // namespace pellar::engine::implementations::runners::py
