#include "engine/implementations/runners/py/labelled_rows.hpp"

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/row_origins.hpp"
#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::implementations::runners::py {
namespace {

using core::datasets::RowOrigin;
using core::datasets::RowOrigins;

bool is_instance_of(nb::handle value, const char* type) {
  return nb::isinstance(value, common::py::cached_module("pandas").attr(type));
}

/// Whether each of `wanted` is a label of the unique index `index`.
bool names_rows_of(nb::handle index, nb::handle wanted) {
  return common::py::truth(index.attr("is_unique")) && common::py::truth(wanted.attr("isin")(index).attr("all")());
}

/// Whether the frame `frame` holds `labels` (a Series or a frame) as its column(s) at the
/// labels' own index labels.
bool holds_labels(nb::handle frame, nb::handle labels) {
  nb::list names;
  if (is_instance_of(labels, "Series")) {
    names.append(labels.attr("name"));
  } else {
    for (nb::handle name : labels.attr("columns")) names.append(name);
  }
  nb::object columns = frame.attr("columns");
  for (nb::handle name : names) {
    if (name.is_none() || !common::py::truth(columns.attr("__contains__")(name))) return false;
  }
  if (!names_rows_of(frame.attr("index"), labels.attr("index"))) return false;
  nb::object held = frame.attr(
      "loc")[nb::make_tuple(labels.attr("index"), is_instance_of(labels, "Series") ? names[0] : nb::object(names))];
  return common::py::truth(held.attr("equals")(labels));
}

/// The state of the labels' home: the nearest table above their state on the lineage that
/// holds them (parents in the order they were recorded), or None.
nb::object home_of(nb::handle label_state, nb::handle labels) {
  std::deque<nb::object> queue;
  std::unordered_set<PyObject*> seen{label_state.ptr()};
  for (nb::object& parent : entities::scanner::py::ordered_parents(label_state)) queue.push_back(std::move(parent));
  while (!queue.empty()) {
    nb::object state = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert(state.ptr()).second) continue;
    nb::object value = state.attr("value");
    if (is_instance_of(value, "DataFrame") && holds_labels(value, labels)) return state;
    for (nb::object& parent : entities::scanner::py::ordered_parents(state)) queue.push_back(std::move(parent));
  }
  return nb::none();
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

std::vector<std::int64_t> positions_of(nb::handle index, nb::handle wanted) {
  nb::object positions = index.attr("get_indexer")(wanted);
  std::vector<std::int64_t> out;
  out.reserve(nb::len(positions));
  for (nb::handle position : positions) out.push_back(nb::cast<std::int64_t>(position));
  return out;
}

}  // namespace

nb::object labelled_rows(nb::object features, nb::handle dataset_state, nb::handle labels, nb::handle label_state) {
  // Labels without an index (an array) are taken row by row as they are.
  if (!is_instance_of(labels, "Series") && !is_instance_of(labels, "DataFrame")) return features;
  nb::object index = features.attr("index");
  nb::object wanted = labels.attr("index");
  const bool same = common::py::truth(index.attr("equals")(wanted));
  const bool named = same || names_rows_of(index, wanted);
  // The rows the labels name by their index labels.
  auto by_labels = [&] { return same || !named ? features : nb::object(features.attr("loc")[wanted]); };
  const bool scanned = entities::scanner::py::as_state(label_state) != nullptr &&
                       entities::scanner::py::as_state(dataset_state) != nullptr;
  if (!scanned) return by_labels();
  // A table made from the labels' home (or the home itself) numbers its rows as the home does.
  nb::object home = home_of(label_state, labels);
  if (home.is_none() || at_or_above(home, dataset_state)) return by_labels();
  nb::object table = dataset_state.attr("dataframe");
  nb::object home_table = home.attr("value");
  if (!is_instance_of(table, "DataFrame")) return by_labels();
  core::datasets::py::FrameTable later = core::datasets::py::frame_table(home_table);
  core::datasets::py::FrameTable earlier = core::datasets::py::frame_table(table);
  const std::vector<std::int64_t> later_rows = positions_of(home_table.attr("index"), wanted);
  const std::vector<std::int64_t> same_labels =
      named ? positions_of(table.attr("index"), wanted) : std::vector<std::int64_t>{};
  const RowOrigins origins = core::datasets::row_origins(*later.table, later_rows, *earlier.table, same_labels);
  if (origins.origin != RowOrigin::kMatched) return by_labels();
  nb::list rows;
  for (std::int64_t row : origins.rows) rows.append(row);
  return features.attr("iloc")[rows];
}

}  // namespace pellar::engine::implementations::runners::py
