#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/interned_names.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/data_state_kinds.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/entities/scanner/py/state_graph.hpp"
#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"

// The scan result's tracer-side helpers and its clean-up passes: states added from data
// frames, the validation data of a model, and the pruning of nameless states, invalid
// model states and loop variables, planned natively over the states' links
// (state_links.hpp) and applied here to the link sets.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

// ----- tracer-side helpers ----------------------------------------------------------------

nb::object CodeScannerResult::get_or_add_state_from_dataframe(nb::handle dataframe, nb::handle line_number) {
  if (!entities::in_registry(nb::type<entities::DataStateFactory>(), dataframe)) {
    throw common::InvalidArgument("Dataset on line number: " + common::py::text_of(line_number) +
                                  " is of unsupported data type: " + common::py::text_of(dataframe.type()));
  }
  // Lookup and addition are one step: threads that hand over the same new object share
  // one stored state.
  Guard guard(mutex_);
  std::size_t stored = index_.first_of_kind(reinterpret_cast<std::uintptr_t>(dataframe.ptr()), StateKind::kData);
  if (stored != kNone) return entries_[stored].object;
  nb::dict fields;
  fields["line_no"] = line_number;
  fields["value"] = dataframe;
  nb::object state = entities::create_datastate(fields);
  if (state.is_none()) {
    throw common::TypeMismatch("Unable to create DatasetState for type '" + common::py::text_of(dataframe.type()) +
                               "'");
  }
  add_result(state);
  return state;
}

namespace {

// pandas when the script has loaded it; it is not imported here.
nb::handle loaded_pandas() {
  PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");
  return pandas == Py_None ? nb::handle() : nb::handle(pandas);
}

// The labels of a pandas table's or column's rows, when they tell which rows it holds: none
// for another value, and for the plain 0..n-1 range that positional code and `reset_index`
// give (two such tables may well hold the same rows).
nb::object row_labels(nb::handle value) {
  nb::handle module = loaded_pandas();
  if (!module.is_valid()) return nb::none();
  if (!nb::isinstance(value, module.attr("DataFrame")) && !nb::isinstance(value, module.attr("Series"))) {
    return nb::none();
  }
  nb::object index = value.attr("index");
  if (nb::isinstance(index, module.attr("RangeIndex")) && nb::cast<long long>(index.attr("start")) == 0 &&
      nb::cast<long long>(index.attr("step")) == 1) {
    return nb::none();
  }
  return index;
}

/// Whether a one-dimensional array holds the values of a column of the scored pandas table
/// other than `predicted` (missing cells alike): the codes a column was made of
/// (`test.assign(code=pd.factorize(test["region"])[0])`), an input of the model. Each column is
/// compared on its first cells before the whole of it.
bool holds_input_column(nb::handle array, nb::handle scored, nb::handle predicted) {
  nb::handle module = loaded_pandas();
  if (!module.is_valid() || !nb::isinstance(scored, module.attr("DataFrame"))) return false;
  nb::handle numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  if (!numpy.is_valid() || numpy.is_none() || !nb::isinstance(array, numpy.attr("ndarray"))) return false;
  if (nb::cast<Py_ssize_t>(array.attr("ndim")) != 1) return false;
  nb::object equal = numpy.attr("array_equal");
  nb::object head = array[nb::slice(nb::int_(0), nb::int_(16), nb::none())];
  nb::object by_position = scored.attr("iloc");
  std::size_t j = 0;
  for (nb::handle label : nb::object(scored.attr("columns"))) {
    const std::size_t position = j++;
    if (!predicted.is_none() && label.equal(predicted)) continue;
    try {
      nb::object column =
          by_position[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(position))].attr(
              "to_numpy")();
      if (!nb::cast<bool>(
              equal(head, column[nb::slice(nb::int_(0), nb::int_(16), nb::none())], nb::arg("equal_nan") = true)))
        continue;
      if (nb::cast<bool>(equal(array, column, nb::arg("equal_nan") = true))) return true;
    } catch (nb::python_error& error) {
      // Values NumPy cannot compare with NaN (texts, objects) are no codes of a column.
      if (!error.matches(PyExc_Exception)) throw;
    }
  }
  return false;
}

// Whether two pandas tables or columns, or two arrays, hold the same values (missing cells
// alike); false for values that cannot be compared.
bool same_values(nb::handle first, nb::handle second) {
  nb::handle module = loaded_pandas();
  if (module.is_valid()) {
    for (const char* kind : {"DataFrame", "Series"}) {
      nb::object type = module.attr(kind);
      if (nb::isinstance(first, type) && nb::isinstance(second, type)) {
        return nb::cast<bool>(first.attr("reset_index")(nb::arg("drop") = true)
                                  .attr("equals")(second.attr("reset_index")(nb::arg("drop") = true)));
      }
    }
  }
  nb::handle numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  if (!numpy.is_valid() || numpy.is_none()) return false;
  try {
    nb::object as_array = numpy.attr("asarray");
    nb::object left = as_array(first);
    nb::object right = as_array(second);
    try {
      return nb::cast<bool>(numpy.attr("array_equal")(left, right, nb::arg("equal_nan") = true));
    } catch (nb::python_error& error) {
      // Texts and objects have no NaN to compare: their cells are compared as they are.
      if (!error.matches(PyExc_TypeError)) throw;
      return nb::cast<bool>(numpy.attr("array_equal")(left, right));
    }
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

// Whether the scored data holds the rows the model was fitted on: the fitted data itself, a
// table of the same row labels, or one of the same values. True when the fitted data is not
// known.
bool holds_fitted_rows(nb::handle scored, nb::handle fitted) {
  if (!fitted.is_valid() || fitted.is_none() || scored.is(fitted)) return true;
  nb::object scored_value = scored.attr("value");
  nb::object fitted_value = fitted.attr("value");
  if (scored_value.is(fitted_value)) return true;
  if (nb::len(scored) != nb::len(fitted)) return false;
  nb::object scored_rows = row_labels(scored_value);
  nb::object fitted_rows = row_labels(fitted_value);
  if (!scored_rows.is_none() && !fitted_rows.is_none()) return nb::cast<bool>(scored_rows.attr("equals")(fitted_rows));
  return same_values(scored_value, fitted_value);
}

}  // namespace

nb::object CodeScannerResult::get_validation_dfstate(nb::handle model_state) {
  nb::object validation = model_state.attr("validation_dataset");
  if (empty(validation)) return nb::none();
  return labels_of(model_state, validation[0], false);
}

nb::object CodeScannerResult::validation_labels_of(nb::handle model_state, nb::handle scored) {
  return labels_of(model_state, scored, false);
}

nb::object CodeScannerResult::labels_of(nb::handle model_state, nb::handle scored, bool read_later) {
  auto rows = static_cast<Py_ssize_t>(nb::len(scored));
  nb::object scope = scored.attr("func_stack");
  nb::object made_on = scored.attr("line_no");
  // Labels of the validation rows label the same rows: a column of the same length that
  // holds other rows (the held-out part of a split, beside a cross-validation's fold of the
  // same size) is no label of this data.
  nb::object rows_held = row_labels(scored.attr("value"));
  // The model reads the scored data's columns; only the column it was fitted to predict
  // may be among them as its label (a label left in the scored table).
  nb::object inputs = scored.attr("features");
  nb::object predicted = nb::none();
  nb::object training_labels = model_state.attr("training_labels");
  if (!training_labels.is_none()) {
    nb::object trained_on = training_labels.attr("features");
    if (nb::len(trained_on) == 1) predicted = trained_on[0];
  }
  // Labels read after the scoring are looked for among everything the script made, its
  // predictions too: only the column the model was fitted to predict is taken for them.
  if (read_later && predicted.is_none()) return nb::none();
  // The labels the model was fitted on label the rows it was fitted on, and only those.
  const bool scores_fitted_rows =
      training_labels.is_none() || holds_fitted_rows(scored, model_state.attr("training_dataset"));
  auto model_input = [&](nb::handle candidate, const nb::object& features) {
    if (candidate.is(scored)) return true;
    nb::object name = features[0];
    int listed = PySequence_Contains(inputs.ptr(), name.ptr());
    if (listed < 0) throw nb::python_error();
    return listed == 1 && (predicted.is_none() || !name.equal(predicted));
  };
  Guard guard(mutex_);
  const std::vector<std::size_t>& positions = index_.of_kind(StateKind::kData);
  std::vector<LabelCandidate> candidates;
  candidates.reserve(positions.size());
  for (std::size_t position : positions) {
    nb::handle candidate = entries_[position].object;
    LabelCandidate facts;
    nb::object features = candidate.attr("features");
    facts.single_feature = nb::len(features) == 1;
    facts.same_rows = facts.single_feature && static_cast<Py_ssize_t>(nb::len(candidate)) == rows;
    facts.named = !empty(entries_[position].state->names);
    facts.same_scope = facts.same_rows && nb::object(candidate.attr("func_stack")).equal(scope);
    facts.made_beside = facts.same_scope && !candidate.is(scored) && entries_[position].state->line_no.equal(made_on);
    facts.array = dynamic_cast<const entities::NumpyArrayState*>(entries_[position].state) != nullptr;
    if (facts.same_rows && !rows_held.is_none()) {
      nb::object labels = row_labels(candidate.attr("value"));
      const bool held = !labels.is_none() && nb::cast<bool>(labels.attr("equals")(rows_held));
      facts.other_rows = !labels.is_none() && !held;
      facts.same_row_labels = held;
    }
    facts.model_input = facts.same_rows &&
                        (model_input(candidate, features) ||
                         (facts.array && holds_input_column(candidate.attr("value"), scored.attr("value"), predicted)));
    facts.fitted_column = facts.same_rows && !predicted.is_none() && !candidate.is(training_labels) &&
                          nb::object(features[0]).equal(predicted);
    facts.fitted_labels_of_other_rows = facts.same_rows && !scores_fitted_rows && candidate.is(training_labels);
    facts.other_column = facts.same_rows && !facts.array && nb::isinstance<nb::str>(predicted) &&
                         nb::isinstance<nb::str>(features[0]) && !nb::object(features[0]).equal(predicted);
    candidates.push_back(facts);
    if (!read_later && validation_labels_rank(facts) == kBestLabelsRank) break;  // the choice cannot go past it
  }
  bool nameless = false;
  std::size_t chosen =
      read_later ? late_labels_choice(candidates, nameless) : validation_labels_choice(candidates, nameless);
  if (chosen == kNone) return nb::none();
  nb::object state = entries_[positions[chosen]].object;
  if (nameless) state_of(state).names_set().attr("add")("validation_labels");
  return state;
}

void CodeScannerResult::pair_labels_read_later() {
  for (nb::handle model : states_of(StateKind::kModel)) {
    auto* fields = dynamic_cast<entities::ModelState*>(entities::as_state(model));
    if (fields == nullptr) continue;
    std::vector<nb::object> scored = members(fields->validation_dataset);
    // The lists pair by position: each scored table past the last one with labels is
    // looked at in turn, and the first without labels ends the pairing.
    for (std::size_t paired = members(fields->validation_labels).size(); paired < scored.size(); ++paired) {
      nb::object labels = labels_of(model, scored[paired], true);
      if (labels.is_none() || !common::py::truth(labels)) break;
      entities::mark_role(labels, "LABELS");
      if (!fields->validation_labels.is_valid() || fields->validation_labels.is_none()) {
        fields->validation_labels = nb::list();
      }
      fields->validation_labels.attr("append")(labels);
    }
  }
}

namespace {

/// The column labels of a pandas table, or the name of a pandas column as a list of one;
/// none for another value or a column without a name.
nb::object column_labels(nb::handle value) {
  nb::handle module = loaded_pandas();
  if (!module.is_valid()) return nb::none();
  if (nb::isinstance(value, module.attr("DataFrame"))) return nb::list(value.attr("columns"));
  if (!nb::isinstance(value, module.attr("Series"))) return nb::none();
  nb::object name = value.attr("name");
  if (name.is_none()) return nb::none();
  nb::list out;
  out.append(name);
  return out;
}

bool is_table(nb::handle value) {
  nb::handle module = loaded_pandas();
  return module.is_valid() && nb::isinstance(value, module.attr("DataFrame"));
}

}  // namespace

void CodeScannerResult::link_source_table(nb::handle state) {
  nb::object value = state.attr("value");
  nb::object columns = column_labels(value);
  if (columns.is_none()) return;
  const auto rows = static_cast<Py_ssize_t>(nb::len(value));
  nb::object rows_held = row_labels(value);
  std::vector<nb::object> objects;
  std::vector<SourceCandidate> candidates;
  {
    Guard guard(mutex_);
    for (std::size_t position : index_.of_kind(StateKind::kData)) {
      if (entries_[position].object.is(state)) continue;
      objects.push_back(entries_[position].object);
      candidates.push_back({!empty(entries_[position].state->names), false, false});
    }
  }
  // Read without the lock: the tables' own code runs.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SourceCandidate& facts = candidates[i];
    if (!facts.named) continue;
    nb::object table = objects[i].attr("value");
    if (!is_table(table) || static_cast<Py_ssize_t>(nb::len(table)) != rows) continue;
    nb::object labels = row_labels(table);
    facts.same_rows =
        rows_held.is_none() ? labels.is_none() : !labels.is_none() && nb::cast<bool>(labels.attr("equals")(rows_held));
    if (!facts.same_rows) continue;
    nb::object held = table.attr("columns");
    facts.holds_columns = true;
    for (nb::handle column : columns) {
      int listed = PySequence_Contains(held.ptr(), column.ptr());
      if (listed < 0) throw nb::python_error();
      if (listed == 0) {
        facts.holds_columns = false;
        break;
      }
    }
  }
  std::size_t chosen = source_table_choice(candidates);
  if (chosen == kNone) return;
  common::py::add_item(state_of(state).parent_set(), objects[chosen]);
  common::py::add_item(state_of(objects[chosen]).children_set(), state);
}

// ----- pruning ----------------------------------------------------------------------------

namespace {

using entities::StateGraph;

/// The members of a link collection as node numbers; `number` maps an object (kOutside
/// for one the graph does not list).
template <class Number>
std::vector<std::size_t> linked(const nb::object& links, Number number) {
  std::vector<std::size_t> out;
  if (links.is_valid() && PySet_Check(links.ptr())) {
    // A set is read in place: numbering runs no Python, so the set stays as it is meanwhile.
    out.reserve(static_cast<std::size_t>(PySet_GET_SIZE(links.ptr())));
    Py_ssize_t position = 0;
    PyObject* member = nullptr;
    Py_hash_t hash = 0;
    while (_PySet_NextEntry(links.ptr(), &position, &member, &hash)) out.push_back(number(nb::handle(member)));
    return out;
  }
  for (const nb::object& member : members(links)) out.push_back(number(member));
  return out;
}

bool editable(const nb::object& links) { return links.is_valid() && PySet_Check(links.ptr()); }

}  // namespace

LinkGraph CodeScannerResult::link_graph(std::vector<nb::object>& nodes) const {
  LinkGraph graph;
  engine::entities::scanner::NodeMap<StateGraph, std::size_t> numbers;
  nodes.clear();
  for (const Entry& entry : entries_) {
    numbers.emplace(StateGraph::Node{entry.object.ptr(), entry.state}, nodes.size());
    nodes.push_back(entry.object);
  }
  graph.stored = nodes.size();
  // The stored states' links name the states linked to them; those states' own links are
  // read for the stored states they name.
  auto number = [&](nb::handle object, bool grow) {
    State* state = entities::as_state(object);
    if (state == nullptr) return LinkGraph::kOutside;
    auto found = numbers.find(StateGraph::Node{object.ptr(), state});
    if (found != numbers.end()) return found->second;
    if (!grow) return LinkGraph::kOutside;
    numbers.emplace(StateGraph::Node{object.ptr(), state}, nodes.size());
    nodes.push_back(nb::borrow(object));
    return nodes.size() - 1;
  };
  auto links_of = [&](const State& state, bool grow) {
    auto numbered = [&](nb::handle object) { return number(object, grow); };
    LinkGraph::Node node;
    node.parents = linked(state.parent, numbered);
    node.children = linked(state.children, numbered);
    node.parents_editable = editable(state.parent);
    node.children_editable = editable(state.children);
    return node;
  };
  for (std::size_t i = 0; i < graph.stored; ++i) graph.nodes.push_back(links_of(*entries_[i].state, true));
  for (std::size_t i = graph.stored; i < nodes.size(); ++i) {
    graph.nodes.push_back(links_of(*entities::as_state(nodes[i]), false));
  }
  return graph;
}

void CodeScannerResult::apply(const PrunePlan& plan, const std::vector<nb::object>& nodes, std::vector<Entry>& doomed) {
  // Every state linked to a state that goes is rewritten, so each must be a state.
  for (std::size_t gone : plan.dropped) {
    const State& state = *entries_[gone].state;
    for (const nb::object& linked : members(state.parent)) state_of(linked);
    for (const nb::object& linked : members(state.children)) state_of(linked);
  }
  for (const LinkEdit& edit : plan.edits) {
    State& state = state_of(nodes[edit.node]);
    nb::handle other = nodes[edit.other];
    switch (edit.op) {
      case LinkOp::kDropParent:
        discard(state.parent, other);
        break;
      case LinkOp::kAddParent:
        add(state.parent, other);
        break;
      case LinkOp::kDropChild:
        discard(state.children, other);
        break;
      case LinkOp::kAddChild:
        add(state.children_set(), other);
        break;
    }
  }
  rebuild(plan.kept, doomed);
}

void CodeScannerResult::remove_nameless_states() {
  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<bool> nameless(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      nameless[i] = index_.kind_at(i) == StateKind::kData && empty(entries_[i].state->names);
    }
    // Nothing to remove: the links stay as they are, and no graph of them is needed.
    if (std::find(nameless.begin(), nameless.end(), true) == nameless.end()) return;
    std::vector<nb::object> nodes;
    PrunePlan plan = plan_nameless_removal(link_graph(nodes), nameless);
    if (!plan.dropped.empty()) apply(plan, nodes, doomed);
  }
}

void CodeScannerResult::remove_invalid_modelstates() {
  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<bool> invalid(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      StateKind kind = index_.kind_at(i);
      invalid[i] =
          kind == StateKind::kOther || (kind == StateKind::kModel && !is_bound_predict(entries_[i].state->value()));
    }
    if (std::find(invalid.begin(), invalid.end(), true) == invalid.end()) return;
    std::vector<nb::object> nodes;
    PrunePlan plan = plan_invalid_removal(link_graph(nodes), invalid);
    if (!plan.dropped.empty()) apply(plan, nodes, doomed);
  }
}

void CodeScannerResult::clean_up_loop_vars(nb::handle loop_vars) {
  if (loop_vars.is_none() || nb::len(loop_vars) == 0) return;
  // Variables are (name, line) pairs of the parser: a text and a line number.
  std::vector<LoopVariable> variables;
  for (nb::handle pair : loop_vars) {
    nb::object name = pair[0];
    nb::object line = pair[1];
    if (!PyUnicode_Check(name.ptr()) || !PyLong_Check(line.ptr())) continue;
    long long number = PyLong_AsLongLong(line.ptr());
    if (number == -1 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      continue;
    }
    variables.push_back({common::py::utf8_of(name), number});
  }
  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<NamedAt> states(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const State& state = *entries_[i].state;
      NamedAt& facts = states[i];
      if (state.state_name.is_valid() && PyUnicode_Check(state.state_name.ptr())) {
        facts.named = true;
        facts.name = common::py::utf8_of(state.state_name);
      }
      if (state.line_no.is_valid() && PyLong_Check(state.line_no.ptr())) {
        long long number = PyLong_AsLongLong(state.line_no.ptr());
        if (number == -1 && PyErr_Occurred() != nullptr) {
          PyErr_Clear();
        } else {
          facts.has_line = true;
          facts.line = number;
        }
      }
    }
    std::vector<nb::object> nodes;
    PrunePlan plan = plan_loop_variable_merge(link_graph(nodes), states, std::move(variables));
    apply(plan, nodes, doomed);
  }
}

// ----- release ------------------------------------------------------------------------

namespace {

// The link sets of a state whose members are all states, or nullptr where a link field
// holds anything but a set of states (a caller may have put one there): such a state
// keeps its links.
bool link_sets(const State& state, PyObject*& parent, PyObject*& children) {
  parent = state.parent.is_valid() ? state.parent.ptr() : nullptr;
  children = state.children.is_valid() ? state.children.ptr() : nullptr;
  for (PyObject* set : {parent, children}) {
    if (set == nullptr) continue;
    if (!PySet_CheckExact(set)) return false;
    Py_ssize_t position = 0;
    PyObject* member = nullptr;
    Py_hash_t hash = 0;
    while (_PySet_NextEntry(set, &position, &member, &hash)) {
      if (entities::as_state(member) == nullptr) return false;
    }
  }
  return true;
}

// The states a model state holds as its training and validation data, each as often as it
// is held, appended to `held`; false where a list of them is held elsewhere too or holds
// anything but states.
bool model_data(const State& state, std::vector<PyObject*>& held) {
  const auto* model = dynamic_cast<const entities::ModelState*>(&state);
  if (model == nullptr) return true;
  for (const nb::object* field : {&model->training_dataset, &model->training_labels}) {
    if (field->is_valid() && entities::as_state(*field) != nullptr) held.push_back(field->ptr());
  }
  for (const nb::object* field : {&model->validation_dataset, &model->validation_labels}) {
    if (!field->is_valid() || field->is_none()) continue;
    if (!PyList_CheckExact(field->ptr()) || Py_REFCNT(field->ptr()) != 1) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(field->ptr()); ++i) {
      PyObject* member = PyList_GET_ITEM(field->ptr(), i);
      if (entities::as_state(member) == nullptr) return false;
      held.push_back(member);
    }
  }
  return true;
}

}  // namespace

void CodeScannerResult::release_unshared_states() {
  // The datasets the tests built hold their states: they go first, as the result does.
  built_datasets_.clear();
  // References that the result and the group's own link sets and model data hold, per
  // state of the group (the stored states and every state these reach). Nothing below runs
  // Python code until the sets are emptied, so the counts stay what they are read as.
  std::unordered_map<PyObject*, Py_ssize_t> held;
  std::vector<PyObject*> group;
  std::vector<PyObject*> sets;
  {
    Guard guard(mutex_);
    for (const Entry& entry : entries_) {
      auto [slot, added] = held.try_emplace(entry.object.ptr(), 0);
      ++slot->second;
      if (added) group.push_back(entry.object.ptr());
    }
    for (std::size_t next = 0; next < group.size(); ++next) {
      const State* state = entities::as_state(group[next]);
      PyObject* parent = nullptr;
      PyObject* children = nullptr;
      if (state == nullptr || !link_sets(*state, parent, children)) return;
      std::vector<PyObject*> data;
      if (!model_data(*state, data)) return;
      for (PyObject* member : data) {
        auto [slot, added] = held.try_emplace(member, 0);
        ++slot->second;
        if (added) group.push_back(member);
      }
      for (PyObject* set : {parent, children}) {
        if (set == nullptr) continue;
        if (Py_REFCNT(set) != 1) return;  // a link set held elsewhere too
        sets.push_back(set);
        Py_ssize_t position = 0;
        PyObject* member = nullptr;
        Py_hash_t hash = 0;
        while (_PySet_NextEntry(set, &position, &member, &hash)) {
          auto [slot, added] = held.try_emplace(member, 0);
          ++slot->second;
          if (added) group.push_back(member);
        }
      }
    }
    for (PyObject* member : group) {
      if (Py_REFCNT(member) != held[member]) return;
    }
  }
  // Every state of the group is held by the group alone. The states are kept while the
  // sets are emptied (emptying one may free a state whose sets come later), then let go.
  std::vector<nb::object> kept;
  kept.reserve(group.size() + sets.size());
  for (PyObject* member : group) kept.push_back(nb::borrow(member));
  for (PyObject* set : sets) kept.push_back(nb::borrow(set));
  for (PyObject* set : sets) PySet_Clear(set);
}

}  // namespace pellar::engine::implementations::scanner::py
