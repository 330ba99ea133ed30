/*
 * Checks how feature names are sorted into categorical, continuous, id and date lists, how two
 * datasets settle on one kind for a column, and when a column is refused as numbers. Names are
 * plain integers here, and the functions under test answer with positions in the lists they were
 * given rather than with names, so an expected {0, 3} must be read against the right list. The
 * tests share no state.
 */
#include "core/datasets/kind_lists.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

using Labels = std::vector<std::int64_t>;
using Places = std::vector<std::size_t>;

// The lists in force before an assignment. The order in views() fixes the index into
// KindChange::kept: 0 is categorical and 3 is dates. GivenKinds, used further down, takes dates
// before ids instead.
struct Lists {
  Labels categorical, continuous, ids, dates;
  // The spans point into this object's vectors, so it must outlive them, and changing a vector
  // calls for fresh views.
  std::array<std::span<const std::int64_t>, kFeatureKinds> views() const {
    return {categorical, continuous, ids, dates};
  }
};

TEST(KindLists, UnknownNamesAreListedOnceAndChangeNothing) {
  const Labels features{1, 2, 3};
  const Lists lists;
  // Positions refer to the names passed in: 9 first stands at 1 and 8 at 3, while the second 9 is
  // dropped. The known name 2 is not assigned either, so one unknown name stops the whole change.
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
  // Each assigned name removes one occurrence from each other list. Both names leave the dates,
  // which therefore keep nothing.
  const KindChange change = assign_kind(FeatureKind::kId, Labels{2, 4}, features, lists.views());
  EXPECT_EQ(change.assigned, (Places{0, 1}));
  EXPECT_EQ(change.kept[0], (Places{1, 2}));  // the first 2 leaves; the second stays
  EXPECT_EQ(change.kept[3], Places{});
  EXPECT_FALSE(change.sets_opposite);
}

// Naming one side settles the other: a feature that is neither named nor held as an id becomes the
// opposite kind. An assignment to ids, as in the tests above, leaves sets_opposite false.
TEST(KindLists, CategoricalOrContinuousNamesMakeEveryOtherPlainFeatureTheOppositeKind) {
  struct Case {
    FeatureKind kind;
    Labels names;
    Places assigned;
    Places opposite;
  };
  // Repeated names are treated differently by kind: {3, 3} is assigned as {0, 1} for categorical
  // but as {0} for continuous. An empty continuous list is still a decision and turns 1, 3 and 5
  // into the opposite kind.
  const Case cases[] = {
      {FeatureKind::kCategorical, {3, 3}, {0, 1}, {0, 3}},
      {FeatureKind::kContinuous, {3, 3}, {0}, {0, 3}},
      {FeatureKind::kContinuous, {}, {}, {0, 2, 3}},
  };
  // The opposite positions index this list. Feature 2 is left out as an id, and the second 1, at
  // position 4, is left out as a repeat.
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

namespace pellar::core::datasets {
namespace {

// Only one unknown name is reported, with its list and its position there. Categorical is searched
// before continuous, and continuous before dates, so the first case reports the 7 at position 1
// and not the 8 among the dates. The categorical result stays empty when a name is unknown.
TEST(ResolveKinds, NamesTheFirstNameOfNoFeatureInTheOrderOfTheLists) {
  const std::vector<std::int64_t> features{1, 2, 3};
  const std::vector<std::int64_t> categorical{1, 2};
  const std::vector<std::int64_t> continuous{3, 7};
  const std::vector<std::int64_t> dates{8};
  const std::vector<std::int64_t> none;
  struct Case {
    GivenKinds given;
    FeatureKind kind;
    std::size_t position;
  };
  const Case cases[] = {
      {{features, categorical, continuous, dates, none}, FeatureKind::kContinuous, 1},
      {{features, categorical, none, dates, none}, FeatureKind::kDate, 0},
      {{features, categorical, none, none, dates}, FeatureKind::kId, 0},
      {{features, dates, continuous, none, none}, FeatureKind::kCategorical, 0},
  };
  for (const Case& c : cases) {
    const ResolvedKinds resolved = resolve_kinds(c.given);
    ASSERT_TRUE(resolved.unknown);
    EXPECT_EQ(resolved.unknown->kind, c.kind);
    EXPECT_EQ(resolved.unknown->position, c.position);
    EXPECT_TRUE(resolved.categorical.empty());
  }
}

TEST(ResolveKinds, KeepsEachNameOnceAndLeavesIdsAndDatesOut) {
  const std::vector<std::int64_t> features{1, 2, 3, 4, 5};
  const std::vector<std::int64_t> categorical{1, 2, 1, 4};
  const std::vector<std::int64_t> continuous{3, 5, 3, 2};
  const std::vector<std::int64_t> dates{4};
  const std::vector<std::int64_t> ids{5};
  // Argument order matters: dates come before ids. The date 4 drops out of the categorical list
  // and the id 5 out of the continuous one.
  const ResolvedKinds resolved = resolve_kinds({features, categorical, continuous, dates, ids});
  EXPECT_FALSE(resolved.unknown);
  EXPECT_EQ(resolved.both, (std::vector<std::size_t>{1}));  // 2 is continuous too
  EXPECT_EQ(resolved.categorical, (std::vector<std::size_t>{0, 1}));
  // These are positions in the continuous list, not in the features: 3 stands at 0 and 2 at 3. A
  // name given as both kinds stays in both results and is reported in `both`, leaving the choice
  // to the caller.
  EXPECT_EQ(resolved.continuous, (std::vector<std::size_t>{0, 3}));
  // The result follows the order of the first list, so asking for {4, 1} still gives 1 at position
  // 0 before 4 at position 3.
  EXPECT_EQ(first_of_each_in(categorical, std::vector<std::int64_t>{4, 1}), (std::vector<std::size_t>{0, 3}));
}

// Unlike the first_of_each functions, positions_not_in keeps repeats: {7, 1, 7, 1} without {1}
// gives both 7s, at 0 and 2.
TEST(PositionsNotIn, KeepsEveryNameOutsideTheOtherListInOrder) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> list, among;
    std::vector<std::size_t> kept;
  };
  const std::vector<Case> cases = {
      {"some names taken out", {1, 2, 3, 4}, {2, 4}, {0, 2}},
      {"repeats kept", {7, 1, 7, 1}, {1}, {0, 2}},
      {"nothing to take out", {3, 2}, {}, {0, 1}},
      {"everything taken out", {5, 5}, {5, 6}, {}},
      {"an empty list", {}, {1}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(positions_not_in(c.list, c.among), c.kept) << c.what;
  // Once each: a name missing twice is named once, where it first stands.
  EXPECT_EQ(first_of_each_not_in(std::vector<std::int64_t>{7, 1, 7, 2}, std::vector<std::int64_t>{1}),
            (std::vector<std::size_t>{0, 3}));
}

TEST(KindPositions, PlacesEveryFeatureByKindAndNamesThoseOfNoKind) {
  const std::vector<std::int64_t> features{10, 11, 12, 13, 14, 12};
  const std::vector<std::int64_t> categorical{10};
  const std::vector<std::int64_t> continuous{};
  const std::vector<std::int64_t> dates{11, 13};
  const std::vector<std::int64_t> ids{13};
  // Feature 13 is both a date and an id and appears in both results. `others` holds whatever is
  // neither, including features of no kind, and it keeps both positions of the repeated 12,
  // whereas `unspecified` reports 12 once.
  const KindPositions positions = kind_positions({features, categorical, continuous, dates, ids});
  EXPECT_EQ(positions.unspecified, (std::vector<std::size_t>{2, 4}));  // 12 named once
  EXPECT_EQ(positions.dates, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(positions.ids, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(positions.others, (std::vector<std::int64_t>{0, 2, 4, 5}));
}

// The base decides the kind, and the comparison only has to be able to follow. A categorical base
// accepts codes or numbers, while a continuous base needs a comparison readable as numbers. A
// column that is neither kind on either side is not compared, even when its numbers flag is set.
TEST(ComparedKind, BothSidesTakeTheBaseKind) {
  const ColumnStanding codes{true, false, true};
  const ColumnStanding numbers{false, true, true};
  const ColumnStanding texts{true, false, false};
  const ColumnStanding neither{false, false, true};  // an id or a date, or no such column
  struct Case {
    ColumnStanding base, comparison;
    ComparedKind kind;
  };
  const Case cases[] = {
      {codes, codes, ComparedKind::kCategorical},
      {codes, numbers, ComparedKind::kCategorical},  // codes on one sample, numbers on the other
      {numbers, codes, ComparedKind::kContinuous},
      {numbers, numbers, ComparedKind::kContinuous},
      {texts, numbers, ComparedKind::kCategorical},
      {numbers, texts, ComparedKind::kNotCompared},  // texts are not measured as numbers
      {codes, neither, ComparedKind::kNotCompared},
      {numbers, neither, ComparedKind::kNotCompared},
      {neither, codes, ComparedKind::kNotCompared},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compared_kind(c.base, c.comparison), c.kind)
        << c.base.categorical << c.base.continuous << c.base.numbers << " / " << c.comparison.categorical
        << c.comparison.continuous << c.comparison.numbers;
  }
}

TEST(ComparedAsId, AnIdOfEitherDatasetIsAnIdOfTheComparison) {
  ColumnStanding feature{false, true, true};
  ColumnStanding id = feature;
  id.id = true;
  EXPECT_FALSE(compared_as_id(feature, feature));
  EXPECT_TRUE(compared_as_id(id, feature));  // a base of new customers, a comparison that repeats some
  EXPECT_TRUE(compared_as_id(feature, id));
  EXPECT_TRUE(compared_as_id(id, id));
}

// The reading decides, not the dtype: "object" passes when it is readable, and the dtype only
// appears in the wording. No value means no refusal. The last argument switches the text from a
// feature to the target, along with the advice given.
TEST(KindLists, OnlyCategoriesAndTextsAreRefusedAsNumbers) {
  struct Case {
    NumbersReading reading;
    const char* dtype;
    std::optional<std::string> said;
  };
  const std::vector<Case> cases{
      {NumbersReading::kReadable, "float64", std::nullopt},
      {NumbersReading::kReadable, "object", std::nullopt},
      {NumbersReading::kCategories, "category",
       "The feature 'grade' has the dtype category and holds categories, which cannot be read as numbers; name it "
       "among the categorical features."},
      {NumbersReading::kTexts, "string",
       "The feature 'grade' has the dtype string and holds texts, which cannot be read as numbers; name it among "
       "the categorical features."},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers_reading_refusal("'grade'", c.reading, c.dtype), c.said) << c.dtype;
  // The target is made categorical by its datasets' flag.
  EXPECT_EQ(numbers_reading_refusal("'label'", NumbersReading::kTexts, "object", true),
            "The target 'label' has the dtype object and holds texts, which cannot be read as numbers; make its "
            "datasets with target_categorical=True.");
  EXPECT_EQ(numbers_reading_refusal("'label'", NumbersReading::kReadable, "int64", true), std::nullopt);
}

}  // namespace
}  // namespace pellar::core::datasets
