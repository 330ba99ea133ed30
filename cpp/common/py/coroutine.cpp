#include "common/py/coroutine.hpp"

#include "common/py/gc_slots.hpp"

namespace pellar::common::py {
namespace {

// The iterator that `await awaitable` would drive.
nb::object await_iterator(nb::handle awaitable) {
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

void CoroutineTask::PythonAwaiter::await_suspend(Handle) noexcept { promise->inner = std::move(iterator); }

nb::object CoroutineTask::PythonAwaiter::await_resume() {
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

Coroutine::Coroutine(CoroutineTask task) : handle_(task.release()) {}

Coroutine::Coroutine(Coroutine&& other) noexcept
    : handle_(std::exchange(other.handle_, {})), started_(other.started_), finished_(other.finished_) {}

Coroutine::~Coroutine() {
  if (handle_) handle_.destroy();
}

nb::object Coroutine::resume_native() {
  started_ = true;
  handle_.resume();
  auto& promise = handle_.promise();
  if (!handle_.done()) return nb::object();  // suspended on a new awaitable
  finished_ = true;
  nb::object result = promise.result.is_valid() ? promise.result : nb::none();
  std::exception_ptr error = std::exchange(promise.error, nullptr);
  handle_.destroy();
  handle_ = {};
  if (error) std::rethrow_exception(error);
  raise_stop_iteration(result);
}

// Forwards one send (or throw, when `exception` is set) to the awaited iterator, and
// resumes the native side whenever the iterator finishes, until something is yielded.
nb::object Coroutine::forward(PyObject* send_value, nb::handle exception) {
  while (true) {
    auto& promise = handle_.promise();
    if (promise.inner.is_valid()) {
      PyObject* out = nullptr;
      bool returned = false;
      if (exception.is_valid()) {
        out = PyObject_CallMethod(promise.inner.ptr(), "throw", "O", exception.ptr());
        exception = nb::handle();
        if (out != nullptr) return nb::steal(out);
        if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
          PyObject *type, *value, *traceback;
          PyErr_Fetch(&type, &value, &traceback);
          PyErr_NormalizeException(&type, &value, &traceback);
          nb::object stop = nb::steal(value);
          Py_XDECREF(type);
          Py_XDECREF(traceback);
          out = stop.is_valid() ? PyObject_GetAttrString(stop.ptr(), "value") : nb::none().release().ptr();
          returned = true;
        }
      } else {
        PySendResult status = PyIter_Send(promise.inner.ptr(), send_value, &out);
        if (status == PYGEN_NEXT) return nb::steal(out);
        returned = status == PYGEN_RETURN;
      }
      promise.inner.reset();
      if (returned) {
        promise.inner_value = nb::steal(out);
      } else {
        promise.inner_error = std::make_exception_ptr(nb::python_error());
      }
    } else if (exception.is_valid()) {
      // Nothing is awaited: the exception ends the coroutine where it stands.
      finished_ = true;
      if (handle_) handle_.destroy();
      handle_ = {};
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
      throw nb::python_error();
    }
    nb::object suspended = resume_native();
    (void)suspended;
    send_value = Py_None;
  }
}

nb::object Coroutine::send(nb::handle value) {
  if (finished_ || !handle_) {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
    throw nb::python_error();
  }
  if (!started_ && !value.is_none()) {
    throw nb::type_error("can't send non-None value to a just-started coroutine");
  }
  return forward(value.ptr(), nb::handle());
}

nb::object Coroutine::next() { return send(nb::none()); }

nb::object Coroutine::throw_(nb::handle type, nb::handle value, nb::handle traceback) {
  nb::object exception = exception_instance(type, value, traceback);
  if (finished_ || !handle_) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw nb::python_error();
  }
  started_ = true;
  return forward(Py_None, exception);
}

void Coroutine::close() {
  if (!handle_) return;
  auto& promise = handle_.promise();
  if (promise.inner.is_valid() && nb::hasattr(promise.inner, "close")) {
    nb::object inner = std::move(promise.inner);
    inner.attr("close")();
  }
  finished_ = true;
  handle_.destroy();
  handle_ = {};
}

int Coroutine::traverse(visitproc visit, void* arg) const {
  if (!handle_) return 0;
  const auto& promise = handle_.promise();
  return visit_all(visit, arg, promise.inner, promise.inner_value, promise.result);
}

void Coroutine::clear() {
  if (!handle_) return;
  auto& promise = handle_.promise();
  promise.inner.reset();
  promise.inner_value.reset();
}

}  // namespace pellar::common::py
