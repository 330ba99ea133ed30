/*
 * Checks which association measure a stage uses for a feature and how the built-in ones are
 * computed over segments. The default follows from the kinds of feature and target, with
 * date-times treated as continuous. native_stage_values then fills a table by segment and feature,
 * and marks the features it could not handle so that the caller can measure them. Its values are
 * compared with direct calls to segment_measure on the same rows.
 */
#include "core/pipelines/stage_measures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(StageMeasures, DefaultMeasureByTheVariablesKinds) {
  using M = StatsMeasure;
  // With a false first argument the result is the categorical pair. With a true one, the second
  // argument decides between the binary and the general categorical measure.
  EXPECT_EQ(default_proxy_measure(false, true), M::kCategoricalCategorical);
  EXPECT_EQ(default_proxy_measure(true, true), M::kBinaryContinuous);
  EXPECT_EQ(default_proxy_measure(true, false), M::kCategoricalContinuous);
  struct Case {
    bool continuous, categorical, target_categorical, binary_target;
    M expected;
  };
  const Case cases[] = {
      {true, false, false, false, M::kContinuousContinuous},
      {false, true, true, false, M::kCategoricalCategorical},
      {true, false, true, true, M::kBinaryContinuous},
      {true, false, true, false, M::kCategoricalContinuous},
      // A feature of neither kind against a numeric target.
      {false, false, false, false, M::kCategoricalContinuous},
  };
  for (const Case& c : cases) {
    // The binary flag matters only for a continuous feature against a categorical target, where it
    // selects kBinaryContinuous over kCategoricalContinuous.
    EXPECT_EQ(default_correlation_measure(c.continuous, c.categorical, c.target_categorical, c.binary_target),
              c.expected);
  }
}

MeasureVariable numbers_of(const std::vector<double>& values) {
  MeasureVariable variable;
  variable.numbers = values;
  variable.numeric = true;
  return variable;
}

TEST(StageMeasures, BuiltInValuesAsMeasuredOneByOne) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> y = {2, 1, 4, 3, 6, 8, 7, 5};
  const std::vector<double> other_values = {0, 1, 0, 1, 1, 1, 0, 1};
  const std::vector<MeasureVariable> features = {numbers_of(x), numbers_of(y), numbers_of(x), MeasureVariable{}};
  const MeasureVariable other = numbers_of(other_values);
  // Entries line up with the features by position, and an empty one leaves that feature to the
  // caller. The flag sets the argument order: true puts the feature first and the other variable
  // second, false the reverse.
  const std::vector<std::optional<NativeStageMeasure>> measures = {
      NativeStageMeasure{BuiltinMeasure::kPearsons, false}, NativeStageMeasure{BuiltinMeasure::kPearsons, true},
      std::nullopt,
      // A categorical measure of a variable that holds no codes is left to its caller.
      NativeStageMeasure{BuiltinMeasure::kCramersV, true}};
  // Each inner list holds the row numbers of one segment. Segments may overlap, as rows 2 to 6
  // appear in both.
  const std::vector<std::vector<std::int64_t>> rows = {{0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6}};
  const StageValues stage = native_stage_values(features, measures, other, rows);
  // There is one mark per feature, not per segment: the first two were computed here, the last two
  // were not.
  EXPECT_EQ(stage.native, (std::vector<char>{1, 1, 0, 0}));
  MeasureScratch scratch;
  for (std::size_t s = 0; s < rows.size(); ++s) {
    // The comparison is exact, so the stage must reach the same floating-point result as a single
    // call with the arguments in the same order.
    EXPECT_EQ(stage.values[s][0], segment_measure(BuiltinMeasure::kPearsons, other, features[0], rows[s], scratch));
    EXPECT_EQ(stage.values[s][1], segment_measure(BuiltinMeasure::kPearsons, features[1], other, rows[s], scratch));
    // NaN fills the places of features that were not computed. It never equals itself, so it has
    // to be tested with isnan.
    EXPECT_TRUE(std::isnan(stage.values[s][2]));
    EXPECT_TRUE(std::isnan(stage.values[s][3]));
  }
}

TEST(StageMeasures, ADateTimeFeatureIsContinuousWhicheverListNamesIt) {
  struct Case {
    bool listed_continuous, listed_categorical, date_time;
    bool continuous, categorical;
  };
  const Case cases[] = {
      {false, true, false, false, true}, {true, false, false, true, false}, {false, false, false, false, false},
      {false, true, true, true, false},  {true, false, true, true, false},  {false, false, true, true, false},
  };
  for (const Case& c : cases) {
    // A date-time is continuous and never categorical, whatever the two lists say. For other
    // features the lists pass through unchanged, so one in neither list has neither kind.
    const StageFeatureKind kind = stage_feature_kind(c.listed_continuous, c.listed_categorical, c.date_time);
    EXPECT_EQ(kind.continuous, c.continuous);
    EXPECT_EQ(kind.categorical, c.categorical);
  }
  // The categorical built-in a tree named from a date's listing is set aside; others are kept.
  EXPECT_FALSE(keeps_named_measure(true, BuiltinMeasure::kCramersV));
  EXPECT_TRUE(keeps_named_measure(true, BuiltinMeasure::kPointBiserial));
  EXPECT_TRUE(keeps_named_measure(true, std::nullopt));
  EXPECT_TRUE(keeps_named_measure(false, BuiltinMeasure::kCramersV));
}

TEST(StageMeasures, MissingInstantsAreLeftOutOfTheMeasure) {
  const double nan = std::nan("");
  const std::vector<double> instants = {1, nan, 3, 4, nan, 6, 7, 8};
  const std::vector<double> groups = {0, 1, 0, 1, 1, 1, 0, 1};
  MeasureVariable when = numbers_of(instants);
  when.missing_left_out = true;
  // Both features hold the same numbers and differ only in missing_left_out, so any difference
  // between their results comes from that flag.
  const std::vector<MeasureVariable> features = {when, numbers_of(instants)};
  const std::vector<std::optional<NativeStageMeasure>> measures(2, NativeStageMeasure{BuiltinMeasure::kPointBiserial});
  const std::vector<std::vector<std::int64_t>> rows = {{0, 1, 2, 3, 4, 5, 6, 7}};
  const StageValues stage = native_stage_values(features, measures, numbers_of(groups), rows);
  MeasureScratch scratch;
  // Instants 1 and 4 are NaN. Measuring the other six rows directly gives the value expected when
  // the stage drops those two itself.
  const std::vector<std::int64_t> present = {0, 2, 3, 5, 6, 7};
  EXPECT_EQ(stage.values[0][0],
            segment_measure(BuiltinMeasure::kPointBiserial, numbers_of(groups), when, present, scratch));
  EXPECT_FALSE(std::isnan(stage.values[0][0]));
  // A number column's missing cells make the measure NaN, as the measure itself answers.
  EXPECT_TRUE(std::isnan(stage.values[0][1]));
}

}  // namespace
}  // namespace pellar::core::pipelines
