#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// Wrappers with which users fit their own metric functions to the standard named
// arguments: a value passed under `src_keyword` reaches the function under
// `target_keyword`, and named arguments the function does not declare are dropped.

/// Warns (DeprecationWarning, at the caller's line) and returns the callable unchanged.
nb::object custom_metric(nb::object custom_metric_callable);

// A metric function wrapped by a keyword-map decorator.
struct KeywordMapFunction {
  nb::object function;
  nb::object target_keyword;
  nb::object src_keyword;
  nb::object name;
  nb::object qualname;
  nb::object doc;

  nb::object call(nb::args args, nb::kwargs kwargs) const;

  /// `(*args, **kwargs)`: the wrapper takes any arguments and filters them per call.
  nb::object signature() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// The decorator that `keyword_map_decorator_factory` returns.
struct KeywordMapDecorator {
  nb::object target_keyword;
  nb::object src_keyword;

  nb::object call(nb::handle f) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

nb::object keyword_map_decorator_factory(nb::object target_keyword, nb::object src_keyword);

}  // namespace pellar::core::metrics::py
