/*
 * Runs a table of URLs through is_allowed_url and checks that post_json throws for an address the
 * rule turns down.
 */
#include "engine/client/http_client.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace pellar::engine::client {
namespace {

struct UrlCase {
  const char* url;
  bool allowed;
};

TEST(HttpClient, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
  // The sixth URL begins with the loopback address but goes on as a longer host name, so comparing
  // only a prefix would wrongly accept it.
  const UrlCase cases[] = {
      {"https://dashboard.example.org", true}, {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
      {"http://[::1]:9", true},                {"http://example.org", false},   {"http://127.0.0.1.example.org", false},
      {"ftp://127.0.0.1", false},              {"file:///etc/passwd", false},    {"not a url", false},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(is_allowed_url(c.url), c.allowed) << c.url;
}

TEST(HttpClient, RefusesAnAddressItMayNotUse) {
  EXPECT_THROW(post_json("http://example.org/api", "{}", std::nullopt, std::chrono::seconds(5)),
               common::InvalidArgument);
}

}  // namespace
}  // namespace pellar::engine::client
