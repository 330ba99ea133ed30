#include "engine/daemons/process_state.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace pellar::engine::daemons {
namespace {

// Standard output on a pipe for the test's length, the real one back afterwards.
class OutputOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    saved_ = dup(1);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(ends_[1], 1), 1);
  }
  void TearDown() override {
    dup2(saved_, 1);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  std::string read_back() {
    char buffer[64] = {};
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
  sigaction(SIGINT, &original, nullptr);
}

TEST(SecondInterruptEndsProcessDeathTest, SecondSigintEndsTheProcessWhenCodeIgnoresIt) {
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
}  // namespace pellar::engine::daemons
