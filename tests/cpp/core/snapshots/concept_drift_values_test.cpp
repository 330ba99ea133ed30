#include "core/snapshots/concept_drift_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::snapshots {
namespace {

using datasets::PairClasses;
using datasets::SampleClasses;

SampleClasses sample(std::vector<std::int64_t> index, std::size_t classes) {
  SampleClasses out;
  out.counts.assign(classes, 0);
  for (const std::int64_t i : index) ++out.counts[static_cast<std::size_t>(i)];
  out.index = std::move(index);
  return out;
}

PairClasses pair(std::size_t classes, std::vector<std::int64_t> first, std::vector<std::int64_t> second) {
  PairClasses out;
  out.classes = classes;
  out.first = sample(std::move(first), classes);
  out.second = sample(std::move(second), classes);
  return out;
}

constexpr ConceptMeasure kAll[] = {ConceptMeasure::kEarthMover, ConceptMeasure::kJensenShannon,
                                   ConceptMeasure::kKullbackLeibler};

TEST(ConceptFeatureValues, LargestDistanceOverTheFeatureClasses) {
  struct Case {
    std::string what;
    PairClasses target, feature;
    std::vector<double> expected;  // earth mover, Jensen-Shannon, Kullback-Leibler
  };
  // In feature class 0 the base sample's target is all class 0 and the comparison's half
  // and half: EMD 0.5, JS distance sqrt((ln(4/3) + (ln(2/3) + ln 2) / 2) / 2), KL ln 2.
  const double js = std::sqrt((std::log(4.0 / 3.0) + (std::log(2.0 / 3.0) + std::log(2.0)) / 2.0) / 2.0);
  const Case cases[] = {
      {"the same target mix in every class",
       pair(2, {0, 1, 0, 1}, {0, 1, 0, 1}),
       pair(2, {0, 0, 1, 1}, {0, 0, 1, 1}),
       {0.0, 0.0, 0.0}},
      {"one class changed: its distance, whichever class it is",
       pair(2, {0, 0, 0, 1}, {0, 1, 0, 1}),
       pair(2, {0, 0, 1, 1}, {0, 0, 1, 1}),
       {0.5, js, std::log(2.0)}},
      {"the changed class last",
       pair(2, {0, 1, 0, 0}, {0, 1, 0, 1}),
       pair(2, {0, 0, 1, 1}, {0, 0, 1, 1}),
       {0.5, js, std::log(2.0)}},
      // Class 0 has no base rows: its distances are NaN, and the next class's value replaces them.
      {"a class one sample lacks gives way to the next",
       pair(2, {0, 1}, {0, 0, 1}),
       pair(2, {1, 1}, {0, 1, 1}),
       {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const ConceptFeatureValues got = concept_feature_values(c.target, c.feature, kAll);
    ASSERT_EQ(got.values.size(), c.expected.size()) << c.what;
    for (std::size_t m = 0; m < c.expected.size(); ++m) EXPECT_NEAR(got.values[m], c.expected[m], 1e-12) << c.what;
  }
}

TEST(ConceptFeatureValues, LaterNaNIsZeroAndTheOnlyClassKeepsItsNaN) {
  // Class 1 has no base rows: NaN there counts as 0 after class 0's value.
  const ConceptFeatureValues later = concept_feature_values(pair(2, {0, 0}, {0, 1, 0}), pair(2, {0, 0}, {0, 0, 1}),
                                                            std::vector<ConceptMeasure>{ConceptMeasure::kEarthMover});
  EXPECT_NEAR(later.values.at(0), 0.5, 1e-12);
  // One feature class only, empty on the base side: nothing replaces its NaN.
  PairClasses one = pair(1, {}, {0, 0});
  const ConceptFeatureValues only = concept_feature_values(pair(2, {}, {0, 1}), one, kAll);
  for (const double value : only.values) EXPECT_TRUE(std::isnan(value));
}

TEST(ConceptFeatureValues, TestOfChanceFollowsTheStrengthOfTheChange) {
  std::vector<std::int64_t> feature(400);
  std::vector<std::int64_t> same(400);
  std::vector<std::int64_t> flipped(400);
  for (std::size_t i = 0; i < feature.size(); ++i) {
    feature[i] = static_cast<std::int64_t>(i % 2);
    same[i] = static_cast<std::int64_t>((i / 2) % 2);
    flipped[i] = feature[i] == 0 ? 1 : same[i];
  }
  const PairClasses features = pair(2, feature, feature);
  const ConceptFeatureValues clean = concept_feature_values(pair(2, same, same), features, kAll);
  const ConceptFeatureValues drifted = concept_feature_values(pair(2, same, flipped), features, kAll);
  EXPECT_GT(clean.pvalue, 0.5);
  EXPECT_LT(drifted.pvalue, 1e-6);
}

TEST(ConceptFeatureValues, RefusesClassesOfOtherRows) {
  EXPECT_THROW(concept_feature_values(pair(2, {0, 1}, {0, 1}), pair(2, {0}, {0, 1}), kAll), common::InvalidArgument);
}

TEST(LargestClassValue, KeepsTheFirstValueUnlessALaterOneIsAtLeastAsLarge) {
  const double nan = std::nan("");
  struct Case {
    double first;
    std::vector<double> later;
    std::optional<double> largest;
  };
  const Case cases[] = {
      {0.3, {}, std::nullopt},          // one class: the first value as measured
      {0.3, {0.1, 0.2}, std::nullopt},  // no later value is as large
      {0.3, {0.1, 0.3}, 0.3},           // a tie replaces the running value
      {0.3, {0.5, 0.4}, 0.5},           // the largest later value
      {0.3, {0.5, nan}, 0.5},           // a later NaN counts as 0
      {0.0, {nan}, 0.0},                // ... and replaces a running 0
      {nan, {0.1, 0.05}, 0.1},          // a NaN first value gives way to the next
      {nan, {nan}, 0.0},                // even to a NaN taken as 0
      {-0.2, {-0.5}, std::nullopt},     // negative values compare as numbers
  };
  for (const Case& c : cases) {
    const std::optional<double> largest = largest_class_value(c.first, c.later);
    ASSERT_EQ(largest.has_value(), c.largest.has_value()) << c.first;
    if (largest) {
      EXPECT_EQ(*largest, *c.largest) << c.first;
    }
  }
}

}  // namespace
}  // namespace pellar::core::snapshots
