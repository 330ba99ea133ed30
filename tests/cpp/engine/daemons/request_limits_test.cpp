/*
 * Checks the two bounds on a request's text, its nesting depth and its size, with payloads built
 * by repetition to lie on either side; a payload exactly at a bound still passes.
 */
#include "engine/daemons/request_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pellar::engine::daemons {
namespace {

struct Case {
  std::string payload;
  bool refused;
};

TEST(RequestLimits, CountsNestingOutsideStringsOnly) {
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const std::string limit = std::string(512, '[') + std::string(512, ']');
  // The escaped quote in the middle does not end the string; a count that took it for the end
  // would see 2000 open braces.
  const std::string quoted = "{\"a\": \"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"}";
  // If 600 closing brackets lowered the depth to -600, the 513 openings after them would only
  // reach -87 and pass. In the last case 600 brackets open in total, but never more than 300 at a
  // time.
  const Case cases[] = {
      {"{\"action\": \"ping\"}", false},
      {limit, false},
      {deep, true},
      {quoted, false},
      // Closing brackets never make room for more nesting than the bound.
      {std::string(600, ']') + std::string(513, '['), true},
      {std::string(300, '[') + std::string(300, ']') + std::string(300, '['), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_limit_error(c.payload).has_value(), c.refused) << c.payload.substr(0, 40);
  }
  EXPECT_EQ(*request_limit_error(deep), "The request nests deeper than 512 levels.");
}

TEST(RequestLimits, RefusesOversizedRequestsBeforeReadingThem) {
  const std::string big(kMaxRequestBytes + 1, ' ');
  ASSERT_TRUE(request_limit_error(big).has_value());
  EXPECT_EQ(*request_limit_error(big), "The request is larger than 64 MiB.");
  EXPECT_FALSE(request_limit_error(std::string(kMaxRequestBytes, ' ')).has_value());
}

}  // namespace
}  // namespace pellar::engine::daemons
