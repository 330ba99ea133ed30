#pragma once

#include <coroutine>
#include <exception>
#include <utility>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Native asynchronous operations. A C++20 coroutine returning `CoroutineTask` may
// `co_await` any Python awaitable and `co_return` a Python value; wrapped in a
// `Coroutine`, it is a Python coroutine object (`__await__`, `send`, `throw`, `close`),
// so that `await`, asyncio tasks and `asyncio.run` drive it like an `async def`.
//
//   CoroutineTask fetch(nb::object client) {
//     nb::object reply = co_await client.attr("get")();
//     co_return reply;
//   }
//   .def("fetch", [](nb::object c) { return Coroutine(fetch(std::move(c))); })
//
// Parameters must be taken by value: the coroutine frame outlives the call.
class CoroutineTask {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // Suspends the native coroutine while the driver forwards send/throw to a Python
  // awaitable's iterator, exactly as `yield from` does.
  struct PythonAwaiter {
    promise_type* promise;
    nb::object iterator;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Handle) noexcept;
    nb::object await_resume();
  };

  struct promise_type {
    nb::object result;
    std::exception_ptr error;
    nb::object inner;                // iterator of the awaitable being awaited
    nb::object inner_value;          // what it returned
    std::exception_ptr inner_error;  // what it raised

    CoroutineTask get_return_object() { return CoroutineTask(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(nb::object value) { result = std::move(value); }
    void unhandled_exception() { error = std::current_exception(); }
    PythonAwaiter await_transform(nb::handle awaitable);
  };

  CoroutineTask(CoroutineTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  CoroutineTask& operator=(CoroutineTask&&) = delete;
  ~CoroutineTask();

  Handle release() { return std::exchange(handle_, {}); }

 private:
  explicit CoroutineTask(Handle handle) : handle_(handle) {}
  Handle handle_;
};

/// The Python-visible coroutine object around a native coroutine.
class Coroutine {
 public:
  explicit Coroutine(CoroutineTask task);
  Coroutine(Coroutine&& other) noexcept;
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;
  ~Coroutine();

  /// `send(value)`: runs to the next suspension; raises StopIteration(result) at the end.
  nb::object send(nb::handle value);
  /// `throw(exc)` or the older `throw(type, value, traceback)` form.
  nb::object throw_(nb::handle type, nb::handle value, nb::handle traceback);
  /// Stops the coroutine without running it further.
  void close();

  /// One step without C++ exceptions, as the `am_send` slot gives it: PYGEN_NEXT with the
  /// yielded value, PYGEN_RETURN with the result, or PYGEN_ERROR with the error set.
  PySendResult step(PyObject* send_value, PyObject* exception, PyObject** out);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  PySendResult resume_native(PyObject** out);
  nb::object finish_call(PySendResult status, PyObject* out);

  CoroutineTask::Handle handle_;
  bool started_ = false;
  bool finished_ = false;
};

/// The type slots of `Coroutine`: garbage collection, iteration, `await` and `am_send`.
extern PyType_Slot coroutine_slots[];

/// Completes the bound `Coroutine` type with its `am_send` slot.
void finish_coroutine_type(nb::handle type);

}  // namespace pellar::common::py
