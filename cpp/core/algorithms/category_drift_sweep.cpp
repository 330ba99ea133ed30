#include "core/algorithms/category_drift_sweep.hpp"

#include <algorithm>
#include <numeric>

#include "core/algorithms/side_scores.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::algorithms {

void CategorySample::add(std::int32_t code, std::int64_t position) {
  const auto c = static_cast<std::size_t>(code);
  ++counts[c];
  if (position < first[c]) first[c] = position;
  ++rows;
}

std::optional<double> category_drift(const CategorySample& expected, const CategorySample& actual,
                                     measures::ShareKernel kernel) {
  if (expected.rows == 0 || actual.rows == 0) return std::nullopt;
  // The categories of the expected sample by their first row, then those only the actual
  // sample holds by theirs: the order in which the measure's counting meets them.
  std::vector<std::size_t> seen;
  std::vector<std::size_t> only_actual;
  for (std::size_t c = 0; c < expected.counts.size(); ++c) {
    if (expected.counts[c] > 0) {
      seen.push_back(c);
    } else if (actual.counts[c] > 0) {
      only_actual.push_back(c);
    }
  }
  std::sort(seen.begin(), seen.end(),
            [&](std::size_t a, std::size_t b) { return expected.first[a] < expected.first[b]; });
  std::sort(only_actual.begin(), only_actual.end(),
            [&](std::size_t a, std::size_t b) { return actual.first[a] < actual.first[b]; });
  seen.insert(seen.end(), only_actual.begin(), only_actual.end());
  std::vector<double> expected_shares;
  std::vector<double> actual_shares;
  expected_shares.reserve(seen.size());
  actual_shares.reserve(seen.size());
  for (std::size_t c : seen) {
    expected_shares.push_back(static_cast<double>(expected.counts[c]) / static_cast<double>(expected.rows));
    actual_shares.push_back(static_cast<double>(actual.counts[c]) / static_cast<double>(actual.rows));
  }
  return kernel(expected_shares, actual_shares);
}

CategorySample category_sample(std::span<const std::int32_t> codes, std::span<const std::int64_t> positions,
                               std::int32_t categories) {
  CategorySample sample(categories);
  for (std::int64_t row : positions) sample.add(codes[static_cast<std::size_t>(row)], row);
  return sample;
}

std::optional<double> CategoryDriftSweeper::side_score(const CategorySample& comparison,
                                                       const CategorySample& base) const {
  if (base.rows < 2 || comparison.rows == 0) return std::nullopt;
  return category_drift(comparison, base, codes_.kernel);
}

std::optional<double> CategoryDriftSweeper::split_score(const CategorySample& x_left, const CategorySample& y_left,
                                                        const CategorySample& x_rest,
                                                        const CategorySample& y_rest) const {
  return combined(side_score(y_left, x_left), side_score(y_rest, x_rest), x_left.rows, x_rest.rows);
}

std::optional<double> CategoryDriftSweeper::combined(std::optional<double> left, std::optional<double> right,
                                                     std::int64_t base_left, std::int64_t base_right) const {
  if (base_left < 2 || base_right < 2) return std::nullopt;
  return combine_sides(left, right, base_left, base_right, min_samples, maximize);
}

namespace {

// The rows of a sorted side from a cut on: per category, its rows by position with their
// place in the sorted order, so that the first row of each category past a growing cut is
// found by moving one cursor per category forward.
class SuffixFirsts {
 public:
  SuffixFirsts(std::span<const std::int32_t> codes, std::span<const std::int64_t> rows, std::int32_t categories)
      : offsets_(static_cast<std::size_t>(categories) + 1, 0), total_(categories) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
    for (std::int64_t row : rows) ++offsets_[static_cast<std::size_t>(codes[static_cast<std::size_t>(row)]) + 1];
    std::partial_sum(offsets_.begin(), offsets_.end(), offsets_.begin());
    entries_.resize(rows.size());
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i : order) {
      const auto c = static_cast<std::size_t>(codes[static_cast<std::size_t>(rows[i])]);
      entries_[fill[c]++] = {rows[i], i};
      total_.add(static_cast<std::int32_t>(c), rows[i]);
    }
    cursor_.assign(offsets_.begin(), offsets_.end() - 1);
  }

  // The sample of the rows at sorted places `cut` and beyond, given the sample of those
  // before it; `cut` never decreases from one call to the next.
  CategorySample after(std::size_t cut, const CategorySample& before) {
    CategorySample rest(static_cast<std::int32_t>(cursor_.size()));
    for (std::size_t c = 0; c < cursor_.size(); ++c) {
      while (cursor_[c] < offsets_[c + 1] && entries_[cursor_[c]].place < cut) ++cursor_[c];
      rest.counts[c] = total_.counts[c] - before.counts[c];
      if (cursor_[c] < offsets_[c + 1]) rest.first[c] = entries_[cursor_[c]].position;
    }
    rest.rows = total_.rows - before.rows;
    return rest;
  }

 private:
  struct Entry {
    std::int64_t position;
    std::size_t place;
  };
  std::vector<std::size_t> offsets_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> cursor_;
  CategorySample total_;
};

// Continuous candidates: the left side grows along the sorted rows; the right side is the
// other present rows, as the engine's "> value" child holds them.
class CategoryContinuousSweep : public ContinuousSweep {
 public:
  CategoryContinuousSweep(const CategoryDriftSweeper& sweeper, const SortedSide& x, const SortedSide& y)
      : sweeper_(sweeper),
        x_(x),
        y_(y),
        x_left_(sweeper.codes().categories),
        y_left_(sweeper.codes().categories),
        x_right_(sweeper.codes().base, x.rows, sweeper.codes().categories),
        y_right_(sweeper.codes().comparison, y.rows, sweeper.codes().categories) {}

  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    const CategoryCodes& codes = sweeper_.codes();
    for (; x_done_ < x_left; ++x_done_)
      x_left_.add(codes.base[static_cast<std::size_t>(x_.rows[x_done_])], x_.rows[x_done_]);
    for (; y_done_ < y_left; ++y_done_) {
      y_left_.add(codes.comparison[static_cast<std::size_t>(y_.rows[y_done_])], y_.rows[y_done_]);
    }
    if (x_left < 2 || x_.rows.size() - x_left < 2) return std::nullopt;
    return sweeper_.split_score(x_left_, y_left_, x_right_.after(x_left, x_left_), y_right_.after(y_left, y_left_));
  }

 private:
  const CategoryDriftSweeper& sweeper_;
  const SortedSide& x_;
  const SortedSide& y_;
  CategorySample x_left_, y_left_;
  SuffixFirsts x_right_, y_right_;
  std::size_t x_done_ = 0;
  std::size_t y_done_ = 0;
};

// A grouped side's rows with, per category of the score feature, its first row in all and
// the first row outside the group that holds that first row: the first row of the rest
// of any group is then one look-up.
class GroupedFirsts {
 public:
  GroupedFirsts(std::span<const std::int32_t> codes, const GroupedSide& side, std::int32_t categories)
      : codes_(codes),
        side_(side),
        total_(categories),
        best_group_(static_cast<std::size_t>(categories), kNoGroup),
        second_(static_cast<std::size_t>(categories), CategorySample::kNever) {
    std::vector<std::int64_t> local(static_cast<std::size_t>(categories), CategorySample::kNever);
    std::vector<std::size_t> touched;
    auto visit_group = [&](std::span<const std::int64_t> rows, std::size_t group) {
      touched.clear();
      for (std::int64_t row : rows) {
        const auto c = static_cast<std::size_t>(codes[static_cast<std::size_t>(row)]);
        if (local[c] == CategorySample::kNever) touched.push_back(c);
        if (row < local[c]) local[c] = row;
        total_.add(static_cast<std::int32_t>(c), row);
      }
      for (std::size_t c : touched) {
        // `total_.first` already holds the overall first row; keep the runner-up group's.
        if (best_group_[c] == kNoGroup || local[c] < best_first(c)) {
          if (best_group_[c] != kNoGroup) second_[c] = std::min(second_[c], best_first_[c]);
          best_group_[c] = group;
          best_first_[c] = local[c];
        } else {
          second_[c] = std::min(second_[c], local[c]);
        }
        local[c] = CategorySample::kNever;
      }
    };
    best_first_.assign(static_cast<std::size_t>(categories), CategorySample::kNever);
    for (std::size_t g = 0; g < side.groups(); ++g) visit_group(side.group(g), g);
  }

  CategorySample group(std::size_t g) const {
    return category_sample(codes_, side_.group(g), static_cast<std::int32_t>(total_.counts.size()));
  }

  // The rows of the groups other than `g`, given the group's own sample.
  CategorySample rest(std::optional<std::size_t> g, const CategorySample& inside) const {
    CategorySample out(static_cast<std::int32_t>(total_.counts.size()));
    for (std::size_t c = 0; c < out.counts.size(); ++c) {
      out.counts[c] = total_.counts[c] - inside.counts[c];
      out.first[c] = g && best_group_[c] == *g ? second_[c] : best_first_[c];
    }
    out.rows = total_.rows - inside.rows;
    return out;
  }

 private:
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
  std::int64_t best_first(std::size_t c) const { return best_first_[c]; }
  std::span<const std::int32_t> codes_;
  const GroupedSide& side_;
  CategorySample total_;
  std::vector<std::size_t> best_group_;
  std::vector<std::int64_t> best_first_;
  std::vector<std::int64_t> second_;
};

// Categorical candidates: one category of the split column against the rows of its other
// categories (a missing value is on neither side).
class CategoryCategoricalSweep : public CategoricalSweep {
 public:
  CategoryCategoricalSweep(const CategoryDriftSweeper& sweeper, const GroupedSide& x, const GroupedSide& y)
      : sweeper_(sweeper),
        x_(x),
        x_firsts_(sweeper.codes().base, x, sweeper.codes().categories),
        y_firsts_(sweeper.codes().comparison, y, sweeper.codes().categories) {}

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    const CategorySample x_left = x_firsts_.group(x_group);
    const auto x_rows = static_cast<std::int64_t>(x_.rows.size());
    if (x_left.rows < 2 || x_rows - x_left.rows < 2) return std::nullopt;
    const CategorySample y_left = y_group ? y_firsts_.group(*y_group) : CategorySample(sweeper_.codes().categories);
    return sweeper_.split_score(x_left, y_left, x_firsts_.rest(x_group, x_left), y_firsts_.rest(y_group, y_left));
  }

 private:
  const CategoryDriftSweeper& sweeper_;
  const GroupedSide& x_;
  GroupedFirsts x_firsts_;
  GroupedFirsts y_firsts_;
};

}  // namespace

std::unique_ptr<ContinuousSweep> CategoryDriftSweeper::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                        const SortedSide& y) const {
  return std::make_unique<CategoryContinuousSweep>(*this, x, y);
}

std::unique_ptr<CategoricalSweep> CategoryDriftSweeper::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                          const GroupedSide& y) const {
  return std::make_unique<CategoryCategoricalSweep>(*this, x, y);
}

}  // namespace pellar::core::algorithms
