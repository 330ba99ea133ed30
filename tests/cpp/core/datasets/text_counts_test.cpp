#include "core/datasets/text_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

TEST(FirstAppearanceCounts, OrdersTextsByTheRowsAndCountsEveryRow) {
  const std::vector<std::string_view> texts = {"b", "a", "b", "c", "a", "b"};
  const TableColumn column = TableColumn::factorise("t", texts);  // codes b=0, a=1, c=2
  const std::vector<std::int64_t> in_order = {0, 1, 2, 3, 4, 5};
  const TextCounts counted = first_appearance_counts(column, in_order);
  EXPECT_EQ(counted.order, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(counted.counts, (std::vector<std::int64_t>{3, 2, 1}));
  const std::vector<std::int64_t> reordered = {3, 4, 5, 0, 1, 2};
  EXPECT_EQ(first_appearance_counts(column, reordered).order, (std::vector<std::int32_t>{2, 1, 0}));
  // The only row of a text comes last: the rows are walked to the end.
  const std::vector<std::int64_t> last = {0, 1, 2, 4, 5, 3};
  const TextCounts late = first_appearance_counts(column, last);
  EXPECT_EQ(late.order, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(late.counts, (std::vector<std::int64_t>{3, 2, 1}));
}

TEST(FirstAppearanceCounts, LeavesMissingValuesOut) {
  // A missing entry of the dictionary and a negative code are both missing values.
  const TableColumn column = TableColumn::categorical("t", {0, 1, -1, 1, 0}, std::vector<std::string>{"x", ""}, {0, 1});
  const std::vector<std::int64_t> rows = {2, 1, 0, 3, 4};
  const TextCounts counted = first_appearance_counts(column, rows);
  EXPECT_EQ(counted.order, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(counted.counts[0], 2);
}

TEST(SortedTexts, SortsPresentTextsByCodePointAndKeepsTheFirstMissingRow) {
  struct Case {
    const char* what;
    std::vector<std::string_view> texts;
    std::vector<std::uint8_t> missing;
    std::vector<std::string> sorted;
    std::optional<std::int64_t> first_missing;
  };
  const std::vector<Case> cases = {
      {"texts once each, in byte order", {"b", "B", "a", "b", ""}, {}, {"", "B", "a", "b"}, std::nullopt},
      // U+00E9 (two bytes) sorts after "z" and before U+4E2D (three bytes), as code points do.
      {"beyond ASCII", {"\xe4\xb8\xad", "z", "\xc3\xa9"}, {}, {"z", "\xc3\xa9", "\xe4\xb8\xad"}, std::nullopt},
      {"missing cells", {"q", "None", "p", "nan", "q"}, {0, 1, 0, 1, 0}, {"p", "q"}, 1},
      {"only missing cells", {"None", "None"}, {1, 1}, {}, 0},
      {"no rows", {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const TableColumn column = TableColumn::factorise("t", c.texts, c.missing);
    const SortedTexts sorted = sorted_texts(column);
    std::vector<std::string> shown;
    for (std::int32_t code : sorted.codes) shown.push_back(column.dictionary()[static_cast<std::size_t>(code)]);
    EXPECT_EQ(shown, c.sorted) << c.what;
    EXPECT_EQ(sorted.first_missing, c.first_missing) << c.what;
  }
  // Over some rows, the first missing one named by its place among them.
  const TableColumn column = TableColumn::factorise("t", std::vector<std::string_view>{"q", "None", "p", "r"},
                                                    std::vector<std::uint8_t>{0, 1, 0, 0});
  const std::vector<std::int64_t> rows = {3, 0, 1, 1};
  const SortedTexts some = sorted_texts(column, rows);
  EXPECT_EQ(some.codes, (std::vector<std::int32_t>{0, 3}));  // "q" then "r"
  EXPECT_EQ(some.first_missing, 2);
}

}  // namespace
}  // namespace pellar::core::datasets
