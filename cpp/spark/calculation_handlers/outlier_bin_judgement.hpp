#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "spark/calculation_handlers/data_quality_plans.hpp"
#include "spark/calculation_handlers/outlier_peers_plans.hpp"
#include "spark/calculation_handlers/rank_bins.hpp"

namespace pellar::spark::calculation_handlers {

// The outlier rule over a judged column read from its level bins and the values of the bins
// brought back: the same decisions as over the values in memory (`outlier_positions`).

/// The rows a set of a column's values holds: those of the values held by at most `most` rows,
/// without the values beyond the limit (`without_candidates`) or the point mass (`without_mass`).
struct ValueSet {
  std::int64_t most = 0;
  bool without_candidates = false;
  bool without_mass = false;
  auto operator<=>(const ValueSet&) const = default;
};

/// The key the rows of a set are ranked by: their value, or their distance from the median.
enum class RankKey { kValue, kDistance };

/// One order statistic read: ranks `first` to `last` of a set by a key.
struct RankQuery {
  ValueSet set;
  RankKey key = RankKey::kValue;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

/// A judged column as its counts tell it.
class BinnedColumn {
 public:
  BinnedColumn(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t column,
               const JudgedCounts& counts);

  /// Every rank the rule may read, the median's bounds known from the counts alone.
  std::vector<RankQuery> queries() const;
  /// The bins that hold the ranks of `query`.
  RankBracket bracket(const RankQuery& query) const;

  /// The values brought back (value, rows), and the outliers the rule keeps.
  std::int64_t outliers(const std::vector<std::pair<double, std::int64_t>>& values) const;

  const ValueBins& bins() const { return bins_; }

 private:
  bool candidate(double value) const;
  bool holds(const ValueSet& set, double value, std::int64_t rows) const;
  std::int64_t rows_of(const ValueSet& set) const;
  std::vector<std::int64_t> rows_in_bins(const ValueSet& set) const;
  std::vector<KeyBin> key_bins(const ValueSet& set, RankKey key) const;
  std::vector<ValueSet> peer_sets() const;
  std::int64_t most_for(std::int64_t held) const;
  /// The shape of a set but its octiles.
  core::datasets::PresentShape shape_of(const ValueSet& set) const;

  const OutlierCounting& counting_;
  const BeyondLimit& beyond_;
  std::size_t column_;
  const JudgedCounts& counts_;
  ValueBins bins_;
  std::int64_t distinct_ = 0;
  std::int64_t least_reach_ = 0;
  std::int64_t largest_each_ = 0;
  std::optional<double> mass_;
  std::int64_t mass_rows_ = 0;
  bool body_ = false;
  bool few_others_ = false;  ///< too few values beside a point mass at 0, judged among themselves
  double median_low_ = 0.0;
  double median_high_ = 0.0;
  std::array<std::int64_t, 2> sides_{0, 0};  ///< per side (upper, lower): the candidates' rows
};

}  // namespace pellar::spark::calculation_handlers
