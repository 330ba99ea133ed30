/*
 * Checks a filter over object addresses whose no is certain and whose yes means only maybe: an
 * added address must be found, and one never added may be found by mistake, but rarely.
 */
#include "engine/implementations/scanner/object_filter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(ObjectFilter, HoldsEveryAddedAddressUntilCleared) {
  ObjectFilter filter;
  std::vector<std::uintptr_t> added;
  for (std::uintptr_t i = 0; i < 200; ++i) added.push_back(0x7f0000001000u + i * 48u);
  for (std::uintptr_t id : added) filter.add(id);
  for (std::uintptr_t id : added) EXPECT_TRUE(filter.may_hold(id));
  filter.clear();
  for (std::uintptr_t id : added) EXPECT_FALSE(filter.may_hold(id));
}

TEST(ObjectFilter, AnswersNoForMostAddressesNeverAdded) {
  // A few recorded objects among many live ones: nearly every other address is refused.
  ObjectFilter filter;
  for (std::uintptr_t i = 0; i < 8; ++i) filter.add(0x55d000000000u + i * 4096u);
  int maybe = 0;
  constexpr int kProbes = 10000;
  // The probed addresses lie far from the added ones, so each yes is a mistake. With 10000 probes
  // the strict limit of 100 allows at most 99 of them.
  for (std::uintptr_t i = 0; i < kProbes; ++i) maybe += filter.may_hold(0x7f1000000000u + i * 32u) ? 1 : 0;
  EXPECT_LT(maybe, kProbes / 100);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
