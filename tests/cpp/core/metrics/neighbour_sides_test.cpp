/*
 * Checks that the consistency score worked out by SideConsistency equals the one obtained by
 * listing the neighbours of all rows and passing the lists to the kernel. An object is built from
 * numbers or from a table together with the predictions, can be given two groups, and is then
 * asked for the score of subsets of its rows. For the expected score, the tests copy a subset's
 * rows out and score them as a data set of their own, so that standardising, text codes and gap
 * filling depend on that subset alone. Results are compared exactly, without a tolerance.
 */
#include "core/metrics/neighbour_sides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "core/datasets/model_features.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/nearest_neighbours.hpp"

namespace pellar::core::metrics {
namespace {

// Also the smallest number of rows that has a score: the tests expect NaN for a smaller subset.
constexpr std::size_t kNeighbours = 10;

// The value as the metric works it out on its own: every neighbour list, then the gaps.
double listed_value(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                    const std::vector<double>& predictions) {
  // The columns are standardised over the rows passed in, so a caller who wants a subset's own
  // score must pass that subset's rows and nothing else.
  return neighbourhood_consistency(predictions, standardised_nearest_rows(values, rows, columns, kNeighbours),
                                   kNeighbours);
}

struct Case {
  const char* name;
  std::size_t rows;
  int levels;     // 0: continuous values; else whole numbers below it (many equal distances)
  int predicted;  // 0: predictions in tenths; else whole numbers below it
};

TEST(SideConsistency, TheConsistencyIsTheOneOfEveryNeighbourList) {
  // With one level all rows are equal and all distances are 0, so the score depends on which rows
  // are taken among ties. Both ways of working it out must settle ties alike for the exact
  // comparison to hold.
  const Case cases[] = {{"continuous, 0/1", 800, 0, 2},    {"whole numbers, 0/1", 900, 3, 2},
                        {"repeated rows, 0/1", 300, 1, 2}, {"whole numbers, counts", 700, 4, 5},
                        {"continuous, tenths", 500, 0, 0}, {"whole numbers, one value", 400, 3, 1}};
  std::mt19937_64 random(11);
  for (const Case& c : cases) {
    const std::size_t columns = 3;
    std::vector<double> values(c.rows * columns);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> level(0, std::max(c.levels - 1, 0));
    for (double& v : values) v = c.levels == 0 ? normal(random) : static_cast<double>(level(random));
    std::vector<double> predictions(c.rows);
    // The clamp keeps the range valid when predictions are drawn in tenths and predicted is 0.
    std::uniform_int_distribution<int> whole(0, std::max(c.predicted - 1, 0));
    std::uniform_int_distribution<int> tenth(0, 10);
    // Tenths run from 0.0 to 1.0 in eleven steps; otherwise 5 gives whole numbers from 0 to 4, and
    // 1 gives the same prediction for all rows.
    for (double& p : predictions) p = c.predicted == 0 ? tenth(random) / 10.0 : whole(random);
    EXPECT_EQ(standardised_consistency(values, c.rows, columns, predictions, kNeighbours),
              listed_value(values, c.rows, columns, predictions))
        << c.name;
  }
}

TEST(SideConsistency, EachSubsetIsScoredAsItsOwnRowsAlone) {
  std::mt19937_64 random(3);
  const std::size_t rows = 600;
  const std::size_t columns = 2;
  std::vector<double> values(rows * columns);
  std::normal_distribution<double> normal(5.0, 2.0);
  // Rounds to the nearest half, which makes equal values and tied distances common: 5.3 becomes
  // 10.6, then 11, then 5.5.
  for (double& v : values) v = std::round(normal(random) * 2.0) / 2.0;
  std::vector<double> predictions(rows);
  std::vector<std::uint8_t> privileged(rows);
  std::vector<std::uint8_t> unprivileged(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    // Predictions follow the first column above 5; at or below it, each third row still gets 1, so
    // neighbours do not all agree.
    predictions[r] = values[r * columns] > 5.0 ? 1.0 : static_cast<double>(r % 3 == 0);
    // Even rows are in one group and odd rows in the other, so no row is in both or in neither.
    privileged[r] = r % 2 == 0 ? 1 : 0;
    unprivileged[r] = 1 - privileged[r];
  }
  // Both starting subsets are below ten rows and must score NaN instead of failing.
  std::vector<std::vector<std::int64_t>> subsets = {{}, {1, 4, 9}};
  // The steps give 600, 300, 200 and 120 rows. Step 2 keeps even rows only, which leaves the
  // unprivileged group empty: the plain score exists there while the grouped one is NaN.
  for (const std::size_t step : {1, 2, 3, 5}) {
    std::vector<std::int64_t> rows_of;
    for (std::size_t r = 0; r < rows; r += step) rows_of.push_back(static_cast<std::int64_t>(r));
    subsets.push_back(rows_of);
  }
  auto alone = [&](const std::vector<std::int64_t>& subset) {
    if (subset.size() < kNeighbours) return std::nan("");
    std::vector<double> own;
    std::vector<double> own_predictions;
    for (const std::int64_t r : subset) {
      const auto at = static_cast<std::size_t>(r);
      // Copies the whole row: with two columns, row 4 takes places 8 and 9.
      own.insert(own.end(), values.begin() + static_cast<std::ptrdiff_t>(at * columns),
                 values.begin() + static_cast<std::ptrdiff_t>((at + 1) * columns));
      own_predictions.push_back(predictions[at]);
    }
    return listed_value(own, subset.size(), columns, own_predictions);
  };
  // Keeps the numbering of the full data, so the result can be passed on to alone.
  auto groups_of = [&](const std::vector<std::int64_t>& subset, const std::vector<std::uint8_t>& flags) {
    std::vector<std::int64_t> out;
    for (const std::int64_t r : subset) {
      if (flags[static_cast<std::size_t>(r)] != 0) out.push_back(r);
    }
    return out;
  };
  SideConsistency plain = SideConsistency::of_numbers(values, columns, predictions, kNeighbours);
  // Copied before the groups are set, so that plain goes on giving ungrouped scores.
  SideConsistency grouped = plain;
  grouped.set_groups(privileged, unprivileged);
  const std::vector<double> plain_scores = plain.scores(subsets);
  const std::vector<double> grouped_scores = grouped.scores(subsets);
  for (std::size_t s = 0; s < subsets.size(); ++s) {
    const double expected = alone(subsets[s]);
    // Privileged minus unprivileged; a NaN from either side carries over to the difference.
    const double difference = alone(groups_of(subsets[s], privileged)) - alone(groups_of(subsets[s], unprivileged));
    // NaN is not equal to itself, so an equality check would fail even when both sides agree.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(plain_scores[s])) << s;
    } else {
      EXPECT_EQ(plain_scores[s], expected) << s;
    }
    if (std::isnan(difference)) {
      EXPECT_TRUE(std::isnan(grouped_scores[s])) << s;
    } else {
      EXPECT_EQ(grouped_scores[s], difference) << s;
    }
  }
}

TEST(SideConsistency, ATablesSubsetIsPreparedFromItsOwnRows) {
  // Texts coded among the subset's own values (three regions as three indicators, two as one
  // code), gaps filled with the subset's own mean.
  const std::size_t rows = 240;
  std::vector<std::string> words(rows);
  std::vector<double> numbers(rows);
  std::vector<double> predictions(rows);
  const char* names[] = {"east", "north", "west"};
  for (std::size_t r = 0; r < rows; ++r) {
    // The regions take turns row by row, 80 rows each, since (r * 7) % 3 equals r % 3.
    words[r] = names[(r * 7) % 3];
    // Rows 0, 11, 22 and so on up to 231 have a gap.
    numbers[r] = r % 11 == 0 ? std::nan("") : static_cast<double>((r * 13) % 17);
    predictions[r] = static_cast<double>((r / 3) % 2);
  }
  auto table_of = [&](const std::vector<std::int64_t>& chosen) {
    // The views point into words, which stays alive and unchanged for the whole test.
    std::vector<std::string_view> texts;
    std::vector<double> values;
    for (const std::int64_t r : chosen) {
      texts.push_back(words[static_cast<std::size_t>(r)]);
      values.push_back(numbers[static_cast<std::size_t>(r)]);
    }
    auto table = std::make_shared<datasets::Table>(static_cast<std::int64_t>(chosen.size()));
    table->add(datasets::TableColumn::factorise("region", texts, {}));
    table->add(datasets::TableColumn::own_float64("calls", std::move(values)));
    return table;
  };
  std::vector<std::int64_t> every(rows);
  for (std::size_t r = 0; r < rows; ++r) every[r] = static_cast<std::int64_t>(r);
  // Built once from the full table; the subsets are chosen later by row number, which is where the
  // preparation could wrongly use values of rows left out.
  const SideConsistency sides = SideConsistency::of_table(table_of(every), predictions, kNeighbours);
  std::vector<std::int64_t> without_north;
  for (std::size_t r = 0; r < rows; ++r) {
    if (words[r] != "north") without_north.push_back(static_cast<std::int64_t>(r));
  }
  for (const std::vector<std::int64_t>& subset : {every, without_north}) {
    const datasets::FeatureMatrix own = datasets::prepare_model_features(*table_of(subset));
    std::vector<double> own_predictions;
    for (const std::int64_t r : subset) own_predictions.push_back(predictions[static_cast<std::size_t>(r)]);
    // The width comes from the prepared matrix, because the number of feature columns changes with
    // the regions present.
    EXPECT_EQ(sides.value(subset), listed_value(own.values, subset.size(), own.width(), own_predictions));
  }
}

TEST(SideConsistency, AnInfiniteValueIsRefused) {
  std::vector<double> values(40, 1.0);
  values[7] = INFINITY;
  // Built outside the throw check, so taking in the infinite value must succeed; the refusal comes
  // when a subset holding row 7 is scored.
  const SideConsistency sides = SideConsistency::of_numbers(values, 1, std::vector<double>(40, 0.0), kNeighbours);
  std::vector<std::int64_t> all(40);
  for (std::size_t r = 0; r < all.size(); ++r) all[r] = static_cast<std::int64_t>(r);
  EXPECT_THROW(sides.value(all), common::InvalidArgument);
}

}  // namespace
}  // namespace pellar::core::metrics
