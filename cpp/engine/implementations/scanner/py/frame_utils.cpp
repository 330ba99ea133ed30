#include "engine/implementations/scanner/py/frame_utils.hpp"

#include <optional>
#include <vector>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "engine/utils/py/lru_cache.hpp"
#include "engine/implementations/scanner/py/frame_helpers.hpp"
#include "engine/implementations/scanner/py/task_helpers.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// The innermost user frame of the task that gathers `child`, when the child's first gathering
/// future with a waiting parent has one: read from `gathers` while that parent has taken no
/// step since, else found and kept there. Unset when the child's gather parent is not found
/// through its futures, or the parent has no user frame: the full search answers then.
nb::object shared_gather_back(nb::handle child, GatherBacks& gathers, nb::handle loop) {
  const auto futures = TaskHelpers::gathering_futures(child);
  if (!futures || futures->empty()) return {};
  if (loop.is_none()) return {};
  for (const nb::object& future : *futures) {
    auto known = gathers.find(future.ptr());
    if (known != gathers.end() && known->second.future.is(future)) {
      const GatherBack shared = known->second;  // copied: the tests below run Python
      if (!shared.parent.is(child) && attr_or_none(shared.parent, "_fut_waiter").is(future)) {
        nb::object children = attr_or_none(future, "_children");
        if (!children.is_none() && TaskHelpers::holds_member(children, child)) return shared.frame;
      }
    }
    nb::object parent = TaskHelpers::gather_parent_through(child, future, loop);
    if (parent.is_none()) continue;
    // The first parent found answers, as the full search's first step would find it.
    nb::object last = FrameHelpers::last_user_frame_in_task(parent);
    if (last.is_none()) return {};
    nb::object coro = parent.attr(nb::handle(common::py::interned_name("get_coro")))();
    if (!PyCoro_CheckExact(coro.ptr())) return {};
    nb::object outermost = nb::getattr(coro, nb::handle(common::py::interned_name("cr_frame")));
    if (!PyFrame_Check(outermost.ptr())) return {};
    // Held before it goes in: dropping an entry replaced may run a finalizer.
    GatherBack back{future, parent, outermost, last};
    std::swap(gathers[future.ptr()], back);
    return last;
  }
  return {};
}

/// Whether `task` was found without a parent and its callbacks are still those seen then.
bool known_parentless(nb::handle task, const ParentlessTasks& parentless) {
  auto known = parentless.find(task.ptr());
  return known != parentless.end() && PyWeakref_GET_OBJECT(known->second.task_ref.ptr()) == task.ptr() &&
         known->second.callbacks.same(task);
}

/// Keeps `task` as one without a parent, with its callbacks now; a task whose callbacks
/// cannot be read, or that takes no weak reference, is searched for every time.
void note_parentless(nb::handle task, ParentlessTasks& parentless) {
  std::optional<TaskCallbacks> callbacks = TaskCallbacks::of(task);
  if (!callbacks) return;
  nb::object ref = nb::steal(PyWeakref_NewRef(task.ptr(), nullptr));
  if (!ref.is_valid()) {
    PyErr_Clear();
    return;
  }
  // Held before it goes in: dropping an entry replaced may run a finalizer.
  ParentlessTask entry{std::move(ref), std::move(*callbacks)};
  std::swap(parentless[task.ptr()], entry);
}

/// The logical caller of a frame; the enumeration may be shared by the whole search.
nb::object logical_back_frame(nb::handle frame, nb::handle default_base_frame, TaskEnumeration& tasks,
                              BackSearch* search = nullptr) {
  if ((frame_code_flags(frame) & FrameConstants::kAsyncFlags) == 0) return frame_back(frame);
  // A coroutine awaited inside a task, or an asynchronous generator, has no task of its own:
  // the frame that awaited or resumed it is its back link.
  nb::object task = FrameHelpers::find_task_for_frame(frame, tasks);
  if (task.is_none()) return frame_back(frame);
  if (search != nullptr) search->task = task;
  nb::object above = FrameHelpers::first_async_user_frame_above(frame);
  if (!above.is_none()) return above;
  if (search != nullptr && search->gathers != nullptr) {
    nb::object loop = search->loop.is_valid() ? search->loop : TaskEnumeration::running_loop();
    nb::object shared = shared_gather_back(task, *search->gathers, loop);
    if (shared.is_valid()) {
      const int same = PyObject_RichCompareBool(shared.ptr(), frame.ptr(), Py_EQ);
      if (same < 0) throw nb::python_error();
      return same == 1 ? nb::none() : shared;
    }
  }
  std::vector<nb::object> visited{task};
  nb::object child = task;
  ParentlessTasks* parentless = search != nullptr ? search->parentless : nullptr;
  for (int depth = 0; depth < kMaxTaskDepth; ++depth) {
    const bool known = depth == 0 && parentless != nullptr && known_parentless(child, *parentless);
    nb::object parent = known ? nb::none() : TaskHelpers::find_parent_task(child, tasks);
    if (parent.is_none()) {
      if (search != nullptr) search->rooted = depth == 0;
      if (depth == 0 && !known && parentless != nullptr) note_parentless(child, *parentless);
      nb::object back = frame_back(frame);
      return back.is_none() ? nb::borrow(default_base_frame) : back;
    }
    for (const nb::object& seen : visited) {
      if (seen.is(parent)) return nb::none();
    }
    visited.push_back(parent);
    nb::object last = FrameHelpers::last_user_frame_in_task(parent);
    if (!last.is_none()) {
      const int same = PyObject_RichCompareBool(last.ptr(), frame.ptr(), Py_EQ);
      if (same < 0) throw nb::python_error();
      return same == 1 ? nb::none() : last;
    }
    child = std::move(parent);
  }
  return nb::none();
}

}  // namespace

namespace {
constexpr const char* kFilenameCacheKey = "scanner.FrameUtils._filename_cache";
}  // namespace

nb::object make_filename_cache() {
  nb::object cache = nb::type<engine::utils::py::LRUCache>()(kFilenameCacheSize);
  common::py::hold_object(kFilenameCacheKey, cache);
  return cache;
}

nb::object filename_cache() {
  try {
    return common::py::held_object(kFilenameCacheKey);
  } catch (const std::exception&) {
    return {};  // not made yet, or let go as the interpreter exits
  }
}

std::string canonic(const std::string& filename) {
  if (filename.size() >= 2 && filename.front() == '<' && filename.back() == '>') return filename;
  nb::object held = filename_cache();
  auto* cache = held.is_valid() ? nb::inst_ptr<engine::utils::py::LRUCache>(held) : nullptr;
  nb::str key(filename.c_str(), filename.size());
  // A name keeps the form it got first while it stays among the most recently used ones,
  // whatever the working folder has become since.
  if (cache != nullptr) {
    nb::object known = cache->get(key, nb::none());
    if (PyUnicode_Check(known.ptr())) return nb::cast<std::string>(known);
  }
  nb::handle path = common::py::cached_module("os").attr("path");
  nb::object name = path.attr("normcase")(path.attr("abspath")(key));
  if (cache != nullptr) cache->set_item(key, name);
  return nb::cast<std::string>(name);
}

std::string filename_from_frame(PyFrameObject* frame) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  std::string name = nb::cast<std::string>(code.attr("co_filename"));
  if (name == FrameConstants::kStringMarker) {
    // Code run from a module's own spec (`runpy`) names its origin there.
    nb::object globals = nb::steal(PyFrame_GetGlobals(frame));
    PyObject* spec = PyDict_Check(globals.ptr()) ? PyDict_GetItemString(globals.ptr(), "__spec__") : nullptr;
    if (spec != nullptr && spec != Py_None) {
      nb::object origin = nb::getattr(spec, "origin", nb::none());
      if (!origin.is_none()) {
        return nb::cast<std::string>(
            nb::str(common::py::cached_module("pathlib").attr("Path")(origin).attr("absolute")()));
      }
    }
    return name;
  }
  return canonic(name);
}

std::string get_code_source(const std::string& filename) {
  nb::object lines = common::py::cached_module("linecache").attr("updatecache")(filename);
  return nb::cast<std::string>(nb::str("").attr("join")(lines));
}

std::string frame_hash_prefix(PyCodeObject* code) {
  std::string prefix = "(";
  prefix += nb::cast<std::string>(nb::repr(nb::handle(code->co_filename)));
  prefix += ", ";
  prefix += nb::cast<std::string>(nb::repr(nb::handle(code->co_name)));
  prefix += ", ";
  prefix += std::to_string(code->co_firstlineno);
  prefix += ", ";
  return prefix;
}

std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed, const std::string& prefix) {
  // The text of the tuple as the interpreter prints it, hashed as it is made.
  PyCodeObject* code = PyFrame_GetCode(frame);
  const auto code_id = reinterpret_cast<std::uintptr_t>(code);
  Py_DECREF(code);
  return xxh64_hex({prefix, scanner::frame_hash_suffix(PyFrame_GetLineNumber(frame), PyFrame_GetLasti(frame), code_id)},
                   seed);
}

std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  return create_hash_from_frame(frame, seed, frame_hash_prefix(reinterpret_cast<PyCodeObject*>(code.ptr())));
}

nb::object FrameUtils::get_back_frame(nb::handle frame, nb::handle default_base_frame) {
  TaskEnumeration tasks(true);
  return logical_back_frame(frame, default_base_frame, tasks);
}

nb::tuple FrameUtils::build_frame_key(nb::handle frame, nb::handle frame_resuse_dict) {
  // Every logical caller of the chain is found while no task moves, so one enumeration serves.
  TaskEnumeration tasks(true);
  nb::list triples;
  for (nb::object current = nb::borrow(frame); !current.is_none();
       current = logical_back_frame(current, nb::none(), tasks)) {
    nb::int_ address(reinterpret_cast<std::uintptr_t>(current.ptr()));
    nb::object count = frame_resuse_dict.is_none() ? nb::int_(0) : nb::object(frame_resuse_dict[address]);
    triples.append(nb::make_tuple(address, count, frame_lasti(current)));
  }
  return nb::tuple(triples);
}

PyFrameObject* get_back_frame(PyFrameObject* frame) {
  BackSearch search;
  return get_back_frame(frame, search);
}

PyFrameObject* get_back_frame(PyFrameObject* frame, BackSearch& search) {
  PyCodeObject* code = PyFrame_GetCode(frame);
  const int flags = code->co_flags;
  Py_DECREF(code);
  if ((flags & FrameConstants::kAsyncFlags) == 0) return PyFrame_GetBack(frame);
  try {
    // Without a running loop the coroutine is driven by hand and has no task.
    search.loop = TaskEnumeration::running_loop();
    if (search.loop.is_none()) return PyFrame_GetBack(frame);
    TaskEnumeration tasks(true);
    nb::object back = logical_back_frame(nb::handle(reinterpret_cast<PyObject*>(frame)), nb::none(), tasks, &search);
    if (back.is_none()) return nullptr;
    if (PyFrame_Check(back.ptr())) return reinterpret_cast<PyFrameObject*>(back.release().ptr());
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
  } catch (const std::exception&) {
    // The runtime could not be inspected: the back link stands in.
  }
  search = BackSearch{};
  return PyFrame_GetBack(frame);
}

bool locals_forward(const nb::dict& locals, PyObject* model) {
  const auto is_model = [model](PyObject* value) {
    return value == model || (PyMethod_Check(value) && PyMethod_GET_SELF(value) == model);
  };
  for (auto [name, value] : locals) {
    if (is_model(value.ptr())) return true;
    nb::object items;
    if (PyDict_Check(value.ptr())) {
      items = nb::steal(PyDict_Values(value.ptr()));
      if (!items.is_valid()) throw nb::python_error();
    } else if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) {
      items = nb::borrow(value);
    }
    for (Py_ssize_t i = 0, n = items.is_valid() ? PySequence_Fast_GET_SIZE(items.ptr()) : 0; i < n; ++i)
      if (is_model(PySequence_Fast_GET_ITEM(items.ptr(), i))) return true;
  }
  return false;
}

}  // namespace pellar::engine::implementations::scanner::py
