#include "core/algorithms/concept_tables.hpp"

#include <cmath>
#include <limits>

#include "core/datasets/conditional_probs.hpp"

namespace pellar::core::algorithms {

std::vector<double> ConceptTable::column(std::size_t f) const {
  std::vector<double> out;
  out.reserve(targets);
  for (std::size_t t = 0; t < targets; ++t) out.push_back(shares[t * features + f]);
  return out;
}

bool ConceptTable::known(std::size_t f) const {
  for (std::size_t t = 0; t < targets; ++t) {
    if (std::isnan(shares[t * features + f])) return false;
  }
  return true;
}

ConceptTable concept_table(std::span<const std::int64_t> target_ids, std::span<const std::int64_t> feature_ids,
                           std::size_t targets, std::size_t features) {
  std::vector<std::int64_t> counts(features, 0);
  for (std::int64_t id : feature_ids) ++counts[static_cast<std::size_t>(id)];
  ConceptTable table;
  table.targets = targets;
  table.features = features;
  // The shares as the counters' tables give them: a class's rows over every row, then over
  // the class's own share of the rows, so that the numbers are the same to the last bit.
  table.shares = datasets::conditional_matrix(target_ids, feature_ids, counts, static_cast<std::int64_t>(targets),
                                              std::numeric_limits<double>::quiet_NaN());
  return table;
}

}  // namespace pellar::core::algorithms
