/*
 * Builds, checks, compares and dumps the dataset and model records that wrap scanned states. A
 * record comes either from a mapping, through `read` and its field converters, or from a scanned
 * state, whose attributes supply name and object id. `get_test_contexts` combines both kinds of
 * record into contexts for the training and validation data of one model. The records hold Python
 * objects, so `traverse` and `clear` let the garbage collector follow and break cycles through
 * them.
 */
#include "engine/entities/rca_config/py/pellar_dataset.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/py/gc_slots.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/interfaces/py/scan_result_contract.hpp"

namespace pellar::engine::entities::rca_config::py {
namespace {

using entities::py::FieldReader;
using entities::py::py_repr;
using entities::py::to_boolean;
using entities::py::to_text;

// Any Python integer: object ids are addresses and need not fit 63 bits.
std::optional<nb::object> to_optional_int(nb::handle value, const Loc& loc, Issues& issues) {
  // The result has two levels: an optional holding None is a valid empty value, while nullopt
  // means that an issue was recorded.
  if (value.is_none()) return nb::none();
  if (nb::isinstance<nb::int_>(value) && !nb::isinstance<nb::bool_>(value)) return nb::borrow(value);
  issues.push_back({loc, "Input should be a valid integer"});
  return std::nullopt;
}

std::optional<nb::object> to_optional_text(nb::handle value, const Loc& loc, Issues& issues) {
  if (value.is_none()) return nb::none();
  // Called for its check and its issue; the caller's own string object is what gets stored.
  auto text = to_text(value, loc, issues);
  if (!text) return std::nullopt;
  return nb::borrow(value);
}

std::optional<nb::object> to_state(nb::handle value, const Loc& loc, Issues& issues) {
  if (value.is_none()) {
    issues.push_back({loc, "Input should be a scanned state"});
    return std::nullopt;
  }
  // Anything but None is accepted, and the state is shared with the caller, not copied.
  return nb::borrow(value);
}

std::optional<nb::list> to_columns(nb::handle value, const Loc& loc, Issues& issues) {
  auto texts = entities::py::to_text_list(value, loc, issues);
  if (!texts) return std::nullopt;
  nb::list out;
  for (const std::string& text : *texts) out.append(nb::str(text.c_str()));
  return out;
}

// Variable names in a fixed order: the set of a state has none of its own.
std::vector<std::string> sorted_names(nb::handle state) {
  std::vector<std::string> names;
  for (nb::handle name : state.attr("names")) names.push_back(nb::cast<std::string>(entities::py::to_str(name)));
  // Sorting makes the names built from them repeatable from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

Py_hash_t hash_of(nb::handle value) {
  Py_hash_t h = PyObject_Hash(value.ptr());
  // The C API uses -1 to signal a failed hash, so the pending error is checked before throwing.
  if (h == -1 && PyErr_Occurred()) throw nb::python_error();
  return h;
}

}  // namespace

bool has_rows(nb::handle state) {
  // Both a null object and None count as having no rows, and neither may reach the length call
  // below.
  if (!state.is_valid() || state.is_none()) return false;
  Py_ssize_t length = PyObject_Length(state.ptr());
  // A negative length means that the length call raised a Python error, which is passed on.
  if (length < 0) throw nb::python_error();
  return length != 0;
}

std::optional<PellarDataset> PellarDataset::read(nb::handle value, const Loc& loc, Issues& issues) {
  // An existing record is copied without checking its fields again; the copy refers to the same
  // Python objects.
  if (nb::isinstance<PellarDataset>(value)) return nb::cast<PellarDataset>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  auto name = reader.required("name", to_text);
  auto object_id = reader.with_default<nb::object>("object_id", nb::none(), to_optional_int);
  auto state = reader.required("state", to_state);
  auto uri = reader.with_default<nb::object>("uri", nb::none(), to_optional_text);
  auto base = reader.required("base", to_boolean);
  // The default dict is made on each call, so two records do not share one that can be changed.
  auto config = reader.with_default<nb::dict>("config", nb::dict(), entities::py::to_dict);
  auto columns = reader.with_default<nb::list>("columns", nb::list(), to_columns);
  // Checked only after all fields were read, so one pass reports every bad field. The dereferences
  // below rely on it, because an empty result comes with an issue.
  if (reader.failures() > 0) return std::nullopt;
  PellarDataset dataset;
  dataset.name = *name;
  dataset.object_id = *object_id;
  dataset.state = *state;
  dataset.uri = *uri;
  dataset.base = *base;
  dataset.config = *config;
  dataset.columns = *columns;
  return dataset;
}

PellarDataset PellarDataset::validate(nb::handle value) {
  Issues issues;
  auto dataset = read(value, {}, issues);
  // `read` returns nothing only after recording an issue, so this throws before an empty result
  // could be dereferenced.
  entities::py::raise_if_failed("PellarDataset", issues);
  return *dataset;
}

PellarDataset PellarDataset::from_scanned_state(nb::handle astate, nb::handle is_base, nb::handle column_filter) {
  nb::object features = astate.attr("features");
  PellarDataset dataset;
  std::string name;
  // Joins all variable names in sorted order: a state known as "y" and "x" is named "x,y", and one
  // without names gets an empty name.
  for (const std::string& part : sorted_names(astate)) name += (name.empty() ? "" : ",") + part;
  dataset.name = name;
  dataset.object_id = astate.attr("object_id");
  dataset.state = nb::borrow(astate);
  dataset.base = !is_base.is_none() && nb::cast<bool>(is_base);
  if (column_filter.is_none()) {
    // Without a filter the features keep their order, their type and any duplicates, unlike the
    // filtered case.
    for (nb::handle feature : features) dataset.columns.append(feature);
  } else {
    std::set<std::string> wanted;
    for (nb::handle item : column_filter) wanted.insert(nb::cast<std::string>(item));
    std::set<std::string> kept;  // sorted by code point, each once
    for (nb::handle feature : features) {
      std::string text = nb::cast<std::string>(entities::py::to_str(feature));
      // With features b, a, b, c and a filter of b, a, z the columns become a, b: c is not wanted,
      // and z is no feature and is dropped silently.
      if (wanted.contains(text)) kept.insert(text);
    }
    for (const std::string& text : kept) dataset.columns.append(nb::str(text.c_str()));
  }
  return dataset;
}

std::string PellarDataset::record_text(const char* separator) const {
  std::string s(separator);
  // The state is left out of the text, although `same` and `dump` include it.
  return "name=" + py_repr(nb::str(name.c_str())) + s + "object_id=" + py_repr(object_id) + s + "uri=" + py_repr(uri) +
         s + "base=" + (base ? "True" : "False") + s + "config=" + py_repr(config) + s + "columns=" + py_repr(columns);
}

bool PellarDataset::same(const PellarDataset& other) const {
  // Stops at the first difference. The `equal` calls run Python comparisons, which may raise.
  return name == other.name && object_id.equal(other.object_id) && state.equal(other.state) && uri.equal(other.uri) &&
         base == other.base && config.equal(other.config) && columns.equal(other.columns);
}

// Uses only fields that `same` compares, so equal datasets have equal hashes, as Python requires.
// The config and columns could not take part, since dicts and lists are not hashable.
Py_hash_t PellarDataset::hash() const { return hash_of(object_id) + hash_of(nb::bool_(base)); }

nb::dict PellarDataset::dump() const {
  nb::dict out;
  out["name"] = name;
  out["object_id"] = object_id;
  out["state"] = state;
  out["uri"] = uri;
  out["base"] = base;
  // The dump holds the record's own dict and list, so changing them through the dump changes the
  // record.
  out["config"] = config;
  out["columns"] = columns;
  return out;
}

int PellarDataset::traverse(visitproc visit, void* arg) const {
  // Lists each Python object the record holds; one left out would hide its cycles from the
  // collector. A new Python field has to be added here and in `clear`.
  return common::py::visit_all(visit, arg, object_id, state, uri, config, columns);
}

void PellarDataset::clear() {
  // Fields are replaced by None or empty containers, not null handles, so that the other methods
  // still find valid objects afterwards.
  object_id = nb::none();
  state = nb::none();
  uri = nb::none();
  config = nb::dict();
  columns = nb::list();
}

std::optional<PellarModel> PellarModel::read(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<PellarModel>(value)) return nb::cast<PellarModel>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  auto name = reader.required("name", to_text);
  auto state = reader.required("state", to_state);
  auto object_id = reader.with_default<nb::object>("object_id", nb::none(), to_optional_int);
  auto uri = reader.with_default<nb::object>("uri", nb::none(), to_optional_text);
  auto trained = reader.required("trained", to_boolean);
  // As for datasets, the values below may be dereferenced only because no field failed.
  if (reader.failures() > 0) return std::nullopt;
  PellarModel model;
  model.name = *name;
  model.state = *state;
  model.object_id = *object_id;
  model.uri = *uri;
  model.trained = *trained;
  return model;
}

PellarModel PellarModel::validate(nb::handle value) {
  Issues issues;
  auto model = read(value, {}, issues);
  entities::py::raise_if_failed("PellarModel", issues);
  return *model;
}

PellarModel PellarModel::from_scanned_state(nb::handle astate) {
  PellarModel model;
  std::vector<std::string> names = sorted_names(astate);
  // Takes just the first sorted name, where a dataset joins them all: a model known as "rf" and
  // "clf" is named "clf".
  model.name = names.empty() ? "AnonymousModel" : names.front();
  model.state = nb::borrow(astate);
  model.object_id = astate.attr("object_id");
  return model;
}

nb::list PellarModel::get_test_contexts(nb::handle astate) {
  // Converted to a Python object once, so all contexts of this call share the same model record.
  nb::object model = nb::cast(from_scanned_state(astate));
  nb::object training = astate.attr("training_dataset");
  nb::object labels = astate.attr("training_labels");
  // Copied into lists so that they can be counted and indexed. This happens before the training
  // data is checked, so both attributes must be iterable even when no context results.
  nb::list validation = entities::py::new_list(astate.attr("validation_dataset"));
  nb::list validation_labels = entities::py::new_list(astate.attr("validation_labels"));
  nb::list contexts;
  // No context is built unless both the training data and its labels have rows.
  if (!has_rows(training) || !has_rows(labels)) return contexts;
  auto reference = [](nb::handle state) {
    // Makes a new dataset on each call, with all columns and `base` false.
    return nb::cast(PellarDataset::from_scanned_state(state, nb::none(), nb::none()));
  };
  // Without validation data there is still one context, with the training data alone and the
  // comparison fields left at their defaults.
  if (nb::len(validation) == 0) {
    PellarTestContext context;
    context.dataset = reference(training);
    context.dataset_labels = reference(labels);
    context.model = model;
    contexts.append(nb::cast(std::move(context)));
    return contexts;
  }
  // Pairs by position up to the shorter list: three validation sets with two label sets give two
  // contexts, and the third set is not used.
  std::size_t pairs = std::min(nb::len(validation), nb::len(validation_labels));
  for (std::size_t i = 0; i < pairs; ++i) {
    PellarTestContext context;
    context.dataset = reference(training);
    context.dataset_labels = reference(labels);
    context.comparison_dataset = reference(validation[i]);
    context.comparison_dataset_labels = reference(validation_labels[i]);
    context.model = model;
    contexts.append(nb::cast(std::move(context)));
  }
  return contexts;
}

std::string PellarModel::record_text(const char* separator) const {
  std::string s(separator);
  return "name=" + py_repr(nb::str(name.c_str())) + s + "object_id=" + py_repr(object_id) + s + "uri=" + py_repr(uri) +
         s + "trained=" + (trained ? "True" : "False");
}

bool PellarModel::same(const PellarModel& other) const {
  return name == other.name && state.equal(other.state) && object_id.equal(other.object_id) && uri.equal(other.uri) &&
         trained == other.trained;
}

// Models without an object id all hash alike; `same` then tells them apart by their other fields.
Py_hash_t PellarModel::hash() const { return hash_of(object_id); }

nb::dict PellarModel::dump() const {
  nb::dict out;
  out["name"] = name;
  out["state"] = state;
  out["object_id"] = object_id;
  out["uri"] = uri;
  out["trained"] = trained;
  return out;
}

int PellarModel::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, state, object_id, uri);
}

void PellarModel::clear() {
  state = nb::none();
  object_id = nb::none();
  uri = nb::none();
}

nb::object get_datastate(nb::handle object_id, nb::handle scan_results) {
  // None comes back both for a missing id and for an id with no recorded state, so callers cannot
  // tell the two apart.
  if (object_id.is_none()) return nb::none();
  nb::object state = interfaces::py::recorded_data_state(scan_results, object_id);
  if (state.is_none()) return nb::none();
  return nb::cast(PellarDataset::from_scanned_state(state, nb::none(), nb::none()));
}

}  // namespace pellar::engine::entities::rca_config::py
