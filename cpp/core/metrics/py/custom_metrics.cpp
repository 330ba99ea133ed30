/*
 * Adapts a user's metric function to callers that pass a fixed set of named arguments. The
 * decorator object holds two keywords; calling it on a function copies them, with the function,
 * its names and its docstring, into a wrapper. Each call of the wrapper renames one keyword,
 * filters the named arguments by the function's signature and forwards what is left through
 * call_metric. Both types own Python references, so both offer traverse and clear to the cycle
 * collector.
 */
#include "core/metrics/py/custom_metrics.hpp"

#include <utility>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// The named arguments `f` keeps: none removed (nullopt) when it takes **kwargs, else its
// positional-or-keyword parameter names. Read from `f` itself, never from what it wraps.
bool accepted_names(nb::handle f, nb::list& names) {
  nb::handle inspect = common::py::cached_module("inspect");
  nb::object signature = inspect.attr("signature")(f, "follow_wrapped"_a = false);
  nb::object parameter = inspect.attr("Parameter");
  nb::object var_keyword = parameter.attr("VAR_KEYWORD");
  nb::object positional_or_keyword = parameter.attr("POSITIONAL_OR_KEYWORD");
  for (nb::handle p : signature.attr("parameters").attr("values")()) {
    nb::object kind = p.attr("kind");
    // Python puts a **kwargs parameter last, so names may already hold entries here; the caller
    // reads the list only when the result is true.
    if (kind.equal(var_keyword)) return false;
    if (kind.equal(positional_or_keyword)) names.append(p.attr("name"));
  }
  return true;
}

}  // namespace

nb::object custom_metric(nb::object custom_metric_callable) {
  // A native function has no frame of its own: level 1 is the line that applies it.
  if (PyErr_WarnEx(PyExc_DeprecationWarning, "This function is deprecated.", 1) != 0) throw nb::python_error();
  return custom_metric_callable;
}

nb::object KeywordMapFunction::call(nb::args args, nb::kwargs kwargs) const {
  nb::dict named;
  for (auto [key, value] : kwargs) named[key] = value;
  PyObject* moved = PyDict_GetItemWithError(named.ptr(), src_keyword.ptr());
  // A null lookup means either a missing key or a failed one; only the error state tells them
  // apart.
  if (moved == nullptr && PyErr_Occurred()) throw nb::python_error();
  if (moved != nullptr) {
    // The lookup lends its reference, so value takes its own before the entry behind it is
    // deleted.
    nb::object value = nb::borrow(moved);
    // Deleting before storing keeps the argument when both keywords are the same. A value already
    // passed under the target is replaced: with source y_pred and target pred, {pred: 1, y_pred:
    // 2} becomes {pred: 2}.
    if (PyDict_DelItem(named.ptr(), src_keyword.ptr()) != 0) throw nb::python_error();
    named[target_keyword] = value;
  }
  nb::list names;
  // Filtering follows the renaming, so it is the target keyword that the signature must declare.
  if (accepted_names(function, names)) {
    nb::dict kept;
    for (auto [key, value] : named) {
      if (PySequence_Contains(names.ptr(), key.ptr()) == 1) kept[key] = value;
    }
    named = kept;
  }
  return call_metric(function, args, named);
}

nb::object KeywordMapFunction::signature() const { return open_signature(nb::handle()); }

int KeywordMapFunction::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, function, target_keyword, src_keyword, name, qualname, doc);
}

void KeywordMapFunction::clear() {
  function.reset();
  target_keyword.reset();
  src_keyword.reset();
  name.reset();
  qualname.reset();
  doc.reset();
}

nb::object KeywordMapDecorator::call(nb::handle f) const {
  KeywordMapFunction wrapped;
  wrapped.function = nb::borrow(f);
  wrapped.target_keyword = target_keyword;
  wrapped.src_keyword = src_keyword;
  // Callable objects may lack these attributes, hence the None defaults.
  wrapped.name = nb::getattr(f, "__name__", nb::none());
  wrapped.qualname = nb::getattr(f, "__qualname__", nb::none());
  if (wrapped.qualname.is_none()) wrapped.qualname = wrapped.name;
  wrapped.doc = nb::getattr(f, "__doc__", nb::none());
  return nb::cast(std::move(wrapped));
}

int KeywordMapDecorator::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, target_keyword, src_keyword);
}

void KeywordMapDecorator::clear() {
  target_keyword.reset();
  src_keyword.reset();
}

nb::object keyword_map_decorator_factory(nb::object target_keyword, nb::object src_keyword) {
  return nb::cast(KeywordMapDecorator{std::move(target_keyword), std::move(src_keyword)});
}

}  // namespace pellar::core::metrics::py
