/*
 * Checks how column_roles completes a partial listing of continuous and categorical columns. A
 * table of cases supplies the listed names and the date columns, and a callback supplies the
 * guess, recording whether it was called. The names are compared as vectors, so their order counts
 * too.
 */
#include "core/algorithms/column_roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::algorithms {
namespace {

using Names = std::vector<std::string>;

struct RolesCase {
  const char* what;
  ColumnRoles given;
  Names dates;
  ColumnRoles expected;
  // True where the guess callback must run, which is when neither kind lists a usable name.
  bool guessed;
};

TEST(ColumnRoles, TheKindNotListedTakesTheOtherColumnsAndDatesAreContinuous) {
  const Names columns = {"age", "city", "joined", "score"};
  // The guess puts the date column joined among the categories, so a case naming it as a date
  // shows the move: it leaves categorical and lands after age and score.
  const ColumnRoles guess = {{"age", "score"}, {"city", "joined"}};
  const std::vector<RolesCase> cases = {
      {"continuous given", {{"age"}, {}}, {}, {{"age"}, {"city", "joined", "score"}}, false},
      {"categorical given", {{}, {"city"}}, {}, {{"age", "joined", "score"}, {"city"}}, false},
      {"both given stay as listed", {{"age"}, {"city"}}, {}, {{"age"}, {"city"}}, false},
      {"empty names count as none listed", {{""}, {""}}, {}, guess, true},
      {"neither given: the guess", {{}, {}}, {}, guess, true},
      {"a date listed as a category is continuous",
       {{"age"}, {}},
       {"joined"},
       {{"age", "joined"}, {"city", "score"}},
       false},
      {"a date listed under both kinds is continuous once",
       {{"joined"}, {"joined", "city"}},
       {"joined"},
       {{"joined"}, {"city"}},
       false},
      {"a date the guess calls a category", {{}, {}}, {"joined"}, {{"age", "score", "joined"}, {"city"}}, true},
      {"a date not listed as a category stays where it is",
       {{"age"}, {"city"}},
       {"joined"},
       {{"age"}, {"city"}},
       false},
  };
  for (const RolesCase& c : cases) {
    // Reset for each case, since the callback only ever sets it to true.
    bool asked = false;
    const ColumnRoles roles = column_roles(columns, c.given, c.dates, [&] {
      asked = true;
      return guess;
    });
    EXPECT_EQ(roles.continuous, c.expected.continuous) << c.what;
    EXPECT_EQ(roles.categorical, c.expected.categorical) << c.what;
    EXPECT_EQ(asked, c.guessed) << c.what;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
