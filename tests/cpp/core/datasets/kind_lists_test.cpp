#include "core/datasets/kind_lists.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pellar::core::datasets {
namespace {

using Labels = std::vector<std::int64_t>;
using Places = std::vector<std::size_t>;

struct Lists {
  Labels categorical, continuous, ids, dates;
  std::array<std::span<const std::int64_t>, kFeatureKinds> views() const {
    return {categorical, continuous, ids, dates};
  }
};

TEST(KindLists, UnknownNamesAreListedOnceAndChangeNothing) {
  const Labels features{1, 2, 3};
  const Lists lists;
  const KindChange change = assign_kind(FeatureKind::kId, Labels{2, 9, 9, 8}, features, lists.views());
  EXPECT_EQ(change.unknown, (Places{1, 3}));
  EXPECT_TRUE(change.assigned.empty());
  EXPECT_FALSE(change.sets_opposite);
}

TEST(KindLists, AssignedNamesLeaveTheOtherKindsOncePerAssignment) {
  const Labels features{1, 2, 3, 4};
  Lists lists;
  lists.categorical = {2, 3, 2};
  lists.dates = {4, 2};
  const KindChange change = assign_kind(FeatureKind::kId, Labels{2, 4}, features, lists.views());
  EXPECT_EQ(change.assigned, (Places{0, 1}));
  EXPECT_EQ(change.kept[0], (Places{1, 2}));  // the first 2 leaves; the second stays
  EXPECT_EQ(change.kept[3], Places{});
  EXPECT_FALSE(change.sets_opposite);
}

TEST(KindLists, CategoricalOrContinuousNamesMakeEveryOtherPlainFeatureTheOppositeKind) {
  struct Case {
    FeatureKind kind;
    Labels names;
    Places assigned;
    Places opposite;
  };
  const Case cases[] = {
      {FeatureKind::kCategorical, {3, 3}, {0, 1}, {0, 3}},
      {FeatureKind::kContinuous, {3, 3}, {0}, {0, 3}},
      {FeatureKind::kContinuous, {}, {}, {0, 2, 3}},
  };
  const Labels features{1, 2, 3, 5, 1};
  Lists lists;
  lists.ids = {2};
  for (const Case& c : cases) {
    const KindChange change = assign_kind(c.kind, c.names, features, lists.views());
    EXPECT_EQ(change.assigned, c.assigned);
    EXPECT_TRUE(change.sets_opposite);
    EXPECT_EQ(change.opposite, c.opposite);
    EXPECT_EQ(opposite_kind(c.kind),
              c.kind == FeatureKind::kCategorical ? FeatureKind::kContinuous : FeatureKind::kCategorical);
  }
}

}  // namespace
}  // namespace pellar::core::datasets
