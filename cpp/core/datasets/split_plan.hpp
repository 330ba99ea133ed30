#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {

// The training, validation and testing row positions of a dataset's split: the shape of the
// split decided from the shares and the shuffled draws it takes (each what scikit-learn's
// train_test_split answers for the draw's positions and test share, from a permutation the
// seed's NumPy generator draws).

/// One draw of a split: the positions to divide and the share of them to test on.
struct SplitDraw {
  std::vector<std::int64_t> items;
  double share = 0.0;
  /// Whether the share is the split's own test share (as the caller gave it) rather than
  /// the validation share scaled to what testing leaves.
  bool test_share = false;
};

/// The positions of the three parts.
struct SplitParts {
  std::vector<std::int64_t> training, validation, testing;
};

/// What a split needs next.
enum class SplitStep { kDraw, kDone, kDividesByZero };

class SplitPlan {
 public:
  /// A split of `rows` rows by the validation and test shares. Refuses a split without
  /// rows, and one of a single row without a validation share.
  SplitPlan(std::int64_t rows, double valid, double test);

  /// The next step: a draw to take, the end, or a division by zero (a validation share to
  /// scale when testing takes every row).
  SplitStep step() const;
  /// The pending draw (when the step is `kDraw`).
  const SplitDraw& draw() const { return draw_; }
  /// The answer of the pending draw.
  void take(std::vector<std::int64_t> training, std::vector<std::int64_t> testing);
  /// The parts, once done.
  SplitParts parts() && { return std::move(parts_); }

 private:
  enum class Stage { kFirst, kSecond, kDone };
  void start_validation_draw(std::vector<std::int64_t> remaining);

  double valid_ = 0.0;
  double test_ = 0.0;
  Stage stage_ = Stage::kDone;
  bool divides_by_zero_ = false;
  SplitDraw draw_;
  SplitParts parts_;
};

/// The parts of a dataset builder's split that has no share to draw: without a validation
/// share and with a testing share of 0 or 1 (the shares (1, 0, 0) and (0, 0, 1)), the last
/// row validates, as in every split without a validation share, and every other row trains,
/// or tests. Nothing for shares that draw (the splitter, which refuses a draw of no rows or
/// of all of them, decides those). A dataset of one row is refused as `SplitPlan` refuses it.
std::optional<SplitParts> undrawn_builder_split(std::int64_t rows, double valid, double test);

/// The number of positions a shuffled draw of `items` positions tests on, ceil(share *
/// items), when the share is a float in (0, 1); nothing for another share (scikit-learn then
/// decides, or refuses). A float share that leaves no position on the other side is refused.
std::optional<std::int64_t> shuffled_test_count(std::int64_t items, double share, bool is_float);

/// A draw answered from a permutation of its positions' places: the first `tested` places
/// for testing, the rest for training, in the permutation's order.
struct ShuffledParts {
  std::vector<std::int64_t> training, testing;
};
ShuffledParts shuffled_parts(std::span<const std::int64_t> items, std::span<const std::int64_t> permutation,
                             std::int64_t tested);

/// Why shares given for training, validation and testing cannot split rows (`shown` as the
/// caller wrote them; `sequence` whether they came as a list or tuple; each share, or
/// nothing for a part that is no real number): each must be a fraction from 0 to 1 and
/// together they must sum to 1 (to within 1e-9). An empty text when they can.
std::string split_shares_refusal(std::string_view shown, bool sequence, std::span<const std::optional<double>> shares);

}  // namespace pellar::core::datasets
