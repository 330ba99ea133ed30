/*
 * Decides one of two classes per key from the evidence its rows carry, then hands the decisions
 * back to the rows of each split. Key codes tie the steps together: the inferred classes are
 * indexed by them and the splits look them up by them, so both steps need codes from one
 * numbering. A negative code marks a row without a key and is skipped throughout. When evidence
 * fails, the class list ends just before the failing key, and its length alone tells the split
 * step where the decided keys stop.
 */
#include "core/pipelines/protected_inference.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/pipelines/leakage_scores.hpp"

namespace pellar::core::pipelines {

KeyClasses infer_key_classes(const KeyEvidence& evidence) {
  const std::size_t rows = evidence.key_codes.size();
  if (evidence.value_codes.size() != rows) throw std::invalid_argument("one evidence value per keyed row");
  const auto keys = static_cast<std::size_t>(evidence.keys);
  // Rows grouped by key, in row order within a key (a counting sort).
  std::vector<std::size_t> starts(keys + 1, 0);
  // Counts go one slot to the right so that the running sum turns starts[k] into the first
  // position of key k: codes 1, 0, 1 give 0, 1, 2 and then 0, 1, 3. Every code must be below
  // `keys`, which sizes the table.
  for (const std::int64_t key : evidence.key_codes) {
    if (key >= 0) ++starts[static_cast<std::size_t>(key) + 1];
  }
  for (std::size_t k = 0; k < keys; ++k) starts[k + 1] += starts[k];
  std::vector<std::size_t> grouped(starts[keys]);
  std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::int64_t key = evidence.key_codes[row];
    if (key >= 0) grouped[fill[static_cast<std::size_t>(key)]++] = row;
  }
  const std::size_t values = evidence.states.size();
  // Holds the last key that met each value, so a stale count is reset on first sight and nothing
  // is cleared between keys.
  std::vector<std::int64_t> seen_in(values, -1);
  std::vector<std::int64_t> counts(values, 0);
  std::vector<std::int64_t> order;
  KeyClasses out;
  out.classes.reserve(keys);
  for (std::size_t k = 0; k < keys; ++k) {
    order.clear();
    for (std::size_t g = starts[k]; g < starts[k + 1]; ++g) {
      const auto value = static_cast<std::size_t>(evidence.value_codes[grouped[g]]);
      if (seen_in[value] != static_cast<std::int64_t>(k)) {
        seen_in[value] = static_cast<std::int64_t>(k);
        counts[value] = 0;
        order.push_back(static_cast<std::int64_t>(value));
      }
      ++counts[value];
    }
    // The state is the outer loop, so a decode failure wins over a lookup failure that occurs
    // earlier among the key's rows.
    for (const EvidenceState failure : {EvidenceState::kDecodeFailed, EvidenceState::kLookupFailed}) {
      for (const std::int64_t value : order) {
        if (evidence.states[static_cast<std::size_t>(value)] == failure) {
          out.failed_key = static_cast<std::int64_t>(k);
          out.failed_value = value;
          return out;
        }
      }
    }
    double post0 = evidence.log_prior0;
    double post1 = evidence.log_prior1;
    // Floating-point sums depend on the order of their terms, so another order could tip a near
    // tie.
    for (const std::int64_t value : order) {
      const auto v = static_cast<std::size_t>(value);
      const auto c = static_cast<double>(counts[v]);
      post0 += evidence.log_class0[v] * c;
      post1 += evidence.log_class1[v] * c;
    }
    out.classes.push_back(post0 >= post1 ? 0 : 1);
  }
  return out;
}

std::optional<RowKeyCodes> sorted_key_codes(const datasets::TableColumn& keys) {
  std::optional<std::vector<double>> ranks = sorted_codes(keys);
  if (!ranks) return std::nullopt;
  RowKeyCodes out;
  out.codes.reserve(ranks->size());
  for (const double rank : *ranks) {
    if (std::isnan(rank)) {
      out.codes.push_back(-1);
      continue;
    }
    const auto code = static_cast<std::int64_t>(rank);
    out.codes.push_back(code);
    // Ranks start at 0, so the largest code plus one is the number of keys; a column with only
    // missing values leaves it at 0.
    out.keys = std::max(out.keys, code + 1);
  }
  return out;
}

std::vector<SplitClasses> split_classes(std::span<const std::int64_t> key_codes,
                                        std::span<const std::int64_t> split_rows, const KeyClasses& decided) {
  const auto keys = static_cast<std::int64_t>(decided.classes.size());
  std::vector<SplitClasses> out(split_rows.size());
  std::size_t offset = 0;
  for (std::size_t s = 0; s < split_rows.size(); ++s) {
    for (std::int64_t row = 0; row < split_rows[s]; ++row) {
      const std::int64_t key = key_codes[offset + static_cast<std::size_t>(row)];
      if (key < 0 || key >= keys) continue;
      out[s].positions.push_back(row);
      out[s].classes.push_back(decided.classes[static_cast<std::size_t>(key)]);
    }
    // The offset moves by the whole split, skipped rows included: with splits of 3 and 2 rows, the
    // second reads codes 3 and 4 but records positions 0 and 1.
    offset += static_cast<std::size_t>(split_rows[s]);
  }
  return out;
}

}  // namespace pellar::core::pipelines
