/*
 * Decides how rows are divided between training, validation and testing, without drawing random
 * numbers itself. The plan is a small state machine: its constructor fixes the first draw or
 * finishes at once, the caller reads the step and the pending draw and hands back the two sides,
 * and this repeats for at most two draws. Testing is drawn first, then validation from what is
 * left. The free functions cover splits that need no draw, the size and answer of a shuffled draw,
 * and the wording for bad shares.
 */
#include "core/datasets/split_plan.hpp"

#include <cmath>
#include <numeric>
#include <sstream>
#include <utility>

#include "common/errors.hpp"

namespace pellar::core::datasets {
namespace {

std::vector<std::int64_t> range(std::int64_t begin, std::int64_t end) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(end > begin ? end - begin : 0));
  std::iota(out.begin(), out.end(), begin);
  return out;
}

}  // namespace

SplitPlan::SplitPlan(std::int64_t rows, double valid, double test) : valid_(valid), test_(test) {
  if (rows == 0) throw common::InvalidArgument("Cannot split a dataset without rows.");
  if (valid == 0.0) {
    // The last row validates; the others are divided between training and testing.
    if (rows < 2) throw common::InvalidArgument("Cannot split a dataset of one row when the validation share is 0.");
    parts_.validation = {rows - 1};
    draw_ = {range(0, rows - 1), test, true};
    stage_ = Stage::kFirst;
    return;
  }
  if (valid == 1.0) {
    // Validation takes every row here, so the test share is not looked at and no draw is made.
    parts_.validation = range(0, rows);
    stage_ = Stage::kDone;
    return;
  }
  if (test == 0.0) {
    // With nothing to test on, the testing draw is skipped and validation is drawn from all rows.
    start_validation_draw(range(0, rows));
    return;
  }
  draw_ = {range(0, rows), test, true};
  stage_ = Stage::kFirst;
}

void SplitPlan::start_validation_draw(std::vector<std::int64_t> remaining) {
  // The validation share is of all rows, but this draw sees only what testing left, so it is
  // scaled up. With shares 0.2 and 0.2 of 100 rows, 80 remain and 0.2 / 0.8 = 0.25 of them gives
  // 20.
  const double remaining_share = 1.0 - test_;
  if (remaining_share == 0.0) {
    divides_by_zero_ = true;
    stage_ = Stage::kDone;
    return;
  }
  draw_ = {std::move(remaining), valid_ / remaining_share, false};
  stage_ = Stage::kSecond;
}

SplitStep SplitPlan::step() const {
  if (divides_by_zero_) return SplitStep::kDividesByZero;
  return stage_ == Stage::kDone ? SplitStep::kDone : SplitStep::kDraw;
}

void SplitPlan::take(std::vector<std::int64_t> training, std::vector<std::int64_t> testing) {
  // In the second draw the tested side is the validation part; in the first it is the testing
  // part.
  if (stage_ == Stage::kSecond) {
    parts_.training = std::move(training);
    parts_.validation = std::move(testing);
    stage_ = Stage::kDone;
    return;
  }
  if (stage_ != Stage::kFirst) return;
  parts_.testing = std::move(testing);
  // The last row was set aside for validation in the constructor, so one draw completes the split.
  if (valid_ == 0.0) {
    parts_.training = std::move(training);
    stage_ = Stage::kDone;
    return;
  }
  start_validation_draw(std::move(training));
}

std::optional<SplitParts> undrawn_builder_split(std::int64_t rows, double valid, double test) {
  if (valid != 0.0 || (test != 0.0 && test != 1.0)) return std::nullopt;
  if (rows == 0) throw common::InvalidArgument("Cannot split a dataset without rows.");
  if (rows < 2) throw common::InvalidArgument("Cannot split a dataset of one row when the validation share is 0.");
  SplitParts parts;
  parts.validation = {rows - 1};
  (test == 0.0 ? parts.training : parts.testing) = range(0, rows - 1);
  return parts;
}

std::optional<std::int64_t> shuffled_test_count(std::int64_t items, double share, bool is_float) {
  if (!is_float || !(share > 0.0 && share < 1.0)) return std::nullopt;
  // Rounding up means 10 items at 0.25 test on 3. One item at 0.5 also tests on 1, which leaves
  // nothing to train on and is refused below.
  const auto tested = static_cast<std::int64_t>(std::ceil(share * static_cast<double>(items)));
  if (items > 0 && tested >= items) {
    // scikit-learn would refuse this draw in words about its own parameters.
    std::ostringstream message;
    message << "Cannot split " << items << (items == 1 ? " row" : " rows") << " at a share of " << share
            << ": no row would be left for the other part; give more rows or a smaller share.";
    throw common::InvalidArgument(message.str());
  }
  if (tested <= 0) return std::nullopt;
  return tested;
}

ShuffledParts shuffled_parts(std::span<const std::int64_t> items, std::span<const std::int64_t> permutation,
                             std::int64_t tested) {
  // Positions that count up from the first are their places plus that first one: no lookup.
  bool counting = true;
  for (std::size_t i = 1; i < items.size() && counting; ++i) counting = items[i] == items[i - 1] + 1;
  const std::int64_t base = items.empty() ? 0 : items.front();
  const auto take = [&](std::size_t begin, std::size_t end) {
    std::vector<std::int64_t> out(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      // Each place indexes the items. For items 10, 11, 12, permutation 2, 0, 1 and one tested,
      // testing is 12 and training is 10, 11.
      const std::int64_t place = permutation[i];
      out[i - begin] = counting ? base + place : items[static_cast<std::size_t>(place)];
    }
    return out;
  };
  const auto split = static_cast<std::size_t>(tested);
  return {take(split, permutation.size()), take(0, split)};
}

std::string split_shares_refusal(std::string_view shown, bool sequence, std::span<const std::optional<double>> shares) {
  std::string rule =
      "train_valid_test_splits must be the fractions of the rows for training, validation and testing, each from 0 "
      "to 1 and summing to 1, such as (0.8, 0.2, 0.0); got ";
  rule += shown;
  if (!sequence) return rule + ".";
  double total = 0.0;
  for (const std::optional<double>& share : shares) {
    // The negated range test also turns away NaN, for which both comparisons are false.
    if (!share || !(*share >= 0.0 && *share <= 1.0)) return rule + ".";
    total += *share;
  }
  if (std::abs(total - 1.0) <= 1e-9) return {};
  std::ostringstream sum;
  sum << total;
  return rule + ", which sums to " + sum.str() + ".";
}

}  // namespace pellar::core::datasets
