/*
 * Lets a C++20 coroutine run as a Python coroutine object, driven one step at a time by send,
 * throw or the type slots. Each step feeds the Python iterator that the native body awaits. When
 * that iterator ends, its outcome is stored in the promise and the body is resumed, until
 * something is yielded to the caller or the body finishes. The promise is the meeting point: the
 * body leaves iterators and its result there, the driver leaves values and errors. The frame has
 * one owner at a time, and an empty handle means that it has ended, been closed or been moved
 * away.
 */
#include "common/py/coroutine.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::common::py {
namespace {

// The iterator that `await awaitable` would drive.
nb::object await_iterator(nb::handle awaitable) {
  // A coroutine object of an `async def` is driven directly, as it accepts send and throw itself.
  if (PyCoro_CheckExact(awaitable.ptr())) return nb::borrow(awaitable);
  PyAsyncMethods* async = Py_TYPE(awaitable.ptr())->tp_as_async;
  if (async != nullptr && async->am_await != nullptr) {
    nb::object iterator = nb::steal(async->am_await(awaitable.ptr()));
    if (!iterator.is_valid()) throw nb::python_error();
    return iterator;
  }
  if (nb::hasattr(awaitable, "__await__")) return awaitable.attr("__await__")();
  throw nb::type_error("object can't be used in 'await' expression");
}

[[noreturn]] void raise_stop_iteration(nb::handle value) {
  // Both cases read as None from the exception's `value` attribute.
  if (!value.is_valid() || value.is_none()) {
    PyErr_SetNone(PyExc_StopIteration);
  } else {
    // Wrapping keeps a tuple or exception result from being unpacked by PyErr_SetObject.
    PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, value.ptr());
    if (stop == nullptr) throw nb::python_error();
    PyErr_SetObject(PyExc_StopIteration, stop);
    Py_DECREF(stop);
  }
  throw nb::python_error();
}

// The exception instance that `throw(type, value, traceback)` stands for.
nb::object exception_instance(nb::handle type, nb::handle value, nb::handle traceback) {
  nb::object exception;
  if (PyExceptionInstance_Check(type.ptr())) {
    exception = nb::borrow(type);
  } else if (PyExceptionClass_Check(type.ptr())) {
    // With ValueError as the type, a value that is already a ValueError is used as it is, while
    // the text "bad" becomes ValueError("bad").
    if (value.is_valid() && !value.is_none() && PyObject_IsInstance(value.ptr(), type.ptr()) == 1) {
      exception = nb::borrow(value);
    } else if (value.is_valid() && !value.is_none()) {
      exception = nb::borrow(type)(value);
    } else {
      exception = nb::borrow(type)();
    }
  } else {
    throw nb::type_error("exceptions must be classes or instances deriving from BaseException");
  }
  if (traceback.is_valid() && !traceback.is_none()) PyException_SetTraceback(exception.ptr(), traceback.ptr());
  return exception;
}

}  // namespace

// Control goes back to whoever resumed the body, which finds the iterator in the promise and
// drives it from there.
void CoroutineTask::PythonAwaiter::await_suspend(Handle) noexcept { promise->inner = std::move(iterator); }

nb::object CoroutineTask::PythonAwaiter::await_resume() {
  // The error is taken out before it is rethrown, so the next await starts without it. Throwing
  // here makes it appear at the `co_await`, where the body can catch it.
  if (promise->inner_error) std::rethrow_exception(std::exchange(promise->inner_error, nullptr));
  nb::object value = std::move(promise->inner_value);
  return value.is_valid() ? value : nb::none();
}

CoroutineTask::PythonAwaiter CoroutineTask::promise_type::await_transform(nb::handle awaitable) {
  return PythonAwaiter{this, await_iterator(awaitable)};
}

CoroutineTask::~CoroutineTask() {
  if (handle_) handle_.destroy();
}

// Releasing the handle leaves the task empty, so its destructor does not destroy the frame taken
// over here.
Coroutine::Coroutine(CoroutineTask task) : handle_(task.release()) {}

Coroutine::Coroutine(Coroutine&& other) noexcept
    : handle_(std::exchange(other.handle_, {})), started_(other.started_), finished_(other.finished_) {}

Coroutine::~Coroutine() {
  if (handle_) handle_.destroy();
}

// Resumes the native side; when it has finished, hands out its result or error.
PySendResult Coroutine::resume_native(PyObject** out) {
  started_ = true;
  handle_.resume();
  // `out` stays unset in this case: nothing has been yielded yet, and the caller must first drive
  // the new iterator.
  if (!handle_.done()) return PYGEN_NEXT;  // suspended on a new awaitable
  auto& promise = handle_.promise();
  finished_ = true;
  // Result and error live in the promise, which is part of the frame, so both are moved out before
  // the frame is destroyed.
  nb::object result = promise.result.is_valid() ? std::move(promise.result) : nb::none();
  std::exception_ptr error = std::exchange(promise.error, nullptr);
  handle_.destroy();
  handle_ = {};
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (nb::python_error& e) {
      e.restore();
    } catch (...) {
      set_python_error(std::current_exception());
    }
    return PYGEN_ERROR;
  }
  *out = result.release().ptr();
  return PYGEN_RETURN;
}

// Forwards one send (or throw, when `exception` is set) to the awaited iterator, and
// resumes the native side whenever the iterator finishes, until something is yielded or
// the coroutine ends. No C++ exception is thrown on the way: awaiting a native coroutine
// from another costs no unwinding.
PySendResult Coroutine::step(PyObject* send_value, PyObject* exception, PyObject** out) {
  if (finished_ || !handle_) {
    if (exception != nullptr) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    } else {
      PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
    }
    return PYGEN_ERROR;
  }
  // Before the first step no `co_await` is waiting that could receive a value.
  if (!started_ && exception == nullptr && send_value != Py_None) {
    PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
    return PYGEN_ERROR;
  }
  // Take a body that awaits something returning 5 at once. The first pass finds no iterator and
  // resumes the body up to its `co_await`; the second sends None, gets 5 as the return value,
  // stores it and resumes the body to its end. The caller sees a single step.
  while (true) {
    auto& promise = handle_.promise();
    if (promise.inner.is_valid()) {
      PyObject* value = nullptr;
      bool returned = false;
      if (exception != nullptr) {
        value = PyObject_CallMethod(promise.inner.ptr(), "throw", "O", exception);
        // The exception is delivered once; later passes of the loop go on with plain sends.
        exception = nullptr;
        if (value != nullptr) {
          *out = value;
          return PYGEN_NEXT;
        }
        // An iterator that returns in answer to `throw` does so by raising StopIteration, so the
        // result is read from its `value`. Any other error stays pending and is picked up below.
        if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
          PyObject *type, *stop, *traceback;
          PyErr_Fetch(&type, &stop, &traceback);
          PyErr_NormalizeException(&type, &stop, &traceback);
          value = stop != nullptr ? PyObject_GetAttrString(stop, "value") : Py_NewRef(Py_None);
          Py_XDECREF(type);
          Py_XDECREF(stop);
          Py_XDECREF(traceback);
          returned = value != nullptr;
        }
      } else {
        PySendResult status = PyIter_Send(promise.inner.ptr(), send_value, &value);
        if (status == PYGEN_NEXT) {
          *out = value;
          return PYGEN_NEXT;
        }
        returned = status == PYGEN_RETURN;
      }
      // The slot must be empty before the body resumes, because the next `co_await` puts its own
      // iterator there.
      promise.inner.reset();
      if (returned) {
        promise.inner_value = nb::steal(value);
      } else {
        // Constructing `python_error` takes the pending Python error over, so the body resumes
        // with no error indicator set.
        promise.inner_error = std::make_exception_ptr(nb::python_error());
      }
    } else if (exception != nullptr) {
      // Nothing is awaited: the exception ends the coroutine where it stands.
      finished_ = true;
      handle_.destroy();
      handle_ = {};
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
      return PYGEN_ERROR;
    }
    PySendResult status = resume_native(out);
    if (status != PYGEN_NEXT) return status;
    // The caller's value has been used up or was None, and a new iterator has to be started with
    // None.
    send_value = Py_None;
  }
}

// Turns a step's status into the convention of Python's `send`: a yielded value is returned, while
// a final result leaves as StopIteration. It takes over the reference in `out`.
nb::object Coroutine::finish_call(PySendResult status, PyObject* out) {
  if (status == PYGEN_NEXT) return nb::steal(out);
  if (status == PYGEN_ERROR) throw nb::python_error();
  nb::object result = nb::steal(out);
  raise_stop_iteration(result);
}

nb::object Coroutine::send(nb::handle value) {
  PyObject* out = nullptr;
  PySendResult status = step(value.ptr(), nullptr, &out);
  return finish_call(status, out);
}

nb::object Coroutine::throw_(nb::handle type, nb::handle value, nb::handle traceback) {
  nb::object exception = exception_instance(type, value, traceback);
  started_ = true;
  PyObject* out = nullptr;
  PySendResult status = step(Py_None, exception.ptr(), &out);
  return finish_call(status, out);
}

namespace {

// The coroutine is its own iterator; the slot has to return a new reference.
PyObject* coroutine_await(PyObject* self) { return Py_NewRef(self); }

// The slots Python calls to run the coroutine a step: no C++ exception passes them.
PySendResult coroutine_send(PyObject* self, PyObject* value, PyObject** out) noexcept {
  try {
    return nb::inst_ptr<Coroutine>(self)->step(value, nullptr, out);
  } catch (...) {
    set_slot_error();
    return PYGEN_ERROR;
  }
}

PyObject* coroutine_next(PyObject* self) noexcept {
  PyObject* out = nullptr;
  const PySendResult status = coroutine_send(self, Py_None, &out);
  if (status == PYGEN_NEXT) return out;
  if (status == PYGEN_RETURN) {
    // A generator's way of ending: StopIteration carrying the result.
    if (out != Py_None) _PyGen_SetStopIterationValue(out);
    Py_DECREF(out);
  }
  // Null without an error set is how an iterator ends with None; after PYGEN_ERROR the error is
  // already set.
  return nullptr;
}

}  // namespace

void finish_coroutine_type(nb::handle type) {
  // The am_send slot is refused at type creation on 3.11; heap types own their
  // PyAsyncMethods, so it is filled in here.
  PyTypeObject* object = reinterpret_cast<PyTypeObject*>(type.ptr());
  object->tp_as_async->am_send = &coroutine_send;
  // Slots were changed after the type was created, so its cached lookups must be invalidated.
  PyType_Modified(object);
}

PyType_Slot coroutine_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&gc_traverse<Coroutine>)},
    {Py_tp_clear, reinterpret_cast<void*>(&gc_clear<Coroutine>)},
    {Py_tp_iternext, reinterpret_cast<void*>(&coroutine_next)},
    {Py_am_await, reinterpret_cast<void*>(&coroutine_await)},
    {0, nullptr},
};

void Coroutine::close() {
  if (!handle_) return;
  auto& promise = handle_.promise();
  // The awaited iterator is closed before the frame goes, and is moved out first so that a nested
  // call does not find it again. Plain iterators may have no `close`.
  if (promise.inner.is_valid() && nb::hasattr(promise.inner, "close")) {
    nb::object inner = std::move(promise.inner);
    inner.attr("close")();
  }
  finished_ = true;
  handle_.destroy();
  handle_ = {};
}

int Coroutine::traverse(visitproc visit, void* arg) const {
  // Once the frame is gone there are no promise references left to report.
  if (!handle_) return 0;
  const auto& promise = handle_.promise();
  return visit_all(visit, arg, promise.inner, promise.inner_value, promise.result);
}

void Coroutine::clear() {
  if (!handle_) return;
  auto& promise = handle_.promise();
  // Dropping the awaited iterator breaks cycles that lead back through it; the frame itself stays
  // until the destructor or `close`.
  promise.inner.reset();
  promise.inner_value.reset();
}

}  // namespace pellar::common::py
