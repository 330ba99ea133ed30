/*
 * Exercises the code that repairs and cleans up process state, using real descriptors, signals,
 * child processes and pipes. That state is shared by the whole test program, so tests put back
 * standard output and the SIGINT action, close their descriptors and reap their children before
 * they end. The order of pipe, fork and close matters, because a child inherits whatever is open
 * when it is forked.
 */
#include "engine/daemons/process_state.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::daemons {
namespace {

// Standard output on a pipe for the test's length, the real one back afterwards.
class OutputOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    // The real output is saved before dup2 puts the pipe's writing end on 1; the other order would
    // lose it.
    saved_ = dup(1);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(ends_[1], 1), 1);
  }
  void TearDown() override {
    // Standard output goes back first, while saved_ is still open to copy from.
    dup2(saved_, 1);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  std::string read_back() {
    char buffer[64] = {};
    // This process keeps the writing end open, so reading an empty pipe would block for good.
    // Without blocking, read returns -1 and the empty string makes the comparison fail instead.
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    ssize_t size = read(ends_[0], buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
  }
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(OutputOnPipe, ConsoleComesBackOnOneAfterEachWayOfLosingIt) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"untouched", [] {}},
      {"closed", [] { close(1); }},
      {"pointed at /dev/null",
       [] {
         int null = open("/dev/null", O_WRONLY);
         dup2(null, 1);
         close(null);
       }},
      {"closed, then reused by a file",
       [] {
         close(1);
         int file = open("/dev/null", O_WRONLY);  // the lowest free number: 1
         (void)file;
       }},
  };
  for (const auto& [name, lose] : cases) {
    ConsoleDescriptors console;
    ASSERT_EQ(console.copies().size(), 2u);
    for (int copy : console.copies()) EXPECT_GT(copy, 2) << name;
    lose();
    const int put = console.put_back();
    EXPECT_EQ(put, std::string(name) == "untouched" ? 0 : 1) << name;
    ASSERT_EQ(write(1, "x", 1), 1) << name;
    EXPECT_EQ(read_back(), "x") << name;
  }
}

TEST(NotedDescriptors, ANumberClosedAndHandedOutAgainIsNoLongerNoted) {
  int kept[2];
  int reused[2];
  ASSERT_EQ(pipe(kept), 0);
  ASSERT_EQ(pipe(reused), 0);
  const NotedDescriptors noted = NotedDescriptors::open_now();
  EXPECT_TRUE(noted.still_open(kept[0]));
  EXPECT_TRUE(noted.still_open(reused[1]));
  // Closed outside the watch and given to a new pipe: the same number, another file.
  close(reused[0]);
  close(reused[1]);
  int fresh[2];
  ASSERT_EQ(pipe(fresh), 0);
  // POSIX hands out the lowest free numbers, so the new pipe is expected to get the two just
  // closed, and the test stops if it does not. Sets are compared because it does not matter which
  // end gets which number.
  ASSERT_EQ(std::set<int>({fresh[0], fresh[1]}), std::set<int>({reused[0], reused[1]}));
  EXPECT_FALSE(noted.still_open(reused[0]));
  EXPECT_FALSE(noted.still_open(reused[1]));
  EXPECT_TRUE(noted.still_open(kept[1]));
  EXPECT_FALSE(noted.still_open(2));
  // The range excludes its end, hence the + 1: with kept as 5 and 6 and reused as 7 and 8, it
  // covers 5 to 8 and gives 5 and 6.
  const std::vector<int> within = noted.still_open_within(std::min({kept[0], kept[1], reused[0], reused[1]}),
                                                          std::max({kept[0], kept[1], reused[0], reused[1]}) + 1);
  EXPECT_EQ(std::set<int>(within.begin(), within.end()), std::set<int>({kept[0], kept[1]}));
  EXPECT_TRUE(noted.still_open_within(kept[0], kept[0]).empty());
  // fresh has the numbers of reused, so closing reused as well would close them twice.
  for (int descriptor : {kept[0], kept[1], fresh[0], fresh[1]}) close(descriptor);
}

TEST(NotedDescriptors, TheDescriptorsSetApartAreNotNoted) {
  int library[2];
  ASSERT_EQ(pipe(library), 0);
  // Both ends belong to one pipe, so setting one apart has to go by its number, not by the file
  // behind it.
  const NotedDescriptors noted = NotedDescriptors::open_now({library[1]});
  EXPECT_TRUE(noted.still_open(library[0]));
  EXPECT_FALSE(noted.still_open(library[1]));
  EXPECT_EQ(noted.still_open_within(library[1], library[1] + 1), std::vector<int>());
  for (int descriptor : library) close(descriptor);
}

TEST(ProcessSettings, PutsTheSignalMaskBack) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ProcessSettings settings;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  settings.restore();
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  // The test did not block SIGINT; it is here to show that restore leaves an unrelated signal as
  // it was.
  for (int number : {SIGUSR1, SIGTERM, SIGINT}) {
    EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << number;
  }
}

TEST(SecondInterruptEndsProcess, TakesSigintBackFromCodeThatIgnoredIt) {
  struct sigaction original{};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &original), 0);
  {
    SecondInterruptEndsProcess guard;
    signal(SIGINT, SIG_IGN);
    SecondInterruptEndsProcess::take_over_again();
    struct sigaction now{};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    // signal() installs its action without SA_SIGINFO, so the flag shows that another handler has
    // replaced SIG_IGN.
    EXPECT_NE(now.sa_flags & SA_SIGINFO, 0);
    // The first SIGINT reaches the action the code chose (ignored): the process goes on.
    raise(SIGINT);
  }
  // Without a live guard nothing is taken over.
  signal(SIGINT, SIG_IGN);
  SecondInterruptEndsProcess::take_over_again();
  struct sigaction now{};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // Later tests would otherwise run with SIGINT ignored.
  sigaction(SIGINT, &original, nullptr);
}

TEST(SecondInterruptEndsProcessDeathTest, SecondSigintEndsTheProcessWhenCodeIgnoresIt) {
  // The statement runs in a child process, so its signal actions do not reach the other tests. The
  // first SIGINT goes to the ignored action and the second ends the child; if it did not, _exit(0)
  // would give a normal exit, which KilledBySignal rejects.
  EXPECT_EXIT(
      {
        SecondInterruptEndsProcess guard;
        signal(SIGINT, SIG_IGN);
        SecondInterruptEndsProcess::take_over_again();
        raise(SIGINT);
        raise(SIGINT);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace

namespace {

// A child that runs until it is ended; with `ignore_term` it does not stop when asked.
pid_t start_child(bool ignore_term) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The action is set after the fork, so a SIGTERM that arrives earlier would end this child as
    // well; the callers sleep before they have it signalled.
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return pid;
}

// Waits until the child has ended and is true only if that very signal ended it. The wait also
// reaps the child, so a second call for the same child fails.
bool reaped_as(pid_t pid, int signal_number) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

}  // namespace

TEST(StopNewDescendants, AsksEachNewProcessAndEndsThoseThatRunOn) {
  const std::set<pid_t> before = descendant_processes();
  const pid_t obeys = start_child(false);
  const pid_t ignores = start_child(true);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  // The last one has ended and waits to be reaped: not asked.
  for (int round = 0; round < 200; ++round) {
    if (waitid(P_PID, ended, nullptr, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    usleep(5000);
  }
  usleep(50000);  // the two others have set their signal actions
  const StoppedDescendants stopped = stop_new_descendants(before);
  // Of the three new children two are asked, as the ended one is left out, and one is killed, the
  // one that ignores SIGTERM. They stay unreaped until the waits below, which would fail
  // otherwise.
  EXPECT_EQ(stopped.asked, 2);
  EXPECT_EQ(stopped.killed, 1);
  EXPECT_TRUE(reaped_as(obeys, SIGTERM));
  EXPECT_TRUE(reaped_as(ignores, SIGKILL));
  int status = 0;
  EXPECT_EQ(waitpid(ended, &status, 0), ended);
  EXPECT_EQ(stop_new_descendants(before).asked, 0);
}

TEST(EndProcesses, WaitsForThoseAskedAndEndsThoseThatRunOn) {
  const pid_t obeys = start_child(false);
  const pid_t ignores = start_child(true);
  usleep(50000);  // both have set their signal actions
  ASSERT_EQ(kill(obeys, SIGTERM), 0);
  ASSERT_EQ(kill(ignores, SIGTERM), 0);
  EXPECT_EQ(end_processes({obeys, ignores}), 1);
  // Both children are zombies at this point, reaped only below, so an ended process must count as
  // not running even before it is reaped.
  EXPECT_FALSE(process_runs(obeys));
  EXPECT_FALSE(process_runs(ignores));
  EXPECT_TRUE(reaped_as(obeys, SIGTERM));
  EXPECT_TRUE(reaped_as(ignores, SIGKILL));
}

TEST(ClearEnvironmentEntries, ClearsEveryEntryOfTheNameAndNothingElse) {
  using namespace std::string_literals;
  // Entries are NAME=value, parted by NUL bytes; the s suffix keeps those bytes, which would end a
  // C string. One entry has a longer name that begins alike and B holds the name in its value, so
  // both must stay.
  std::string block =
      "A=1\0PELLAR_DAEMON_TOKEN=s3cret\0PELLAR_DAEMON_TOKEN_X=keep\0B=PELLAR_DAEMON_TOKEN=x\0"
      "PELLAR_DAEMON_TOKEN=again"s;
  // An entry is overwritten in place with NUL bytes, name included, so the block keeps its length:
  // PELLAR_DAEMON_TOKEN= takes 20 bytes, which makes 26 with the first value and 25 with the
  // second.
  const std::string expected = "A=1\0"s + std::string(26, '\0') +
                               "\0PELLAR_DAEMON_TOKEN_X=keep\0B=PELLAR_DAEMON_TOKEN=x\0"s + std::string(25, '\0');
  EXPECT_EQ(clear_environment_entries(block.data(), block.data() + block.size(), "PELLAR_DAEMON_TOKEN"), 2);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(clear_environment_entries(block.data(), block.data() + block.size(), "PELLAR_DAEMON_TOKEN"), 0);
  std::string empty;
  EXPECT_EQ(clear_environment_entries(empty.data(), empty.data(), "A"), 0);
}

TEST(SafePathCommand, StartsTheDaemonModuleAgainWithTheSafePathOnly) {
  using Command = std::vector<std::string>;
  const std::string daemon = "pkg.daemon";
  struct Case {
    Command argv;
    bool safe;
    std::optional<Command> again;
  };
  // -P goes right after the interpreter, before the other options. With -W -m -m the first -m is
  // the value of -W and the second names the module. A script or -c ends the interpreter's
  // options, so a later -m belongs to the program and there is no command to start again.
  const Case cases[] = {
      {{"python", "-m", daemon, "--publish-port", "1"},
       false,
       Command{"python", "-P", "-m", daemon, "--publish-port", "1"}},
      {{"/v/bin/python3", "-u", "-W", "ignore", "-m", daemon},
       false,
       Command{"/v/bin/python3", "-P", "-u", "-W", "ignore", "-m", daemon}},
      {{"python", "-mpkg.daemon"}, false, Command{"python", "-P", "-mpkg.daemon"}},
      {{"python", "-P", "-m", daemon}, true, std::nullopt},
      {{"python", "-I", "-m", daemon}, true, std::nullopt},
      {{"python", "-m", "other.module"}, false, std::nullopt},
      {{"python", "script.py", "-m", daemon}, false, std::nullopt},
      {{"python", "-c", "import pkg.daemon", "-m", daemon}, false, std::nullopt},
      {{"python", "-W", "-m", "-m", daemon}, false, Command{"python", "-P", "-W", "-m", "-m", daemon}},
      {{"python", "-m"}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_path_command(c.argv, c.safe, daemon), c.again) << (c.argv.empty() ? "" : c.argv.back());
  }
}

// A child that holds the reading end of a pipe until its writing end closes, then ends.
static pid_t reader_of(int ends[2]) {
  const pid_t child = fork();
  if (child == 0) {
    // If the child kept its own copy of the writing end, its read would never see the end of the
    // file.
    close(ends[1]);
    char byte = 0;
    while (read(ends[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  return child;
}

TEST(PipeOwnership, APipeIsTheProcesssWhileItReadsAndNobodysOnceItHasEnded) {
  int tracked[2];
  int other[2];
  ASSERT_EQ(pipe(tracked), 0);
  const pid_t child = reader_of(tracked);
  ASSERT_GT(child, 0);
  ASSERT_EQ(pipe(other), 0);  // made after the fork: the child has no end of it
  // The child now holds the only reading end, so its death leaves the pipe without a reader.
  close(tracked[0]);
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  struct Case {
    const char* what;
    int descriptor;
    bool shared;
    bool without_reader;
  };
  // While the child reads: only the pipe it holds is shared with it, and it has a reader.
  const Case running[] = {{"the child's pipe", tracked[1], true, false},
                          {"a pipe of this process only", other[1], false, false},
                          {"the reading end of that pipe", other[0], false, false},
                          {"a file", file, false, false},
                          {"a closed number", 1 << 20, false, false}};
  EXPECT_TRUE(process_runs(child));
  for (const Case& c : running) {
    EXPECT_EQ(pipe_shared_with(c.descriptor, child), c.shared) << c.what;
    EXPECT_EQ(pipe_without_reader(c.descriptor), c.without_reader) << c.what;
  }
  // Killed, the child keeps no pipe open: the writing end now leads nowhere.
  kill(child, SIGKILL);
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so the checks below use a pid that still exists and cannot
  // have been given to another process.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_runs(child));
  EXPECT_FALSE(pipe_shared_with(tracked[1], child));
  EXPECT_TRUE(pipe_without_reader(tracked[1]));
  EXPECT_FALSE(pipe_without_reader(other[1]));
  waitpid(child, nullptr, 0);
  for (int descriptor : {tracked[1], other[0], other[1], file}) close(descriptor);
}

}  // namespace pellar::engine::daemons
