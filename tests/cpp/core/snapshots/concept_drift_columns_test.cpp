/*
 * Checks how columns are readied and classed for measuring concept drift between a base and a
 * comparison sample. A column goes one of two ways: classed by its values, after coded columns are
 * rewritten as plain texts or floats, or binned from a list of numbers. The classes of the target
 * are then set against those of each feature to give distances and a p-value. Columns built on the
 * way are kept in deques that the caller owns, and a kind that cannot be read gives a null
 * pointer, false or an empty optional instead of an error.
 */
#include "core/snapshots/concept_drift_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::snapshots {
namespace {

using datasets::CodedValues;
using datasets::ColumnType;
using datasets::TableColumn;

// Passed to the joint and the one-by-one measurements alike, so their value lists have the same
// length and order and can be compared whole.
constexpr ConceptMeasure kAll[] = {ConceptMeasure::kEarthMover, ConceptMeasure::kJensenShannon,
                                   ConceptMeasure::kKullbackLeibler};

// A categorical column over the entries "b", "a", "gone" (flagged missing) and "unused".
TableColumn coded_texts(std::vector<std::int32_t> codes) {
  // A code is a position in the entry list, and -1 is a missing cell. What the entries stand for
  // is left unset: each test declares them coded texts or plain texts, or leaves them undeclared
  // to get a column that is refused.
  return TableColumn::categorical("c", std::move(codes), {"b", "a", "gone", "unused"}, {0, 0, 1, 0});
}

// The answer has three states: true, false, and no answer for columns this check does not judge.
// NaN cells do not count as fractions, so {1.0, 2.0, NaN} is still whole.
TEST(ConceptColumns, ATargetByValueIsFractionalOnlyWhereItsFloatsSaySo) {
  const std::uint8_t flags[] = {1, 0, 1};
  TableColumn read_from_integers = TableColumn::own_float64("i", {1.0, 2.0, NAN});
  read_from_integers.set_source(datasets::StorageKind::kSigned, 8);
  TableColumn texts = TableColumn::categorical("t", {0, 1, 0}, {"a", "b"}, {0, 0});
  texts.set_plain_texts(true);
  // The entry 0.5 has a fraction, yet no answer is expected: codes over numbers are not judged
  // while they are still coded.
  TableColumn numbers = TableColumn::categorical("n", {0, 1}, {"0.5", "2"}, {0, 0});
  numbers.set_coded_values(CodedValues::kNumbers, {0.5, 2.0});
  struct Case {
    const char* what;
    TableColumn column;
    std::optional<bool> fractional;
  };
  const Case cases[] = {
      {"floats with a fraction", TableColumn::own_float64("f", {1.0, 2.5, NAN}), true},
      {"whole floats", TableColumn::own_float64("w", {1.0, 2.0, NAN}), false},
      {"floats read from integers", std::move(read_from_integers), false},
      {"integers", TableColumn::own_int64("n", {1, 2, 3}), false},
      {"truth values", TableColumn::borrow_bool("b", flags, 3, 1), false},
      {"plain texts", std::move(texts), false},
      {"codes over numbers", std::move(numbers), std::nullopt},
      {"date-times", TableColumn::own_datetime("d", {0, 1}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fractional_by_value(c.column), c.fractional) << c.what;
}

TEST(ConceptColumns, CodedTextsBecomePlainTextsOfTheEntriesUsed) {
  // Traced by row: code 1 ("a") is met first and becomes 0, code 0 ("b") becomes 1, -1 stays -1,
  // code 2 points at the flagged entry and becomes -1, and the last 1 becomes 0 again. "unused"
  // has no row and is dropped.
  TableColumn column = coded_texts({1, 0, -1, 2, 1});
  column.set_coded_values(CodedValues::kTexts);
  std::deque<TableColumn> owned;
  const TableColumn* texts = by_value_column(&column, owned);
  ASSERT_NE(texts, nullptr);
  // The rewritten column lives in the deque and the result points to it, so the deque must outlive
  // the pointer. Appending to a deque leaves the addresses of its earlier elements valid.
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_TRUE(texts->plain_texts());
  // Entries in order of first use; missing codes and missing entries stay missing.
  EXPECT_EQ(texts->dictionary(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts->codes(), (std::vector<std::int32_t>{0, 1, -1, -1, 0}));
  EXPECT_EQ(texts->missing_entries(), (std::vector<std::uint8_t>{0, 0}));
}

TEST(ConceptColumns, ColumnsByValueByTheirKind) {
  std::deque<TableColumn> owned;
  // Codes over numbers are read as their numbers, a missing code as NaN.
  TableColumn numbers = TableColumn::categorical("n", {0, 1, -1, 0}, {"3", "4.5"}, {0, 0});
  numbers.set_coded_values(CodedValues::kNumbers, {3.0, 4.5});
  const TableColumn* read = by_value_column(&numbers, owned);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->type(), ColumnType::kFloat64);
  EXPECT_EQ(read->float64(0), 3.0);
  EXPECT_EQ(read->float64(1), 4.5);
  EXPECT_TRUE(std::isnan(read->float64(2)));
  // Codes over other values cannot be classed natively.
  TableColumn other = coded_texts({0, 1});
  EXPECT_EQ(by_value_column(&other, owned), nullptr);
  // Plain texts and numeric columns are used as they are.
  TableColumn plain = coded_texts({0, 1});
  plain.set_plain_texts(true);
  EXPECT_EQ(by_value_column(&plain, owned), &plain);
  TableColumn floats = TableColumn::own_float64("f", {1.0, 2.0});
  EXPECT_EQ(by_value_column(&floats, owned), &floats);
  // The one entry is the float column made from the coded numbers; the refused column and the two
  // used as they are added nothing.
  EXPECT_EQ(owned.size(), 1u);
}

TEST(ConceptColumns, DateTimesAreNotClassedByValue) {
  TableColumn dates = TableColumn::own_datetime("d", {1, 2});
  TableColumn floats = TableColumn::own_float64("f", {1.0, 2.0});
  std::deque<TableColumn> owned;
  struct Case {
    const TableColumn* base;
    const TableColumn* comparison;
    bool ready;
  };
  // A date-time on either side is enough to refuse the pair, even when both sides are of that same
  // kind.
  const Case cases[] = {
      {&dates, &dates, false}, {&dates, &floats, false}, {&floats, &dates, false}, {&floats, &floats, true}};
  for (const Case& c : cases) {
    ConceptColumn column;
    column.base = c.base;
    column.comparison = c.comparison;
    column.by_value = true;
    EXPECT_EQ(prepare_by_value(column, owned), c.ready);
  }
}

TEST(ConceptColumns, FeaturesMeasuredInParallelAsOneByOne) {
  // Target and feature values of both samples; the comparison's target flips in class 0.
  std::vector<double> feature_base, feature_comparison, binned_base, binned_comparison;
  std::vector<double> target_base, target_comparison;
  for (int i = 0; i < 200; ++i) {
    // Feature i % 2 and target (i / 2) % 2 run through all four pairs in every four rows, so the
    // base holds each pair 50 times and its target does not depend on the feature.
    feature_base.push_back(i % 2);
    feature_comparison.push_back(i % 2);
    binned_base.push_back(i % 7);
    binned_comparison.push_back((i * 3) % 11);
    target_base.push_back((i / 2) % 2);
    // Even rows are feature class 0: for i = 0, 2, 4, 6 the base target is 0, 1, 0, 1 and this one
    // is 1, 1, 1, 1. Odd rows keep the base's target, so class 1 does not change.
    target_comparison.push_back(i % 2 == 0 ? 1.0 : (i / 2) % 2);
  }
  const TableColumn tb = TableColumn::own_float64("t", target_base);
  const TableColumn tc = TableColumn::own_float64("t", target_comparison);
  const TableColumn fb = TableColumn::own_float64("f", feature_base);
  const TableColumn fc = TableColumn::own_float64("f", feature_comparison);
  ConceptColumn target{&tb, &tc, true, {}, {}};
  const auto target_classes = concept_classes(target, 4);
  ASSERT_TRUE(target_classes.has_value());
  // The first feature is classed by value. The second points at the same columns but is not by
  // value, so its number lists are what gets binned.
  std::vector<ConceptColumn> features = {{&fb, &fc, true, {}, {}}, {&fb, &fc, false, binned_base, binned_comparison}};
  const auto values = concept_features_values(*target_classes, features, 4, kAll);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 2u);
  for (std::size_t k = 0; k < features.size(); ++k) {
    // The reference result for one feature, from the same target classes and the same class
    // argument of 4. The comparisons below are exact, so measuring features together may not
    // change even the last bit.
    const ConceptFeatureValues alone = concept_feature_values(*target_classes, *concept_classes(features[k], 4), kAll);
    EXPECT_EQ((*values)[k].values, alone.values);
    EXPECT_EQ((*values)[k].pvalue, alone.pvalue);
  }
  EXPECT_LT((*values)[0].pvalue, 1e-6);
  // A feature whose values cannot be classed leaves the whole road.
  TableColumn dates = TableColumn::own_datetime("d", std::vector<std::int64_t>(200, 5));
  // 200 rows match the target's, so the refusal comes from the date-times and not from a differing
  // row count. The two readable features before it are given up as well.
  features.push_back({&dates, &dates, true, {}, {}});
  EXPECT_FALSE(concept_features_values(*target_classes, features, 4, kAll).has_value());
}

TEST(ConceptColumns, FeaturesAreReadiedByTheirKind) {
  // Both stores are shared by all the calls below and declared before the column, so whatever a
  // readied column refers to in them outlives it.
  std::deque<std::vector<double>> copies;
  std::deque<TableColumn> owned;
  const TableColumn floats = TableColumn::own_float64("f", {1.0, 2.5});
  const TableColumn dates = TableColumn::own_datetime("d", {5, 6});
  TableColumn texts = coded_texts({0, 1});
  texts.set_plain_texts(true);
  // Numbers are binned from their values, named categorical or not.
  std::optional<ConceptColumn> column = concept_feature_column(&floats, &floats, false, copies, owned);
  ASSERT_TRUE(column.has_value());
  EXPECT_FALSE(column->by_value);
  ASSERT_EQ(column->base_numbers.size(), 2u);
  EXPECT_EQ(column->base_numbers[1], 2.5);
  // Date-times are binned from their nanoseconds even when named categorical.
  column = concept_feature_column(&dates, &dates, true, copies, owned);
  ASSERT_TRUE(column.has_value());
  EXPECT_FALSE(column->by_value);
  EXPECT_EQ(column->comparison_numbers[0], 5.0);
  // A categorical feature is classed by value.
  column = concept_feature_column(&texts, &texts, true, copies, owned);
  ASSERT_TRUE(column.has_value());
  EXPECT_TRUE(column->by_value);
  EXPECT_TRUE(column->base_numbers.empty());
  // Date-times on one side only, a side missing, texts to be binned: not read natively.
  EXPECT_FALSE(concept_feature_column(&dates, &floats, false, copies, owned).has_value());
  EXPECT_FALSE(concept_feature_column(&floats, nullptr, false, copies, owned).has_value());
  // The same texts were accepted above when named categorical; only the flag differs here, and
  // texts offer no numbers to bin.
  EXPECT_FALSE(concept_feature_column(&texts, &texts, false, copies, owned).has_value());
}

}  // namespace
}  // namespace pellar::core::snapshots
