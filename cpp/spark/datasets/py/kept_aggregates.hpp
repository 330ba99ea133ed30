#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/plans/bucket_exprs.hpp"

namespace pellar::spark::datasets::py {

// Aggregates computed ahead, for all features of a drift scan at once, and read by the
// per-feature statistics and handlers while the scan runs. Answers are keyed by the identity
// of the datasets and frames they were computed from; those objects are held, so that no
// other object can take an identity while its answers are kept. One store is open at a time
// (a scan within a scan computes its own aggregates as usual).
class KeptAggregates {
 public:
  /// Counts per bucket of given edges and the present values of the sample (missing ones,
  /// null or NaN, left out; values outside the edges counted).
  struct Buckets {
    std::vector<std::int64_t> counts;
    std::int64_t present = 0;
    /// The values beyond the edges per `plans::BeyondSlot`: where the infinities count is
    /// decided with the other sample's.
    std::array<std::int64_t, plans::kBeyondSlots> beyond{};
  };

  void hold(nb::handle object) { held_.append(object); }

  void put_extremes(nb::handle dataset, const std::string& name, nb::object low, nb::object high);
  void put_combined_std(nb::handle dataset, nb::handle other, const std::string& name, nb::object value);
  void put_buckets(nb::handle frame, std::vector<double> edges, Buckets buckets);
  void put_categories(nb::handle frame, nb::list rows);
  /// A test's statistic and p-value; a statistic left unknown (none) where only the p-value was
  /// needed to know it exactly.
  void put_ks(nb::handle first, nb::handle second, std::optional<double> statistic, double p_value);
  void put_missing(nb::handle frame, std::int64_t cells);

  std::optional<std::pair<nb::object, nb::object>> extremes(nb::handle dataset, const std::string& name) const;
  std::optional<nb::object> combined_std(nb::handle dataset, nb::handle other, const std::string& name) const;
  const Buckets* buckets(nb::handle frame, const std::vector<double>& edges) const;
  std::optional<nb::list> categories(nb::handle frame) const;
  /// The test's statistic and p-value, none where either is not kept.
  std::optional<std::pair<double, double>> ks(nb::handle first, nb::handle second) const;
  /// The test's p-value, kept with or without its statistic.
  std::optional<double> ks_p_value(nb::handle first, nb::handle second) const;
  /// The missing cells (null or NaN) of a one-column sample.
  std::optional<std::int64_t> missing(nb::handle frame) const;

 private:
  using Key = const void*;
  nb::list held_;
  std::map<std::pair<Key, std::string>, std::pair<nb::object, nb::object>> extremes_;
  std::map<std::tuple<Key, Key, std::string>, nb::object> combined_std_;
  std::map<std::pair<Key, std::vector<double>>, Buckets> buckets_;
  std::map<Key, nb::list> categories_;
  std::map<std::pair<Key, Key>, std::pair<std::optional<double>, double>> ks_;
  std::map<Key, std::int64_t> missing_;
};

/// The open store, or null.
const KeptAggregates* kept_aggregates();
/// The open store, to keep an answer computed while it is open for the readers after; or null.
KeptAggregates* open_kept_store();

/// Opens a store for the life of the returned scope and points `store` at it to be filled;
/// both are null when another store is open.
std::shared_ptr<void> open_kept_aggregates(KeptAggregates*& store);

}  // namespace pellar::spark::datasets::py
