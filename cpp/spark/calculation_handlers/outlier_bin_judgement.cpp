/*
 * Judges how many rows of one column are outliers from counts per value bin and the values read
 * back from some bins. The constructor derives the point mass, the peers' reach and a bracket
 * around the median from the counts; queries() lists the ranks whose values are needed, and
 * outliers() takes the values of the bins holding those ranks and gives the number of outlying
 * rows. The two must stay in step: a rank that outliers() reads without a matching query may fall
 * in a bin whose values were not brought. A ValueSet narrows the column by rows held, candidates
 * and point mass.
 */
#include "spark/calculation_handlers/outlier_bin_judgement.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "core/datasets/count_tail.hpp"
#include "core/datasets/outlier_amounts_law.hpp"
#include "core/datasets/outlier_few_others.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/outlier_power_tails.hpp"
#include "core/datasets/outlier_tail_gap.hpp"
#include "core/datasets/quantiles.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::spark::calculation_handlers {

namespace {

// Stands for a quantile or distance not found; it has to be tested with isnan, since NaN equals
// nothing, itself included.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
// Read by index below: 0 is the lower end of the body, 1 the median, 2 the upper end.
constexpr double kBodyOctiles[] = {0.125, 0.5, 0.875};
constexpr double kSpreadShare[] = {core::datasets::kPeersSpreadShare};
// Entry 0 is the side above the mean, entry 1 the side below, the same order as sides_ and the
// per-side arrays of outliers().
constexpr bool kTailSides[] = {true, false};

bool neither_zero_nor_one(double value) { return !(value == 0.0 || value == 1.0); }
// 2.5 leaves 0.5 and is caught, -3 is caught by its sign, 4 passes as a whole count.
bool short_of_whole(double value) { return value < 0.0 || std::fmod(value, 1.0) != 0.0; }

}  // namespace

BinnedColumn::BinnedColumn(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t column,
                           const JudgedCounts& counts)
    : counting_(counting),
      beyond_(beyond),
      column_(column),
      counts_(counts),
      bins_(beyond.cuts, counting.low[column], counting.high[column]) {
  // The least count of rows that brings `kMultiplicityPeers` values together.
  std::map<std::int64_t, std::int64_t> values_held;
  for (const LevelBin& level : counts.levels) {
    distinct_ += level.values;
    values_held[level.rows_each] += level.values;
    largest_each_ = std::max(largest_each_, level.rows_each);
  }
  std::int64_t together = 0;
  // Stays at the largest count when the column has too few values in all. The map runs from the
  // rarest values up: with 3 values held once, 4 held twice and a bar of 5, the sum reaches 7 at
  // two rows, and the reach is 2.
  least_reach_ = largest_each_;
  for (const auto& [rows_each, values] : values_held) {
    together += values;
    if (together >= static_cast<std::int64_t>(core::datasets::kMultiplicityPeers)) {
      least_reach_ = rows_each;
      break;
    }
  }
  // The point mass: the value held most among those held by more than a quarter, the least of them.
  const std::int64_t present = counting.present[column];
  for (const auto& [value, rows] : counts.heavy) {
    if (!core::datasets::holds_point_mass(rows, present)) continue;
    if (rows > mass_rows_ || (rows == mass_rows_ && value < *mass_)) {
      mass_ = value;
      mass_rows_ = rows;
    }
  }
  body_ = mass_ && core::datasets::others_hold_shape(present, mass_rows_) && !candidate(*mass_);
  few_others_ =
      core::datasets::judged_among_few_others(mass_, present, mass_rows_, counting.low[column], counting.high[column]);
  // Counts rows, not values: a candidate held by three rows adds 3 to its side. A value equal to
  // the mean would go to the side below.
  for (const auto& [value, rows] : beyond.held) sides_[value > counting.mean[column] ? 0 : 1] += rows;
  const ValueSet all{largest_each_, false, false};
  const std::vector<std::size_t> median = core::datasets::quantile_positions(
      static_cast<std::size_t>(present), std::span<const double>(kBodyOctiles + 1, 1));
  // Bracketed by value because the distance key itself needs median_low_ and median_high_, which
  // are set only from this result; bins_, counts_ and largest_each_ must be ready by now.
  const RankBracket around = bracket(
      {all, RankKey::kValue, static_cast<std::int64_t>(median.front()), static_cast<std::int64_t>(median.back())});
  median_low_ = around.from;
  median_high_ = around.to;
}

bool BinnedColumn::candidate(double value) const {
  return std::any_of(beyond_.held.begin(), beyond_.held.end(), [&](const auto& held) { return held.first == value; });
}

// Has to admit the same values that rows_in_bins counts. outliers() picks values with this test
// but numbers them by those counts, so a difference would shift the ranks.
bool BinnedColumn::holds(const ValueSet& set, double value, std::int64_t rows) const {
  if (rows > set.most) return false;
  if (set.without_candidates && candidate(value)) return false;
  return !(set.without_mass && mass_ && value == *mass_);
}

std::vector<std::int64_t> BinnedColumn::rows_in_bins(const ValueSet& set) const {
  std::vector<std::int64_t> rows(bins_.count(), 0);
  for (const LevelBin& level : counts_.levels) {
    if (level.rows_each <= set.most) rows[level.bin] += level.rows_each * level.values;
  }
  if (set.without_candidates) {
    for (const auto& [value, held] : beyond_.held) {
      // The levels count candidates too, so leaving them out means taking their rows off again,
      // and only where the limit on rows let them in.
      if (held <= set.most) rows[bins_.bin_of(value)] -= held;
    }
  }
  if (set.without_mass && mass_ && mass_rows_ <= set.most) rows[bins_.bin_of(*mass_)] -= mass_rows_;
  return rows;
}

std::int64_t BinnedColumn::rows_of(const ValueSet& set) const {
  std::int64_t total = 0;
  for (std::int64_t rows : rows_in_bins(set)) total += rows;
  return total;
}

std::vector<KeyBin> BinnedColumn::key_bins(const ValueSet& set, RankKey key) const {
  const std::vector<std::int64_t> rows = rows_in_bins(set);
  std::vector<KeyBin> bins(rows.size());
  for (std::size_t b = 0; b < rows.size(); ++b) {
    const double low = bins_.low(b);
    const double high = bins_.high(b);
    bins[b].rows = rows[b];
    if (key == RankKey::kValue) {
      bins[b].low = low;
      bins[b].high = high;
    } else if (high <= median_low_) {
      // The median is known only to lie in [median_low_, median_high_], so the bounds must hold
      // for each median in that bracket. With the bracket [10, 12], a bin [4, 7] lies at least 10
      // - 7 = 3 and at most 12 - 4 = 8 away.
      bins[b].low = median_low_ - high;
      bins[b].high = median_high_ - low;
    } else if (low >= median_high_) {
      // The mirror case: a bin [15, 20] lies 3 to 10 away from the bracket [10, 12].
      bins[b].low = low - median_high_;
      bins[b].high = high - median_low_;
    } else {
      // A bin that overlaps the bracket may hold the median itself, so its distance starts at 0;
      // for the bracket [10, 12] a bin [9, 13] reaches at most 3.
      bins[b].low = 0.0;
      bins[b].high = std::max(median_high_ - low, high - median_low_);
    }
  }
  return bins;
}

RankBracket BinnedColumn::bracket(const RankQuery& query) const {
  return bracket_ranks(key_bins(query.set, query.key), query.first, query.last);
}

std::int64_t BinnedColumn::most_for(std::int64_t held) const {
  // With a reach of 3 and a largest count of 10, held counts of 1 and 5 give 3 and 5. Candidates
  // rarer than the reach thus share one peer set.
  return std::min(std::max(held, least_reach_), largest_each_);
}

std::vector<ValueSet> BinnedColumn::peer_sets() const {
  std::vector<ValueSet> sets;
  for (const auto& [value, held] : beyond_.held) {
    const ValueSet set{most_for(held), false, false};
    // Candidates with the same limit ask for the same peers, so each set is listed once and its
    // ranks are queried once.
    if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
  }
  return sets;
}

core::datasets::PresentShape BinnedColumn::shape_of(const ValueSet& set) const {
  core::datasets::PresentShape shape;
  std::int64_t not_zero_one_values = 0;
  std::int64_t not_whole_values = 0;
  double shifted = 0.0;
  double squares = 0.0;
  for (const LevelBin& level : counts_.levels) {
    if (level.rows_each > set.most) continue;
    shape.present += level.rows_each * level.values;
    shape.distinct += level.values;
    not_zero_one_values += level.not_zero_one;
    not_whole_values += level.not_whole;
    shifted += level.shifted;
    squares += level.shifted_squares;
    const auto each = static_cast<double>(level.rows_each);
    // Each value adds the square of its rows: 2 values with 3 rows each add 18.
    shape.repeats_squared += static_cast<double>(level.values) * each * each;
  }
  const double mean = counting_.mean[column_];
  auto leave_out = [&](double value, std::int64_t rows) {
    // A value held by more rows than the limit was not added above, so nothing is taken off for
    // it.
    if (rows > set.most) return;
    const auto held = static_cast<double>(rows);
    shape.present -= rows;
    shape.distinct -= 1;
    // These two count distinct values, not rows, so a value takes off one at most.
    not_zero_one_values -= neither_zero_nor_one(value) ? 1 : 0;
    not_whole_values -= short_of_whole(value) ? 1 : 0;
    shifted -= held * (value - mean);
    squares -= held * (value - mean) * (value - mean);
    shape.repeats_squared -= held * held;
  };
  if (set.without_candidates) {
    for (const auto& [value, held] : beyond_.held) leave_out(value, held);
  }
  // outliers() asks for both exclusions at once only under body_, where the mass is no candidate;
  // otherwise its rows would be taken off twice.
  if (set.without_mass && mass_) leave_out(*mass_, mass_rows_);
  // An empty set gives a default shape, which also keeps the divisions below from meeting 0.
  if (shape.present <= 0) return core::datasets::PresentShape{};
  shape.zero_one = not_zero_one_values == 0;
  shape.whole_non_negative = not_whole_values == 0;
  const auto n = static_cast<double>(shape.present);
  shape.mean = mean + shifted / n;
  // The sums are taken about the column's mean, not the set's, and corrected here. About 10, the
  // values 8, 10 and 15 give shifted 3 and squares 29, so the mean is 11 and the variance (29 - 9
  // / 3) / 2 = 13. The floor at 0 catches rounding left by the subtractions.
  shape.sample_variance = shape.present > 1 ? std::max(0.0, squares - shifted * shifted / n) / (n - 1.0) : 0.0;
  return shape;
}

std::vector<RankQuery> BinnedColumn::queries() const {
  std::vector<RankQuery> out;
  auto positions = [&](const ValueSet& set, RankKey key, std::span<const double> fractions) {
    const std::int64_t rows = rows_of(set);
    if (rows <= 0) return;
    for (std::size_t at : core::datasets::quantile_positions(static_cast<std::size_t>(rows), fractions)) {
      // A query of one rank; quantiles() in outliers() later reads the same positions one by one.
      out.push_back({set, key, static_cast<std::int64_t>(at), static_cast<std::int64_t>(at)});
    }
  };
  auto tails = [&](const ValueSet& set) {
    const std::int64_t rows = rows_of(set);
    if (rows <= 0) return;
    out.push_back({set, RankKey::kValue, 0, 0});
    out.push_back({set, RankKey::kValue, rows - 1, rows - 1});
    for (std::size_t side = 0; side < 2; ++side) {
      if (sides_[side] == 0) continue;
      // Capped at what the set holds. For 100 rows and 8 needed, the upper side asks for ranks 92
      // to 99 and the lower side for 0 to 7.
      const auto needed = std::min<std::int64_t>(
          rows, static_cast<std::int64_t>(core::datasets::tail_values_read(static_cast<std::size_t>(sides_[side]))));
      if (kTailSides[side]) {
        out.push_back({set, RankKey::kValue, rows - needed, rows - 1});
      } else {
        out.push_back({set, RankKey::kValue, 0, needed - 1});
      }
    }
  };
  const ValueSet all{largest_each_, false, false};
  positions(all, RankKey::kValue, kBodyOctiles);
  // The cuts a long tail's logarithms are read at (`apart_in_long_tail`).
  positions(all, RankKey::kValue, core::datasets::kLogBodyCuts);
  tails(all);
  if (!mass_) {
    // The cuts a symmetric body with two long tails is told by, and the largest values of a side
    // without candidates, whose spacings its power tails' spread pools (`power_tail_edges`).
    positions(all, RankKey::kValue, core::datasets::kPowerTailCuts);
    const std::int64_t rows = rows_of(all);
    const auto needed = std::min<std::int64_t>(rows, static_cast<std::int64_t>(core::datasets::tail_values_read(0)));
    // outliers() reads both tails for the power tails' edges even where one has no candidates, and
    // tails() has skipped such a side.
    if (sides_[0] == 0 && rows > 0) out.push_back({all, RankKey::kValue, rows - needed, rows - 1});
    if (sides_[1] == 0 && rows > 0) out.push_back({all, RankKey::kValue, 0, needed - 1});
  }
  if (body_) {
    // Their octiles, and the cuts their logarithms are read at (`beyond_log_normal`).
    const ValueSet others{largest_each_, false, true};
    positions(others, RankKey::kValue, core::datasets::kLogBodyCuts);
    tails(others);
  }
  if (few_others_) {
    // Every one of them, judged among themselves (`apart_among_few_others`).
    const ValueSet others{largest_each_, false, true};
    const std::int64_t rows = rows_of(others);
    out.push_back({others, RankKey::kValue, 0, rows - 1});
  }
  if (distinct_ >= static_cast<std::int64_t>(core::datasets::kMultiplicityPeers)) {
    for (const ValueSet& peers : peer_sets()) {
      positions(peers, RankKey::kValue, kBodyOctiles);
      // Whether the peers' shape is read with or without their candidates depends on values not
      // yet known, so both versions are asked for.
      positions({peers.most, true, false}, RankKey::kValue, kBodyOctiles);
      positions(peers, RankKey::kDistance, kSpreadShare);
    }
  }
  return out;
}

std::int64_t BinnedColumn::outliers(const std::vector<std::pair<double, std::int64_t>>& values) const {
  const std::int64_t present = counting_.present[column_];
  const double limit = counting_.limit[column_];
  // ranked() captures this by reference and uses it for distance keys, so no distance may be read
  // before body[1] is stored here further down.
  double median = kNoValue;
  // The keys of a set at ranks `first` to `last`, read from the values of the bins that hold them.
  auto ranked = [&](const ValueSet& set, RankKey key, std::int64_t first, std::int64_t last) {
    const RankBracket found = bracket({set, key, first, last});
    std::vector<std::pair<double, std::int64_t>> keys;
    for (const auto& [value, rows] : values) {
      if (!holds(set, value, rows)) continue;
      // Needs the bracket's bins in ascending order. The list also holds values brought back for
      // other ranks, so those outside this bracket's bins are passed over.
      if (!std::binary_search(found.bins.begin(), found.bins.end(), bins_.bin_of(value))) continue;
      keys.emplace_back(key == RankKey::kValue ? value : std::fabs(value - median), rows);
    }
    std::vector<std::int64_t> ranks;
    for (std::int64_t rank = first; rank <= last; ++rank) ranks.push_back(rank);
    return keys_at_ranks(found, std::move(keys), ranks);
  };
  // The quantiles of a set's keys, or of the logarithms of its values (`logarithms`).
  auto quantiles = [&](const ValueSet& set, RankKey key, std::span<const double> fractions, bool logarithms = false) {
    // An empty set leaves NaN in every place.
    std::vector<double> out(fractions.size(), kNoValue);
    const std::int64_t rows = rows_of(set);
    if (rows <= 0) return out;
    std::map<std::size_t, double> at;
    for (std::size_t position : core::datasets::quantile_positions(static_cast<std::size_t>(rows), fractions)) {
      const auto rank = static_cast<std::int64_t>(position);
      const double found = ranked(set, key, rank, rank).front();
      // Logarithms are taken before interpolating: halfway between 1 and 100 the result is log 10,
      // where interpolating first would give log 50.5.
      at[position] = logarithms ? std::log(found) : found;
    }
    for (std::size_t k = 0; k < fractions.size(); ++k) {
      out[k] = core::datasets::interpolated_quantile(static_cast<std::size_t>(rows), fractions[k],
                                                     [&](std::size_t i) { return at.at(i); });
    }
    return out;
  };
  auto shaped = [&](const ValueSet& set) {
    core::datasets::PresentShape shape = shape_of(set);
    const std::vector<double> octiles = quantiles(set, RankKey::kValue, kBodyOctiles);
    // The octiles of an empty set are NaN and are not copied over the default shape.
    if (shape.present > 0) std::copy(octiles.begin(), octiles.end(), shape.octiles);
    return shape;
  };

  const ValueSet all{largest_each_, false, false};
  const ValueSet others{largest_each_, false, true};
  const std::vector<double> body = quantiles(all, RankKey::kValue, kBodyOctiles);
  median = body[1];
  // measured_shape supplies the column's figures; distinct, the octiles and repeats_squared are
  // then set here from the bins and the values read.
  core::datasets::PresentShape column = measured_shape(counting_, beyond_, column_);
  column.distinct = distinct_;
  std::copy(body.begin(), body.end(), column.octiles);
  column.repeats_squared = shape_of(all).repeats_squared;
  // Beside zeros too few amounts to read a body of their own are judged among themselves.
  if (few_others_) {
    const std::vector<double> amounts = ranked(others, RankKey::kValue, 0, rows_of(others) - 1);
    // Few counts beside zeros, as far as their own law reaches (`few_counts_limit`).
    if (core::datasets::few_counts_beside_zeros(counting_.present[column_], beyond_.zero_rows, counting_.low[column_],
                                                counting_.high[column_], beyond_.whole_non_negative)) {
      // This limit hides the column's bound of the same name. It is the reach of the counts' own
      // law, and when one is found it settles the column at once.
      const std::optional<double> limit =
          core::datasets::few_counts_limit(amounts, core::datasets::outlier_level(counting_.measured.size()));
      if (limit) return rows_past_excuse(beyond_, counting_.mean[column_], *limit);
    }
    std::vector<double> candidates;
    for (const auto& [value, held] : beyond_.held) {
      // Entered once per row held, so that the number of true entries below is a number of rows: a
      // value with three rows that stands apart adds 3.
      if (value != *mass_) candidates.insert(candidates.end(), static_cast<std::size_t>(held), value);
    }
    const std::vector<bool> apart = core::datasets::apart_among_few_others(
        amounts, candidates, core::datasets::outlier_level(counting_.measured.size()));
    return static_cast<std::int64_t>(std::count(apart.begin(), apart.end(), true));
  }
  // Beside a point mass only the moments excuse; else a long tail across 0 excuses the column, and
  // one on one side of 0 has its candidates judged on the log scale, those beyond the threshold
  // there too, and those beyond the bound there also below themselves (`long_tail_apart_edge`).
  const core::datasets::PresentShape beside = body_ ? shaped(others) : core::datasets::PresentShape{};
  // body_ rules a long tail out, so the column is read in one way or the other. Without a long
  // tail judged_value lets each candidate through.
  const bool long_tail = !body_ && core::datasets::extremes_expected(column, core::datasets::kExcusingSkew);
  const auto judged_value = [&](double value) {
    return !long_tail || core::datasets::beyond_on_log_scale(value, body, counting_.threshold);
  };
  std::array<std::int64_t, 2> tail_sides = sides_;
  std::array<std::int64_t, 2> far_sides = {0, 0};
  if (long_tail) {
    std::vector<double> candidates;
    for (const auto& [value, held] : beyond_.held) candidates.push_back(value);
    if (!core::datasets::log_scale_reads(counting_.low[column_], counting_.high[column_], candidates,
                                         counting_.mean[column_])) {
      return 0;
    }
    // Counted afresh, as only candidates beyond the threshold on the log scale are still judged by
    // the gap. far_sides holds those of them that also pass the bound there, so it cannot exceed
    // tail_sides.
    tail_sides = {0, 0};
    for (const auto& [value, held] : beyond_.held) {
      if (!judged_value(value)) continue;
      const std::size_t side = value > counting_.mean[column_] ? 0 : 1;
      tail_sides[side] += held;
      if (core::datasets::far_in_long_tail(value, body, limit)) far_sides[side] += held;
    }
  }
  // The column's own counts and moments excused nothing (`judged_again`); beside a point mass those
  // of the other values may (counts beside zeros), as far as their law reaches.
  if (body_) {
    // Weighs the other values with their candidates against the same values without them.
    const std::optional<double> excused_below = core::datasets::moments_excuse_limit(
        beside, shape_of({largest_each_, true, true}), core::datasets::chance_beyond(limit));
    if (excused_below) return rows_past_excuse(beyond_, counting_.mean[column_], *excused_below);
  }

  // Each candidate beside the values held by as few rows.
  std::vector<double> candidate_distances;
  for (const auto& [value, held] : beyond_.held) candidate_distances.push_back(std::fabs(value - median));
  std::sort(candidate_distances.begin(), candidate_distances.end());
  const bool body_spreads = body[2] > body[0];
  // Every candidate starts as kept, and stays so when the column has too few distinct values for a
  // comparison with peers.
  std::vector<bool> kept(beyond_.held.size(), true);
  if (distinct_ >= static_cast<std::int64_t>(core::datasets::kMultiplicityPeers)) {
    // What judges a candidate held by at most `most` rows, as `outlying_beside_peers` reads it.
    struct Judged {
      double spread;
      // NaN when every value within the limit is a candidate.
      double farthest_other;
      core::datasets::PeersSkew skew;
      core::datasets::PresentShape read;
      bool whole_column;
    };
    // Candidates with the same limit share one answer, which saves reading the same quantiles
    // again.
    std::map<std::int64_t, Judged> judged;
    auto judge = [&](std::int64_t most) {
      const auto found = judged.find(most);
      if (found != judged.end()) return found->second;
      const ValueSet peers{most, false, false};
      const ValueSet peer_others{most, true, false};
      const double quantile = quantiles(peers, RankKey::kDistance, kSpreadShare)[0];
      double farthest_other = kNoValue;
      bool others_in_body = false;
      for (const LevelBin& level : counts_.levels) {
        if (level.rows_each > most || level.others == 0) continue;
        // With the median at 10 and other values from 4 to 13 the farthest is 6 away. Levels
        // holding candidates alone were skipped, as they have no such ends.
        const double far = std::max(median - level.lowest_other, level.highest_other - median);
        farthest_other = std::isnan(farthest_other) ? far : std::max(farthest_other, far);
        // A bin that lies wholly in the body proves the point without its values, which may not
        // have been brought back.
        others_in_body = others_in_body || (bins_.low(level.bin) >= body[0] && bins_.high(level.bin) <= body[2]);
      }
      // The bins partly within the body hold its octiles, and were brought back.
      for (const auto& [other, rows] : values) {
        if (holds(peer_others, other, rows) && other >= body[0] && other <= body[2]) others_in_body = true;
      }
      // Looks only at candidates within the limit, the same ones the peer set holds.
      double nearest = kNoValue;
      for (const auto& [other, rows] : beyond_.held) {
        if (rows > most) continue;
        const double distance = std::fabs(other - median);
        nearest = std::isnan(nearest) ? distance : std::min(nearest, distance);
      }
      Judged out{};
      out.spread = core::datasets::peers_spread(quantile, farthest_other, nearest, limit);
      out.farthest_other = farthest_other;
      out.skew = core::datasets::peers_skew_read(
          core::datasets::candidates_apart(quantile, farthest_other, nearest, limit), others_in_body);
      out.whole_column = core::datasets::peers_are_column(rows_of(peers), present, mass_rows_, most);
      // The shape takes further rank reads and is left at its default unless the verdict uses it.
      if (core::datasets::peers_shape_read(out.skew, out.whole_column)) {
        out.read = shaped(out.skew == core::datasets::PeersSkew::kAll ? peers : peer_others);
      }
      judged.emplace(most, out);
      return out;
    };
    for (std::size_t c = 0; c < beyond_.held.size(); ++c) {
      const auto [value, held] = beyond_.held[c];
      const Judged peers = judge(most_for(held));
      const double nearer =
          core::datasets::nearer_distance(std::fabs(value - median), peers.farthest_other, candidate_distances);
      const core::datasets::PeersMeasure measure{
          distinct_, median, body_spreads, peers.whole_column,
          core::datasets::one_side_of_zero_beside(counting_.low[column_], counting_.high[column_], mass_)};
      // A verdict of false here is final: both ways of counting a candidate in the last loop
      // require kept.
      kept[c] = core::datasets::outlying_beside_measured_peers(value, peers.spread, nearer, peers.skew, peers.read,
                                                               measure, limit);
    }
  }

  // Each candidate beside the tail of its side: the other values' where they are the body.
  const bool read_others = core::datasets::tails_of_other_values(body_, body[0], body[2]);
  const ValueSet& tail_set = read_others ? others : all;
  const core::datasets::PresentShape read = read_others ? beside : column;
  const core::datasets::TailScale scale =
      core::datasets::tail_scale(core::datasets::extremes_expected(read, core::datasets::kLogScaleSkew));
  // From here on rows, low and high belong to the set whose tail is read, which is not the whole
  // column when read_others holds.
  const std::int64_t rows = rows_of(tail_set);
  const double low = ranked(tail_set, RankKey::kValue, 0, 0).front();
  const double high = ranked(tail_set, RankKey::kValue, rows - 1, rows - 1).front();
  // Where the other values are not the column's whole body, a long tail of them on one side of 0 is
  // also read as it is alone (`long_tail_apart`): its candidates beyond the threshold on its log
  // scale, those beyond the bound there, the gap below them and the bound of its logarithms.
  const bool long_tail_beside =
      read_others && core::datasets::extremes_expected(beside, core::datasets::kExcusingSkew) && [&] {
        std::vector<double> candidates;
        for (const auto& [value, held] : beyond_.held) candidates.push_back(value);
        return core::datasets::log_scale_reads(low, high, candidates, counting_.mean[column_]);
      }();
  // The counterpart of judged_value on the octiles of the other values, not the column's.
  const auto alone_judged = [&](double value) {
    return core::datasets::beyond_on_log_scale(value, beside.octiles, counting_.threshold);
  };
  std::array<std::int64_t, 2> alone_sides = {0, 0};
  std::array<std::int64_t, 2> alone_far = {0, 0};
  if (long_tail_beside) {
    for (const auto& [value, held] : beyond_.held) {
      if (!alone_judged(value)) continue;
      const std::size_t side = value > counting_.mean[column_] ? 0 : 1;
      alone_sides[side] += held;
      if (core::datasets::far_in_long_tail(value, beside.octiles, limit)) alone_far[side] += held;
    }
  }
  const double level = core::datasets::outlier_level(counting_.measured.size());
  // Infinity means that no finite value passes the gap, which is what a side without candidates
  // and a reading that does not apply should give.
  std::array<double, 2> edges{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::array<double, 2> alone_edges = edges;
  // Far out of a normal body, the gap of a candidate is also read at the level of a column tested
  // alone (`apart_beside_normal_body`).
  core::datasets::NormalBody normal;
  // Read only where testing many columns has made the level stricter than that of a single column;
  // with equal levels both edges would agree.
  if (!long_tail && !mass_ && core::datasets::read_as_values(scale, low, high) &&
      level < core::datasets::outlier_level()) {
    normal = core::datasets::normal_body(quantiles(all, RankKey::kValue, core::datasets::kPowerTailCuts),
                                         static_cast<std::size_t>(present));
  }
  std::array<double, 2> single_edges = edges;
  // The distances from the body's median of the column's two extremes and of the next value of each
  // side read: the second largest of them is the second largest of the column's.
  std::vector<double> farthest{high - normal.median, normal.median - low};
  std::array<bool, 2> logarithmic{false, false};
  for (std::size_t side = 0; side < 2; ++side) {
    logarithmic[side] = core::datasets::logarithmic_side(scale, kTailSides[side], low, high);
    if (sides_[side] == 0) continue;
    // sides_, not tail_sides, fixes how many values are read, so the ranks match those queries()
    // asked for even when fewer candidates are judged.
    const auto needed = std::min<std::int64_t>(
        rows, static_cast<std::int64_t>(core::datasets::tail_values_read(static_cast<std::size_t>(sides_[side]))));
    std::vector<double> tail = kTailSides[side] ? ranked(tail_set, RankKey::kValue, rows - needed, rows - 1)
                                                : ranked(tail_set, RankKey::kValue, 0, needed - 1);
    std::vector<double> outward;
    for (double value : tail)
      outward.push_back(core::datasets::outward_value(value, kTailSides[side], logarithmic[side]));
    // Largest first puts the values farthest out in front, and the edge functions are told how
    // many candidates there are.
    std::sort(outward.begin(), outward.end(), std::greater<>());
    const auto candidates = static_cast<std::size_t>(tail_sides[side]);
    edges[side] = long_tail ? core::datasets::long_tail_apart_edge(outward, candidates,
                                                                   static_cast<std::size_t>(far_sides[side]), level)
                            : core::datasets::apart_edge(outward, candidates, level);
    if (normal.normal) {
      single_edges[side] = core::datasets::apart_edge(outward, candidates, core::datasets::outlier_level());
      // The lower side's outward value is the negated one here, hence the sum: a median of 50 and
      // a value of 12 give 50 - 12 = 38.
      if (outward.size() > 1)
        farthest.push_back(kTailSides[side] ? outward[1] - normal.median : normal.median + outward[1]);
    }
    if (long_tail_beside) {
      alone_edges[side] = core::datasets::long_tail_apart_edge(outward, static_cast<std::size_t>(alone_sides[side]),
                                                               static_cast<std::size_t>(alone_far[side]), level);
    }
  }
  // Beside a point mass the other values' logarithms may read as a normal body, whose bound judges
  // the candidates instead of the gap.
  core::datasets::LogNormalBody logs;
  if (read_others && scale == core::datasets::TailScale::kLogAwayFromZero) {
    logs = core::datasets::log_normal_body(static_cast<std::size_t>(rows), low,
                                           quantiles(others, RankKey::kValue, core::datasets::kLogBodyCuts, true));
  }
  core::datasets::LogNormalBody long_logs;
  if (long_tail) {
    long_logs = core::datasets::log_normal_body(static_cast<std::size_t>(present), counting_.low[column_],
                                                quantiles(all, RankKey::kValue, core::datasets::kLogBodyCuts, true));
  }
  const double log_bound = core::datasets::long_tail_log_bound(counting_.threshold, present, counting_.measured.size());
  core::datasets::LogNormalBody alone_logs;
  if (long_tail_beside) {
    alone_logs = core::datasets::log_normal_body(
        static_cast<std::size_t>(rows), low, quantiles(others, RankKey::kValue, core::datasets::kLogBodyCuts, true));
  }
  // Takes the number of rows of the other values, where log_bound takes the whole column's.
  const double alone_bound = core::datasets::long_tail_log_bound(counting_.threshold, rows, counting_.measured.size());
  // Where the point mass is the column's whole body, amounts above 0 beside it are also judged by
  // their own law (`apart_under_amounts_law`), from their logarithms' cuts and largest values.
  // The largest of a set's `rows` values that the upper side's tail rules read, from the largest down.
  const auto largest_of = [&](const ValueSet& set, std::int64_t rows) {
    const auto needed = std::min<std::int64_t>(
        rows, static_cast<std::int64_t>(core::datasets::tail_values_read(static_cast<std::size_t>(sides_[0]))));
    std::vector<double> largest = ranked(set, RankKey::kValue, rows - needed, rows - 1);
    std::sort(largest.begin(), largest.end(), std::greater<>());
    return largest;
  };
  // law_edge is a further hurdle, so minus infinity lets everything pass where the law is not
  // read; own_edge below is another way in, so it starts at plus infinity.
  double law_edge = -std::numeric_limits<double>::infinity();
  // Stays 0 where the law does not apply, and the test below then stops before it reads rank 0 of
  // the other values.
  const std::int64_t amounts = body_ && !read_others ? rows_of(others) : 0;
  if (amounts > 0 && core::datasets::amounts_law_reads(mass_, static_cast<std::size_t>(amounts),
                                                       ranked(others, RankKey::kValue, 0, 0).front())) {
    law_edge = core::datasets::apart_under_amounts_law(
        largest_of(others, amounts),
        core::datasets::amounts_law(quantiles(others, RankKey::kValue, core::datasets::kLogBodyCuts, true)),
        static_cast<std::size_t>(amounts), counting_.threshold, level);
  }
  // A long tail alone above 0 is also read on its own scales (`long_tail_edge_on_own_scales`), every
  // candidate above the mean.
  double own_edge = std::numeric_limits<double>::infinity();
  if (long_tail && sides_[0] > 0 && counting_.low[column_] > 0.0) {
    own_edge = core::datasets::long_tail_edge_on_own_scales(
        largest_of(all, present),
        core::datasets::amounts_law(quantiles(all, RankKey::kValue, core::datasets::kLogBodyCuts, true)),
        static_cast<std::size_t>(sides_[0]), counting_.threshold, level);
  }
  // A symmetric body with two long tails: its candidates must also stand apart from its power tails,
  // read from each side's largest values on the log scale of their distance from the median.
  std::sort(farthest.begin(), farthest.end(), std::greater<>());
  const double farthest_other = farthest.size() > 1 ? farthest[1] : 0.0;
  // As with law_edge, minus infinity sets no hurdle.
  std::array<double, 2> power_edges{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  if (!long_tail && !mass_ && core::datasets::read_as_values(scale, low, high) &&
      core::datasets::symmetric_power_tails(quantiles(all, RankKey::kValue, core::datasets::kPowerTailCuts),
                                            static_cast<std::size_t>(present), level)) {
    std::array<std::vector<double>, 2> log_distances;
    for (std::size_t side = 0; side < 2; ++side) {
      // A side without candidates still asks for tail_values_read(0) values; queries() has listed
      // them because there is no point mass.
      const auto needed = std::min<std::int64_t>(
          present, static_cast<std::int64_t>(core::datasets::tail_values_read(static_cast<std::size_t>(sides_[side]))));
      const std::vector<double> tail = kTailSides[side] ? ranked(all, RankKey::kValue, present - needed, present - 1)
                                                        : ranked(all, RankKey::kValue, 0, needed - 1);
      for (double value : tail)
        log_distances[side].push_back(core::datasets::log_distance(value, median, kTailSides[side]));
      std::sort(log_distances[side].begin(), log_distances[side].end(), std::greater<>());
    }
    power_edges = core::datasets::power_tail_edges(
        log_distances, {static_cast<std::size_t>(sides_[0]), static_cast<std::size_t>(sides_[1])}, level);
  }
  std::int64_t outliers = 0;
  for (std::size_t c = 0; c < beyond_.held.size(); ++c) {
    const auto [value, held] = beyond_.held[c];
    const bool upper = value > counting_.mean[column_];
    const std::size_t side = upper ? 0 : 1;
    const bool by_law = upper && value >= own_edge;
    // A candidate short of the threshold on the log scale can still count by its own-scale edge,
    // but by nothing else.
    if (!judged_value(value)) {
      if (kept[c] && by_law) outliers += held;
      continue;
    }
    const double outward = core::datasets::outward_value(value, upper, logarithmic[side]);
    const bool by_gap =
        core::datasets::apart_beside_normal_body(value, farthest_other, static_cast<std::size_t>(present), normal,
                                                 outward >= edges[side], outward >= single_edges[side]);
    const bool alone = long_tail_beside && alone_judged(value) &&
                       core::datasets::apart_in_long_tail(value, alone_logs, outward >= alone_edges[side], alone_bound);
    // Three ways lead to apart: the long tail's own scales, the other values read alone, or the
    // main reading, which is the normal bound on logarithms where one was found and otherwise the
    // gap together with the long tail's bound.
    const bool apart = by_law || alone ||
                       (logs.normal ? core::datasets::beyond_log_normal(value, logs, limit)
                                    : core::datasets::apart_in_long_tail(value, long_logs, by_gap, log_bound));
    const bool power = core::datasets::log_distance(value, median, upper) >= power_edges[side];
    // All must agree, and the amounts law binds only the upper side. The whole of held is added:
    // candidates held by 1 and 3 rows that both pass make 4 outliers.
    if (kept[c] && apart && power && (!upper || value >= law_edge)) outliers += held;
  }
  return outliers;
}

}  // namespace pellar::spark::calculation_handlers
