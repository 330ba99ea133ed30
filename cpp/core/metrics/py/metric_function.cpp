/*
 * Implements the callables that stand in for metric functions. A record wrapper puts the result in
 * a named record; the dispatch wrappers first look for a handler registered for an argument's
 * exact type and run the wrapped body only when there is none. A `HandlerDecorator` carries the
 * dispatch settings and copies them into a new wrapper for each function it decorates. Wrappers
 * can nest, and `call_metric` enters a nested one directly. Both types report and release their
 * Python references for the garbage collector.
 */
#include "core/metrics/py/metric_function.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// A null result means that a Python exception is pending, and it is rethrown as it stands.
// Otherwise the new reference passes to the returned object.
nb::object call_with(nb::handle function, nb::handle args, nb::handle kwargs) {
  PyObject* result = PyObject_Call(function.ptr(), args.ptr(), kwargs.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// A native function's documentation without the signature line that nanobind puts first.
nb::object documentation(nb::handle function, nb::handle name) {
  nb::object doc = nb::getattr(function, "__doc__", nb::none());
  // Only nanobind's own functions carry the signature line, so the documentation of other
  // callables is returned untouched.
  const std::string_view type_name = Py_TYPE(function.ptr())->tp_name;
  if (type_name.find("nb_func") == std::string_view::npos || !nb::isinstance<nb::str>(doc) ||
      !nb::isinstance<nb::str>(name)) {
    return doc;
  }
  const std::string text = nb::cast<std::string>(doc);
  // For a function `f`, "f(x: int) -> int", a blank line and "Adds one." give "Adds one."; the
  // signature line alone gives None.
  if (text.rfind(nb::cast<std::string>(name) + "(", 0) != 0) return doc;
  const std::size_t body = text.find("\n\n");
  if (body == std::string::npos) return nb::none();
  return nb::str(text.substr(body + 2).c_str());
}

// Builds a wrapper with the function's identity and neutral settings. The caller must then fill in
// what its kind uses: a record wrapper needs `record_type`, a dispatch wrapper `lookup`.
nb::object wrap(MetricKind kind, nb::handle function) {
  MetricFunction wrapper;
  wrapper.kind = kind;
  wrapper.function = nb::borrow(function);
  wrapper.name = nb::getattr(function, "__name__", nb::none());
  wrapper.qualname = nb::getattr(function, "__qualname__", nb::none());
  if (wrapper.qualname.is_none()) wrapper.qualname = wrapper.name;  // native functions have none
  wrapper.doc = documentation(function, wrapper.name);
  // These are set to None rather than left null because later code tests them with `is_none()`,
  // which a null object would not satisfy; `dispatch` would then check against a null type.
  wrapper.record_type = nb::none();
  wrapper.lookup = nb::none();
  wrapper.metric_name = nb::none();
  wrapper.arg_names = nb::none();
  wrapper.enforce_type = nb::none();
  return nb::cast(std::move(wrapper));
}

}  // namespace

nb::object MetricFunction::call(nb::args args, nb::kwargs kwargs) const {
  if (kind == MetricKind::kDispatch) return dispatch(args, kwargs);
  if (kind == MetricKind::kDatasetDispatch) return dispatch_by_dataset(args, kwargs);
  // `function` may itself be a dispatch wrapper, so the value put in the record can come from a
  // registered handler.
  nb::object value = call_metric(function, args, kwargs);
  return record_type(name, value);
}

// A matching handler receives the arguments unchanged and skips the type check, which guards only
// the wrapped body. The order matters: checking first would reject types that have their own
// handler.
nb::object MetricFunction::dispatch(nb::args args, nb::kwargs kwargs) const {
  // The first named argument of `arg_names` that holds a value selects the type; else
  // the first positional argument, whatever it holds.
  nb::handle selected;
  nb::handle selected_name;
  for (nb::handle arg_name : arg_names) {
    PyObject* value = PyDict_GetItemWithError(kwargs.ptr(), arg_name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
    // An explicit None counts as absent. With names ("data", "pred"), `data=None, pred=[1, 0]`
    // selects list, while a real `data` value wins over `pred`.
    if (value != nullptr && value != Py_None) {
      selected = value;
      selected_name = arg_name;
      break;
    }
  }
  if (!selected.is_valid()) {
    if (nb::len(args) == 0) {
      std::string message = "None of the specified argument names ";
      message += nb::str(arg_names).c_str();
      message += " were found in kwargs.";
      throw nb::value_error(message.c_str());
    }
    selected = args[0];
  }
  nb::object lookup_name = name;
  // The function's own name is the key unless a non-empty string was given as the metric name.
  if (nb::isinstance<nb::str>(metric_name) && nb::len(metric_name) > 0) lookup_name = metric_name;
  // The lookup uses the exact type, whereas the check below uses `isinstance`. A DataFrame
  // subclass without its own handler therefore still passes a DataFrame check and reaches the
  // body.
  nb::object handler = lookup(lookup_name, nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(selected.ptr()))));
  if (!handler.is_none()) return call_with(handler, args, kwargs);
  // pandas is requested only here, so a call that a handler has taken does not need it.
  nb::object type = enforce_frame ? common::py::cached_module("pandas").attr("DataFrame") : enforce_type;
  if (!type.is_none()) {
    // The name is set only when a named argument was selected; it decides which error message the
    // caller sees.
    if (selected_name.is_valid()) {
      verify_kwargs_type(selected_name, kwargs, type);
    } else {
      verify_type(selected, type);
    }
  }
  return call_metric(function, args, kwargs);
}

// A call without `dataset` is looked up under the type of None. A handler receives the named
// arguments only, while the body also gets the positional ones.
nb::object MetricFunction::dispatch_by_dataset(nb::args args, nb::kwargs kwargs) const {
  PyObject* dataset = PyDict_GetItemString(kwargs.ptr(), "dataset");
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(dataset == nullptr ? Py_None : dataset));
  nb::object handler = lookup(metric_name, nb::handle(type));
  if (!handler.is_none()) return call_with(handler, nb::tuple(), kwargs);
  return call_metric(function, args, kwargs);
}

// A record wrapper shows open parameters and its record type as the return annotation. A dispatch
// wrapper shows the signature of the function it wraps.
nb::object MetricFunction::signature() const {
  if (kind == MetricKind::kRecord) return open_signature(record_type);
  try {
    return common::py::cached_module("inspect").attr("signature")(function);
  } catch (nb::python_error& error) {
    // `inspect.signature` raises one of these two when it can give no signature for a callable,
    // and the open form is used instead. Other errors pass through.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
  }
  return open_signature(nb::handle());
}

// Each Python object the wrapper holds has to be listed: the collector cannot recognise a cycle
// through a reference it is not shown. A new object field belongs here and in `clear`.
int MetricFunction::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, function, name, qualname, doc, record_type, lookup, metric_name, arg_names,
                               enforce_type);
}

void MetricFunction::clear() {
  function.reset();
  name.reset();
  qualname.reset();
  doc.reset();
  record_type.reset();
  lookup.reset();
  metric_name.reset();
  arg_names.reset();
  enforce_type.reset();
}

nb::object record_wrapper(nb::handle function, nb::handle record_type) {
  nb::object wrapper = wrap(MetricKind::kRecord, function);
  // The cast to a reference reaches the instance inside the Python object, so the setting lands on
  // the wrapper that is returned, not on a copy.
  nb::cast<MetricFunction&>(wrapper).record_type = nb::borrow(record_type);
  return wrapper;
}

// The settings are copied, not moved, so one decorator can be applied to several functions.
nb::object HandlerDecorator::call(nb::handle metric_func) const {
  nb::object wrapper = wrap(kind, metric_func);
  MetricFunction& settings = nb::cast<MetricFunction&>(wrapper);
  settings.lookup = lookup;
  settings.metric_name = metric_name;
  settings.arg_names = arg_names;
  settings.enforce_type = enforce_type;
  settings.enforce_frame = enforce_frame;
  return wrapper;
}

int HandlerDecorator::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, lookup, metric_name, arg_names, enforce_type);
}

void HandlerDecorator::clear() {
  lookup.reset();
  metric_name.reset();
  arg_names.reset();
  enforce_type.reset();
}

// With None as `enforce_type`, the body accepts a selected argument of any type.
nb::object with_handler(nb::object get_proxy_function, nb::object metric_name, nb::object arg_names,
                        nb::object enforce_type) {
  return nb::cast(HandlerDecorator{MetricKind::kDispatch, std::move(get_proxy_function), std::move(metric_name),
                                   std::move(arg_names), std::move(enforce_type)});
}

// `enforce_type` stays None and the flag takes its place; `dispatch` looks up the DataFrame class
// when it needs it.
nb::object with_frame_handler(nb::object get_proxy_function, nb::object metric_name, nb::object arg_names) {
  HandlerDecorator decorator{MetricKind::kDispatch, std::move(get_proxy_function), std::move(metric_name),
                             std::move(arg_names), nb::none()};
  decorator.enforce_frame = true;
  return nb::cast(std::move(decorator));
}

nb::object dataset_handler(nb::object lookup, nb::object metric_name) {
  // The two None values fill `arg_names` and `enforce_type`, which this kind of dispatch does not
  // read.
  HandlerDecorator decorator{MetricKind::kDatasetDispatch, std::move(lookup), std::move(metric_name), nb::none(),
                             nb::none()};
  return nb::cast(std::move(decorator));
}

// The order is a priority: when both are given by name, the type of `data` decides.
nb::tuple default_arg_names() { return nb::make_tuple("data", "pred"); }

void verify_kwargs_type(nb::handle arg_name, nb::handle kwargs, nb::handle enforce_type) {
  // A missing argument is checked as None, so it is rejected unless the required type admits None.
  nb::object value = nb::borrow<nb::dict>(kwargs).get(arg_name, nb::none());
  if (is_instance(value, enforce_type)) return;
  std::string message = "Argument ";
  message += nb::str(arg_name).c_str();
  message += " must be of type ";
  message += nb::str(enforce_type).c_str();
  message += ".";
  throw nb::type_error(message.c_str());
}

void verify_type(nb::handle arg, nb::handle enforce_type) {
  if (is_instance(arg, enforce_type)) return;
  std::string message = "First positional argument must be of type ";
  message += nb::str(enforce_type).c_str();
  message += ".";
  throw nb::type_error(message.c_str());
}

bool is_instance(nb::handle value, nb::handle type) {
  // A negative result means that the check itself raised, for example because `type` is not a
  // class, and must not be read as false.
  const int result = PyObject_IsInstance(value.ptr(), type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

nb::object call_metric(nb::handle function, nb::handle args, nb::handle kwargs) {
  MetricFunction* inner = nullptr;
  // A cast to a pointer also succeeds for None and gives null, hence the second test. Going
  // straight to the inner wrapper saves a round trip through Python's call protocol.
  if (nb::try_cast<MetricFunction*>(function, inner) && inner != nullptr) {
    return inner->call(nb::borrow<nb::args>(args), nb::borrow<nb::kwargs>(kwargs));
  }
  return call_with(function, args, kwargs);
}

nb::object open_signature(nb::handle return_annotation) {
  nb::handle inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::list parameters;
  parameters.append(parameter("args", parameter.attr("VAR_POSITIONAL")));
  parameters.append(parameter("kwargs", parameter.attr("VAR_KEYWORD")));
  // A null handle and None both leave the return type out of the signature.
  if (return_annotation.is_valid() && !return_annotation.is_none()) {
    return inspect.attr("Signature")(parameters, "return_annotation"_a = return_annotation);
  }
  return inspect.attr("Signature")(parameters);
}

void install_name_properties(nb::handle cls, nb::object name, nb::object qualname, nb::object doc) {
  nb::handle property = common::py::cached_module("builtins").attr("property");
  // Writes into the class dictionary directly because setting `__name__` or `__qualname__` as a
  // class attribute would rename the class instead of giving its instances a property.
  PyObject* members = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  for (auto [attribute, getter] : {std::pair{"__name__", &name}, {"__qualname__", &qualname}, {"__doc__", &doc}}) {
    nb::object prop = property(*getter);
    if (PyDict_SetItemString(members, attribute, prop.ptr()) != 0) throw nb::python_error();
  }
  // Python caches attribute lookups per type and does not notice direct dictionary writes, so the
  // cache must be invalidated after the last one.
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

}  // namespace pellar::core::metrics::py
