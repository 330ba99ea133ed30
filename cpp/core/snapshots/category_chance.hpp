#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace pellar::core::snapshots {

// Two samples of one long list of values (codes such as "id-123", most seen once) share few
// of them: a category that only one side holds is then what chance gives, not a change. By
// Good-Turing, the share of one side's rows whose value the other side's sample lacks is
// expected at about the other side's share of values seen once (its singletons over its
// rows). The rows of each side holding a value the other lacks are judged against that share
// by a one-sided test whose spread is that of the rows drawn (binomial) and that of the
// estimate (Esty's variance of the Good-Turing share, from the singletons and doubletons);
// the binomial alone would take the estimate as known, and find hundreds of codes by chance.
// While a side is beyond chance, the heaviest such category (of the side where it weighs
// most) is taken as found and its rows set aside, also from its side's share of singletons (a
// new code on a third of the rows takes that third from the singletons' rows), and the rest
// are tested again. Where a side holds fewer than half the rows the singletons expect (beyond
// chance), the two sides are not two samples of a list but the same rows (a column of ids, a
// few changed): the singletons then excuse nothing. A side whose other side holds no value
// once (a short list of categories) expects no such row: every category only one side holds
// is found, as before, where the categories both sides hold are all common. Where the other
// side holds fewer than `kSingletonsToJudge` values once (too few for their share) but the
// categories both hold show a tail (one on fewer of its rows than `kTailSpan` times those a
// category of this side needs to be beyond chance: a count column's few high values), each
// category is weighed alone: a tail value one sample holds and the other lacks is what chance
// gives, so a category is found only where all of its rows falling on its side, were both
// sides one sample shuffled, is beyond chance at the level shared by the side's categories (a
// few rows of a long table are not; a dozen are). A side too small for a category on a
// `kTailSpan`th of its rows to be beyond chance is not weighed: a small table's every
// category stays a finding.

/// The rows of one side of a category comparison and how many of its categories it holds
/// once (a missing value, one category of its own, counted among them when it occurs once).
struct CategorySide {
  std::int64_t rows = 0;
  std::int64_t singletons = 0;
  std::int64_t doubletons = 0;     // categories it holds twice
  std::int64_t rarest_shared = 0;  // the fewest rows of a category both sides hold (0: none)

  /// Counts one category of the side, held on `held` rows (none: not held).
  void add_category(std::int64_t held);
  /// Counts the rows of a category the other side holds too.
  void add_shared(std::int64_t held);
};

/// The fewest values held once by the other side for its singletons to explain anything.
inline constexpr std::int64_t kSingletonsToJudge = 25;

/// How many times the rows a category needs to be beyond chance the rarest category both sides
/// hold may hold on the other side and still show a tail; and the share of a side's rows (one
/// in so many) below which a category must be able to be beyond chance for its side to be
/// weighed at all.
inline constexpr std::int64_t kTailSpan = 4;

/// The share of rows of a new draw whose value a sample of `side` lacks (its singletons over
/// its rows, at most 1); 0 for a side without rows or with fewer than `kSingletonsToJudge`.
double unseen_share(CategorySide side);

/// The positions of the categories beyond chance: of `missing_counts` (the base rows holding
/// each category the comparison lacks) and of `unknown_counts` (the comparison rows holding
/// each category the base lacks), at the one-sided `level` for each side.
struct CategoryFindings {
  std::vector<std::size_t> missing;
  std::vector<std::size_t> unknown;
};
CategoryFindings categories_beyond_chance(std::span<const std::int64_t> missing_counts,
                                          std::span<const std::int64_t> unknown_counts, CategorySide base,
                                          CategorySide comparison, double level);

/// The categories only one side holds, tallied where they were counted (a long list of codes
/// holds too many of them to bring back one by one): how many categories other than the
/// missing value hold each count of rows, and the rows of the missing value when only this
/// side holds it (0 otherwise).
struct CategoryTally {
  std::map<std::int64_t, std::int64_t> categories;  // rows -> categories holding that many
  std::int64_t missing_rows = 0;
};

/// Which of a side's tallied categories are beyond chance: those found are the heaviest, every
/// category holding more than `rows` rows and `at_rows` of those holding exactly `rows`
/// (besides the missing value, found or not as `missing` says); `rows` is 0 when no category
/// other than the missing value is found.
struct TallyCut {
  std::int64_t rows = 0;
  std::int64_t at_rows = 0;
  bool missing = false;
};
struct TalliedFindings {
  TallyCut missing;
  TallyCut unknown;
};
/// `categories_beyond_chance` over tallied categories. Among categories of equal rows those of
/// the tally are taken before the missing value, as a side's own categories come before it.
TalliedFindings tallied_beyond_chance(const CategoryTally& missing, const CategoryTally& unknown, CategorySide base,
                                      CategorySide comparison, double level);

/// One side of a comparison of integer columns (each value a category, none missing): its
/// rows, its values held once, and the rows holding each of `only` (values it alone holds).
struct CountedIntegers {
  CategorySide side;
  std::vector<std::int64_t> counts;
};
CountedIntegers count_integers(std::span<const std::int64_t> values, std::span<const std::int64_t> only);

/// The level of one side's test in a scan comparing `features` features (both sides of each
/// tested): 0.05 over all the tests.
double category_level(std::size_t features);

}  // namespace pellar::core::snapshots
