/*
 * Builds, compares, hashes and prints the test context that ties datasets, a model and related
 * contexts together. Input arrives either as a mapping in validate or as a test configuration in
 * from_test, which looks its ids up in the scan results, fills a mapping and passes it through
 * validate too. The converters at the top give each field its Python object or record an issue.
 * The members are Python objects that may link contexts to each other, which is why equality
 * guards against endless recursion and the class supports garbage collection through traverse and
 * clear.
 */
#include "engine/entities/rca_config/py/pellar_test_context.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/entities/rca_config/py/pellar_dataset.hpp"

namespace pellar::engine::entities::rca_config::py {
namespace {

using entities::py::FieldReader;
using entities::py::py_repr;

template <typename Record>
std::optional<nb::object> to_reference(nb::handle value, const Loc& loc, Issues& issues) {
  // An existing reference is kept as the same Python object, so later changes to it, such as the
  // columns set in from_test, are seen by its other holders. A mapping yields a new object.
  if (nb::isinstance<Record>(value)) return nb::borrow(value);
  auto record = Record::read(value, loc, issues);
  if (!record) return std::nullopt;
  return nb::cast(std::move(*record));
}

template <typename Record>
std::optional<nb::object> to_optional_reference(nb::handle value, const Loc& loc, Issues& issues) {
  if (value.is_none()) return nb::none();
  return to_reference<Record>(value, loc, issues);
}

std::optional<nb::object> to_optional_context(nb::handle value, const Loc& loc, Issues& issues) {
  // Only a finished context or None is accepted; a mapping is not read into a context here.
  if (value.is_none() || nb::isinstance<PellarTestContext>(value)) return nb::borrow(value);
  issues.push_back({loc, "Input should be an instance of PellarTestContext"});
  return std::nullopt;
}

std::optional<nb::object> to_context_set(nb::handle value, const Loc& loc, Issues& issues) {
  if (!nb::isinstance<nb::set>(value) && !nb::isinstance<nb::frozenset>(value) && !nb::isinstance<nb::list>(value)) {
    issues.push_back({loc, "Input should be a valid set"});
    return std::nullopt;
  }
  // The items go into a new set, so later changes to the caller's container do not reach the
  // context. Duplicates merge as in any Python set, and one wrong item refuses the whole field.
  nb::set out;
  for (nb::handle item : value) {
    if (!nb::isinstance<PellarTestContext>(item)) {
      issues.push_back({loc, "Input should be a set of PellarTestContext"});
      return std::nullopt;
    }
    out.add(item);
  }
  return nb::object(out);
}

std::optional<nb::object> to_optional_text(nb::handle value, const Loc& loc, Issues& issues) {
  if (value.is_none()) return nb::none();
  // The conversion serves only as a check; the caller's own object is what gets stored.
  if (!entities::py::to_text(value, loc, issues)) return std::nullopt;
  return nb::borrow(value);
}

std::optional<nb::object> to_text_list(nb::handle value, const Loc& loc, Issues& issues) {
  auto texts = entities::py::to_text_list(value, loc, issues);
  if (!texts) return std::nullopt;
  nb::list out;
  for (const std::string& text : *texts) out.append(nb::str(text.c_str()));
  return nb::object(out);
}

Py_hash_t hash_of(nb::handle value) {
  Py_hash_t h = PyObject_Hash(value.ptr());
  // CPython returns -1 from a hash only on failure, and the pending Python error is passed on as a
  // C++ exception.
  if (h == -1 && PyErr_Occurred()) throw nb::python_error();
  return h;
}

// Pairs of contexts being compared on this thread; meeting one again means a context
// holds itself among its ancestors.
thread_local std::vector<std::pair<const void*, const void*>> comparisons_in_progress;

std::string label_text(nb::handle reference) {
  if (reference.is_none()) return "None";
  return nb::cast<std::string>(entities::py::to_str(reference));
}

std::string name_of(nb::handle reference) {
  if (reference.is_none()) return "None";
  return nb::cast<std::string>(reference.attr("name"));
}

}  // namespace

PellarTestContext PellarTestContext::validate(nb::handle value) {
  if (nb::isinstance<PellarTestContext>(value)) return nb::cast<PellarTestContext>(value);
  Issues issues;
  FieldReader reader(value, {}, issues);
  PellarTestContext context;
  if (reader.valid_input()) {
    auto dataset = reader.required("dataset", to_reference<PellarDataset>);
    auto labels = reader.with_default<nb::object>("dataset_labels", nb::none(), to_optional_reference<PellarDataset>);
    auto comparison =
        reader.with_default<nb::object>("comparison_dataset", nb::none(), to_optional_reference<PellarDataset>);
    auto comparison_labels =
        reader.with_default<nb::object>("comparison_dataset_labels", nb::none(), to_optional_reference<PellarDataset>);
    auto model = reader.with_default<nb::object>("model", nb::none(), to_optional_reference<PellarModel>);
    auto entrypoint = reader.with_default<nb::object>("entrypoint", nb::none(), to_optional_text);
    // The default set is created in each call, so two contexts without parents do not share one.
    // The same holds for the base_features list.
    auto parents = reader.with_default<nb::object>("parent_contexts", nb::set(), to_context_set);
    auto child = reader.with_default<nb::object>("child_context", nb::none(), to_optional_context);
    auto base_features = reader.with_default<nb::object>("base_features", nb::list(), to_text_list);
    // Fields are copied only when none of them failed, because a failed one has no value to
    // dereference. Otherwise the context keeps its initial members and the raise below stops it
    // from being returned.
    if (issues.empty()) {
      context.dataset = *dataset;
      context.dataset_labels = *labels;
      context.comparison_dataset = *comparison;
      context.comparison_dataset_labels = *comparison_labels;
      context.model = *model;
      context.entrypoint = *entrypoint;
      context.parent_contexts = *parents;
      context.child_context = *child;
      context.base_features = *base_features;
    }
  }
  entities::py::raise_if_failed("PellarTestContext", issues);
  return context;
}

PellarTestContext PellarTestContext::from_test(nb::handle test_config, nb::handle scan_results) {
  nb::object parameters = test_config.attr("parameters");
  // Gives None for a key that is not there, so optional parameters need no checks of their own
  // below.
  auto parameter = [&](const char* key) -> nb::object {
    if (PySequence_Contains(parameters.ptr(), nb::str(key).ptr()) != 1) return nb::none();
    return parameters[key];
  };
  nb::object model = nb::none();
  nb::object model_id = parameter("model");
  // None and 0 both mean that the test has no model, and the scan is then not asked. An id the
  // scan does not know also leaves the model as None.
  if (!model_id.is_none() && !model_id.equal(nb::int_(0))) {
    nb::object state = scan_results.attr("get_model_state_by_object_id")(model_id);
    if (!state.is_none()) model = nb::cast(PellarModel::from_scanned_state(state));
  }
  nb::dict fields;
  fields["dataset"] = get_datastate(parameter("dataset"), scan_results);
  // The parameter names are singular (dataset_label) while the context fields are plural
  // (dataset_labels), so the two spellings must not be swapped.
  fields["dataset_labels"] = get_datastate(parameter("dataset_label"), scan_results);
  fields["comparison_dataset"] = get_datastate(parameter("comparison_dataset"), scan_results);
  fields["comparison_dataset_labels"] = get_datastate(parameter("comparison_dataset_label"), scan_results);
  fields["model"] = model;
  // A missing base dataset is refused by the context's own required field.
  PellarTestContext context = validate(fields);

  nb::list features;
  if (nb::cast<bool>(test_config.attr("requires_dataset_features"))) {
    nb::object listed = parameter("features");
    // The test is on the key, not the value: an empty list given under "features" stays empty, and
    // only a missing key falls back to all features of the base dataset's state.
    if (PySequence_Contains(parameters.ptr(), nb::str("features").ptr()) == 1) {
      for (nb::handle feature : listed) features.append(feature);
    } else {
      for (nb::handle feature : nb::object(context.dataset.attr("state").attr("features"))) features.append(feature);
    }
    context.dataset.attr("columns") = entities::py::new_list(features);
    // The comparison dataset gets the base dataset's feature names, whatever features its own
    // state has.
    if (!context.comparison_dataset.is_none())
      context.comparison_dataset.attr("columns") = entities::py::new_list(features);
  }
  // This stays an empty list when the test does not require dataset features.
  context.base_features = features;
  return context;
}

bool PellarTestContext::equals(nb::handle other) const {
  if (!nb::isinstance<PellarTestContext>(other)) return false;
  const PellarTestContext& that = nb::cast<const PellarTestContext&>(other);
  // Identity is settled first, so a context compared with itself never reaches the recursion
  // check.
  if (this == &that) return true;
  std::pair<const void*, const void*> key{this, &that};
  if (std::find(comparisons_in_progress.begin(), comparisons_in_progress.end(), key) != comparisons_in_progress.end()) {
    throw common::InvalidArgument("A test context cannot be among its own parent contexts.");
  }
  comparisons_in_progress.push_back(key);
  // A destructor removes the pair on every way out, including an exception thrown by one of the
  // Python comparisons below. A pair left behind would make a later comparison of the same two
  // contexts fail.
  struct Pop {
    ~Pop() { comparisons_in_progress.pop_back(); }
  } pop;
  // Comparing parent_contexts can come back into this method for the parents, which is what the
  // pair list watches. child_context and base_features take no part, so contexts that differ only
  // there are equal.
  return dataset.equal(that.dataset) && dataset_labels.equal(that.dataset_labels) &&
         comparison_dataset.equal(that.comparison_dataset) &&
         comparison_dataset_labels.equal(that.comparison_dataset_labels) && model.equal(that.model) &&
         parent_contexts.equal(that.parent_contexts) && entrypoint.equal(that.entrypoint);
}

Py_hash_t PellarTestContext::hash() const {
  // Unsigned arithmetic: the sum wraps instead of overflowing.
  std::size_t sum = 0;
  // These five are all compared in equals, so equal contexts get equal hashes. Contexts that
  // differ only in entrypoint or parents share a hash and are told apart by equals. A sum ignores
  // order, so swapping dataset and comparison_dataset gives the same value too.
  for (const nb::object* member :
       {&dataset, &dataset_labels, &comparison_dataset, &comparison_dataset_labels, &model}) {
    sum += static_cast<std::size_t>(hash_of(*member));
  }
  Py_hash_t h = static_cast<Py_hash_t>(sum);
  // Python reserves -1 as the error result of a hash, so a sum that lands on it becomes -2.
  return h == -1 ? -2 : h;
}

std::string PellarTestContext::text() const {
  // Datasets and the model appear by name only, label datasets with their full str() text, and an
  // absent reference as None.
  return "Base Dataset = " + name_of(dataset) + ", Base Label Dataset = " + label_text(dataset_labels) + ", " +
         "Comparison Dataset = " + name_of(comparison_dataset) +
         ", Comparison Label Dataset = " + label_text(comparison_dataset_labels) + ", " + "Model = " + name_of(model);
}

std::string PellarTestContext::repr() const {
  // parent_contexts and child_context are left out, so the text does not follow links to other
  // contexts.
  return "PellarTestContext(dataset=" + py_repr(dataset) + ", dataset_labels=" + py_repr(dataset_labels) +
         ", comparison_dataset=" + py_repr(comparison_dataset) +
         ", comparison_dataset_labels=" + py_repr(comparison_dataset_labels) + ", model=" + py_repr(model) +
         ", entrypoint=" + py_repr(entrypoint) + ", base_features=" + py_repr(base_features) + ")";
}

nb::dict PellarTestContext::dump() const {
  nb::dict out;
  // The values are the member objects themselves, not copies or nested maps, so adding to the
  // returned parent_contexts changes this context.
  out["dataset"] = dataset;
  out["dataset_labels"] = dataset_labels;
  out["comparison_dataset"] = comparison_dataset;
  out["comparison_dataset_labels"] = comparison_dataset_labels;
  out["model"] = model;
  out["entrypoint"] = entrypoint;
  out["parent_contexts"] = parent_contexts;
  out["child_context"] = child_context;
  out["base_features"] = base_features;
  return out;
}

int PellarTestContext::traverse(visitproc visit, void* arg) const {
  // Contexts can form reference cycles through their parents and child, which the collector can
  // only find if every member that holds a Python object is visited. A new member of that kind
  // belongs both here and in clear.
  return common::py::visit_all(visit, arg, dataset, dataset_labels, comparison_dataset, comparison_dataset_labels,
                               model, entrypoint, parent_contexts, child_context, base_features);
}

void PellarTestContext::clear() {
  // Dropping the references breaks such cycles. Members become None or empty containers instead of
  // null, so they still hold valid Python objects afterwards.
  dataset = nb::none();
  dataset_labels = nb::none();
  comparison_dataset = nb::none();
  comparison_dataset_labels = nb::none();
  model = nb::none();
  entrypoint = nb::none();
  parent_contexts = nb::set();
  child_context = nb::none();
  base_features = nb::list();
}

}  // namespace pellar::engine::entities::rca_config::py
