#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The one callable type behind every metric wrapper: the record wrapper that a family's
// declaration puts in its registry (the function's result becomes the family's record,
// named after the function), and the dispatch wrapper of `with_handler` that hands a call
// to a backend's handler for the exact type of its data, else to the in-memory body. Both
// take the wrapped function's name and documentation and expose it as `__wrapped__`.

enum class MetricKind {
  kRecord,           // result in `record_type(name, value)`
  kDispatch,         // a registered handler for the data's exact type, else the body
  kDatasetDispatch,  // the same, selected by the named argument `dataset` alone (None when
                     // absent); the handler receives the named arguments only
};

struct MetricFunction {
  MetricKind kind = MetricKind::kRecord;
  nb::object function;  // the wrapped callable
  nb::object name;      // its __name__, __qualname__ and __doc__
  nb::object qualname;
  nb::object doc;
  nb::object record_type;      // kRecord: the family's record
  nb::object lookup;           // kDispatch: (name, type) -> handler or None
  nb::object metric_name;      // kDispatch: the lookup name, when a non-empty text
  nb::object arg_names;        // kDispatch: the named arguments whose type selects
  nb::object enforce_type;     // kDispatch: the type the body needs, or None
  bool enforce_frame = false;  // kDispatch: the body needs a pandas frame (found per call)

  nb::object call(nb::args args, nb::kwargs kwargs) const;

  /// `__signature__`: `(*args, **kwargs) -> record` for a record wrapper; the wrapped
  /// function's own for a dispatch wrapper (open when it cannot be read).
  nb::object signature() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object dispatch(nb::args args, nb::kwargs kwargs) const;
  nb::object dispatch_by_dataset(nb::args args, nb::kwargs kwargs) const;
};

/// A record wrapper around `function` whose calls return `record_type(name, value)`.
nb::object record_wrapper(nb::handle function, nb::handle record_type);

// The decorator that `with_handler` returns: the four settings of one family's dispatch,
// applied to each metric body it wraps.
struct HandlerDecorator {
  MetricKind kind = MetricKind::kDispatch;
  nb::object lookup;
  nb::object metric_name;
  nb::object arg_names;
  nb::object enforce_type;
  bool enforce_frame = false;

  /// A dispatch wrapper around `metric_func` with these settings.
  nb::object call(nb::handle metric_func) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// `with_handler(get_proxy_function, metric_name, arg_names, enforce_type)`.
nb::object with_handler(nb::object get_proxy_function, nb::object metric_name, nb::object arg_names,
                        nb::object enforce_type);

/// `with_handler` for a body that needs a pandas DataFrame: pandas is looked up when a call
/// checks the type, so declaring the family does not import it.
nb::object with_frame_handler(nb::object get_proxy_function, nb::object metric_name, nb::object arg_names);

/// The decorator of the families that dispatch on the named argument `dataset` alone:
/// `lookup(metric_name, type(kwargs.get("dataset")))` picks a handler, called with the
/// named arguments only; without one the body gets the whole call.
nb::object dataset_handler(nb::object lookup, nb::object metric_name);

/// The default dispatch argument names, ("data", "pred").
nb::tuple default_arg_names();

/// `_verify_kwargs_type(arg_name, kwargs, enforce_type)`: TypeError unless the named
/// argument (None when absent) is an instance of the type.
void verify_kwargs_type(nb::handle arg_name, nb::handle kwargs, nb::handle enforce_type);

/// `_verify_type(arg, enforce_type)`: TypeError unless `arg` is an instance of the type.
void verify_type(nb::handle arg, nb::handle enforce_type);

/// `isinstance(value, type)`.
bool is_instance(nb::handle value, nb::handle type);

/// Calls `function(*args, **kwargs)`, without a Python round trip when it is a metric wrapper.
nb::object call_metric(nb::handle function, nb::handle args, nb::handle kwargs);

/// `(*args, **kwargs)`, with the return annotation when one is given.
nb::object open_signature(nb::handle return_annotation);

/// Sets the three getters as the properties `__name__`, `__qualname__` and `__doc__` of the
/// bound class `cls`, where the class's own would otherwise shadow them.
void install_name_properties(nb::handle cls, nb::object name, nb::object qualname, nb::object doc);

/// Gives instances of the bound wrapper class `T` the names and documentation of the
/// function they wrap (its members `name`, `qualname` and `doc`).
template <typename T>
void expose_wrapped_names(nb::handle cls) {
  install_name_properties(cls, nb::cpp_function([](const T& self) { return self.name; }, nb::is_method()),
                          nb::cpp_function([](const T& self) { return self.qualname; }, nb::is_method()),
                          nb::cpp_function([](const T& self) { return self.doc; }, nb::is_method()));
}

}  // namespace pellar::core::metrics::py
