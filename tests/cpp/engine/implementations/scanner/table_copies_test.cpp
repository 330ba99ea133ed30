#include "engine/implementations/scanner/table_copies.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

constexpr std::uintptr_t kFrame = 0x1000, kSeries = 0x2000;
constexpr std::uintptr_t kIndex = 0x3000, kOtherIndex = 0x3100;
constexpr std::uintptr_t kColumns = 0x4000, kOtherColumns = 0x4100, kName = 0x5000;

TEST(TableCopies, ACopySharesTheTypeAndBothLabelObjectsOfTheNearestTableItCopies) {
  // The frames of a library's call, the nearest first: what it holds there, of which a copy
  // reached the function of the script.
  const std::vector<TableParts> held = {
      {kSeries, kIndex, kName},         // a column of the table, by its name
      {kFrame, kOtherIndex, kColumns},  // its rows filtered: other row labels
      {kFrame, kIndex, kOtherColumns},  // a column added: other column labels
      {kFrame, kIndex, kColumns},       // the table itself
      {kFrame, kIndex, kColumns},       // and an alias of it further up
  };
  struct Case {
    const char* what;
    TableParts copy;
    std::size_t found;
  } cases[] = {
      {"the table's shallow copy", {kFrame, kIndex, kColumns}, 3},
      {"the column's shallow copy", {kSeries, kIndex, kName}, 0},
      {"a column of the same rows, named as the table's labels", {kSeries, kIndex, kColumns}, kNoCopy},
      {"the filtered rows' copy", {kFrame, kOtherIndex, kColumns}, 1},
      {"a table of other rows and columns", {kFrame, kOtherIndex, kOtherColumns}, kNoCopy},
      {"a column of other rows", {kSeries, kOtherIndex, kName}, kNoCopy},
      {"a value whose labels are unknown", {kFrame, 0, 0}, kNoCopy},
      {"a value of no known type", {0, kIndex, kColumns}, kNoCopy},
  };
  for (const Case& c : cases) EXPECT_EQ(copied_from(c.copy, held), c.found) << c.what;
  EXPECT_EQ(copied_from({kFrame, kIndex, kColumns}, {}), kNoCopy);
  // Unknown parts of a held table match nothing either, even unknown parts of the copy.
  const std::vector<TableParts> unknown = {{kFrame, 0, 0}, {0, kIndex, kColumns}};
  EXPECT_EQ(copied_from({kFrame, 0, 0}, unknown), kNoCopy);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
