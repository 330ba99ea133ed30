/*
 * Computes the numbers behind the metrics: agreement and rates of predictions, group outcome
 * shares, differences between integer columns, and the drift of embedding sets. Most kernels are
 * independent passes over columns or 0/1 flags, and several answer NaN when there is nothing to
 * divide by. The embedding kernels share `EmbeddingSummary`, which is filled one vector at a time
 * and then compared by mean or by bounding box. `embedding_chance` reruns those same comparisons
 * on random splits to turn the two distances into p-values.
 */
#include "core/metrics/metric_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this bound a double holds every integer exactly. From it on neighbours merge: 2^53 + 1
// converts to 2^53, so two different integers could compare as equal.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

// Converts the whole column even when the answer is false, so `out` is complete but may hold
// rounded values. The bounds are strict because a converted value of exactly 2^53 may have come
// from 2^53 + 1.
template <class Integer>
bool to_doubles(std::span<const Integer> values, std::vector<double>& out) {
  out.resize(values.size());
  bool exact = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double value = static_cast<double>(values[i]);
    exact = exact && value < kExactIntegers && value > -kExactIntegers;
    out[i] = value;
  }
  return exact;
}

void require_same_length(std::size_t a, std::size_t b) {
  if (a != b) {
    throw common::InvalidArgument("the two columns differ in length: " + std::to_string(a) + " and " +
                                  std::to_string(b));
  }
}

// Minimum and maximum that keep NaN, as NumPy's reductions do (std::min would drop it).
double nan_min(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (b < a ? b : a); }
double nan_max(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (b > a ? b : a); }

// Keeps the divisions by row count in `encoding_drift` away from 0, and keeps both summaries
// readable at the same component index.
void require_comparable(const EmbeddingSummary& base, const EmbeddingSummary& comparison) {
  if (base.rows() == 0 || comparison.rows() == 0) throw common::InvalidArgument("an embedding table has no rows");
  if (base.dimensions() != comparison.dimensions()) {
    throw common::InvalidArgument("the embeddings differ in length: " + std::to_string(base.dimensions()) + " and " +
                                  std::to_string(comparison.dimensions()));
  }
}

}  // namespace

bool is_numeric_kind(std::string_view kind) { return kind == "b" || kind == "i" || kind == "u" || kind == "f"; }

// A NaN passes, since its comparison is false; an infinity does not.
bool within_exact_integers(std::span<const double> values) {
  return std::none_of(values.begin(), values.end(), [](double value) { return std::fabs(value) >= kExactIntegers; });
}

bool integers_as_doubles(std::span<const std::int64_t> values, std::vector<double>& out) {
  return to_doubles(values, out);
}

bool integers_as_doubles(std::span<const std::uint64_t> values, std::vector<double>& out) {
  return to_doubles(values, out);
}

// A NaN equals nothing, so a row missing on both sides does not count as equal.
std::int64_t count_equal(std::span<const double> pred, std::span<const double> label) {
  require_same_length(pred.size(), label.size());
  std::int64_t equal = 0;
  for (std::size_t i = 0; i < pred.size(); ++i) equal += pred[i] == label[i] ? 1 : 0;
  return equal;
}

RateCounts rate_counts(std::span<const double> pred, std::span<const double> label, double outcome) {
  require_same_length(pred.size(), label.size());
  RateCounts counts;
  for (std::size_t i = 0; i < pred.size(); ++i) {
    // Only rows whose label is the outcome enter the rate. With outcome 1, labels 1, 1, 0 and
    // predictions 1, 0, 1 give `actual` 2 and `hits` 1, a rate of 0.5; the wrong 1 in the last row
    // plays no part.
    if (label[i] != outcome) continue;
    ++counts.actual;
    counts.hits += pred[i] == label[i] ? 1 : 0;
  }
  return counts;
}

double rate(RateCounts counts) {
  if (counts.actual == 0) return kNaN;
  return static_cast<double>(counts.hits) / static_cast<double>(counts.actual);
}

std::vector<std::uint8_t> isin_flags(std::span<const double> values, std::span<const double> members) {
  std::vector<std::uint8_t> flags(values.size(), 0);
  // For a short member list a direct scan answers without building a set. Both branches must agree
  // on NaN (never a member) and on signed zeros (equal).
  if (members.size() <= 8) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (double member : members) {
        if (values[i] == member) {
          flags[i] = 1;
          break;
        }
      }
    }
    return flags;
  }
  std::unordered_set<double> set;
  for (double member : members) {
    if (!std::isnan(member)) set.insert(member == 0.0 ? 0.0 : member);  // -0.0 and 0.0 are one key
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The value is normalised exactly as the members were, so the lookup matches what `==` gives
    // in the scan above.
    const double value = values[i] == 0.0 ? 0.0 : values[i];
    flags[i] = !std::isnan(value) && set.contains(value) ? 1 : 0;
  }
  return flags;
}

std::vector<std::uint8_t> equal_flags(std::span<const double> values, double outcome) {
  std::vector<std::uint8_t> flags(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) flags[i] = values[i] == outcome ? 1 : 0;
  return flags;
}

double flagged_share(std::span<const std::uint8_t> flags) {
  if (flags.empty()) return kNaN;
  std::int64_t set = 0;
  for (std::uint8_t flag : flags) set += flag != 0 ? 1 : 0;
  return static_cast<double>(set) / static_cast<double>(flags.size());
}

// Counts two different things: rows that moved from one outcome to the other, and the net change
// in how many rows hold each outcome. One row going from positive to negative and another the
// other way give 1 and 1 for the moves but a net change of 0. The flags must be 0 or 1, because
// they are combined bit by bit and subtracted as numbers.
OutcomeChanges outcome_changes(std::span<const std::uint8_t> initial_pos, std::span<const std::uint8_t> initial_neg,
                               std::span<const std::uint8_t> final_pos, std::span<const std::uint8_t> final_neg) {
  require_same_length(initial_pos.size(), final_pos.size());
  OutcomeChanges changes;
  for (std::size_t i = 0; i < initial_pos.size(); ++i) {
    changes.pos_outcome_changed += initial_pos[i] & final_neg[i];
    changes.neg_outcome_changed += initial_neg[i] & final_pos[i];
    changes.count_all_pos_changed += static_cast<std::int64_t>(final_pos[i]) - initial_pos[i];
    changes.count_all_neg_changed += static_cast<std::int64_t>(final_neg[i]) - initial_neg[i];
  }
  return changes;
}

// One minus the mean distance between a row's prediction and the average prediction of its
// neighbours. The lists lie end to end, row i owning the `k` entries from `i * k`, and each entry
// must be a valid row index. A row predicted 1 with neighbours predicted 1 and 0 adds |1 - 0.5| =
// 0.5 to the total.
double neighbourhood_consistency(std::span<const double> pred, std::span<const std::int64_t> neighbours,
                                 std::size_t k) {
  const std::size_t rows = pred.size();
  if (k == 0 || neighbours.size() != rows * k) throw common::InvalidArgument("one neighbour list per row is needed");
  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < k; ++j) sum += pred[static_cast<std::size_t>(neighbours[i * k + j])];
    total += std::fabs(pred[i] - sum / static_cast<double>(k));
  }
  return 1.0 - total / static_cast<double>(rows);
}

double counterfactual_share(std::span<const std::uint8_t> selected, std::span<const std::uint8_t> counterfactual,
                            std::span<const std::int64_t> neighbours, std::size_t k) {
  const std::size_t rows = selected.size();
  if (k == 0 || neighbours.size() != rows * k || counterfactual.size() != rows) {
    throw common::InvalidArgument("one neighbour list per row is needed");
  }
  std::int64_t chosen = 0;
  std::int64_t with_counterfactual = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (selected[i] == 0) continue;
    ++chosen;
    for (std::size_t j = 0; j < k; ++j) {
      if (counterfactual[static_cast<std::size_t>(neighbours[i * k + j])] != 0) {
        ++with_counterfactual;
        // A row counts once however many of its neighbours qualify, which keeps the share at 1 or
        // below.
        break;
      }
    }
  }
  // With no row selected there is no share to report, so the answer is NaN rather than 0.
  if (chosen == 0) return kNaN;
  return static_cast<double>(with_counterfactual) / static_cast<double>(chosen);
}

// Selects the unprivileged rows with a negative outcome and asks how many have a privileged,
// positive row among their neighbours. The flags must be 0 or 1, since `&` works on bits: 1 & 2
// would be 0. The neighbour lists are checked by `counterfactual_share`.
double group_counterfactual_share(std::span<const std::uint8_t> negative, std::span<const std::uint8_t> unprivileged,
                                  std::span<const std::uint8_t> positive, std::span<const std::uint8_t> privileged,
                                  std::span<const std::int64_t> neighbours, std::size_t k) {
  const std::size_t rows = negative.size();
  if (unprivileged.size() != rows || positive.size() != rows || privileged.size() != rows) {
    throw common::InvalidArgument("one flag per row is needed for each group and outcome");
  }
  std::vector<std::uint8_t> selected(rows);
  std::vector<std::uint8_t> counterfactual(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    selected[i] = negative[i] & unprivileged[i];
    counterfactual[i] = positive[i] & privileged[i];
  }
  return counterfactual_share(selected, counterfactual, neighbours, k);
}

void EmbeddingSummary::add(std::span<const double> vector) {
  // The first vector fixes the length that later ones must match and starts the sum, minimum and
  // maximum from real values, so no artificial starting bound can remain in the box.
  if (rows_ == 0) {
    sum_.assign(vector.begin(), vector.end());
    min_.assign(vector.begin(), vector.end());
    max_.assign(vector.begin(), vector.end());
    rows_ = 1;
    return;
  }
  // Checked before anything is updated, so a refused vector leaves the summary as it was.
  if (vector.size() != sum_.size()) {
    throw common::InvalidArgument("Every embedding of a set must have the same length: the first has " +
                                  std::to_string(sum_.size()) + " components and a later one " +
                                  std::to_string(vector.size()) + ".");
  }
  for (std::size_t i = 0; i < vector.size(); ++i) {
    sum_[i] += vector[i];
    min_[i] = nan_min(min_[i], vector[i]);
    max_[i] = nan_max(max_[i], vector[i]);
  }
  ++rows_;
}

// Returns the reason two sets cannot be compared, or an empty string when they can. The checks run
// from coarse to fine: row counts, then lengths, then values, and the first failure is the one
// reported.
std::string embedding_sets_refusal(const EmbeddingSummary& base, const EmbeddingSummary& comparison) {
  const std::pair<const char*, const EmbeddingSummary*> sets[] = {{"base", &base}, {"comparison", &comparison}};
  for (const auto& [side, set] : sets) {
    if (set->rows() < 2) {
      return std::string("The ") + side + " embeddings hold " + std::to_string(set->rows()) +
             (set->rows() == 1 ? " item" : " items") + "; a drift scan compares two sets of at least 2 items each.";
    }
  }
  if (base.dimensions() != comparison.dimensions()) {
    return "The base embeddings have " + std::to_string(base.dimensions()) +
           " components and the comparison "
           "embeddings " +
           std::to_string(comparison.dimensions()) + ": embed both sets with the same model before the drift scan.";
  }
  for (const auto& [side, set] : sets) {
    std::size_t unusable = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < set->dimensions(); ++i) {
      // A NaN or an infinity survives every later addition (opposite infinities add up to NaN), so
      // the sum alone reveals a bad value in any row of the component.
      if (std::isfinite(set->sum()[i])) continue;
      if (unusable++ == 0) first = i;
    }
    if (unusable > 0) {
      return std::string("The ") + side + " embeddings hold missing or infinite values in " + std::to_string(unusable) +
             " of " + std::to_string(set->dimensions()) + " components (the first at position " +
             std::to_string(first) + "): fill or drop those items before the drift scan.";
    }
  }
  return {};
}

// The mean absolute difference between the two sets' component means. Means (1, 2) against (2, 4)
// give (1 + 2) / 2 = 1.5. Dividing by the number of components keeps the scale independent of the
// embedding length.
double encoding_drift(const EmbeddingSummary& base, const EmbeddingSummary& comparison) {
  require_comparable(base, comparison);
  const double base_rows = static_cast<double>(base.rows());
  const double comparison_rows = static_cast<double>(comparison.rows());
  double total = 0.0;
  for (std::size_t i = 0; i < base.dimensions(); ++i) {
    total += std::fabs(base.sum()[i] / base_rows - comparison.sum()[i] / comparison_rows);
  }
  return total / static_cast<double>(base.dimensions());
}

// The overlap of the two bounding boxes: the product over components of intersection width over
// union width. Ranges [0, 2] and [1, 3] give 1/3, and two such components 1/9. Summing logarithms
// keeps a product of hundreds of widths from overflowing or underflowing on the way.
BoxOverlap hypercube_iou(const EmbeddingSummary& base, const EmbeddingSummary& comparison) {
  require_comparable(base, comparison);
  BoxOverlap overlap;
  bool identical = true;
  double log_ratio = 0.0;
  bool disjoint = false;
  for (std::size_t i = 0; i < base.dimensions(); ++i) {
    const double lo_b = base.min()[i], hi_b = base.max()[i];
    const double lo_c = comparison.min()[i], hi_c = comparison.max()[i];
    // NaN has to be caught first: the width tests below are written so that a NaN width would take
    // the same branch as an empty one.
    if (std::isnan(lo_b) || std::isnan(hi_b) || std::isnan(lo_c) || std::isnan(hi_c)) return {kNaN, false};
    identical = identical && lo_b == lo_c && hi_b == hi_c;
    const double union_width = std::max(hi_b, hi_c) - std::min(lo_b, lo_c);
    if (!(union_width > 0.0)) continue;  // a point in both sets: no extent to compare
    const double intersection_width = std::min(hi_b, hi_c) - std::max(lo_b, lo_c);
    // Ranges that only touch, such as [0, 1] and [1, 2], have width 0 and count as disjoint. The
    // loop goes on instead of returning, because a NaN in a later component takes precedence over
    // a 0.
    if (!(intersection_width > 0.0)) {
      disjoint = true;
      continue;
    }
    log_ratio += std::log(intersection_width) - std::log(union_width);
  }
  if (identical) return {1.0, true};
  if (disjoint) return {0.0, false};
  overlap.value = std::exp(log_ratio);
  // Rounding must not report distinct boxes as identical ones.
  if (overlap.value >= 1.0) overlap.value = std::nextafter(1.0, 0.0);
  return overlap;
}

// Sums the squared deviations from the mean for each component, leaving the division to
// `pooled_component_spread`, so that two sets can be pooled first. Each pointer must lead to at
// least `dimensions` values. Component values 1, 2, 3 have mean 2 and give 2.
ComponentSquares component_squares(std::span<const double* const> vectors, std::size_t dimensions) {
  ComponentSquares out{vectors.size(), std::vector<double>(dimensions, 0.0)};
  // Without vectors the mean would be 0 / 0; the result is zero rows and zero squares.
  if (vectors.empty()) return out;
  std::vector<double> mean(dimensions, 0.0);
  for (const double* vector : vectors) {
    for (std::size_t i = 0; i < dimensions; ++i) mean[i] += vector[i];
  }
  for (double& value : mean) value /= static_cast<double>(vectors.size());
  // Two passes: the deviations from the mean, not the raw squares, keep the precision of
  // components far from 0.
  for (const double* vector : vectors) {
    for (std::size_t i = 0; i < dimensions; ++i) {
      const double deviation = vector[i] - mean[i];
      out.squares[i] += deviation * deviation;
    }
  }
  return out;
}

std::optional<double> pooled_component_spread(const ComponentSquares& base, const ComponentSquares& comparison) {
  const std::size_t dimensions = base.squares.size();
  // The row counts are unsigned, so fewer than two rows in total would wrap around in the
  // subtraction below, and exactly two would leave a divisor of 0.
  if (base.rows + comparison.rows <= 2 || dimensions == 0 || comparison.squares.size() != dimensions) {
    return std::nullopt;
  }
  // Each set is measured around its own mean and gives up one degree of freedom for it. With 2
  // rows and squares 2 against 3 rows and squares 4, the component's spread is sqrt(6 / 3), about
  // 1.41.
  const double freedom = static_cast<double>(base.rows + comparison.rows - 2);
  double total = 0.0;
  for (std::size_t i = 0; i < dimensions; ++i) total += std::sqrt((base.squares[i] + comparison.squares[i]) / freedom);
  const double spread = total / static_cast<double>(dimensions);
  if (!std::isfinite(spread)) return std::nullopt;
  return spread;
}

// Counts the distinct values of each side and lists those found on one side only, in ascending
// order whichever branch runs.
IntegerCategories compare_integer_values(std::span<const std::int64_t> base, std::span<const std::int64_t> comparison) {
  IntegerCategories out;
  if (base.empty() && comparison.empty()) return out;
  // The starting value must come from a side that has one; the early return above guarantees that
  // at least one does.
  std::int64_t low = base.empty() ? comparison[0] : base[0];
  std::int64_t high = low;
  for (const auto side : {base, comparison}) {
    for (const std::int64_t v : side) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  // Over a span of a few numbers a value, a bit per number marks each side's values; over a
  // wider one, sorted distinct values are compared.
  const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  // The width is taken in unsigned arithmetic, because `high - low` can exceed the signed range.
  // The test also bounds the memory: 10 values in all allow a width up to 87, which is two 64-bit
  // words a side, while a few values spread far apart go to the sorting branch.
  if (width / 8 <= base.size() + comparison.size()) {
    const auto words = static_cast<std::size_t>(width / 64 + 1);
    std::vector<std::uint64_t> in_base(words, 0);
    std::vector<std::uint64_t> in_comparison(words, 0);
    // The offset from `low` is never negative, as `low` is the minimum of both sides. With `low` =
    // -5 the value 60 has offset 65, which is bit 1 of word 1.
    const auto place = [low](std::int64_t v) {
      return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(low);
    };
    for (const std::int64_t v : base) in_base[place(v) / 64] |= std::uint64_t{1} << (place(v) % 64);
    for (const std::int64_t v : comparison) in_comparison[place(v) / 64] |= std::uint64_t{1} << (place(v) % 64);
    for (std::size_t w = 0; w < words; ++w) {
      out.base_count += std::popcount(in_base[w]);
      out.comparison_count += std::popcount(in_comparison[w]);
      // `only & (only - 1)` clears the lowest set bit, so the loop runs once per differing value
      // and in ascending order: bits 1 and 3 set (binary 1010) give 1, then 3.
      for (std::uint64_t only = in_base[w] & ~in_comparison[w]; only != 0; only &= only - 1) {
        // Undoes `place` in unsigned arithmetic, where a negative `low` wraps and wraps back: -5 +
        // 1 * 64 + 1 = 60.
        out.only_in_base.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + w * 64 +
                                                             static_cast<std::uint64_t>(std::countr_zero(only))));
      }
      for (std::uint64_t only = in_comparison[w] & ~in_base[w]; only != 0; only &= only - 1) {
        out.only_in_comparison.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + w * 64 +
                                                                   static_cast<std::uint64_t>(std::countr_zero(only))));
      }
    }
    return out;
  }
  std::vector<std::int64_t> held(base.begin(), base.end());
  std::vector<std::int64_t> seen(comparison.begin(), comparison.end());
  // Sorting must come first, as `std::unique` removes only adjacent duplicates and
  // `std::set_difference` needs sorted ranges. Afterwards the sizes are the distinct counts.
  for (auto* values : {&held, &seen}) {
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
  }
  out.base_count = static_cast<std::int64_t>(held.size());
  out.comparison_count = static_cast<std::int64_t>(seen.size());
  std::set_difference(held.begin(), held.end(), seen.begin(), seen.end(), std::back_inserter(out.only_in_base));
  std::set_difference(seen.begin(), seen.end(), held.begin(), held.end(), std::back_inserter(out.only_in_comparison));
  return out;
}

// Counts distinct values, not rows: base {1} against comparison {1, 2, 2, 3} gives 2. With an
// empty base every distinct comparison value counts.
std::int64_t values_absent_from(std::span<const std::int64_t> base, std::span<const std::int64_t> comparison) {
  if (comparison.empty()) return 0;
  return static_cast<std::int64_t>(compare_integer_values(base, comparison).only_in_comparison.size());
}

namespace {

// The IoU of two summaries as a number to compare (1 for identical boxes).
double box_overlap_value(const EmbeddingSummary& base, const EmbeddingSummary& comparison) {
  const BoxOverlap overlap = hypercube_iou(base, comparison);
  return overlap.identical ? 1.0 : overlap.value;
}

// The first `base_rows` entries of `order` form the base set and the rest the comparison, so a new
// split needs only a reordering of indices and the vectors stay in place. Both parts must receive
// at least one vector, or the comparisons that follow throw.
std::pair<EmbeddingSummary, EmbeddingSummary> split_summaries(std::span<const double* const> vectors,
                                                              std::span<const std::size_t> order,
                                                              std::size_t dimensions, std::size_t base_rows) {
  std::pair<EmbeddingSummary, EmbeddingSummary> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    (i < base_rows ? out.first : out.second).add({vectors[order[i]], dimensions});
  }
  return out;
}

}  // namespace

// A permutation test: if the sets did not differ, any division of the vectors into the same two
// sizes would be as likely as the observed one. The share of random divisions at least as far
// apart is therefore the p-value, for drift and for box overlap separately. `vectors` must list
// the base rows first, since the observed split is read from the unshuffled order.
EmbeddingChance embedding_chance(std::span<const double* const> vectors, std::size_t dimensions, std::size_t base_rows,
                                 std::size_t permutations, double level, std::uint64_t seed) {
  std::vector<std::size_t> order(vectors.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto [base, comparison] = split_summaries(vectors, order, dimensions, base_rows);
  const double drift = encoding_drift(base, comparison);
  const double iou = box_overlap_value(base, comparison);
  // A split as far apart as the observed one, allowing for rounding in the sums.
  const double drift_tie = drift * (1.0 - 1e-12);
  // A smaller overlap means sets further apart, so here the tolerance widens upwards and extremes
  // are counted with `<=`, the reverse of the drift.
  const double iou_tie = iou * (1.0 + 1e-12);
  std::mt19937_64 draws(seed);
  std::size_t drift_extreme = 0, iou_extreme = 0;
  // A p-value within the level allows at most this many splits as far apart.
  const double allowed = level * (static_cast<double>(permutations) + 1.0) - 1.0;
  std::size_t drawn = 0;
  for (; drawn < permutations; ++drawn) {
    // Stops only when both counts have passed the limit, as one measure may still be undecided.
    // With 999 permutations and a level of 0.05 the limit is 49, so the loop ends once both have
    // reached 50.
    if (static_cast<double>(drift_extreme) > allowed && static_cast<double>(iou_extreme) > allowed) break;
    // Each shuffle starts from the order the previous one left, which is enough because
    // Fisher-Yates rearranges the whole list. The sequence depends on `seed` alone, so a run can
    // be repeated.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[draws() % i]);  // Fisher-Yates
    const auto [b, c] = split_summaries(vectors, order, dimensions, base_rows);
    drift_extreme += encoding_drift(b, c) >= drift_tie ? 1 : 0;
    iou_extreme += box_overlap_value(b, c) <= iou_tie ? 1 : 0;
  }
  // The observed split counts as one of the splits, so a p-value is never 0: no extreme among 999
  // gives 1 / 1000. The divisor is the number actually drawn, which keeps the ratio right after an
  // early stop: 50 extremes in 200 draws give 51 / 201, about 0.25.
  const double splits = static_cast<double>(drawn) + 1.0;
  return {(static_cast<double>(drift_extreme) + 1.0) / splits, (static_cast<double>(iou_extreme) + 1.0) / splits};
}

}  // namespace pellar::core::metrics
