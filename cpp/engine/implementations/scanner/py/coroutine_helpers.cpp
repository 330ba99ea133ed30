#include "engine/implementations/scanner/py/coroutine_helpers.hpp"

#include "common/py/conversions.hpp"
#include "engine/implementations/scanner/py/frame_helpers.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// The first of two attributes that is there and not None, else None.
nb::object first_set(nb::handle object, const char* first, const char* second) {
  nb::object value = lookup_attr(object, first);
  if (value.is_valid() && !value.is_none()) return value;
  return attr_or_none(object, second);
}

}  // namespace

CoroChain::CoroChain(nb::handle start) : current_(nb::borrow(start)) {}

bool CoroChain::next(nb::object& object, nb::object& frame) {
  if (ended_) return false;
  // Until a step has succeeded the chain counts as ended, as a generator does after an error.
  ended_ = true;
  if (yielded_current_) {
    current_ = CoroutineHelpers::coro_await(current_);
    yielded_current_ = false;
  }
  if (!current_.is_valid() || current_.is_none()) {
    current_.reset();
    return false;
  }
  if (seen(current_.ptr())) return false;
  visited_.push_back(current_);
  if (visited_.size() > kListedVisits) visited_ids_.insert(current_.ptr());
  frame = CoroutineHelpers::coro_frame(current_);
  object = current_;
  yielded_current_ = true;
  ended_ = false;
  return true;
}

bool CoroChain::seen(PyObject* object) {
  // A chain is most often a few objects long: they are looked through until it grows longer.
  if (visited_.size() <= kListedVisits) {
    for (const nb::object& visited : visited_) {
      if (visited.ptr() == object) return true;
    }
    if (visited_.size() == kListedVisits) {
      for (const nb::object& visited : visited_) visited_ids_.insert(visited.ptr());
    }
    return false;
  }
  return visited_ids_.count(object) != 0;
}

nb::tuple CoroChain::py_next() {
  nb::object object;
  nb::object frame;
  if (!next(object, frame)) throw nb::stop_iteration();
  return nb::make_tuple(object, frame);
}

int CoroChain::traverse(visitproc visit, void* arg) const {
  if (current_.is_valid()) Py_VISIT(current_.ptr());
  for (const nb::object& object : visited_) Py_VISIT(object.ptr());
  return 0;
}

void CoroChain::clear() {
  ended_ = true;
  current_.reset();
  visited_ids_.clear();
  std::vector<nb::object> dropped;
  dropped.swap(visited_);  // released after the members are consistent again
}

nb::object CoroutineHelpers::coro_frame(nb::handle coro) { return first_set(coro, "cr_frame", "ag_frame"); }

namespace {

/// Whether `frame` is running now on this thread's stack.
bool on_current_stack(nb::handle frame) {
  for (PyFrameObject* walk = PyEval_GetFrame(); walk != nullptr;) {
    if (reinterpret_cast<PyObject*>(walk) == frame.ptr()) return true;
    PyFrameObject* back = PyFrame_GetBack(walk);
    Py_XDECREF(back);  // the chain stays alive while it runs; only the address is compared
    walk = back;
  }
  return false;
}

/// Whether a coroutine or asynchronous generator is executing now. A running one awaits
/// nothing yet, and the interpreter must not be asked: it would read the await link off the
/// top of the live value stack.
bool executing(nb::handle coro) {
  nb::object running = lookup_attr(coro, "cr_running");
  if (running.is_valid()) return common::py::truth(running);
  // `ag_running` also holds while the generator waits inside an `asend`; its frame tells.
  nb::object frame = lookup_attr(coro, "ag_frame");
  return frame.is_valid() && !frame.is_none() && on_current_stack(frame);
}

}  // namespace

nb::object CoroutineHelpers::coro_await(nb::handle coro) {
  if (executing(coro)) return nb::none();
  return first_set(coro, "cr_await", "ag_await");
}

CoroChain CoroutineHelpers::iter_coro_chain(nb::handle coro) { return CoroChain(coro); }

}  // namespace pellar::engine::implementations::scanner::py
