// The tracer's stacks: the logical callers of a frame, the cached stack heads of live
// frames, and the stack text that every state records.
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "engine/implementations/scanner/func_stack.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/tracer_internal.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using namespace tracer_internal;

PyFrameObject* TracerScannerImplementation::back_of(PyFrameObject* frame) {
  if (!async_code(frame)) return PyFrame_GetBack(frame);
  // A coroutine that another coroutine frame drives (awaited inside a task, or an
  // asynchronous generator a coroutine iterates) is no task's outermost frame: its logical
  // caller is that frame, found without looking at the tasks.
  if (driven_by_coroutine(frame)) return PyFrame_GetBack(frame);
  auto& answers = async_backs_[PyThread_get_thread_ident()];
  const auto id = reinterpret_cast<PyObject*>(frame);
  auto found = answers.find(id);
  if (found == answers.end()) {
    // A task without a parent, waiting, is reached again from each step of the tasks it
    // started: its answer stands without a search of every task while nothing can have
    // taken it in.
    PyFrameObject* link = PyFrame_GetBack(frame);
    const bool waits = link == nullptr;
    Py_XDECREF(link);
    if (waits) {
      auto root = root_frames_.find(id);
      if (root != root_frames_.end()) {
        if (still_root(frame, root->second)) return nullptr;
        RootFrame dropped = std::move(root->second);
        root_frames_.erase(root);
      }
    }
    BackSearch search;
    search.gathers = &gather_backs_;
    search.parentless = &parentless_tasks_;
    PyFrameObject* back = get_back_frame(frame, search);
    if (waits && back == nullptr && search.rooted && search.task.is_valid()) {
      std::optional<TaskCallbacks> callbacks = TaskCallbacks::of(search.task);
      if (callbacks) root_frames_[id] = RootFrame{nb::borrow(id), search.task, std::move(*callbacks)};
    }
    found = answers.emplace(id, back == nullptr ? nb::none() : steal_frame(back)).first;
  }
  if (found->second.is_none()) return nullptr;
  return reinterpret_cast<PyFrameObject*>(found->second.inc_ref().ptr());
}

void TracerScannerImplementation::forget_gather_backs(PyFrameObject* frame) {
  if (gather_backs_.empty()) return;
  std::vector<GatherBack> dropped;  // released after the erase, not inside it
  for (auto entry = gather_backs_.begin(); entry != gather_backs_.end();) {
    if (entry->second.parent_frame.ptr() == reinterpret_cast<PyObject*>(frame)) {
      dropped.push_back(std::move(entry->second));
      entry = gather_backs_.erase(entry);
    } else {
      ++entry;
    }
  }
}

bool TracerScannerImplementation::still_root(PyFrameObject* frame, const RootFrame& root) {
  try {
    nb::object coro = root.task.attr(nb::handle(common::py::interned_name("get_coro")))();
    if (!PyCoro_CheckExact(coro.ptr())) return false;
    if (!nb::getattr(coro, nb::handle(common::py::interned_name("cr_frame"))).is(reinterpret_cast<PyObject*>(frame)))
      return false;
    return root.callbacks.same(root.task);
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    return false;  // looked for again, the long way
  }
}

nb::tuple TracerScannerImplementation::func_stack(nb::handle frame) {
  return nb::borrow<nb::tuple>(create_stack(as_frame(frame)));
}

std::pair<std::uintptr_t, std::uint64_t> TracerScannerImplementation::frame_key(PyFrameObject* frame) const {
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  auto count = frame_id_index_.find(address);  // frames the tracer never counted count 0
  return {address, count == frame_id_index_.end() ? 0 : count->second};
}

nb::object TracerScannerImplementation::create_stack(PyFrameObject* frame) {
  // A stack is the frame's own loop entries after a head made of its function's entry and
  // the entries of its logical callers. While the frame runs its callers wait where they
  // are, so the head holds until the frame returns or suspends.
  std::shared_ptr<AstParser> parser = parser_of(code_info(frame), false);
  const LineInfo* line = parser ? parser->line(PyFrame_GetLineNumber(frame)) : nullptr;
  static const std::vector<std::string> kNoLoops;
  const std::vector<std::string>& loops = line != nullptr ? line->loop_entries : kNoLoops;
  const auto key = frame_key(frame);
  auto found = heads_.find(key);
  if (found != heads_.end()) {
    // Held here: making the tuple may run a collection, and with it other threads.
    nb::object head = found->second;
    if (loops.empty()) return head;
    const Py_ssize_t size = PyTuple_GET_SIZE(head.ptr());
    nb::object stack = nb::steal(PyTuple_New(size + static_cast<Py_ssize_t>(loops.size())));
    if (!stack.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PyTuple_GET_ITEM(head.ptr(), i);
      Py_INCREF(item);
      PyTuple_SET_ITEM(stack.ptr(), i, item);
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
      PyTuple_SET_ITEM(stack.ptr(), size + static_cast<Py_ssize_t>(i),
                       nb::str(loops[i].c_str(), loops[i].size()).release().ptr());
    }
    return stack;
  }
  nb::object stack = build_stack(frame);
  const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(stack.ptr()));
  if (size < loops.size()) return stack;  // a frame without callers has no head
  for (std::size_t i = 0; i < loops.size(); ++i) {
    nb::handle entry = PyTuple_GET_ITEM(stack.ptr(), static_cast<Py_ssize_t>(size - loops.size() + i));
    if (!entry.equal(nb::str(loops[i].c_str(), loops[i].size()))) return stack;
  }
  heads_[key] =
      loops.empty()
          ? stack
          : nb::object(stack[nb::slice(static_cast<Py_ssize_t>(0), static_cast<Py_ssize_t>(size - loops.size()))]);
  return stack;
}

nb::object TracerScannerImplementation::build_stack(PyFrameObject* frame) {
  scanner::FuncStackWalk walk;
  nb::object current = nb::borrow(reinterpret_cast<PyObject*>(frame));
  while (true) {
    PyFrameObject* raw_back = back_of(as_frame(current));
    if (raw_back == nullptr) break;
    nb::object back = steal_frame(raw_back);
    CodeInfo& info = code_info(as_frame(current));
    std::shared_ptr<AstParser> parser = parser_of(info, false);
    std::string name = FrameConstants::kMainFunc;
    if (parser) {
      const LineInfo* line = parser->line(PyFrame_GetLineNumber(as_frame(current)));
      if (line != nullptr) {
        name = line->func_name;
        walk.add_loops(line->loop_entries);
      }
      if (std::find(user_functions_.begin(), user_functions_.end(), name) == user_functions_.end()) {
        user_functions_.push_back(name);
      }
    }
    if (walk.ends_at(name)) break;
    std::string hash;
    if (scanner::FuncStackWalk::hashed(name)) {
      const std::uint64_t seed = id_of(back) + frame_key(as_frame(current)).second;
      CodeInfo& back_info = code_info(as_frame(back));
      if (back_info.hash_prefix.empty()) {
        nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(as_frame(back))));
        back_info.hash_prefix = frame_hash_prefix(reinterpret_cast<PyCodeObject*>(code.ptr()));
      }
      hash = create_hash_from_frame(as_frame(back), seed, back_info.hash_prefix);
    }
    walk.add(name, hash);
    current = std::move(back);
  }
  return stack_tuple(walk.entries());
}

}  // namespace pellar::engine::implementations::scanner::py
