/*
 * Checks how frames met from the innermost outwards become a stack written from the outermost
 * inwards, and how a repeated library call is recognised. walk_of() makes the FuncStackWalk calls
 * in the order they need: a frame's loops, the check for the end, then the frame's own entry.
 * LibraryRuns is separate and remembers earlier calls, so the order of its cases matters.
 */
#include "engine/implementations/scanner/func_stack.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

// One frame of a walk, innermost first: its function, its line's loop entries and the hash
// of its caller's position.
struct Frame {
  std::string name;
  // Outermost loop first, an order the stack keeps: "for epoch@9" stands before "for batch@10".
  std::vector<std::string> loops;
  std::string caller_hash;
};

std::deque<std::string> walk_of(const std::vector<Frame>& frames) {
  FuncStackWalk walk;
  for (const Frame& frame : frames) {
    // Later entries go in front of earlier ones, so a frame's loops must be added before its
    // function to end up behind it. They must also precede ends_at(): "for x@2" then stands
    // between the two mains, and the walk goes on instead of ending.
    walk.add_loops(frame.loops);
    // True for a main met directly outside another main; the frames beyond it, such as "caller",
    // are then left out.
    if (walk.ends_at(frame.name)) break;
    walk.add(frame.name, frame.caller_hash);
  }
  return walk.entries();
}

TEST(FuncStackWalk, EntriesRunFromTheOutermostCallerInToTheFrame) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::deque<std::string> stack;
  };
  const Case cases[] = {
      {"module level", {{"main", {}, "h0"}}, {"main"}},
      {"a function of the script", {{"load", {}, "h1"}, {"main", {}, "h0"}}, {"main", "load,h1"}},
      {"nested functions",
       {{"inner", {}, "h2"}, {"outer", {}, "h1"}, {"main", {}, "h0"}},
       {"main", "outer,h1", "inner,h2"}},
      {"a second module level ends the walk",
       {{"run", {}, "h1"}, {"main", {}, "h0"}, {"main", {}, "hx"}, {"caller", {}, "hy"}},
       {"main", "run,h1"}},
      {"a module level under a function goes on",
       {{"main", {}, "h0"}, {"exec_it", {}, "h1"}, {"main", {}, "h2"}},
       {"main", "exec_it,h1", "main"}},
      // A frame's line runs inside its loops, which run inside the frame's function.
      {"loop entries stand between a function's entry and its callees'",
       {{"step", {"for i@3"}, "h1"}, {"main", {"for epoch@9", "for batch@10"}, "h0"}},
       {"main", "for epoch@9", "for batch@10", "step,h1", "for i@3"}},
      {"a loop entry outside main keeps a second main",
       {{"main", {}, "h0"}, {"main", {"for x@2"}, "h9"}},
       {"main", "for x@2", "main"}},
      {"no frames", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_of(c.frames), c.stack) << c.what;
}

TEST(FuncStackWalk, OnlyFunctionsOtherThanMainAreHashed) {
  // main goes into the stack bare, so the "h0" passed with it does not appear in the expected
  // entries. Any other name checked here is hashed, even an empty one.
  EXPECT_FALSE(FuncStackWalk::hashed("main"));
  EXPECT_TRUE(FuncStackWalk::hashed("load"));
  EXPECT_TRUE(FuncStackWalk::hashed("<lambda>"));
  EXPECT_TRUE(FuncStackWalk::hashed(""));
}

TEST(LibraryRuns, TheFirstTableACallMakesUnderTheSameFunctionsStandsForEveryRun) {
  // Start line and column, then end line and column: the inner call at {16, 31, 16, 42} lies
  // within columns 15 to 68 of the same line.
  const SourceSpan assign{16, 15, 16, 68};
  struct Case {
    const char* what;
    const char* file;
    SourceSpan at;
    std::vector<std::string> entries;
    bool repeats;
  };
  // A call is known by its file, its span and the function names without their hashes:
  // "transform,h1" and "transform,h2" count as the same, so the second fold repeats the first. A
  // change in any of the three, such as search standing between main and transform, begins a new
  // first.
  const Case cases[] = {
      {"the first fold", "train.py", assign, {"main", "transform,h1"}, false},
      {"the next fold, called from another position", "train.py", assign, {"main", "transform,h2"}, true},
      {"a call inside it on the same line", "train.py", {16, 31, 16, 42}, {"main", "transform,h2"}, false},
      {"another statement of the function", "train.py", {15, 8, 15, 20}, {"main", "transform,h3"}, false},
      {"the same place of another file", "prepare.py", assign, {"main", "transform,h1"}, false},
      {"the same call under another function", "train.py", assign, {"main", "search,h4", "transform,h5"}, false},
      {"that one again", "train.py", assign, {"main", "search,h6", "transform,h7"}, true},
  };
  // One object serves all rows, since repeats() also records what it is asked: the second row is
  // true only because the first came before it.
  LibraryRuns runs;
  for (const Case& c : cases) EXPECT_EQ(runs.repeats(c.file, c.at, c.entries), c.repeats) << c.what;
  // Without this, "transform,h8" would count as a repeat of the first row.
  runs.clear();
  EXPECT_FALSE(runs.repeats("train.py", assign, {"main", "transform,h8"})) << "a new scan keeps its first again";
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
