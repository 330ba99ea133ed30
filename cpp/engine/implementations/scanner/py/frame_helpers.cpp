/*
 * Reads members of real frames and of frame-like objects through one set of functions, and builds
 * on them the search for a frame's task and for the user frames near it. The object readers return
 * owned references, and a Python error leaves them as `nb::python_error`. The searches walk
 * `frame_back` until it gives None, or follow a task's await chain.
 */
#include "engine/implementations/scanner/py/frame_helpers.hpp"

#include "common/py/interned_names.hpp"
#include "engine/implementations/scanner/py/coroutine_helpers.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/task_helpers.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// The interned text of a string literal.
nb::object attribute_name(const char* literal) { return nb::borrow(common::py::interned_name(literal)); }

nb::object new_reference(PyObject* object) {
  // Null from the C calls wrapped here means that a Python error is set; anything else is already
  // a new reference and is taken over without another count.
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

}  // namespace

nb::object lookup_attr(nb::handle object, const char* name) {
  PyObject* value = nullptr;
  // Gives 1 when found, 0 when missing with no error left set, and -1 for other errors. A property
  // that raises ValueError therefore still throws, while one that raises AttributeError reads as
  // missing.
  const int found = _PyObject_LookupAttr(object.ptr(), attribute_name(name).ptr(), &value);
  if (found < 0) throw nb::python_error();
  return found == 0 ? nb::object() : nb::steal(value);
}

nb::object attr_or_none(nb::handle object, const char* name) {
  nb::object value = lookup_attr(object, name);
  return value.is_valid() ? value : nb::none();
}

nb::object frame_back(nb::handle frame) {
  if (PyFrame_Check(frame.ptr())) {
    PyFrameObject* back = PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(frame.ptr()));
    return back == nullptr ? nb::none() : nb::steal(reinterpret_cast<PyObject*>(back));
  }
  return nb::getattr(frame, attribute_name("f_back"));
}

long frame_code_flags(nb::handle frame) {
  if (PyFrame_Check(frame.ptr())) {
    PyCodeObject* code = PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.ptr()));
    const long flags = code->co_flags;
    // `PyFrame_GetCode` returned a new reference; the flags are copied out before it is dropped.
    Py_DECREF(code);
    return flags;
  }
  nb::object flags = nb::getattr(nb::getattr(frame, attribute_name("f_code")), attribute_name("co_flags"));
  const long value = PyLong_AsLong(flags.ptr());
  // -1 is also a possible number, so only a pending error tells a failed conversion.
  if (value == -1 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return value;
}

nb::object frame_globals(nb::handle frame) {
  if (PyFrame_Check(frame.ptr()))
    return new_reference(PyFrame_GetGlobals(reinterpret_cast<PyFrameObject*>(frame.ptr())));
  return nb::getattr(frame, attribute_name("f_globals"));
}

nb::object frame_locals(nb::handle frame) {
  if (PyFrame_Check(frame.ptr()))
    return new_reference(PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.ptr())));
  return nb::getattr(frame, attribute_name("f_locals"));
}

nb::object frame_lasti(nb::handle frame) {
  if (PyFrame_Check(frame.ptr())) return nb::int_(PyFrame_GetLasti(reinterpret_cast<PyFrameObject*>(frame.ptr())));
  return nb::getattr(frame, attribute_name("f_lasti"));
}

namespace {

/// Whether the task's outermost coroutine frame is the target or calls it through back links.
bool task_runs_frame(nb::handle task, nb::handle target_frame) {
  nb::object coro = task.attr(attribute_name("get_coro"))();
  // Only a native coroutine's frame is compared; any other task is passed over.
  if (!PyCoro_CheckExact(coro.ptr())) return false;
  // None once the coroutine has finished, which skips the loop and answers false.
  nb::object frame = nb::getattr(coro, attribute_name("cr_frame"));
  // The walk starts at the coroutine's own frame and moves to its callers, comparing by identity.
  while (!frame.is_none()) {
    if (frame.is(target_frame)) return true;
    frame = frame_back(frame);
  }
  return false;
}

}  // namespace

nb::object FrameHelpers::find_task_for_frame(nb::handle target_frame, TaskEnumeration& tasks) {
  // The task being stepped first: the frames asked about are mostly its own, and it is
  // found without enumerating the others.
  nb::object running = TaskEnumeration::running();
  if (!running.is_none() && task_runs_frame(running, target_frame)) return running;
  nb::list all = tasks.tasks();
  for (nb::handle task : all) {
    // Already tested above. When no task is running, `running` is None and nothing is skipped.
    if (task.is(running)) continue;
    if (task_runs_frame(task, target_frame)) return nb::borrow(task);
  }
  return nb::none();
}

nb::object FrameHelpers::find_task_for_frame(nb::handle target_frame) {
  TaskEnumeration tasks;
  return find_task_for_frame(target_frame, tasks);
}

bool FrameHelpers::is_internal_frame(nb::handle frame) {
  nb::object globals = frame_globals(frame);
  nb::object key = attribute_name("__name__");
  nb::object name;
  if (PyDict_Check(globals.ptr())) {
    // A borrowed reference, hence the `borrow` below. Null stands for both a missing key and a
    // failure, so the error state is checked to tell them apart.
    PyObject* item = PyDict_GetItemWithError(globals.ptr(), key.ptr());
    if (item == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
    name = nb::borrow(item);
  } else {
    // Globals that are no exact or derived dict go through the general lookup, which returns a new
    // reference and reports a missing key as KeyError. That error is cleared, leaving `name`
    // invalid as in the other branch.
    PyObject* item = PyObject_GetItem(globals.ptr(), key.ptr());
    if (item == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
      PyErr_Clear();
    }
    name = nb::steal(item);
  }
  // Code run with bare globals, without a text `__name__`, counts as not internal.
  if (!name.is_valid() || !PyUnicode_Check(name.ptr())) return false;
  for (const char* module : FrameConstants::kAsyncioInternalModules) {
    // The whole name must match, so a submodule is internal only when it is listed itself.
    if (PyUnicode_CompareWithASCIIString(name.ptr(), module) == 0) return true;
  }
  return false;
}

bool FrameHelpers::is_async_user_frame(nb::handle frame) {
  // One of the flags is enough. Testing them first spares ordinary frames the lookup in their
  // globals.
  if ((frame_code_flags(frame) & FrameConstants::kAsyncFlags) == 0) return false;
  return !is_internal_frame(frame);
}

nb::object FrameHelpers::first_async_user_frame_above(nb::handle frame) {
  // Starts at the caller, so the given frame is never the answer itself.
  for (nb::object above = frame_back(frame); !above.is_none(); above = frame_back(above)) {
    if (is_async_user_frame(above)) return above;
  }
  return nb::none();
}

nb::object FrameHelpers::last_user_frame_in_task(nb::handle task) {
  CoroChain chain(task.attr(attribute_name("get_coro"))());
  nb::object last = nb::none();
  nb::object object;
  nb::object frame;
  while (chain.next(object, frame)) {
    // Each match replaces the one before, so the chain is followed to its end. If it gives user
    // frame A, user frame B and then an asyncio frame, the answer is B; links without a frame are
    // passed over.
    if (!frame.is_none() && !is_internal_frame(frame)) last = frame;
  }
  return last;
}

}  // namespace pellar::engine::implementations::scanner::py
