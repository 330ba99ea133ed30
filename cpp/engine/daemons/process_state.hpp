#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::engine::daemons {

// The settings of the daemon's process that a script run inside it can change through
// the operating system and that Python does not put back: the file-creation mask, the
// soft resource limits and the calling thread's signal mask. Interval timers are not kept: the daemon sets none, so any
// that the script armed is cancelled (a pending `alarm` would otherwise end the daemon).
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
  sigset_t signal_mask_{};
  bool has_signal_mask_ = false;
};

/// The descriptors open in this process now, in ascending order (from /proc/self/fd).
std::set<int> open_descriptors();

/// Whether a process still runs: not gone, and not ended and waiting to be reaped.
bool process_runs(pid_t pid);

/// Whether `descriptor` is an end of a pipe that process `pid` also has open (its other end,
/// say): read from /proc/<pid>/fd, so false for a process that has ended.
bool pipe_shared_with(int descriptor, pid_t pid);

/// Whether `descriptor` is the writing end of a pipe whose reading ends are all closed: nothing
/// written there can reach anyone, and a write fails.
bool pipe_without_reader(int descriptor);

// The descriptors above 2 open at one moment, each with the file it showed then. A number that
// shows another file later was closed meanwhile (a library's finalizer closes its pipe without
// going through `os`) and handed out again: it is no longer one of these.
class NotedDescriptors {
 public:
  /// Notes the descriptors above 2 open now, but for those of `apart`.
  static NotedDescriptors open_now(const std::set<int>& apart = {});

  /// Whether `descriptor` is one of the noted ones and still shows the file it showed then.
  bool still_open(int descriptor) const;
  /// The noted descriptors in `[from, to)` that still show their files, in ascending order.
  std::vector<int> still_open_within(long long from, long long to) const;
  /// Forgets them all.
  void clear() { files_.clear(); }

 private:
  std::map<int, std::pair<dev_t, ino_t>> files_;
};

// Copies of the standard output and error descriptors, kept at high numbers while one is
// alive, through which the console is put back on 1 and 2 when code that ran meanwhile
// closed them or pointed them at another file (`os.close(1)`, `os.dup2(f, 1)`).
class ConsoleDescriptors {
 public:
  ConsoleDescriptors();
  ~ConsoleDescriptors();
  ConsoleDescriptors(const ConsoleDescriptors&) = delete;
  ConsoleDescriptors& operator=(const ConsoleDescriptors&) = delete;

  /// Points 1 and 2 at the files they showed when this was made, where they no longer do;
  /// answers how many it put back.
  int put_back() const;
  /// The high-numbered copies (-1 where a descriptor was not open).
  std::vector<int> copies() const;

 private:
  int copies_[2] = {-1, -1};
};

/// The command that starts the interpreter again as `orig_argv` (the interpreter's own
/// arguments) did, with `-P` first among its options, when it was started as
/// `python -m <module>` without the safe import path: otherwise the folder it was started
/// in comes first on the module search path, and a `json.py` or `secrets.py` there would
/// replace the standard module inside the process. Nothing when it runs on the safe path
/// already or was started another way.
std::optional<std::vector<std::string>> safe_path_command(const std::vector<std::string>& orig_argv, bool safe_path,
                                                          std::string_view module);

/// Overwrites with NUL bytes, in the environment block `[begin, end)` (NUL-terminated
/// "NAME=value" entries), every entry of the variable `name`; answers how many it cleared.
int clear_environment_entries(char* begin, char* end, std::string_view name);

/// Clears the variable `name` from the environment block the process was started with,
/// which /proc/self/environ shows whatever the process later changes in its environment:
/// to be called once the variable is out of the environment itself (after `unsetenv`),
/// when no pointer of `environ` leads into the cleared entry. Answers how many it cleared.
int clear_from_start_environment(std::string_view name);

/// The processes that descend from this one (children, their children, ...), read from /proc.
std::set<pid_t> descendant_processes();

/// How many new descendants were asked to stop (SIGTERM), and how many of them were then ended
/// outright (SIGKILL) because they still ran two seconds later.
struct StoppedDescendants {
  int asked = 0;
  int killed = 0;
};

/// Stops each descendant that is not in `before` and still runs, and waits until each has ended.
StoppedDescendants stop_new_descendants(const std::set<pid_t>& before);

/// Waits up to two seconds for each of `pids` (already asked to stop) to end, then ends those
/// that still run outright (SIGKILL) and waits for them; answers how many it ended so.
int end_processes(const std::set<pid_t>& pids);

// While one is alive, SIGINT still reaches the handler that was installed before it, once;
// a second SIGINT ends the process at once, as the default action does, whatever the code
// that runs meanwhile does with the first (a script that catches KeyboardInterrupt in a loop).
// A guard made to hold the first keeps it until `pass_on_held`, so that a SIGINT that comes
// while the code it is meant for is still being prepared reaches that code, not the preparation.
class SecondInterruptEndsProcess {
 public:
  explicit SecondInterruptEndsProcess(bool hold_first = false);
  /// A SIGINT still held is dropped.
  ~SecondInterruptEndsProcess();
  SecondInterruptEndsProcess(const SecondInterruptEndsProcess&) = delete;
  SecondInterruptEndsProcess& operator=(const SecondInterruptEndsProcess&) = delete;

  /// After code set a SIGINT action of its own (ignoring it, say) while a guard is alive:
  /// that action becomes the one the first SIGINT reaches, and the guard's handler is put
  /// in front of it again. Without a live guard it does nothing.
  static void take_over_again();
  /// Stops holding: a SIGINT held meanwhile reaches the earlier handler now, once. Safe to
  /// call again, and without a live guard.
  static void pass_on_held();
  /// Whether a SIGINT reached the earlier handler through an action that code installed in
  /// front of the guard's meanwhile (a native library's, on its import) and that restarts the
  /// blocking call it interrupted: the call waits on as if no Ctrl-C had come, until another
  /// signal interrupts it. Answers each such SIGINT once; safe on any thread.
  static bool take_restarted_interrupt();

 private:
  bool installed_ = false;
};

}  // namespace pellar::engine::daemons
