#include "engine/implementations/test_recommenders/id_confirmation.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::test_recommenders {
namespace {

TEST(IdConfirmation, DecidesByNameKindAndWholeTableShare) {
  struct Case {
    IdCandidate column;
    bool confirmed;
  };
  const Case cases[] = {
      {{4000, 4000, false, false}, true},   // every row distinct
      {{3960, 4000, false, false}, true},   // a real id with a few repeats
      {{3600, 4000, false, false}, false},  // exactly at the threshold is not above it
      {{900, 4000, false, false}, false},   // a few hundred values repeated throughout
      {{900, 4000, true, false}, true},     // named as an id by the user
      {{4000, 4000, false, true}, false},   // distinct date-times identify no record
      {{4000, 4000, true, true}, true},     // unless the user names them an id
      {{0, 0, false, false}, false},        // a table without rows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmed_identifier(c.column, 0.9), c.confirmed)
        << c.column.distinct << "/" << c.column.rows << " named " << c.column.named_as_id << " times "
        << c.column.holds_times;
  }
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
