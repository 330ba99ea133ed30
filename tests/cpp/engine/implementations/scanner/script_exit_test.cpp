/*
 * Checks the sentence built for a script that ended itself: a numeric status is quoted and the
 * printed text left out, while a missing one counts as status 1 and adds the text after a colon,
 * unless it is empty.
 */
#include "engine/implementations/scanner/script_exit.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(ScriptExit, ANumberIsTheStatusAndAnythingElseIsPrintedWithStatusOne) {
  struct Case {
    std::optional<long long> status;
    const char* printed;
    const char* text;
  } cases[] = {
      {2, "2", "The scanned script exited with status 2."},
      {-1, "-1", "The scanned script exited with status -1."},
      {std::nullopt, "no input file", "The scanned script exited with status 1: no input file"},
      {std::nullopt, "", "The scanned script exited with status 1."},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.status, c.printed), c.text) << c.printed;
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
