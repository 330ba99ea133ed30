#pragma once

#include <optional>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

// The unfinished tasks of the event loop running in the calling thread, as
// `asyncio.all_tasks()` gives them (RuntimeError when no loop runs). A shared enumeration
// asks once and answers every later request with the same tasks: no task moves while the
// trace hook runs, so one walk over several parents may reuse it.
class TaskEnumeration {
 public:
  explicit TaskEnumeration(bool shared = false) : shared_(shared) {}
  /// The tasks as a list, in the runtime's order.
  nb::list tasks();
  /// The task that the running loop is stepping, or None; RuntimeError when no loop runs.
  /// It is among the tasks, and the searches look at it first: a search's order is free,
  /// and the frame at hand is most often that task's own.
  static nb::object running();
  /// The running loop of this thread, or None.
  static nb::object running_loop();

 private:
  bool shared_;
  nb::object cached_;  // the shared list, once asked for
};

// The callables of a task's done-callbacks as they were when taken, each held weakly:
// whatever takes a task in (a gather, a task group, a task awaiting it) adds a callback of
// its own, so an answer about the task's parent stands while the same callbacks, still
// alive, are listed in the same order. Held weakly, the snapshot keeps nothing that the
// task or its callbacks reach alive (a worker pool, a connection) once the task lets go.
class TaskCallbacks {
 public:
  /// The task's callbacks now; nothing when they cannot be read or one takes no weak
  /// reference (such a task is searched for every time).
  static std::optional<TaskCallbacks> of(nb::handle task);
  /// Whether the task's callbacks are still those of the snapshot.
  bool same(nb::handle task) const;
  int traverse(visitproc visit, void* arg) const;

 private:
  std::vector<nb::object> refs_;
};

// The parent task of a task: the task that gathers it, holds its task group, or awaits it.
struct TaskHelpers {
  /// The task blocked on a gathering future that holds the child, or None.
  static nb::object gather_parent_of(nb::handle child, TaskEnumeration& tasks);
  /// The task whose await chain holds, in a frame's locals, a task group holding the child.
  static nb::object taskgroup_parent_of(nb::handle child, TaskEnumeration& tasks);
  /// The futures that the child's done-callbacks hold, in their order (a gathering future
  /// holds each child it waits for through such a callback); nothing when they cannot be read.
  static std::optional<std::vector<nb::object>> gathering_futures(nb::handle child);
  /// `child in members`, the members themselves searched first.
  static bool holds_member(nb::handle members, nb::handle child);
  /// The first task of `loop` blocked on `future` whose children hold the child, found
  /// through the future's own callbacks, or None.
  static nb::object gather_parent_through(nb::handle child, nb::handle future, nb::handle loop);
  /// The first of the gather, task-group and await-chain parents, or None.
  static nb::object find_parent_task(nb::handle child, TaskEnumeration& tasks);
  // The three searches, each enumerating the tasks afresh.
  static nb::object gather_parent_of(nb::handle child);
  static nb::object taskgroup_parent_of(nb::handle child);
  static nb::object find_parent_task(nb::handle child);
  /// The class attribute `_TASK_GROUP_TYPE` of the bound class (the runtime's task-group
  /// class, or None).
  static nb::object task_group_type();
};

}  // namespace pellar::engine::implementations::scanner::py
