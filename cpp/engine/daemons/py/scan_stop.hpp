#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

class JsonRequestSocket;

// A "stop_scan" request ends the running scan as Ctrl-C would, also when the script ignores
// SIGINT: while a scan runs, a thread of its own reads the daemon's request socket, keeps
// every request for the loop (which serves them in their order after the scan), and on a
// stop request sends the daemon's main thread the stop signal, whose handler raises
// KeyboardInterrupt in the script (inside a blocking call too) and nowhere else.

/// The real-time signal that stops a scan.
int scan_stop_signal();

/// Installs the stop signal's handler (on the main thread, at start-up) and makes `socket`
/// the one read while a scan runs; `nullptr` forgets it (the daemon's run ends).
void watch_for_stop_requests(JsonRequestSocket* socket);

/// As the scanned code starts: a stop request read while the scan was prepared interrupts it now.
void pass_on_pending_stop();

/// Whether a stop request interrupted a script since the last call (the answer to it says so).
bool take_delivered_stop();

/// While alive, on the main thread of a daemon that watches for stop requests, reads the
/// request socket on a thread of its own. Elsewhere it does nothing.
class ScanStopWatcher {
 public:
  ScanStopWatcher();
  /// Stops reading; requests read meanwhile wait for the loop.
  ~ScanStopWatcher();
  ScanStopWatcher(const ScanStopWatcher&) = delete;
  ScanStopWatcher& operator=(const ScanStopWatcher&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace pellar::engine::daemons::py
