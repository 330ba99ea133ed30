#include "engine/implementations/scanner/py/model_handlers.hpp"

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/held_model_data.hpp"
#include "engine/implementations/scanner/py/result_sink.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

namespace entities = engine::entities::scanner::py;

// The called method's parameters, read by name.
class CallFrame {
 public:
  explicit CallFrame(nb::handle frame)
      : line_(PyFrame_GetLineNumber(frame_arg(frame))), locals_(nb::steal(PyFrame_GetLocals(frame_arg(frame)))) {
    if (!locals_.is_valid()) throw nb::python_error();
  }

  bool has(const char* name) const {
    int found = PyMapping_HasKeyString(locals_.ptr(), name);
    return found == 1;
  }
  /// The parameter's value; a missing one is None.
  nb::object get(const char* name) const { return has(name) ? required(name) : nb::none(); }
  /// The parameter's value; a missing one is a lookup error.
  nb::object required(const char* name) const {
    PyObject* value = PyMapping_GetItemString(locals_.ptr(), name);
    if (value == nullptr) throw nb::python_error();
    return nb::steal(value);
  }
  nb::object line() const { return nb::int_(line_); }

 private:
  int line_;
  nb::object locals_;
};

CodeScannerResult& store_of(nb::handle scan_results) {
  if (!nb::isinstance<CodeScannerResult>(scan_results)) {
    throw common::TypeMismatch("model handlers need a CodeScannerResult");
  }
  return *nb::inst_ptr<CodeScannerResult>(scan_results);
}

/// The model state of the call's "self" (of the model that made it, for a model's fitted
/// results), or None.
nb::object model_of(const CallFrame& call, const CodeScannerResult& store) {
  nb::object self = call.required("self");
  nb::object made_by = results_model(self);
  if (made_by.is_valid()) self = made_by;
  nb::object id = nb::steal(PyLong_FromVoidPtr(self.ptr()));
  return store.first_of_kind_by_object_id(id, StateKind::kModel);
}

nb::object data_state(CodeScannerResult& store, nb::handle value, const CallFrame& call) {
  nb::object id = nb::steal(PyLong_FromVoidPtr(value.ptr()));
  const bool made_in_call = store.first_of_kind_by_object_id(id, StateKind::kData).is_none();
  nb::object state = store.get_or_add_state_from_dataframe(value, call.line());
  // An input made in the call itself (`model.fit(train[columns], train["label"])`) has no
  // state of its own yet: it is taken from a table the script holds.
  if (made_in_call) store.link_source_table(state);
  return state;
}

/// `value.map(selector)` with a selector of (features, labels) that keeps one part.
nb::object mapped(nb::handle value, bool labels) {
  nb::object selector = labels ? nb::cpp_function([](nb::handle, nb::handle second) { return nb::borrow(second); })
                               : nb::cpp_function([](nb::handle first, nb::handle) { return nb::borrow(first); });
  return value.attr("map")(selector);
}

/// A pair of iterables (features, labels) passed as one argument.
bool is_pair(nb::handle value) {
  if (value.is_none() || nb::len(value) != kBinaryParamLength) return false;
  nb::handle iterable = common::py::cached_module("collections.abc").attr("Iterable");
  for (int i = 0; i < 2; ++i) {
    int found = PyObject_IsInstance(nb::object(value[i]).ptr(), iterable.ptr());
    if (found < 0) throw nb::python_error();
    if (found == 0) return false;
  }
  return true;
}

entities::ModelState& model_fields(nb::handle model) {
  return *dynamic_cast<entities::ModelState*>(entities::as_state(model));
}

void append(nb::object& list, nb::handle item) {
  if (!list.is_valid() || list.is_none()) list = nb::list();
  list.attr("append")(item);
}

bool listed(const nb::object& list, nb::handle item) {
  if (!list.is_valid() || list.is_none()) return false;
  return common::py::sequence_contains(list, item);
}

/// Lists `dataset` and its `labels` among the model's scored data. The two lists pair by
/// position, the tables with labels first: one scored with its labels goes before those scored
/// earlier without any (new rows the model rated before its test rows), so that their labels
/// are never read as those of another table.
void list_labelled(entities::ModelState& fields, nb::handle dataset, nb::handle labels) {
  append(fields.validation_labels, labels);
  if (!fields.validation_dataset.is_valid() || fields.validation_dataset.is_none()) {
    fields.validation_dataset = nb::list();
  }
  fields.validation_dataset.attr("insert")(nb::len(fields.validation_labels) - 1, dataset);
}

/// Lists `dataset` among the model's validation data unless it is there already, with the
/// labels that `labels()` answers for it (when they are true): whether the dataset was listed
/// now.
template <class Labels>
bool list_validation(nb::handle model, nb::handle dataset, Labels labels) {
  entities::ModelState& fields = model_fields(model);
  if (listed(fields.validation_dataset, dataset)) return false;
  nb::object found = labels();
  if (!found.is_none() && common::py::truth(found)) {
    entities::mark_role(found, "LABELS");
    list_labelled(fields, dataset, found);
  } else {
    append(fields.validation_dataset, dataset);
  }
  return true;
}

/// The value predict and evaluate read their features from: "X" when it is a parameter, else
/// "x", else the "exog" of a statsmodels model's results.
nb::object upper_or_lower_x(const CallFrame& call) {
  if (call.has("X")) return call.required("X");
  return call.has("x") || !call.has("exog") ? call.get("x") : call.required("exog");
}

/// What a formula model's results read of the table they predict, when "self" is such results.
std::optional<ModelData> formula_input(const CallFrame& call, nb::handle input) {
  nb::object made_by = results_model(call.required("self"));
  if (!made_by.is_valid()) return std::nullopt;
  return formula_reads(made_by, input);
}

}  // namespace

void handle_model_fit(nb::handle frame, nb::handle scan_results) {
  link_model_fit(frame, scan_results, FitFeatures::kLowerFirst);
}

void link_model_fit(nb::handle frame, nb::handle scan_results, FitFeatures order) {
  CallFrame call(frame);
  CodeScannerResult& store = store_of(scan_results);
  nb::object model = model_of(call, store);
  if (model.is_none()) return;
  nb::object features = call.get("x");
  if (features.is_none()) features = call.get("X");
  nb::object dataset;
  nb::object labels = nb::none();
  if (features.is_none() && !call.has("y")) {
    // A model made with its data is fitted without any.
    std::optional<ModelData> held = held_model_data(call.required("self"));
    if (!held) return;
    dataset = data_state(store, held->features, call);
    labels = data_state(store, held->labels, call);
  } else if (call.required("y").is_none()) {
    if (is_pair(features)) {
      dataset = data_state(store, mapped(features, false), call);
      labels = data_state(store, mapped(features, true), call);
    } else {
      dataset = data_state(store, features, call);
    }
  } else {
    if (order == FitFeatures::kUpperFirst) features = upper_or_lower_x(call);
    dataset = data_state(store, features, call);
    labels = data_state(store, call.required("y"), call);
  }
  entities::mark_role(dataset, "DATASET");
  if (!labels.is_none() && common::py::truth(labels)) entities::mark_role(labels, "LABELS");
  entities::ModelState& fields = model_fields(model);
  fields.training_dataset = dataset;
  fields.training_labels = labels;
}

void handle_model_predict(nb::handle frame, nb::handle scan_results) { link_model_predict(frame, scan_results); }

nb::object link_model_predict(nb::handle frame, nb::handle scan_results) {
  CallFrame call(frame);
  CodeScannerResult& store = store_of(scan_results);
  nb::object input = upper_or_lower_x(call);
  // Fitted results asked for their fit's own rows (no input) score no new data.
  if (input.is_none() && results_model(call.required("self")).is_valid()) return nb::none();
  // A formula model's results read the formula's columns of the table they are given, and
  // its labels are the label column that table holds.
  std::optional<ModelData> read = formula_input(call, input);
  nb::object dataset = data_state(store, read ? read->features : input, call);
  nb::object model = model_of(call, store);
  entities::mark_role(dataset, "DATASET");
  if (model.is_none()) return dataset;
  const bool now = list_validation(model, dataset, [&] {
    if (read && !read->labels.is_none()) return data_state(store, read->labels, call);
    return store.validation_labels_of(model, dataset);
  });
  return now ? nb::none() : dataset;
}

void handle_model_score(nb::handle frame, nb::handle scan_results) {
  CallFrame call(frame);
  if (call.get("y").is_none()) {
    link_model_predict(frame, scan_results);
    return;
  }
  CodeScannerResult& store = store_of(scan_results);
  nb::object dataset = data_state(store, upper_or_lower_x(call), call);
  entities::mark_role(dataset, "DATASET");
  nb::object model = model_of(call, store);
  if (model.is_none()) return;
  list_validation(model, dataset, [&] { return data_state(store, call.required("y"), call); });
}

std::optional<LibraryFit> library_fit(const nb::dict& locals, const CodeScannerResult& store) {
  auto local = [&](const char* name) { return locals.contains(name) ? nb::object(locals[name]) : nb::none(); };
  nb::object features = local("x");
  if (features.is_none()) features = local("X");
  if (features.is_none()) return std::nullopt;
  auto state_of = [&](nb::handle value) {
    nb::object id = nb::steal(PyLong_FromVoidPtr(value.ptr()));
    return store.first_of_kind_by_object_id(id, StateKind::kData);
  };
  nb::object dataset = state_of(features);
  if (dataset.is_none()) return std::nullopt;
  nb::object self = local("self");
  nb::object id = nb::steal(PyLong_FromVoidPtr(self.ptr()));
  if (!store.first_of_kind_by_object_id(id, StateKind::kModel).is_none()) return std::nullopt;
  nb::object labels = local("y");
  return LibraryFit{self, dataset, labels.is_none() ? nb::none() : state_of(labels)};
}

nb::object reached_model_state(nb::handle model, long line_no, nb::handle stack, nb::handle node,
                               const LibraryFit* fit) {
  nb::object state = returned_model_state(model, line_no, stack, node);
  if (fit == nullptr) return state;
  entities::mark_role(fit->dataset, "DATASET");
  if (!fit->labels.is_none() && common::py::truth(fit->labels)) entities::mark_role(fit->labels, "LABELS");
  entities::ModelState& fields = model_fields(state);
  fields.training_dataset = fit->dataset;
  fields.training_labels = fit->labels;
  return state;
}

void handle_model_evaluate(nb::handle frame, nb::handle scan_results) {
  CallFrame call(frame);
  CodeScannerResult& store = store_of(scan_results);
  nb::object model = model_of(call, store);
  if (model.is_none()) return;
  nb::object dataset;
  nb::object labels;
  if (call.required("y").is_none()) {
    nb::object pairs = call.get("x");
    dataset = data_state(store, mapped(pairs, false), call);
    labels = data_state(store, mapped(pairs, true), call);
  } else {
    dataset = data_state(store, upper_or_lower_x(call), call);
    labels = data_state(store, call.get("y"), call);
  }
  entities::mark_role(dataset, "DATASET");
  entities::mark_role(labels, "LABELS");
  list_labelled(model_fields(model), dataset, labels);
}

}  // namespace pellar::engine::implementations::scanner::py
