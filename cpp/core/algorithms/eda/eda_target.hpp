#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/algorithms/eda_segment_names.hpp"
#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/row_mask.hpp"

namespace pellar::core::algorithms::eda {

// The target of an EDA tree as its built-in metrics read it, resolved once at the root and
// shared by every node, and the distances of a node's rows (or a split side) against it.

/// What the split scorer of a built-in tree computes natively.
enum class EdaFastMetric { kNone, kKs, kHellinger };

/// The settings a tree resolves once at its root and shares with every node.
struct EdaShared {
  std::vector<std::uint8_t> categorical;  // per column of x
  std::vector<std::uint8_t> continuous;
  EdaRuleColumns rule_columns;
  EdaFastMetric fast = EdaFastMetric::kNone;
  // KS: the dense rank of each row's target value and the count of targets at or below each
  // rank (the sweeps divide a count by the rows where they read the whole's distribution
  // function: a table of those shares would hold a double per distinct value for the whole run).
  std::vector<std::int64_t> y_rank;
  std::vector<std::int64_t> at_or_below;
  // Hellinger: the category code of each row's target value and the whole target's counts.
  std::vector<std::int64_t> y_code;
  std::vector<std::int64_t> y_counts;
};

/// Makes `shared` a KS target over the values `y` (ranks, counts at or below each rank, the
/// distribution function). False, leaving it as it was, when a value is NaN.
bool set_ks_target(EdaShared& shared, std::span<const double> y);

/// Makes `shared` a Hellinger target over the category `codes` of the rows (0 up to `categories`).
void set_hellinger_target(EdaShared& shared, std::vector<std::int64_t> codes, std::int64_t categories);

/// The sweep target of a built-in metric over a frame of `rows` rows (views into `shared`).
EdaTarget sweep_target(const EdaShared& shared, std::int64_t rows);

/// The target ranks of the rows of `rows`, ascending.
std::vector<std::int64_t> sorted_ranks(const EdaShared& shared, const RowMask& rows);

/// The Hellinger distance between the whole target (of `whole_rows` rows) and that of `rows`.
double hellinger_of_rows(const EdaShared& shared, const RowMask& rows, std::int64_t whole_rows);

/// The chi-square test of homogeneity of the target's categories between the rows of `rows`
/// and every other row (a Hellinger target): the test by which the summary tells a segment of
/// a categorical target from chance. Its permutation significance, of 1000 subsets, cannot:
/// none of them reaching a segment chosen as the best of many is a p-value under 1/1000, not
/// under the far smaller level of such a choice.
double category_homogeneity_pvalue(const EdaShared& shared, const RowMask& rows);

/// The Hellinger distance between the target's categories at the rows of `outer` outside
/// `inner` (a segment inside it) and at the rows `inner`, and the p-value of the chi-square
/// test of their homogeneity.
std::pair<double, double> category_pair_outside(const EdaShared& shared, const RowMask& outer, const RowMask& inner);

/// A two-sample KS answer, and whether its exact p-value failed (the asymptotic one stands in).
struct KsAnswer {
  double statistic = 0.0;
  double pvalue = 0.0;
  bool exact_failed = false;
};

/// ks_2samp(whole, part) for a part of the whole given by the ascending ranks of its values,
/// the whole by how many of its n values lie at or below each rank. With `decided_at`, only
/// whether the p-value is above it is read: where bounds of the exact p-value of unequal
/// sizes settle that, the bound that does stands in for it (on the same side), and the
/// costly recursion is left out. (That recursion never fails; the one of equal sizes, which
/// can, costs little and is always run.)
KsAnswer ks_of_part(std::span<const std::int64_t> at_or_below, std::int64_t n, std::span<const std::int64_t> ranks,
                    std::optional<double> decided_at = std::nullopt);

/// Every row of the table, by ascending target rank (a KS target): the order in which a
/// pair of large segments is read (`rows_by_rank` of `ks_pair`).
std::vector<std::int64_t> rows_by_rank(const EdaShared& shared);

/// ks_2samp(y[outer], y[inner]) with the outer segment as the whole; `decided_at` as in
/// `ks_of_part`. With `rows_by_rank` (of `shared`), a pair of large segments reads the two
/// through bitsets along that order rather than through sorted lists of their own: the same
/// answer, in memory of an eighth of a byte a table row.
KsAnswer ks_pair(const EdaShared& shared, const RowMask& outer, const RowMask& inner,
                 std::optional<double> decided_at = std::nullopt, std::span<const std::int64_t> rows_by_rank = {});

/// ks_2samp(y[outer outside inner], y[inner]) for an inner segment inside `outer`, the rows
/// outside it as the whole; `decided_at` and `rows_by_rank` as in `ks_pair`. (0, 1) when no
/// row is outside.
KsAnswer ks_pair_outside(const EdaShared& shared, const RowMask& outer, const RowMask& inner,
                         std::optional<double> decided_at = std::nullopt,
                         std::span<const std::int64_t> rows_by_rank = {});

/// The distance of a split side under a built-in metric (KS statistic or Hellinger distance)
/// against the whole target of `whole_rows` rows.
double side_distance(const EdaShared& shared, const RowMask& side, std::int64_t whole_rows);

}  // namespace pellar::core::algorithms::eda
