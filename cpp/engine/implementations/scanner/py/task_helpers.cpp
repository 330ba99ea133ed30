#include "engine/implementations/scanner/py/task_helpers.hpp"

#include <optional>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "engine/implementations/scanner/py/coroutine_helpers.hpp"
#include "engine/implementations/scanner/py/frame_helpers.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// The tasks of the enumeration, or an invalid list when no event loop runs in this thread.
nb::object tasks_or_nothing(TaskEnumeration& tasks) {
  try {
    return tasks.tasks();
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_RuntimeError)) throw;
    return nb::object();
  }
}

/// The values of a mapping, in its order, as a list taken before any of them is examined.
nb::object values_of(nb::handle mapping) {
  nb::object values = nb::steal(PyDict_Check(mapping.ptr()) ? PyDict_Values(mapping.ptr())
                                                            : PySequence_List(mapping.attr("values")().ptr()));
  if (!values.is_valid()) throw nb::python_error();
  return values;
}

bool is_task_group(nb::handle value, nb::handle group_type) {
  if (!group_type.is_none()) {
    const int is = PyObject_IsInstance(value.ptr(), group_type.ptr());
    if (is < 0) throw nb::python_error();
    return is == 1;
  }
  // Without the runtime's class, a task group is known by its members.
  return lookup_attr(value, "_tasks").is_valid() && lookup_attr(value, "_parent_task").is_valid() &&
         lookup_attr(value, "_aborting").is_valid();
}

/// Whether `visit(object, frame)` holds for a pair of the await chain of a task's coroutine;
/// the walk stops at the first that does.
template <class Visit>
bool any_in_chain(nb::handle task, Visit visit) {
  CoroChain chain(task.attr("get_coro")());
  nb::object object;
  nb::object frame;
  while (chain.next(object, frame)) {
    if (visit(object, frame)) return true;
  }
  return false;
}

/// `callback, context = entry`, with the interpreter's errors for another length.
nb::object first_of_pair(nb::handle entry) {
  nb::object items[2];
  std::size_t count = 0;
  for (nb::handle item : entry) {
    if (count == 2) throw nb::value_error("too many values to unpack (expected 2)");
    items[count++] = nb::borrow(item);
  }
  if (count < 2) {
    throw nb::value_error(("not enough values to unpack (expected 2, got " + std::to_string(count) + ")").c_str());
  }
  return items[0];
}

/// The groups of `group_type` that may hold a task: a group adds a done-callback bound to
/// itself to each task it holds and keeps the task only until that callback runs. Nothing
/// (an invalid answer) when the task's callbacks cannot be read: it may belong to any.
std::optional<std::vector<nb::object>> groups_of(nb::handle child, nb::handle group_type) {
  nb::object callbacks = lookup_attr(child, "_callbacks");
  if (!callbacks.is_valid()) return std::nullopt;
  std::vector<nb::object> groups;
  if (callbacks.is_none()) return groups;
  for (nb::handle entry : callbacks) {
    nb::object owner = lookup_attr(first_of_pair(entry), "__self__");
    if (!owner.is_valid()) continue;
    const int is = PyObject_IsInstance(owner.ptr(), group_type.ptr());
    if (is < 0) throw nb::python_error();
    if (is == 1) groups.push_back(std::move(owner));
  }
  return groups;
}

/// Whether a task of the running loop other than the child is the candidate.
bool pending_task_of(nb::handle candidate, nb::handle child, nb::handle loop) {
  if (candidate.is(child) || !lookup_attr(candidate, "get_loop").is_valid()) return false;
  return candidate.attr("get_loop")().is(loop) && !nb::cast<bool>(candidate.attr("done")());
}

/// The callables of the task's done-callback entries, each borrowed from the entry list that
/// `callbacks` keeps alive; false when they cannot be read.
bool callables_of(nb::handle task, nb::object& callbacks, std::vector<PyObject*>& out) {
  PyObject* value = nullptr;
  if (_PyObject_LookupAttr(task.ptr(), common::py::interned_name("_callbacks"), &value) <= 0) {
    PyErr_Clear();
    return false;
  }
  callbacks = nb::steal(value);
  if (callbacks.is_none()) return true;
  if (!PyList_Check(value) && !PyTuple_Check(value)) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
  PyObject** items = PySequence_Fast_ITEMS(value);
  for (Py_ssize_t i = 0; i < size; ++i) {
    // Each entry is a (callback, context) pair; the callback names who takes the task in.
    if (!PyTuple_Check(items[i]) || PyTuple_GET_SIZE(items[i]) < 1) return false;
    out.push_back(PyTuple_GET_ITEM(items[i], 0));
  }
  return true;
}

/// A value of a built-in type that no instance can disguise, and so no future: the counters,
/// flags and lists a gathering callback also closes over.
bool plain_builtin(PyObject* value) {
  return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyList_CheckExact(value) ||
         PyTuple_CheckExact(value) || PyDict_CheckExact(value) || PyUnicode_CheckExact(value);
}

}  // namespace

std::optional<TaskCallbacks> TaskCallbacks::of(nb::handle task) {
  nb::object callbacks;
  std::vector<PyObject*> callables;
  if (!callables_of(task, callbacks, callables)) return std::nullopt;
  TaskCallbacks snapshot;
  snapshot.refs_.reserve(callables.size());
  for (PyObject* callable : callables) {
    PyObject* ref = PyWeakref_NewRef(callable, nullptr);
    if (ref == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    snapshot.refs_.push_back(nb::steal(ref));
  }
  return snapshot;
}

bool TaskCallbacks::same(nb::handle task) const {
  nb::object callbacks;
  std::vector<PyObject*> callables;
  if (!callables_of(task, callbacks, callables) || callables.size() != refs_.size()) return false;
  for (std::size_t i = 0; i < callables.size(); ++i) {
    // A callback let go since answers None: no later object at its address can match.
    if (PyWeakref_GET_OBJECT(refs_[i].ptr()) != callables[i]) return false;
  }
  return true;
}

int TaskCallbacks::traverse(visitproc visit, void* arg) const {
  for (const nb::object& ref : refs_) Py_VISIT(ref.ptr());
  return 0;
}

/// `child in members`: a list or tuple is first searched for the child itself, which is
/// where a gathering future or a group keeps its tasks; equality is asked only when the
/// child is not there, as `in` would ask it (a future's equality is its identity, but a
/// member's class may define another).
bool TaskHelpers::holds_member(nb::handle members, nb::handle child) {
  PyObject* sequence = members.ptr();
  if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (items[i] == child.ptr()) return true;
    }
  }
  return common::py::sequence_contains(members, child);
}

std::optional<std::vector<nb::object>> TaskHelpers::gathering_futures(nb::handle child) {
  // `gather` adds to each child it waits for a callback that holds its gathering future, so
  // a child without one is in no gathering future.
  nb::object callbacks = lookup_attr(child, "_callbacks");
  if (!callbacks.is_valid()) return std::nullopt;
  std::vector<nb::object> futures;
  if (callbacks.is_none()) return futures;
  nb::object future_type = common::py::cached_module("asyncio").attr(nb::handle(common::py::interned_name("Future")));
  for (nb::handle entry : callbacks) {
    nb::object callback = first_of_pair(entry);
    if (!PyFunction_Check(callback.ptr())) continue;
    PyObject* closure = PyFunction_GetClosure(callback.ptr());
    if (closure == nullptr || !PyTuple_Check(closure)) continue;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
      PyObject* cell = PyTuple_GET_ITEM(closure, i);
      PyObject* content = PyCell_Check(cell) ? PyCell_GET(cell) : nullptr;
      if (content == nullptr || content == child.ptr() || plain_builtin(content)) continue;
      const int is = PyObject_IsInstance(content, future_type.ptr());
      if (is < 0) throw nb::python_error();
      if (is == 1) futures.push_back(nb::borrow(content));
    }
  }
  return futures;
}

nb::object TaskHelpers::gather_parent_through(nb::handle child, nb::handle future, nb::handle loop) {
  // A waiting task's wake-up, bound to the task, is among the future's callbacks.
  nb::object children = attr_or_none(future, "_children");
  if (children.is_none()) return nb::none();
  nb::object waiters = attr_or_none(future, "_callbacks");
  if (waiters.is_none()) return nb::none();
  for (nb::handle entry : waiters) {
    nb::object owner = lookup_attr(first_of_pair(entry), "__self__");
    if (!owner.is_valid() || !attr_or_none(owner, "_fut_waiter").is(future)) continue;
    if (!pending_task_of(owner, child, loop)) continue;
    if (TaskHelpers::holds_member(children, child)) return owner;
  }
  return nb::none();
}

nb::object TaskEnumeration::running() {
  // What `asyncio.current_task()` answers, read without running its Python function: the
  // running loop's entry in the tasks module's table of the tasks being stepped.
  nb::object table = nb::getattr(common::py::cached_module("asyncio.tasks"),
                                 nb::handle(common::py::interned_name("_current_tasks")), nb::none());
  if (!PyDict_CheckExact(table.ptr()))
    return common::py::cached_module("asyncio").attr(nb::handle(common::py::interned_name("current_task")))();
  nb::object loop = running_loop();
  if (loop.is_none()) {
    // As `asyncio.get_running_loop()` refuses, inside `current_task`.
    PyErr_SetString(PyExc_RuntimeError, "no running event loop");
    throw nb::python_error();
  }
  PyObject* task = PyDict_GetItemWithError(table.ptr(), loop.ptr());
  if (task == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
  return nb::borrow(task == nullptr ? Py_None : task);
}

nb::object TaskEnumeration::running_loop() {
  return common::py::cached_module("asyncio").attr(nb::handle(common::py::interned_name("_get_running_loop")))();
}

nb::list TaskEnumeration::tasks() {
  if (shared_ && cached_.is_valid()) return nb::borrow<nb::list>(cached_);
  nb::object all = common::py::cached_module("asyncio").attr("all_tasks")();
  nb::object list = nb::steal(PySequence_List(all.ptr()));
  if (!list.is_valid()) throw nb::python_error();
  if (shared_) cached_ = list;
  return nb::borrow<nb::list>(list);
}

nb::object TaskHelpers::task_group_type() {
  nb::handle bound = nb::type<TaskHelpers>();
  if (bound.is_valid()) return nb::getattr(bound, "_TASK_GROUP_TYPE", nb::none());
  return nb::getattr(common::py::cached_module("asyncio"), "TaskGroup", nb::none());
}

nb::object TaskHelpers::gather_parent_of(nb::handle child, TaskEnumeration& tasks) {
  // The candidates are the tasks that wait on a future the child's callbacks hold: a search
  // of every task is left for a child whose gathering future no longer lists its waiter.
  nb::object loop = TaskEnumeration::running_loop();
  if (loop.is_none()) return nb::none();
  const auto futures = gathering_futures(child);
  if (futures && futures->empty()) return nb::none();
  for (const nb::object& future : futures ? *futures : std::vector<nb::object>{}) {
    nb::object parent = gather_parent_through(child, future, loop);
    if (!parent.is_none()) return parent;
  }
  nb::object all = tasks_or_nothing(tasks);
  if (!all.is_valid()) return nb::none();
  for (nb::handle candidate : all) {
    if (candidate.is(child)) continue;
    nb::object waiter = attr_or_none(candidate, "_fut_waiter");
    if (waiter.is_none()) continue;
    nb::object children = attr_or_none(waiter, "_children");
    if (!children.is_none() && TaskHelpers::holds_member(children, child)) return nb::borrow(candidate);
  }
  return nb::none();
}

nb::object TaskHelpers::taskgroup_parent_of(nb::handle child, TaskEnumeration& tasks) {
  nb::object group_type = task_group_type();
  auto holds_group = [&](nb::handle candidate) {
    return any_in_chain(candidate, [&](const nb::object&, const nb::object& frame) {
      if (frame.is_none()) return false;
      nb::object values = values_of(frame_locals(frame));
      for (nb::handle value : values) {
        if (!is_task_group(value, group_type)) continue;
        nb::object members = attr_or_none(value, "_tasks");
        if (!members.is_none() && TaskHelpers::holds_member(members, child)) return true;
      }
      return false;
    });
  };
  if (!group_type.is_none()) {
    // The task that entered a group the child's callbacks name is the candidate to try first.
    const auto groups = groups_of(child, group_type);
    if (groups && groups->empty()) return nb::none();
    nb::object loop = TaskEnumeration::running_loop();
    for (const nb::object& group : groups ? *groups : std::vector<nb::object>{}) {
      nb::object parent = attr_or_none(group, "_parent_task");
      if (!parent.is_none() && pending_task_of(parent, child, loop) && holds_group(parent)) return parent;
    }
  }
  nb::object all = tasks_or_nothing(tasks);
  if (!all.is_valid()) return nb::none();
  for (nb::handle candidate : all) {
    if (candidate.is(child)) continue;
    if (holds_group(candidate)) return nb::borrow(candidate);
  }
  return nb::none();
}

nb::object TaskHelpers::find_parent_task(nb::handle child, TaskEnumeration& tasks) {
  nb::object parent = gather_parent_of(child, tasks);
  if (!parent.is_none()) return parent;
  parent = taskgroup_parent_of(child, tasks);
  if (!parent.is_none()) return parent;
  nb::object all = tasks_or_nothing(tasks);
  if (!all.is_valid()) return nb::none();
  nb::object child_coro = child.attr("get_coro")();
  for (nb::handle candidate : all) {
    if (candidate.is(child)) continue;
    if (any_in_chain(candidate, [&](const nb::object& object, const nb::object&) { return object.is(child_coro); })) {
      return nb::borrow(candidate);
    }
    nb::object waiter = lookup_attr(candidate, "_waiter");
    if (!waiter.is_valid() || waiter.is_none()) continue;
    nb::object children = lookup_attr(waiter, "_children");
    if (children.is_valid()) {
      for (nb::handle element : children) {
        if (element.is(child)) return nb::borrow(candidate);
      }
    }
    nb::object callbacks = lookup_attr(child, "_callbacks");
    if (!callbacks.is_valid()) continue;
    for (nb::handle entry : callbacks) {
      nb::object owner = lookup_attr(first_of_pair(entry), "__self__");
      if (owner.is_valid() && owner.is(waiter)) return nb::borrow(candidate);
    }
  }
  return nb::none();
}

nb::object TaskHelpers::gather_parent_of(nb::handle child) {
  TaskEnumeration tasks;
  return gather_parent_of(child, tasks);
}

nb::object TaskHelpers::taskgroup_parent_of(nb::handle child) {
  TaskEnumeration tasks;
  return taskgroup_parent_of(child, tasks);
}

nb::object TaskHelpers::find_parent_task(nb::handle child) {
  TaskEnumeration tasks;
  return find_parent_task(child, tasks);
}

}  // namespace pellar::engine::implementations::scanner::py
