#pragma once

#include <unordered_set>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

// The await chain of a coroutine: the object itself, then what it awaits, and so on, each
// with its frame. Computed one pair at a time; an object met before ends the chain.
class CoroChain {
 public:
  explicit CoroChain(nb::handle start);

  /// The next pair of the chain into `object` and `frame` (None for an object without a
  /// frame); false once the chain has ended.
  bool next(nb::object& object, nb::object& frame);
  /// The next pair as a tuple (object, frame); raises StopIteration at the end.
  nb::tuple py_next();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object current_;
  bool yielded_current_ = false;  // the await link of `current_` is read on the next step
  bool ended_ = false;
  /// Whether the object was given out before.
  bool seen(PyObject* object);
  static constexpr std::size_t kListedVisits = 16;
  // The objects already given out, kept alive so that their addresses stay theirs; their
  // addresses are also hashed once there are more than `kListedVisits`.
  std::vector<nb::object> visited_;
  std::unordered_set<PyObject*> visited_ids_;
};

// Frames and await links of coroutines, asynchronous generators and other awaitables.
struct CoroutineHelpers {
  /// `cr_frame`, else `ag_frame`; None when neither is there or set.
  static nb::object coro_frame(nb::handle coro);
  /// `cr_await`, else `ag_await`; None when neither is there or set.
  static nb::object coro_await(nb::handle coro);
  /// The lazy await chain starting at `coro` (empty for None).
  static CoroChain iter_coro_chain(nb::handle coro);
};

}  // namespace pellar::engine::implementations::scanner::py
