#include "engine/daemons/stop_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellar::engine::daemons {
namespace {

TEST(StopRequest, OnlyAnObjectWhoseActionIsStopScanAndThatCarriesTheTokenStops) {
  struct Case {
    std::string payload;
    bool without_token;
    bool with_token;
  };
  const Case cases[] = {
      {R"({"action": "stop_scan"})", true, false},
      {R"({"action": "stop_scan", "token": "s3cret"})", true, true},
      {R"({"token": "s3cret", "x": {"action": [1, {"a": "stop_scan"}]}, "action": "stop_scan"})", true, true},
      {R"({"action": "stop_scan", "token": "other"})", true, false},
      {R"({"action": "stop_scan", "token": 7})", true, false},
      {R"({"action": "stop_scan", "token": "s3cret", "token": "x"})", true, false},
      {R"({"action": "scan", "note": "stop_scan"})", false, false},
      {R"({"action": "stop_scan", "action": "ping", "token": "s3cret"})", false, false},
      {R"({"action": "stop_scan_now"})", false, false},
      {R"(["stop_scan"])", false, false},
      {R"("stop_scan")", false, false},
      {R"({"action": "stop_scan")", false, false},
      {R"({"action": "ping"})", false, false},
      {std::string(600, '[') + R"("stop_scan")" + std::string(600, ']'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stop_request(c.payload, std::nullopt), c.without_token) << c.payload.substr(0, 60);
    EXPECT_EQ(is_stop_request(c.payload, std::string("s3cret")), c.with_token) << c.payload.substr(0, 60);
  }
}

}  // namespace
}  // namespace pellar::engine::daemons
