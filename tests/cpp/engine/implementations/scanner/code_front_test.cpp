#include "engine/implementations/scanner/code_front.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

struct Record {
  int id = 0;
};

const void* address(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

TEST(CodeFront, CodesThatShareASlotAllStay) {
  // Addresses 0x10080 bytes apart: a direct-mapped front of 4,096 slots at
  // ((a >> 4) ^ (a >> 13)) mod 4096 gives all of them one slot, where each one added puts
  // the one before out.
  std::vector<Record> records(64);
  CodeFront<Record> front;
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].id = static_cast<int>(i);
    front.put(address(0x7f0000000000 + i * 0x10080), &records[i], i % 2 == 0);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const void* key = address(0x7f0000000000 + i * 0x10080);
    ASSERT_EQ(front.record(key), &records[i]) << i;
    EXPECT_EQ(front.settled(key), i % 2 == 0) << i;
  }
  EXPECT_EQ(front.size(), records.size());
}

TEST(CodeFront, GrowsKeepingEveryCodeAndAtMostHalfFull) {
  // Addresses 16 bytes apart (the allocator's spacing of small objects), more than the
  // first room holds.
  std::vector<Record> records(5000);
  CodeFront<Record> front;
  for (std::size_t i = 0; i < records.size(); ++i) front.put(address(0x5500000 + 16 * i), &records[i], true);
  EXPECT_EQ(front.size(), records.size());
  EXPECT_LE(2 * front.size(), front.slots());
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(front.record(address(0x5500000 + 16 * i)), &records[i]) << i;
    ASSERT_TRUE(front.settled(address(0x5500000 + 16 * i))) << i;
  }
}

TEST(CodeFront, AbsentCodesReplacedEntriesAndClearing) {
  Record first;
  Record second;
  CodeFront<Record> front;
  const void* code = address(0x10000);
  EXPECT_EQ(front.record(code), nullptr);
  EXPECT_FALSE(front.settled(code));
  EXPECT_EQ(front.record(nullptr), nullptr);
  front.put(code, &first, true);
  front.put(code, &second, false);  // a code's record filled again replaces the entry
  EXPECT_EQ(front.size(), 1U);
  EXPECT_EQ(front.record(code), &second);
  EXPECT_FALSE(front.settled(code));
  EXPECT_EQ(front.record(address(0x10010)), nullptr);
  const std::size_t room = front.slots();
  front.clear();
  EXPECT_EQ(front.size(), 0U);
  EXPECT_EQ(front.slots(), room);
  EXPECT_EQ(front.record(code), nullptr);
  EXPECT_FALSE(front.settled(code));
}

TEST(CodeFront, ACodeFoundPastItsFirstSlotMovesThere) {
  // Two codes whose first slot is the same (the second one added is found past it), and a
  // third on the same walk: reading the second one puts it in its first slot, and every code
  // still answers as it was added.
  std::vector<Record> records(3);
  CodeFront<Record> front;
  const void* first = address(0x7f0000000000);
  front.put(first, &records[0], false);
  std::uintptr_t candidate = 0x7f0000000010;
  while (front.settled_at_first(address(candidate)) != CodeFront<Record>::Answer::kFurther) candidate += 16;
  const void* second = address(candidate);
  front.put(second, &records[1], true);
  EXPECT_EQ(front.settled_at_first(second), CodeFront<Record>::Answer::kFurther);
  candidate += 16;
  while (front.settled_at_first(address(candidate)) != CodeFront<Record>::Answer::kFurther) candidate += 16;
  const void* third = address(candidate);
  front.put(third, &records[2], true);

  EXPECT_TRUE(front.settled(second));
  EXPECT_EQ(front.settled_at_first(second), CodeFront<Record>::Answer::kYes);
  EXPECT_EQ(front.settled_at_first(first), CodeFront<Record>::Answer::kFurther);
  EXPECT_FALSE(front.settled(first));
  EXPECT_EQ(front.settled_at_first(first), CodeFront<Record>::Answer::kNo);
  EXPECT_TRUE(front.settled(third));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(front.record(std::vector<const void*>{first, second, third}[i]), &records[i]) << i;
  }
  EXPECT_EQ(front.size(), 3U);
}

TEST(CodeFront, ANullCodeMovesNothing) {
  // Codes added until one takes the first slot that a null key would read: asking for null
  // must not walk to an empty slot and put that code there, out of its own walk.
  std::vector<Record> records(4096);
  CodeFront<Record> front;
  std::size_t added = 0;
  while (front.settled_at_first(nullptr) != CodeFront<Record>::Answer::kFurther) {
    ASSERT_LT(added, records.size());
    front.put(address(0x6000000 + 48 * added), &records[added], true);
    ++added;
  }
  EXPECT_FALSE(front.settled(nullptr));
  for (std::size_t i = 0; i < added; ++i) ASSERT_EQ(front.record(address(0x6000000 + 48 * i)), &records[i]) << i;
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
