#pragma once

#include <set>
#include <vector>

#include <sys/types.h>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// What a scan's libraries keep running for it once its script has ended: the process pools of
// `concurrent.futures` and of loky (joblib's reusable executor among them) with the threads
// that manage them, multiprocessing's pools and queues (the finalizers it runs when a process
// exits), and the resource trackers of multiprocessing and loky with their pipes. A script run
// as `python script.py` has these shut down by the interpreter's exit; in the daemon, whose
// process goes on, they are shut down through the libraries' own calls at the end of the scan,
// before any process of the scan still left is stopped; the queues' feeder threads, which let
// go of their queues' locks (each telling a tracker) as they end, are waited for before the
// trackers are shut down. Left running, a manager thread starts
// a helper again once the daemon has stopped the pool's processes, and a tracker's pipe stays
// open to a process that is gone.
class ScanWorkers {
 public:
  /// Notes the threads and the multiprocessing finalizers there before the scan, once the
  /// trackers whose process has ended are let go of and those that a thread of an earlier scan
  /// started after that scan are stopped. To be made before the daemon's processes and
  /// descriptors are noted.
  ScanWorkers();

  /// The pipes of the library trackers running when this was made (each a descriptor that the
  /// tracker's process shares): the libraries' own, which they close when their tracker ends,
  /// not the daemon's.
  const std::set<int>& tracker_pipes() const { return tracker_pipes_; }

  /// How many pools and finalizers the scan left that were shut down, and the processes of
  /// the resource trackers asked to stop (each ends once no process of the scan holds its pipe).
  struct ShutDown {
    int pools = 0;
    int finalizers = 0;
    std::vector<pid_t> trackers;
  };

  /// Shuts down, in the order of the interpreter's exit, what the scan's libraries started and
  /// left running; only the libraries already loaded are looked at (none is imported here). A
  /// tracker whose process was there before the scan (one of `daemon_processes`) is the
  /// daemon's own and stays. To be called before the library modules' namespaces are put
  /// back (a pool that a module's entry held would be let go with its manager thread still
  /// at work) and before the scan's processes are stopped.
  ShutDown shut_down(const std::set<pid_t>& daemon_processes);

  /// Lets go of each resource tracker whose process has ended while its pipe was kept open
  /// (one that a thread of a scan started after the scan's shut-down, stopped with the scan's
  /// processes, or one that ended on its own): marked as not running, its pipe closed and its
  /// process reaped, so that its next user starts one anew. Answers how many.
  static int drop_ended_trackers();

 private:
  nb::object threads_;
  nb::object finalizers_;
  std::set<int> tracker_pipes_;
};

}  // namespace pellar::engine::daemons::py
