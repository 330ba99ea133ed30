/*
 * Checks how an id column's type is sorted into a storage kind, and how the id cells of a row
 * become one text. Names are paired with the id columns by position, so a call with unequal counts
 * is refused instead of cut short.
 */
#include "core/datasets/record_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::datasets {
namespace {

TEST(StorageOfKind, NumPyKindsAreNumbersAndEverythingElseText) {
  struct Case {
    bool numpy_typed;
    const char* kind;
    StorageKind storage;
  };
  // The letter counts only when the type is NumPy's own: "i" gives kSigned with the flag set and
  // kText without it. Dates ("M") and objects ("O") are text even with the flag.
  const std::vector<Case> cases = {
      {true, "i", StorageKind::kSigned}, {true, "u", StorageKind::kUnsigned}, {true, "f", StorageKind::kFloat},
      {true, "b", StorageKind::kBool},   {true, "O", StorageKind::kText},     {true, "M", StorageKind::kText},
      {false, "i", StorageKind::kText},
  };
  for (const Case& c : cases) {
    const std::pair<StorageKind, int> storage = storage_of_kind(c.numpy_typed, c.kind, 4);
    EXPECT_EQ(storage.first, c.storage) << c.kind << c.numpy_typed;
    EXPECT_EQ(storage.second, 4);
  }
}

TEST(RecordIdTexts, WritesEveryIdColumnOfEachRowInTheRowsPresentation) {
  Table ids;
  ids.add(TableColumn::own_int64("id", {7, 8}));
  const std::vector<std::string_view> texts = {"a", "b"};
  ids.add(TableColumn::factorise("key", texts));
  const std::vector<std::string> names = {"id", "key"};
  EXPECT_EQ(record_id_texts(ids, names, Presentation::kOwn), (std::vector<std::string>{"id=7|key=a", "id=8|key=b"}));
  // Integers of a row that holds floats are written as floats.
  Table one;
  one.add(TableColumn::own_int64("id", {7}));
  const std::vector<std::string> name = {"id"};
  EXPECT_EQ(record_id_texts(one, name, Presentation::kAsFloat), (std::vector<std::string>{"id=7.0"}));
  // A table without rows gives an empty list, not one empty text.
  EXPECT_TRUE(record_id_texts(Table(), {}, Presentation::kOwn).empty());
}

TEST(RecordIdTexts, RefusesNamesThatDoNotMatchTheColumns) {
  Table ids;
  ids.add(TableColumn::own_int64("id", {7}));
  ids.add(TableColumn::own_int64("id", {8}));
  const std::vector<std::string> names = {"id"};
  // Two columns against one name: the second column would have no name to be written under.
  EXPECT_THROW(record_id_texts(ids, names, Presentation::kOwn), common::InvalidArgument);
}

}  // namespace
}  // namespace pellar::core::datasets
