// What the tracer reads of a library's transformers: whether a frame answers a library
// transformer's (or a pipeline's) transform, and a table a library makes again fold after fold.
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/table_copies.hpp"
#include "engine/implementations/scanner/py/tracer_internal.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace tracer_internal;

namespace {

// The object a frame without `self` was called on: the first argument of the wrapper a library's
// decorator lays over a method (scikit-learn's `wrapper(estimator, ...)` over a fit, its
// `out(*args, **kwargs)` over a method a pipeline has only when its steps do).
nb::object first_argument(PyFrameObject* frame) {
  auto* code = reinterpret_cast<PyCodeObject*>(frame_code(frame));
  const bool varargs = (code->co_flags & CO_VARARGS) != 0;
  const int at = code->co_argcount > 0 ? 0 : (varargs ? code->co_argcount + code->co_kwonlyargcount : -1);
  if (at < 0) return {};
  nb::object names = nb::steal(PyCode_GetVarnames(code));
  if (!names.is_valid()) throw nb::python_error();
  if (!PyTuple_Check(names.ptr()) || PyTuple_GET_SIZE(names.ptr()) <= at) return {};
  nb::handle name = PyTuple_GET_ITEM(names.ptr(), at);
  const std::string text = nb::cast<std::string>(name);
  nb::object value = ScannerKernel::local_of(frame, local_slot(code, text.c_str()), name);
  if (!value.is_valid() || code->co_argcount > 0) return value;
  if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) == 0) return {};
  return nb::borrow(PyTuple_GET_ITEM(value.ptr(), 0));
}

// The last step of a pipeline (a `steps` list of (name, step) pairs), or nothing for any other
// object and for a last step that is no object of its own ("passthrough", None).
nb::object last_step(nb::handle pipeline) {
  nb::object steps = nb::getattr(pipeline, "steps", nb::none());
  if (!PyList_Check(steps.ptr()) || PyList_GET_SIZE(steps.ptr()) == 0) return {};
  PyObject* last = PyList_GET_ITEM(steps.ptr(), PyList_GET_SIZE(steps.ptr()) - 1);
  if (!PyTuple_Check(last) || PyTuple_GET_SIZE(last) != 2) return {};
  PyObject* step = PyTuple_GET_ITEM(last, 1);
  if (step == Py_None || PyUnicode_Check(step)) return {};
  return nb::borrow(step);
}

// A transformer: an object with both `fit` and `transform`.
bool fits_and_transforms(nb::handle object) {
  return PyObject_HasAttrString(object.ptr(), "fit") != 0 && PyObject_HasAttrString(object.ptr(), "transform") != 0;
}

}  // namespace

bool TracerScannerImplementation::answers_library_transform(PyFrameObject* frame) {
  nb::object self = nb::steal(kernel_.self_of(frame));
  if (!self.is_valid() || self.is_none()) self = first_argument(frame);
  if (!self.is_valid() || self.is_none()) return false;
  // A pipeline answers what its last step's transform answers.
  for (int depth = 0; depth < 8; ++depth) {
    nb::object step = last_step(self);
    if (!step.is_valid()) break;
    self = std::move(step);
  }
  if (kernel_.classifier(self)) return false;
  if (!fits_and_transforms(self)) return false;
  // The function behind the class's `transform`, past the wrappers a library lays over it
  // (scikit-learn's output container): a transform the script wrote is traced line by line.
  nb::object function =
      nb::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))), "transform", nb::none());
  for (int depth = 0; depth < 8 && !function.is_none() && nb::hasattr(function, "__wrapped__"); ++depth) {
    function = function.attr("__wrapped__");
  }
  nb::object code = nb::getattr(function, "__code__", nb::none());
  if (code.is_none() || !PyCode_Check(code.ptr())) return true;
  nb::object filename = nb::borrow(reinterpret_cast<PyCodeObject*>(code.ptr())->co_filename);
  return !kernel_.is_user_file(nb::cast<std::string>(filename));
}

bool TracerScannerImplementation::repeats_library_run(PyFrameObject* caller, const CodeInfo& info, nb::handle state,
                                                      const scanner::SourceSpan& at, nb::handle stack) {
  // Only a table made from none the scan recorded, in a method of a transformer of the
  // script (an object with `fit` and `transform`) that library code called: a search or a
  // cross-validation fitting and applying it fold after fold. Callbacks, threads and
  // coroutines that libraries run keep a dataset a call. Such a table is marked as the
  // library's slice of the data it was handed.
  nb::object parents = state_model::as_state(state)->parent_set();
  if (parents.is_valid() && PySet_Check(parents.ptr()) && PySet_GET_SIZE(parents.ptr()) > 0) return false;
  PyFrameObject* raw_back = back_of(caller);
  if (raw_back == nullptr) return false;
  nb::object back = steal_frame(raw_back);
  if (code_info(as_frame(back)).user) return false;
  nb::object self = nb::steal(kernel_.self_of(caller));
  if (!self.is_valid() || self.is_none()) return false;
  if (!fits_and_transforms(self)) return false;
  if (nb::isinstance<state_model::AbstractDataState>(state))
    nb::inst_ptr<state_model::AbstractDataState>(state)->library_slice = true;
  std::vector<std::string> entries;
  for (nb::handle entry : stack) entries.push_back(common::py::text_of(entry));
  return library_runs_.repeats(info.filename, at, entries);
}

}  // namespace pellar::engine::implementations::scanner::py
