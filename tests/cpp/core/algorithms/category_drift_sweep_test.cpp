/*
 * Checks category drift scores against values worked out separately. The first test compares
 * category_drift with measures applied to share vectors written by hand. The second builds seeded
 * random columns and has the sweep check compare a CategoryDriftSweeper's candidates with
 * direct_score, which recounts both sides of a split row by row. Both routes end in the sweeper's
 * own side_score and combined, so the comparison tests the counting of rows and the choice of
 * sides, not the formulas themselves.
 */
#include "core/algorithms/category_drift_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/measures/drift_kernels.hpp"
#include "sweep_checks.hpp"

namespace pellar::core::algorithms {
namespace {

// The position in codes serves as the row number, so the order of first appearance in the sample
// is the order of the vector. Codes must lie in 0 to categories - 1.
CategorySample sample_of(const std::vector<std::int32_t>& codes, std::int32_t categories) {
  CategorySample sample(categories);
  for (std::size_t r = 0; r < codes.size(); ++r) sample.add(codes[r], static_cast<std::int64_t>(r));
  return sample;
}

TEST(CategoryDrift, SumsInTheOrderTheCategoriesFirstAppear) {
  // Expected 2 0 2 1, actual 1 1 3: the measure lists 2, 0, 1 (the expected sample's order),
  // then 3 (only the actual sample holds it); category 4 is in neither and adds nothing.
  const CategorySample expected = sample_of({2, 0, 2, 1}, 5);
  const CategorySample actual = sample_of({1, 1, 3}, 5);
  // Shares follow the listing order 2, 0, 1, 3: the expected sample has 2, 1, 1 and 0 of its 4
  // rows there, the actual one 0, 0, 2 and 1 of its 3.
  const std::vector<double> e{0.5, 0.25, 0.25, 0.0};
  const std::vector<double> a{0.0, 0.0, 2.0 / 3.0, 1.0 / 3.0};
  // Equality is exact, not approximate: floating-point sums depend on the order of their terms, so
  // listing the categories in another order could change the last bits.
  EXPECT_EQ(*category_drift(expected, actual, &measures::psi), *measures::psi(e, a));
  EXPECT_EQ(*category_drift(expected, actual, &measures::jensen_shannon_kernel),
            measures::jensen_shannon_distance(e, a));
  EXPECT_EQ(*category_drift(expected, expected, &measures::psi), 0.0);
  // A sample without rows has no shares to compare, so the result is empty rather than zero.
  EXPECT_FALSE(category_drift(CategorySample(5), actual, &measures::psi).has_value());
}

// The score of one candidate counted from scratch: each side's rows in row order.
std::optional<double> direct_score(const CategoryDriftSweeper& sweeper, const TreeColumn& x_split,
                                   const TreeColumn& y_split, bool categorical, double value) {
  const CategoryCodes& codes = sweeper.codes();
  auto side_of = [&](const TreeColumn& split, const std::vector<std::int32_t>& score, bool left) {
    CategorySample side(codes.categories);
    for (std::size_t r = 0; r < score.size(); ++r) {
      const double key = split.values[r];
      // A numeric candidate sends keys up to and including the value left; a categorical one sends
      // just the equal key left. NaN fails both comparisons.
      const bool on_left = categorical ? key == value : key <= value;
      const bool on_right = categorical ? key == key && key != value : key > value;  // NaN: on neither side
      if (left ? on_left : on_right) side.add(score[r], static_cast<std::int64_t>(r));
    }
    return side;
  };
  const CategorySample xl = side_of(x_split, codes.base, true);
  const CategorySample xr = side_of(x_split, codes.base, false);
  const CategorySample yl = side_of(y_split, codes.comparison, true);
  const CategorySample yr = side_of(y_split, codes.comparison, false);
  // The comparison side is passed first and the base side second, while the two row counts handed
  // to combined are those of the base.
  return sweeper.combined(sweeper.side_score(yl, xl), sweeper.side_score(yr, xr), xl.rows, xr.rows);
}

TEST(CategoryDriftSweep, CandidatesScoreAsCountedFromScratch) {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> category(0, 4);
  const std::size_t nx = 400;
  const std::size_t ny = 330;
  TreeColumn x_split, y_split, x_kind, y_kind;
  x_split.numeric = y_split.numeric = x_kind.numeric = y_kind.numeric = true;
  CategoryCodes codes;
  codes.categories = 6;  // 5 = the missing category
  for (std::size_t r = 0; r < nx; ++r) {
    // Rounding to whole numbers makes many rows share a split value, so candidates have to move
    // tied rows together. The NaN rows draw nothing from the generator.
    x_split.values.push_back(r % 17 == 0 ? NAN : std::round(normal(generator) * 10.0));
    x_kind.values.push_back(r % 23 == 0 ? NAN : kind(generator));
    codes.base.push_back(r % 29 == 0 ? 5 : category(generator));
  }
  for (std::size_t r = 0; r < ny; ++r) {
    y_split.values.push_back(r % 13 == 0 ? NAN : std::round(normal(generator) * 10.0));
    y_kind.values.push_back(kind(generator));
    // The comparison shifts its categories where the kind is 2 and the split value is high.
    const int drawn = category(generator);
    // A shifted row keeps only categories 0 and 1: a drawn 3 becomes 1 and a 4 becomes 0. A NaN
    // split value fails the > 3 test, so that row keeps its draw.
    codes.comparison.push_back(y_kind.values[r] == 2 && y_split.values[r] > 3 ? (drawn % 2) : drawn);
  }
  for (TreeColumn* column : {&x_split, &y_split, &x_kind, &y_kind}) column->reset_order();
  for (const measures::ShareKernel kernel : {&measures::psi, &measures::jensen_shannon_kernel}) {
    // The kernel has to be in codes before the sweeper is built from them, hence one sweeper for
    // each kernel.
    codes.kernel = kernel;
    CategoryDriftSweeper sweeper(codes);
    for (const bool maximize : {false, true}) {
      for (const std::int64_t min_samples : {2, 60}) {
        sweeper.maximize = maximize;
        sweeper.min_samples = min_samples;
        // Masks and node are made anew for each setting, so that no run starts from rows an
        // earlier one changed.
        RowMask x_rows = RowMask::all(static_cast<std::int64_t>(nx));
        RowMask y_rows = RowMask::all(static_cast<std::int64_t>(ny));
        SweepNode node{x_rows, y_rows, true};
        checks::expect_swept_as_direct(sweeper, node, x_split, y_split, false, min_samples, 0,
                                       [&](bool categorical, double value) {
                                         return direct_score(sweeper, x_split, y_split, categorical, value);
                                       });
        checks::expect_swept_as_direct(
            sweeper, node, x_kind, y_kind, true, min_samples, 4,
            [&](bool categorical, double value) { return direct_score(sweeper, x_kind, y_kind, categorical, value); });
      }
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
