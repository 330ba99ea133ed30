#include "engine/daemons/py/scan_workers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "engine/daemons/process_state.hpp"

namespace pellar::engine::daemons::py {
using namespace nb::literals;
namespace {

const common::py::Logger kLog("pellar_navlet.engine.daemons.utils");

// The modules of the process pools whose manager threads are listed in `_threads_wakeups`,
// and whether the pool is loky's (which can end its workers outright).
struct PoolModule {
  const char* name;
  bool loky;
};
constexpr PoolModule kPoolModules[] = {{"joblib.externals.loky.process_executor", true},
                                       {"loky.process_executor", true},
                                       {"concurrent.futures.process", false}};
// How long a manager thread of `concurrent.futures` is given to end once its pool is shut down.
constexpr double kManagerGraceSeconds = 2.0;
// loky's trackers before multiprocessing's, which loky's pools use as well.
constexpr const char* kTrackerModules[] = {"joblib.externals.loky.backend.resource_tracker",
                                           "loky.backend.resource_tracker", "multiprocessing.resource_tracker"};

// The module `name` when something has imported it already; none is imported here.
nb::object loaded(const char* name) {
  PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), name);
  return module == nullptr || module == Py_None ? nb::object() : nb::borrow(module);
}

// One library's shutdown: a failure is logged and the others still run.
template <typename Step>
void shut_down_one(const std::string& what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    PyErr_Clear();
    kLog.warning("Could not shut down " + what + " that the scan left running: " + e.what());
  }
}

// The pools whose manager threads the scan started. Loky's pool ends its workers outright
// (a task still running is the scan's, which has ended); a pool of `concurrent.futures`
// cancels the tasks that have not started, and its manager thread, like one whose pool is gone
// already and which is ending on its own, is given two seconds to finish: a task the scan left
// running is not waited for (its worker is stopped with the scan's other processes).
int shut_down_pools(nb::handle threads) {
  int count = 0;
  for (const PoolModule& pool_module : kPoolModules) {
    nb::object module = loaded(pool_module.name);
    if (!module.is_valid()) continue;
    nb::object wakeups = nb::getattr(module, "_threads_wakeups", nb::none());
    if (wakeups.is_none()) continue;
    for (nb::handle thread : nb::list(wakeups.attr("keys")())) {
      if (PySequence_Contains(threads.ptr(), thread.ptr()) == 1) continue;
      shut_down_one(std::string("a process pool of ") + pool_module.name, [&] {
        nb::object reference = nb::getattr(thread, "executor_reference", nb::none());
        nb::object pool = reference.is_none() ? nb::none() : reference();
        if (!pool.is_none() && pool_module.loky) {
          pool.attr("shutdown")("wait"_a = true, "kill_workers"_a = true);
        } else {
          if (!pool.is_none()) pool.attr("shutdown")("wait"_a = false, "cancel_futures"_a = true);
          thread.attr("join")(kManagerGraceSeconds);
        }
        ++count;
      });
    }
  }
  return count;
}

// multiprocessing's exit-time finalizers registered during the scan (its pools' terminations,
// its queues' feeder threads), highest priority first and the latest first within one, as a
// process's exit runs them.
int run_finalizers(nb::handle before) {
  nb::object util = loaded("multiprocessing.util");
  if (!util.is_valid()) return 0;
  nb::object registry = nb::getattr(util, "_finalizer_registry", nb::none());
  if (!PyDict_Check(registry.ptr())) return 0;
  nb::list keys;
  for (nb::handle key : nb::list(registry)) {
    if (PySequence_Contains(before.ptr(), key.ptr()) == 1) continue;
    if (!PyTuple_Check(key.ptr()) || PyTuple_GET_SIZE(key.ptr()) < 1 || PyTuple_GET_ITEM(key.ptr(), 0) == Py_None) {
      continue;
    }
    keys.append(key);
  }
  keys.attr("sort")("reverse"_a = true);
  int count = 0;
  for (nb::handle key : keys) {
    PyObject* finalizer = PyDict_GetItemWithError(registry.ptr(), key.ptr());
    if (finalizer == nullptr) {
      PyErr_Clear();
      continue;
    }
    nb::object held = nb::borrow(finalizer);
    shut_down_one("a multiprocessing finalizer", [&] {
      held();
      ++count;
    });
  }
  return count;
}

// The modules whose queues hand their items to a pipe from a feeder thread of their own.
constexpr const char* kQueueModules[] = {"joblib.externals.loky.backend.queues", "loky.backend.queues",
                                         "multiprocessing.queues"};

// The feeder threads of the queues that the scan made, joined once the finalizers run before
// have closed their queues: a feeder holds the last references to its queue's locks, whose
// finalizers, as they go, tell a resource tracker, and would start one again after the
// trackers are shut down. A thread of the scan that has returned from its run but not yet
// ended is letting go of what its run held, and is waited for the same way. Each is given
// two seconds.
int join_ending_threads(nb::handle before) {
  std::vector<nb::object> feeds;
  for (const char* name : kQueueModules) {
    nb::object module = loaded(name);
    if (!module.is_valid()) continue;
    nb::object queue = nb::getattr(module, "Queue", nb::none());
    nb::object feed = queue.is_none() ? nb::none() : nb::getattr(queue, "_feed", nb::none());
    if (!feed.is_none()) feeds.push_back(std::move(feed));
  }
  nb::handle threading = common::py::cached_module("threading");
  nb::object current = threading.attr("current_thread")();
  int joined = 0;
  for (nb::handle thread : nb::list(threading.attr("enumerate")())) {
    if (thread.is(current) || PySequence_Contains(before.ptr(), thread.ptr()) == 1) continue;
    bool waited_for = !nb::hasattr(thread, "_target");
    if (!waited_for) {
      nb::object target = nb::getattr(thread, "_target", nb::none());
      waited_for = std::any_of(feeds.begin(), feeds.end(), [&](const nb::object& feed) { return target.is(feed); });
    }
    if (!waited_for) continue;
    shut_down_one("a thread that the scan's queues left ending", [&] {
      thread.attr("join")(kManagerGraceSeconds);
      ++joined;
    });
  }
  return joined;
}

// How long the daemon waits for a tracker's lock that another thread holds (one still sending
// the tracker a message) before it leaves that tracker as it is.
constexpr double kTrackerLockSeconds = 2.0;

// A tracker's pipe and process as its fields name them, -1 for none.
struct TrackerFields {
  int pipe = -1;
  pid_t process = -1;
};

int int_field(nb::handle tracker, const char* name) {
  nb::object value = nb::getattr(tracker, name, nb::none());
  if (!PyLong_Check(value.ptr())) return -1;
  int overflow = 0;
  const long number = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();
  return overflow != 0 || number < 0 || number > INT32_MAX ? -1 : static_cast<int>(number);
}

// Runs `step(tracker, fields)` for each loaded tracker, under the tracker's own lock, as its
// users read and change these fields.
template <typename Step>
void each_tracker(Step step) {
  for (const char* name : kTrackerModules) {
    nb::object module = loaded(name);
    if (!module.is_valid()) continue;
    nb::object tracker = nb::getattr(module, "_resource_tracker", nb::none());
    if (tracker.is_none()) continue;
    shut_down_one(std::string("the resource tracker of ") + name, [&] {
      nb::object lock = nb::getattr(tracker, "_lock", nb::none());
      if (!lock.is_none() && !nb::cast<bool>(lock.attr("acquire")("timeout"_a = kTrackerLockSeconds))) {
        kLog.warning(std::string("The resource tracker of ") + name +
                     " stayed busy in another thread; it is left as it is.");
        return;
      }
      try {
        step(tracker, TrackerFields{int_field(tracker, "_fd"), static_cast<pid_t>(int_field(tracker, "_pid"))});
      } catch (...) {
        if (!lock.is_none()) {
          nb::error_scope pending;
          lock.attr("release")();
        }
        throw;
      }
      if (!lock.is_none()) lock.attr("release")();
    });
  }
}

// Marks the tracker as not running, so that its next user starts one anew, and closes its pipe
// when the number still leads to it: the pipe that the tracker's process reads, or, once that
// process has ended, a pipe that nobody reads any more. Any other file under that number is
// someone else's now, and stays open.
void let_go(nb::handle tracker, const TrackerFields& fields) {
  tracker.attr("_fd") = nb::none();
  tracker.attr("_pid") = nb::none();
  if ((fields.process > 0 && pipe_shared_with(fields.pipe, fields.process)) || pipe_without_reader(fields.pipe)) {
    close(fields.pipe);
  } else {
    kLog.warning("Descriptor " + std::to_string(fields.pipe) +
                 " that a resource tracker named is no longer its pipe; it is left open.");
  }
}

// The processes of the trackers that still ran, as the daemon's own, once the last scan's
// trackers were shut down; none before a scan has ended.
std::optional<std::set<pid_t>>& kept_trackers() {
  static std::optional<std::set<pid_t>> kept;
  return kept;
}

// The trackers whose processes the scan started: each is asked to stop by the close of its
// pipe (it then unlinks what the scan's processes left registered, and ends) and is let go of.
// Its end is not waited for here: a process of the scan still left holds a copy of the pipe
// until the daemon stops it. A tracker that still runs from before the scan is the daemon's
// own and stays (and is noted as such); one whose process has ended, whenever it started, is
// let go of too.
void close_trackers(const std::set<pid_t>& daemon_processes, std::vector<pid_t>& closed) {
  std::set<pid_t> kept;
  each_tracker([&](nb::handle tracker, const TrackerFields& fields) {
    if (fields.pipe < 0) return;
    if (fields.process <= 0) {
      // No process to ask about (a tracker inherited from a parent): only a pipe nobody reads.
      if (pipe_without_reader(fields.pipe)) let_go(tracker, fields);
      return;
    }
    if (daemon_processes.count(fields.process) != 0 && process_runs(fields.process)) {
      kept.insert(fields.process);
      return;
    }
    let_go(tracker, fields);
    closed.push_back(fields.process);
  });
  kept_trackers() = std::move(kept);
}

// The trackers running now that were not the daemon's when the last scan ended: the daemon
// starts none between scans, so each was started by a thread that scan left behind, once its
// trackers were shut down. Each is asked to stop by the close of its pipe (no process of that
// scan is left to hold a copy), ended outright when it has not within two seconds, and reaped.
int stop_trackers_started_between_scans() {
  if (!kept_trackers()) return 0;
  std::set<pid_t> stopping;
  each_tracker([&](nb::handle tracker, const TrackerFields& fields) {
    if (fields.pipe < 0 || fields.process <= 0 || kept_trackers()->count(fields.process) != 0 ||
        !process_runs(fields.process)) {
      return;
    }
    let_go(tracker, fields);
    stopping.insert(fields.process);
  });
  if (stopping.empty()) return 0;
  {
    nb::gil_scoped_release released;
    end_processes(stopping);
  }
  // They are this process's children, and nobody else waits for them.
  for (pid_t tracker : stopping) waitpid(tracker, nullptr, WNOHANG);
  kLog.info("Stopped " + std::to_string(stopping.size()) +
            " resource tracker(s) that a thread of the last scan started after it.");
  return static_cast<int>(stopping.size());
}

// The pipes of the trackers running now, each a descriptor that the tracker's process shares.
std::set<int> running_tracker_pipes() {
  std::set<int> pipes;
  each_tracker([&](nb::handle, const TrackerFields& fields) {
    if (fields.pipe >= 0 && fields.process > 0 && pipe_shared_with(fields.pipe, fields.process)) {
      pipes.insert(fields.pipe);
    }
  });
  return pipes;
}

}  // namespace

int ScanWorkers::drop_ended_trackers() {
  int dropped = 0;
  each_tracker([&](nb::handle tracker, const TrackerFields& fields) {
    if (fields.pipe < 0) return;
    const bool ended = fields.process > 0 ? !process_runs(fields.process) : pipe_without_reader(fields.pipe);
    if (!ended) return;
    let_go(tracker, fields);
    // Reaped when it is this process's child, which nobody else waits for.
    if (fields.process > 0) waitpid(fields.process, nullptr, WNOHANG);
    ++dropped;
  });
  if (dropped > 0) {
    kLog.info("Let go of " + std::to_string(dropped) + " resource tracker(s) whose process had ended.");
  }
  return dropped;
}

ScanWorkers::ScanWorkers()
    : threads_(nb::steal(PySet_New(common::py::cached_module("threading").attr("enumerate")().ptr()))),
      finalizers_(nb::steal(PySet_New(nullptr))) {
  if (!threads_.is_valid() || !finalizers_.is_valid()) throw nb::python_error();
  // Before the scan notes the daemon's processes and descriptors: a pipe to an ended tracker is
  // not the daemon's, nor is a tracker that a thread of the last scan started.
  drop_ended_trackers();
  stop_trackers_started_between_scans();
  tracker_pipes_ = running_tracker_pipes();
  nb::object util = loaded("multiprocessing.util");
  if (!util.is_valid()) return;
  nb::object registry = nb::getattr(util, "_finalizer_registry", nb::none());
  if (!PyDict_Check(registry.ptr())) return;
  for (nb::handle key : nb::list(registry)) {
    if (PySet_Add(finalizers_.ptr(), key.ptr()) != 0) throw nb::python_error();
  }
}

ScanWorkers::ShutDown ScanWorkers::shut_down(const std::set<pid_t>& daemon_processes) {
  ShutDown done;
  done.pools = shut_down_pools(threads_);
  done.finalizers = run_finalizers(finalizers_);
  join_ending_threads(threads_);
  close_trackers(daemon_processes, done.trackers);
  if (done.pools > 0 || done.finalizers > 0 || !done.trackers.empty()) {
    kLog.info("Shut down " + std::to_string(done.pools) + " process pool(s), " + std::to_string(done.finalizers) +
              " multiprocessing finalizer(s) and " + std::to_string(done.trackers.size()) +
              " resource tracker(s) that the scan left running.");
  }
  return done;
}

}  // namespace pellar::engine::daemons::py
