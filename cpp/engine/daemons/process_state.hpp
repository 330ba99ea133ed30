#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <set>
#include <utility>
#include <vector>

namespace pellar::engine::daemons {

// The settings of the daemon's process that a script run inside it can change through
// the operating system and that Python does not put back: the file-creation mask and the
// soft resource limits. Interval timers are not kept: the daemon sets none, so any that
// the script armed is cancelled (a pending `alarm` would otherwise end the daemon).
class ProcessSettings {
 public:
  /// Takes the current settings.
  ProcessSettings();

  /// Puts the mask and each soft limit back (a soft limit only up to the hard limit that
  /// the script may have lowered, which cannot be raised again) and cancels every timer.
  void restore() const;

 private:
  mode_t umask_;
  std::vector<std::pair<int, rlimit>> limits_;
};

/// The processes that descend from this one (children, their children, ...), read from /proc.
std::set<pid_t> descendant_processes();

/// Asks each descendant that is not in `before` to stop (SIGTERM); answers how many were asked.
int stop_new_descendants(const std::set<pid_t>& before);

// While one is alive, SIGINT still reaches the handler that was installed before it, once;
// a second SIGINT ends the process at once, as the default action does, whatever the code
// that runs meanwhile does with the first (a script that catches KeyboardInterrupt in a loop).
class SecondInterruptEndsProcess {
 public:
  SecondInterruptEndsProcess();
  ~SecondInterruptEndsProcess();
  SecondInterruptEndsProcess(const SecondInterruptEndsProcess&) = delete;
  SecondInterruptEndsProcess& operator=(const SecondInterruptEndsProcess&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace pellar::engine::daemons
