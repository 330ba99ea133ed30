#include "engine/daemons/process_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::daemons {
namespace {

constexpr int kLimits[] = {RLIMIT_AS,      RLIMIT_CORE,     RLIMIT_CPU,   RLIMIT_DATA,   RLIMIT_FSIZE,
                           RLIMIT_MEMLOCK, RLIMIT_NOFILE,   RLIMIT_NPROC, RLIMIT_RSS,    RLIMIT_STACK,
                           RLIMIT_LOCKS,   RLIMIT_MSGQUEUE, RLIMIT_NICE,  RLIMIT_RTPRIO, RLIMIT_SIGPENDING};

// The state letter and the parent of a process, from /proc/<pid>/stat: the fields after the
// command, which is in parentheses and may itself hold spaces and parentheses. False when the
// process is gone.
bool read_stat(const char* pid, char& state, pid_t& parent) {
  std::string path = std::string("/proc/") + pid + "/stat";
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  char buffer[512];
  std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[size] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr) return false;
  int read_parent = -1;
  if (std::sscanf(close + 1, " %c %d", &state, &read_parent) != 2) return false;
  parent = static_cast<pid_t>(read_parent);
  return true;
}

pid_t parent_of(const char* pid) {
  char state = 0;
  pid_t parent = -1;
  return read_stat(pid, state, parent) ? parent : -1;
}

}  // namespace

bool process_runs(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return read_stat(std::to_string(pid).c_str(), state, parent) && state != 'Z' && state != 'X';
}

namespace {

// Waits up to `rounds` times 10 ms for the processes to end; answers those that still run.
std::set<pid_t> wait_until_ended(std::set<pid_t> pids, int rounds) {
  for (int round = 0; round < rounds && !pids.empty(); ++round) {
    std::erase_if(pids, [](pid_t pid) { return !process_runs(pid); });
    if (!pids.empty()) usleep(10000);
  }
  std::erase_if(pids, [](pid_t pid) { return !process_runs(pid); });
  return pids;
}

void on_interrupt(int number, siginfo_t* info, void* context);

// The action in force before the guard took SIGINT over; read by the handler only.
struct sigaction previous_action{};
std::atomic<int> interrupts{0};
std::atomic<bool> guard_alive{false};

// Whether the first SIGINT is passed on when it comes or held for later. One atomic word,
// so that a SIGINT that comes while holding ends is either held and passed on by
// `pass_on_held`, or passed on by the handler itself: never both, never neither.
enum FirstInterrupt : int { kPassOn, kHold, kHeld };
std::atomic<int> first_interrupt{kPassOn};
// Whether a SIGINT was passed on while the action in force was another one that restarts the
// call it interrupts (SA_RESTART), as a library's that chains to the guard's does.
std::atomic<bool> restarted_interrupt{false};

bool guard_in_force() {
  struct sigaction current{};
  if (sigaction(SIGINT, nullptr, &current) != 0) return true;
  return ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_interrupt) ||
         (current.sa_flags & SA_RESTART) == 0;
}

void pass_on(int number, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) previous_action.sa_sigaction(number, info, context);
  } else if (previous_action.sa_handler == SIG_DFL) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  } else if (previous_action.sa_handler != SIG_IGN && previous_action.sa_handler != nullptr) {
    previous_action.sa_handler(number);
  }
}

void on_interrupt(int number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  struct RestoreErrno {
    int value;
    ~RestoreErrno() { errno = value; }
  } restore_errno{saved_errno};
  if (interrupts.fetch_add(1) >= 1) {
    // The second one: the default action, which ends the process.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  int holding = kHold;
  if (first_interrupt.compare_exchange_strong(holding, kHeld)) return;
  pass_on(number, info, context);
  if (!guard_in_force()) restarted_interrupt.store(true);
}

}  // namespace

ProcessSettings::ProcessSettings() {
  umask_ = umask(0);
  umask(umask_);
  for (int resource : kLimits) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0) limits_.emplace_back(resource, limit);
  }
  has_signal_mask_ = pthread_sigmask(SIG_SETMASK, nullptr, &signal_mask_) == 0;
}

std::optional<std::vector<std::string>> safe_path_command(const std::vector<std::string>& orig_argv, bool safe_path,
                                                          std::string_view module) {
  if (safe_path || orig_argv.empty()) return std::nullopt;
  for (std::size_t i = 1; i < orig_argv.size(); ++i) {
    const std::string& argument = orig_argv[i];
    // The interpreter's options come before the module; the first argument that is none ends them.
    if (argument.empty() || argument[0] != '-' || argument == "-" || argument == "-c") return std::nullopt;
    const bool joined = argument.size() > 2 && argument.compare(0, 2, "-m") == 0 && argument[2] != '-';
    if (argument == "-m" || joined) {
      const std::string_view named = joined ? std::string_view(argument).substr(2)
                                            : (i + 1 < orig_argv.size() ? std::string_view(orig_argv[i + 1]) : "");
      if (named != module) return std::nullopt;
      std::vector<std::string> command{orig_argv[0], "-P"};
      command.insert(command.end(), orig_argv.begin() + 1, orig_argv.end());
      return command;
    }
    // An option that takes the next argument as its value.
    if (argument == "-W" || argument == "-X" || argument == "--check-hash-based-pycs") ++i;
  }
  return std::nullopt;
}

int clear_environment_entries(char* begin, char* end, std::string_view name) {
  int cleared = 0;
  char* entry = begin;
  while (entry < end) {
    char* entry_end = static_cast<char*>(std::memchr(entry, '\0', static_cast<std::size_t>(end - entry)));
    if (entry_end == nullptr) entry_end = end;
    const std::size_t size = static_cast<std::size_t>(entry_end - entry);
    if (size > name.size() && entry[name.size()] == '=' && std::string_view(entry, name.size()) == name) {
      std::memset(entry, '\0', size);
      ++cleared;
    }
    entry = entry_end + 1;
  }
  return cleared;
}

int clear_from_start_environment(std::string_view name) {
  // The block's bounds are the fields env_start and env_end (50 and 51) of /proc/self/stat.
  FILE* file = std::fopen("/proc/self/stat", "re");
  if (file == nullptr) return 0;
  char buffer[2048];
  std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[size] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr) return 0;
  // The first field after the command is the third.
  int field = 2;
  unsigned long long start = 0;
  unsigned long long end = 0;
  const char* cursor = close + 1;
  while (*cursor != '\0' && field < 51) {
    while (*cursor == ' ') ++cursor;
    ++field;
    char* after = nullptr;
    const unsigned long long value = std::strtoull(cursor, &after, 10);
    if (field == 50) start = value;
    if (field == 51) end = value;
    cursor = std::strchr(cursor, ' ');
    if (cursor == nullptr) break;
  }
  if (start == 0 || end <= start) return 0;
  return clear_environment_entries(reinterpret_cast<char*>(static_cast<std::uintptr_t>(start)),
                                   reinterpret_cast<char*>(static_cast<std::uintptr_t>(end)), name);
}

void ProcessSettings::restore() const {
  umask(umask_);
  for (const auto& [resource, saved] : limits_) {
    rlimit now{};
    if (getrlimit(resource, &now) != 0) continue;
    if (now.rlim_cur == saved.rlim_cur && now.rlim_max == saved.rlim_max) continue;
    rlimit wanted = saved;
    if (now.rlim_max != RLIM_INFINITY && (wanted.rlim_max == RLIM_INFINITY || wanted.rlim_max > now.rlim_max)) {
      // Lowered hard limits stay lowered for an unprivileged process.
      if (setrlimit(resource, &wanted) == 0) continue;
      wanted.rlim_max = now.rlim_max;
      if (wanted.rlim_cur == RLIM_INFINITY || wanted.rlim_cur > wanted.rlim_max) wanted.rlim_cur = wanted.rlim_max;
    }
    setrlimit(resource, &wanted);
  }
  const itimerval off{};
  for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(timer, &off, nullptr);
  if (has_signal_mask_) pthread_sigmask(SIG_SETMASK, &signal_mask_, nullptr);
}

std::set<int> open_descriptors() {
  std::set<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  const int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor != own) found.insert(descriptor);
  }
  closedir(folder);
  return found;
}

// The file that `descriptor` leads to (its device and inode); nothing for a closed descriptor, or,
// with `pipes_only`, for a file that is not a pipe.
static std::optional<std::pair<dev_t, ino_t>> file_of(int descriptor, bool pipes_only = false) {
  struct stat status{};
  if (fstat(descriptor, &status) != 0 || (pipes_only && !S_ISFIFO(status.st_mode))) return std::nullopt;
  return std::make_pair(status.st_dev, status.st_ino);
}

bool pipe_shared_with(int descriptor, pid_t pid) {
  const auto pipe = file_of(descriptor, /*pipes_only=*/true);
  if (!pipe || pid <= 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return false;
  bool shared = false;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat status{};
    // The link is followed to the open file itself, as fstat in that process would see it.
    if (stat((folder + "/" + entry->d_name).c_str(), &status) == 0 && S_ISFIFO(status.st_mode) &&
        std::make_pair(status.st_dev, status.st_ino) == *pipe) {
      shared = true;
      break;
    }
  }
  closedir(entries);
  return shared;
}

bool pipe_without_reader(int descriptor) {
  if (!file_of(descriptor, /*pipes_only=*/true)) return false;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return false;
  // The writing end of a pipe polls as failed once no reading end is open anywhere.
  pollfd entry{descriptor, POLLOUT, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

NotedDescriptors NotedDescriptors::open_now(const std::set<int>& apart) {
  NotedDescriptors noted;
  for (int descriptor : open_descriptors()) {
    if (descriptor <= 2 || apart.count(descriptor) != 0) continue;
    if (const auto file = file_of(descriptor)) noted.files_.emplace(descriptor, *file);
  }
  return noted;
}

bool NotedDescriptors::still_open(int descriptor) const {
  const auto noted = files_.find(descriptor);
  return noted != files_.end() && file_of(descriptor) == noted->second;
}

std::vector<int> NotedDescriptors::still_open_within(long long from, long long to) const {
  std::vector<int> open;
  for (auto it = files_.lower_bound(static_cast<int>(std::clamp<long long>(from, 0, INT32_MAX)));
       it != files_.end() && it->first < to; ++it) {
    if (file_of(it->first) == it->second) open.push_back(it->first);
  }
  return open;
}

namespace {

bool same_file(int first, int second) {
  struct stat a{};
  struct stat b{};
  if (fstat(first, &a) != 0 || fstat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// A copy of `descriptor` near the top of the descriptor table, out of the way of the low
// numbers that code opening files is handed.
int high_copy(int descriptor) {
  rlimit limit{};
  int lowest = 10;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 64) {
    lowest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 32, 1 << 20));
  }
  int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
  return copy;
}

}  // namespace

ConsoleDescriptors::ConsoleDescriptors() {
  for (int descriptor : {1, 2}) copies_[descriptor - 1] = high_copy(descriptor);
}

ConsoleDescriptors::~ConsoleDescriptors() {
  for (int copy : copies_) {
    if (copy >= 0) close(copy);
  }
}

int ConsoleDescriptors::put_back() const {
  int put = 0;
  for (int descriptor : {1, 2}) {
    const int copy = copies_[descriptor - 1];
    if (copy < 0 || fcntl(copy, F_GETFD) < 0 || same_file(descriptor, copy)) continue;
    if (dup2(copy, descriptor) == descriptor) ++put;
  }
  return put;
}

std::vector<int> ConsoleDescriptors::copies() const {
  std::vector<int> made;
  for (int copy : copies_) {
    if (copy >= 0) made.push_back(copy);
  }
  return made;
}

std::set<pid_t> descendant_processes() {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      pid_t parent = parent_of(entry->d_name);
      if (parent > 0) children[parent].push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  std::vector<pid_t> work{getpid()};
  while (!work.empty()) {
    pid_t pid = work.back();
    work.pop_back();
    auto it = children.find(pid);
    if (it == children.end()) continue;
    for (pid_t child : it->second) {
      if (found.insert(child).second) work.push_back(child);
    }
  }
  return found;
}

StoppedDescendants stop_new_descendants(const std::set<pid_t>& before) {
  // The new processes are held still first, round after round until no new one appears: a
  // process told to stop while it starts another (a shell starting its command) would leave
  // that one running, no longer below this process once its parent has gone. Processes that
  // have ended already (waiting to be reaped) are left alone.
  std::set<pid_t> held;
  for (int round = 0; round < 20; ++round) {
    bool more = false;
    for (pid_t pid : descendant_processes()) {
      if (before.count(pid) == 0 && process_runs(pid) && held.insert(pid).second) {
        kill(pid, SIGSTOP);
        more = true;
      }
    }
    if (!more) break;
    usleep(10000);
  }
  StoppedDescendants stopped;
  std::set<pid_t> asked;
  for (pid_t pid : held) {
    if (kill(pid, SIGTERM) == 0) asked.insert(pid);
    kill(pid, SIGCONT);
  }
  stopped.asked = static_cast<int>(asked.size());
  // Whatever has not ended within two seconds of being asked (it ignores or handles SIGTERM
  // and runs on) is ended outright, so that no process of the scan outlives it.
  stopped.killed = end_processes(asked);
  return stopped;
}

int end_processes(const std::set<pid_t>& pids) {
  std::set<pid_t> running = wait_until_ended(pids, 200);
  int killed = 0;
  for (pid_t pid : running) {
    if (kill(pid, SIGKILL) == 0) ++killed;
  }
  wait_until_ended(std::move(running), 100);
  return killed;
}

SecondInterruptEndsProcess::SecondInterruptEndsProcess(bool hold_first) {
  interrupts.store(0);
  restarted_interrupt.store(false);
  first_interrupt.store(hold_first ? kHold : kPassOn);
  struct sigaction action{};
  action.sa_sigaction = &on_interrupt;
  // No SA_RESTART: a blocking call of the running code returns with EINTR, so that the
  // interpreter raises KeyboardInterrupt in it.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  installed_ = sigaction(SIGINT, &action, &previous_action) == 0;
  guard_alive.store(installed_);
}

void SecondInterruptEndsProcess::take_over_again() {
  if (!guard_alive.load()) return;
  struct sigaction current{};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_interrupt) return;
  struct sigaction action{};
  action.sa_sigaction = &on_interrupt;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // The handler reads the previous action only while it runs: held off meanwhile.
  sigset_t interrupt_only;
  sigset_t before;
  sigemptyset(&interrupt_only);
  sigaddset(&interrupt_only, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt_only, &before);
  previous_action = current;
  sigaction(SIGINT, &action, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool SecondInterruptEndsProcess::take_restarted_interrupt() { return restarted_interrupt.exchange(false); }

void SecondInterruptEndsProcess::pass_on_held() {
  if (first_interrupt.exchange(kPassOn) != kHeld || !guard_alive.load()) return;
  siginfo_t info{};
  info.si_signo = SIGINT;
  pass_on(SIGINT, &info, nullptr);
}

SecondInterruptEndsProcess::~SecondInterruptEndsProcess() {
  first_interrupt.store(kPassOn);
  if (!installed_) return;
  guard_alive.store(false);
  // Only when the handler is still this guard's: code that ran meanwhile may have set its own,
  // which the caller puts back its own way.
  struct sigaction current{};
  if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
      current.sa_sigaction == &on_interrupt) {
    sigaction(SIGINT, &previous_action, nullptr);
  }
}

}  // namespace pellar::engine::daemons
