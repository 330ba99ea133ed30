/*
 * Scores the candidate splits of one column in a single batch and then hands the scores out one by
 * one. A plan call turns the candidates into row counts, decides which sides need a value, gathers
 * those sides into one flat list for `scoring.sides->scores`, and folds the returned values back
 * into one optional score per candidate. The score calls only read that stored result, so plan has
 * to run first, and a new plan replaces the earlier scores. The continuous sweep answers in
 * planned order, while the categorical one looks its scores up by group.
 */
#include "core/algorithms/neighbour_sweep.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "core/algorithms/side_scores.hpp"
#include "core/algorithms/trees/stop_rules.hpp"

namespace pellar::core::algorithms {
namespace {

// The split score from the two sides' values, as the metric tree combines them: none when a
// side holds under 2 rows; the side that alone reaches `min_samples`; else the better of
// the two (the left one on ties and NaN).
std::optional<double> combined(const NeighbourScoring& scoring, std::size_t left_rows, std::size_t right_rows,
                               double left, double right) {
  // Such a candidate had neither side scored, so both values would be the 0.0 filler from
  // `scored`; they must not reach the combination.
  if (left_rows < 2 || right_rows < 2) return std::nullopt;
  return combine_sides(left, right, static_cast<std::int64_t>(left_rows), static_cast<std::int64_t>(right_rows),
                       scoring.min_samples, scoring.maximize);
}

// A candidate's two sides and which of them are scored.
struct Candidate {
  std::size_t left_rows = 0;
  std::size_t right_rows = 0;
  bool score_left = false;
  bool score_right = false;
};

Candidate candidate(const NeighbourScoring& scoring, std::size_t left_rows, std::size_t right_rows) {
  Candidate out{left_rows, right_rows, false, false};
  // Both flags stay false here, so a split of 1 against 40 rows adds nothing to the batch.
  if (left_rows < 2 || right_rows < 2) return out;
  const trees::ScoredSides sides = trees::sides_to_score(static_cast<std::int64_t>(left_rows),
                                                         static_cast<std::int64_t>(right_rows), scoring.min_samples);
  out.score_left = sides.left;
  out.score_right = sides.right;
  return out;
}

std::vector<std::int64_t> ascending(std::vector<std::int64_t> rows) {
  // Callers pass rows in the order of the column's values or groups; sorting puts the row numbers
  // back in ascending order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One side to score: the candidate it belongs to and whether it is the left one.
struct PlannedSide {
  std::size_t candidate = 0;
  bool left = true;
};

std::vector<PlannedSide> planned_sides(const std::vector<Candidate>& candidates) {
  std::vector<PlannedSide> out;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    // The left side goes in before the right, and `scored` relies on this order to read the values
    // back. With candidate 0 scored on both sides and candidate 1 on the right only, the list is
    // (0, left), (0, right), (1, right).
    if (candidates[c].score_left) out.push_back({c, true});
    if (candidates[c].score_right) out.push_back({c, false});
  }
  return out;
}

// Scores every planned side at once (each side's rows listed by `rows_of` on the thread
// that scores it) and combines each candidate's two.
template <class RowsOf>
std::vector<std::optional<double>> scored(const NeighbourScoring& scoring, const std::vector<Candidate>& candidates,
                                          RowsOf rows_of) {
  const std::vector<PlannedSide> sides = planned_sides(candidates);
  const std::vector<double> values =
      scoring.sides->scores(sides.size(), [&](std::size_t s) { return rows_of(sides[s].candidate, sides[s].left); });
  std::vector<std::optional<double>> out;
  out.reserve(candidates.size());
  // Moves only past sides that were scored: in the example of `planned_sides`, candidate 0 takes
  // values 0 and 1 and candidate 1 takes value 2. The flags tested here must therefore be the ones
  // the list was built from.
  std::size_t next = 0;
  for (const Candidate& c : candidates) {
    const double left = c.score_left ? values[next++] : 0.0;
    const double right = c.score_right ? values[next++] : 0.0;
    out.push_back(combined(scoring, c.left_rows, c.right_rows, left, right));
  }
  return out;
}

class NeighbourContinuous final : public ContinuousSweep {
 public:
  NeighbourContinuous(const NeighbourScoring& scoring, const SortedSide& x) : scoring_(scoring), x_(x) {}

  void plan(std::span<const std::size_t> x_lefts) override {
    std::vector<Candidate> candidates;
    const auto rows = std::span<const std::int64_t>(x_.rows);
    // Each entry is a number of leading rows and must not exceed `rows.size()`, since the
    // subtraction is unsigned. With 10 rows and an entry of 3, the left side is the first 3 rows
    // and the right side the other 7.
    for (const std::size_t x_left : x_lefts) candidates.push_back(candidate(scoring_, x_left, rows.size() - x_left));
    scores_ = scored(scoring_, candidates, [&](std::size_t c, bool left) {
      const auto cut = rows.begin() + static_cast<std::ptrdiff_t>(x_lefts[c]);
      return left ? ascending({rows.begin(), cut}) : ascending({cut, rows.end()});
    });
    next_ = 0;
  }

  // The arguments are ignored: the k-th call after a plan answers for the k-th planned candidate,
  // so the caller must ask once per candidate and in the same order. Further calls answer none.
  std::optional<double> score(double, std::size_t, std::size_t) override {
    return next_ < scores_.size() ? scores_[next_++] : std::nullopt;
  }

 private:
  NeighbourScoring scoring_;
  // Held by reference, so the column's rows must outlive the sweep.
  const SortedSide& x_;
  std::vector<std::optional<double>> scores_;
  std::size_t next_ = 0;
};

class NeighbourCategorical final : public CategoricalSweep {
 public:
  NeighbourCategorical(const NeighbourScoring& scoring, const GroupedSide& x) : scoring_(scoring), x_(x) {}

  void plan(std::span<const std::optional<std::size_t>> y_groups) override {
    std::vector<Candidate> candidates;
    const std::size_t total = x_.rows.size();
    for (std::size_t g = 0; g < y_groups.size(); ++g) {
      // Only the number of entries in `y_groups` matters here; entry g stands for group g of `x_`,
      // whose size gives the left side.
      candidates.push_back(candidate(scoring_, x_.group(g).size(), total - x_.group(g).size()));
    }
    scores_ = scored(scoring_, candidates, [&](std::size_t g, bool left) {
      const std::span<const std::int64_t> group = x_.group(g);
      if (left) return ascending({group.begin(), group.end()});
      std::vector<std::int64_t> rest;
      rest.reserve(total - group.size());
      // The groups are joined one after another, so the result is not in row order until it is
      // sorted below.
      for (std::size_t other = 0; other < x_.groups(); ++other) {
        if (other == g) continue;
        const std::span<const std::int64_t> rows = x_.group(other);
        rest.insert(rest.end(), rows.begin(), rows.end());
      }
      return ascending(std::move(rest));
    });
  }

  // Looked up by group, so calls may come in any order and may repeat.
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    return x_group < scores_.size() ? scores_[x_group] : std::nullopt;
  }

 private:
  NeighbourScoring scoring_;
  const GroupedSide& x_;
  std::vector<std::optional<double>> scores_;
};

}  // namespace

std::unique_ptr<ContinuousSweep> neighbour_continuous_sweep(const NeighbourScoring& scoring, const SortedSide& x) {
  return std::make_unique<NeighbourContinuous>(scoring, x);
}

std::unique_ptr<CategoricalSweep> neighbour_categorical_sweep(const NeighbourScoring& scoring, const GroupedSide& x) {
  return std::make_unique<NeighbourCategorical>(scoring, x);
}

}  // namespace pellar::core::algorithms
