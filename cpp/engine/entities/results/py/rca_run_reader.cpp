/*
 * Turns the results dict of an RCA run into plain numbered records, so that the walks and texts
 * can work without Python objects. The constructor reads the entries first, then the contexts they
 * belong to, and last the texts, each step relying on the ids given before. Equal contexts or
 * values share one id, which is also their index in the object list and in the run's matching
 * list, so those lists must grow together. The `Reading` decides how far this goes: counts only,
 * features too, or names and descriptions as well.
 */
#include "engine/entities/results/py/rca_run_reader.hpp"

#include "common/py/text_codec.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_dataset.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"

namespace pellar::engine::entities::results::py {
namespace {

using common::py::text_of;

nb::object state_of(nb::handle reference) {
  if (reference.is_none()) return nb::none();
  return reference.attr("state");
}

// A model's names are shown as a set; a dataset's are joined as the state lists them.
DescribedState described(nb::handle state, bool as_set) {
  nb::object names = state.attr("names");
  std::vector<ValueText> texts;
  if (as_set) {
    texts = value_texts(names);
  } else {
    for (nb::handle name : names) texts.push_back(ValueText{text_of(name), std::string()});
  }
  // A state without a `source_file` attribute and one where it is None both end up with an empty
  // file text.
  nb::object file = nb::getattr(state, "source_file", nb::none());
  return DescribedState{std::move(texts), text_of(state.attr("line_no")),
                        file.is_none() ? std::string() : text_of(file)};
}

bool has_column(nb::handle table, const char* column) {
  return PySequence_Contains(table.attr("columns").ptr(), nb::str(column).ptr()) == 1;
}

}  // namespace

// Duplicates are dropped by the set, and the order is that of its iteration, so sorting is left to
// whoever writes the texts.
std::vector<ValueText> value_texts(nb::handle collection) {
  std::vector<ValueText> out;
  for (nb::handle member : entities::py::new_set(collection)) {
    out.push_back(ValueText{text_of(member), nb::cast<std::string>(nb::repr(member))});
  }
  return out;
}

ContextStates described_states(nb::handle context) {
  ContextStates states;
  nb::object model = state_of(context.attr("model"));
  nb::object dataset = state_of(context.attr("dataset"));
  nb::object comparison = state_of(context.attr("comparison_dataset"));
  if (!model.is_none()) states.model = described(model, true);
  // The comparison is read only inside this branch: a context whose dataset does not pass
  // `has_rows` shows no comparison either.
  if (rca_config::py::has_rows(dataset)) {
    states.dataset = described(dataset, false);
    if (rca_config::py::has_rows(comparison)) states.comparison = described(comparison, false);
  }
  return states;
}

RcaRunReader::RcaRunReader(const nb::dict& results, Reading reading) : reading_(reading) {
  for (auto [key, result] : results) {
    // Entries for equal contexts share an id: keys (p, A), (q, A), (r, B) give the entries
    // contexts 0, 0 and 1.
    const std::size_t context = context_id(key[1]);
    results_.push_back(nb::borrow(result));
    run_.entries.push_back(read_entry(context, result));
  }
  // Only the contexts of entries are walked from; their parents are ids (and texts) only.
  const std::size_t recorded = run_.contexts.size();
  // The bound is fixed beforehand because `read_context` may add parents while the loop runs. With
  // A and B recorded and C only a parent of B, C gets id 2 and its own parents are not read.
  for (std::size_t id = 0; id < recorded; ++id) read_context(id);
  if (reading_ != Reading::kDescribed) return;
  // Texts are needed for parents as well, so this loop covers every context, while descriptions
  // are built for the recorded ones alone.
  for (std::size_t id = 0; id < run_.contexts.size(); ++id) run_.contexts[id].text = text_of(contexts_[id]);
  for (std::size_t id = 0; id < recorded; ++id) {
    run_.contexts[id].description = describe_context(described_states(contexts_[id]), "");
  }
}

std::size_t RcaRunReader::intern(nb::dict& ids, std::vector<nb::object>& objects, nb::handle item) {
  // A null result means either an absent key or a failed hash or comparison; the error check below
  // tells them apart.
  PyObject* found = PyDict_GetItemWithError(ids.ptr(), item.ptr());
  if (found != nullptr) return nb::cast<std::size_t>(nb::handle(found));
  if (PyErr_Occurred() != nullptr) throw nb::python_error();
  const std::size_t id = objects.size();
  // The first object met stands for all that equal it. By Python's rules 1 and True are equal and
  // so share one id.
  ids[item] = id;
  objects.push_back(nb::borrow(item));
  return id;
}

std::size_t RcaRunReader::context_id(nb::handle context) {
  const std::size_t id = intern(context_ids_, contexts_, context);
  // A fresh id equals the current size exactly, while a known one is smaller, so one record is
  // added per new context and the indexes stay aligned.
  if (id == run_.contexts.size()) run_.contexts.emplace_back();
  return id;
}

std::size_t RcaRunReader::value_id(nb::handle value) {
  const std::size_t id = intern(value_ids_, values_, value);
  if (id == run_.values.size())
    run_.values.push_back(ValueText{text_of(value), nb::cast<std::string>(nb::repr(value))});
  return id;
}

// Order and repeats are kept: with no ids given yet, ['a', 'b', 'a'] becomes 0, 1, 0.
std::vector<std::size_t> RcaRunReader::value_ids(nb::handle values) {
  std::vector<std::size_t> ids;
  for (nb::handle value : values) ids.push_back(value_id(value));
  return ids;
}

void RcaRunReader::read_context(std::size_t id) {
  nb::object context = contexts_[id];
  std::vector<std::size_t> parents;
  // The parents are collected in a local list first, because `context_id` can grow `run_.contexts`
  // and move its elements. A reference taken before this loop could dangle.
  for (nb::handle parent : context.attr("parent_contexts")) parents.push_back(context_id(parent));
  RcaContext& read = run_.contexts[id];
  read.parents = std::move(parents);
  read.has_child = !context.attr("child_context").is_none();
  if (reading_ == Reading::kDescribed)
    read.base_features = value_ids(entities::py::new_list(context.attr("base_features")));
}

RcaEntry RcaRunReader::read_entry(std::size_t context, nb::handle result) {
  const EntityTestResult& record = nb::cast<const EntityTestResult&>(result);
  RcaEntry entry;
  entry.context = context;
  // The issue count is read for every entry, also for those without tables and under `kCounts`,
  // which return just below.
  entry.issues = record.number_of_issues();
  entry.has_tables = !record.result.is_none();
  if (!entry.has_tables || reading_ == Reading::kCounts) return entry;
  nb::object issues = record.result[1];
  entry.issues_table = is_table(issues);
  entry.features = value_ids(record.get_results_features());
  if (reading_ == Reading::kDescribed && entry.issues_table && has_column(issues, "name")) {
    // Set apart from the names themselves, so that an empty "name" column can be told from a table
    // without one.
    entry.named = true;
    entry.names = value_ids(entities::py::new_set(issues["name"]));
  }
  return entry;
}

}  // namespace pellar::engine::entities::results::py
