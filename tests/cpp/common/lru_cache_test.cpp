#include "common/lru_cache.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<std::string, int> cache(3);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  EXPECT_EQ(cache.get("a"), 1);
  cache.put("d", 4);
  EXPECT_FALSE(cache.get("b").has_value());
  cache.put("a", 10);
  EXPECT_EQ(cache.size(), 3U);
  EXPECT_EQ(cache.get("a"), 10);
  EXPECT_THROW((LruCache<int, int>(0)), common::InvalidArgument);
}

TEST(LruCache, PeekLeavesTheOrderAndVisitsGoLeastRecentFirst) {
  LruCache<std::string, int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  EXPECT_EQ(cache.peek("a"), 1);
  cache.put("c", 3);
  EXPECT_FALSE(cache.peek("a").has_value());
  std::vector<std::string> keys;
  EXPECT_EQ(cache.for_each([&](const std::string& key, int) {
    keys.push_back(key);
    return 0;
  }), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(cache.for_each([](const std::string&, int value) { return value; }), 2);
}

}  // namespace
}  // namespace pellar::common
